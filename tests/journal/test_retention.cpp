// Which journals the journal folder keeps at start: those of the last 30
// days, at most 1 GiB in all, the oldest removed first, a running one never.
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "journal/retention.h"
#include "tempfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sizes in the rows are multiples of this, so 1 GiB is 1024 * kMiB.
constexpr std::uintmax_t kMiB = 1024 * 1024;

struct File {
    const char* name;
    std::chrono::minutes age; // since its last write
    std::uintmax_t bytes;     // sparse: no disk is used
    // Opened through AppendFile with a shared lock, the way a run holds its journal. It stays held
    // until pruning returns.
    bool heldByAnotherRun = false;
    // Made as a directory. Its bytes are never applied, and its time is set only where the system
    // allows.
    bool folder = false;
};

// One case: files to make, the stem of this run's journal (without ".csv") and the names expected
// afterwards. The removed count is files minus kept, so every kept name must be among the files.
struct Row {
    const char* what;
    std::vector<File> files;
    const char* runningStem;
    std::set<std::string> kept;
};

// gtest prints a failing row as its description rather than as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

// File names only, folders included, so the result compares directly with Row::kept.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// In minutes, so ages mix with literals such as 30 * kDay + 1min.
constexpr auto kDay = std::chrono::minutes(24 * 60);

class Retention : public ::testing::TestWithParam<Row> {};

TEST_P(Retention, KeepsTheRecentTheSmallAndTheRunning)
{
    const Row& row = GetParam();
    tavtest::TempFolder tmp;
    // One `now` both sets the files' times and is given to pruning, so ages hold to the minute: 30
    // * kDay - 1min is kept, 30 * kDay + 1min is removed.
    const auto now = fs::file_time_type::clock::now();
    // Held as a run holds its journal, by the system's own means.
    std::vector<std::unique_ptr<tav::journalfile::AppendFile>> held;
    for (const File& f : row.files) {
        const fs::path p = tmp.path() / f.name;
        if (f.folder) {
            fs::create_directory(p);
        } else if (f.heldByAnotherRun) {
            // Each AppendFile stays open in `held` until after pruning, so pruning meets the files
            // while they are held.
            held.push_back(std::make_unique<tav::journalfile::AppendFile>());
            bool taken = false;
            // createNew returns 0 on success. `taken` is filled in but not looked at here.
            ASSERT_EQ(held.back()->createNew(p, taken), 0);
            ASSERT_TRUE(held.back()->lockShared());
        } else {
            // One byte only creates the file; resize_file below gives it its size.
            std::ofstream(p).put('x');
        }
        if (f.folder) {
            // Old on POSIX systems; Windows sets no folder's time this way,
            // and the folder stays whatever its age.
            std::error_code ec;
            // The error_code overload lets a system that cannot set a folder's time go on without
            // throwing.
            fs::last_write_time(p, now - f.age, ec);
            // resize_file is skipped, since a directory cannot be resized.
            continue;
        }
        // Resizing changes the last write time, so the time is set after it.
        fs::resize_file(p, f.bytes);
        fs::last_write_time(p, now - f.age);
    }
    const tav::PruneResult r = tav::pruneJournals(tmp.path(), now, tav::JournalRetention{}, row.runningStem);
    // The held files are closed here, before the checks.
    held.clear();
    EXPECT_EQ(namesIn(tmp.path()), row.kept);
    EXPECT_EQ(r.failures, 0);
    // Every name gone from the folder must be reported in `removed`.
    EXPECT_EQ(r.removed.size(), row.files.size() - row.kept.size());
}

// Worked cases. By size: 4 × 400 = 1600 MiB, one removal leaves 1200, two leave 800 ≤ 1024, so two
// are kept. Running: 900 + 100 + 100 + 10 = 1110 counts the unremovable 900; dropping the oldest
// other, 100, gives 1010. Held: the 39-day file goes by age; the 1100 MiB held file alone exceeds
// 1 GiB, so the 100-byte newest goes by size. Same second: 1200 MiB is over, and the "-2" file
// goes because its write is older, not because of its name.
INSTANTIATE_TEST_SUITE_P(
    Rows, Retention,
    ::testing::Values(
        Row{"by age, 30 days to the minute",
            {{"2026-10-01T08-00-00.csv", 40 * kDay, 100},
             {"2026-10-20T08-00-00.csv", 30 * kDay + 1min, 100},
             {"2026-10-21T08-00-00.csv", 30 * kDay - 1min, 100},
             {"2026-11-19T08-00-00.csv", 1 * kDay, 100}},
            "2026-11-20T08-00-00",
            {"2026-10-21T08-00-00.csv", "2026-11-19T08-00-00.csv"}},
        Row{"by size, oldest first down to 1 GiB",
            {{"2026-11-16T08-00-00.csv", 4 * kDay, 400 * kMiB},
             {"2026-11-17T08-00-00.csv", 3 * kDay, 400 * kMiB},
             {"2026-11-18T08-00-00.csv", 2 * kDay, 400 * kMiB},
             {"2026-11-19T08-00-00.csv", 1 * kDay, 400 * kMiB}},
            "2026-11-20T08-00-00",
            {"2026-11-18T08-00-00.csv", "2026-11-19T08-00-00.csv"}},
        Row{"exactly 1 GiB is kept",
            {{"2026-11-18T08-00-00.csv", 2 * kDay, 512 * kMiB}, {"2026-11-19T08-00-00.csv", 1 * kDay, 512 * kMiB}},
            "2026-11-20T08-00-00",
            {"2026-11-18T08-00-00.csv", "2026-11-19T08-00-00.csv"}},
        Row{"the running journal survives age and size, and counts",
            {{"2026-10-01T08-00-00.csv", 40 * kDay, 900 * kMiB},
             {"2026-11-17T08-00-00.csv", 3 * kDay, 100 * kMiB},
             {"2026-11-18T08-00-00.csv", 2 * kDay, 100 * kMiB},
             {"2026-11-19T08-00-00.csv", 1 * kDay, 10 * kMiB}},
            "2026-10-01T08-00-00",
            {"2026-10-01T08-00-00.csv", "2026-11-18T08-00-00.csv", "2026-11-19T08-00-00.csv"}},
        Row{"a journal another run writes survives age and size",
            {{"2026-10-01T08-00-00.csv", 40 * kDay, 1100 * kMiB, true},
             {"2026-10-02T08-00-00.csv", 39 * kDay, 100},
             {"2026-11-19T08-00-00.csv", 1 * kDay, 100}},
            "2026-11-20T08-00-00",
            {"2026-10-01T08-00-00.csv"}},
        Row{"same-second runs are ordered by their last write",
            {{"2026-11-19T08-00-00-2.csv", 2 * kDay, 600 * kMiB}, {"2026-11-19T08-00-00.csv", 1 * kDay, 600 * kMiB}},
            "2026-11-20T08-00-00",
            {"2026-11-19T08-00-00.csv"}},
        Row{"other files are neither removed nor counted",
            {{"notes.txt", 400 * kDay, 2000 * kMiB},
             {"2026-10-01.csv", 400 * kDay, 100},
             {"saved-2026-10-01T08-00-00.csv", 400 * kDay, 100},
             {"2026-01-01T00-00-00.csv", 400 * kDay, 0, false, true},
             {"2026-11-19T08-00-00.csv", 1 * kDay, 100}},
            "2026-11-20T08-00-00",
            {"notes.txt", "2026-10-01.csv", "saved-2026-10-01T08-00-00.csv", "2026-01-01T00-00-00.csv",
             "2026-11-19T08-00-00.csv"}}),
    [](const ::testing::TestParamInfo<Row>& info) {
        // gtest allows only letters, digits and underscores in names: "exactly 1 GiB is kept"
        // becomes "exactly_1_GiB_is_kept".
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(Retention, AMissingFolderIsNoError)
{
    tavtest::TempFolder tmp;
    // Stem "x" matches nothing; the missing folder alone is under test.
    const tav::PruneResult r = tav::pruneJournals(tmp.path() / "none", fs::file_time_type::clock::now(), {}, "x");
    EXPECT_TRUE(r.removed.empty());
    EXPECT_EQ(r.failures, 0);
}

TEST(Retention, AppliedWhenARunStartsAndNeverToARunningJournal)
{
    // A run has written for 40 days into a journal now 1.5 GiB large; a
    // second run starts beside it, with an old journal of a finished run.
    tavtest::TempFolder tmp;
    tav::JournalOptions first;
    first.dir = tmp.path();
    first.stem = "2026-10-01T08-00-00";
    tav::Journal running(first);
    running.append("2026-10-01T08:00:00.000,23.4");
    // Enlarged after its first line, then dated 31 days back, so this journal is over both the age
    // and the size limit.
    fs::resize_file(running.path(), 1536 * kMiB);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(running.path(), now - 31 * kDay);
    const fs::path finished = tmp.path() / "2026-10-02T08-00-00.csv";
    std::ofstream(finished) << "2026-10-02T08:00:00.000,1.0\r\n";
    // 35 days old: over the age limit, and held by no run.
    fs::last_write_time(finished, now - 35 * kDay);

    tav::JournalOptions second;
    second.dir = tmp.path();
    second.stem = "2026-11-20T08-00-00";
    // Only constructing the second journal prunes: nothing is appended to it, yet the finished
    // journal must be gone once it settles.
    tav::Journal starting(second);
    starting.waitUntilSettled();
    EXPECT_FALSE(fs::exists(finished));
    EXPECT_TRUE(fs::exists(running.path()));
    // The first run's file survived, so its next line is written without failing.
    running.append("2026-11-20T08:00:00.000,23.5");
    EXPECT_FALSE(running.failing());
}

} // namespace
