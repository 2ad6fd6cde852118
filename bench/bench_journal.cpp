// The reading journal: what it adds to AppendLogLine, against the same
// window with journaling off in the same run, and its parts alone. The
// journal is in a temporary folder (qt_bench_main); a thread syncs it to
// the disk once a second while lines come, as in use.
//
// What the caller (the GUI thread) pays per line, on a working disk and on
// one that has stopped answering (a write held by an injected delay, as a
// hung network home holds write(2)), against the same write(2) made on the
// calling thread as the journal once did; and what catching up after a long
// failure costs the caller, against writing the backlog in one call.
#include "core/logline.h"
#include "core/systemclock.h"
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "window/tform1.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

const std::string kLine = "2026-12-11T14:30:00.123,23.4";

// A shown window, as the operator has it, with the chart page in front.
std::unique_ptr<tav::TForm1> shownForm()
{
    tav::Unit1 = {};
    auto form = std::make_unique<tav::TForm1>();
    form->show();
    QApplication::processEvents();
    return form;
}

tav::JournalOptions journalIn(const QTemporaryDir& dir)
{
    tav::JournalOptions options;
    options.dir = dir.path().toStdString();
    options.stem = "2026-12-11T14-30-00";
    options.report = [](const std::string&) {};
    return options;
}

// Each call's time, for the slowest ones: a benchmark's mean hides them.
class Latencies {
public:
    void add(Steady::duration d) { m_us.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    void report(benchmark::State& state)
    {
        if (m_us.empty())
            return;
        std::sort(m_us.begin(), m_us.end());
        const auto at = [&](double q) { return m_us[std::min(m_us.size() - 1, static_cast<std::size_t>(q * m_us.size()))]; };
        state.counters["p50_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = m_us.back();
    }

private:
    std::vector<double> m_us;
};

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

// The baseline: one write(2) of a 30-byte line on the calling thread, what
// the journal's append was before it had a writer thread.
void BM_WriteLineOnTheCallingThread(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("line.csv")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = kLine + "\r\n";
    Latencies latencies;
    for (auto _ : state) {
        const Steady::time_point began = Steady::now();
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        latencies.add(Steady::now() - began);
    }
    ::close(fd);
    latencies.report(state);
}
BENCHMARK(BM_WriteLineOnTheCallingThread)->Unit(benchmark::kMicrosecond);

// The journal's part alone: the line handed to the writer thread and back
// once it is written (the wait that keeps a kill from losing it), and the
// sync thread's wake-up when the line is the first since its last sync.
void BM_JournalAppend(benchmark::State& state)
{
    QTemporaryDir dir;
    tav::Journal journal(journalIn(dir));
    Latencies latencies;
    for (auto _ : state) {
        const Steady::time_point began = Steady::now();
        journal.append(kLine);
        latencies.add(Steady::now() - began);
    }
    journal.waitUntilSettled();
    latencies.report(state);
    state.counters["keeping_up"] = journal.keepingUp();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLine.size() + 2));
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

// A disk whose every write takes stall_ms: the write on the calling thread
// (the baseline) costs the caller all of it, each time.
void BM_StalledWriteOnTheCallingThread(benchmark::State& state)
{
    const auto stall = std::chrono::milliseconds(state.range(0));
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("line.csv")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line = kLine + "\r\n";
    for (auto _ : state) {
        std::this_thread::sleep_for(stall);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
}
BENCHMARK(BM_StalledWriteOnTheCallingThread)->ArgName("stall_ms")->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same disk under the journal: the first line waits writeWait (500 ms),
// the lines after it do not wait at all while the writer is held.
void BM_JournalAppendStalled(benchmark::State& state)
{
    const auto stall = std::chrono::milliseconds(state.range(0));
    QTemporaryDir dir;
    tav::JournalOptions options = journalIn(dir);
    options.writing = [stall] { std::this_thread::sleep_for(stall); };
    tav::Journal journal(options);
    const Steady::time_point first = Steady::now();
    journal.append(kLine); // creates the file: a stalled write like any other
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(Steady::now() - first).count();
    Latencies latencies;
    for (auto _ : state) {
        const Steady::time_point began = Steady::now();
        journal.append(kLine);
        latencies.add(Steady::now() - began);
    }
    latencies.report(state);
    state.counters["keeping_up"] = journal.keepingUp();
    journal.waitUntilSettled();
}
BENCHMARK(BM_JournalAppendStalled)->ArgName("stall_ms")->Arg(1000)->Unit(benchmark::kMicrosecond);

// Lines that waited through a failure (a state folder that cannot be made):
// mib of them, written when the failure ends. The baseline writes them in
// one write(2) on the calling thread, as the journal once did with the next
// line.
void BM_CatchUpInOneCallOnTheCallingThread(benchmark::State& state)
{
    const std::string backlog = [&] {
        std::string out;
        const std::string line = kLine + "\r\n";
        while (out.size() < static_cast<std::size_t>(state.range(0)) << 20)
            out += line;
        return out;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("line.csv")).toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        state.ResumeTiming();
        benchmark::DoNotOptimize(::write(fd, backlog.data(), backlog.size()));
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CatchUpInOneCallOnTheCallingThread)->ArgName("mib")->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond);

// The journal: the caller pays for the line that finds the journal
// writable, and nothing for the backlog, which the writer thread writes
// (writer_ms).
void BM_JournalCatchUp(benchmark::State& state)
{
    const std::size_t lines = (static_cast<std::size_t>(state.range(0)) << 20) / (kLine.size() + 2);
    double writerMs = 0;
    Latencies latencies;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const std::filesystem::path blocker = dir.filePath(QStringLiteral("state")).toStdString();
        std::ofstream(blocker) << "not a folder";
        tav::JournalOptions options = journalIn(dir);
        options.dir = blocker / "journal";
        auto journal = std::make_unique<tav::Journal>(options);
        for (std::size_t i = 0; i < lines; ++i)
            journal->append(kLine);
        journal->waitUntilSettled();
        std::filesystem::remove(blocker);
        state.ResumeTiming();
        const Steady::time_point began = Steady::now();
        journal->append(kLine);
        const Steady::time_point appended = Steady::now();
        state.PauseTiming();
        journal->waitUntilSettled();
        writerMs += std::chrono::duration<double, std::milli>(Steady::now() - began).count();
        latencies.add(appended - began);
        journal.reset();
        state.ResumeTiming();
    }
    state.counters["writer_ms"] = writerMs / static_cast<double>(state.iterations());
    latencies.report(state);
}
BENCHMARK(BM_JournalCatchUp)->ArgName("mib")->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond);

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
