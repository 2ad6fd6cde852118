// The trend chart's costs with 1M, 10M and 100M points held: appending,
// repainting the live view and a view of everything, the memory a point
// takes and that of the whole process; and the same work done with QtCharts'
// QSplineSeries as a baseline. Offscreen, 770 x 520.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_plot
//
// The 100M charts take some 500 MB each (one is held at a time) and a few
// seconds to build.
#include "plot/plotmodel.h"
#include "plot/trendplot.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QSplineSeries>
#include <QtCharts/QValueAxis>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 770;
constexpr int kHeight = 520;

// X is the 16-bit sample counter (wrapping from 65535 to 0, as the program
// feeds the chart) or, with `wrap` off, the plain index; Y a slow wave with
// noise in tenths of a degree, as temperature readings look.
struct Feed {
    bool wrap = true;
    std::uint64_t n = 0;
    std::uint32_t seed = 12345;

    std::pair<double, double> next()
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 24) / 256.0 - 0.5;
        const double x = wrap ? static_cast<double>(static_cast<std::uint16_t>(n)) : static_cast<double>(n);
        const double y = std::round((25.0 + 4.0 * std::sin(static_cast<double>(n) * 0.001) + noise) * 10.0) / 10.0;
        ++n;
        return { x, y };
    }
};

std::unique_ptr<tav::TrendPlot> makePlot()
{
    auto plot = std::make_unique<tav::TrendPlot>();
    plot->resize(kWidth, kHeight);
    // The temperature set-up's ranges; channel 0 a spline, as the program has it.
    plot->yAxis(0).span = 40;
    plot->channel(0).interpolation = tav::Interpolation::CubicSpline;
    plot->channel(0).traceLineWidth = 2;
    return plot;
}

void fill(tav::TrendPlot& plot, Feed& feed, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto [x, y] = feed.next();
        plot.appendPoint(0, x, y);
    }
}

std::string sizeName(std::uint64_t n)
{
    return n >= 1'000'000 ? std::to_string(n / 1'000'000) + "M" : std::to_string(n);
}

// The resident memory of this process (VmRSS), in MB.
double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// One chart is held at a time (building a large one takes seconds, and two
// of 100M points would double the memory measured), with the feed that
// filled it so that appending goes on where it stopped.
struct Held {
    std::uint64_t n = 0;
    bool wrap = false;
    Feed feed;
    std::unique_ptr<tav::TrendPlot> plot;
};

Held& held(std::uint64_t n, bool wrap)
{
    static Held h;
    if (!h.plot || h.n != n || h.wrap != wrap) {
        h.plot.reset();
        h.plot = makePlot();
        h.n = n;
        h.wrap = wrap;
        h.feed = Feed {};
        h.feed.wrap = wrap;
        fill(*h.plot, h.feed, n);
    }
    return h;
}

void sizeCounters(benchmark::State& state, const tav::TrendPlot& plot)
{
    state.counters["points_held"] = static_cast<double>(plot.pointCount(0));
    state.counters["bytes_per_point"]
        = static_cast<double>(plot.model().bytesUsed()) / static_cast<double>(plot.pointCount(0));
}

void paintLoop(benchmark::State& state, tav::TrendPlot& plot)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    tav::PlotPaintStats stats;
    for (auto _ : state) {
        QPainter p(&image);
        stats = plot.paintTo(p, QRectF(0, 0, kWidth, kHeight));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["points_drawn"] = static_cast<double>(stats.pointsVisited);
    state.counters["columns_drawn"] = static_cast<double>(stats.columnsDrawn);
    sizeCounters(state, plot);
}

// The live view: the last 100 samples, the axes tracking. With the counter
// wrapping, 10M points lie in 153 passes over 0..65535, so this X range holds
// about 153 traces of 100 points each; without wrapping it holds one.
void paintLiveView(benchmark::State& state, std::uint64_t n, bool wrap)
{
    tav::TrendPlot& plot = *held(n, wrap).plot;
    plot.resume();
    paintLoop(state, plot);
}

// Every point in view ("show all"): per-pixel-column extents from the
// summaries. With the counter wrapping, every pass spans the whole width.
void paintAll(benchmark::State& state, std::uint64_t n, bool wrap)
{
    tav::TrendPlot& plot = *held(n, wrap).plot;
    plot.showAll();
    paintLoop(state, plot);
    plot.resume();
}

// Amortised cost of one append with n points already held, through the
// widget as the window calls it: batches of appends, each timed; the values
// are made before the clock starts.
void append(benchmark::State& state, std::uint64_t n)
{
    Held& h = held(n, true);
    constexpr int kBatch = 1000;
    std::pair<double, double> batch[kBatch];
    double seconds = 0;
    for (auto _ : state) {
        for (auto& point : batch)
            point = h.feed.next();
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& [x, y] : batch)
            h.plot->appendPoint(0, x, y);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += dt;
        state.SetIterationTime(dt);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_append"] = seconds * 1e9 / static_cast<double>(state.iterations() * kBatch);
    sizeCounters(state, *h.plot);
}

// The resident memory of this process while it holds the chart: Qt, the
// benchmark and the points.
void memory(benchmark::State& state, std::uint64_t n)
{
    Held& h = held(n, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(h.plot->pointCount(0));
    state.counters["resident_MB"] = residentMegabytes();
    sizeCounters(state, *h.plot);
}

// Registered in this order so that each chart is built once: per size, the
// chart with the counter wrapping (the program's feed), then with X rising.
const bool kRegistered = [] {
    for (const std::uint64_t n :
        { std::uint64_t { 1'000'000 }, std::uint64_t { 10'000'000 }, std::uint64_t { 100'000'000 } }) {
        const std::string size = sizeName(n);
        benchmark::RegisterBenchmark(("PaintLiveView/" + size + "/XWraps").c_str(), paintLiveView, n, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PaintAll/" + size + "/XWraps").c_str(), paintAll, n, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Memory/" + size).c_str(), memory, n)->Iterations(1);
        benchmark::RegisterBenchmark(("Append/" + size).c_str(), append, n)
            ->Iterations(1000)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("PaintLiveView/" + size + "/XRising").c_str(), paintLiveView, n, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PaintAll/" + size + "/XRising").c_str(), paintAll, n, false)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// --- Baseline: the same points through QtCharts' QSplineSeries ---

struct ChartsChart {
    QChart* chart = new QChart;
    QSplineSeries* series = new QSplineSeries;
    QValueAxis* ax = new QValueAxis;
    QValueAxis* ay = new QValueAxis;
    QChartView view { chart };

    explicit ChartsChart(int n)
    {
        chart->addSeries(series);
        chart->addAxis(ax, Qt::AlignBottom);
        chart->addAxis(ay, Qt::AlignLeft);
        series->attachAxis(ax);
        series->attachAxis(ay);
        ax->setRange(0, n);
        ay->setRange(15, 35);
        view.resize(kWidth, kHeight);
    }
};

void BM_Baseline_QtChartsAppend(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto chart = std::make_unique<ChartsChart>(n);
        Feed feed;
        feed.wrap = false;
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            const auto [x, y] = feed.next();
            chart->series->append(x, y);
        }
        state.PauseTiming();
        chart.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Baseline_QtChartsAppend)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Baseline_TrendPlotAppend(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto plot = makePlot();
        plot->xAxis(0).span = n;
        Feed feed;
        feed.wrap = false;
        state.ResumeTiming();
        fill(*plot, feed, static_cast<std::uint64_t>(n));
        state.PauseTiming();
        plot.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Baseline_TrendPlotAppend)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Baseline_QtChartsPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ChartsChart chart(n);
    Feed feed;
    feed.wrap = false;
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = feed.next();
        chart.series->append(x, y);
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        chart.view.render(&p);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Baseline_QtChartsPaint)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Baseline_TrendPlotPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto plot = makePlot();
    plot->xAxis(0).span = n;
    Feed feed;
    feed.wrap = false;
    fill(*plot, feed, static_cast<std::uint64_t>(n));
    plot->setView({ 0, static_cast<double>(n), 15, 20 });
    paintLoop(state, *plot);
}
BENCHMARK(BM_Baseline_TrendPlotPaint)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
