// The on-disk reading queue: numbering across reopenings, a torn record at
// the end, the maximum, acknowledgements out of order, segments.
#include "mqtt/readingqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class QueueDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavrelon-queue-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string dir() const { return m_dir + "/q"; }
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

std::string payload(std::uint64_t seq) { return "reading " + std::to_string(seq); }

void appendN(tav::ReadingQueue& q, int n)
{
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
    EXPECT_EQ(q.head(), 7u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(7, 8));
    EXPECT_EQ(q.nextSeq(), 9u);
}

TEST_F(QueueDir, ASecondProcessIsRefusedTheFolder)
{
    tav::ReadingQueue q(dir(), 10);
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
        fs::remove_all(dir());
        {
            tav::ReadingQueue q(dir(), 100);
            appendN(q, 4);
        }
        const fs::path seg = segments().back();
        const auto size = fs::file_size(seg);
        if (c.cutBytes)
            fs::resize_file(seg, size - static_cast<std::uintmax_t>(c.cutBytes));
        if (c.flipFromEnd) {
            std::FILE* f = std::fopen(seg.c_str(), "r+b");
            std::fseek(f, -c.flipFromEnd, SEEK_END);
            const int b = std::fgetc(f);
            std::fseek(f, -c.flipFromEnd, SEEK_END);
            std::fputc(b ^ 0x20, f);
            std::fclose(f);
        }
        tav::ReadingQueue q(dir(), 100);
        EXPECT_GT(q.repairedBytes(), 0u);
        EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 3));
        // Record 4 was never whole, so nobody has seen its number.
        EXPECT_EQ(q.nextSeq(), 4u);
        q.append(payload(4));
        q.append(payload(5));
        EXPECT_EQ(seqsOf(q.read(0, 100)), range(1, 5));
    }
}

TEST_F(QueueDir, BeyondTheMaximumTheOldestAreDroppedAndCounted)
{
    {
        tav::ReadingQueue q(dir(), 5);
        appendN(q, 12);
        EXPECT_EQ(q.size(), 5u);
        EXPECT_EQ(q.dropped(), 7u);
        EXPECT_EQ(seqsOf(q.read(1, 100)), range(8, 12));
        q.persistHead();
    }
    // A smaller maximum on the next run drops at the opening.
    tav::ReadingQueue q(dir(), 2);
    EXPECT_EQ(q.dropped(), 3u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(11, 12));
}

TEST_F(QueueDir, TheHeadPassesOnlyAcknowledgementsWithoutAGap)
{
    tav::ReadingQueue q(dir(), 100);
    appendN(q, 6);
    for (std::uint64_t s : { 2, 3, 5 })
        q.acknowledge(s);
    EXPECT_EQ(q.head(), 1u);
    q.acknowledge(1);
    EXPECT_EQ(q.head(), 4u);
    q.acknowledge(4);
    EXPECT_EQ(q.head(), 6u);
    q.acknowledge(2); // again: nothing changes
    EXPECT_EQ(q.head(), 6u);
    EXPECT_EQ(seqsOf(q.read(0, 100)), range(6, 6));
}

TEST_F(QueueDir, ReadsInBatchesAcrossSegmentsAndDeletesThosePassed)
{
    const auto n = static_cast<int>(tav::ReadingQueue::kSegmentRecords * 2 + 10);
    tav::ReadingQueue q(dir(), 1'000'000);
    appendN(q, n);
    EXPECT_EQ(segments().size(), 3u);
    std::uint64_t next = 1;
    for (;;) {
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
    q.sync();
    EXPECT_EQ(segments().size(), 1u) << "only the newest segment stays";
    EXPECT_EQ(q.size(), 0u);
    q.append(payload(q.nextSeq()));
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
    const int newer = buf[8] > buf[32 + 8] ? 0 : 32; // generation, low byte
    buf[newer + 16] ^= 0x7F;
    ASSERT_EQ(::pwrite(fd, buf, 64, 0), 64);
    ::close(fd);
    tav::ReadingQueue q(dir(), 100);
    EXPECT_EQ(q.head(), 2u);
    EXPECT_EQ(q.nextSeq(), 5u);
}

TEST_F(QueueDir, AProducerAndAConsumerAtOnce)
{
    tav::ReadingQueue q(dir(), 1'000'000);
    constexpr int kN = 20000;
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

} // namespace
