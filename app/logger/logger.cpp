/*
 * Drives the headless poll loop: a precise QTimer calls onTick each period, and onTick passes the
 * shared ModuleState, port and hooks to pollTick with this object as its ReadingSink, so readings
 * come back through appendPoint and appendLogLine. Tick outcomes are counted. A device fault goes
 * to deviceLost, which either finishes or marks the port lost so that later ticks call tryReopen
 * first. Broker events are queued onto this object's thread and reported, and finish runs once,
 * prints the summary and emits finished.
 */
#include "logger.h"

#include "core/systemclock.h"
#include "mqtt/readingfeed.h"
#include "serial/edeviceerror.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tav {
namespace {

// The simulation's port name: exactly these four characters.
const QString kSimulationName = QStringLiteral("COM0");

// A lost network sensor is tried again after these waits, doubling, as the
// broker link tries its broker: each attempt may hold the thread for the
// connection's time limit, and a device server that is down for the night
// is not knocked on once a period.
constexpr std::chrono::seconds kFirstReopen {1};
// From a loss the waits run 1, 2, 4, 8, 16 s and then stay at 30 s, since 32 s is capped to this.
constexpr std::chrono::seconds kLongestReopen {30};

// libmosquitto's texts without their decoration: "Connection Refused: not
// authorised." and "The connection was lost." become "not authorised" and
// "The connection was lost".
std::string plainReason(std::string reason)
{
    // 20 is the length of the prefix tested, so exactly the prefix goes.
    if (reason.starts_with("Connection Refused: "))
        reason.erase(0, 20);
    // Any trailing run of full stops and spaces goes.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// Flushed so each message is out even if the process ends right after.
void report(const std::string& text)
{
    std::fprintf(stderr, "tavrelon-logger: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

Logger::Logger(const LoggerOptions& options, LineWriter& out, std::unique_ptr<ReadingFeed> feed, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_out(out)
    , m_decimalSeparator(QLocale().decimalPoint().toStdString())
    , m_clock(std::make_unique<SystemClock>())
    , m_feed(std::move(feed))
{
    m_state.MeasureMode = options.measureMode;
    // Each call sleeps the calling thread for 25 ms.
    m_hooks.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
    // The simulated reading works on the same state and source as the ticks and reports back to
    // this object.
    m_hooks.simulatedReading = [this] { simulatedReading(m_state, m_source, *this); };
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(static_cast<int>(options.intervalMs));
    connect(&m_timer, &QTimer::timeout, this, &Logger::onTick);
}

Logger::~Logger()
{
    // The feed's thread posts to this object: it ends first.
    if (m_feed)
        m_feed->stop(std::chrono::milliseconds(0));
}

void Logger::start()
{
    if (m_feed) {
        // Runs on the feed's thread, so it only queues onLinkEvent onto this object's thread;
        // event and reason are copied because the reference may not outlive the call.
        m_feed->start([this](LinkEvent event, const std::string& reason) {
            QMetaObject::invokeMethod(
                this, [this, event, reason] { onLinkEvent(event, reason); }, Qt::QueuedConnection);
        });
    }
    // Only the exact text COM0 simulates, and then no port is opened.
    if (m_options.port == kSimulationName) {
        m_state.SimulationMode = true;
    } else {
        m_port.setDeviceName(m_options.port);
        try {
            m_port.open();
        } catch (const EDeviceError&) {
            // A later step of the opening may fail with the device open.
            if (m_port.isOpen())
                m_port.close();
            // Rethrown; main turns it into exit status 1.
            throw;
        }
    }
    m_timer.start();
}

// Channel 1 is kept, as a float, until the next appendLogLine hands it to the feed.
void Logger::appendPoint(int channel, double, double y)
{
    if (channel == 1)
        m_value2 = static_cast<float>(y);
}

void Logger::appendLogLine(float reading)
{
    // Queued before the line is written: a reading the logger has shown is
    // on its way to the broker even if the logger is killed right after.
    if (m_feed) {
        try {
            m_feed->publish(reading, m_value2);
            // m_feedFailing reports each change once: the first failure and the first success
            // after failures print a line, and failures in between are only counted in unqueued.
            if (m_feedFailing)
                report("the queue in " + m_feed->queueDir() + " takes readings again");
            m_feedFailing = false;
        } catch (const QueueError& e) {
            if (!m_feedFailing)
                report(std::string(e.what()) + "; readings go to the log only until the queue takes them again");
            m_feedFailing = true;
            ++m_counters.unqueued;
        }
        // Cleared so that a reading without a second register does not carry the last one's.
        m_value2.reset();
    }
    std::string line;
    if (m_options.timestamps == TimestampStyle::Iso)
        line = formatIsoLogLine(m_clock->now(), m_decimalSeparator, reading);
    else
        line = formatLogLine(*m_clock, m_decimalSeparator, reading);
    // A WriteError here comes after the reading went to the feed; when it reaches onTick, it ends
    // the logger with status 1.
    m_out.writeLine(line);
    // Counts lines written, whether queued or not; --count is checked against it.
    ++m_counters.readings;
}

void Logger::onTick()
{
    if (m_finished)
        return;
    try {
        // While the port is lost, each tick first tries to reopen it and skips polling until that
        // succeeds.
        if (m_lost && !tryReopen())
            return;
        const TickOutcome outcome = pollTick(m_state, m_port, *this, m_hooks);
        switch (outcome) {
        case TickOutcome::ShortBlock:
            ++m_counters.shortReplies;
            ++m_counters.requestsSent;
            break;
        case TickOutcome::Reading:
            ++m_counters.requestsSent;
            break;
        case TickOutcome::CrcMismatch:
            ++m_counters.crcMismatches;
            break;
        case TickOutcome::PortClosed:
            // Only the serial layer closes the port behind our back, when
            // the device has gone away.
            deviceLost("Device not opened.");
            return;
        case TickOutcome::Simulated:
            break;
        }
    } catch (const EDeviceError& e) {
        deviceLost(e.what());
        return;
    } catch (const std::exception& e) {
        report(e.what());
        finish(1);
        return;
    }
    if (m_options.count && m_counters.readings >= *m_options.count)
        finish(0);
}

void Logger::deviceLost(const std::string& why)
{
    if (m_port.isOpen())
        m_port.close();
    if (!m_options.reconnect) {
        report(why);
        finish(1);
        return;
    }
    m_lost = true;
    // A network port waits 1 s and then doubling times. A local one is tried again on the very
    // next tick.
    if (SerialPort::isNetworkName(m_options.port)) {
        m_reopenDelay = kFirstReopen;
        m_nextReopen = std::chrono::steady_clock::now() + m_reopenDelay;
        report("lost " + m_options.port.toStdString() + ": " + why + "; connecting again after 1 s, then less often");
        return;
    }
    report("lost " + m_options.port.toStdString() + ": " + why + "; trying to open it again once a period");
}

bool Logger::tryReopen()
{
    const bool network = SerialPort::isNetworkName(m_options.port);
    // Local ports are tried every tick; a network port only once its wait is over.
    if (network && std::chrono::steady_clock::now() < m_nextReopen)
        return false;
    try {
        m_port.open();
    } catch (const EDeviceError&) {
        // As in start, a failed open may leave the device open.
        if (m_port.isOpen())
            m_port.close();
        if (network) {
            m_reopenDelay = std::min<std::chrono::steady_clock::duration>(m_reopenDelay * 2, kLongestReopen);
            m_nextReopen = std::chrono::steady_clock::now() + m_reopenDelay;
        }
        return false;
    }
    // The same tick then polls. m_reopenDelay is reset by deviceLost at the next loss, not here.
    m_lost = false;
    ++m_counters.reconnections;
    report("reopened " + m_options.port.toStdString());
    return true;
}

void Logger::onLinkEvent(LinkEvent event, const std::string& why)
{
    if (m_finished || !m_feed)
        return;
    const std::string reason = plainReason(why);
    // The feed only exists with --mqtt, so mqtt holds a broker address here.
    const std::string url = m_options.mqtt->url();
    switch (event) {
    case LinkEvent::Connected:
        if (m_brokerAway)
            report("connected to " + url + " again; " + std::to_string(m_feed->queued()) + " readings queued");
        else
            report("connected to " + url);
        m_brokerAway = false;
        break;
    case LinkEvent::Unreachable:
        m_brokerAway = true;
        report("cannot reach " + url + ": " + reason + "; readings wait in " + m_feed->queueDir());
        break;
    case LinkEvent::Refused:
        // finish finds the refusal on the feed, prints it and exits with status 1.
        finish(1); // which says why
        break;
    case LinkEvent::ReadingRefused:
        report(url + " refuses readings: " + reason + "; they stay queued and go again until it takes them");
        break;
    case LinkEvent::ReadingsAccepted:
        report(url + " takes readings again");
        break;
    case LinkEvent::QueueFailed:
    case LinkEvent::QueueNote:
        report(reason);
        break;
    }
}

// On failure the logger keeps writing to the old file instead of stopping.
void Logger::reopenOutput()
{
    try {
        m_out.reopen();
    } catch (const WriteError& e) {
        report(std::string(e.what()) + "; writing on to the file as it was");
    }
}

void Logger::finish(int status)
{
    // Later calls, from a signal, a refusal or --count, stop here, so the summary prints once.
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (m_port.isOpen())
        m_port.close();
    if (m_feed) {
        m_feed->stop(std::chrono::seconds(5));
        // Also when the refusal came while the logger was already stopping.
        if (const auto& refusal = m_feed->refusal()) {
            report(m_options.mqtt->url() + " refused the connection: " + plainReason(*refusal));
            status = 1;
        }
    }
    const LoggerCounters& c = m_counters;
    std::fprintf(stderr,
        "requests sent: %llu\nreadings: %llu\nshort or empty replies: %llu\nCRC mismatches: %llu\n"
        "reconnections: %llu\n",
        static_cast<unsigned long long>(c.requestsSent), static_cast<unsigned long long>(c.readings),
        static_cast<unsigned long long>(c.shortReplies), static_cast<unsigned long long>(c.crcMismatches),
        static_cast<unsigned long long>(c.reconnections));
    if (m_feed) {
        // dropped also counts the readings the queue could not take at all.
        std::fprintf(stderr,
            "published: %llu\nrefused: %llu\nqueued now: %llu\ndropped: %llu\ndamaged stretches: %llu\n"
            "damaged bytes: %llu\n",
            static_cast<unsigned long long>(m_feed->published()), static_cast<unsigned long long>(m_feed->refused()),
            static_cast<unsigned long long>(m_feed->queued()),
            static_cast<unsigned long long>(m_feed->dropped() + c.unqueued),
            static_cast<unsigned long long>(m_feed->damagedStretches()),
            static_cast<unsigned long long>(m_feed->skippedBytes()));
    }
    std::fflush(stderr);
    // main ends the event loop with this status through a queued connection.
    emit finished(status);
}

} // namespace tav
