#pragma once
// The headless poll loop: the window's tick on a timer, its readings written
// as log lines (and handed to the broker feed, with --mqtt), its outcomes
// counted for the summary.
#include "linewriter.h"
#include "loggeroptions.h"
#include "core/logline.h"
#include "core/modulestate.h"
#include "core/polltick.h"
#include "core/sensorport.h"
#include "core/simulation.h"
#include "mqtt/mqttlink.h"
#include "serial/serialport.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tav {

class ReadingFeed;

struct LoggerCounters {
    std::uint64_t requestsSent = 0;
    std::uint64_t readings = 0;
    std::uint64_t shortReplies = 0; // fewer than 7 bytes, or none
    std::uint64_t crcMismatches = 0;
    std::uint64_t reconnections = 0;
    std::uint64_t unqueued = 0; // readings the feed's queue could not take
};

class Logger : public QObject, public ReadingSink {
    Q_OBJECT
public:
    // `feed`, when given, gets every reading before its line is written.
    Logger(const LoggerOptions& options, LineWriter& out, std::unique_ptr<ReadingFeed> feed = nullptr,
        QObject* parent = nullptr);
    ~Logger() override;

    // Starts the feed's connection, opens the port ("COM0": simulation) and
    // starts the timer; the first tick comes one period later. Throws
    // EDeviceError when the port cannot be opened (the port is then closed
    // again) and LinkError when the feed cannot start.
    void start();

    // Stops ticking, closes the port, gives the broker up to 5 s to take
    // what is queued, prints the summary on standard error and emits
    // finished(status). Later calls do nothing.
    void finish(int status);

    // SIGHUP: the output file is opened again by its name.
    void reopenOutput();

    const LoggerCounters& counters() const { return m_counters; }

    // ReadingSink: only the log line leaves the logger.
    void showValue(int, double) override { }
    void setSecondDisplayVisible(bool) override { }
    // Channel 1 carries the second register, which only the feed takes.
    void appendPoint(int channel, double, double y) override;
    void appendLogLine(float reading) override;

signals:
    void finished(int status);

private:
    void onTick();
    void onLinkEvent(LinkEvent event, const std::string& reason);
    void deviceLost(const std::string& why);
    bool tryReopen();

    LoggerOptions m_options;
    LineWriter& m_out;
    std::string m_decimalSeparator;
    std::unique_ptr<Clock> m_clock;
    ModuleState m_state;
    SimulationSource m_source;
    SerialPort m_port;
    TickHooks m_hooks;
    QTimer m_timer;
    LoggerCounters m_counters;
    std::unique_ptr<ReadingFeed> m_feed;
    std::optional<float> m_value2; // of the reading being logged
    bool m_feedFailing = false;
    bool m_brokerAway = false;
    bool m_lost = false;
    // A lost network port is connected again no sooner than this.
    std::chrono::steady_clock::time_point m_nextReopen;
    std::chrono::steady_clock::duration m_reopenDelay {};
    bool m_finished = false;
};

} // namespace tav
