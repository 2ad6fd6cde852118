// The on-disk reading queue: numbering across reopenings, a torn record at
// the end, the maximum, acknowledgements out of order, segments.
#include "mqtt/readingqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class QueueDir : public ::testing::Test {
protected:
    // mkdtemp makes a unique empty folder; the queue lives in a "q" subfolder not yet created, so
    // each test starts with no queue files. A failed ASSERT here skips the test body.
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavrelon-queue-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string dir() const { return m_dir + "/q"; }
    // Only .seg files, sorted by name; since segment names are zero-padded numbers this is also
    // numeric order, so back() is the newest segment.
    std::vector<fs::path> segments() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().extension() == ".seg")
                out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string m_dir;
};

// Each payload names its own seq, so seqsOf can check that every record read back carries the text
// it was stored with.
std::string payload(std::uint64_t seq) { return "reading " + std::to_string(seq); }

void appendN(tav::ReadingQueue& q, int n)
{
    // Labels each payload with nextSeq() before appending, which holds only while append gives the
    // record that same number.
    for (int i = 0; i < n; ++i)
        q.append(payload(q.nextSeq()));
}

std::vector<std::uint64_t> seqsOf(const std::vector<tav::QueuedRecord>& records)
{
    std::vector<std::uint64_t> out;
    for (const auto& r : records) {
        EXPECT_EQ(r.payload, payload(r.seq));
        out.push_back(r.seq);
    }
    return out;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> out;
    // Inclusive at both ends: range(7, 8) is {7, 8}.
    for (auto s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

TEST_F(QueueDir, NumbersGoOnAcrossReopeningsAndNeverRepeat)
{
    {
        tav::ReadingQueue q(dir(), 1000);
        EXPECT_EQ(q.nextSeq(), 1u);
        appendN(q, 5);
        for (std::uint64_t s = 1; s <= 5; ++s)
            q.acknowledge(s);
        // Without persisting the head, the next opening would not know that 1 to 5 are gone.
        q.persistHead();
        EXPECT_EQ(q.size(), 0u);
    }
    {
        // Everything was acknowledged: the numbers still go on.
        tav::ReadingQueue q(dir(), 1000);
        EXPECT_EQ(q.nextSeq(), 6u);
        EXPECT_EQ(q.size(), 0u);
        appendN(q, 3);
        q.acknowledge(6);
        q.persistHead();
    }
    tav::ReadingQueue q(dir(), 1000);
    // Only 6 was acknowledged, so the head is 7 and records 7 and 8 are still queued.
    EXPECT_EQ(q.head(), 7u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(7, 8));
    EXPECT_EQ(q.nextSeq(), 9u);
}

TEST_F(QueueDir, ASecondProcessIsRefusedTheFolder)
{
    tav::ReadingQueue q(dir(), 10);
    // The first queue still holds the folder, so the second constructor must throw.
    EXPECT_THROW(tav::ReadingQueue(dir(), 10), tav::QueueError);
}

TEST_F(QueueDir, ATornOrDamagedLastRecordIsCutOffAndItsNumberReused)
{
    const struct {
        const char* name;
        int cutBytes; // taken off the end
        int flipFromEnd; // a byte changed this far from the end (0: none)
    } cases[] = {
        { "half a header", 19, 0 }, // a record of "reading 4" is 12 + 9 + 4 bytes
        { "half a payload", 8, 0 },
        { "no checksum", 4, 0 },
        { "a damaged payload", 0, 6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty queue, so the damage always hits record 4, the last one
        // in the only segment.
        fs::remove_all(dir());
        {
            tav::ReadingQueue q(dir(), 100);
            appendN(q, 4);
        }
        const fs::path seg = segments().back();
        const auto size = fs::file_size(seg);
        // Record 4 is 25 bytes: cutting 19 leaves 6 header bytes, cutting 8 leaves the header and
        // 5 payload bytes, cutting 4 removes just the checksum; byte 6 from the end lies in the
        // payload, just before the 4 checksum bytes.
        if (c.cutBytes)
            fs::resize_file(seg, size - static_cast<std::uintmax_t>(c.cutBytes));
        if (c.flipFromEnd) {
            std::FILE* f = std::fopen(seg.c_str(), "r+b");
            std::fseek(f, -c.flipFromEnd, SEEK_END);
            const int b = std::fgetc(f);
            std::fseek(f, -c.flipFromEnd, SEEK_END);
            // The second fseek is needed because fgetc moved one byte on, and C requires a seek
            // between reading and writing on the same stream; XOR with 0x20 changes the byte
            // without changing the file's size.
            std::fputc(b ^ 0x20, f);
            std::fclose(f);
        }
        tav::ReadingQueue q(dir(), 100);
        // Opening must find the bad tail and cut it off, counting the bytes it cut.
        EXPECT_GT(q.repairedBytes(), 0u);
        EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 3));
        // Record 4 was never whole, so nobody has seen its number.
        EXPECT_EQ(q.nextSeq(), 4u);
        // The reused number 4 goes to a new record, and 5 follows it.
        q.append(payload(4));
        q.append(payload(5));
        EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 5));
    }
}

TEST_F(QueueDir, BeyondTheMaximumTheOldestAreDroppedAndCounted)
{
    {
        tav::ReadingQueue q(dir(), 5);
        // With a maximum of 5, twelve appends drop 1 to 7; asking from 1 returns 8 onward because
        // nothing older is left.
        appendN(q, 12);
        EXPECT_EQ(q.size(), 5u);
        EXPECT_EQ(q.dropped(), 7u);
        EXPECT_EQ(seqsOf(q.read(1, 100)), range(8, 12));
        q.persistHead();
    }
    // A smaller maximum on the next run drops at the opening.
    tav::ReadingQueue q(dir(), 2);
    // Only this opening's drops count: 8, 9 and 10 go to bring 8..12 down to two, and the earlier
    // 7 are not added.
    EXPECT_EQ(q.dropped(), 3u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(11, 12));
}

TEST_F(QueueDir, TheHeadPassesOnlyAcknowledgementsWithoutAGap)
{
    tav::ReadingQueue q(dir(), 100);
    appendN(q, 6);
    // Acknowledgements out of order are remembered, but the head moves only over an unbroken run
    // from it: after 1, the run 1..3 takes it to 4; after 4, the remembered 5 carries it on to 6.
    for (std::uint64_t s : { 2, 3, 5 })
        q.acknowledge(s);
    EXPECT_EQ(q.head(), 1u);
    q.acknowledge(1);
    EXPECT_EQ(q.head(), 4u);
    q.acknowledge(4);
    EXPECT_EQ(q.head(), 6u);
    q.acknowledge(2); // again: nothing changes
    EXPECT_EQ(q.head(), 6u);
    // Records behind the head are no longer returned, leaving only 6.
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(6, 6));
}

TEST_F(QueueDir, ReadsInBatchesAcrossSegmentsAndDeletesThosePassed)
{
    // Two full segments and ten more records, which must spread over three segment files.
    const auto n = static_cast<int>(tav::ReadingQueue::kSegmentRecords * 2 + 10);
    tav::ReadingQueue q(dir(), 1'000'000);
    appendN(q, n);
    EXPECT_EQ(segments().size(), 3u);
    std::uint64_t next = 1;
    for (;;) {
        // Each batch must start at `next`, hold consecutive numbers and at most 1000 records; an
        // empty batch means everything has been read.
        const auto batch = q.read(next, 1000);
        if (batch.empty())
            break;
        ASSERT_EQ(batch.front().seq, next);
        ASSERT_EQ(batch.back().seq, next + batch.size() - 1);
        EXPECT_EQ(batch.back().payload, payload(batch.back().seq));
        for (const auto& r : batch)
            q.acknowledge(r.seq);
        next = batch.back().seq + 1;
        q.persistHead();
    }
    EXPECT_EQ(next, static_cast<std::uint64_t>(n) + 1);
    // After sync, segments wholly behind the persisted head are gone; the newest stays even with
    // no live records in it.
    q.sync();
    EXPECT_EQ(segments().size(), 1u) << "only the newest segment stays";
    EXPECT_EQ(q.size(), 0u);
    q.append(payload(q.nextSeq()));
    // Numbers carry on after the deletion, so the new record is n + 1.
    EXPECT_EQ(seqsOf(q.read(0, 10)), range(static_cast<std::uint64_t>(n) + 1, static_cast<std::uint64_t>(n) + 1));
}

TEST_F(QueueDir, AHeadSlotTornInHalfLeavesTheOtherOne)
{
    {
        tav::ReadingQueue q(dir(), 100);
        appendN(q, 4);
        q.acknowledge(1);
        q.persistHead(); // one slot: head 2
        q.acknowledge(2);
        q.persistHead(); // the other: head 3
    }
    // Damage the newer slot: the queue falls back to the older head and
    // sends record 2 again rather than lose anything.
    const int fd = ::open((dir() + "/head").c_str(), O_RDWR);
    char buf[64];
    ASSERT_EQ(::pread(fd, buf, 64, 0), 64);
    // The head file holds two 32-byte slots; the one whose byte 8 is larger is taken as the newer,
    // and its byte 16 is changed so the queue must reject that slot.
    const int newer = buf[8] > buf[32 + 8] ? 0 : 32; // generation, low byte
    buf[newer + 16] ^= 0x7F;
    ASSERT_EQ(::pwrite(fd, buf, 64, 0), 64);
    ::close(fd);
    tav::ReadingQueue q(dir(), 100);
    // The older slot's head 2 is used, so record 2 will be read again, while nextSeq stays 5 and
    // no number is given twice.
    EXPECT_EQ(q.head(), 2u);
    EXPECT_EQ(q.nextSeq(), 5u);
}

TEST_F(QueueDir, AProducerAndAConsumerAtOnce)
{
    tav::ReadingQueue q(dir(), 1'000'000);
    constexpr int kN = 20000;
    // The producer appends while this thread reads, acknowledges, syncs and persists; an empty
    // read just loops until the producer catches up, and every record must arrive in order with
    // its own payload.
    std::thread producer([&] { appendN(q, kN); });
    std::uint64_t next = 1;
    while (next <= kN) {
        for (const auto& r : q.read(next, 500)) {
            ASSERT_EQ(r.seq, next);
            ASSERT_EQ(r.payload, payload(r.seq));
            q.acknowledge(r.seq);
            ++next;
        }
        q.sync();
        q.persistHead();
    }
    producer.join();
    EXPECT_EQ(q.size(), 0u);
}

// --- damage, and files that are not the queue's -------------------------------

// Where record `seq` starts in a segment of "reading N" payloads from 1.
std::uint64_t offsetOf(std::uint64_t seq)
{
    // Each record is a 12-byte header, the payload and a 4-byte checksum; for seq 4 the three
    // records before it are 25 bytes each, so it starts at byte 75.
    std::uint64_t at = 0;
    for (std::uint64_t s = 1; s < seq; ++s)
        at += 12 + payload(s).size() + 4;
    return at;
}

// For seq 10, "reading 10" gives 12 + 10 + 4 = 26 bytes.
std::uint64_t recordBytes(std::uint64_t seq) { return 12 + payload(seq).size() + 4; }

void changeBytes(const fs::path& file, std::uint64_t at, const std::string& bytes, bool xorThem)
{
    // Reads the bytes in place and either XORs them with `bytes` or replaces them, then writes
    // them back at the same offset, so the file's size never changes.
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string buf(bytes.size(), '\0');
    ASSERT_EQ(::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at)), static_cast<ssize_t>(buf.size()));
    for (std::size_t i = 0; i < buf.size(); ++i)
        buf[i] = xorThem ? static_cast<char>(buf[i] ^ bytes[i]) : bytes[i];
    ASSERT_EQ(::pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(at)), static_cast<ssize_t>(buf.size()));
    ::close(fd);
}

struct DamageCase {
    const char* name;
    std::uint64_t from, to; // records damaged, both included
    std::uint64_t at; // bytes from the start of `from`
    std::string bytes;
    bool xorThem;
};

// Offsets inside the record: 14 falls in the payload after the 12-byte header, 22 in record 10 is
// its first checksum byte (12 + 10), and 40 zero bytes wipe all 25 bytes of record 4 and the first
// 15 of record 5.
const DamageCase kDamage[] = {
    { "one flipped bit in a payload", 4, 4, 14, std::string(1, '\x01'), true },
    { "a flipped bit in a length", 4, 4, 1, std::string(1, '\x01'), true },
    { "a seq changed", 7, 7, 4, std::string(1, '\x40'), true },
    { "zeros over two records", 4, 5, 0, std::string(40, '\0'), false },
    { "a checksum", 10, 10, 22, std::string(1, '\x80'), true },
};

std::vector<std::uint64_t> allBut(std::uint64_t n, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint64_t> out;
    for (std::uint64_t s = 1; s <= n; ++s)
        if (s < from || s > to)
            out.push_back(s);
    return out;
}

// Found while the queue is open (the newest segment) and found on opening:
// the damaged records only are lost, numbers go on past them, one note says
// where and how much, and reading again adds none.
TEST_F(QueueDir, ADamagedRecordCostsThatRecordOnly)
{
    // Each case in both modes starts from an empty queue: with reopen false the damage is met by
    // read on the queue still open, with reopen true by a newly opened queue.
    for (const bool reopen : { false, true }) {
        for (const DamageCase& c : kDamage) {
            SCOPED_TRACE(std::string(c.name) + (reopen ? ", found on opening" : ", found while open"));
            fs::remove_all(dir());
            constexpr std::uint64_t kN = 12;
            auto q = std::make_unique<tav::ReadingQueue>(dir(), 100);
            appendN(*q, static_cast<int>(kN));
            // sync first, so the records are on disk before their bytes are changed under the
            // queue.
            q->sync();
            if (reopen)
                q.reset();
            changeBytes(segments().back(), offsetOf(c.from) + c.at, c.bytes, c.xorThem);
            if (reopen)
                q = std::make_unique<tav::ReadingQueue>(dir(), 100);
            const auto got = seqsOf(q->read(0, 100));
            EXPECT_EQ(got, allBut(kN, c.from, c.to));
            const auto notes = q->takeNotes();
            ASSERT_EQ(notes.size(), 1u);
            // The note and skippedBytes must count exactly the damaged records; the two-record
            // zero case gives 25 + 25 = 50.
            std::uint64_t damagedBytes = 0;
            for (std::uint64_t s = c.from; s <= c.to; ++s)
                damagedBytes += recordBytes(s);
            EXPECT_EQ(notes[0],
                "A damaged stretch in " + segments().back().string() + " at byte " + std::to_string(offsetOf(c.from))
                    + ": " + std::to_string(damagedBytes) + " bytes skipped");
            EXPECT_EQ(q->damagedStretches(), 1u);
            EXPECT_EQ(q->skippedBytes(), damagedBytes);
            EXPECT_EQ(q->size(), got.size());
            for (std::uint64_t s : got)
                q->acknowledge(s);
            // Acknowledging only the surviving records must still carry the head past the lost
            // ones, to 13.
            EXPECT_EQ(q->head(), kN + 1) << "the head passes the lost records";
            EXPECT_EQ(q->size(), 0u);
            EXPECT_EQ(q->nextSeq(), kN + 1) << "no number is given twice";
            q->append(payload(kN + 1));
            EXPECT_EQ(seqsOf(q->read(0, 100)), range(kN + 1, kN + 1));
            // takeNotes hands each note over once, and reading again must not report the same
            // damage anew.
            EXPECT_TRUE(q->takeNotes().empty());
        }
    }
}

// Records handed to the consumer and damaged at the end of the newest
// segment: their numbers are not given again.
TEST_F(QueueDir, NumbersHandedOutAreNotGivenAgainAfterDamageAtTheEnd)
{
    {
        tav::ReadingQueue q(dir(), 100);
        appendN(q, 6);
        q.sync(); // as before sending
    }
    // Records 5 and 6 are damaged in their payloads at the end of the only segment, after a sync
    // as if they had already been handed out.
    changeBytes(segments().back(), offsetOf(5) + 14, std::string(1, '\x10'), true);
    changeBytes(segments().back(), offsetOf(6) + 14, std::string(1, '\x10'), true);
    tav::ReadingQueue q(dir(), 100);
    // Unlike the torn tail above, 5 and 6 were whole records, so their numbers stay used and the
    // next is 7.
    EXPECT_EQ(q.nextSeq(), 7u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 4));
    EXPECT_EQ(q.size(), 4u);
    // The two adjacent damaged records form one stretch and so one note.
    EXPECT_EQ(q.takeNotes().size(), 1u);
    appendN(q, 2);
    EXPECT_EQ(seqsOf(q.read(0, 100)), (std::vector<std::uint64_t> { 1, 2, 3, 4, 7, 8 }));
}

// A full segment damaged in its middle and at its end, found by reading.
TEST_F(QueueDir, DamageInAnOlderSegmentIsSkippedToo)
{
    // One full segment and five more, so two files; the older holds records from 1, which lets
    // offsetOf find record 100 in it.
    const auto n = static_cast<std::uint64_t>(tav::ReadingQueue::kSegmentRecords + 5);
    tav::ReadingQueue q(dir(), 1'000'000);
    appendN(q, static_cast<int>(n));
    ASSERT_EQ(segments().size(), 2u);
    const fs::path older = segments().front();
    changeBytes(older, offsetOf(100) + 14, std::string(1, '\x02'), true);
    // Cutting 3 bytes spoils the older segment's last record, number kSegmentRecords, besides
    // record 100 in its middle.
    fs::resize_file(older, fs::file_size(older) - 3); // the last record cut short
    std::vector<std::uint64_t> got;
    for (std::uint64_t next = 1;;) {
        const auto batch = q.read(next, 5000);
        if (batch.empty())
            break;
        for (const auto& r : batch) {
            got.push_back(r.seq);
            q.acknowledge(r.seq);
        }
        next = batch.back().seq + 1;
    }
    std::vector<std::uint64_t> want;
    for (std::uint64_t s = 1; s <= n; ++s)
        if (s != 100 && s != tav::ReadingQueue::kSegmentRecords)
            want.push_back(s);
    EXPECT_EQ(got, want);
    // One note per damaged stretch: record 100 and the cut last record.
    EXPECT_EQ(q.takeNotes().size(), 2u);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.head(), n + 1);
}

// Names it does not give, links, FIFOs, an empty segment far ahead: left
// alone, noted when they hold something, and not counted.
TEST_F(QueueDir, FilesThatAreNotTheQueuesAreLeftAlone)
{
    {
        tav::ReadingQueue q(dir(), 100);
        appendN(q, 3);
        q.sync();
    }
    const std::string d = dir() + "/";
    { std::FILE* f = std::fopen((d + "99999999999999999999.seg").c_str(), "w"); std::fputs("x", f); std::fclose(f); }
    fs::create_symlink("/dev/zero", d + "00000000000000000100.seg");
    ASSERT_EQ(::mkfifo((d + "00000000000000000200.seg").c_str(), 0644), 0);
    { std::FILE* f = std::fopen((d + "00000000000001000000.seg").c_str(), "w"); std::fclose(f); }
    // A copy of the first segment under another number.
    fs::copy_file(d + "00000000000000000001.seg", d + "00000000000000000050.seg");

    tav::ReadingQueue q(dir(), 100);
    // None of the planted files adds records or moves nextSeq past the real three.
    EXPECT_EQ(q.nextSeq(), 4u);
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 3));
    const auto notes = q.takeNotes();
    const auto noted = [&](const std::string& name, const std::string& why) {
        return std::count(notes.begin(), notes.end(), "Ignoring " + d + name + ": " + why) == 1;
    };
    EXPECT_TRUE(noted("99999999999999999999.seg", "not a name this queue gives its segments"));
    EXPECT_TRUE(noted("00000000000000000100.seg", "not a regular file"));
    EXPECT_TRUE(noted("00000000000000000200.seg", "not a regular file"));
    EXPECT_TRUE(noted("00000000000000000050.seg", "its records are not the ones its name says"));
    // Exactly four notes: the empty file numbered 1000000 holds nothing and so is not noted.
    EXPECT_EQ(notes.size(), 4u);
    q.append(payload(4));
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 4));
    // Ignored files stay on disk.
    EXPECT_TRUE(fs::exists(d + "99999999999999999999.seg"));
}

TEST_F(QueueDir, AHeadOrLockThatIsNotAFileIsRefused)
{
    // A FIFO in place of any of the three files must make the constructor throw a QueueError
    // naming that file's path.
    for (const char* name : { "head", "lock", "next" }) {
        SCOPED_TRACE(name);
        fs::remove_all(dir());
        fs::create_directories(dir());
        ASSERT_EQ(::mkfifo((dir() + "/" + name).c_str(), 0644), 0);
        try {
            tav::ReadingQueue q(dir(), 100);
            ADD_FAILURE() << "opened";
        } catch (const tav::QueueError& e) {
            EXPECT_EQ(std::string(e.what()), dir() + "/" + name + " is not a regular file");
        }
    }
}

} // namespace
