#pragma once
// The memory a log being opened may take. Internal to the window; one file
// per system (memoryavailable_linux.cpp, memoryavailable_windows.cpp).
#include <cstddef>

namespace tav {

// The bytes the process could still take without swapping, and no more than
// its address-space limit leaves; the largest size_t where neither is known.
std::size_t memoryAvailable();

} // namespace tav
