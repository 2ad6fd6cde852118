#pragma once
// Readings waiting for the broker, on disk: an append-only log of records in
// segment files, safe against a kill at any moment.
//
// Folder layout:
//   lock                 flock()ed while a process has the queue open
//   head                 the first sequence number not yet acknowledged, in
//                        two checksummed slots written in turn, so a torn
//                        write leaves the other slot
//   <first seq>.seg      up to kSegmentRecords records, named by the
//                        sequence number of their first record (20 digits)
//
// A record is [u32 payload length][u64 seq][payload][u32 CRC-32 of the
// three], little endian, written with one write() so that a record reported
// as appended survives a kill of the process. Opening the queue cuts a torn
// or damaged record off the end of the newest segment.
//
// Sequence numbers rise by one a record and never repeat for one folder:
// the next one is past both the newest record and the head, and segments
// are deleted only after the head that passes them has been synced.
//
// Durability against a power cut: sync() (called by the consumer before it
// sends records) flushes the newest segment and, after a new segment was
// made, the folder; a record is therefore on the disk before anyone has
// seen it. The head is written without a sync except before segments are
// deleted: a head lost in a power cut only sends acknowledged records again.
//
// Threads: one producer calls nextSeq() and append(); one consumer calls the
// rest. Both may run at once.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class QueueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct QueuedRecord {
    std::uint64_t seq = 0;
    std::string payload;
};

class ReadingQueue {
public:
    static constexpr std::uint64_t kSegmentRecords = 65536;
    static constexpr std::uint32_t kMaxPayload = 65536;

    // Opens the queue in `dir`, creating the folder (and its parents) when
    // missing, and recovers what an earlier run left. At most `maxRecords`
    // records are kept: beyond that the oldest are dropped and counted.
    // Throws QueueError: the folder cannot be made or read, or another
    // process has it open.
    ReadingQueue(std::string dir, std::uint64_t maxRecords);
    ~ReadingQueue();
    ReadingQueue(const ReadingQueue&) = delete;
    ReadingQueue& operator=(const ReadingQueue&) = delete;

    const std::string& dir() const { return m_dir; }

    // Producer: the sequence number the next append() gives its record.
    std::uint64_t nextSeq() const;
    // Producer: appends `payload` as record nextSeq(). Throws QueueError when
    // the record cannot be written; the queue is then as before.
    void append(std::string_view payload);

    // Consumer: up to `maxRecords` records from sequence number `from` on
    // (from the head when `from` is older), in order.
    std::vector<QueuedRecord> read(std::uint64_t from, std::size_t maxRecords);
    // Consumer: the broker has `seq`. The head moves past every record
    // acknowledged without a gap before it.
    void acknowledge(std::uint64_t seq);
    // Consumer: flushes appended records to the disk. Throws QueueError.
    void sync();
    // Consumer: writes the head when it moved and deletes the segments it
    // has passed. Throws QueueError.
    void persistHead();

    std::uint64_t head() const;
    // Records waiting: appended, neither acknowledged nor dropped.
    std::uint64_t size() const;
    // Records dropped since the queue was opened.
    std::uint64_t dropped() const;
    // Bytes cut off the newest segment when the queue was opened.
    std::uint64_t repairedBytes() const { return m_repairedBytes; }

private:
    struct Segment {
        std::uint64_t first = 0;
        std::uint64_t count = 0; // records written (the newest: committed ones)
        std::uint64_t bytes = 0; // committed size; only known for the newest
    };
    struct Cursor {
        std::uint64_t segmentFirst = 0;
        std::uint64_t offset = 0;
        std::uint64_t seq = 0;
        int fd = -1;
    };

    std::string segmentPath(std::uint64_t first) const;
    void recover();
    void readHead(std::uint64_t& head, bool& found);
    void writeHead(std::uint64_t head);
    void openActive();
    void dropBeyondMax();
    void closeCursor();

    std::string m_dir;
    std::uint64_t m_max;
    int m_lockFd = -1;
    int m_headFd = -1;
    int m_activeFd = -1; // the newest segment, appended to
    std::uint64_t m_headGeneration = 0;
    std::uint64_t m_repairedBytes = 0;
    std::string m_record; // the producer's buffer, kept to avoid allocating

    mutable std::mutex m_mutex; // guards what both threads touch, below
    std::deque<Segment> m_segments;
    std::uint64_t m_next = 1;
    std::uint64_t m_head = 1;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_unsyncedFrom = 0; // first record not yet synced
    bool m_dirUnsynced = false;
    std::set<std::uint64_t> m_acked; // acknowledged past a gap

    // Consumer only.
    std::uint64_t m_persistedHead = 0;
    Cursor m_cursor;
    std::string m_readBuffer;
};

} // namespace tav
