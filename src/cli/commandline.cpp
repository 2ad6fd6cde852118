/*
 * Registers options on a Qt command-line parser and runs the parse, turning each of Qt's failures
 * into a UsageError with the programs' own message. addValueOption and addFlagOption must be
 * called before parseCommandLine, which also rejects any positional argument.
 */
#include "cli/commandline.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tav {
namespace {

// The option as it was typed, from Qt's "... after '--period'." messages.
QString quotedOption(const QString& text)
{
    // Takes the first single-quoted run; text with no quotes comes back whole, so the message
    // still names something.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const auto m = quoted.match(text);
    return m.hasMatch() ? m.captured(1) : text;
}

} // namespace

QCommandLineOption addValueOption(QCommandLineParser& parser, const char* name)
{
    QCommandLineOption o(QString::fromLatin1(name));
    o.setValueName(QStringLiteral("VALUE"));
    parser.addOption(o);
    return o;
}

QCommandLineOption addFlagOption(QCommandLineParser& parser, const char* name, const char* shortName)
{
    QStringList names { QString::fromLatin1(name) };
    if (shortName)
        names.prepend(QString::fromLatin1(shortName));
    QCommandLineOption o(names);
    parser.addOption(o);
    return o;
}

void parseCommandLine(QCommandLineParser& parser, const QStringList& arguments)
{
    // Compacted short options read -ab as -a and -b, and options after a positional argument still
    // count as options, so none is taken as plain text.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.front();
            // Names longer than one character get two dashes: an unknown 'period' reads "unknown
            // option --period", an unknown 'x' reads "unknown option -x".
            throw UsageError(QStringLiteral("unknown option %1%2")
                                 .arg(name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), name)
                                 .toStdString());
        }
        const QString text = parser.errorText();
        if (text.startsWith(QLatin1String("Missing value")))
            throw UsageError(QStringLiteral("option %1 needs a value").arg(quotedOption(text)).toStdString());
        if (text.startsWith(QLatin1String("Unexpected value")))
            throw UsageError(QStringLiteral("option %1 takes no value").arg(quotedOption(text)).toStdString());
        throw UsageError(text.toStdString());
    }
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()).toStdString());
}

} // namespace tav
