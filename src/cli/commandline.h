#pragma once
// Command lines of the headless programs: Qt's parser, with its complaints
// turned into the programs' own messages.
#include <QCommandLineOption>
#include <QStringList>

#include <stdexcept>

class QCommandLineParser;

namespace tav {

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds the option --`name`, which takes a value, to `parser`.
QCommandLineOption addValueOption(QCommandLineParser& parser, const char* name);
// Adds the option --`name` (and -`shortName` when given), a flag.
QCommandLineOption addFlagOption(QCommandLineParser& parser, const char* name, const char* shortName = nullptr);

// Parses `arguments` (the program's name first) with `parser`, which takes
// no positional arguments. Throws UsageError: "unknown option --x", "option
// --x needs a value", "option --x takes no value", "unexpected argument 'x'".
void parseCommandLine(QCommandLineParser& parser, const QStringList& arguments);

} // namespace tav
