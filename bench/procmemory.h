#pragma once
// The process's resident memory as Linux reports it in /proc/self/status,
// and its peak since the peak was last reset: what a step adds at its
// highest, whatever it frees before it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tav::bench {

// A "Vm…:  <n> kB" field of /proc/self/status, in bytes; 0 when it is not there.
inline double statusBytes(const char* field)
{
    double bytes = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, length) == 0) {
                bytes = std::strtod(line + length, nullptr) * 1024.0;
                break;
            }
        }
        std::fclose(status);
    }
    return bytes;
}

inline double residentBytes() { return statusBytes("VmRSS:"); }
inline double peakResidentBytes() { return statusBytes("VmHWM:"); }

// Makes the peak the present resident size (Linux 4.0 and later).
inline void resetPeak()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

constexpr double kMiB = 1024.0 * 1024.0;

} // namespace tav::bench
