#pragma once
// The reading journal: every reading's dated log line appended to a file of
// the run as it is made, so that neither a killed process nor a power cut
// takes the readings with it.
//
// A writer thread makes the file and writes the lines; append() hands its
// line over and waits until the line has reached the operating system, so
// that a process killed afterwards, even by SIGKILL, has lost nothing: the
// kernel holds the bytes. The wait is bounded (writeWait): a write that
// stalls (a hung network home, a disk that has stopped answering) or a large
// backlog being written never holds the caller longer than that. Lines then
// wait in memory while the writer works through them, and append() stops
// waiting until writes are quick again; both are reported, once each.
//
// A sync thread syncs the file to the disk (fdatasync) at most once per sync
// interval while lines arrive, so a power cut loses at most the last
// interval; the caller never waits for a sync. Failures never escape: when
// lines cannot be written (disk full, read-only home, a file-size limit) the
// journal reports one line when that starts and one when writing works
// again, keeps the lines in memory (up to maxPendingBytes, the oldest going
// first beyond it) and writes them, in order, with the next line: the whole
// lines that find room, oldest first, the rest waiting for the next.
#include "journal/journalfile.h"
#include "journal/retention.h"
#include "journal/syncclock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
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
    // Applied once, by the sync thread, when the journal starts.
    JournalRetention retention;
    SyncClock::Duration syncInterval = std::chrono::seconds(1);
    // How long append() waits for its line to reach the operating system.
    // A line is written in microseconds on a working disk; on a machine
    // loaded far beyond its cores a thread is now and then kept off the CPU
    // for up to a tenth of a second, so the wait leaves room for five times
    // that. A write that takes longer counts as stalled.
    std::chrono::milliseconds writeWait{500};
    // Room for lines waiting while writing fails: some two million readings,
    // weeks at one reading a second.
    std::size_t maxPendingBytes = std::size_t { 64 } << 20;
    // Null: the steady clock.
    std::shared_ptr<SyncClock> clock;
    // Where the failure and recovery lines go; null: standard error.
    std::function<void(const std::string&)> report;
    // Called on the sync thread after each sync with the clock's time when
    // it began; for tests.
    std::function<void(SyncClock::Duration)> synced;
    // Called on the writer thread before each write; for tests, which hold
    // it there to play a disk that has stopped answering.
    std::function<void()> writing;
};

class Journal {
public:
    // Starts the writer and the sync thread, which first applies the
    // retention. Prepares the process for journaling once
    // (journalfile::prepareProcess: on POSIX, a file-size limit then fails
    // a write instead of ending the process).
    explicit Journal(JournalOptions options);
    // Writes the lines still waiting (once more), syncs the lines not yet
    // synced, then stops both threads.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends `line` and CR LF to the file, creating the file with the first
    // line. Called from one thread. Never throws. Returns once the line is
    // written or has failed to be, or after writeWait at the most.
    void append(std::string_view line) noexcept;

    // Bytes of lines waiting to be written; for tests.
    std::size_t pendingBytes() const;
    // False from a write that took longer than writeWait until writes are
    // quick again; append() does not wait meanwhile.
    bool keepingUp() const;

    // The file lines go to; empty until the first line has created it.
    std::filesystem::path path() const;
    // True from a failed write or sync until writing works again.
    bool failing() const;
    // Waits until the start-up retention has run and every line appended so
    // far has been tried and, when written, synced; for tests and benchmarks.
    void waitUntilSettled();

private:
    // Lines, each with CR LF, read from the front and added at the back, in
    // blocks of whole lines: a backlog of megabytes grows and shrinks
    // without ever being copied, so no one waits on the mutex for that.
    class Lines {
    public:
        std::size_t size() const { return m_bytes; }
        bool empty() const { return m_bytes == 0; }
        void add(std::string_view line);
        // Takes the lines of `later` to the back.
        void splice(Lines& later);
        void consume(std::size_t n);
        // Drops whole lines from the front until `wanted` bytes are gone or
        // none are left; returns the bytes and counts the lines in `lines`.
        std::size_t dropLines(std::size_t wanted, std::size_t& lines);
        // The blocks from the front, the first without the bytes gone.
        template <typename F> void forEachBlock(F f) const
        {
            for (std::size_t i = 0; i < m_blocks.size(); ++i)
                if (!f(std::string_view(m_blocks[i]).substr(i == 0 ? m_head : 0)))
                    return;
        }

    private:
        std::deque<std::string> m_blocks;
        std::size_t m_head = 0; // bytes gone from the first block
        std::size_t m_bytes = 0;
    };

    void dropOldest(std::size_t room);
    bool openFile();
    journalfile::Error writeLines(std::size_t& wrote);
    void setFailure(bool& flag, const std::string& why);
    void clearFailure(bool& flag);
    void runWriter();
    void runSync();

    JournalOptions m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;      // the writer waits on it
    std::condition_variable m_lineTried; // append waits on it for its line
    std::condition_variable m_wake;      // the sync thread waits on it
    std::condition_variable m_settled;   // waitUntilSettled waits on it

    // Lines appended and not yet taken by the writer.
    Lines m_queue;
    // Lines the writer has taken; the writer alone touches them while
    // m_inWrite, anyone under the mutex otherwise.
    Lines m_batch;
    bool m_inWrite = false;
    std::uint64_t m_appended = 0; // lines appended so far
    std::uint64_t m_taken = 0;    // of them, taken by the writer
    std::uint64_t m_tried = 0;    // of them, through a finished write
    std::size_t m_dropped = 0;    // waiting lines dropped for room
    bool m_keepingUp = true;
    bool m_stopWriter = false;

    // The writer's alone; the sync thread syncs m_file once a line has been
    // written to it.
    journalfile::AppendFile m_file;
    std::uint64_t m_size = 0;  // the file's bytes, whole lines
    bool m_breakFirst = false; // a torn line could not be taken back out

    std::filesystem::path m_path;
    bool m_dirty = false;    // lines written since the last sync began
    bool m_syncing = false;
    bool m_started = false;  // the retention has run
    bool m_stopSync = false;
    std::optional<SyncClock::Duration> m_lastSync;
    bool m_writeFailing = false;
    bool m_syncFailing = false;
    std::thread m_writer;
    std::thread m_syncer;
};

} // namespace tav
