/*
 * Gives the journal a SyncClock backed by std::chrono::steady_clock, whose nanosecond readings
 * serve as waitUntil's deadlines on the same clock.
 */
#include "journal/syncclock.h"

namespace tav {
namespace {

class SteadySyncClock : public SyncClock {
public:
    Duration now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration deadline) override
    {
        // The deadline is turned back into a steady_clock time point, matching what now() returns.
        cv.wait_until(lock, std::chrono::steady_clock::time_point(
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
    }
};

} // namespace

std::unique_ptr<SyncClock> steadySyncClock()
{
    return std::make_unique<SteadySyncClock>();
}

} // namespace tav
