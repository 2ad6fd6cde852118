// The reading journal: what it adds to AppendLogLine, against the same
// window with journaling off in the same run, and its parts alone. The
// journal is in a temporary folder (qt_bench_main); a worker syncs it to
// the disk once a second while lines come, as in use.
#include "core/logline.h"
#include "core/systemclock.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "window/tform1.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// A shown window, as the operator has it, with the chart page in front.
std::unique_ptr<tav::TForm1> shownForm()
{
    tav::Unit1 = {};
    auto form = std::make_unique<tav::TForm1>();
    form->show();
    QApplication::processEvents();
    return form;
}

// AppendLogLine with the real clock: the log line, the view, and with
// journal:1 the dated line written to the journal.
void BM_AppendLogLine(benchmark::State& state)
{
    auto form = shownForm();
    const bool journaling = state.range(0) == 1;
    if (!journaling)
        form->setJournal(nullptr);
    float value = 20.0f;
    for (auto _ : state) {
        form->AppendLogLine(value);
        value = value < 30.0f ? value + 0.1f : 20.0f;
    }
    if (journaling)
        form->journal()->waitUntilSettled();
    QApplication::processEvents();
    state.SetLabel(journaling ? "journaling" : "no journal");
}
BENCHMARK(BM_AppendLogLine)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The journal's part alone: one write(2) of a 30-byte line and the worker's
// wake-up when the line is the first since its last sync.
void BM_JournalAppend(benchmark::State& state)
{
    QTemporaryDir dir;
    tav::JournalOptions options;
    options.dir = dir.path().toStdString();
    options.stem = "2026-12-11T14-30-00";
    tav::Journal journal(options);
    const std::string line = "2026-12-11T14:30:00.123,23.4";
    for (auto _ : state)
        journal.append(line);
    journal.waitUntilSettled();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size() + 2));
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

// Building the dated line from a clock reading, beside the log line with its
// three readings of the clock.
void BM_FormatIsoLogLine(benchmark::State& state)
{
    tav::SystemClock clock;
    const tav::DateTime t = clock.now();
    for (auto _ : state)
        benchmark::DoNotOptimize(tav::formatIsoLogLine(t, ".", 23.4f));
}
BENCHMARK(BM_FormatIsoLogLine);

void BM_FormatLogLine(benchmark::State& state)
{
    tav::SystemClock clock;
    for (auto _ : state)
        benchmark::DoNotOptimize(tav::formatLogLine(clock, ".", 23.4f));
}
BENCHMARK(BM_FormatLogLine);

} // namespace
