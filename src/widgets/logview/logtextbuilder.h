#pragma once
// Builds a LogText from bytes as they are read, in one pass and without a
// copy of the whole: the bytes are read straight into the chunk that will
// hold them and split into lines at CR LF, a lone CR or a lone LF, sixty-four
// bytes at a time. Lines that are valid and end with CR LF (a log as the
// program saves it) stay where they were read. Any other line is copied into
// a chunk of its own as its bytes are scanned, with CR LF as its break, and,
// when it is not valid in the locale's encoding, decoded as QString decodes
// it (an invalid sequence becomes U+FFFD) and encoded back as UTF-8.
//
// A line longer than a chunk makes the chunk grow to hold it, so lines of
// any length are read; only the limits stop a build.
#include "logview/logtext.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class LogTextBuilder {
public:
    enum class Encoding {
        Locale, // a file: the locale's 8-bit encoding, a byte order mark at its start dropped
        Utf8,   // text that is already UTF-8: every character kept
    };
    struct Limits {
        // Bytes a line may have, without its break, before decoding.
        std::size_t lineBytes = std::numeric_limits<std::size_t>::max();
        // Heap bytes the text may take, buffers included.
        std::size_t heldBytes = std::numeric_limits<std::size_t>::max();
        // Bytes the caller will spend on each line beside the text (points
        // of a chart the log is replayed onto), counted against heldBytes.
        std::size_t bytesPerLineBeside = 0;
    };
    enum class Fault {
        None,
        LineTooLong,
        TooLarge,
    };

    explicit LogTextBuilder(Encoding encoding);
    LogTextBuilder(Encoding encoding, Limits limits, std::size_t chunkBytes = LogText::kChunkBytes);

    // Where the next bytes go: fill a prefix of it, then call add() with the
    // count. Never empty.
    std::span<char> room();
    // Takes in `count` bytes written at the start of room(). False once a
    // limit is passed (see fault()); the builder then takes nothing more.
    bool add(std::size_t count);
    // Copies `bytes` in through room() and add().
    bool add(std::string_view bytes);
    // The input has ended. False when a limit is passed.
    bool finish();
    Fault fault() const { return m_fault; }
    // The text, after finish() returned true.
    LogText take();

    // Called with the text of each chunk as soon as it is complete, first to
    // last, in the form LogText::forEachPiece gives it (every piece but the
    // last ends with CR LF). The bytes stay where they are until take(), so
    // another thread may read them meanwhile.
    void onPiece(std::function<void(std::string_view)> handler) { m_onPiece = std::move(handler); }

    // Whether the locale's 8-bit encoding is UTF-8, so that valid UTF-8 is
    // kept as it is and saved as it is.
    static bool localeIsUtf8();

private:
    void scan(bool atEnd);
    void completeLine(std::size_t end, std::size_t breakBytes);
    char* outRoom(std::size_t bytes);
    void appendDecoded(std::size_t end, std::size_t breakBytes);
    void seal(bool last);
    bool overLimit();

    Encoding m_encoding;
    Limits m_limits;
    std::size_t m_chunkBytes;
    bool m_keepValid;

    // A deque, so that a chunk's bytes never move while it is built on.
    std::deque<LogText::Chunk> m_chunks;
    std::size_t m_held = 0; // heap bytes of the sealed chunks
    std::size_t m_sealedLines = 0; // lines in the sealed chunks
    std::function<void(std::string_view)> m_onPiece;

    // The chunk being filled: the bytes read (from the first line not yet
    // placed in a sealed chunk) and, once a line has had to be rewritten, the
    // chunk's text written anew beside them (m_outSize bytes of m_out).
    std::string m_in;
    std::size_t m_pendingSize = 0; // of m_in, before room() opened its tail
    std::string m_out;
    std::size_t m_outSize = 0;
    bool m_rewriting = false;
    // The bytes the chunk written anew last took beyond those read.
    std::optional<std::size_t> m_rewrittenAdded;
    std::vector<std::uint32_t> m_starts;
    std::size_t m_lineStart = 0; // in m_in: the line being read
    std::size_t m_scanned = 0;   // in m_in: bytes of that line scanned so far
    bool m_lineValid = true;     // the scanned bytes of that line are valid UTF-8
    bool m_firstLine = true;     // that line is the first of the input
    Fault m_fault = Fault::None;
    bool m_finished = false;
};

} // namespace tav
