// The reading journal: lines in the file as soon as they are appended, one
// file per run, syncs paced by the clock on a thread of their own, and
// failures reported once when they start and once when they end. A stalled
// disk never holds the caller.
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "journal/journalplace.h"
#include "numberedlines.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kStem = "2026-12-11T14-30-00";

// A clock moved by hand. Its waits poll, so the worker sees each move.
class ManualClock : public tav::SyncClock {
public:
    Duration now() override { return Duration(m_now.load()); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration) override
    {
        cv.wait_for(lock, 1ms);
    }
    void set(Duration t) { m_now = t.count(); }

private:
    std::atomic<Duration::rep> m_now{0};
};

// What the worker reports, collected across threads.
class Collected {
public:
    void add(tav::SyncClock::Duration at)
    {
        std::lock_guard lock(m_mutex);
        m_syncs.push_back({at, std::this_thread::get_id()});
    }
    void addReport(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(text);
    }
    std::size_t syncCount()
    {
        std::lock_guard lock(m_mutex);
        return m_syncs.size();
    }
    // Waits (up to five seconds) for the n-th sync.
    bool waitForSyncs(std::size_t n)
    {
        for (int i = 0; i < 5000 && syncCount() < n; ++i)
            std::this_thread::sleep_for(1ms);
        return syncCount() >= n;
    }
    std::vector<tav::SyncClock::Duration> syncTimes()
    {
        std::lock_guard lock(m_mutex);
        std::vector<tav::SyncClock::Duration> out;
        for (const auto& s : m_syncs)
            out.push_back(s.at);
        return out;
    }
    bool anySyncOn(std::thread::id thread)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& s : m_syncs)
            if (s.thread == thread)
                return true;
        return false;
    }
    std::vector<std::string> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    struct Sync {
        tav::SyncClock::Duration at;
        std::thread::id thread;
    };
    std::mutex m_mutex;
    std::vector<Sync> m_syncs;
    std::vector<std::string> m_reports;
};

// Holds the journal's writer before its writes while closed, as a disk that
// has stopped answering holds write(2).
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_held;
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until the writer is held.
    void waitForHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_held = 0;
};

tav::JournalOptions options(const fs::path& dir, Collected& collected, std::shared_ptr<tav::SyncClock> clock = {})
{
    tav::JournalOptions o;
    o.dir = dir;
    o.stem = kStem;
    // A line is in the file when append returns however busy the machine
    // is: the tests wait for the write, never for a timer.
    o.writeWait = std::chrono::hours(1);
    o.clock = std::move(clock);
    o.report = [&collected](const std::string& text) { collected.addReport(text); };
    o.synced = [&collected](tav::SyncClock::Duration at) { collected.add(at); };
    return o;
}

TEST(Journal, EachLineIsInTheFileWhenAppendReturns)
{
    tavtest::TempFolder tmp;
    const fs::path dir = tmp.path() / "state" / "tavrelon-monitor" / "journal";
    Collected collected;
    tav::Journal journal(options(dir, collected));
    EXPECT_TRUE(journal.path().empty()) << "no file before the first reading";
    EXPECT_FALSE(fs::exists(dir));

    const char* lines[] = {"2026-12-11T14:30:00.123,23.4", "2026-12-11T14:30:01.124,-0.1",
                           "2026-12-11T14:30:02.125,1500,0"};
    std::string expected;
    for (const char* line : lines) {
        journal.append(line);
        expected += line;
        expected += "\r\n";
        // Read by another file handle, before any sync could have run.
        EXPECT_EQ(tavtest::readWhole(journal.path()), expected);
    }
    EXPECT_EQ(journal.path(), dir / (kStem + ".csv"));
    EXPECT_FALSE(journal.failing());
    EXPECT_TRUE(collected.reports().empty());
}

TEST(Journal, RunsStartedInTheSameSecondKeepTheirOwnFiles)
{
    tavtest::TempFolder tmp;
    Collected collected;
    tav::Journal first(options(tmp.path(), collected));
    tav::Journal second(options(tmp.path(), collected));
    tav::Journal third(options(tmp.path(), collected));
    first.append("first,1.0");
    second.append("second,2.0");
    third.append("third,3.0");
    first.append("first,1.1");
    EXPECT_EQ(first.path().filename(), kStem + ".csv");
    EXPECT_EQ(second.path().filename(), kStem + "-2.csv");
    EXPECT_EQ(third.path().filename(), kStem + "-3.csv");
    EXPECT_EQ(tavtest::readWhole(first.path()), "first,1.0\r\nfirst,1.1\r\n");
    EXPECT_EQ(tavtest::readWhole(second.path()), "second,2.0\r\n");
    EXPECT_TRUE(tav::isJournalName(second.path().filename().string()));
}

TEST(JournalSync, AtMostOncePerIntervalWhileLinesArriveAndNeverOnTheAppendingThread)
{
    tavtest::TempFolder tmp;
    auto clock = std::make_shared<ManualClock>();
    Collected collected;
    fs::path path;
    {
        tav::Journal journal(options(tmp.path(), collected, clock));
        journal.waitUntilSettled();
        EXPECT_EQ(collected.syncCount(), 0u) << "nothing written, nothing synced";

        // The first line after a quiet spell is synced at once.
        clock->set(10s);
        journal.append("a,1.0");
        ASSERT_TRUE(collected.waitForSyncs(1));
        // Lines within the next second wait for the second to end.
        clock->set(10s + 200ms);
        journal.append("b,2.0");
        clock->set(10s + 500ms);
        journal.append("c,3.0");
        clock->set(10s + 900ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(collected.syncCount(), 1u) << "a second sync within the second";
        clock->set(11s);
        ASSERT_TRUE(collected.waitForSyncs(2));

        // Quiet: no lines, no syncs.
        clock->set(15s);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(collected.syncCount(), 2u) << "a sync without new lines";

        // A line every 100 ms for three seconds: one sync a second.
        journal.append("d,4.0");
        ASSERT_TRUE(collected.waitForSyncs(3));
        std::size_t expected = 3;
        for (auto t = 15s + 100ms; t <= 18s; t += 100ms) {
            clock->set(t);
            if (t % 1s == 0s) {
                ASSERT_TRUE(collected.waitForSyncs(++expected)) << t.count();
            }
            journal.append("e,5.0");
        }
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(collected.syncCount(), expected);
        path = journal.path();
        // Closing syncs what is left at once, not a second later.
    }
    const std::vector<tav::SyncClock::Duration> expectedTimes{10s, 11s, 15s, 16s, 17s, 18s, 18s};
    EXPECT_EQ(collected.syncTimes(), expectedTimes);
    EXPECT_FALSE(collected.anySyncOn(std::this_thread::get_id()));
    const std::string text = tavtest::readWhole(path);
    EXPECT_EQ(text.rfind("e,5.0\r\n"), text.size() - 7);
    EXPECT_TRUE(collected.reports().empty());
}

TEST(JournalFailure, ReportedOnceWhenWritingStopsAndOnceWhenItWorksAgain)
{
    // The state folder's place is taken by a file: a home the journal cannot
    // write to, whoever runs the test (root ignores permission bits).
    tavtest::TempFolder tmp;
    const fs::path blocker = tmp.path() / "state";
    std::ofstream(blocker) << "not a folder";
    Collected collected;
    tav::Journal journal(options(blocker / "tavrelon-monitor" / "journal", collected));
    for (int i = 0; i < 3; ++i)
        journal.append("2026-12-11T14:30:0" + std::to_string(i) + ".000," + std::to_string(i + 1) + ".0");
    EXPECT_TRUE(journal.failing());
    ASSERT_EQ(collected.reports().size(), 1u);
    // The reason in the middle is the system's.
    const std::string report = collected.reports()[0];
    const std::string start = "journal " + (blocker / "tavrelon-monitor" / "journal").string() + ": cannot create "
                              + kStem + ".csv: ";
    const std::string end = "; trying again with the next reading";
    EXPECT_EQ(report.substr(0, start.size()), start) << report;
    ASSERT_GT(report.size(), start.size() + end.size()) << report;
    EXPECT_EQ(report.substr(report.size() - end.size()), end) << report;

    fs::remove(blocker);
    journal.append("2026-12-11T14:30:03.000,4.0");
    journal.append("2026-12-11T14:30:04.000,5.0");
    EXPECT_FALSE(journal.failing());
    ASSERT_EQ(collected.reports().size(), 2u);
    EXPECT_EQ(collected.reports()[1], "journal " + journal.path().string() + ": writing again");
    // The lines that waited come first, in order.
    EXPECT_EQ(tavtest::readWhole(journal.path()),
              "2026-12-11T14:30:00.000,1.0\r\n2026-12-11T14:30:01.000,2.0\r\n2026-12-11T14:30:02.000,3.0\r\n"
              "2026-12-11T14:30:03.000,4.0\r\n2026-12-11T14:30:04.000,5.0\r\n");
    EXPECT_EQ(journal.pendingBytes(), 0u);
}

TEST(JournalFailure, WaitingLinesBeyondTheirRoomDropTheOldestAndSaySo)
{
    tavtest::TempFolder tmp;
    const fs::path blocker = tmp.path() / "state";
    std::ofstream(blocker) << "not a folder";
    Collected collected;
    tav::JournalOptions o = options(blocker / "journal", collected);
    o.maxPendingBytes = 3 * 7; // three lines of "n,x.0" and CR LF
    tav::Journal journal(o);
    for (const char* line : { "a,1.0", "b,2.0", "c,3.0", "d,4.0", "e,5.0" })
        journal.append(line);
    EXPECT_EQ(journal.pendingBytes(), 21u);

    fs::remove(blocker);
    journal.append("f,6.0");
    EXPECT_EQ(tavtest::readWhole(journal.path()), "d,4.0\r\ne,5.0\r\nf,6.0\r\n");
    ASSERT_EQ(collected.reports().size(), 2u);
    EXPECT_NE(collected.reports()[1].find("writing again; 3 older reading(s) did not fit"), std::string::npos)
        << collected.reports()[1];
}

using tavtest::appendLines;
using tavtest::kLine;
using tavtest::numberedLines;

TEST(JournalStall, AStalledWriteHoldsAppendForTheWaitOnlyAndOnlyOnce)
{
    tavtest::TempFolder tmp;
    Gate gate;
    Collected collected;
    tav::JournalOptions o = options(tmp.path(), collected);
    // Long enough that only a held writer runs out of it, however busy the
    // machine; a wait per line would run out the test's time.
    o.writeWait = std::chrono::seconds(2);
    o.writing = [&gate] { gate.pass(); };
    tav::Journal journal(o);
    appendLines(journal, 0, 1);
    const fs::path path = journal.path();
    EXPECT_EQ(tavtest::readWhole(path), numberedLines(0, 1));

    // The disk stops answering: the line after waits out writeWait, then
    // neither it nor those after it wait for the writer.
    gate.close();
    appendLines(journal, 1, 1);
    EXPECT_FALSE(journal.keepingUp());
    appendLines(journal, 2, 48);
    gate.waitForHeld();
    EXPECT_EQ(journal.pendingBytes(), 49 * kLine);
    EXPECT_EQ(tavtest::readWhole(path), numberedLines(0, 1));
    EXPECT_FALSE(journal.failing()) << "slow is not failing";
    ASSERT_EQ(collected.reports().size(), 1u);
    EXPECT_EQ(collected.reports()[0], "journal " + path.string()
                                          + ": a write has taken longer than 2000 ms; readings wait in memory "
                                            "until writing is quick again");

    // The disk answers again: the held write, then the lines behind it.
    gate.open();
    journal.waitUntilSettled();
    EXPECT_EQ(tavtest::readWhole(path), numberedLines(0, 50));
    EXPECT_TRUE(journal.keepingUp());
    ASSERT_EQ(collected.reports().size(), 2u);
    EXPECT_EQ(collected.reports()[1], "journal " + path.string() + ": writing is quick again");
    // And each line is in the file when append returns once more.
    appendLines(journal, 50, 1);
    EXPECT_EQ(tavtest::readWhole(path), numberedLines(0, 51));
    EXPECT_EQ(journal.pendingBytes(), 0u);
}

TEST(JournalStall, CatchingUpABacklogIsTheWritersWork)
{
    // Lines wait through a failure; when it ends, the line that finds the
    // journal writable does not wait for the backlog: the writer is held
    // while it writes it, and writeWait is an hour.
    tavtest::TempFolder tmp;
    const fs::path blocker = tmp.path() / "state";
    std::ofstream(blocker) << "not a folder";
    Gate gate;
    Collected collected;
    tav::JournalOptions o = options(blocker / "journal", collected);
    o.writing = [&gate] { gate.pass(); };
    tav::Journal journal(o);
    appendLines(journal, 0, 4000);
    // Beyond 64 KiB the lines are a backlog already and append stopped
    // waiting for their tries.
    journal.waitUntilSettled();
    ASSERT_TRUE(journal.failing());
    ASSERT_EQ(journal.pendingBytes(), 4000 * kLine);

    fs::remove(blocker);
    gate.close();
    appendLines(journal, 4000, 1);
    gate.waitForHeld();
    EXPECT_TRUE(journal.keepingUp());
    EXPECT_EQ(journal.pendingBytes(), 4001 * kLine);
    gate.open();
    journal.waitUntilSettled();
    EXPECT_EQ(tavtest::readWhole(journal.path()), numberedLines(0, 4001));
    EXPECT_FALSE(journal.failing());
    EXPECT_EQ(collected.reports().size(), 2u);
}

TEST(JournalFailure, NoPlaceAtAllIsReportedOnce)
{
    Collected collected;
    tav::Journal journal(options({}, collected));
    journal.append("a,1.0");
    journal.append("b,2.0");
    EXPECT_TRUE(journal.failing());
    ASSERT_EQ(collected.reports().size(), 1u);
    EXPECT_NE(collected.reports()[0].find(tav::journalfile::noStateFolder()), std::string::npos);
}

TEST(JournalPlace, RunName)
{
    EXPECT_EQ(tav::journalStem(tav::encodeDateTime(2026, 12, 11, 14, 30, 0, 999)), "2026-12-11T14-30-00");
    EXPECT_EQ(tav::journalStem(tav::encodeDateTime(2027, 1, 2, 3, 4, 5)), "2027-01-02T03-04-05");
    for (const char* name : {"2026-12-11T14-30-00.csv", "2026-12-11T14-30-00-2.csv", "2026-12-11T14-30-00-17.csv"})
        EXPECT_TRUE(tav::isJournalName(name)) << name;
    for (const char* name : {"2026-12-11T14-30-00.txt", "2026-12-11T14-30-00-.csv", "2026-12-11T14:30:00.csv",
                             "2026-12-11.csv", "notes.csv", "2026-12-11T14-30-00.csv~", "2026-12-11T14-30-00-x.csv",
                             "", "2026"})
        EXPECT_FALSE(tav::isJournalName(name)) << name;
}

} // namespace
