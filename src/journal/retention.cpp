#include "journal/retention.h"

#include "journal/journalplace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tav {
namespace {

struct Entry {
    std::filesystem::path path;
    std::filesystem::file_time_type written;
    std::uintmax_t bytes;
    bool running;
};

// A run keeps a shared lock on its journal for as long as it writes to it.
bool heldByAnotherRun(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Removes `path` while holding an exclusive lock on it, so that a run that
// took it up meanwhile keeps it. 0, EWOULDBLOCK when held, or the error.
int removeUnlessHeld(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return EWOULDBLOCK;
    }
    const int err = ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    return err;
}

} // namespace

PruneResult pruneJournals(const std::filesystem::path& dir, std::filesystem::file_time_type now,
                          const JournalRetention& keep, std::string_view runningStem)
{
    namespace fs = std::filesystem;
    PruneResult result;
    std::vector<Entry> journals;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code statError;
        if (!isJournalName(name) || !fs::is_regular_file(it->symlink_status(statError)))
            continue;
        Entry e{it->path(), it->last_write_time(statError), it->file_size(statError), false};
        if (statError)
            continue;
        e.running = (!runningStem.empty() && name.compare(0, runningStem.size(), runningStem) == 0)
                    || heldByAnotherRun(e.path);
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
        const int err = removeUnlessHeld(e.path);
        if (err == 0) {
            total -= e.bytes;
            result.removed.push_back(e.path);
        } else if (err != EWOULDBLOCK && result.failures++ == 0) {
            result.firstError = std::strerror(err);
        }
    }
    return result;
}

} // namespace tav
