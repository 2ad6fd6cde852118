// The reading journal end to end: the window as a process of its own polls
// the independent pymodbus slave over a pseudo-terminal pair. Killed with
// SIGKILL it has lost no reading it showed; with a journal that cannot be
// written it goes on polling, showing and logging, and says so once on
// standard error, and once more when the journal works again.
#include "journal/journal.h"
#include "logview/logview.h"
#include "peers.h"
#include "plot/trendplot.h"
#include "window/tform1.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kWindow = QStringLiteral(TAV_JOURNAL_WINDOW_EXE);

// The window process: what it printed as shown, and its standard error.
class WindowProcess {
public:
    WindowProcess(const QString& stateHome, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_proc.setProcessEnvironment(env);
        m_proc.start(kWindow, args);
        m_proc.waitForStarted(5000);
    }
    ~WindowProcess()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    // The log lines the window had appended, in order.
    QStringList shown()
    {
        m_out += m_proc.readAllStandardOutput();
        QStringList lines;
        for (const QByteArray& l : m_out.split('\n'))
            if (l.startsWith("shown "))
                lines << QString::fromUtf8(l.mid(6));
        // A line still being printed is not yet shown.
        if (!m_out.endsWith('\n') && !lines.isEmpty() && m_out.mid(m_out.lastIndexOf('\n') + 1).startsWith("shown "))
            lines.removeLast();
        return lines;
    }
    QString err()
    {
        m_err += QString::fromUtf8(m_proc.readAllStandardError());
        return m_err;
    }
    bool waitForShown(qsizetype n)
    {
        tavtest::waitFor([&] { return shown().size() >= n || !running(); }, 30s);
        return shown().size() >= n;
    }
    void killHard()
    {
        ::kill(static_cast<pid_t>(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(5000);
    }

private:
    QProcess m_proc;
    QByteArray m_out;
    QString m_err;
};

struct Line {
    QString time; // hh:mm:ss
    QString value;
};

// "hh:mm:ss,value" as the window shows it.
Line shownLine(const QString& line)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d),(.*)$"));
    const auto m = shape.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return {m.captured(1), m.captured(2)};
}

// The journal's lines, each "yyyy-MM-ddTHH:mm:ss.zzz,value" ended by CR LF.
QList<Line> journalLines(const QByteArray& bytes)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT(\\d\\d:\\d\\d:\\d\\d)\\.\\d{3},(-?\\d+\\.\\d)$"));
    EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n")) << "a torn last line";
    QList<Line> out;
    for (const QByteArray& l : bytes.split('\n')) {
        if (l.isEmpty())
            continue;
        EXPECT_TRUE(l.endsWith('\r')) << l.toStdString();
        const auto m = shape.match(QString::fromUtf8(l.chopped(l.endsWith('\r') ? 1 : 0)));
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        out.push_back({m.captured(1), m.captured(2)});
    }
    return out;
}

// Every value shown is one the slave served, in the order it served them,
// none twice. A reply that reaches the window after its tick costs readings
// (the poll cycle drops a reply that comes late or joined to the next), so a
// slow machine may show fewer than were served, never one that was not.
void expectServedInOrder(const QStringList& shown, tavtest::ModbusSlave& slave)
{
    const auto servedValues = [&] {
        QStringList values;
        for (const QString& l : slave.lines())
            values << QString::number(l.section(QLatin1Char(' '), 1, 1).toInt() / 10.0, 'f', 1);
        return values;
    };
    // The slave says "served" after the reply has gone out, so the window can
    // show a value before the test has read the slave's word for it.
    QStringList served;
    const QString last = shown.isEmpty() ? QString() : shownLine(shown.back()).value;
    tavtest::waitFor([&] {
        served = servedValues();
        return last.isEmpty() || served.contains(last);
    }, 10s);
    qsizetype next = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString value = shownLine(shown[i]).value;
        while (next < served.size() && served[next] != value)
            ++next;
        ASSERT_LT(next, served.size()) << "shown " << i << ", " << value.toStdString()
                                       << ", was not served after the readings shown before it; served: "
                                       << served.join(QLatin1Char(' ')).toStdString();
        ++next;
    }
}

// The one journal in the state folder.
QString journalIn(const QString& stateHome)
{
    const QDir dir(stateHome + QStringLiteral("/tavrelon-monitor/journal"));
    const QStringList files = dir.entryList(QDir::Files);
    EXPECT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    return files.isEmpty() ? QString() : dir.filePath(files.front());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

struct JournalEndToEnd : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "socat did not create the pseudo-terminal pair"; }
    tavtest::PtyPair pty;
    QTemporaryDir state;
};

TEST_F(JournalEndToEnd, SigkillLosesNoReadingTheWindowShowed)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"), 0, 1); // 250, 251, ...
    ASSERT_TRUE(slave.ready());
    WindowProcess window(state.path(), {pty.a(), QStringLiteral("0.2")});
    ASSERT_TRUE(window.waitForShown(8)) << window.err().toStdString();
    window.killHard(); // while it polls
    const QStringList shown = window.shown();

    const QString journal = journalIn(state.path());
    const QList<Line> journaled = journalLines(readAll(journal));
    // Every shown reading, in order, with its time and value; at most the
    // one the kill interrupted between journaling and printing beyond them.
    ASSERT_GE(journaled.size(), shown.size());
    EXPECT_LE(journaled.size(), shown.size() + 1);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Line s = shownLine(shown[i]);
        EXPECT_EQ(journaled[i].time, s.time) << i;
        EXPECT_EQ(journaled[i].value, s.value) << i;
    }
    expectServedInOrder(shown, slave);

    // "打开文件" on the journal replays those values onto the chart.
    tav::Unit1 = {};
    tav::TForm1 reader;
    reader.setJournal(nullptr);
    reader.openLogFile(journal);
    ASSERT_EQ(reader.iPlot1->pointCount(0), static_cast<std::size_t>(journaled.size()));
    for (qsizetype i = 0; i < journaled.size(); ++i) {
        EXPECT_EQ(reader.iPlot1->pointX(0, static_cast<std::size_t>(i)), static_cast<double>(i));
        EXPECT_EQ(QString::number(reader.iPlot1->pointY(0, static_cast<std::size_t>(i)), 'f', 1), journaled[i].value);
    }
    EXPECT_EQ(reader.Memo1->lineCount(), static_cast<std::size_t>(journaled.size()));
}

struct FailingJournal {
    const char* what;
    // Arguments of the window beyond device and period; %1 is the state folder.
    QStringList args;
    bool stateIsAFile;
};

void PrintTo(const FailingJournal& row, std::ostream* os) { *os << row.what; }

class JournalFailures : public ::testing::TestWithParam<FailingJournal> {};

TEST_P(JournalFailures, TheWindowPollsShowsAndLogsOnAndSaysSoOnce)
{
    const FailingJournal& row = GetParam();
    tavtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"), 0, 1);
    ASSERT_TRUE(slave.ready());
    QTemporaryDir tmp;
    const QString stateHome = tmp.filePath(QStringLiteral("state"));
    if (row.stateIsAFile) {
        QFile f(stateHome);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList args{pty.a(), QStringLiteral("0.2")};
    for (const QString& a : row.args)
        args << QString(a).replace(QStringLiteral("%1"), stateHome);
    WindowProcess window(stateHome, args);
    ASSERT_TRUE(window.waitForShown(12)) << window.err().toStdString();
    EXPECT_TRUE(window.running()) << "the window ended";
    const QStringList shown = window.shown();
    window.killHard();

    expectServedInOrder(shown, slave);
    const QString err = window.err();
    EXPECT_EQ(err.count(QStringLiteral("tavrelon-monitor: journal ")), 2) << err.toStdString();
    const qsizetype failed = err.indexOf(QStringLiteral("; trying again with the next reading\n"));
    const qsizetype again = err.indexOf(QStringLiteral(": writing again\n"));
    EXPECT_GE(failed, 0) << err.toStdString();
    EXPECT_GT(again, failed) << err.toStdString();

    const QList<Line> journaled = journalLines(readAll(journalIn(stateHome)));
    // Every shown line reaches the journal, in order: those that could not
    // be written waited for the journal to work again.
    ASSERT_GE(journaled.size(), shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Line s = shownLine(shown[i]);
        EXPECT_EQ(journaled[i].time, s.time) << i;
        EXPECT_EQ(journaled[i].value, s.value) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JournalFailures,
    ::testing::Values(
        // Lines are 30 bytes: three fit in 100, the fourth is cut short by
        // the limit and taken back out; it and the next two wait until the
        // seventh finds the limit lifted.
        FailingJournal{"FileSizeLimit",
                       {QStringLiteral("--fsize-limit"), QStringLiteral("100"), QStringLiteral("--lift-limit-after"),
                        QStringLiteral("6")},
                       false},
        // No state folder can be made until the file in its place goes.
        FailingJournal{"StateFolderIsAFile",
                       {QStringLiteral("--remove-after"), QStringLiteral("6"), QStringLiteral("%1")},
                       true}),
    [](const ::testing::TestParamInfo<FailingJournal>& info) { return std::string(info.param.what); });

} // namespace
