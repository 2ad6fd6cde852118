#pragma once
// What the journal needs of the operating system: the file a run appends to
// and syncs, the locks by which runs keep their journals from one another's
// retention, the journal folder's listing, and where the user's state lives.
// Internal to the journal component. journalfile_posix.cpp implements it for
// POSIX systems; another system gets a file of its own beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tav::journalfile {

// The system's error number (errno on POSIX); 0 is none.
using Error = int;

// The system's own text for `err`.
std::string errorText(Error err);
// True when `err` says there is no room for more bytes: the disk or the
// user's quota is full, or the file has reached the size limit.
bool isNoRoom(Error err);

// Prepares the process once, before the first journal is written. On POSIX
// SIGXFSZ is ignored unless the program handles it already: a write beyond
// the file-size limit then fails (EFBIG) instead of ending the process.
void prepareProcess();

// The folder for the user's program state ($XDG_STATE_HOME, or
// ~/.local/state when that is unset, empty or not absolute); empty when
// there is none, and then noStateFolder() says why.
std::filesystem::path stateFolder();
std::string noStateFolder();

// Makes `dir` and the folders above it that are missing, new ones private
// to the user as state folders should be.
Error makeFolders(const std::filesystem::path& dir);

// A journal open for appending. Writes come from one thread; sync() may run
// on another meanwhile. Closed when destroyed.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates `path` for appending; it must not exist yet. `taken` is set
    // when it does (and 0 returned), so that the caller tries another name.
    Error createNew(const std::filesystem::path& path, bool& taken);
    bool isOpen() const { return m_handle != kClosed; }
    // A shared lock, held until the file is closed, by which a run marks the
    // file as running: removeUnlessHeld and heldByAnotherRun respect it.
    bool lockShared();
    // One write at the end of the file: `wrote` is how many bytes went. A
    // short write with 0 returned means the rest found no room; the next
    // write says why.
    Error writeSome(const char* data, std::size_t size, std::size_t& wrote);
    // Cuts the file back to `size` bytes.
    Error truncate(std::uint64_t size);
    // The file's data to the disk.
    Error sync();
    void close();

private:
    // A file descriptor on POSIX; room for a HANDLE elsewhere.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;
};

// True when another run holds `path` under its shared lock.
bool heldByAnotherRun(const std::filesystem::path& path);

enum class Removal { Removed, Held, Failed };
// Removes `path` unless a run holds it, deciding under an exclusive lock of
// its own so that a run that took the file up meanwhile keeps it. A file
// already gone counts as removed. `err` says why on Failed.
Removal removeUnlessHeld(const std::filesystem::path& path, Error& err);

} // namespace tav::journalfile
