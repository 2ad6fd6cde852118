#pragma once
// A year of readings at one a second, in the form of the reading journal
// ("2026-12-11T14:30:00.123,25.3", CR LF): 31,536,000 lines, 946 MB.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace tav::bench {

constexpr long kYearLines = 31'536'000;
constexpr std::size_t kJournalLineBytes = 30;

// Writes the journal lines from 2026-01-01T00:00:00 on, one a second, with
// milliseconds and values (20.1 to 29.0) that vary from line to line.
class JournalLines {
public:
    // The next line with its CR LF, kJournalLineBytes long, at `out`.
    void next(char* out)
    {
        put(out, 2026, 4);
        out[4] = '-';
        put(out + 5, m_month, 2);
        out[7] = '-';
        put(out + 8, m_day, 2);
        out[10] = 'T';
        put(out + 11, m_second / 3600, 2);
        out[13] = ':';
        put(out + 14, m_second / 60 % 60, 2);
        out[16] = ':';
        put(out + 17, m_second % 60, 2);
        out[19] = '.';
        put(out + 20, static_cast<int>(m_index * 7919 % 1000), 3);
        out[23] = ',';
        const int tenths = 201 + static_cast<int>(m_index * 37 % 90);
        put(out + 24, tenths / 10, 2);
        out[26] = '.';
        out[27] = static_cast<char>('0' + tenths % 10);
        out[28] = '\r';
        out[29] = '\n';
        advance();
    }

private:
    static void put(char* out, int value, int digits)
    {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[i] = static_cast<char>('0' + value % 10);
    }
    void advance()
    {
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        ++m_index;
        if (++m_second < 86400)
            return;
        m_second = 0;
        if (++m_day <= kDays[m_month - 1])
            return;
        m_day = 1;
        if (++m_month > 12)
            m_month = 1;
    }

    long m_index = 0;
    int m_second = 0;
    int m_day = 1;
    int m_month = 1;
};

// Writes the year's journal to `path`, each line ended with `lineBreak`
// (CR LF as the journal writes it; LF as the logger writes its files, or a
// lone CR); false when it cannot.
inline bool writeYearJournal(const std::string& path, std::string_view lineBreak = "\r\n")
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    JournalLines lines;
    constexpr long kPerBlock = 65536;
    constexpr std::size_t kText = kJournalLineBytes - 2;
    const std::size_t lineBytes = kText + lineBreak.size();
    std::string line(kJournalLineBytes, '\0');
    std::string block(kPerBlock * lineBytes, '\0');
    bool ok = true;
    for (long done = 0; done < kYearLines && ok;) {
        const long n = std::min(kPerBlock, kYearLines - done);
        for (long i = 0; i < n; ++i) {
            char* out = block.data() + static_cast<std::size_t>(i) * lineBytes;
            lines.next(line.data());
            std::memcpy(out, line.data(), kText);
            std::memcpy(out + kText, lineBreak.data(), lineBreak.size());
        }
        const auto count = static_cast<std::size_t>(n);
        ok = std::fwrite(block.data(), lineBytes, count, f) == count;
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

} // namespace tav::bench
