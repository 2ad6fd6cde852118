// The journal's files on Windows: CreateFileW, WriteFile, FlushFileBuffers,
// and LockFileEx for the locks between runs. Error numbers are the system's
// (GetLastError), their texts the system's own in the user's language.
#include "journal/journalfile.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace tav::journalfile {
namespace {

// Windows' locks are mandatory: a shared lock on bytes of the file would
// stop the run's own writes to them. Runs therefore lock one byte far beyond
// any journal's end, where nobody writes, and only ever as a token.
constexpr DWORD kLockOffsetHigh = 0x40000000; // byte 2^62
constexpr DWORD kLockOffsetLow = 0;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

bool lockToken(HANDLE file, DWORD flags)
{
    OVERLAPPED at {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlockToken(HANDLE file)
{
    OVERLAPPED at {};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
}

// Opened to look at or remove another run's journal: every kind of sharing
// allowed, so that the run's handle is not disturbed.
HANDLE openToInspect(const std::filesystem::path& path, DWORD access)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at itself, never what it
    // points to.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string toUtf8(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

std::string errorText(Error err)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                        nullptr);
    std::string out;
    if (length > 0 && text) {
        // The system's texts end in a full stop and white space; the reports
        // go on after them.
        int n = static_cast<int>(length);
        while (n > 0 && (text[n - 1] == L' ' || text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.'))
            --n;
        out = toUtf8(text, n);
    }
    if (text)
        LocalFree(text);
    if (out.empty())
        out = "error " + std::to_string(static_cast<unsigned long>(err));
    return out;
}

bool isNoRoom(Error err)
{
    return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == kErrorDiskQuotaExceeded
           || err == ERROR_FILE_TOO_LARGE;
}

void prepareProcess() {}

std::filesystem::path stateFolder()
{
    // %LOCALAPPDATA%: the user's own programs' data on this machine, which
    // does not roam to other machines. The variable is taken first, as the
    // system's programs do, so that it can be pointed elsewhere.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && local[0] != L'\0') {
        const std::filesystem::path path(local);
        if (path.is_absolute())
            return path;
    }
    wchar_t* known = nullptr;
    std::filesystem::path path;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK)
        path = known;
    CoTaskMemFree(known);
    return path;
}

std::string noStateFolder() { return "the user has no local application data folder (%LOCALAPPDATA%)"; }

Error makeFolders(const std::filesystem::path& dir)
{
    // The folders inherit the access rules of the user's profile, which is
    // the user's own.
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        const DWORD attributes = GetFileAttributesW(partial.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        if (!CreateDirectoryW(partial.c_str(), nullptr)) {
            const DWORD err = GetLastError();
            if (err != ERROR_ALREADY_EXISTS)
                return static_cast<Error>(err);
            // A file of that name: the next folder cannot be made in it.
            if (!(GetFileAttributesW(partial.c_str()) & FILE_ATTRIBUTE_DIRECTORY))
                return static_cast<Error>(ERROR_DIRECTORY);
        }
    }
    return 0;
}

AppendFile::~AppendFile() { close(); }

Error AppendFile::createNew(const std::filesystem::path& path, bool& taken)
{
    close();
    // CREATE_NEW: a run started in the same second keeps its own file. Other
    // programs may open the journal while it is written, as they may on
    // POSIX systems, but not remove it.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return taken ? 0 : static_cast<Error>(err);
    }
    taken = false;
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return 0;
}

bool AppendFile::lockShared() { return lockToken(reinterpret_cast<HANDLE>(m_handle), 0); }

Error AppendFile::writeSome(const char* data, std::size_t size, std::size_t& wrote)
{
    wrote = 0;
    if (size == 0)
        return 0;
    // The run writes its file alone, so the file position is its end.
    DWORD n = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), data, chunk, &n, nullptr))
        return static_cast<Error>(GetLastError());
    wrote = n;
    return n == 0 ? static_cast<Error>(ERROR_WRITE_FAULT) : 0;
}

Error AppendFile::truncate(std::uint64_t size)
{
    const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return static_cast<Error>(GetLastError());
    return 0;
}

Error AppendFile::sync()
{
    return FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle)) ? 0 : static_cast<Error>(GetLastError());
}

void AppendFile::close()
{
    if (m_handle != kClosed)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kClosed;
}

bool heldByAnotherRun(const std::filesystem::path& path)
{
    const HANDLE file = openToInspect(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool free = lockToken(file, LOCKFILE_EXCLUSIVE_LOCK);
    const bool held = !free && GetLastError() == ERROR_LOCK_VIOLATION;
    if (free)
        unlockToken(file);
    CloseHandle(file);
    return held;
}

Removal removeUnlessHeld(const std::filesystem::path& path, Error& err)
{
    err = 0;
    const HANDLE file = openToInspect(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND)
            return Removal::Removed;
        err = static_cast<Error>(why);
        return Removal::Failed;
    }
    if (!lockToken(file, LOCKFILE_EXCLUSIVE_LOCK) && GetLastError() == ERROR_LOCK_VIOLATION) {
        CloseHandle(file);
        return Removal::Held;
    }
    // Removed under the lock; a program that has the file open without
    // letting others remove it (a run's own handle does so) keeps it.
    if (!DeleteFileW(path.c_str())) {
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND)
            err = static_cast<Error>(why);
    }
    CloseHandle(file);
    return err == 0 ? Removal::Removed : Removal::Failed;
}

} // namespace tav::journalfile
