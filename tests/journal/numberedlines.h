#pragma once
// Journal lines "<time>,<n>.0" numbered from a start, each with CR LF: 33
// bytes, so that lines straddle the disk's pages.
#include "journal/journal.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tavtest {

constexpr std::size_t kLine = 33;

inline std::string numberedLines(int from, int count)
{
    std::string out;
    for (int i = from; i < from + count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "2026-12-11T14:30:00.000,%05d.0\r\n", i);
        out += line;
    }
    return out;
}

// Appends numberedLines(from, count) to the journal a line at a time.
inline void appendLines(tav::Journal& journal, int from, int count)
{
    const std::string lines = numberedLines(from, count);
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find("\r\n", at);
        journal.append(std::string_view(lines).substr(at, end - at));
        at = end + 2;
    }
}

} // namespace tavtest
