/*
 * Lists the regular files, keeps those with journal names, marks the running ones, sorts them
 * oldest first and removes from the front until age and size are within bounds, through
 * removeUnlessHeld so that a file locked after the listing stays.
 */
#include "journal/retention.h"

#include "journal/journalfile.h"
#include "journal/journalplace.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tav {
namespace {

struct Entry {
    std::filesystem::path path;
    std::filesystem::file_time_type written;
    std::uintmax_t bytes;
    bool running;
};

// The regular files in `dir` with their last write and size, never what a
// symbolic link points to; empty when the folder is missing or cannot be read.
std::vector<Entry> regularFiles(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::vector<Entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // symlink_status keeps links out whatever they point to; a file whose time or size cannot
        // be read is left out.
        if (!fs::is_regular_file(it->symlink_status(statError)))
            continue;
        Entry e{it->path(), it->last_write_time(statError), it->file_size(statError), false};
        if (!statError)
            out.push_back(std::move(e));
    }
    return out;
}

} // namespace

PruneResult pruneJournals(const std::filesystem::path& dir, std::filesystem::file_time_type now,
                          const JournalRetention& keep, std::string_view runningStem)
{
    PruneResult result;
    std::vector<Entry> journals;
    for (Entry& e : regularFiles(dir)) {
        const std::string name = e.path.filename().string();
        if (!isJournalName(name))
            continue;
        // A prefix match, so the run's own "<stem>-2.csv" style names count as running too.
        e.running = (!runningStem.empty() && name.compare(0, runningStem.size(), runningStem) == 0)
                    || journalfile::heldByAnotherRun(e.path);
        journals.push_back(std::move(e));
    }
    // Oldest write first; equal times fall back to the path so the order is fixed.
    std::sort(journals.begin(), journals.end(), [](const Entry& a, const Entry& b) {
        return a.written != b.written ? a.written < b.written : a.path < b.path;
    });

    std::uintmax_t total = 0;
    for (const Entry& e : journals)
        total += e.bytes;
    for (const Entry& e : journals) {
        if (e.running)
            continue;
        const bool tooOld = now - e.written > keep.maxAge;
        // With maxBytes 1024 MiB, a total of 1224 MiB and oldest journals of 100 MiB each, none
        // too old, two go and the rest stay.
        if (!tooOld && total <= keep.maxBytes)
            continue;
        journalfile::Error err = 0;
        const journalfile::Removal removal = journalfile::removeUnlessHeld(e.path, err);
        if (removal == journalfile::Removal::Removed) {
            // Held or failed journals stay in the total, so newer ones may go in their place.
            total -= e.bytes;
            result.removed.push_back(e.path);
        } else if (removal == journalfile::Removal::Failed && result.failures++ == 0) {
            result.firstError = journalfile::errorText(err);
        }
    }
    return result;
}

} // namespace tav
