#pragma once
// The monotonic time by which the journal paces its syncs to the disk. The
// journal's worker waits on it, so a test hands in a clock it moves by hand
// and sees exactly when the syncs come.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tav {

class SyncClock {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~SyncClock() = default;
    // Time since a fixed start; it never goes back.
    virtual Duration now() = 0;
    // Waits in `cv` (`lock` held on entry and on return) until now() reaches
    // `deadline`, `cv` is notified, or the wait ends spuriously; the caller
    // checks again whatever it waits for.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration deadline) = 0;
};

// The system's steady clock.
std::unique_ptr<SyncClock> steadySyncClock();

} // namespace tav
