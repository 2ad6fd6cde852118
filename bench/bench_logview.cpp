// The log view with a thousand, a million (eleven and a half days at one
// reading a second) and thirty million log lines (a year): the bytes it holds
// a line beside the text, against the deque of strings it once was; appending
// a line; taking in a whole text; one repaint; typing in the middle of the
// log against typing at its end.
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_logview
//
// The cases with thirty million lines take a few seconds each to set up; the
// others alone:
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_logview --benchmark_filter='-held:30000000|Year'
#include "journallog.h"
#include "logview/logtextbuilder.h"
#include "logview/logview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

#include <malloc.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

namespace {

constexpr long kMillion = 1'000'000;
constexpr long kThirtyMillion = 30'000'000;

// "hh:mm:ss,vv.v" as the poll cycle writes it, one a second from midnight:
// 13 bytes at `out`.
void formatLogLine(long i, char* out)
{
    const long t = i % 86400;
    const long tenths = 201 + i * 37 % 90;
    const auto two = [&out](long v) {
        *out++ = static_cast<char>('0' + v / 10);
        *out++ = static_cast<char>('0' + v % 10);
    };
    two(t / 3600);
    *out++ = ':';
    two(t / 60 % 60);
    *out++ = ':';
    two(t % 60);
    *out++ = ',';
    two(tenths / 10);
    *out++ = '.';
    *out = static_cast<char>('0' + tenths % 10);
}

constexpr std::size_t kLogLineBytes = 13;

std::string logLine(long i)
{
    std::string line(kLogLineBytes, '\0');
    formatLogLine(i, line.data());
    return line;
}

const std::string& logText(long lines)
{
    static std::string text = [] {
        std::string t;
        t.reserve(kMillion * (kLogLineBytes + 1));
        for (long i = 0; i < kMillion; ++i)
            t += logLine(i) + "\n";
        return t;
    }();
    static std::string part;
    if (lines == kMillion)
        return text;
    part = text.substr(0, static_cast<std::size_t>(lines) * (kLogLineBytes + 1));
    return part;
}

// A text of `lines` log lines, appended as the poll cycle appends them.
tav::LogText heldLog(long lines)
{
    tav::LogText text;
    char line[kLogLineBytes];
    for (long i = 0; i < lines; ++i) {
        formatLogLine(i, line);
        text.appendToLastBlock(std::string_view(line, kLogLineBytes));
        text.appendBreak();
    }
    return text;
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::unique_ptr<tav::LogView> shownView(long lines)
{
    auto view = std::make_unique<tav::LogView>();
    view->resize(760, 560);
    view->setText(heldLog(lines));
    view->show();
    QApplication::processEvents();
    return view;
}

// Heap bytes a line costs, in all and beside the text's own bytes as saved
// (the line and its CR LF): filled by appending (as the poll cycle does), by
// taking in a loaded file's text, or by reading a year of the journal (30
// bytes a line); against the std::deque<std::string> the view once held its
// lines in.
void BM_BytesPerLine(benchmark::State& state)
{
    enum Fill { Appended, Loaded, YearJournal, DequeBaseline };
    const auto fill = static_cast<Fill>(state.range(0));
    const long lines = fill == YearJournal ? tav::bench::kYearLines : kMillion;
    const double textBytes = fill == YearJournal ? static_cast<double>(lines * tav::bench::kJournalLineBytes)
                                                 : static_cast<double>(lines * (kLogLineBytes + 2));
    const std::string& loadedText = logText(kMillion);
    double held = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        if (fill == DequeBaseline) {
            std::deque<std::string> blocks;
            for (long i = 0; i < lines; ++i)
                blocks.push_back(logLine(i));
            held = static_cast<double>(heapInUse() - before);
            benchmark::DoNotOptimize(blocks.size());
            continue;
        }
        auto view = std::make_unique<tav::LogView>();
        if (fill == Appended) {
            view->setText(heldLog(lines));
        } else if (fill == Loaded) {
            view->setUtf8Text(loadedText);
        } else {
            tav::LogTextBuilder builder(tav::LogTextBuilder::Encoding::Locale);
            tav::bench::JournalLines journal;
            std::string block(4096 * tav::bench::kJournalLineBytes, '\0');
            for (long done = 0; done < lines; done += 4096) {
                for (std::size_t i = 0; i < 4096; ++i)
                    journal.next(block.data() + i * tav::bench::kJournalLineBytes);
                builder.add(std::string_view(block).substr(
                    0, static_cast<std::size_t>(std::min(4096L, lines - done)) * tav::bench::kJournalLineBytes));
            }
            builder.finish();
            view->setText(builder.take());
        }
        held = static_cast<double>(heapInUse() - before);
        benchmark::DoNotOptimize(view->lineCount());
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["bytes_per_line"] = held / static_cast<double>(lines);
    state.counters["beside_text_B_per_line"] = (held - textBytes) / static_cast<double>(lines);
    const char* const labels[] = {"appended", "loaded", "year of the journal, loaded", "baseline: deque of strings"};
    state.SetLabel(labels[fill]);
}
BENCHMARK(BM_BytesPerLine)->ArgName("fill")->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BytesPerLine)
    ->Name("BM_BytesPerLineYear")
    ->ArgName("fill")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// One line appended to a shown view that follows the end; the repaint it asks
// for runs every 1000 lines (the event loop would merge them the same way).
void BM_AppendLogLine(benchmark::State& state)
{
    auto view = shownView(state.range(0));
    view->setCursorPosition(view->lineCount(), 0);
    const std::string line = logLine(7);
    long n = 0;
    for (auto _ : state) {
        view->appendLogLine(line);
        if (++n % 1000 == 0) {
            state.PauseTiming();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.counters["following"] = view->isFollowingEnd() ? 1 : 0;
}
BENCHMARK(BM_AppendLogLine)
    ->ArgName("held")
    ->Arg(1000)
    ->Arg(kMillion)
    ->Arg(kThirtyMillion)
    ->Unit(benchmark::kMicrosecond);

// The whole text of a million lines taken in: as a loaded file's QString, or
// as UTF-8.
void BM_SetPlainText(benchmark::State& state)
{
    auto view = shownView(0);
    const QString text = QString::fromStdString(logText(kMillion));
    for (auto _ : state)
        view->setPlainText(text);
    state.counters["lines"] = static_cast<double>(view->lineCount());
}
BENCHMARK(BM_SetPlainText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SetUtf8Text(benchmark::State& state)
{
    auto view = shownView(0);
    const std::string& text = logText(kMillion);
    for (auto _ : state)
        view->setUtf8Text(text);
}
BENCHMARK(BM_SetUtf8Text)->Unit(benchmark::kMillisecond)->Iterations(5);

// One repaint, showing the start or following the end.
void BM_Paint(benchmark::State& state)
{
    auto view = shownView(state.range(0));
    const bool atEnd = state.range(1) == 1;
    if (atEnd)
        view->setCursorPosition(view->lineCount(), 0);
    for (auto _ : state)
        view->viewport()->repaint();
    state.SetLabel(atEnd ? "end" : "start");
}
BENCHMARK(BM_Paint)
    ->ArgNames({"held", "end"})
    ->Args({1000, 1})
    ->Args({kMillion, 0})
    ->Args({kMillion, 1})
    ->Args({kThirtyMillion, 0})
    ->Args({kThirtyMillion, 1})
    ->Unit(benchmark::kMicrosecond);

// A character typed and taken back with Backspace, as key events to a shown
// view, in the middle of the log or at its end (its repaint left to the
// event loop, every 100 pairs).
void BM_TypeCharacter(benchmark::State& state)
{
    auto view = shownView(state.range(0));
    const bool atEnd = state.range(1) == 1;
    if (atEnd)
        view->setCursorPosition(view->lineCount() - 1, 13);
    else
        view->setCursorPosition(view->lineCount() / 2, 5);
    QKeyEvent type(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    long n = 0;
    for (auto _ : state) {
        QApplication::sendEvent(view.get(), &type);
        QApplication::sendEvent(view.get(), &erase);
        if (++n % 100 == 0) {
            state.PauseTiming();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetLabel(atEnd ? "end" : "middle");
}
BENCHMARK(BM_TypeCharacter)
    ->ArgNames({"held", "end"})
    ->Args({kThirtyMillion, 0})
    ->Args({kThirtyMillion, 1})
    ->Unit(benchmark::kMicrosecond);

// The same edit on the text alone: what moving the bytes costs, without the
// view's layout.
void BM_InsertCharacter(benchmark::State& state)
{
    tav::LogText text = heldLog(state.range(0));
    const bool atEnd = state.range(1) == 1;
    const std::size_t block = atEnd ? text.blockCount() - 2 : text.blockCount() / 2;
    const std::string_view x = "x";
    for (auto _ : state) {
        text.insert({block, 5}, std::span<const std::string_view>(&x, 1));
        text.remove({block, 5}, {block, 6});
    }
    state.SetLabel(atEnd ? "end" : "middle");
}
BENCHMARK(BM_InsertCharacter)
    ->ArgNames({"held", "end"})
    ->Args({kThirtyMillion, 0})
    ->Args({kThirtyMillion, 1})
    ->Unit(benchmark::kMicrosecond);

// The text out of the view as UTF-8 with LF breaks, as tests read it.
void BM_Utf8Text(benchmark::State& state)
{
    tav::LogView view;
    view.setUtf8Text(logText(kMillion));
    for (auto _ : state) {
        const std::string text = view.utf8Text("\n");
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Utf8Text)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
