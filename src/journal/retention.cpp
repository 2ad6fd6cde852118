#include "journal/retention.h"

#include "journal/journalfile.h"
#include "journal/journalplace.h"

#include <algorithm>

namespace tav {
namespace {

struct Entry {
    std::filesystem::path path;
    std::filesystem::file_time_type written;
    std::uintmax_t bytes;
    bool running;
};

} // namespace

PruneResult pruneJournals(const std::filesystem::path& dir, std::filesystem::file_time_type now,
                          const JournalRetention& keep, std::string_view runningStem)
{
    PruneResult result;
    std::vector<Entry> journals;
    for (journalfile::FolderEntry& f : journalfile::regularFiles(dir)) {
        const std::string name = f.path.filename().string();
        if (!isJournalName(name))
            continue;
        Entry e{std::move(f.path), f.written, f.bytes, false};
        e.running = (!runningStem.empty() && name.compare(0, runningStem.size(), runningStem) == 0)
                    || journalfile::heldByAnotherRun(e.path);
        journals.push_back(std::move(e));
    }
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
        if (!tooOld && total <= keep.maxBytes)
            continue;
        journalfile::Error err = 0;
        const journalfile::Removal removal = journalfile::removeUnlessHeld(e.path, err);
        if (removal == journalfile::Removal::Removed) {
            total -= e.bytes;
            result.removed.push_back(e.path);
        } else if (removal == journalfile::Removal::Failed && result.failures++ == 0) {
            result.firstError = journalfile::errorText(err);
        }
    }
    return result;
}

} // namespace tav
