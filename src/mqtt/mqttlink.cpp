#include "mqtt/mqttlink.h"

#include "mqtt/readingqueue.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace tav {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 30;
constexpr auto kFirstRetry = 1s;
constexpr auto kLongestRetry = 30s;
// A connection attempt that has neither failed nor succeeded by then is given up.
constexpr auto kConnectTimeout = 15s;
// While the broker is away, records reach the disk at least this often.
constexpr auto kOfflineSyncEvery = 1s;
constexpr auto kHeadWriteEvery = 50ms;
constexpr auto kOfflineAckWait = 1s;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A refused connection's reason, in MQTT 3.1.1's words where it has them.
std::string connackText(int rc)
{
    switch (rc) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        return mosquitto_connack_string(CONNACK_REFUSED_PROTOCOL_VERSION);
    case MQTT_RC_CLIENTID_NOT_VALID:
        return mosquitto_connack_string(CONNACK_REFUSED_IDENTIFIER_REJECTED);
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        return mosquitto_connack_string(CONNACK_REFUSED_SERVER_UNAVAILABLE);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return mosquitto_connack_string(CONNACK_REFUSED_BAD_USERNAME_PASSWORD);
    case MQTT_RC_NOT_AUTHORIZED:
        return mosquitto_connack_string(CONNACK_REFUSED_NOT_AUTHORIZED);
    default:
        return rc < 0x80 ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc);
    }
}

std::string errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// Where one connection attempt goes: the host handed to libmosquitto and
// the local address its socket is bound to.
struct Target {
    std::string host;
    std::string bindAddress;
};

// Every address the broker's name resolves to, in the resolver's order.
// libmosquitto connects without waiting and so only ever tries the first:
// a name that resolves to ::1 and 127.0.0.1 (localhost on a stock Debian)
// never reached a broker listening on 127.0.0.1 only.
//
// Plain connections go to the numeric address itself. TLS needs the name
// (certificate check, server name indication), so there the name is kept
// and the bind address picks the family: libmosquitto skips the addresses
// a socket bound to "::" or "0.0.0.0" cannot reach. One target a family.
std::vector<Target> resolveTargets(const BrokerAddress& broker, std::string& error)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(broker.host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
        return {};
    }
    std::vector<Target> out;
    bool haveV4 = false, haveV6 = false;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        if (broker.tls) {
            bool& have = a->ai_family == AF_INET ? haveV4 : haveV6;
            if (!have)
                out.push_back({ broker.host, a->ai_family == AF_INET ? "0.0.0.0" : "::" });
            have = true;
            continue;
        }
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (std::none_of(out.begin(), out.end(), [&](const Target& t) { return t.host == text; }))
            out.push_back({ text, {} });
    }
    ::freeaddrinfo(list);
    if (out.empty())
        error = "no address for " + broker.host;
    return out;
}

} // namespace

// One connection: its client, and what its callbacks report to the loop.
struct MqttLink::Session {
    MqttLink* link = nullptr;
    mosquitto* mosq = nullptr;
    bool connected = false;
    int connack = -1; // the broker's answer; above 0: refused
    std::string tlsError;
    std::unordered_map<int, std::uint64_t> inflight; // message id to seq
    std::string publishRefusal; // why the broker refused a reading (MQTT 5), if it did
    bool accepted = false; // the broker has taken a reading on this connection
    int offlineMid = -1;
    bool offlineAcked = false;

    ~Session()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }
};

MqttLink::MqttLink(LinkSettings settings, ReadingQueue& queue)
    : m_settings(std::move(settings))
    , m_queue(queue)
{
    initLibrary();
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        throw LinkError(std::string("Cannot make an event descriptor: ") + std::strerror(errno));
}

MqttLink::~MqttLink()
{
    stop(0ms);
    ::close(m_wakeFd);
}

void MqttLink::start(EventHandler onEvent)
{
    m_onEvent = std::move(onEvent);
    const std::string topic = m_settings.topicPrefix + "/reading";
    if (mosquitto_pub_topic_check2(topic.c_str(), topic.size()) != MOSQ_ERR_SUCCESS)
        throw LinkError("'" + m_settings.topicPrefix + "' cannot begin a topic");
    if (!m_settings.caFile.empty() && ::access(m_settings.caFile.c_str(), R_OK) != 0)
        throw LinkError("Cannot read the certificate authority " + m_settings.caFile + ": " + std::strerror(errno));
    m_thread = std::thread([this] { run(); });
}

void MqttLink::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void MqttLink::stop(std::chrono::milliseconds drainTimeout)
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (!m_thread.joinable())
        return;
    m_drainMs.store(drainTimeout.count());
    m_stop.store(true);
    wake();
    m_thread.join();
}

void MqttLink::run()
{
    const std::string readingTopic = m_settings.topicPrefix + "/reading";
    const std::string statusTopic = m_settings.topicPrefix + "/status";
    const BrokerAddress& broker = m_settings.broker;

    std::unique_ptr<Session> session;
    bool everConnected = false;
    bool refused = false;
    bool reportedUnreachable = false;
    auto retryDelay = SteadyClock::duration(kFirstRetry);
    auto nextAttempt = SteadyClock::now();
    auto attemptStarted = SteadyClock::now();
    auto lastSync = SteadyClock::now();
    auto lastHeadWrite = SteadyClock::now();
    std::uint64_t sendNext = 0;
    std::optional<SteadyClock::time_point> deadline;
    // The addresses of this attempt, tried in turn; each gets an equal share
    // of what is left of the attempt's time.
    // MQTT 5 for its PUBACK reasons; 3.1.1 for a broker that refuses 5.
    int protocol = MQTT_PROTOCOL_V5;
    // The broker refuses readings: one at a time until it takes one again,
    // the pause between connections growing as for failed attempts.
    bool refusingReadings = false;
    std::vector<Target> targets;
    std::size_t targetIndex = 0;
    auto addressStarted = SteadyClock::now();
    auto addressLimit = SteadyClock::duration(kConnectTimeout);

    auto makeClient = [&]() -> bool {
        session = std::make_unique<Session>();
        session->link = this;
        mosquitto* m = mosquitto_new(nullptr, true, session.get());
        if (!m)
            return false;
        session->mosq = m;
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, protocol);
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_max_inflight_messages_set(m, kWindow);
        if (!m_settings.user.empty())
            mosquitto_username_pw_set(
                m, m_settings.user.c_str(), m_settings.password ? m_settings.password->c_str() : nullptr);
        mosquitto_will_set(m, statusTopic.c_str(), 7, "offline", 1, true);
        if (broker.tls) {
            if (m_settings.caFile.empty())
                mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            else if (mosquitto_tls_set(m, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr)
                != MOSQ_ERR_SUCCESS)
                return false;
            // Always verify the broker's certificate and its name.
            mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
            mosquitto_tls_insecure_set(m, false);
        }
        mosquitto_connect_callback_set(m, [](mosquitto*, void* obj, int rc) {
            auto* s = static_cast<Session*>(obj);
            s->connack = rc;
            s->connected = rc == 0;
        });
        // Under MQTT 5 a PUBACK carries a reason: 0x80 and above (not
        // authorised, quota exceeded, ...) means the broker dropped the
        // message, which must then stay queued.
        mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
            auto* s = static_cast<Session*>(obj);
            if (mid == s->offlineMid) {
                s->offlineAcked = true;
                return;
            }
            const auto it = s->inflight.find(mid);
            if (it == s->inflight.end())
                return;
            if (reason >= 0x80) {
                s->link->m_refused.fetch_add(1, std::memory_order_relaxed);
                if (s->publishRefusal.empty())
                    s->publishRefusal = mosquitto_reason_string(reason);
            } else {
                s->link->m_queue.acknowledge(it->second);
                s->link->m_published.fetch_add(1, std::memory_order_relaxed);
                s->accepted = true;
            }
            s->inflight.erase(it);
        });
        mosquitto_log_callback_set(m, [](mosquitto*, void* obj, int level, const char* text) {
            // OpenSSL's reasons reach us only as log lines:
            // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed".
            if (level != MOSQ_LOG_ERR || std::strncmp(text, "OpenSSL Error", 13) != 0)
                return;
            auto* s = static_cast<Session*>(obj);
            if (!s->tlsError.empty())
                return;
            const char* colon = std::strrchr(text, ':');
            s->tlsError = colon ? colon + 1 : text;
        });
        return true;
    };

    // Starts the connection to targets[targetIndex]; false when it failed at once.
    auto connectTarget = [&](int& rc) -> bool {
        addressStarted = SteadyClock::now();
        const auto left = attemptStarted + kConnectTimeout - addressStarted;
        addressLimit = left / static_cast<long>(targets.size() - targetIndex);
        if (!makeClient()) {
            rc = MOSQ_ERR_NOMEM;
            return false;
        }
        const Target& t = targets[targetIndex];
        rc = mosquitto_connect_bind_async(session->mosq, t.host.c_str(), broker.port, kKeepAliveSeconds,
            t.bindAddress.empty() ? nullptr : t.bindAddress.c_str());
        return rc == MOSQ_ERR_SUCCESS;
    };

    // An address failed before the broker answered: the next one, if any is left.
    auto tryNextTarget = [&](int& rc) -> bool {
        if (!session || session->connected || session->connack > 0 || rc == MOSQ_ERR_TLS)
            return false; // the broker answered: its answer stands
        while (targetIndex + 1 < targets.size()) {
            ++targetIndex;
            session.reset();
            if (connectTarget(rc))
                return true;
        }
        return false;
    };

    // `reason` is given when no client was made (a name that did not resolve).
    auto connectionEnded = [&](int rc, std::string reason = {}) {
        const bool wasConnected = session && session->connected;
        bool refusal = false;
        if (session && !wasConnected && protocol == MQTT_PROTOCOL_V5
            && (session->connack == CONNACK_REFUSED_PROTOCOL_VERSION
                || session->connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
            protocol = MQTT_PROTOCOL_V311;
            session.reset();
            nextAttempt = SteadyClock::now();
            return;
        }
        if (reason.empty()) {
            if (session && session->connack > 0) {
                reason = connackText(session->connack);
                refusal = true;
            } else if (rc == MOSQ_ERR_TLS) {
                reason = "TLS failed: " + (session && !session->tlsError.empty() ? session->tlsError : errorText(rc));
                refusal = true;
            } else {
                reason = errorText(rc);
            }
        }
        session.reset();
        if (refusal && !everConnected) {
            refused = true;
            m_refusal = reason;
            m_onEvent(LinkEvent::Refused, reason);
            return;
        }
        if (wasConnected || !reportedUnreachable) {
            reportedUnreachable = true;
            m_onEvent(LinkEvent::Unreachable, reason);
        }
        if (wasConnected && !refusingReadings)
            retryDelay = kFirstRetry;
        nextAttempt = SteadyClock::now() + retryDelay;
        if (!m_stop.load())
            retryDelay = std::min<SteadyClock::duration>(retryDelay * 2, kLongestRetry);
    };

    for (;;) {
        const auto now = SteadyClock::now();
        if (m_stop.load() && !deadline) {
            deadline = now + std::chrono::milliseconds(m_drainMs.load());
            // The last chance for what is queued: no waiting out a long pause.
            nextAttempt = std::min(nextAttempt, now);
            retryDelay = kFirstRetry;
        }
        const bool live = session && session->mosq;
        if (deadline) {
            const bool drained = m_queue.size() == 0 && (!session || session->inflight.empty());
            if (drained || now >= *deadline || refused)
                break;
        }

        try {
            if (!live && !refused && now >= nextAttempt) {
                attemptStarted = now;
                std::string resolveError;
                targets = resolveTargets(broker, resolveError);
                targetIndex = 0;
                int rc = MOSQ_ERR_SUCCESS;
                if (targets.empty()) {
                    session.reset();
                    connectionEnded(MOSQ_ERR_EAI, resolveError);
                } else if (!connectTarget(rc) && !tryNextTarget(rc)) {
                    connectionEnded(rc);
                }
            }

            const std::size_t window = refusingReadings ? 1 : kWindow;
            if (session && session->connected && session->inflight.size() < window) {
                auto records = m_queue.read(sendNext, window - session->inflight.size());
                if (!records.empty()) {
                    // A record goes out only once it is on the disk, so that
                    // its number can never be given to another one.
                    m_queue.sync();
                    lastSync = now;
                }
                for (const QueuedRecord& r : records) {
                    int mid = 0;
                    const int rc = mosquitto_publish(session->mosq, &mid, readingTopic.c_str(),
                        static_cast<int>(r.payload.size()), r.payload.data(), 1, false);
                    if (rc != MOSQ_ERR_SUCCESS)
                        break; // the loop below sees the connection's end
                    session->inflight[mid] = r.seq;
                    sendNext = r.seq + 1;
                }
            } else if (now - lastSync >= kOfflineSyncEvery) {
                m_queue.sync();
                lastSync = now;
            }
            if (now - lastHeadWrite >= kHeadWriteEvery) {
                m_queue.persistHead();
                lastHeadWrite = now;
            }
        } catch (const QueueError& e) {
            m_onEvent(LinkEvent::QueueFailed, e.what());
        }
        for (const std::string& text : m_queue.takeNotes())
            m_onEvent(LinkEvent::QueueNote, text);

        pollfd fds[2] = { { m_wakeFd, POLLIN, 0 }, { -1, 0, 0 } };
        int timeoutMs = 100;
        if (session && session->mosq) {
            fds[1].fd = mosquitto_socket(session->mosq);
            fds[1].events = static_cast<short>(POLLIN | (mosquitto_want_write(session->mosq) ? POLLOUT : 0));
        } else if (!refused) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextAttempt - SteadyClock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
        } else {
            timeoutMs = 1000;
        }
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs);
        if (fds[0].revents & POLLIN) {
            std::uint64_t n = 0;
            [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &n, sizeof n);
        }

        if (session && session->mosq) {
            const bool wasConnected = session->connected;
            int rc = MOSQ_ERR_SUCCESS;
            // A TCP connection that never came up: libmosquitto, having
            // begun the TLS handshake on it, would wait out the time limit.
            sockaddr_storage peer {};
            socklen_t peerLength = sizeof peer;
            if (!session->connected && fds[1].revents & (POLLERR | POLLHUP)
                && ::getpeername(fds[1].fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
                int soError = 0;
                socklen_t soLength = sizeof soError;
                ::getsockopt(fds[1].fd, SOL_SOCKET, SO_ERROR, &soError, &soLength);
                errno = soError != 0 ? soError : ECONNREFUSED;
                rc = MOSQ_ERR_ERRNO;
            } else {
                rc = mosquitto_loop(session->mosq, 0, 1);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                if (!tryNextTarget(rc))
                    connectionEnded(rc);
            } else if (!session->publishRefusal.empty()) {
                // What the broker dropped is sent again on a new connection.
                if (!refusingReadings)
                    m_onEvent(LinkEvent::ReadingRefused, session->publishRefusal);
                refusingReadings = true;
                mosquitto_disconnect(session->mosq);
                session.reset();
                nextAttempt = SteadyClock::now() + retryDelay;
                retryDelay = std::min<SteadyClock::duration>(retryDelay * 2, kLongestRetry);
            } else if (session->accepted && refusingReadings) {
                refusingReadings = false;
                retryDelay = kFirstRetry;
                m_onEvent(LinkEvent::ReadingsAccepted, {});
            } else if (!wasConnected && session->connected) {
                everConnected = true;
                reportedUnreachable = false;
                if (!refusingReadings)
                    retryDelay = kFirstRetry;
                sendNext = m_queue.head();
                mosquitto_publish(session->mosq, nullptr, statusTopic.c_str(), 6, "online", 1, true);
                if (!refusingReadings) // its return is reported once it takes one
                    m_onEvent(LinkEvent::Connected, {});
            } else if (!session->connected && SteadyClock::now() - addressStarted > addressLimit) {
                int failed = MOSQ_ERR_ERRNO;
                errno = ETIMEDOUT;
                if (!tryNextTarget(failed))
                    connectionEnded(failed);
            }
        }
    }

    // A clean stop: "offline" replaces "online", then the goodbye.
    if (session && session->connected) {
        int mid = 0;
        if (mosquitto_publish(session->mosq, &mid, statusTopic.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
            session->offlineMid = mid;
            const auto until = SteadyClock::now() + kOfflineAckWait;
            while (!session->offlineAcked && SteadyClock::now() < until
                && mosquitto_loop(session->mosq, 50, 1) == MOSQ_ERR_SUCCESS) { }
        }
        mosquitto_disconnect(session->mosq);
        mosquitto_loop(session->mosq, 0, 1);
    }
    session.reset();
    try {
        m_queue.sync();
        m_queue.persistHead();
    } catch (const QueueError& e) {
        m_onEvent(LinkEvent::QueueFailed, e.what());
    }
    for (const std::string& text : m_queue.takeNotes())
        m_onEvent(LinkEvent::QueueNote, text);
}

} // namespace tav
