#include "legacy_logtextbuilder.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tav::bench {
namespace {

constexpr std::string_view kBreak = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first CR, LF or byte of a multi-byte sequence at or after `p`; `end`
// when there is none. This loop reads every byte of a file being opened, so
// it looks at sixteen at a time.
std::size_t findSpecial(const char* bytes, std::size_t p, std::size_t end)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; p + 16 <= end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), v);
        if (const int mask = _mm_movemask_epi8(special))
            return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(bytes[p]);
        if (c == '\r' || c == '\n' || c >= 0x80)
            return p;
    }
    return end;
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

bool LegacyLogTextBuilder::localeIsUtf8()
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

LegacyLogTextBuilder::LegacyLogTextBuilder(Encoding encoding)
    : LegacyLogTextBuilder(encoding, Limits{})
{
}

LegacyLogTextBuilder::LegacyLogTextBuilder(Encoding encoding, Limits limits, std::size_t chunkBytes)
    : m_encoding(encoding)
    , m_limits(limits)
    , m_chunkBytes(std::max<std::size_t>(chunkBytes, 1))
    , m_keepValid(encoding == Encoding::Utf8 || localeIsUtf8())
{
    // Decoding makes at most three bytes of one, and a block must stay within
    // what a chunk's offsets reach.
    m_limits.lineBytes = std::min(m_limits.lineBytes, tav::LogText::kMaxBlockBytes / 3);
    m_in.reserve(m_chunkBytes);
}

std::span<char> LegacyLogTextBuilder::room()
{
    const std::size_t size = m_in.size();
    // A chunk's worth; a line longer than that makes the buffer grow.
    const std::size_t capacity = size < m_chunkBytes ? m_chunkBytes : size + size / 2 + 16;
    // The caller writes into the tail, which add() trims to what was written.
    m_in.resize(capacity);
    m_pendingSize = size;
    return {m_in.data() + size, capacity - size};
}

bool LegacyLogTextBuilder::add(std::size_t count)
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
        seal();
    return !overLimit();
}

bool LegacyLogTextBuilder::add(std::string_view bytes)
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

void LegacyLogTextBuilder::scan(bool atEnd)
{
    const char* const bytes = m_in.data();
    const std::size_t end = m_in.size();
    std::size_t p = m_scanned;
    for (;;) {
        p = findSpecial(bytes, p, end);
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(bytes[p]);
        if (c >= 0x80) {
            const int length = sequenceLength(bytes + p, end - p);
            if (length < 0 && !atEnd)
                break; // the rest of the sequence is still to come
            if (length > 0) {
                p += static_cast<std::size_t>(length);
            } else {
                m_lineValid = false;
                ++p;
            }
            continue;
        }
        std::size_t breakBytes = 1;
        if (c == '\r') {
            if (p + 1 == end && !atEnd)
                break; // an LF may follow
            if (p + 1 < end && bytes[p + 1] == '\n')
                breakBytes = 2;
        }
        if (p - m_lineStart > m_limits.lineBytes) {
            m_fault = Fault::LineTooLong;
            return;
        }
        completeLine(p, breakBytes);
        p += breakBytes;
        m_lineStart = p;
        m_lineValid = true;
        m_firstLine = false;
    }
    m_scanned = p;
    if (m_scanned - m_lineStart > m_limits.lineBytes)
        m_fault = Fault::LineTooLong;
}

void LegacyLogTextBuilder::completeLine(std::size_t end, std::size_t breakBytes)
{
    const std::string_view line(m_in.data() + m_lineStart, end - m_lineStart);
    const bool marked = m_firstLine && m_encoding == Encoding::Locale && line.starts_with(kByteOrderMark);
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
        // before this one as they were read.
        m_out.reserve(m_in.size() + m_in.size() / 16 + 64);
        m_out.assign(m_in, 0, m_lineStart);
        m_rewriting = true;
    }
    m_starts.push_back(static_cast<std::uint32_t>(m_out.size()));
    if (keep)
        m_out += line;
    else
        appendDecoded(end, breakBytes);
    m_out += kBreak;
}

void LegacyLogTextBuilder::appendDecoded(std::size_t end, std::size_t breakBytes)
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
    m_out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

void LegacyLogTextBuilder::seal()
{
    tav::LogText::Chunk chunk;
    if (m_rewriting) {
        chunk.text = std::move(m_out);
        m_out = std::string();
        m_in.erase(0, m_lineStart);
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
    m_starts.reserve(lines + lines / 16 + 16);
    m_held += chunk.text.capacity() + 1 + chunk.starts.capacity() * sizeof(std::uint32_t);
    m_chunks.push_back(std::move(chunk));
}

bool LegacyLogTextBuilder::overLimit()
{
    const std::size_t held = m_held + m_chunks.capacity() * sizeof(tav::LogText::Chunk) + m_in.capacity() + m_out.capacity()
                             + m_starts.capacity() * sizeof(std::uint32_t)
                             + (m_sealedLines + m_starts.size()) * m_limits.bytesPerLineBeside;
    if (held > m_limits.heldBytes && m_fault == Fault::None)
        m_fault = Fault::TooLarge;
    return m_fault != Fault::None;
}

bool LegacyLogTextBuilder::finish()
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
    m_lineStart = m_scanned = m_in.size();
    seal();
    return !overLimit();
}

tav::LogText LegacyLogTextBuilder::take()
{
    assert(m_finished && m_fault == Fault::None);
    return tav::LogText::fromChunks(std::exchange(m_chunks, {}), m_chunkBytes);
}

} // namespace tav::bench
