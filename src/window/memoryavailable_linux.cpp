// Linux: MemAvailable from /proc/meminfo, and RLIMIT_AS less what the
// process already maps (/proc/self/statm).
#include "window/memoryavailable.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tav {

std::size_t memoryAvailable()
{
    // Starts at the largest size_t, so a value that cannot be read imposes no limit.
    std::size_t available = std::numeric_limits<std::size_t>::max();
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, meminfo))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                available = static_cast<std::size_t>(kib) * 1024;
                break;
            }
        std::fclose(meminfo);
    }
    rlimit limit{};
    // Only a finite address-space limit caps the result.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        unsigned long long pages = 0;
        std::size_t used = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%llu", &pages) == 1)
                used = static_cast<std::size_t>(pages) * 4096;
            std::fclose(statm);
        }
        const auto cap = static_cast<std::size_t>(limit.rlim_cur);
        // Gives 0 when the mapped size already reaches the limit.
        available = std::min(available, cap > used ? cap - used : 0);
    }
    return available;
}

} // namespace tav
