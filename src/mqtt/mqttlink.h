#pragma once
// The connection to the broker, on a thread of its own: sends the queue's
// records in order with QoS 1 to PREFIX/reading, advances the queue as the
// broker acknowledges them, keeps PREFIX/status ("online", and "offline" as
// the last will and at a clean stop, both retained) and reconnects after a
// loss, waiting 1 s, then twice as long after each failed attempt, up to 30 s.
//
// It speaks MQTT 5, so that a broker that drops a reading says so (a PUBACK
// reason of 0x80 or above); the reading then stays queued and goes again on
// a new connection, one at a time until the broker takes one. A broker that
// refuses version 5 at connect gets MQTT 3.1.1.
//
// Each connection is a new libmosquitto client with a clean session: what
// was in flight when a connection ended is sent again from the queue, so a
// subscriber may see a reading twice (same seq) but never misses one.
#include "mqtt/brokeraddress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tav {

class ReadingQueue;

class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LinkSettings {
    BrokerAddress broker;
    std::string user; // empty: none
    std::optional<std::string> password;
    std::string caFile; // mqtts: empty for the system's certificate authorities
    std::string topicPrefix;
};

enum class LinkEvent {
    Connected, // the broker has accepted the connection
    Unreachable, // an attempt failed, or the connection was lost
    Refused, // refused before any connection succeeded: credentials, authorisation, certificate
    QueueFailed, // the queue could not be read, synced or updated
    QueueNote, // damage found in the queue, or a file in its folder that is not its own
    ReadingRefused, // the broker refused a reading (MQTT 5 PUBACK): it stays queued
    ReadingsAccepted, // after ReadingRefused: the broker takes readings again
};

class MqttLink {
public:
    // Called on the link's thread, with the reason for all but Connected.
    using EventHandler = std::function<void(LinkEvent, const std::string& reason)>;

    MqttLink(LinkSettings settings, ReadingQueue& queue);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Checks the settings and starts the thread, which reports to
    // `onEvent`. Throws LinkError (a certificate authority file that cannot
    // be read, a topic the broker would refuse).
    void start(EventHandler onEvent);
    // New records are in the queue. Cheap, never waits.
    void wake();
    // Waits up to `drainTimeout` for the broker to acknowledge the whole
    // queue (a broker away is tried again at once, then every second), then
    // publishes "offline", disconnects and ends the thread. Later calls do
    // nothing.
    void stop(std::chrono::milliseconds drainTimeout);

    // Records the broker has acknowledged.
    std::uint64_t published() const { return m_published.load(std::memory_order_relaxed); }
    // Times the broker refused a record (each stays queued and goes again).
    std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }
    // After stop(): why the broker refused the first connection, if it did.
    const std::optional<std::string>& refusal() const { return m_refusal; }

    // Records sent at most without an acknowledgement.
    static constexpr std::size_t kWindow = 512;

private:
    struct Session;
    void run();

    LinkSettings m_settings;
    ReadingQueue& m_queue;
    EventHandler m_onEvent;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<long long> m_drainMs { 0 };
    std::atomic<std::uint64_t> m_published { 0 };
    std::atomic<std::uint64_t> m_refused { 0 };
    std::optional<std::string> m_refusal; // written by the thread, read after it ended
    bool m_stopped = false;
};

} // namespace tav
