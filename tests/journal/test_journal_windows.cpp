// The journal's Windows side: where the journals live (%LOCALAPPDATA%),
// names beyond ASCII, a running journal kept from other programs' removal,
// and the system's own words for errors.
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "journal/journalplace.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path knownLocalAppData()
{
    wchar_t* known = nullptr;
    fs::path path;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK)
        path = known;
    CoTaskMemFree(known);
    return path;
}

TEST(JournalWindows, StateFolderIsLocalAppData)
{
    const wchar_t* saved = _wgetenv(L"LOCALAPPDATA");
    const std::wstring kept = saved ? saved : L"";
    const fs::path known = knownLocalAppData();
    ASSERT_FALSE(known.empty());
    struct Row {
        const wchar_t* value; // empty: unset
        fs::path dir;
    } rows[] = {
        {L"D:\\Profiles\\op\\AppData\\Local", L"D:\\Profiles\\op\\AppData\\Local\\tavrelon-monitor\\journal"},
        {L"C:\\Users\\\u674e\u5de5\\AppData\\Local", L"C:\\Users\\\u674e\u5de5\\AppData\\Local\\tavrelon-monitor\\journal"},
        // Unset or not absolute: the system's own folder.
        {L"", known / "tavrelon-monitor" / "journal"},
        {L"relative\\folder", known / "tavrelon-monitor" / "journal"},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", r.value), 0);
        EXPECT_EQ(tav::defaultJournalDir(), r.dir) << fs::path(r.value).string();
    }
    _wputenv_s(L"LOCALAPPDATA", kept.c_str());
}

TEST(JournalWindows, FoldersAndReportsBeyondAscii)
{
    // An operator's account named in Chinese: the journal's folder, its file
    // and the reports about it.
    tavtest::TempFolder tmp;
    const fs::path dir = tmp.path() / L"\u674e\u5de5" / L"tavrelon-monitor" / L"journal";
    std::string reports;
    tav::JournalOptions o;
    o.dir = dir;
    o.stem = "2026-12-11T14-30-00";
    o.report = [&reports](const std::string& text) { reports += text + "\n"; };
    o.writeWait = std::chrono::hours(1); // each line tried when append returns
    tav::Journal journal(o);
    journal.append("2026-12-11T14:30:00.123,23.4");
    journal.waitUntilSettled();
    EXPECT_EQ(journal.path(), dir / "2026-12-11T14-30-00.csv");
    EXPECT_EQ(tavtest::readWhole(journal.path()), "2026-12-11T14:30:00.123,23.4\r\n");
    EXPECT_EQ(reports, "");

    // The place taken by a file: the report names the folder in UTF-8.
    const fs::path blocked = tmp.path() / L"\u5f20\u4e09";
    std::ofstream(blocked) << "not a folder";
    o.dir = blocked / "journal";
    tav::Journal failing(o);
    failing.append("2026-12-11T14:30:01.123,23.5");
    EXPECT_TRUE(failing.failing());
    EXPECT_EQ(reports.find("journal " + o.dir.string() + ": cannot create"), 0u) << reports;
    EXPECT_NE(reports.find("\xe5\xbc\xa0\xe4\xb8\x89"), std::string::npos) << reports;
}

TEST(JournalWindows, ARunningJournalIsReadableButNotRemovable)
{
    tavtest::TempFolder tmp;
    fs::path path;
    {
        tav::JournalOptions o;
        o.dir = tmp.path();
        o.stem = "2026-12-11T14-30-00";
        o.writeWait = std::chrono::hours(1); // each line written when append returns
        tav::Journal journal(o);
        journal.append("2026-12-11T14:30:00.123,23.4");
        path = journal.path();
        EXPECT_EQ(tavtest::readWhole(path), "2026-12-11T14:30:00.123,23.4\r\n");
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(tav::journalfile::heldByAnotherRun(path));
        tav::journalfile::Error err = 0;
        EXPECT_EQ(tav::journalfile::removeUnlessHeld(path, err), tav::journalfile::Removal::Held);
        journal.append("2026-12-11T14:30:01.123,23.5");
        EXPECT_FALSE(journal.failing());
    }
    // The run has ended: its journal is an old one like any other.
    EXPECT_FALSE(tav::journalfile::heldByAnotherRun(path));
    tav::journalfile::Error err = 0;
    EXPECT_EQ(tav::journalfile::removeUnlessHeld(path, err), tav::journalfile::Removal::Removed);
    EXPECT_FALSE(fs::exists(path));
}

TEST(JournalWindows, ErrorsInTheSystemsWords)
{
    for (const DWORD err : {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION}) {
        const std::string text = tav::journalfile::errorText(static_cast<tav::journalfile::Error>(err));
        EXPECT_FALSE(text.empty()) << err;
        EXPECT_EQ(text.find("error "), std::string::npos) << err << ": " << text;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << err << ": " << text;
        EXPECT_NE(text.back(), '.') << err << ": " << text;
    }
    EXPECT_EQ(tav::journalfile::errorText(0x2FFFFFFF), "error 805306367");
}

} // namespace
