// The monitor window as a process of its own for the journal's end-to-end
// tests. It polls DEVICE through the open button at PERIOD seconds and
// prints every log line the window appends, "shown <line>", flushed as the
// line is appended, so a test knows what the window had shown when it was
// killed.
//
//   journal_window DEVICE PERIOD [--fsize-limit BYTES] [--lift-limit-after N]
//                                [--remove-after N PATH]
//
// --fsize-limit sets RLIMIT_FSIZE once the window is built (before any
// reading); --lift-limit-after raises it again after the N-th line;
// --remove-after removes the file PATH after the N-th line.
#include "logview/logview.h"
#include "window/tform1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Options {
    const char* device = nullptr;
    const char* period = nullptr;
    long fsizeLimit = -1;
    long liftAfter = -1;
    long removeAfter = -1;
    const char* removePath = nullptr;
};

class ReportingWindow : public tav::TForm1 {
public:
    explicit ReportingWindow(const Options& options) : m_options(options) {}

    // The poll cycle's and the simulation's way into the log.
    void appendLogLine(float reading) override
    {
        TForm1::appendLogLine(reading);
        const QString line = Memo1->line(Memo1->lineCount() - 1);
        std::printf("shown %s\n", line.toUtf8().constData());
        std::fflush(stdout);
        ++m_shown;
        if (m_shown == m_options.liftAfter) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (m_shown == m_options.removeAfter)
            std::remove(m_options.removePath);
    }

private:
    Options m_options;
    long m_shown = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrelon-monitor"));
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--fsize-limit") && i + 1 < argc)
            options.fsizeLimit = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--lift-limit-after") && i + 1 < argc)
            options.liftAfter = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--remove-after") && i + 2 < argc) {
            options.removeAfter = std::atol(argv[++i]);
            options.removePath = argv[++i];
        } else if (!options.device)
            options.device = argv[i];
        else if (!options.period)
            options.period = argv[i];
    }
    if (!options.device || !options.period) {
        std::fprintf(stderr, "usage: journal_window DEVICE PERIOD [options]\n");
        return 2;
    }
    // A test that dies leaves no window polling behind it.
    QTimer::singleShot(60000, [] { std::_Exit(3); });

    ReportingWindow form(options);
    form.show();
    if (options.fsizeLimit >= 0) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(options.fsizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    form.Edit1->setText(QString::fromLocal8Bit(options.device));
    form.Edit2->setText(QString::fromLocal8Bit(options.period));
    form.Button2->click();
    return app.exec();
}
