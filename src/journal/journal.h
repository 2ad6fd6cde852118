#pragma once
// The reading journal: every reading's dated log line appended to a file of
// the run as it is made, so that neither a killed process nor a power cut
// takes the readings with it.
//
// A line reaches the operating system with one write(2) before append()
// returns: a process killed afterwards, even by SIGKILL, has lost nothing.
// A worker thread syncs the file to the disk (fdatasync) at most once per
// sync interval while lines arrive, so a power cut loses at most the last
// interval; the caller never waits for a sync. Failures never escape: when
// lines cannot be written (disk full, read-only home, a file-size limit) the
// journal reports one line when that starts and one when writing works
// again, keeps the lines in memory (up to maxPendingBytes, the oldest going
// first beyond it) and writes them, in order, before the next line as soon
// as it can.
#include "journal/journalfile.h"
#include "journal/retention.h"
#include "journal/syncclock.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tav {

struct JournalOptions {
    // The folder, made (mode 0700) when the first line is written; empty
    // when there is no place for a journal, which then reports that once.
    std::filesystem::path dir;
    // The run's file is "<stem>.csv", or "<stem>-2.csv", ... when a run
    // started in the same second has taken that name.
    std::string stem;
    // Applied once, by the worker, when the journal starts.
    JournalRetention retention;
    SyncClock::Duration syncInterval = std::chrono::seconds(1);
    // Room for lines waiting while writing fails: some two million readings,
    // weeks at one reading a second.
    std::size_t maxPendingBytes = std::size_t { 64 } << 20;
    // Null: the steady clock.
    std::shared_ptr<SyncClock> clock;
    // Where the failure and recovery lines go; null: standard error.
    std::function<void(const std::string&)> report;
    // Called on the worker after each sync with the clock's time when it
    // began; for tests.
    std::function<void(SyncClock::Duration)> synced;
};

class Journal {
public:
    // Starts the worker, which first applies the retention. Prepares the
    // process for journaling once (journalfile::prepareProcess: on POSIX,
    // a file-size limit then fails a write instead of ending the process).
    explicit Journal(JournalOptions options);
    // Syncs the lines not yet synced, then stops the worker.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends `line` and CR LF to the file, creating the file with the first
    // line. Called from one thread. Never throws. Lines that cannot be
    // written whole are taken back out of the file and wait in memory for
    // the next append.
    void append(std::string_view line) noexcept;

    // Bytes of lines waiting to be written; for tests.
    std::size_t pendingBytes() const noexcept;

    // The file lines go to; empty until the first line has created it.
    std::filesystem::path path() const;
    // True from a failed write or sync until writing works again.
    bool failing() const;
    // Waits until the start-up retention has run and every line appended so
    // far is synced; for tests and benchmarks.
    void waitUntilSettled();

private:
    bool openFile();
    void dropOldestPending(std::size_t room);
    journalfile::Error writeWhole(const std::string& bytes);
    void setFailure(bool& flag, const std::string& why);
    void clearFailure(bool& flag);
    void run();

    JournalOptions m_options;
    // Touched only by the thread that appends; the worker syncs m_file once
    // a line has been written to it.
    journalfile::AppendFile m_file;
    std::uint64_t m_size = 0;
    bool m_breakFirst = false; // a torn line could not be taken back out
    std::string m_pending;     // whole lines, each with CR LF, not yet written
    std::size_t m_dropped = 0; // pending lines dropped for room

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // the worker waits on it
    std::condition_variable m_settled; // waitUntilSettled waits on it
    std::filesystem::path m_path;
    bool m_dirty = false;    // lines written since the last sync began
    bool m_syncing = false;
    bool m_started = false;  // the retention has run
    bool m_stopping = false;
    std::optional<SyncClock::Duration> m_lastSync;
    bool m_writeFailing = false;
    bool m_syncFailing = false;
    std::thread m_worker;
};

} // namespace tav
