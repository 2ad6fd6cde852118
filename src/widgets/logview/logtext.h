#pragma once
// The log view's text, built for a log of tens of millions of short lines.
//
// The text is a list of blocks (the lines between line breaks; the last one
// is empty when the text ends with a break). The blocks are held as valid
// UTF-8, each followed by CR LF (the last one too, though that break is not
// part of the text), in chunks of some 64 KiB of whole blocks. A chunk keeps
// its bytes in one string and a 32-bit offset per block, so a line costs four
// bytes beside its text, and the bytes of a chunk are the saved file's bytes:
// saving writes the chunks as they are. An edit moves the bytes of one chunk
// only, so typing costs the same anywhere in the log; appending a line is
// amortised O(1).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class LogText {
public:
    // A place in the text: a block and a byte offset within it.
    struct Place {
        std::size_t block = 0;
        std::size_t offset = 0;
        friend bool operator==(const Place&, const Place&) = default;
    };

    // The size a chunk is filled to: large enough that there are few chunks
    // (a 30-million-line log has some 14,000), small enough that moving the
    // bytes of one takes microseconds.
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    // The empty text: one empty block. `chunkBytes` is for tests, which use
    // tiny chunks to reach every chunk boundary with a few lines.
    explicit LogText(std::size_t chunkBytes = kChunkBytes);

    // At least one.
    std::size_t blockCount() const { return m_blockCount; }
    // Valid until the next change.
    std::string_view block(std::size_t index) const;
    bool lastBlockEmpty() const;
    bool isEmpty() const { return m_blockCount == 1 && lastBlockEmpty(); }

    // The bytes of the text with CR LF between blocks, as saved.
    std::size_t textBytes() const;
    // The heap bytes held, the text's own included.
    std::size_t heldBytes() const;

    // Calls `visit(std::string_view)` with the text (CR LF between blocks) in
    // pieces, first to last. Every piece but the last ends with CR LF, so no
    // line runs from one piece into the next. The pieces stay valid until the
    // next change.
    template <class Visit> void forEachPiece(Visit&& visit) const
    {
        for (std::size_t c = 0; c < m_chunks.size(); ++c) {
            const std::string& text = m_chunks[c].text;
            const std::size_t size = c + 1 == m_chunks.size() ? text.size() - 2 : text.size();
            if (size > 0)
                visit(std::string_view(text.data(), size));
        }
    }
    std::vector<std::string_view> pieces() const;

    // Inserts `lines` at `at`: the first continues the block at `at`, each
    // further one begins a new block, and the rest of the block at `at`
    // follows the last one. None may hold CR or LF, and all must be valid
    // UTF-8. Returns the place after the inserted text. Throws
    // std::length_error, changing nothing, when a block would grow beyond
    // kMaxBlockBytes.
    Place insert(Place at, std::span<const std::string_view> lines);
    // Removes the text from `from` to `to` (from <= to), line breaks included.
    void remove(Place from, Place to);
    // The two halves of appending a log line: text at the end of the last
    // block, and a line break after it (which begins a new, empty block).
    void appendToLastBlock(std::string_view utf8);
    void appendBreak();

    // A block can hold this many bytes: a chunk's offsets are 32 bits wide,
    // and a chunk holds at most one block beyond its fill size.
    static constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 30;

    // A run of whole blocks as the text holds them.
    struct Chunk {
        std::string text;                  // whole blocks, each followed by CR LF
        std::vector<std::uint32_t> starts; // where each block begins in text
    };
    // The text made of `chunks` as they are (none empty, at least one), for
    // a reader that builds them in place.
    static LogText fromChunks(std::vector<Chunk> chunks, std::size_t chunkBytes = kChunkBytes);

private:
    struct Location {
        std::size_t chunk;
        std::size_t index; // of the block within the chunk
    };

    Location locate(std::size_t block) const;
    std::size_t blockEnd(const Chunk& chunk, std::size_t index) const;
    void startChunk();
    void splitIfLarge(std::size_t chunk);
    void mergeIfSmall(std::size_t chunk);
    void renumberFrom(std::size_t chunk);
    void adopt(std::vector<Chunk> chunks);

    std::size_t m_chunkBytes;
    std::vector<Chunk> m_chunks;     // never empty; no chunk is empty
    std::vector<std::size_t> m_first; // the first block of each chunk
    std::size_t m_blockCount = 1;
};

} // namespace tav
