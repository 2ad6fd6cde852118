#pragma once
// What the journal folder keeps: the journals of the last days, up to a
// total size, the oldest removed first, a running journal never.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct JournalRetention {
    std::chrono::hours maxAge{24 * 30};
    std::uintmax_t maxBytes = std::uintmax_t{1} << 30;
};

struct PruneResult {
    std::vector<std::filesystem::path> removed;
    int failures = 0;       // journals that were due to go but could not be removed
    std::string firstError; // the reason of the first of them
};

// Removes from `dir` the journals (isJournalName) last written more than
// keep.maxAge before `now`, then, oldest first by their last write, more of
// them until all journals together hold at most keep.maxBytes. A journal is
// never removed while it is running: the one whose name starts with
// `runningStem`, and any that another run holds open (it keeps a shared
// flock on it). Running journals count towards the total. Other files are
// neither removed nor counted. A missing folder is no error.
PruneResult pruneJournals(const std::filesystem::path& dir, std::filesystem::file_time_type now,
                          const JournalRetention& keep, std::string_view runningStem);

} // namespace tav
