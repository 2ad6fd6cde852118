#include "mqtt/readingqueue.h"

#include "mqtt/crc32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {
namespace {

constexpr std::size_t kHeaderBytes = 12; // length, seq
constexpr std::size_t kTrailerBytes = 4; // CRC-32
constexpr std::size_t kSlotBytes = 32;
constexpr char kHeadMagic[8] = { 'T', 'A', 'V', 'Q', 'H', 'E', 'A', 'D' };
constexpr std::size_t kReadChunk = 256 * 1024;

std::string errnoText() { return std::strerror(errno); }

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

ReadingQueue::ReadingQueue(std::string dir, std::uint64_t maxRecords)
    : m_dir(std::move(dir))
    , m_max(std::max<std::uint64_t>(maxRecords, 1))
{
    try {
        recover();
    } catch (...) {
        closeCursor();
        for (int fd : { m_activeFd, m_headFd, m_lockFd })
            if (fd >= 0)
                ::close(fd);
        throw;
    }
}

ReadingQueue::~ReadingQueue()
{
    closeCursor();
    for (int fd : { m_activeFd, m_headFd, m_lockFd })
        if (fd >= 0)
            ::close(fd);
}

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

    m_lockFd = ::open((m_dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_lockFd < 0)
        throw QueueError("Cannot open the queue folder " + m_dir + ": " + errnoText());
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw QueueError("The queue folder " + m_dir + " is in use by another process");
        throw QueueError("Cannot lock the queue folder " + m_dir + ": " + errnoText());
    }

    m_headFd = ::open((m_dir + "/head").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_headFd < 0)
        throw QueueError("Cannot open " + m_dir + "/head: " + errnoText());
    std::uint64_t head = 0;
    bool haveHead = false;
    readHead(head, haveHead);

    std::vector<std::uint64_t> firsts;
    DIR* d = ::opendir(m_dir.c_str());
    if (!d)
        throw QueueError("Cannot read the queue folder " + m_dir + ": " + errnoText());
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != 24 || name.substr(20) != ".seg"
            || !std::all_of(name.begin(), name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        firsts.push_back(std::stoull(std::string(name.substr(0, 20))));
    }
    ::closedir(d);
    std::sort(firsts.begin(), firsts.end());

    for (std::size_t i = 0; i < firsts.size(); ++i)
        m_segments.push_back({ firsts[i], i + 1 < firsts.size() ? firsts[i + 1] - firsts[i] : 0, 0 });

    if (!m_segments.empty()) {
        // The newest segment: count its records and cut a torn tail.
        Segment& last = m_segments.back();
        const std::string path = segmentPath(last.first);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            throw QueueError("Cannot open " + path + ": " + errnoText());
        std::string data;
        if (!readWhole(fd, data)) {
            const std::string why = errnoText();
            ::close(fd);
            throw QueueError("Cannot read " + path + ": " + why);
        }
        std::size_t offset = 0;
        std::uint64_t count = 0;
        for (;;) {
            std::uint32_t length = 0;
            std::uint64_t seq = 0;
            if (parseRecord(data.data() + offset, data.size() - offset, length, seq) != Parse::Record
                || seq != last.first + count)
                break;
            offset += kHeaderBytes + length + kTrailerBytes;
            ++count;
        }
        if (offset < data.size()) {
            m_repairedBytes = data.size() - offset;
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::fdatasync(fd) != 0) {
                const std::string why = errnoText();
                ::close(fd);
                throw QueueError("Cannot repair " + path + ": " + why);
            }
        }
        ::close(fd);
        last.count = count;
        last.bytes = offset;
    }

    const std::uint64_t oldest = m_segments.empty() ? 1 : m_segments.front().first;
    const std::uint64_t newestEnd = m_segments.empty() ? 1 : m_segments.back().first + m_segments.back().count;
    // The head outlives deleted segments: numbering goes on past it.
    m_next = std::max<std::uint64_t>(newestEnd, haveHead ? head : 1);
    m_head = haveHead ? std::clamp(head, oldest, m_next) : oldest;
    m_persistedHead = haveHead ? head : 0;
    m_unsyncedFrom = m_next;
    dropBeyondMax();

    if (!m_segments.empty()) {
        openActive();
        // What an earlier run left in the page cache goes to the disk now.
        syncPath(segmentPath(m_segments.back().first), O_RDONLY);
    }
    persistHead();
}

void ReadingQueue::openActive()
{
    const std::string path = segmentPath(m_segments.back().first);
    m_activeFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_activeFd < 0)
        throw QueueError("Cannot open " + path + ": " + errnoText());
}

void ReadingQueue::readHead(std::uint64_t& head, bool& found)
{
    char buf[2 * kSlotBytes] = {};
    const ssize_t n = ::pread(m_headFd, buf, sizeof buf, 0);
    found = false;
    for (int slot = 0; slot < 2; ++slot) {
        const char* p = buf + slot * kSlotBytes;
        if (n < static_cast<ssize_t>((slot + 1) * kSlotBytes) || std::memcmp(p, kHeadMagic, 8) != 0
            || crc32(p, 24) != getU32(p + 24))
            continue;
        const std::uint64_t generation = getU64(p + 8);
        if (!found || generation > m_headGeneration) {
            m_headGeneration = generation;
            head = getU64(p + 16);
            found = true;
        }
    }
}

void ReadingQueue::writeHead(std::uint64_t head)
{
    ++m_headGeneration;
    char slot[kSlotBytes] = {};
    std::memcpy(slot, kHeadMagic, 8);
    putU64(slot + 8, m_headGeneration);
    putU64(slot + 16, head);
    putU32(slot + 24, crc32(slot, 24));
    const off_t at = static_cast<off_t>((m_headGeneration % 2) * kSlotBytes);
    if (::pwrite(m_headFd, slot, sizeof slot, at) != static_cast<ssize_t>(sizeof slot))
        throw QueueError("Cannot write " + m_dir + "/head: " + errnoText());
}

std::uint64_t ReadingQueue::nextSeq() const
{
    std::lock_guard lock(m_mutex);
    return m_next;
}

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
            || m_segments.back().first + m_segments.back().count != seq;
        if (!rotate)
            committed = m_segments.back().bytes;
    }
    if (rotate) {
        const std::string path = segmentPath(seq);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            throw QueueError("Cannot queue a reading in " + m_dir + ": " + errnoText());
        if (m_activeFd >= 0)
            ::close(m_activeFd);
        m_activeFd = fd;
        std::lock_guard lock(m_mutex);
        m_segments.push_back({ seq, 0, 0 });
        m_dirUnsynced = true;
    }

    m_record.resize(kHeaderBytes + payload.size() + kTrailerBytes);
    char* p = m_record.data();
    putU32(p, static_cast<std::uint32_t>(payload.size()));
    putU64(p + 4, seq);
    std::memcpy(p + kHeaderBytes, payload.data(), payload.size());
    putU32(p + kHeaderBytes + payload.size(), crc32(p, kHeaderBytes + payload.size()));

    std::size_t done = 0;
    while (done < m_record.size()) {
        const ssize_t n = ::write(m_activeFd, p + done, m_record.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = n < 0 ? errnoText() : "nothing written";
            // A part of a record would hide every later one from the reader.
            if (done > 0)
                [[maybe_unused]] const int r = ::ftruncate(m_activeFd, static_cast<off_t>(committed));
            throw QueueError("Cannot queue a reading in " + m_dir + ": " + why);
        }
        done += static_cast<std::size_t>(n);
    }

    std::lock_guard lock(m_mutex);
    m_segments.back().count += 1;
    m_segments.back().bytes += m_record.size();
    m_next = seq + 1;
    dropBeyondMax();
}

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

std::vector<QueuedRecord> ReadingQueue::read(std::uint64_t from, std::size_t maxRecords)
{
    std::vector<QueuedRecord> out;
    std::string& buf = m_readBuffer;
    while (out.size() < maxRecords) {
        std::uint64_t segmentFirst = 0, limit = 0, nextFirst = 0;
        bool newest = false;
        {
            std::lock_guard lock(m_mutex);
            from = std::max(from, m_head);
            if (from >= m_next)
                break;
            auto it = std::upper_bound(m_segments.begin(), m_segments.end(), from,
                [](std::uint64_t s, const Segment& seg) { return s < seg.first; });
            if (it == m_segments.begin())
                break; // cannot happen: the head is never before the oldest segment
            --it;
            segmentFirst = it->first;
            newest = std::next(it) == m_segments.end();
            limit = newest ? it->bytes : UINT64_MAX;
            nextFirst = newest ? 0 : std::next(it)->first;
        }
        if (m_cursor.fd < 0 || m_cursor.segmentFirst != segmentFirst || m_cursor.seq > from) {
            closeCursor();
            const std::string path = segmentPath(segmentFirst);
            m_cursor.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_cursor.fd < 0)
                throw QueueError("Cannot read " + path + ": " + errnoText());
            m_cursor.segmentFirst = segmentFirst;
            m_cursor.offset = 0;
            m_cursor.seq = segmentFirst;
        }
        if (m_cursor.offset >= limit)
            break; // the newest segment, read to its end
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
        bool damaged = false;
        while (out.size() < maxRecords) {
            std::uint32_t length = 0;
            std::uint64_t seq = 0;
            const Parse r = parseRecord(buf.data() + at, static_cast<std::size_t>(n) - at, length, seq);
            if (r == Parse::Damaged) {
                damaged = true;
                break;
            }
            if (r == Parse::Incomplete)
                break;
            if (seq >= from)
                out.push_back({ seq, std::string(buf.data() + at + kHeaderBytes, length) });
            at += kHeaderBytes + length + kTrailerBytes;
            m_cursor.seq = seq + 1;
            from = std::max(from, seq + 1);
        }
        m_cursor.offset += at;
        if (damaged) {
            if (newest)
                throw QueueError("A damaged record in " + segmentPath(segmentFirst));
            // Only a power cut damages a full segment: go on with the next.
            from = std::max(from, nextFirst);
            closeCursor();
            continue;
        }
        if (at == 0) {
            if (static_cast<std::size_t>(n) == want && want < limit - m_cursor.offset) {
                buf.resize(buf.size() * 2); // a record larger than the chunk
                continue;
            }
            if (newest)
                break;
            from = std::max(from, nextFirst); // the end of a full segment
            closeCursor();
        }
    }
    return out;
}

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
        for (const Segment& s : m_segments)
            if (s.first + s.count > from || &s == &m_segments.back())
                firsts.push_back(s.first);
        m_dirUnsynced = false;
    }
    for (std::uint64_t first : firsts)
        syncPath(segmentPath(first), O_RDONLY);
    if (dir)
        syncPath(m_dir, O_RDONLY | O_DIRECTORY);
    std::lock_guard lock(m_mutex);
    m_unsyncedFrom = std::max(m_unsyncedFrom, to);
}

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

std::uint64_t ReadingQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_next - m_head;
}

std::uint64_t ReadingQueue::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace tav
