#pragma once
// What the logger hands each reading to: the queue on disk and the link
// that empties it into the broker. publish() costs the caller a JSON text
// and one write() into the queue; the network is the link's thread's.
#include "mqtt/mqttlink.h"
#include "mqtt/readingqueue.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tav {

struct FeedSettings {
    LinkSettings link;
    std::string queueDir;
    std::uint64_t queueMax = 1'000'000;
    std::string unit; // "°C" or "mm"
};

class ReadingFeed {
public:
    // Opens the queue. Throws QueueError.
    explicit ReadingFeed(FeedSettings settings);
    ~ReadingFeed();

    // Starts the link's thread, which reports to `onEvent`. Throws LinkError.
    void start(MqttLink::EventHandler onEvent);
    // Queues one reading, stamped with the local time now, and wakes the
    // link. Throws QueueError; the queue is then as before.
    void publish(float value, std::optional<float> value2);
    // Gives the broker up to `drainTimeout` to acknowledge the queue, then
    // disconnects; what is left stays queued for the next run.
    void stop(std::chrono::milliseconds drainTimeout);

    std::uint64_t published() const { return m_link.published(); }
    std::uint64_t refused() const { return m_link.refused(); }
    std::uint64_t queued() const { return m_queue.size(); }
    std::uint64_t dropped() const { return m_queue.dropped(); }
    std::uint64_t damagedStretches() const { return m_queue.damagedStretches(); }
    std::uint64_t skippedBytes() const { return m_queue.skippedBytes(); }
    const std::string& queueDir() const { return m_queue.dir(); }
    // After stop(): why the broker refused the first connection, if it did.
    const std::optional<std::string>& refusal() const { return m_link.refusal(); }

private:
    FeedSettings m_settings;
    ReadingQueue m_queue;
    MqttLink m_link;
    std::string m_payload;
};

// The local time as "2026-12-11T14:30:00.123+08:00".
std::string isoLocalTimeNow();

} // namespace tav
