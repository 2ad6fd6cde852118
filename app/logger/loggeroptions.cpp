/*
 * Turns the logger's arguments into LoggerOptions: QCommandLineParser collects the options, and
 * each value is then checked in turn, with the first bad one ending the parse with a UsageError.
 * Help and version return before anything else is required. The broker options are read only with
 * --mqtt, where the sensor name, topic prefix and queue folder are derived from one another.
 * parsePeriod accepts a full stop or the user's decimal separator and keeps the result within what
 * a QTimer takes.
 */
#include "loggeroptions.h"

#include "cli/commandline.h"
#include "core/error.h"
#include "core/numbertext.h"

#include <QCommandLineParser>

#include <limits>

namespace tav {
namespace {

// The largest int, since QTimer::setInterval takes an int; the period's limit of 2147483.647 s is
// this many milliseconds.
constexpr std::uint32_t kMaxIntervalMs = std::numeric_limits<int>::max();

// Accepts only whole decimal numbers from 1 upward: a parse failure, 0 or a leading '+' all give
// the same UsageError naming the option.
std::uint64_t parseWholeAtLeast1(const QString& option, const QString& text)
{
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    if (!ok || n == 0 || text.startsWith(QLatin1Char('+')))
        throw UsageError(
            QStringLiteral("%1 needs a whole number of at least 1, not '%2'").arg(option, text).toStdString());
    return n;
}

// A topic level may not hold the wildcards; a name is one level.
bool usableInTopic(const QString& text, bool oneLevel)
{
    // Names and prefixes share these rules: not empty, no '+', '#' or NUL, no final '/', and not
    // '.' or '..', which as the queue folder's last part would point elsewhere. A one-level name
    // also has no '/', so 'ttyUSB0' passes both ways and 'site/a' passes only as a prefix.
    return !text.isEmpty() && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#'))
        && !text.contains(QChar(0)) && !text.endsWith(QLatin1Char('/')) && !(oneLevel && text.contains(QLatin1Char('/')))
        && text != QLatin1String(".") && text != QLatin1String("..");
}

// Gives XDG_STATE_HOME when it is absolute, else HOME plus /.local/state, else an empty string,
// which the caller turns into a UsageError.
QString defaultQueueRoot()
{
    // XDG: a relative XDG_STATE_HOME is to be ignored.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.startsWith(QLatin1Char('/')))
        return state;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return home + QStringLiteral("/.local/state");
}

} // namespace

QString defaultSensorName(const QString& port) { return port.section(QLatin1Char('/'), -1); }

std::uint32_t parsePeriod(const QString& text, const QString& decimalSeparator)
{
    const std::string t = text.toStdString();
    // A full stop works everywhere, so that scripts and unit files need not
    // know the locale; the user's own separator works as in the window.
    std::string separator = ".";
    long double seconds = 0;
    try {
        seconds = textToFloat(t, separator);
    } catch (const Error&) {
        // The user's separator is tried only after the full stop fails. If it is a full stop too,
        // the first failure stands as an invalid number.
        separator = decimalSeparator.toStdString();
        if (separator == ".")
            throw UsageError(invalidFloatMessage(t));
        try {
            seconds = textToFloat(t, separator);
        } catch (const Error& e) {
            throw UsageError(e.what());
        }
    }
    // A period that rounds to 0 ms gives a timer that never ticks, and a
    // negative one wraps to weeks by the window's rule: neither makes a logger.
    if (!(seconds >= 0))
        throw UsageError("period must be at least 1 ms");
    // A first bound on the seconds, 1 ms looser than the limit, so that only values near the range
    // reach periodToInterval; those that round above the limit are caught on the milliseconds
    // below.
    if (seconds * 1000.0L > static_cast<long double>(kMaxIntervalMs) + 1.0L)
        throw UsageError("period must be at most 2147483.647 s");
    // periodToInterval reads the text itself with the separator that parsed it, not the long
    // double.
    const std::uint32_t interval = periodToInterval(t, separator);
    // 0.0004 s, for instance, passes the check on seconds but comes to 0 ms here.
    if (interval == 0)
        throw UsageError("period must be at least 1 ms");
    if (interval > kMaxIntervalMs)
        throw UsageError("period must be at most 2147483.647 s");
    return interval;
}

LoggerOptions parseLoggerOptions(const QStringList& args, const QString& decimalSeparator)
{
    QCommandLineParser parser;
    const QCommandLineOption help = addFlagOption(parser, "help", "h");
    const QCommandLineOption version = addFlagOption(parser, "version");
    const QCommandLineOption reconnect = addFlagOption(parser, "reconnect");
    const QCommandLineOption port = addValueOption(parser, "port");
    const QCommandLineOption period = addValueOption(parser, "period");
    const QCommandLineOption mode = addValueOption(parser, "mode");
    const QCommandLineOption count = addValueOption(parser, "count");
    const QCommandLineOption output = addValueOption(parser, "output");
    const QCommandLineOption timestamps = addValueOption(parser, "timestamps");
    const QCommandLineOption name = addValueOption(parser, "name");
    const QCommandLineOption mqtt = addValueOption(parser, "mqtt");
    const QCommandLineOption topic = addValueOption(parser, "mqtt-topic");
    const QCommandLineOption user = addValueOption(parser, "mqtt-user");
    const QCommandLineOption passwordFile = addValueOption(parser, "mqtt-password-file");
    const QCommandLineOption ca = addValueOption(parser, "mqtt-ca");
    const QCommandLineOption queue = addValueOption(parser, "mqtt-queue");
    const QCommandLineOption queueMax = addValueOption(parser, "mqtt-queue-max");
    // QCommandLineParser takes the first entry as the program's name, so one is put in front of
    // the arguments.
    parseCommandLine(parser, QStringList { QStringLiteral("tavrelon-logger") } + args);

    LoggerOptions o;
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    // Help and version need no other option, so --help alone works without --port.
    if (o.help || o.version)
        return o;
    if (!parser.isSet(port))
        throw UsageError("--port is required");
    o.port = parser.value(port);
    if (parser.isSet(period))
        o.intervalMs = parsePeriod(parser.value(period), decimalSeparator);
    // The mode names map to measure modes 2 and 1; main picks the unit from the same number.
    if (parser.isSet(mode)) {
        const QString m = parser.value(mode);
        if (m == QLatin1String("temperature"))
            o.measureMode = 2;
        else if (m == QLatin1String("distance"))
            o.measureMode = 1;
        else
            throw UsageError(QStringLiteral("--mode is temperature or distance, not '%1'").arg(m).toStdString());
    }
    if (parser.isSet(count))
        o.count = parseWholeAtLeast1(QStringLiteral("--count"), parser.value(count));
    if (parser.isSet(output)) {
        o.output = parser.value(output);
        // An empty --output is refused rather than taken as standard output, which an empty output
        // means in LoggerOptions.
        if (o.output.isEmpty())
            throw UsageError("--output needs a file name");
    }
    if (parser.isSet(timestamps)) {
        const QString style = parser.value(timestamps);
        if (style == QLatin1String("iso"))
            o.timestamps = TimestampStyle::Iso;
        else if (style == QLatin1String("time"))
            o.timestamps = TimestampStyle::TimeOfDay;
        else
            throw UsageError(QStringLiteral("--timestamps is time or iso, not '%1'").arg(style).toStdString());
    }
    o.reconnect = parser.isSet(reconnect);

    // A given name is checked here even without --mqtt; a derived one is checked only when --mqtt
    // needs it.
    if (parser.isSet(name)) {
        o.name = parser.value(name);
        if (!usableInTopic(o.name, true))
            throw UsageError(
                QStringLiteral("--name needs a name without '/', '+' or '#', not '%1'").arg(o.name).toStdString());
    } else {
        o.name = defaultSensorName(o.port);
    }

    if (!parser.isSet(mqtt)) {
        // Each broker option given without --mqtt is an error, reported by its first name, as in
        // 'option --mqtt-ca needs --mqtt'.
        for (const QCommandLineOption* only : { &topic, &user, &passwordFile, &ca, &queue, &queueMax })
            if (parser.isSet(*only))
                throw UsageError(QStringLiteral("option --%1 needs --mqtt").arg(only->names().front()).toStdString());
        return o;
    }
    const QString url = parser.value(mqtt);
    o.mqtt = parseBrokerUrl(url.toStdString());
    // parseBrokerUrl gives nothing for a URL it does not take, and that becomes a UsageError.
    if (!o.mqtt)
        throw UsageError(
            QStringLiteral("--mqtt needs mqtt://host[:port] or mqtts://host[:port], not '%1'").arg(url).toStdString());
    // A derived name, such as the empty one from a port ending in '/', cannot make a topic; a
    // given name was checked already.
    if (!parser.isSet(name) && !usableInTopic(o.name, true))
        throw UsageError(QStringLiteral("the port name gives no sensor name for topics; give one with --name")
                             .toStdString());
    // The default prefix is 'tavrelon/' plus the name, as in tavrelon/ttyUSB0. Prefixes may hold
    // '/', names may not.
    o.topicPrefix = parser.isSet(topic) ? parser.value(topic) : QStringLiteral("tavrelon/") + o.name;
    if (!usableInTopic(o.topicPrefix, false))
        throw UsageError(QStringLiteral("--mqtt-topic needs a topic prefix without '+', '#' or a final '/', not '%1'")
                             .arg(o.topicPrefix)
                             .toStdString());
    if (parser.isSet(user)) {
        o.mqttUser = parser.value(user);
        if (o.mqttUser.isEmpty())
            throw UsageError("--mqtt-user needs a user name");
    }
    if (parser.isSet(passwordFile)) {
        o.passwordFile = parser.value(passwordFile);
        if (o.passwordFile.isEmpty())
            throw UsageError("--mqtt-password-file needs a file name");
        // A password file without a user is refused, since main reads a password only when there
        // is a user.
        if (o.mqttUser.isEmpty())
            throw UsageError("option --mqtt-password-file needs --mqtt-user");
    }
    if (parser.isSet(ca)) {
        o.caFile = parser.value(ca);
        if (o.caFile.isEmpty())
            throw UsageError("--mqtt-ca needs a file name");
        // --mqtt-ca only applies to TLS, so it needs an mqtts URL.
        if (!o.mqtt->tls)
            throw UsageError("option --mqtt-ca needs an mqtts:// broker");
    }
    if (parser.isSet(queue)) {
        o.queueDir = parser.value(queue);
        if (o.queueDir.isEmpty())
            throw UsageError("--mqtt-queue needs a folder");
    } else {
        const QString root = defaultQueueRoot();
        if (root.isEmpty())
            throw UsageError("--mqtt-queue is needed: neither XDG_STATE_HOME nor HOME is set");
        // The default queue folder is ROOT/tavrelon-logger/NAME, so each sensor name gets its own
        // queue.
        o.queueDir = root + QStringLiteral("/tavrelon-logger/") + o.name;
    }
    if (parser.isSet(queueMax))
        o.queueMax = parseWholeAtLeast1(QStringLiteral("--mqtt-queue-max"), parser.value(queueMax));
    return o;
}

QString loggerUsageLine()
{
    return QStringLiteral("Usage: tavrelon-logger --port NAME [--period SECONDS] [--mode temperature|distance]\n"
                          "                       [--count N] [--output FILE] [--timestamps time|iso] [--reconnect]\n"
                          "                       [--name NAME] [--mqtt URL [--mqtt-topic PREFIX] [--mqtt-user USER]\n"
                          "                       [--mqtt-password-file FILE] [--mqtt-ca FILE] [--mqtt-queue DIR]\n"
                          "                       [--mqtt-queue-max N]]");
}

// The help restates the rules parsed above; a change to an option or a default belongs in both
// places.
QString loggerHelpText()
{
    return loggerUsageLine() + QStringLiteral(R"(

Polls one sensor (Modbus RTU slave 1, 9600 8N1) once per period, as the
Tavrelon monitor window does, and writes one line per reading:
"hh:mm:ss,value", the value with one decimal and your locale's decimal
separator (set LC_NUMERIC=C for a full stop). Each line is written out at
once, so a killed logger loses nothing it has reported. With --mqtt each
reading also goes to an MQTT broker.

Options:
  --port NAME          the serial port: /dev/ttyUSB0 or any path, COM1 (is
                       /dev/ttyS0), ttyUSB0 (is /dev/ttyUSB0); COM0 simulates;
                       or a sensor on the network: tcp://HOST:PORT (RTU
                       frames through a serial device server) or
                       modbus-tcp://HOST[:PORT] (Modbus TCP, port 502)
  --period SECONDS     time between two polls (default 1); a full stop or
                       your locale's separator; at least 0.001
  --mode MODE          temperature (default: raw tenths of a degree) or
                       distance (raw millimetres)
  --count N            stop after N readings
  --output FILE        append the lines to FILE instead of standard output;
                       SIGHUP opens FILE again (after logrotate moved it)
  --timestamps STYLE   time (default: hh:mm:ss) or iso (local date and time
                       with milliseconds, 2026-12-11T14:30:00.123)
  --reconnect          when the device goes away, try to open it again once
                       a period and carry on when it is back; a network
                       sensor after 1 s, then at doubling waits up to 30 s
  --name NAME          the sensor's name in topics and the queue folder
                       (default: the last part of the port name, ttyUSB0)
  -h, --help           show this text
  --version            show the version

MQTT:
  --mqtt URL           also publish each reading, QoS 1, to a broker:
                       mqtt://host[:port] (1883) or mqtts://host[:port] (TLS,
                       8883; the broker's certificate is always verified)
  --mqtt-topic PREFIX  topics PREFIX/reading and PREFIX/status (retained
                       "online"/"offline"); default tavrelon/NAME
  --mqtt-user USER     log in as USER; the password comes from
                       --mqtt-password-file FILE (its first line) or the
                       environment variable TAVRELON_MQTT_PASSWORD
  --mqtt-ca FILE       the certificate authority for mqtts (default: the
                       system's)
  --mqtt-queue DIR     where readings wait while the broker is away (default
                       $XDG_STATE_HOME/tavrelon-logger/NAME)
  --mqtt-queue-max N   readings kept at most (default 1000000); beyond, the
                       oldest are dropped and counted

A reading is {"seq":N,"time":"2026-12-11T14:30:00.123+08:00","value":25.3,
"unit":"°C"} (and "value2" with a second register); seq rises by one a
reading and never repeats for one queue folder. Readings the broker has not
acknowledged stay queued, also across restarts, and are sent in order.

The first request goes out one period after the start; each reading is the
answer to the request of the period before. SIGINT or SIGTERM stops the
logger, which then waits up to 5 s for the broker to take what is queued
and prints a summary on standard error.

Exit status: 0 after a stop by signal or --count; 1 when the port cannot be
opened or fails (without --reconnect), the output cannot be written, or the
broker refuses the first connection (credentials, authorisation,
certificate); 2 for a wrong command line.
)");
}

} // namespace tav
