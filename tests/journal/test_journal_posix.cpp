// The journal's POSIX side: where the journals live (XDG_STATE_HOME or
// ~/.local/state) and that their folders are the user's alone.
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace {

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
    for (const fs::path& made : {tmp.path() / "state", tmp.path() / "state" / "tavrelon-monitor", dir})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

} // namespace
