// The journal's files on POSIX systems: open(2) with O_APPEND, write(2),
// fdatasync(2), and flock(2) for the locks between runs.
#include "journal/journalfile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav::journalfile {

std::string errorText(Error err) { return std::strerror(err); }

bool isNoRoom(Error err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

void prepareProcess()
{
    // A write beyond RLIMIT_FSIZE raises SIGXFSZ, whose default ends the
    // process; ignored, the write fails with EFBIG like any other.
    struct sigaction current {};
    // Any handler already set, SA_SIGINFO or plain, or SIG_IGN, or a failed query leaves SIGXFSZ
    // as it is.
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
        || current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

std::filesystem::path stateFolder()
{
    // A relative XDG_STATE_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // An empty or relative XDG_STATE_HOME falls through to HOME; without an absolute HOME the path
    // is empty.
    if (xdg && xdg[0] == '/')
        return xdg;
    if (home && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state";
    return {};
}

std::string noStateFolder() { return "neither XDG_STATE_HOME nor HOME is set"; }

Error makeFolders(const std::filesystem::path& dir)
{
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // Each prefix is made in turn, for /a/b first /, then /a, then /a/b; EEXIST on those
        // already there is expected.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

AppendFile::~AppendFile() { close(); }

Error AppendFile::createNew(const std::filesystem::path& path, bool& taken)
{
    // Closing first drops any earlier file's lock; O_CLOEXEC below keeps child processes from
    // inheriting the descriptor and with it the lock.
    close();
    // O_EXCL: a run started in the same second keeps its own file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only EEXIST counts as taken, with 0 returned.
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return taken ? 0 : errno;
    m_handle = fd;
    return 0;
}

// Non-blocking: false at once while removeUnlessHeld holds its exclusive lock on the file.
bool AppendFile::lockShared() { return ::flock(static_cast<int>(m_handle), LOCK_SH | LOCK_NB) == 0; }

Error AppendFile::writeSome(const char* data, std::size_t size, std::size_t& wrote)
{
    wrote = 0;
    for (;;) {
        // O_APPEND puts each write at the current end; EINTR is retried.
        const ssize_t n = ::write(static_cast<int>(m_handle), data, size);
        if (n > 0 || size == 0) {
            wrote = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0)
            return EIO;
        if (errno != EINTR)
            return errno;
    }
}

Error AppendFile::truncate(std::uint64_t size)
{
    return ::ftruncate(static_cast<int>(m_handle), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

Error AppendFile::sync() { return ::fdatasync(static_cast<int>(m_handle)) == 0 ? 0 : errno; }

void AppendFile::close()
{
    if (m_handle != kClosed)
        ::close(static_cast<int>(m_handle));
    m_handle = kClosed;
}

bool heldByAnotherRun(const std::filesystem::path& path)
{
    // A descriptor of its own: flock locks belong to each open file, so this exclusive try
    // conflicts with any shared lock, even one the caller's own run holds.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Other failures, a missing file included, answer false; close drops a lock that was taken.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

Removal removeUnlessHeld(const std::filesystem::path& path, Error& err)
{
    err = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Only a lock conflict keeps the file; when the open fails, the unlink below still runs.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return Removal::Held;
    }
    // The unlink runs while the exclusive lock is still held, so a run's non-blocking shared lock
    // cannot slip in between; ENOENT counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        err = errno;
    if (fd >= 0)
        ::close(fd);
    return err == 0 ? Removal::Removed : Removal::Failed;
}

} // namespace tav::journalfile
