// The log view's text store and the builder that reads a file into it: edits
// against a plain list of lines across every chunk boundary, and the bytes
// of a file taken in however they are split, decoded as QString decodes them.
#include "logview/logtext.h"
#include "logview/logtextbuilder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <random>
#include <string>
#include <vector>

using tav::LogText;
using tav::LogTextBuilder;

namespace {

std::string joined(const std::vector<std::string>& blocks, std::string_view lineBreak)
{
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out += lineBreak;
        out += blocks[i];
    }
    return out;
}

std::string piecesOf(const LogText& text)
{
    std::string out;
    for (std::string_view piece : text.pieces())
        out += piece;
    return out;
}

// The whole text as it is held, checked against `model` block by block and
// piece by piece.
void expectText(const LogText& text, const std::vector<std::string>& model)
{
    ASSERT_EQ(text.blockCount(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(text.block(i), model[i]) << "block " << i;
    EXPECT_EQ(text.lastBlockEmpty(), model.back().empty());
    const std::string all = joined(model, "\r\n");
    EXPECT_EQ(piecesOf(text), all);
    EXPECT_EQ(text.textBytes(), all.size());
    const std::vector<std::string_view> pieces = text.pieces();
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_TRUE(pieces[i].ends_with("\r\n")) << "piece " << i << " ends inside a line";
}

// A place in a block that is not inside a UTF-8 sequence.
std::size_t boundary(const std::string& block, std::size_t offset)
{
    while (offset > 0 && offset < block.size() && (static_cast<unsigned char>(block[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

TEST(LogText, EditsAgreeWithAPlainListOfLinesAtEveryChunkSize)
{
    const char* const words[] = {"08:00:00,1.0", "x", "", "温度", "😀", "a,b", "  spaced  ", "é"};
    for (std::size_t chunkBytes : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(chunkBytes);
        LogText text(chunkBytes);
        std::vector<std::string> model{""};
        std::mt19937 random(static_cast<unsigned>(chunkBytes));
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        const auto word = [&] {
            std::string w;
            for (std::size_t i = pick(4); i > 0; --i)
                w += words[pick(std::size(words))];
            return w;
        };
        for (int step = 0; step < 3000; ++step) {
            const std::size_t op = pick(10);
            if (op < 4) { // append a log line, as the view does
                const std::string line = word();
                if (model.back().empty()) {
                    text.appendToLastBlock(line);
                    text.appendBreak();
                    model.back() = line;
                    model.emplace_back();
                } else {
                    text.appendBreak();
                    text.appendToLastBlock(line);
                    model.push_back(line);
                }
            } else if (op < 7) { // insert one to four lines anywhere
                const std::size_t block = pick(model.size());
                const std::size_t offset = boundary(model[block], pick(model[block].size() + 1));
                std::vector<std::string> lines;
                for (std::size_t i = 1 + pick(4); i > 0; --i)
                    lines.push_back(word());
                const std::vector<std::string_view> views(lines.begin(), lines.end());
                const LogText::Place end = text.insert({block, offset}, views);
                const std::string tail = model[block].substr(offset);
                model[block].resize(offset);
                model[block] += lines[0];
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(block) + 1, lines.begin() + 1, lines.end());
                const std::size_t last = block + lines.size() - 1;
                EXPECT_EQ(end, (LogText::Place{last, model[last].size()}));
                model[last] += tail;
            } else { // remove a range, often across lines
                std::size_t a = pick(model.size());
                std::size_t b = std::min(model.size() - 1, a + pick(op == 9 ? 200 : 3));
                std::size_t ao = boundary(model[a], pick(model[a].size() + 1));
                std::size_t bo = boundary(model[b], pick(model[b].size() + 1));
                if (a == b && bo < ao)
                    std::swap(ao, bo);
                text.remove({a, ao}, {b, bo});
                model[a] = model[a].substr(0, ao) + model[b].substr(bo);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(a) + 1,
                    model.begin() + static_cast<std::ptrdiff_t>(b) + 1);
            }
            ASSERT_EQ(text.blockCount(), model.size()) << "step " << step;
            if (step % 250 == 0)
                expectText(text, model);
        }
        expectText(text, model);

        // Removing everything leaves the one empty block.
        text.remove({0, 0}, {model.size() - 1, model.back().size()});
        expectText(text, {""});
        EXPECT_TRUE(text.isEmpty());
    }
}

TEST(LogText, ALongLogKeepsFewChunksAndFourBytesALine)
{
    LogText text;
    const std::string line = "2026-12-11T14:30:00.123,25.3";
    for (int i = 0; i < 100000; ++i) {
        text.appendToLastBlock(line);
        text.appendBreak();
    }
    EXPECT_EQ(text.blockCount(), 100001u);
    EXPECT_EQ(text.block(54321), line);
    // The pieces are the chunks: some 64 KiB each.
    EXPECT_LT(text.pieces().size(), 100000 * (line.size() + 2) / (LogText::kChunkBytes / 2));
    const double beside = static_cast<double>(text.heldBytes() - text.textBytes()) / 100000.0;
    EXPECT_LT(beside, 8.0);

    // A paste of many lines in the middle is split into chunks of their own.
    std::vector<std::string_view> paste(50000, line);
    text.insert({50000, 3}, paste);
    EXPECT_EQ(text.blockCount(), 150000u);
    EXPECT_EQ(text.block(50000), "202" + line);
    EXPECT_EQ(text.block(99999), line + "6-12-11T14:30:00.123,25.3");
    const std::vector<std::string_view> pieces = text.pieces();
    EXPECT_LT(pieces.size(), 150000 * (line.size() + 2) / (LogText::kChunkBytes / 2));
    // So an edit anywhere moves the bytes of one chunk of bounded size.
    for (std::string_view piece : pieces)
        EXPECT_LE(piece.size(), 2 * LogText::kChunkBytes);
}

// The bytes of a file as the view shows them when QString decodes them whole
// in the locale's encoding, with every kind of line break as "\n".
QString decodedWhole(const std::string& bytes)
{
    QString text = QString::fromLocal8Bit(QByteArray::fromStdString(bytes));
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QString shown(const LogText& text)
{
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < text.blockCount(); ++i)
        blocks.emplace_back(text.block(i));
    const std::string utf8 = joined(blocks, "\n");
    // The text's U+FEFF stays: decode without dropping a byte order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

LogText built(const std::string& bytes, std::size_t split, std::size_t chunkBytes,
    LogTextBuilder::Encoding encoding = LogTextBuilder::Encoding::Locale)
{
    LogTextBuilder builder(encoding, {}, chunkBytes);
    for (std::size_t at = 0; at < bytes.size(); at += split)
        EXPECT_TRUE(builder.add(std::string_view(bytes).substr(at, split)));
    EXPECT_TRUE(builder.finish());
    return builder.take();
}

TEST(LogTextBuilder, AnySplitOfAFileGivesWhatQStringDecodesWhole)
{
    ASSERT_TRUE(LogTextBuilder::localeIsUtf8()) << "the tests run under a UTF-8 locale";
    std::string noise(20000, '\0');
    std::mt19937 random(20261211);
    for (char& c : noise)
        c = static_cast<char>(random() % 256);
    const std::string files[] = {
        "",
        "08:00:00,1.0\r\n08:00:01,2.0\r\n",
        "08:00:00,1.0\r\n08:00:01,2.0", // no break at the end
        "a\nb\rc\r\nd\n\re\r\r\n",        // every kind of break; LF CR is two
        "\r",
        "\xEF\xBB\xBF"
        "08:00:00,1.0\r\n\xEF\xBB\xBF"
        "b\r\n", // a byte order mark: dropped at the start only
        "\xEF\xBB\r\n\xEF\xBB",
        "\xE2\x82\r\n\xF0\x9F\x98\n\xC3", // sequences cut short by a break or the end
        "\xC0\xAF,\xED\xA0\x80,\xF4\x90\x80\x80,\xFF\xFE\r\n", // overlong, surrogate, above U+10FFFF
        "\xEF\xBF\xBE \xF0\x9F\x98\x80 \xE6\xB8\xA9\xE5\xBA\xA6\r\n", // a non-character, 4 and 3 bytes
        std::string("nul\0inside\r\n", 12),
        noise,
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(testing::PrintToString(file.substr(0, 40)));
        const QString expected = decodedWhole(file);
        for (std::size_t chunkBytes : {std::size_t{1}, std::size_t{5}, LogText::kChunkBytes}) {
            for (std::size_t split : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                     file.size() + 1}) {
                const LogText text = built(file, split, chunkBytes);
                ASSERT_EQ(shown(text), expected) << "chunk " << chunkBytes << ", split " << split;
                const std::vector<std::string_view> pieces = text.pieces();
                for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                    ASSERT_TRUE(pieces[i].ends_with("\r\n"));
            }
        }
    }
}

TEST(LogTextBuilder, ALogAsSavedIsKeptByteForByte)
{
    std::string file;
    for (int i = 0; i < 20000; ++i)
        file += "2026-12-11T14:30:" + std::to_string(i % 60) + ".123,25." + std::to_string(i % 10) + "\r\n";
    const LogText text = built(file, 4096, LogText::kChunkBytes);
    EXPECT_EQ(piecesOf(text), file);
    EXPECT_EQ(text.blockCount(), 20001u);
    EXPECT_TRUE(text.lastBlockEmpty());

    // UTF-8 taken as UTF-8 keeps a leading U+FEFF, which is a character there.
    const LogText kept = built("\xEF\xBB\xBFx\n", 100, 64, LogTextBuilder::Encoding::Utf8);
    EXPECT_EQ(kept.block(0), "\xEF\xBB\xBFx");
}

TEST(LogTextBuilder, LimitsStopTheBuild)
{
    struct Row {
        std::string bytes;
        std::size_t lineBytes;
        LogTextBuilder::Fault fault;
    };
    const Row rows[] = {
        {std::string(10, 'a') + "\r\n", 10, LogTextBuilder::Fault::None}, // the break is not counted
        {std::string(11, 'a') + "\r\n", 10, LogTextBuilder::Fault::LineTooLong},
        {std::string(10, 'a'), 10, LogTextBuilder::Fault::None},
        {std::string(11, 'a'), 10, LogTextBuilder::Fault::LineTooLong}, // the last line, no break
        // Bytes are counted, not characters.
        {"short\r\n" + std::string(11, '\xFF') + "\nshort", 10, LogTextBuilder::Fault::LineTooLong},
        {std::string(10, '\xFF'), 10, LogTextBuilder::Fault::None},
    };
    for (const Row& row : rows) {
        for (std::size_t split : {std::size_t{1}, std::size_t{4}, row.bytes.size()}) {
            LogTextBuilder builder(LogTextBuilder::Encoding::Locale, {row.lineBytes, SIZE_MAX}, 4);
            bool ok = true;
            for (std::size_t at = 0; at < row.bytes.size() && ok; at += split)
                ok = builder.add(std::string_view(row.bytes).substr(at, split));
            if (ok)
                ok = builder.finish();
            EXPECT_EQ(ok, row.fault == LogTextBuilder::Fault::None) << row.bytes << " split " << split;
            EXPECT_EQ(builder.fault(), row.fault) << row.bytes << " split " << split;
        }
    }

    // More than the memory it may take: stopped while reading.
    LogTextBuilder builder(LogTextBuilder::Encoding::Locale, {SIZE_MAX, 1 << 20});
    bool ok = true;
    const std::string line = "08:00:00,1.0\r\n";
    for (int i = 0; i < 200000 && ok; ++i)
        ok = builder.add(line);
    EXPECT_FALSE(ok);
    EXPECT_EQ(builder.fault(), LogTextBuilder::Fault::TooLarge);

    // What the caller spends on each line beside the text counts too: a text
    // that fits alone is refused when its replay would not fit with it.
    for (const std::size_t beside : {std::size_t{0}, std::size_t{64}}) {
        LogTextBuilder b(LogTextBuilder::Encoding::Locale, {SIZE_MAX, 2 << 20, beside});
        bool fits = true;
        for (int i = 0; i < 40000 && fits; ++i)
            fits = b.add(line);
        if (fits)
            fits = b.finish();
        EXPECT_EQ(fits, beside == 0) << beside; // 40000 lines: 0.7 MB of text, 2.6 MB beside
    }
}

} // namespace

namespace {

// Lines of every length from 0 to 140 bytes, so that their breaks fall at
// every place of a read and of the 64-byte blocks the builder scans, each
// ended with the break `kinds` gives in turn; some of them hold a three-byte
// character whole or cut short, or a byte that is never UTF-8.
std::string boundaryFile(const std::vector<std::string_view>& kinds, bool invalid)
{
    std::string file;
    for (std::size_t length = 0; length <= 140; ++length) {
        std::string line;
        for (std::size_t i = 0; i < length; ++i)
            line += static_cast<char>('0' + (length + i) % 10);
        if (invalid && length % 3 == 1)
            line.insert(length / 2, "\xE6\xB8\xA9");
        if (invalid && length % 7 == 2)
            line.insert(length / 3, length % 2 ? "\xFF" : "\xE6\xB8");
        file += line;
        file += kinds[length % kinds.size()];
    }
    return file;
}

} // namespace

TEST(LogTextBuilder, EveryBreakAtEveryBoundaryOfReadsChunksAndBlocks)
{
    struct Row {
        const char* name;
        std::vector<std::string_view> breaks;
        bool invalid;
    };
    const Row rows[] = {
        {"CR LF", {"\r\n"}, false},
        {"LF", {"\n"}, false},
        {"CR", {"\r"}, false},
        {"mixed", {"\r\n", "\n", "\r", "\r\n", "\r\n", "\n\r"}, false},
        {"CR LF, invalid UTF-8", {"\r\n"}, true},
        {"LF, invalid UTF-8", {"\n"}, true},
        {"mixed, invalid UTF-8", {"\r", "\r\n", "\n"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = boundaryFile(row.breaks, row.invalid);
        const QString expected = decodedWhole(file);
        const std::string expectedSaved = expected.toUtf8().replace("\n", "\r\n").toStdString();
        for (std::size_t chunkBytes : {std::size_t{1}, std::size_t{64}, std::size_t{100}, LogText::kChunkBytes}) {
            std::vector<std::size_t> splits;
            for (std::size_t s = 1; s <= 70; ++s)
                splits.push_back(s);
            for (std::size_t s : {127, 128, 129, 4096})
                splits.push_back(s);
            for (std::size_t split : splits) {
                // The pieces the replay is given as the chunks are sealed are
                // the text's own pieces.
                LogTextBuilder builder(LogTextBuilder::Encoding::Locale, {}, chunkBytes);
                std::vector<std::string> given;
                builder.onPiece([&](std::string_view piece) { given.emplace_back(piece); });
                for (std::size_t at = 0; at < file.size(); at += split)
                    ASSERT_TRUE(builder.add(std::string_view(file).substr(at, split)));
                ASSERT_TRUE(builder.finish());
                const LogText text = builder.take();
                ASSERT_EQ(shown(text), expected) << "chunk " << chunkBytes << ", split " << split;
                // Every break is held, and saved, as CR LF.
                ASSERT_EQ(piecesOf(text), expectedSaved) << "chunk " << chunkBytes << ", split " << split;
                const std::vector<std::string_view> pieces = text.pieces();
                ASSERT_EQ(given, std::vector<std::string>(pieces.begin(), pieces.end()))
                    << "chunk " << chunkBytes << ", split " << split;
                for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                    ASSERT_TRUE(pieces[i].ends_with("\r\n"));
                // A log as the program saves it is held byte for byte.
                if (row.breaks.size() == 1 && row.breaks[0] == "\r\n" && !row.invalid) {
                    ASSERT_EQ(piecesOf(text), file);
                }
            }
        }
    }
}

namespace {

// The text saved from `text` as the window saves it: the bytes held where the
// locale's encoding is UTF-8, else each piece encoded back into the locale's.
// Either gives back the bytes loaded where every byte read is a character
// (UTF-8 text, or any bytes in code page 1252, wine's own).
std::string savedBytes(const LogText& text)
{
    std::string out;
    for (std::string_view piece : text.pieces()) {
        if (LogTextBuilder::localeIsUtf8()) {
            out += piece;
        } else {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            const QString decoded = decoder(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
            out += decoded.toLocal8Bit().toStdString();
        }
    }
    return out;
}

// `file` with each lone LF made CR LF.
std::string withCrLf(const std::string& file)
{
    std::string out;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r'))
            out += '\r';
        out += file[i];
    }
    return out;
}

} // namespace

TEST(LogTextBuilder, LinesLongerThanAChunkAreReadWhole)
{
    const std::string longLine(70000, 'a');
    std::string huge(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < huge.size(); ++i)
        huge[i] = static_cast<char>('0' + i % 10);
    huge.insert(huge.size() / 2, "\xE6\xB8\xA9,");
    for (std::string_view lineBreak : {"\r\n", "\n"}) {
        const std::string file = "08:00:00,1.0" + std::string(lineBreak) + longLine + std::string(lineBreak) + huge
                                 + std::string(lineBreak) + "08:00:01,2.0";
        const QString expected = decodedWhole(file);
        for (std::size_t split : {std::size_t{4096}, LogText::kChunkBytes}) {
            const LogText text = built(file, split, LogText::kChunkBytes);
            ASSERT_EQ(text.blockCount(), 4u);
            EXPECT_EQ(text.block(0), "08:00:00,1.0");
            EXPECT_EQ(text.block(1), longLine);
            EXPECT_EQ(text.block(3), "08:00:01,2.0");
            EXPECT_TRUE(shown(text) == expected) << "split " << split;
            EXPECT_TRUE(savedBytes(text) == withCrLf(file)) << "split " << split;
            // Neither long line shares its chunk's fill with more than the
            // lines read with it, so the chunks stay near their size.
            EXPECT_LT(text.heldBytes(), file.size() + file.size() / 4);
        }
    }
}

TEST(LogTextBuilder, ACharacterCutByAReadOrAChunkIsDecodedWhole)
{
    // A character of two, three or four bytes in a line longer than a chunk,
    // beginning at every place from four bytes before a boundary of the reads
    // (and of the chunks, for the second size) to one after it. What a read
    // or a chunk cuts must decode as the whole file does.
    const std::string_view characters[] = {"\xC3\xA9", "\xE6\xB8\xA9", "\xF0\x9F\x98\x80"};
    const std::string before = "08:00:00,1.0\n";
    for (const std::size_t boundary : {std::size_t{4096}, LogText::kChunkBytes}) {
        for (std::string_view character : characters) {
            for (std::size_t start = boundary - 4; start <= boundary + 1; ++start) {
                std::string line(70000, 'a');
                line.replace(start - before.size(), character.size(), character);
                const std::string file = before + line + "\n08:00:01,2.0\n";
                const LogText text = built(file, 4096, LogText::kChunkBytes);
                ASSERT_EQ(text.blockCount(), 4u) << start;
                ASSERT_TRUE(shown(text) == decodedWhole(file)) << "a " << character.size() << "-byte character at " << start;
                ASSERT_TRUE(savedBytes(text) == withCrLf(file)) << "a " << character.size() << "-byte character at " << start;
                if (LogTextBuilder::localeIsUtf8()) {
                    ASSERT_EQ(text.block(1), line);
                }
            }
        }
    }
}
