// The journal's POSIX side: where the journals live (XDG_STATE_HOME or
// ~/.local/state), that their folders are the user's alone, and a full disk
// (a small tmpfs of the test's own) taking the lines that fit.
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "numberedlines.h"
#include "smalldisk.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the journal reports, collected across threads.
class Reports {
public:
    void add(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

tav::JournalOptions options(const fs::path& dir, Reports& reports)
{
    tav::JournalOptions o;
    o.dir = dir;
    o.stem = "2026-12-11T14-30-00";
    // Each line is tried when append returns, however busy the machine.
    o.writeWait = std::chrono::hours(1);
    o.report = [&reports](const std::string& text) { reports.add(text); };
    return o;
}

using tavtest::appendLines;
using tavtest::kLine;
using tavtest::numberedLines;

TEST(JournalPosix, StateFolder)
{
    const char* savedXdg = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
    struct Row {
        const char* xdg;
        const char* home;
        const char* dir;
    } rows[] = {
        {"/var/state", "/home/op", "/var/state/tavrelon-monitor/journal"},
        {nullptr, "/home/op", "/home/op/.local/state/tavrelon-monitor/journal"},
        {"", "/home/op", "/home/op/.local/state/tavrelon-monitor/journal"},
        {"relative/state", "/home/op", "/home/op/.local/state/tavrelon-monitor/journal"},
        {nullptr, nullptr, ""},
    };
    for (const Row& r : rows) {
        r.xdg ? ::setenv("XDG_STATE_HOME", r.xdg, 1) : ::unsetenv("XDG_STATE_HOME");
        r.home ? ::setenv("HOME", r.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(tav::defaultJournalDir(), fs::path(r.dir)) << (r.xdg ? r.xdg : "(unset)");
    }
    savedXdg ? ::setenv("XDG_STATE_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

TEST(JournalPosix, FoldersItMakesAreTheUsersAlone)
{
    tavtest::TempFolder tmp;
    const fs::path dir = tmp.path() / "state" / "tavrelon-monitor" / "journal";
    tav::JournalOptions o;
    o.dir = dir;
    o.stem = "2026-12-11T14-30-00";
    o.report = [](const std::string&) {};
    tav::Journal journal(o);
    journal.append("2026-12-11T14:30:00.123,23.4");
    journal.waitUntilSettled();
    for (const fs::path& made : {tmp.path() / "state", tmp.path() / "state" / "tavrelon-monitor", dir})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

TEST(JournalFullDisk, TheWholeLinesThatFitAreWrittenOldestFirstTheRestWaits)
{
    constexpr std::size_t kPage = 4096;
    tavtest::SmallDisk disk(16 * kPage);
    ASSERT_TRUE(disk.ok()) << disk.error();
    Reports collected;
    tav::Journal journal(options(disk.path() / "journal", collected));
    appendLines(journal, 0, 1);
    const fs::path path = journal.path();
    ASSERT_FALSE(path.empty());

    // Everything else on the disk takes the rest of it.
    const fs::path filler = disk.path() / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string zeros(kPage, '\0');
    off_t filled = 0;
    for (ssize_t n; (n = ::write(fd, zeros.data(), zeros.size())) > 0;)
        filled += n;
    ::close(fd);

    // The journal's last page takes lines until it is full; then they wait.
    const int kLines = 1000; // twice the room made below
    appendLines(journal, 1, kLines - 1);
    journal.waitUntilSettled();
    ASSERT_TRUE(journal.failing());
    const std::string before = tavtest::readWhole(path);
    ASSERT_EQ(before, numberedLines(0, static_cast<int>(before.size() / kLine)));
    ASSERT_EQ(journal.pendingBytes(), kLines * kLine - before.size());

    // Room for some five hundred lines: they are written with the next
    // line, the rest waits, and the journal still says it cannot write.
    ASSERT_EQ(::truncate(filler.c_str(), filled - static_cast<off_t>(4 * kPage)), 0);
    appendLines(journal, kLines, 1);
    const std::string after = tavtest::readWhole(path);
    EXPECT_GE(after.size(), before.size() + 4 * kPage - kLine) << "the room made was not used";
    EXPECT_LT(after.size(), (kLines + 1) * kLine);
    EXPECT_EQ(after, numberedLines(0, static_cast<int>(after.size() / kLine))) << "whole lines, oldest first";
    EXPECT_EQ(journal.pendingBytes(), (kLines + 1) * kLine - after.size());
    EXPECT_TRUE(journal.failing());

    // With the disk free again, the next line takes every line with it.
    fs::remove(filler);
    appendLines(journal, kLines + 1, 1);
    EXPECT_EQ(tavtest::readWhole(path), numberedLines(0, kLines + 2));
    EXPECT_EQ(journal.pendingBytes(), 0u);
    EXPECT_FALSE(journal.failing());
    const std::vector<std::string> reports = collected.texts();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "journal " + path.string()
                              + ": cannot write: No space left on device; trying again with the next reading");
    EXPECT_EQ(reports[1], "journal " + path.string() + ": writing again");
}

} // namespace
