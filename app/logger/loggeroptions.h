#pragma once
// The logger's command line: what to poll, how often, where the lines go.
#include "mqtt/brokeraddress.h"
#include "cli/commandline.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tav {

enum class TimestampStyle {
    TimeOfDay, // hh:mm:ss, as the window writes
    Iso, // yyyy-MM-ddTHH:mm:ss.zzz local time, for logs spanning days
};

struct LoggerOptions {
    QString port;
    std::int32_t measureMode = 2; // temperature
    std::uint32_t intervalMs = 1000;
    std::optional<std::uint64_t> count;
    QString output; // empty: standard output
    TimestampStyle timestamps = TimestampStyle::TimeOfDay;
    bool reconnect = false;
    QString name; // the sensor's name in topics and the queue folder
    // Only with --mqtt:
    std::optional<BrokerAddress> mqtt;
    QString topicPrefix;
    QString mqttUser; // empty: none
    QString passwordFile; // empty: TAVRELON_MQTT_PASSWORD, if set
    QString caFile; // empty: the system's
    QString queueDir;
    std::uint64_t queueMax = 1'000'000;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Throws UsageError.
// `decimalSeparator` is the user's; the period takes a full stop or it.
// The default queue folder is under XDG_STATE_HOME (else ~/.local/state),
// read from the environment.
LoggerOptions parseLoggerOptions(const QStringList& arguments, const QString& decimalSeparator);

// The default sensor name: the last part of the port name ("ttyUSB0" for
// /dev/ttyUSB0 and for ttyUSB0, "COM0" for COM0).
QString defaultSensorName(const QString& port);

// Seconds as typed to milliseconds, by the window's rule (half to even),
// limited to what a timer can run: at least 1 ms, at most 2^31 - 1 ms.
std::uint32_t parsePeriod(const QString& text, const QString& decimalSeparator);

QString loggerHelpText();
QString loggerUsageLine();

} // namespace tav
