// tavrelon-logger: polls one sensor as the monitor window does and writes its
// log lines to standard output or a file, until stopped.
#include "serial/edeviceerror.h"
#include "linewriter.h"
#include "logger.h"
#include "loggeroptions.h"
#include "mqtt/readingfeed.h"
#include "signalpipe.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

int usageError(const char* what)
{
    // Usage errors go to standard error with the usage line and end with status 2, as the help
    // text states.
    std::fprintf(stderr, "tavrelon-logger: %s\n%s\nTry 'tavrelon-logger --help' for more.\n", what,
        qPrintable(tav::loggerUsageLine()));
    return 2;
}

// The password never comes from the command line, where every user sees it:
// the first line of --mqtt-password-file, else TAVRELON_MQTT_PASSWORD.
std::optional<std::string> mqttPassword(const tav::LoggerOptions& o)
{
    // No user means no password, whatever the file or environment holds.
    if (o.mqttUser.isEmpty())
        return std::nullopt;
    if (!o.passwordFile.isEmpty()) {
        QFile f(o.passwordFile);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("Cannot read %1: %2").arg(o.passwordFile, f.errorString()).toStdString());
        QByteArray text = f.readLine(65536);
        // Only the first line is read. Any line feeds and carriage returns at its end are removed,
        // so CRLF files work and an empty first line gives an empty password.
        while (text.endsWith('\n') || text.endsWith('\r'))
            text.chop(1);
        return text.toStdString();
    }
    // A variable that is set but empty gives an empty password, not none.
    if (qEnvironmentVariableIsSet("TAVRELON_MQTT_PASSWORD"))
        return qgetenv("TAVRELON_MQTT_PASSWORD").toStdString();
    return std::nullopt;
}

std::unique_ptr<tav::ReadingFeed> makeFeed(const tav::LoggerOptions& o)
{
    if (!o.mqtt)
        return nullptr;
    tav::FeedSettings s;
    s.link.broker = *o.mqtt;
    s.link.user = o.mqttUser.toStdString();
    s.link.password = mqttPassword(o);
    s.link.caFile = o.caFile.toStdString();
    s.link.topicPrefix = o.topicPrefix.toStdString();
    s.queueDir = o.queueDir.toStdString();
    s.queueMax = o.queueMax;
    // Measure mode 2 is temperature, so the unit follows --mode.
    s.unit = o.measureMode == 2 ? "\u00B0C" : "mm";
    return std::make_unique<tav::ReadingFeed>(std::move(s));
}

} // namespace

int main(int argc, char* argv[])
{
    // The application must exist before its arguments are read.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrelon-logger"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));

    tav::LoggerOptions options;
    try {
        // mid(1) drops the program's name; the parser puts its own in front.
        options = tav::parseLoggerOptions(QCoreApplication::arguments().mid(1), QLocale().decimalPoint());
    } catch (const tav::UsageError& e) {
        return usageError(e.what());
    }
    if (options.help) {
        std::fputs(qPrintable(tav::loggerHelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tavrelon-logger %s\n", TAV_VERSION);
        return 0;
    }

    // A closed reader of standard output is a write error, reported, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    // Created before the logger, which keeps a reference to it, so it is destroyed after the
    // logger.
    std::unique_ptr<tav::LineWriter> out;
    try {
        out = options.output.isEmpty() ? std::make_unique<tav::LineWriter>()
                                       : std::make_unique<tav::LineWriter>(options.output.toStdString());
    } catch (const tav::WriteError& e) {
        std::fprintf(stderr, "tavrelon-logger: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<tav::ReadingFeed> feed;
    try {
        feed = makeFeed(options);
    } catch (const std::exception& e) { // the queue or the password file
        std::fprintf(stderr, "tavrelon-logger: %s\n", e.what());
        return 1;
    }

    tav::SignalPipe signalPipe;
    tav::Logger logger(options, *out, std::move(feed));
    // SIGHUP reopens the output. Any other signal the pipe reports stops the logger with status 0,
    // unless finish finds a refusal.
    QObject::connect(&signalPipe, &tav::SignalPipe::signalled, &logger, [&logger](int signo) {
        if (signo == SIGHUP)
            logger.reopenOutput();
        else
            logger.finish(0);
    });
    // Queued, so finish returns first and the loop then exits with the status given.
    QObject::connect(
        &logger, &tav::Logger::finished, &app, [](int status) { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
    // Port and broker failures at start end with status 1 before the event loop runs.
    try {
        logger.start();
    } catch (const tav::EDeviceError& e) {
        std::fprintf(stderr, "tavrelon-logger: %s\n", e.what());
        return 1;
    } catch (const tav::LinkError& e) {
        std::fprintf(stderr, "tavrelon-logger: %s\n", e.what());
        return 1;
    }
    // exec returns the status passed to QCoreApplication::exit.
    return app.exec();
}
