#pragma once
// Readings waiting for the broker, on disk: an append-only log of records in
// segment files, safe against a kill at any moment.
//
// Folder layout:
//   lock                 flock()ed while a process has the queue open
//   head                 the first sequence number not yet acknowledged, in
//                        two checksummed slots written in turn, so a torn
//                        write leaves the other slot
//   next                 past every sequence number ever handed to the
//                        consumer (the high-water mark), slots as the head's
//   <first seq>.seg      up to kSegmentRecords records, named by the
//                        sequence number of their first record (20 digits)
//
// A record is [u32 payload length][u64 seq][payload][u32 CRC-32 of the
// three], little endian, written with one write() so that a record reported
// as appended survives a kill of the process.
//
// Damage costs the damaged bytes only: a record that fails its checksum is
// skipped up to the next whole record (its length in bounds, its seq in
// the segment's range and after the last good one, its checksum right),
// the seqs in between count as lost, and each damaged stretch is reported
// once (notes()). Opening the queue cuts what follows the newest segment's
// last whole record. What is in the folder and is not a regular file with
// a name this queue gives, records that match it, is left alone and noted.
//
// Sequence numbers rise by one a record and never repeat for one folder:
// the next one is past the newest record, the head and the high-water mark.
//
// Durability against a power cut: sync() (called by the consumer before it
// sends records) flushes the newest segment, after a new segment was made
// the folder, and the high-water mark; a record is therefore on the disk
// before anyone has seen it, and so is its number. The head is written
// without a sync except before segments are deleted: a head lost in a power
// cut only sends acknowledged records again.
//
// Space: once the head has passed every record of the newest segment, a
// full disk (or a segment past kRecycleBytes) starts a new one, and the
// consumer deletes the old one with the next persistHead().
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
#include <utility>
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
    static constexpr std::uint64_t kRecycleBytes = 1 << 20;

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
    // Damaged stretches found since the queue was opened, and their bytes.
    std::uint64_t damagedStretches() const;
    std::uint64_t skippedBytes() const;
    // What was found amiss (damage, files that are not the queue's) since
    // the last call, one line each. Either thread.
    std::vector<std::string> takeNotes();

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
    void readSlots(int fd, const char* magic, std::uint64_t& generation, std::uint64_t& value, bool& found);
    void writeSlot(int fd, const char* magic, std::uint64_t& generation, std::uint64_t value, const char* name);
    void writeHead(std::uint64_t head);
    void note(std::string text);
    // A damaged stretch at `offset` of segment `first`, the seqs it cost
    // ending before `endSeq`: noted once.
    void damaged(std::uint64_t first, std::uint64_t offset, std::uint64_t bytes, std::uint64_t endSeq);
    // The cursor is at damage: moves it to the next whole record (seq below
    // `endSeq`) before `limit`, or to the end, passing the seqs skipped.
    void skipDamage(std::uint64_t segmentFirst, std::uint64_t limit, std::uint64_t endSeq);
    // Seqs [from, to) have no record: the head passes them. Under the lock.
    void passLost(std::uint64_t from, std::uint64_t to);
    void openActive();
    void dropBeyondMax();
    void closeCursor();

    std::string m_dir;
    std::uint64_t m_max;
    int m_lockFd = -1;
    int m_headFd = -1;
    int m_activeFd = -1; // the newest segment, appended to
    int m_nextFd = -1;
    std::uint64_t m_headGeneration = 0;
    std::uint64_t m_nextGeneration = 0;
    std::uint64_t m_persistedNext = 0;
    std::uint64_t m_repairedBytes = 0;
    std::string m_record; // the producer's buffer, kept to avoid allocating

    mutable std::mutex m_mutex; // guards what both threads touch, below
    std::deque<Segment> m_segments;
    std::uint64_t m_next = 1;
    std::uint64_t m_head = 1;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_unsyncedFrom = 0; // first record not yet synced
    bool m_dirUnsynced = false;
    std::set<std::uint64_t> m_acked; // acknowledged (or lost) past a gap
    std::vector<std::string> m_notes;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_damageSeen; // segment, offset
    std::uint64_t m_damagedStretches = 0;
    std::uint64_t m_skippedBytes = 0;

    // Consumer only.
    std::uint64_t m_persistedHead = 0;
    Cursor m_cursor;
    std::string m_readBuffer;
};

} // namespace tav
