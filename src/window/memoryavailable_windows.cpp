// Windows: the physical memory available, and no more than the process's
// address space has free (GlobalMemoryStatusEx).
#include "window/memoryavailable.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace tav {

std::size_t memoryAvailable()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::min(status.ullAvailPhys, status.ullAvailVirtual));
}

} // namespace tav
