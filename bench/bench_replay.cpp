// The log file's costs with a log of a million readings (eleven and a half
// days at one a second): the replay (parse and append to the chart), the
// whole "打开文件" press with its dialog bypassed and its parts apart (read
// into the view, the view taking the text, the replay, one repaint), saving,
// and appending a log line with the million lines held.
//
// The same for a year of the reading journal (31,536,000 lines, 946 MB, in a
// temporary folder) with each kind of line break (CR LF as the journal and
// saved logs have it, LF as the logger writes, a lone CR), against the
// reader the view had before (legacy_logtextbuilder.h, with the replay after
// the read) on the same files in the same run, with the memory the press and
// the save add at their peak (from VmHWM, reset before each step). The
// year's cases take some ten seconds each; run them alone with
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_replay --benchmark_filter=Year
//   QT_QPA_PLATFORM=offscreen build/bin/bench_replay --benchmark_filter=-Year
#include "core/modulestate.h"
#include "core/replay.h"
#include "journallog.h"
#include "legacy_logtextbuilder.h"
#include "logview/logtextbuilder.h"
#include "logview/logview.h"
#include "plot/trendplot.h"
#include "procmemory.h"
#include "window/tform1.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <memory>
#include <span>
#include <string>

namespace {

constexpr int kLines = 1'000'000;

class FixedClock : public tav::Clock {
public:
    tav::DateTime now() override { return tav::encodeDateTime(2026, 12, 11, 8, 5, 9); }
};

// A saved log: one reading a second from midnight, values between 20.1 and
// 29.1 as "%.1f" gives them, CR LF after every line.
const QByteArray& logBytes()
{
    static const QByteArray bytes = [] {
        QByteArray b;
        b.reserve(kLines * 16);
        char line[32];
        for (int i = 0; i < kLines; ++i) {
            const int t = i % 86400;
            const int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d,%.1f\r\n", t / 3600, t / 60 % 60, t % 60,
                20.1 + (i * 37 % 91) / 10.0);
            b.append(line, n);
        }
        return b;
    }();
    return bytes;
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString logFile()
{
    static const QString name = [] {
        const QString path = tempDir().filePath(QStringLiteral("million.csv"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(logBytes()) != logBytes().size())
            std::abort();
        return path;
    }();
    return name;
}

// The line breaks a year's file is written with.
enum Breaks { kCrLf, kLf, kCr };
const char* const kBreakNames[] = {"CR LF", "LF", "CR"};

// The year's journal with `breaks`, written once per run.
QString yearFile(int breaks = kCrLf)
{
    static QString names[3];
    if (names[breaks].isEmpty()) {
        static const char* const files[] = {"year-crlf.csv", "year-lf.csv", "year-cr.csv"};
        static const std::string_view lineBreaks[] = {"\r\n", "\n", "\r"};
        const QString path = tempDir().filePath(QString::fromLatin1(files[breaks]));
        if (!tav::bench::writeYearJournal(path.toStdString(), lineBreaks[breaks]))
            std::abort();
        // On the disk before any timing: the kernel writing it back meanwhile
        // would slow what is timed.
        QFile written(path);
        if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0)
            std::abort();
        names[breaks] = path;
    }
    return names[breaks];
}

// The "打开文件" press as it was before the reader took any line break in one
// pass: read with the former reader (which refused a line over 65,536
// bytes), the view takes the text, then the replay reads it from the view.
void legacyOpenLogFile(tav::TForm1& form, const QString& path)
{
    if (!QFileInfo(path).isFile())
        std::abort();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        std::abort();
    tav::bench::LegacyLogTextBuilder builder(tav::bench::LegacyLogTextBuilder::Encoding::Locale, {65536, SIZE_MAX, 8});
    bool taking = true;
    while (taking) {
        const std::span<char> room = builder.room();
        const qint64 n = f.read(room.data(), static_cast<qint64>(room.size()));
        if (n < 0)
            std::abort();
        taking = n > 0 ? builder.add(static_cast<std::size_t>(n)) : (builder.finish(), false);
    }
    if (builder.fault() != tav::bench::LegacyLogTextBuilder::Fault::None)
        std::abort();
    form.Memo1->setText(builder.take());
    form.replayLog();
}

// CPU time of the whole process, both threads, in milliseconds.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A log file read into a text for the view, as "打开文件" reads it.
tav::LogText readLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        std::abort();
    tav::LogTextBuilder builder(tav::LogTextBuilder::Encoding::Locale);
    for (;;) {
        const std::span<char> room = builder.room();
        const qint64 n = f.read(room.data(), static_cast<qint64>(room.size()));
        if (n < 0)
            std::abort();
        if (n == 0)
            break;
        builder.add(static_cast<std::size_t>(n));
    }
    if (!builder.finish())
        std::abort();
    return builder.take();
}

// A shown window, as the operator has it, with the chart page in front.
std::unique_ptr<tav::TForm1> shownForm()
{
    tav::Unit1 = {};
    auto form = std::make_unique<tav::TForm1>();
    form->setClock(std::make_unique<FixedClock>());
    form->show();
    QApplication::processEvents();
    return form;
}

// The parser alone, into a sink that only counts.
void BM_ReplayParseOnly(benchmark::State& state)
{
    struct Count : tav::ReadingSink {
        double sum = 0;
        void appendPoint(int, double, double y) override { sum += y; }
        void showValue(int, double) override { }
        void setSecondDisplayVisible(bool) override { }
        void appendLogLine(float) override { }
    } sink;
    QByteArray text = logBytes();
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    tav::ModuleState module;
    for (auto _ : state) {
        tav::replayLog(view, ".", module, sink);
        benchmark::DoNotOptimize(sink.sum);
    }
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_ReplayParseOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// The replay as the button runs it: the log's text read where the view holds it, parsed,
// every point appended to the chart (which keeps the points of earlier rounds;
// an append costs the same however many it holds).
void BM_ReplayLog(benchmark::State& state)
{
    auto form = shownForm();
    form->Memo1->setPlainText(QString::fromLatin1(logBytes()));
    for (auto _ : state)
        form->replayLog();
    state.counters["points_held"] = static_cast<double>(form->iPlot1->pointCount(0));
}
BENCHMARK(BM_ReplayLog)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole "打开文件" press on the million-line file, the dialog bypassed:
// read into the view's text, the view takes it, the replay, then the one
// repaint the event loop runs. The parts are timed apart as counters
// (milliseconds).
void BM_OpenLogFilePress(benchmark::State& state)
{
    const QString path = logFile();
    double readMs = 0, viewMs = 0, replayMs = 0, paintMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = shownForm();
        state.ResumeTiming();

        form->openLogFile(path);
        QApplication::processEvents();

        state.PauseTiming();
        // The same steps one by one, on a window of their own.
        auto parts = shownForm();
        QElapsedTimer t;
        t.start();
        tav::LogText text = readLog(path);
        readMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        parts->Memo1->setText(std::move(text));
        viewMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        parts->replayLog();
        replayMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        QApplication::processEvents();
        paintMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
        parts.reset();
        form.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readMs / n;
    state.counters["view_ms"] = viewMs / n;
    state.counters["replay_ms"] = replayMs / n;
    state.counters["repaint_ms"] = paintMs / n;
}
BENCHMARK(BM_OpenLogFilePress)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole "打开文件" press on the year's journal, on a new window each
// time, with each kind of line break, by the program's reader and by the
// former one (the baseline): the figure to hold to is two seconds.
// peak_added_MB is the most memory the press added at any moment (the
// chart's new points included), allowed_MB what it may add: the file's size,
// 12 bytes a line, 64 MB and the chart's points (chart_MB, as the chart
// counts them); cpu_ms the processor time of both threads.
void BM_YearOpenLogFilePress(benchmark::State& state)
{
    const int breaks = static_cast<int>(state.range(0));
    const bool legacy = state.range(1) == 1;
    const QString path = yearFile(breaks);
    const double fileBytes = static_cast<double>(QFileInfo(path).size());
    double peak = 0, chart = 0, lines = 0, beside = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto form = shownForm();
        const double before = tav::bench::residentBytes();
        tav::bench::resetPeak();
        const double cpuBefore = processCpuMs();
        state.ResumeTiming();

        if (legacy)
            legacyOpenLogFile(*form, path);
        else
            form->openLogFile(path);
        QApplication::processEvents();

        state.PauseTiming();
        cpu = processCpuMs() - cpuBefore;
        peak = tav::bench::peakResidentBytes() - before;
        chart = static_cast<double>(form->iPlot1->model().bytesUsed());
        const tav::LogText& text = form->Memo1->text();
        lines = static_cast<double>(form->Memo1->lineCount());
        beside = static_cast<double>(text.heldBytes() - text.textBytes()) / lines;
        form.reset();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(kBreakNames[breaks]) + (legacy ? ", former reader" : ""));
    state.counters["lines"] = lines;
    state.counters["file_MB"] = fileBytes / tav::bench::kMiB;
    state.counters["peak_added_MB"] = peak / tav::bench::kMiB;
    state.counters["chart_MB"] = chart / tav::bench::kMiB;
    state.counters["allowed_MB"] = (fileBytes + 12 * lines + 64 * tav::bench::kMiB + chart) / tav::bench::kMiB;
    state.counters["view_B_per_line_beside_text"] = beside;
    state.counters["cpu_ms"] = cpu;
}
BENCHMARK(BM_YearOpenLogFilePress)
    ->ArgNames({"breaks", "former"})
    ->ArgsProduct({{kCrLf, kLf, kCr}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The same press in its parts (milliseconds): reading the file into the
// view's text, the view taking it, the replay, the repaint.
void BM_YearOpenLogFileParts(benchmark::State& state)
{
    const QString path = yearFile();
    double readMs = 0, viewMs = 0, replayMs = 0, paintMs = 0;
    for (auto _ : state) {
        auto form = shownForm();
        QElapsedTimer t;
        t.start();
        tav::LogText text = readLog(path);
        readMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        form->Memo1->setText(std::move(text));
        viewMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        form->replayLog();
        replayMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        QApplication::processEvents();
        paintMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    state.counters["read_ms"] = readMs;
    state.counters["view_ms"] = viewMs;
    state.counters["replay_ms"] = replayMs;
    state.counters["repaint_ms"] = paintMs;
}
BENCHMARK(BM_YearOpenLogFileParts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// "保存文件" of the year's journal, the dialog bypassed, on a window that
// holds it: the figure to hold to is three seconds and 64 MB added.
void BM_YearSaveLogFile(benchmark::State& state)
{
    auto form = shownForm();
    form->Memo1->setText(readLog(yearFile()));
    const QString path = tempDir().filePath(QStringLiteral("year-saved.csv"));
    double added = 0;
    for (auto _ : state) {
        const double before = tav::bench::residentBytes();
        tav::bench::resetPeak();
        form->saveLogFile(path);
        added = tav::bench::peakResidentBytes() - before;
    }
    const qint64 size = QFileInfo(path).size();
    state.counters["saved_MB"] = static_cast<double>(size) / tav::bench::kMiB;
    state.counters["peak_added_MB"] = added / tav::bench::kMiB;

    // The disk's own share: the same number of bytes written from one
    // buffer and synced, as the save syncs before it replaces the file.
    QElapsedTimer t;
    t.start();
    {
        QSaveFile plain(path);
        plain.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(1 << 20, 'x');
        for (qint64 done = 0; done < size; done += block.size())
            plain.write(block.constData(), std::min<qint64>(block.size(), size - done));
        if (!plain.commit())
            std::abort();
    }
    state.counters["baseline_plain_write_ms"] = static_cast<double>(t.nsecsElapsed()) / 1e6;
    QFile::remove(path);
}
BENCHMARK(BM_YearSaveLogFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// "保存文件" of the million-line log, the dialog bypassed.
void BM_SaveLogFile(benchmark::State& state)
{
    auto form = shownForm();
    form->Memo1->setPlainText(QString::fromLatin1(logBytes()));
    const QString path = tempDir().filePath(QStringLiteral("saved.csv"));
    for (auto _ : state)
        form->saveLogFile(path);
}
BENCHMARK(BM_SaveLogFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// One log line appended with a thousand or a million lines held, the chart
// page in front (as when polling) or the data page (the view lays out the end).
void BM_AppendLogLine(benchmark::State& state)
{
    auto form = shownForm();
    const int held = static_cast<int>(state.range(0));
    form->Memo1->setPlainText(QString::fromLatin1(logBytes().left(held * 15)));
    const bool dataPage = state.range(1) == 1;
    if (dataPage)
        form->PageControl1->setCurrentWidget(form->TabSheet2);
    QApplication::processEvents();
    for (auto _ : state)
        form->AppendLogLine(23.4f);
    QApplication::processEvents();
    state.SetLabel(dataPage ? "data page shown" : "chart page shown");
}
BENCHMARK(BM_AppendLogLine)
    ->ArgNames({ "held", "datapage" })
    ->Args({ 1000, 0 })
    ->Args({ kLines, 0 })
    ->Args({ 1000, 1 })
    ->Args({ kLines, 1 })
    ->Unit(benchmark::kMicrosecond);

} // namespace
