#pragma once
// Command lines of the headless programs: Qt's parser, with its complaints
// turned into the programs' own messages.
#include <QStringList>

#include <stdexcept>

class QCommandLineParser;

namespace tav {

// A command line that cannot be used; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `arguments` (the program's name first) with `parser`, which takes
// no positional arguments. Throws UsageError: "unknown option --x", "option
// --x needs a value", "option --x takes no value", "unexpected argument 'x'".
void parseCommandLine(QCommandLineParser& parser, const QStringList& arguments);

} // namespace tav
