/*
 * Holds a log's text as a list of chunks, each a string of whole blocks that each end in CR LF
 * plus a 32-bit start offset per block, and keeps in m_first the number of each chunk's first
 * block so that locate() can find any block by binary search. An edit changes the bytes of the
 * chunks it touches and shifts that chunk's later offsets. It then rebuilds m_first past the
 * changed chunk with renumberFrom(), and splitIfLarge() and mergeIfSmall() keep chunk sizes near
 * m_chunkBytes. Appending fills the last chunk until it reaches m_chunkBytes and then starts a new
 * one. The last block's trailing CR LF is not part of the text, so textBytes(), lastBlockEmpty()
 * and forEachPiece() each leave it out.
 */
#include "logview/logtext.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tav {
namespace {

constexpr std::string_view kBreak = "\r\n";

// Spare capacity above this share of the size is given back when a chunk is
// full: the chunks of a long log must not hold half again their bytes.
bool wasteful(std::size_t size, std::size_t capacity)
{
    // For example, a size of 65536 may keep up to 8256 spare bytes, so a chunk reserved at 64 KiB
    // + 256 is left as it is.
    return capacity - size > size / 8 + 64;
}

void trim(std::string& text)
{
    if (wasteful(text.size(), text.capacity()))
        text.shrink_to_fit();
}

void trim(std::vector<std::uint32_t>& starts)
{
    // Compared in bytes: 1000 offsets (4000 bytes) may keep 564 spare bytes, that is 141 unused
    // slots.
    if (wasteful(starts.size() * sizeof(std::uint32_t), starts.capacity() * sizeof(std::uint32_t)))
        starts.shrink_to_fit();
}

std::uint32_t offset32(std::size_t offset)
{
    // Checked only where assertions are enabled.
    assert(offset <= std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(offset);
}

// A paste is put in in parts of at most this many bytes, so that no chunk's
// offsets overflow before it is split.
constexpr std::size_t kInsertBatchBytes = std::size_t{256} << 20;

} // namespace

LogText::LogText(std::size_t chunkBytes)
    : m_chunkBytes(std::max<std::size_t>(chunkBytes, 1))
{
    // The empty text: one empty block at offset 0 with the CR LF that every block carries.
    m_chunks.push_back(Chunk{std::string(kBreak), {0}});
    m_first.push_back(0);
}

LogText::Location LogText::locate(std::size_t block) const
{
    assert(block < m_blockCount);
    const auto next = std::upper_bound(m_first.begin(), m_first.end(), block);
    // Example: with m_first {0, 100, 250}, block 120 gives upper_bound at 250, so chunk 1, index
    // 20. This needs m_first sorted and every chunk to hold at least one block.
    const auto chunk = static_cast<std::size_t>(next - m_first.begin()) - 1;
    return {chunk, block - m_first[chunk]};
}

std::size_t LogText::blockEnd(const Chunk& chunk, std::size_t index) const
{
    // The next block's start, or the text's end for the chunk's last block, lies just past this
    // block's CR LF.
    const std::size_t next = index + 1 < chunk.starts.size() ? chunk.starts[index + 1] : chunk.text.size();
    return next - kBreak.size();
}

std::string_view LogText::block(std::size_t index) const
{
    const Location at = locate(index);
    const Chunk& chunk = m_chunks[at.chunk];
    const std::size_t begin = chunk.starts[at.index];
    return std::string_view(chunk.text).substr(begin, blockEnd(chunk, at.index) - begin);
}

bool LogText::lastBlockEmpty() const
{
    const Chunk& last = m_chunks.back();
    return last.starts.back() + kBreak.size() == last.text.size();
}

std::size_t LogText::textBytes() const
{
    std::size_t bytes = 0;
    for (const Chunk& chunk : m_chunks)
        bytes += chunk.text.size();
    // The last block's CR LF is not saved.
    return bytes - kBreak.size();
}

std::size_t LogText::heldBytes() const
{
    std::size_t bytes = m_chunks.capacity() * sizeof(Chunk) + m_first.capacity() * sizeof(std::size_t);
    for (const Chunk& chunk : m_chunks)
        bytes += chunk.text.capacity() + 1 + chunk.starts.capacity() * sizeof(std::uint32_t);
    return bytes;
}

std::vector<std::string_view> LogText::pieces() const
{
    std::vector<std::string_view> out;
    out.reserve(m_chunks.size());
    forEachPiece([&](std::string_view piece) { out.push_back(piece); });
    return out;
}

LogText::Place LogText::insert(Place at, std::span<const std::string_view> lines)
{
    if (lines.empty())
        return at;
    // A large paste goes in in parts: the first part continues the block at
    // `at`, every later one begins with an empty piece that continues the
    // block the part before ended in.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i].size() + kBreak.size();
        if (bytes > kInsertBatchBytes && i + 1 < lines.size()) {
            Place end = insert(at, lines.first(i + 1));
            // The leading empty line makes the next call continue the block where the first part
            // ended, before the old tail, rather than begin a new one.
            std::vector<std::string_view> rest{std::string_view()};
            rest.insert(rest.end(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
            return insert(end, rest);
        }
    }

    const Location loc = locate(at.block);
    Chunk& chunk = m_chunks[loc.chunk];
    const std::size_t begin = chunk.starts[loc.index];
    const std::size_t length = blockEnd(chunk, loc.index) - begin;
    assert(at.offset <= length);
    const std::size_t tail = length - at.offset;
    const std::size_t count = lines.size();
    // Count lines need count - 1 new breaks. The block's own CR LF and its tail stay after the
    // inserted bytes.
    std::size_t added = kBreak.size() * (count - 1);
    for (std::string_view line : lines) {
        if (line.size() > kMaxBlockBytes)
            throw std::length_error("a line of the log is too long");
        added += line.size();
    }
    // Example: block "hello", offset 2, lines {"X", "Y"}: the first block becomes "heX" (2 + 1)
    // and the last becomes "Yllo" (1 + 3). A single "X" makes "heXllo" (2 + 1 + 3).
    const std::size_t firstLength = at.offset + lines.front().size() + (count == 1 ? tail : 0);
    const std::size_t lastLength = lines.back().size() + tail;
    if (firstLength > kMaxBlockBytes || lastLength > kMaxBlockBytes)
        throw std::length_error("a line of the log is too long");

    // The new bytes go in in one move of the chunk's rest.
    const std::size_t pos = begin + at.offset;
    // A gap of `added` bytes is opened and then filled by the loop, so the chunk's rest moves only
    // once.
    chunk.text.insert(pos, added, '\0');
    char* out = chunk.text.data() + pos;
    std::vector<std::uint32_t> starts;
    starts.reserve(count - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            std::memcpy(out, kBreak.data(), kBreak.size());
            out += kBreak.size();
            // Each new start is absolute within chunk.text and falls just past the CR LF written
            // before it.
            starts.push_back(offset32(static_cast<std::size_t>(out - chunk.text.data())));
        }
        std::memcpy(out, lines[i].data(), lines[i].size());
        out += lines[i].size();
    }
    // The old later blocks moved by `added`. The new starts are put in afterwards so that they
    // aren't shifted as well.
    for (std::size_t i = loc.index + 1; i < chunk.starts.size(); ++i)
        chunk.starts[i] = offset32(chunk.starts[i] + added);
    chunk.starts.insert(chunk.starts.begin() + static_cast<std::ptrdiff_t>(loc.index) + 1, starts.begin(),
        starts.end());
    m_blockCount += count - 1;
    // Later chunks' first block numbers change only when blocks were added.
    if (count > 1)
        renumberFrom(loc.chunk + 1);
    splitIfLarge(loc.chunk);
    // For {"X", "Y"} at {b, 2} this is {b + 1, 1}; for a single "X" it is {b, 3}.
    return {at.block + count - 1, (count == 1 ? at.offset : 0) + lines.back().size()};
}

void LogText::remove(Place from, Place to)
{
    // An empty or reversed range changes nothing.
    if (to.block < from.block || (to.block == from.block && to.offset <= from.offset))
        return;
    const Location a = locate(from.block);
    const Location b = locate(to.block);
    Chunk& first = m_chunks[a.chunk];
    const std::size_t pf = first.starts[a.index] + from.offset;
    if (a.chunk == b.chunk) {
        const std::size_t pt = first.starts[b.index] + to.offset;
        // The length of the block left once from's head joins to's tail, checked before anything
        // changes.
        const std::size_t joined = from.offset + (blockEnd(first, b.index) - pt);
        if (joined > kMaxBlockBytes)
            throw std::length_error("a line of the log is too long");
        const std::size_t gone = pt - pf;
        // The erased bytes include the CR LFs from from's block through the block before to's, so
        // the head runs straight into to's tail.
        first.text.erase(pf, gone);
        const auto starts = first.starts.begin();
        first.starts.erase(starts + static_cast<std::ptrdiff_t>(a.index) + 1,
            starts + static_cast<std::ptrdiff_t>(b.index) + 1);
        for (std::size_t i = a.index + 1; i < first.starts.size(); ++i)
            first.starts[i] = offset32(first.starts[i] - gone);
    } else {
        Chunk& last = m_chunks[b.chunk];
        const std::size_t pt = last.starts[b.index] + to.offset;
        const std::size_t joined = from.offset + (blockEnd(last, b.index) - pt);
        if (joined > kMaxBlockBytes)
            throw std::length_error("a line of the log is too long");
        // The first chunk keeps from's head. The last chunk's bytes from pt on (to's tail and the
        // blocks after it) are moved onto it, with their starts rebased from pt to pf.
        first.text.resize(pf);
        first.starts.resize(a.index + 1);
        first.text.append(last.text, pt);
        for (std::size_t i = b.index + 1; i < last.starts.size(); ++i)
            first.starts.push_back(offset32(last.starts[i] - pt + pf));
        const auto chunks = m_chunks.begin();
        // Chunks a + 1 through b go, the last included, since its remaining bytes now sit in
        // `first`.
        m_chunks.erase(chunks + static_cast<std::ptrdiff_t>(a.chunk) + 1,
            chunks + static_cast<std::ptrdiff_t>(b.chunk) + 1);
    }
    m_blockCount -= to.block - from.block;
    renumberFrom(a.chunk + 1);
    splitIfLarge(a.chunk);
    // Split first, so that merging sees the chunk's final size.
    mergeIfSmall(a.chunk);
}

void LogText::appendToLastBlock(std::string_view utf8)
{
    Chunk& last = m_chunks.back();
    // The last block's length is the text size minus its CR LF minus its start.
    if (last.text.size() - kBreak.size() - last.starts.back() + utf8.size() > kMaxBlockBytes)
        throw std::length_error("a line of the log is too long");
    // The text goes in before the trailing CR LF, which stays the chunk's final bytes.
    last.text.insert(last.text.size() - kBreak.size(), utf8);
}

void LogText::appendBreak()
{
    Chunk& last = m_chunks.back();
    if (last.text.size() >= m_chunkBytes) {
        // The old last block's break is now a real one; the new empty block
        // begins a chunk of its own.
        trim(last.text);
        trim(last.starts);
        // m_blockCount is still the old count, which is the number of the new block.
        m_first.push_back(m_blockCount);
        startChunk();
    } else {
        // The new block begins past the old block's CR LF and gets a CR LF of its own.
        last.starts.push_back(offset32(last.text.size()));
        last.text += kBreak;
    }
    ++m_blockCount;
}

void LogText::startChunk()
{
    // Room for a chunk's worth of appended lines, so that appending never
    // moves a chunk's bytes.
    Chunk chunk;
    chunk.text.reserve(m_chunkBytes + 256);
    chunk.text = kBreak;
    // The line count is guessed from the chunk before. It is read before push_back may move
    // m_chunks.
    chunk.starts.reserve(m_chunks.back().starts.size() + 16);
    chunk.starts.push_back(0);
    m_chunks.push_back(std::move(chunk));
}

void LogText::splitIfLarge(std::size_t index)
{
    if (m_chunks[index].text.size() <= 2 * m_chunkBytes)
        return;
    Chunk& chunk = m_chunks[index];
    const std::size_t n = chunk.starts.size();
    std::vector<Chunk> parts;
    std::size_t keep = 0; // blocks the chunk itself keeps
    for (std::size_t i = 0; i < n;) {
        const std::size_t begin = chunk.starts[i];
        std::size_t j = i + 1;
        // A block joins the part while it begins less than m_chunkBytes past the part's start.
        // With m_chunkBytes 10, starts {0, 4, 8, 12, 30} and size 40, the parts are blocks 0–2
        // (kept), block 3 and block 4.
        while (j < n && chunk.starts[j] - begin < m_chunkBytes)
            ++j;
        if (i == 0) {
            keep = j;
        } else {
            const std::size_t end = j < n ? chunk.starts[j] : chunk.text.size();
            Chunk part;
            part.text.assign(chunk.text, begin, end - begin);
            part.starts.reserve(j - i);
            for (std::size_t k = i; k < j; ++k)
                part.starts.push_back(offset32(chunk.starts[k] - begin));
            parts.push_back(std::move(part));
        }
        i = j;
    }
    if (parts.empty())
        return; // one block, larger than a chunk
    // Done before m_chunks.insert, which may reallocate and leave `chunk` dangling.
    chunk.text.resize(chunk.starts[keep]);
    chunk.text.shrink_to_fit();
    chunk.starts.resize(keep);
    chunk.starts.shrink_to_fit();
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::make_move_iterator(parts.begin()),
        std::make_move_iterator(parts.end()));
    renumberFrom(index + 1);
}

void LogText::mergeIfSmall(std::size_t index)
{
    // Removing text leaves chunks smaller; one that falls below a quarter is
    // joined to a neighbour, so the chunks stay few however the log is edited.
    if (m_chunks.size() < 2 || m_chunks[index].text.size() >= m_chunkBytes / 4)
        return;
    std::size_t into = index;
    // The chunk joins its next chunk when together they fit in twice m_chunkBytes, otherwise the
    // one before it; if neither fits, it stays as it is.
    if (index + 1 == m_chunks.size()
        || m_chunks[index].text.size() + m_chunks[index + 1].text.size() > 2 * m_chunkBytes) {
        if (index == 0 || m_chunks[index - 1].text.size() + m_chunks[index].text.size() > 2 * m_chunkBytes)
            return;
        into = index - 1;
    }
    Chunk& target = m_chunks[into];
    Chunk& source = m_chunks[into + 1];
    const std::size_t base = target.text.size();
    target.text += source.text;
    for (std::uint32_t start : source.starts)
        target.starts.push_back(offset32(start + base));
    m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(into) + 1);
    renumberFrom(into + 1);
}

void LogText::renumberFrom(std::size_t chunk)
{
    m_first.resize(m_chunks.size());
    m_first[0] = 0;
    // Entries before `chunk` are taken as correct. Each later entry adds the block count of the
    // chunk before it, so the chunk whose count changed must lie before `chunk`.
    for (std::size_t i = std::max<std::size_t>(chunk, 1); i < m_chunks.size(); ++i)
        m_first[i] = m_first[i - 1] + m_chunks[i - 1].starts.size();
}

LogText LogText::fromChunks(std::vector<Chunk> chunks, std::size_t chunkBytes)
{
    LogText text(chunkBytes);
    // The one empty chunk from the constructor is replaced by the given chunks, whose CR LF layout
    // is taken as it is.
    text.adopt(std::move(chunks));
    return text;
}

void LogText::adopt(std::vector<Chunk> chunks)
{
    assert(!chunks.empty());
    m_chunks = std::move(chunks);
    m_blockCount = 0;
    for (const Chunk& chunk : m_chunks)
        m_blockCount += chunk.starts.size();
    renumberFrom(0);
}

} // namespace tav
