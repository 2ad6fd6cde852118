#include "logview/logtextbuilder.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tav {
namespace {

constexpr std::string_view kBreak = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The bytes of a 64-byte block that end a line (CR, LF) or belong to a
// multi-byte sequence, one bit each, bit i for byte i. This reads every byte
// of a file being opened, so it looks at sixteen at a time.
struct Marks {
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t high = 0;
};

Marks marks64(const char* bytes)
{
    Marks m;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        m.cr |= std::uint64_t{crs} << (16 * k);
        m.lf |= std::uint64_t{lfs} << (16 * k);
        m.high |= std::uint64_t{high} << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            m.cr |= std::uint64_t{1} << i;
        else if (c == '\n')
            m.lf |= std::uint64_t{1} << i;
        else if (c >= 0x80)
            m.high |= std::uint64_t{1} << i;
    }
#endif
    return m;
}

#if defined(__SSE2__) && defined(__GNUC__)
__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}
#endif

// Clears the upper halves of the AVX registers where the processor has
// them. Code elsewhere in the window's thread (a library of the window
// system) may leave them set, and then each SSE instruction of that thread
// waits to merge with them: reading a log took four times as long in the
// window as on its own. Once per block read ends that.
void settleVectorRegisters()
{
#if defined(__SSE2__) && defined(__GNUC__)
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    if (avx)
        zeroUpperHalves();
#endif
}

// The length of the well-formed UTF-8 sequence at `s` (Unicode's table of
// well-formed byte sequences: no overlong form, no surrogate, nothing above
// U+10FFFF); 0 when it is not one; -1 when the bytes so far are a valid start
// but `available` ends before the sequence does.
int sequenceLength(const char* s, std::size_t available)
{
    const auto lead = static_cast<unsigned char>(s[0]);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= available)
            return -1;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool wasteful(std::size_t size, std::size_t capacity)
{
    return capacity - size > size / 8 + 64;
}

} // namespace

bool LogTextBuilder::localeIsUtf8()
{
    // Characters of one to four bytes decode alike in both only when the
    // locale's encoding is UTF-8 (always so where Qt takes the locale to be
    // UTF-8, as on Linux).
    static const bool utf8 = [] {
        const QByteArray probe("a\xC3\xA9\xE6\xB8\xA9\xF0\x9F\x98\x80");
        const QString text = QString::fromUtf8(probe);
        return QString::fromLocal8Bit(probe) == text && text.toLocal8Bit() == probe;
    }();
    return utf8;
}

LogTextBuilder::LogTextBuilder(Encoding encoding)
    : LogTextBuilder(encoding, Limits{})
{
}

LogTextBuilder::LogTextBuilder(Encoding encoding, Limits limits, std::size_t chunkBytes)
    : m_encoding(encoding)
    , m_limits(limits)
    , m_chunkBytes(std::max<std::size_t>(chunkBytes, 1))
    , m_keepValid(encoding == Encoding::Utf8 || localeIsUtf8())
{
    // A block must stay within what a chunk's offsets reach (checked again
    // after decoding, which may make a line longer).
    m_limits.lineBytes = std::min(m_limits.lineBytes, LogText::kMaxBlockBytes);
    m_in.reserve(m_chunkBytes);
}

std::span<char> LogTextBuilder::room()
{
    const std::size_t size = m_in.size();
    // A chunk's worth; a line longer than that makes the buffer grow.
    const std::size_t capacity = size < m_chunkBytes ? m_chunkBytes : size + size / 2 + 16;
    // The caller writes into the tail, which add() trims to what was written.
    m_in.resize(capacity);
    m_pendingSize = size;
    return {m_in.data() + size, capacity - size};
}

bool LogTextBuilder::add(std::size_t count)
{
    assert(!m_finished && m_pendingSize + count <= m_in.size());
    m_in.resize(m_pendingSize + count);
    m_pendingSize = m_in.size();
    if (m_fault != Fault::None)
        return false;
    scan(false);
    if (m_fault != Fault::None)
        return false;
    if (m_lineStart > 0 && m_in.size() >= m_chunkBytes)
        seal(false);
    return !overLimit();
}

bool LogTextBuilder::add(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::span<char> space = room();
        const std::size_t n = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), n);
        if (!add(n))
            return false;
        bytes.remove_prefix(n);
    }
    return m_fault == Fault::None;
}

void LogTextBuilder::scan(bool atEnd)
{
    settleVectorRegisters();
    const char* const bytes = m_in.data();
    const std::size_t end = m_in.size();
    // Bytes before `p` are scanned; the blocks of 64 begin where the last
    // one's work ended, so that a bit below `p` is a byte already taken (the
    // rest of a sequence, the LF of a CR LF).
    std::size_t p = m_scanned;
    while (p < end) {
        const std::size_t base = p;
        const std::size_t n = std::min<std::size_t>(64, end - base);
        Marks marks;
        if (n == 64) {
            marks = marks64(bytes + base);
        } else {
            // The last bytes, padded with NUL, which marks nothing.
            char block[64] = {};
            std::memcpy(block, bytes + base, n);
            marks = marks64(block);
        }
        if (n == 64 && marks.high == 0 && m_lineValid && !m_firstLine && m_keepValid
            && m_limits.lineBytes >= 64) {
            // A block of ASCII lines, each ending in the block, as a log has
            // them: no byte is looked at one by one.
            const std::uint64_t crs = marks.cr;
            const std::uint64_t lfs = marks.lf;
            const std::size_t first = static_cast<std::size_t>(std::countr_zero(crs | lfs | (std::uint64_t{1} << 63)));
            if (base + first - m_lineStart <= m_limits.lineBytes) {
                if (!m_rewriting && (crs << 1) == lfs && (crs >> 63) == 0) {
                    // CR LF after every line: they stay where they were read.
                    for (std::uint64_t ends = crs; ends != 0; ends &= ends - 1) {
                        m_starts.push_back(static_cast<std::uint32_t>(m_lineStart));
                        m_lineStart = base + static_cast<std::size_t>(std::countr_zero(ends)) + 2;
                    }
                    p = base + 64;
                    continue;
                }
                if (m_rewriting && (crs == 0 || lfs == 0)) {
                    // A lone LF, or a lone CR, after every line: each is
                    // written as CR LF with the line before it. (A CR at the
                    // block's end may have its LF next: that block is taken
                    // byte by byte.)
                    if ((crs >> 63) == 0) {
                        for (std::uint64_t e = crs | lfs; e != 0; e &= e - 1) {
                            const std::size_t q = base + static_cast<std::size_t>(std::countr_zero(e));
                            const std::size_t length = q - m_lineStart;
                            m_starts.push_back(static_cast<std::uint32_t>(m_outSize));
                            char* out = outRoom(length + kBreak.size());
                            std::memcpy(out, bytes + m_lineStart, length);
                            out[length] = '\r';
                            out[length + 1] = '\n';
                            m_outSize += length + kBreak.size();
                            m_lineStart = q + 1;
                        }
                        p = base + 64;
                        continue;
                    }
                }
            }
        }
        for (std::uint64_t special = marks.cr | marks.lf | marks.high; special != 0; special &= special - 1) {
            const std::size_t q = base + static_cast<std::size_t>(std::countr_zero(special));
            if (q < p)
                continue;
            const auto c = static_cast<unsigned char>(bytes[q]);
            if (c >= 0x80) {
                const int length = sequenceLength(bytes + q, end - q);
                if (length < 0 && !atEnd) {
                    m_scanned = q; // the rest of the sequence is still to come
                    return;
                }
                if (length > 0) {
                    p = q + static_cast<std::size_t>(length);
                } else {
                    m_lineValid = false;
                    p = q + 1;
                }
                continue;
            }
            std::size_t breakBytes = 1;
            if (c == '\r') {
                if (q + 1 == end && !atEnd) {
                    m_scanned = q; // an LF may follow
                    return;
                }
                if (q + 1 < end && bytes[q + 1] == '\n')
                    breakBytes = 2;
            }
            if (q - m_lineStart > m_limits.lineBytes) {
                m_fault = Fault::LineTooLong;
                return;
            }
            completeLine(q, breakBytes);
            if (m_fault != Fault::None)
                return;
            p = q + breakBytes;
            m_lineStart = p;
            m_lineValid = true;
            m_firstLine = false;
        }
        p = std::max(p, base + n);
    }
    m_scanned = p;
    if (m_scanned - m_lineStart > m_limits.lineBytes)
        m_fault = Fault::LineTooLong;
}

char* LogTextBuilder::outRoom(std::size_t bytes)
{
    if (m_out.size() - m_outSize < bytes)
        m_out.resize(std::max(m_outSize + bytes, m_out.size() + m_out.size() / 2 + 64));
    return m_out.data() + m_outSize;
}

void LogTextBuilder::completeLine(std::size_t end, std::size_t breakBytes)
{
    const std::size_t length = end - m_lineStart;
    const char* const line = m_in.data() + m_lineStart;
    const bool marked = m_firstLine && m_encoding == Encoding::Locale
                        && std::string_view(line, length).starts_with(kByteOrderMark);
    const bool keep = m_keepValid && m_lineValid && !marked;
    if (!m_rewriting) {
        // A line as the program writes it stays where it was read.
        if (keep && breakBytes == 2) {
            m_starts.push_back(static_cast<std::uint32_t>(m_lineStart));
            return;
        }
        if (keep && breakBytes == 0 && end == m_in.size()) {
            m_starts.push_back(static_cast<std::uint32_t>(m_lineStart));
            m_in += kBreak;
            return;
        }
        // From here on the chunk is written anew, beginning with the lines
        // before this one as they were read. A break rewritten adds a byte to
        // a line of some thirty; the chunk written anew before this one tells
        // how many that came to, and what a chunk holds beyond its text stays
        // unused.
        const std::size_t expected = std::max(m_chunkBytes, m_in.size());
        const std::size_t added = m_rewrittenAdded ? *m_rewrittenAdded + *m_rewrittenAdded / 32 : expected / 16;
        m_out.resize(expected + added + 64);
        std::memcpy(m_out.data(), m_in.data(), m_lineStart);
        m_outSize = m_lineStart;
        m_rewriting = true;
    }
    m_starts.push_back(static_cast<std::uint32_t>(m_outSize));
    if (keep) {
        char* out = outRoom(length + kBreak.size());
        std::memcpy(out, line, length);
        std::memcpy(out + length, kBreak.data(), kBreak.size());
        m_outSize += length + kBreak.size();
    } else {
        appendDecoded(end, breakBytes);
    }
}

void LogTextBuilder::appendDecoded(std::size_t end, std::size_t breakBytes)
{
    // The line is decoded with its break, so that a sequence cut short by the
    // break decodes as it does in the whole file; the break is then dropped.
    // Only the first line of a file loses a byte order mark, as QString's
    // decoding of the whole file would have it.
    QStringDecoder::Flags flags = QStringDecoder::Flag::Stateless;
    if (!(m_firstLine && m_encoding == Encoding::Locale))
        flags |= QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder decoder(m_encoding == Encoding::Locale ? QStringDecoder::System : QStringDecoder::Utf8, flags);
    const auto length = static_cast<qsizetype>(end + breakBytes - m_lineStart);
    QString text = decoder(QByteArrayView(m_in.data() + m_lineStart, length));
    text.chop(static_cast<qsizetype>(breakBytes));
    const QByteArray utf8 = text.toUtf8();
    const auto size = static_cast<std::size_t>(utf8.size());
    if (size > LogText::kMaxBlockBytes) {
        m_fault = Fault::LineTooLong;
        return;
    }
    char* out = outRoom(size + kBreak.size());
    std::memcpy(out, utf8.constData(), size);
    std::memcpy(out + size, kBreak.data(), kBreak.size());
    m_outSize += size + kBreak.size();
}

void LogTextBuilder::seal(bool last)
{
    LogText::Chunk chunk;
    if (m_rewriting) {
        m_rewrittenAdded = m_outSize > m_lineStart ? m_outSize - m_lineStart : 0;
        m_out.resize(m_outSize);
        chunk.text = std::move(m_out);
        m_out = std::string();
        m_outSize = 0;
        m_in.erase(0, m_lineStart);
        if (m_in.capacity() > 4 * std::max(m_chunkBytes, m_in.size())) {
            // The buffer grew for a long line; the lines after it need less.
            std::string next;
            next.reserve(std::max(m_chunkBytes, m_in.size()));
            next.assign(m_in);
            m_in = std::move(next);
        }
        m_rewriting = false;
    } else {
        // The lines stay in the buffer they were read into; the line not yet
        // complete moves to a new one.
        std::string next;
        next.reserve(std::max(m_chunkBytes, m_in.size() - m_lineStart));
        next.assign(m_in, m_lineStart);
        chunk.text = std::move(m_in);
        chunk.text.resize(m_lineStart);
        m_in = std::move(next);
    }
    if (wasteful(chunk.text.size(), chunk.text.capacity()))
        chunk.text.shrink_to_fit();
    m_scanned -= m_lineStart;
    m_lineStart = 0;
    m_pendingSize = m_in.size();
    const std::size_t lines = m_starts.size();
    m_sealedLines += lines;
    chunk.starts = std::move(m_starts);
    if (wasteful(lines * sizeof(std::uint32_t), chunk.starts.capacity() * sizeof(std::uint32_t)))
        chunk.starts.shrink_to_fit();
    m_starts = {};
    // The next chunk holds about as many lines.
    m_starts.reserve(lines + lines / 64 + 16);
    m_held += chunk.text.capacity() + 1 + chunk.starts.capacity() * sizeof(std::uint32_t);
    m_chunks.push_back(std::move(chunk));
    if (m_onPiece) {
        const std::string& text = m_chunks.back().text;
        const std::size_t size = last ? text.size() - kBreak.size() : text.size();
        if (size > 0)
            m_onPiece(std::string_view(text.data(), size));
    }
}

bool LogTextBuilder::overLimit()
{
    const std::size_t held = m_held + m_chunks.size() * sizeof(LogText::Chunk) + m_in.capacity() + m_out.capacity()
                             + m_starts.capacity() * sizeof(std::uint32_t)
                             + (m_sealedLines + m_starts.size()) * m_limits.bytesPerLineBeside;
    if (held > m_limits.heldBytes && m_fault == Fault::None)
        m_fault = Fault::TooLarge;
    return m_fault != Fault::None;
}

bool LogTextBuilder::finish()
{
    assert(!m_finished);
    m_finished = true;
    if (m_fault != Fault::None)
        return false;
    m_in.resize(m_pendingSize);
    // A CR at the very end is a lone CR; a sequence cut off by the end is
    // invalid.
    scan(true);
    if (m_fault != Fault::None)
        return false;
    completeLine(m_in.size(), 0);
    if (m_fault != Fault::None)
        return false;
    m_lineStart = m_scanned = m_in.size();
    seal(true);
    return !overLimit();
}

LogText LogTextBuilder::take()
{
    assert(m_finished && m_fault == Fault::None);
    std::vector<LogText::Chunk> chunks;
    chunks.reserve(m_chunks.size());
    for (LogText::Chunk& chunk : m_chunks)
        chunks.push_back(std::move(chunk));
    m_chunks.clear();
    return LogText::fromChunks(std::move(chunks), m_chunkBytes);
}

} // namespace tav
