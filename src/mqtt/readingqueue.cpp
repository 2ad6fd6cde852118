/*
 * Keeps readings on disk as numbered records in segment files, each named after the seq of its
 * first record, and hands them out in order to a sender that acknowledges them by seq. Two small
 * files, head and next, each hold two checksummed slots that are written in turn: head keeps the
 * oldest unacknowledged seq, next the highest number that was synced. recover() rebuilds the state
 * at construction, noting damage and cutting a torn tail. append() and the reading side (read,
 * acknowledge, sync, persistHead) share the segment list, head, next number, acknowledgements and
 * notes under m_mutex. persistHead() deletes segments the head has wholly passed.
 */
#include "mqtt/readingqueue.h"

#include "mqtt/crc32.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {
namespace {

// The header is a u32 payload length and then a u64 seq, both little-endian as putU32/putU64 lay
// them out; the CRC-32 trailer covers the header and the payload.
constexpr std::size_t kHeaderBytes = 12; // length, seq
constexpr std::size_t kTrailerBytes = 4; // CRC-32
// A slot in head or next holds an 8-byte magic, a u64 generation, a u64 value, a u32 CRC-32 of
// those 24 bytes, and 4 zero bytes.
constexpr std::size_t kSlotBytes = 32;
constexpr char kHeadMagic[8] = { 'T', 'A', 'V', 'Q', 'H', 'E', 'A', 'D' };
// read() fetches segment bytes in pieces of at least this size; its buffer grows beyond it only
// for a record that does not fit.
constexpr std::size_t kReadChunk = 256 * 1024;

std::string errnoText() { return std::strerror(errno); }

// Bytes are written one at a time in little-endian order, so the files read the same on any host.
void putU32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}

void putU64(char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}

std::uint32_t getU32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(p[i]);
    return v;
}

std::uint64_t getU64(const char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(p[i]);
    return v;
}

// What a byte range holds at its start.
enum class Parse { Record, Incomplete, Damaged };

// A length above kMaxPayload counts as damage at once rather than Incomplete, so garbage in the
// length field cannot leave a reader waiting for bytes that never come. Example: 12 bytes
// available with length 40 gives Incomplete; 56 bytes with a wrong CRC give Damaged.
Parse parseRecord(const char* p, std::size_t avail, std::uint32_t& length, std::uint64_t& seq)
{
    if (avail < kHeaderBytes)
        return Parse::Incomplete;
    length = getU32(p);
    if (length > ReadingQueue::kMaxPayload)
        return Parse::Damaged;
    if (avail < kHeaderBytes + length + kTrailerBytes)
        return Parse::Incomplete;
    seq = getU64(p + 4);
    if (crc32(p, kHeaderBytes + length) != getU32(p + kHeaderBytes + length))
        return Parse::Damaged;
    return Parse::Record;
}

// The first whole record at or after `from` whose seq lies in [minSeq,
// endSeq): its offset, or npos. The seq is checked before the checksum, so
// a search through zeros or noise costs little.
std::size_t findRecord(const char* p, std::size_t size, std::size_t from, std::uint64_t minSeq, std::uint64_t endSeq)
{
    // The scan steps one byte at a time. The size test also keeps the header and trailer reads
    // inside the buffer.
    for (std::size_t at = from; at + kHeaderBytes + kTrailerBytes <= size; ++at) {
        const std::uint32_t length = getU32(p + at);
        const std::uint64_t seq = getU64(p + at + 4);
        if (length > ReadingQueue::kMaxPayload || seq < minSeq || seq >= endSeq
            || size - at < kHeaderBytes + length + kTrailerBytes)
            continue;
        if (crc32(p + at, kHeaderBytes + length) == getU32(p + at + kHeaderBytes + length))
            return at;
    }
    return std::string::npos;
}

// Opens `path` if it is a regular file, never following a link nor waiting
// (a FIFO); -1 with errno set otherwise (EINVAL: not a regular file).
int openRegular(const std::string& path, int flags, mode_t mode = 0)
{
    // O_NONBLOCK keeps open() from waiting on a FIFO. O_NOFOLLOW makes a symbolic link fail with
    // ELOOP, which openError reports as not a regular file.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Appends and reads of a regular file never wait anyway; blocking mode
    // keeps a short write a real one.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Call this right after the failed openRegular, while errno is still its.
std::string openError(const std::string& path)
{
    if (errno == EINVAL || errno == ELOOP)
        return path + " is not a regular file";
    return "Cannot open " + path + ": " + errnoText();
}

constexpr char kNextMagic[8] = { 'T', 'A', 'V', 'Q', 'N', 'E', 'X', 'T' };
// The most a segment can hold.
constexpr std::uint64_t kMaxSegmentBytes
    = ReadingQueue::kSegmentRecords * (kHeaderBytes + ReadingQueue::kMaxPayload + kTrailerBytes);

// Reads to end of file and retries on EINTR; when it returns false, errno is the failed read's.
bool readWhole(int fd, std::string& out)
{
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Directories get fsync, files fdatasync. errno is saved before close() can change it.
void syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw QueueError("Cannot sync " + path + ": " + errnoText());
    const int r = (flags & O_DIRECTORY) ? ::fsync(fd) : ::fdatasync(fd);
    const int saved = errno;
    ::close(fd);
    if (r != 0)
        throw QueueError("Cannot sync " + path + ": " + std::strerror(saved));
}

} // namespace

// A maximum of 0 becomes 1. A constructor that throws gets no destructor call, so the catch closes
// every descriptor recover() opened before it rethrows.
ReadingQueue::ReadingQueue(std::string dir, std::uint64_t maxRecords)
    : m_dir(std::move(dir))
    , m_max(std::max<std::uint64_t>(maxRecords, 1))
{
    try {
        recover();
    } catch (...) {
        closeCursor();
        for (int fd : { m_activeFd, m_headFd, m_nextFd, m_lockFd })
            if (fd >= 0)
                ::close(fd);
        throw;
    }
}

ReadingQueue::~ReadingQueue()
{
    closeCursor();
    for (int fd : { m_activeFd, m_headFd, m_nextFd, m_lockFd })
        if (fd >= 0)
            ::close(fd);
}

// Twenty zero-padded digits make the names sort by number as plain strings, which recover() relies
// on. With the suffix, each name is 24 characters.
std::string ReadingQueue::segmentPath(std::uint64_t first) const
{
    char name[32];
    std::snprintf(name, sizeof name, "/%020llu.seg", static_cast<unsigned long long>(first));
    return m_dir + name;
}

void ReadingQueue::recover()
{
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    if (ec)
        throw QueueError("Cannot make the queue folder " + m_dir + ": " + ec.message());

    // The exclusive, non-blocking lock keeps a second process off the same folder for as long as
    // this object holds the descriptor.
    m_lockFd = openRegular(m_dir + "/lock", O_RDWR | O_CREAT, 0644);
    if (m_lockFd < 0)
        throw QueueError(openError(m_dir + "/lock"));
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw QueueError("The queue folder " + m_dir + " is in use by another process");
        throw QueueError("Cannot lock the queue folder " + m_dir + ": " + errnoText());
    }

    m_headFd = openRegular(m_dir + "/head", O_RDWR | O_CREAT, 0644);
    if (m_headFd < 0)
        throw QueueError(openError(m_dir + "/head"));
    std::uint64_t head = 0;
    bool haveHead = false;
    // If no slot is valid, haveHead stays false and the head starts at the oldest segment.
    readSlots(m_headFd, kHeadMagic, m_headGeneration, head, haveHead);

    m_nextFd = openRegular(m_dir + "/next", O_RDWR | O_CREAT, 0644);
    if (m_nextFd < 0)
        throw QueueError(openError(m_dir + "/next"));
    std::uint64_t mark = 0;
    bool haveMark = false;
    readSlots(m_nextFd, kNextMagic, m_nextGeneration, mark, haveMark);
    // When neither slot is valid, mark stays 0, so it never raises the numbering.
    if (!haveMark)
        mark = 0;
    {
        // Its blocks now, while there is room: on a full disk the mark must
        // still be writable, or nothing could be sent to free space.
        struct stat st {};
        // The file is padded once to its two slots (64 bytes); a longer file is left as it is.
        if (::fstat(m_nextFd, &st) == 0 && st.st_size < static_cast<off_t>(2 * kSlotBytes)) {
            const char zeros[2 * kSlotBytes] = {};
            const auto size = static_cast<std::size_t>(st.st_size);
            if (::pwrite(m_nextFd, zeros + size, sizeof zeros - size, st.st_size)
                != static_cast<ssize_t>(sizeof zeros - size))
                throw QueueError("Cannot write " + m_dir + "/next: " + errnoText());
        }
    }

    struct Found {
        std::uint64_t first;
        std::uint64_t size;
    };
    std::vector<Found> found;
    std::vector<std::string> names;
    DIR* d = ::opendir(m_dir.c_str());
    if (!d)
        throw QueueError("Cannot read the queue folder " + m_dir + ": " + errnoText());
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // Only names of 20 characters followed by ".seg" are considered; other files are neither
        // listed nor noted.
        if (name.size() == 24 && name.substr(20) == ".seg")
            names.emplace_back(name);
    }
    ::closedir(d);
    // Sorting the zero-padded names puts the segments in seq order, oldest first.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = m_dir + "/" + name;
        std::uint64_t first = 0;
        const auto r = std::from_chars(name.data(), name.data() + 20, first);
        // Numbering starts at 1, so 0 is no segment's name. Names at or above half the range are
        // also set aside.
        if (r.ec != std::errc() || r.ptr != name.data() + 20 || first == 0 || first >= UINT64_MAX / 2) {
            note("Ignoring " + path + ": not a name this queue gives its segments");
            continue;
        }
        const int fd = openRegular(path, O_RDONLY);
        if (fd < 0) {
            note("Ignoring " + path + ": " + (errno == EINVAL || errno == ELOOP ? "not a regular file" : errnoText()));
            continue;
        }
        struct stat st {};
        // The buffer has room for one largest record, so a whole first record is always read when
        // there is one.
        char header[kHeaderBytes + kMaxPayload + kTrailerBytes];
        ssize_t n = -1;
        // A file larger than any segment can be is not read; n stays -1.
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxSegmentBytes)
            n = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        if (n < 0) {
            note("Ignoring " + path + ": " + (st.st_size > 0 ? "larger than a segment can be" : errnoText()));
            continue;
        }
        if (n == 0)
            continue; // made, but killed before its first record: no number in it was given
        // A whole first record of another number: not the queue's. A
        // damaged one is damage, found when the segment is read.
        std::uint32_t length = 0;
        std::uint64_t seq = 0;
        if (parseRecord(header, static_cast<std::size_t>(n), length, seq) == Parse::Record && seq != first) {
            note("Ignoring " + path + ": its records are not the ones its name says");
            continue;
        }
        found.push_back({ first, static_cast<std::uint64_t>(st.st_size) });
    }

    // Each older segment is taken to cover every number up to the next segment's first. Only the
    // newest is counted record by record here; the others are checked when read() reaches them.
    for (std::size_t i = 0; i < found.size(); ++i)
        m_segments.push_back({ found[i].first, i + 1 < found.size() ? found[i + 1].first - found[i].first : 0, 0 });

    // Seq ranges without a record in the newest segment, and the damaged
    // stretches there: offset, bytes, the seq after them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;
    struct Stretch {
        std::uint64_t offset, bytes, endSeq;
    };
    std::vector<Stretch> stretches;
    if (!m_segments.empty()) {
        // The newest segment: count its records, skip damage, cut a torn tail.
        Segment& last = m_segments.back();
        const std::string path = segmentPath(last.first);
        // The file is opened read-write for the truncation of a torn tail below.
        const int fd = openRegular(path, O_RDWR);
        if (fd < 0)
            throw QueueError(openError(path));
        std::string data;
        if (!readWhole(fd, data)) {
            const std::string why = errnoText();
            ::close(fd);
            throw QueueError("Cannot read " + path + ": " + why);
        }
        // offset walks through the data; end is the byte after the last good record, and that is
        // the length kept.
        std::size_t offset = 0, end = 0;
        std::uint64_t expected = last.first;
        while (offset < data.size()) {
            std::uint32_t length = 0;
            std::uint64_t seq = 0;
            // Records must follow each other by seq. A valid record with any other number counts
            // as damage, just like a bad checksum.
            if (parseRecord(data.data() + offset, data.size() - offset, length, seq) == Parse::Record
                && seq == expected) {
                offset += kHeaderBytes + length + kTrailerBytes;
                end = offset;
                ++expected;
                continue;
            }
            // The search takes only numbers from expected up to the segment's last possible one,
            // so an older record further on is passed over. Example: with first 1000 and expected
            // 1005, finding seq 1008 records the lost range 1005 to 1007 and resumes there.
            const std::size_t next
                = findRecord(data.data(), data.size(), offset + 1, expected, last.first + kSegmentRecords);
            if (next == std::string::npos)
                break;
            const std::uint64_t seq2 = getU64(data.data() + next + 4);
            stretches.push_back({ offset, next - offset, seq2 });
            lost.emplace_back(expected, seq2);
            expected = seq2;
            offset = next;
        }
        // Bytes after the last good record, torn or damaged, are cut off and the cut is synced.
        // Damaged stretches in the middle stay in the file, and read() skips them again.
        if (end < data.size()) {
            m_repairedBytes = data.size() - end;
            stretches.push_back({ end, data.size() - end, UINT64_MAX });
            if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::fdatasync(fd) != 0) {
                const std::string why = errnoText();
                ::close(fd);
                throw QueueError("Cannot repair " + path + ": " + why);
            }
        }
        ::close(fd);
        // expected has moved past each record and each skipped range, so count spans every number
        // the segment covers, lost ones included.
        last.count = expected - last.first;
        last.bytes = end;
    }

    // With no segment, numbering starts at 1.
    const std::uint64_t oldest = m_segments.empty() ? 1 : m_segments.front().first;
    const std::uint64_t newestEnd = m_segments.empty() ? 1 : m_segments.back().first + m_segments.back().count;
    // The head outlives deleted segments, the mark damaged ones: numbering
    // goes on past both.
    m_next = std::max({ newestEnd, haveHead ? head : std::uint64_t(1), mark });
    // The saved head is kept between the oldest surviving segment and the next number. Example:
    // head 7 with oldest segment 20 becomes 20.
    m_head = haveHead ? std::clamp(head, oldest, m_next) : oldest;
    // When no head was read this is 0, so persistHead() below always writes one.
    m_persistedHead = haveHead ? head : 0;
    m_persistedNext = mark;
    // Records found at start count as synced; the newest segment is synced explicitly below.
    m_unsyncedFrom = m_next;
    // The tail stretch's UINT64_MAX is cut to m_next, so that stretch goes unreported once the
    // head has reached the end.
    for (const Stretch& st : stretches)
        damaged(m_segments.back().first, st.offset, st.bytes, std::min(st.endSeq, m_next));
    // Numbers handed out whose records are gone (damaged at the end) are
    // passed like the damaged ones.
    lost.emplace_back(newestEnd, m_next);
    // This runs without m_mutex, since no other thread can reach the object during construction.
    for (const auto& [from, to] : lost)
        passLost(from, to);
    // A saved queue longer than the maximum loses its oldest records here.
    dropBeyondMax();

    if (!m_segments.empty()) {
        openActive();
        // What an earlier run left in the page cache goes to the disk now.
        syncPath(segmentPath(m_segments.back().first), O_RDONLY);
    }
    persistHead();
}

void ReadingQueue::note(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_notes.push_back(std::move(text));
}

// Each stretch is reported once, keyed by segment and byte offset, because read() can meet the
// same damage again after it reopens a segment.
void ReadingQueue::damaged(std::uint64_t first, std::uint64_t offset, std::uint64_t bytes, std::uint64_t endSeq)
{
    std::lock_guard lock(m_mutex);
    // Behind the head: passed, and so reported, before.
    if (!m_damageSeen.insert({ first, offset }).second || endSeq <= m_head)
        return;
    ++m_damagedStretches;
    m_skippedBytes += bytes;
    m_notes.push_back("A damaged stretch in " + segmentPath(first) + " at byte " + std::to_string(offset) + ": "
        + std::to_string(bytes) + " bytes skipped");
}

// The caller holds m_mutex. Marks [from, to) as acknowledged and moves the head over the run that
// is now complete. Example: with head 10, passLost(10, 13) puts 10, 11 and 12 in m_acked, then the
// loop moves the head to 13 and empties the set. Entries below the head are simply erased.
void ReadingQueue::passLost(std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t s = std::max(from, m_head); s < to; ++s)
        m_acked.insert(s);
    while (!m_acked.empty() && *m_acked.begin() <= m_head) {
        if (*m_acked.begin() == m_head)
            ++m_head;
        m_acked.erase(m_acked.begin());
    }
}

std::vector<std::string> ReadingQueue::takeNotes()
{
    std::lock_guard lock(m_mutex);
    // Hands over the notes gathered since the last call and leaves the list empty.
    return std::exchange(m_notes, {});
}

std::uint64_t ReadingQueue::damagedStretches() const
{
    std::lock_guard lock(m_mutex);
    return m_damagedStretches;
}

std::uint64_t ReadingQueue::skippedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_skippedBytes;
}

// Appends go only to the newest segment. It is opened without O_CREAT, so the file must already
// exist.
void ReadingQueue::openActive()
{
    const std::string path = segmentPath(m_segments.back().first);
    m_activeFd = openRegular(path, O_WRONLY | O_APPEND);
    if (m_activeFd < 0)
        throw QueueError(openError(path));
}

// A slot counts only if it was read in full, starts with the magic and its CRC matches; of two
// valid slots, the higher generation wins. A torn write can damage only the slot being written, so
// the other one still holds the previous value.
void ReadingQueue::readSlots(int fd, const char* magic, std::uint64_t& generation, std::uint64_t& value, bool& found)
{
    char buf[2 * kSlotBytes] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    found = false;
    for (int slot = 0; slot < 2; ++slot) {
        const char* p = buf + slot * kSlotBytes;
        if (n < static_cast<ssize_t>((slot + 1) * kSlotBytes) || std::memcmp(p, magic, 8) != 0
            || crc32(p, 24) != getU32(p + 24))
            continue;
        const std::uint64_t g = getU64(p + 8);
        if (!found || g > generation) {
            generation = g;
            value = getU64(p + 16);
            found = true;
        }
    }
}

void ReadingQueue::writeSlot(int fd, const char* magic, std::uint64_t& generation, std::uint64_t value, const char* name)
{
    ++generation;
    char slot[kSlotBytes] = {};
    std::memcpy(slot, magic, 8);
    putU64(slot + 8, generation);
    putU64(slot + 16, value);
    putU32(slot + 24, crc32(slot, 24));
    // The parity of the generation picks the slot, so writes alternate and never overwrite the
    // last good value. Example: generation 6 goes to offset 0 and generation 7 to offset 32.
    const off_t at = static_cast<off_t>((generation % 2) * kSlotBytes);
    if (::pwrite(fd, slot, sizeof slot, at) != static_cast<ssize_t>(sizeof slot))
        throw QueueError("Cannot write " + m_dir + "/" + name + ": " + errnoText());
}

void ReadingQueue::writeHead(std::uint64_t head) { writeSlot(m_headFd, kHeadMagic, m_headGeneration, head, "head"); }

std::uint64_t ReadingQueue::nextSeq() const
{
    std::lock_guard lock(m_mutex);
    return m_next;
}

// The record's seq is read from m_next under the lock, but m_next moves on only after the whole
// record is written. A failed append therefore leaves the number free for the next reading.
void ReadingQueue::append(std::string_view payload)
{
    if (payload.size() > kMaxPayload)
        throw QueueError("A reading of " + std::to_string(payload.size()) + " bytes is too long to queue");
    std::uint64_t seq = 0;
    std::uint64_t committed = 0;
    bool rotate = false;
    {
        std::lock_guard lock(m_mutex);
        seq = m_next;
        // A record's number is always its segment's first plus its place.
        rotate = m_segments.empty() || m_segments.back().count >= kSegmentRecords
            || m_segments.back().first + m_segments.back().count != seq
            || (m_segments.back().bytes >= kRecycleBytes && m_head >= seq);
        // A new segment begins in four cases: there is none; the last is full; the last one's next
        // number is not seq, because numbering jumped past lost records at start; or the last is
        // large and the head has passed all of it, so persistHead() can delete it. committed is
        // the length to cut back to if this write fails.
        if (!rotate)
            committed = m_segments.back().bytes;
    }
    // Creates the segment named after seq and makes it the append target. Its folder entry is
    // synced later, by sync().
    auto startSegment = [&] {
        const std::string path = segmentPath(seq);
        const int fd = openRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0)
            throw QueueError("Cannot queue a reading in " + m_dir + ": " + openError(path));
        if (m_activeFd >= 0)
            ::close(m_activeFd);
        m_activeFd = fd;
        std::lock_guard lock(m_mutex);
        m_segments.push_back({ seq, 0, 0 });
        m_dirUnsynced = true;
    };
    if (rotate)
        startSegment();

    // m_record is kept between calls, so its storage is reused for each reading.
    m_record.resize(kHeaderBytes + payload.size() + kTrailerBytes);
    char* p = m_record.data();
    putU32(p, static_cast<std::uint32_t>(payload.size()));
    putU64(p + 4, seq);
    std::memcpy(p + kHeaderBytes, payload.data(), payload.size());
    putU32(p + kHeaderBytes + payload.size(), crc32(p, kHeaderBytes + payload.size()));

    // The loop repeats on short writes, and O_APPEND puts every piece at the end of the file.
    std::size_t done = 0;
    while (done < m_record.size()) {
        const ssize_t n = ::write(m_activeFd, p + done, m_record.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            const std::string why = n < 0 ? errnoText() : "nothing written";
            // A part of a record would hide every later one from the reader.
            if (done > 0)
                [[maybe_unused]] const int r = ::ftruncate(m_activeFd, static_cast<off_t>(committed));
            // Only out-of-space errors lead to the rotation below.
            const bool full = err == ENOSPC || err == EDQUOT;
            bool passed = false;
            {
                std::lock_guard lock(m_mutex);
                // count > 0 is required because an empty segment gains nothing from being
                // replaced.
                passed = m_head >= seq && m_segments.back().count > 0;
            }
            // The disk is full and the broker has every record of this
            // segment: a new one lets the consumer delete it.
            if (full && passed) {
                try {
                    startSegment();
                } catch (const QueueError&) {
                }
            }
            // m_next is left unchanged, so the failed reading's number is given to the next one.
            throw QueueError("Cannot queue a reading in " + m_dir + ": " + why);
        }
        done += static_cast<std::size_t>(n);
    }

    // The count, the length and m_next move together under the lock, so read() sees the record
    // only once it is whole.
    std::lock_guard lock(m_mutex);
    m_segments.back().count += 1;
    m_segments.back().bytes += m_record.size();
    m_next = seq + 1;
    dropBeyondMax();
}

// The caller holds m_mutex. Drops the oldest records so that at most m_max stay. Example: with
// m_max 3, head 1 and next 6, n is 2, the head moves to 3 and dropped grows by 2.
void ReadingQueue::dropBeyondMax()
{
    if (m_next - m_head <= m_max)
        return;
    const std::uint64_t n = m_next - m_max - m_head;
    m_head += n;
    m_dropped += n;
    m_acked.erase(m_acked.begin(), m_acked.lower_bound(m_head));
}

void ReadingQueue::closeCursor()
{
    if (m_cursor.fd >= 0)
        ::close(m_cursor.fd);
    m_cursor = {};
}

// Returns up to maxRecords records from seq `from` on, never below the head. A cursor keeps the
// open segment and the byte offset of the next unread record between calls, so reading on from
// where the last call ended needs no search. Asking for an earlier seq reopens the segment from
// its start.
std::vector<QueuedRecord> ReadingQueue::read(std::uint64_t from, std::size_t maxRecords)
{
    std::vector<QueuedRecord> out;
    std::string& buf = m_readBuffer;
    while (out.size() < maxRecords) {
        std::uint64_t segmentFirst = 0, limit = 0, nextFirst = 0, endSeq = 0;
        bool newest = false;
        {
            std::lock_guard lock(m_mutex);
            from = std::max(from, m_head);
            if (from >= m_next)
                break;
            // upper_bound finds the first segment that starts after from; the segment before it
            // holds from.
            auto it = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                [](std::uint64_t s, const Segment& seg) { return s < seg.first; });
            if (it == m_segments.begin())
                break; // cannot happen: the head is never before the oldest segment
            --it;
            segmentFirst = it->first;
            newest = std::next(it) == m_segments.end();
            // The newest segment is read only up to its counted bytes, never into a record
            // append() is still writing; older segments are read to end of file.
            limit = newest ? it->bytes : UINT64_MAX;
            nextFirst = newest ? 0 : std::next(it)->first;
            endSeq = newest ? it->first + it->count : nextFirst;
        }
        if (m_cursor.fd < 0 || m_cursor.segmentFirst != segmentFirst || m_cursor.seq > from) {
            closeCursor();
            const std::string path = segmentPath(segmentFirst);
            m_cursor.fd = openRegular(path, O_RDONLY);
            if (m_cursor.fd < 0)
                throw QueueError(openError(path));
            m_cursor.segmentFirst = segmentFirst;
            m_cursor.offset = 0;
            m_cursor.seq = segmentFirst;
        }
        if (m_cursor.offset >= limit)
            break; // the newest segment, read to its end
        // The read asks for at least a chunk, or the grown buffer, but never past limit.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::size_t>(kReadChunk, buf.size()), limit - m_cursor.offset));
        if (buf.size() < want)
            buf.resize(want);
        ssize_t n;
        do
            n = ::pread(m_cursor.fd, buf.data(), want, static_cast<off_t>(m_cursor.offset));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw QueueError("Cannot read " + segmentPath(segmentFirst) + ": " + errnoText());

        std::size_t at = 0;
        bool bad = false;
        while (out.size() < maxRecords) {
            std::uint32_t length = 0;
            std::uint64_t seq = 0;
            const Parse r = parseRecord(buf.data() + at, static_cast<std::size_t>(n) - at, length, seq);
            if (r == Parse::Damaged) {
                bad = true;
                break;
            }
            if (r == Parse::Incomplete)
                break;
            // Records before from were already handed out, so they are passed over without being
            // copied.
            if (seq >= from)
                out.push_back({ seq, std::string(buf.data() + at + kHeaderBytes, length) });
            at += kHeaderBytes + length + kTrailerBytes;
            m_cursor.seq = seq + 1;
            from = std::max(from, seq + 1);
        }
        m_cursor.offset += at;
        // No whole record where all that is left was read: the rest is damaged.
        const bool toEnd = static_cast<std::size_t>(n) < want || want >= limit - (m_cursor.offset - at);
        // toEnd uses the offset from before this read: either the read stopped short at end of
        // file, or it asked for everything up to limit.
        if (!bad && at == 0 && n > 0 && toEnd)
            bad = true;
        if (bad) {
            skipDamage(segmentFirst, newest ? limit : UINT64_MAX, endSeq);
            from = std::max(from, m_cursor.seq);
            // Once a damaged older segment has been read out, reading moves on to the next
            // segment.
            if (m_cursor.seq >= endSeq && !newest) {
                from = std::max(from, nextFirst);
                closeCursor();
            }
            continue;
        }
        // No record was parsed and nothing was damaged: either a record is larger than the buffer,
        // or this is the end of what can be read.
        if (at == 0) {
            if (static_cast<std::size_t>(n) == want && want < limit - m_cursor.offset) {
                // The buffer doubles, and the next pass asks for that many bytes.
                buf.resize(buf.size() * 2); // a record larger than the chunk
                continue;
            }
            if (newest)
                break;
            if (m_cursor.seq < nextFirst) {
                // A full segment that ends short: its last records are gone.
                damaged(segmentFirst, m_cursor.offset, 0, nextFirst);
                std::lock_guard lock(m_mutex);
                passLost(m_cursor.seq, nextFirst);
            }
            from = std::max(from, nextFirst); // the end of a full segment
            closeCursor();
        }
    }
    return out;
}

// Called with the cursor at a damaged record. Reads the rest of the segment, bounded by limit, the
// file size and kMaxSegmentBytes, and searches from its second byte for the next intact record
// numbered in [cursor seq, endSeq). Example: cursor seq 100, with record 103 found 90 bytes on,
// reports 90 bytes skipped, passes 100 to 102 as lost and resumes at 103. With no match, the whole
// rest is skipped and the cursor seq becomes endSeq.
void ReadingQueue::skipDamage(std::uint64_t segmentFirst, std::uint64_t limit, std::uint64_t endSeq)
{
    // The rest of the segment, whole: at most what a segment may hold.
    struct stat st {};
    if (::fstat(m_cursor.fd, &st) != 0)
        throw QueueError("Cannot read " + segmentPath(segmentFirst) + ": " + errnoText());
    const std::uint64_t end = std::min<std::uint64_t>(
        { limit, static_cast<std::uint64_t>(st.st_size), kMaxSegmentBytes });
    std::string rest(static_cast<std::size_t>(end > m_cursor.offset ? end - m_cursor.offset : 0), '\0');
    std::size_t got = 0;
    while (got < rest.size()) {
        const ssize_t n = ::pread(m_cursor.fd, rest.data() + got, rest.size() - got,
            static_cast<off_t>(m_cursor.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw QueueError("Cannot read " + segmentPath(segmentFirst) + ": " + errnoText());
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    rest.resize(got);
    const std::size_t next = findRecord(rest.data(), rest.size(), 1, m_cursor.seq, endSeq);
    const std::size_t skipped = next == std::string::npos ? rest.size() : next;
    const std::uint64_t resume = next == std::string::npos ? endSeq : getU64(rest.data() + next + 4);
    damaged(segmentFirst, m_cursor.offset, skipped, resume);
    {
        std::lock_guard lock(m_mutex);
        passLost(m_cursor.seq, resume);
    }
    m_cursor.offset += skipped;
    m_cursor.seq = resume;
}

// Acknowledgements that arrive out of order wait in m_acked until the head reaches them; one below
// the head is a duplicate and is ignored. Example: with head 5, acks for 7, 6 and 5 leave the head
// at 8 and m_acked empty.
void ReadingQueue::acknowledge(std::uint64_t seq)
{
    std::lock_guard lock(m_mutex);
    if (seq < m_head)
        return;
    if (seq != m_head) {
        m_acked.insert(seq);
        return;
    }
    ++m_head;
    while (!m_acked.empty() && *m_acked.begin() == m_head) {
        m_acked.erase(m_acked.begin());
        ++m_head;
    }
}

// Syncs the records from m_unsyncedFrom up to a snapshot of m_next, then raises the next mark to
// that snapshot. MqttLink calls it before publishing a batch, so every number sent is covered by
// the mark and recover() never gives it out again. m_dirUnsynced is cleared under the lock before
// syncing, and a segment made in the meantime sets it again.
void ReadingQueue::sync()
{
    std::uint64_t from = 0, to = 0;
    bool dir = false;
    std::vector<std::uint64_t> firsts;
    {
        std::lock_guard lock(m_mutex);
        from = m_unsyncedFrom;
        to = m_next;
        dir = m_dirUnsynced;
        if (from >= to && !dir)
            return;
        // A segment is synced if it holds a number at or past from; the newest segment is synced
        // in every case.
        for (const Segment& s : m_segments)
            if (s.first + s.count > from || &s == &m_segments.back())
                firsts.push_back(s.first);
        m_dirUnsynced = false;
    }
    for (std::uint64_t first : firsts)
        syncPath(segmentPath(first), O_RDONLY);
    if (dir)
        syncPath(m_dir, O_RDONLY | O_DIRECTORY);
    // The mark is written after the records and the folder, and next is synced only when the mark
    // rises.
    if (to > m_persistedNext) {
        writeSlot(m_nextFd, kNextMagic, m_nextGeneration, to, "next");
        if (::fdatasync(m_nextFd) != 0)
            throw QueueError("Cannot sync " + m_dir + "/next: " + errnoText());
        m_persistedNext = to;
    }
    std::lock_guard lock(m_mutex);
    // Appends made during this call lie above to and are left for the next call.
    m_unsyncedFrom = std::max(m_unsyncedFrom, to);
}

// Writes the head when it has changed, and deletes each front segment once the next segment's
// first is at or below the head. The newest segment is never deleted here.
void ReadingQueue::persistHead()
{
    std::uint64_t head = 0;
    std::vector<std::uint64_t> passed;
    {
        std::lock_guard lock(m_mutex);
        head = m_head;
        while (m_segments.size() > 1 && m_segments[1].first <= head) {
            passed.push_back(m_segments.front().first);
            m_segments.pop_front();
        }
    }
    if (head != m_persistedHead) {
        writeHead(head);
        m_persistedHead = head;
    }
    if (passed.empty())
        return;
    // The head must be on the disk before the records it passes leave it:
    // otherwise a power cut could bring back an older head with no segment
    // behind it, and numbering would start again below sent records.
    if (::fdatasync(m_headFd) != 0)
        throw QueueError("Cannot sync " + m_dir + "/head: " + errnoText());
    for (std::uint64_t first : passed) {
        // A cursor on a deleted segment is closed, so read() reopens by seq.
        if (m_cursor.segmentFirst == first)
            closeCursor();
        ::unlink(segmentPath(first).c_str());
    }
}

std::uint64_t ReadingQueue::head() const
{
    std::lock_guard lock(m_mutex);
    return m_head;
}

// Counts the numbers from head to next that are not yet acknowledged; m_acked holds only numbers
// above the head.
std::uint64_t ReadingQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_next - m_head - m_acked.size();
}

std::uint64_t ReadingQueue::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace tav
