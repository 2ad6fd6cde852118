// The window's reading journal: every reading the log gets, live or
// simulated, goes to the journal at the same moment with its date; replayed
// lines do not; a journal that cannot be written, or whose disk has stopped
// answering, changes nothing the operator sees.
#include "journal/journal.h"
#include "journal/journalplace.h"
#include "logview/logview.h"
#include "plot/trendplot.h"
#include "window/tform1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

using tav::TForm1;

// Hands out the given date-times one per reading, then repeats the last.
class ScriptedClock : public tav::Clock {
public:
    explicit ScriptedClock(std::deque<tav::DateTime> times) : m_times(std::move(times)) {}
    tav::DateTime now() override
    {
        const tav::DateTime t = m_times.front();
        if (m_times.size() > 1)
            m_times.pop_front();
        return t;
    }

private:
    std::deque<tav::DateTime> m_times;
};

tav::DateTime at(int h, int m, int s, int ms) { return tav::encodeDateTime(2026, 12, 11, h, m, s, ms); }

// Points XDG_STATE_HOME at a folder of the test while it lives.
struct StateFolder {
    QTemporaryDir dir;
    QByteArray before = qgetenv("XDG_STATE_HOME");
    StateFolder() { qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit()); }
    ~StateFolder() { qputenv("XDG_STATE_HOME", before); }
    QString journalDir() const { return dir.filePath(QStringLiteral("tavrelon-monitor/journal")); }
};

struct DefaultLocale {
    QLocale before;
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before); }
};

QByteArray journalOf(const TForm1& form)
{
    form.journal()->waitUntilSettled();
    QFile f(QString::fromStdString(form.journal()->path().string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return f.readAll();
}

struct WindowJournal : ::testing::Test {
    StateFolder state;
    std::unique_ptr<TForm1> form;
    void SetUp() override
    {
        tav::Unit1 = {};
        form = std::make_unique<TForm1>();
        ASSERT_NE(form->journal(), nullptr);
    }
};

TEST_F(WindowJournal, EveryReadingOfTheLogAndNoReplayedLine)
{
    form->setClock(std::make_unique<ScriptedClock>(std::deque<tav::DateTime>{at(8, 5, 9, 250)}));
    // A live reading, as the poll cycle hands it over, then two simulated ones.
    form->appendLogLine(23.4f);
    tav::Unit1.SimulationMode = true;
    form->Timer1Timer();
    form->Timer1Timer();
    ASSERT_EQ(form->Memo1->lineCount(), 3u);

    QByteArray expected;
    for (std::size_t i = 0; i < 3; ++i) {
        const QString value = form->Memo1->line(i).section(QLatin1Char(','), 1);
        expected += "2026-12-11T08:05:09.250," + value.toLatin1() + "\r\n";
    }
    EXPECT_EQ(journalOf(*form), expected);
    // One file in the state folder, named by the start of the run.
    const QStringList files = QDir(state.journalDir()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(tav::isJournalName(files[0].toStdString())) << files[0].toStdString();

    // Loading a log and replaying it journals nothing; the journal itself
    // loads as any log.
    const QString journalFile = QString::fromStdString(form->journal()->path().string());
    QTemporaryDir other;
    const QString copy = other.filePath(QStringLiteral("journal.csv"));
    ASSERT_TRUE(QFile::copy(journalFile, copy));
    form->openLogFile(copy);
    form->replayLog();
    EXPECT_EQ(journalOf(*form), expected);
    ASSERT_EQ(form->iPlot1->pointCount(0), 2u /* simulated */ + 3u + 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(QString::number(form->iPlot1->pointY(0, 2 + i), 'f', 1),
                  form->Memo1->line(i).section(QLatin1Char(','), 1));

    form->Timer1Timer();
    EXPECT_EQ(journalOf(*form).count('\n'), 4);
}

TEST_F(WindowJournal, TheJournalCarriesTheClockReadingTheSecondsComeFrom)
{
    // The clock passes 08:59:59.999 -> 09:00:00.000 between the log line's
    // first and second reading: the log line has hour 08 from the first, the
    // journal the date-time of the third.
    form->setClock(std::make_unique<ScriptedClock>(
        std::deque<tav::DateTime>{at(8, 59, 59, 999), at(9, 0, 0, 0), at(9, 0, 0, 1)}));
    form->AppendLogLine(1.0f);
    EXPECT_EQ(form->Memo1->line(0), QStringLiteral("08:00:00,1.0"));
    EXPECT_EQ(journalOf(*form), QByteArray("2026-12-11T09:00:00.001,1.0\r\n"));
}

TEST(WindowJournalLocale, ValuesWithTheUsersDecimalSeparatorLoadBack)
{
    StateFolder state;
    DefaultLocale german(QLocale(QLocale::German));
    tav::Unit1 = {};
    TForm1 form;
    form.setClock(std::make_unique<ScriptedClock>(std::deque<tav::DateTime>{at(14, 30, 0, 123)}));
    form.AppendLogLine(23.4f);
    form.AppendLogLine(-12.5f);
    EXPECT_EQ(journalOf(form), QByteArray("2026-12-11T14:30:00.123,23,4\r\n2026-12-11T14:30:00.123,-12,5\r\n"));

    tav::Unit1 = {};
    TForm1 reader;
    reader.setJournal(nullptr);
    reader.openLogFile(QString::fromStdString(form.journal()->path().string()));
    ASSERT_EQ(reader.iPlot1->pointCount(0), 2u);
    EXPECT_DOUBLE_EQ(reader.iPlot1->pointY(0, 0), static_cast<double>(23.4f));
    EXPECT_DOUBLE_EQ(reader.iPlot1->pointY(0, 1), -12.5);
}

TEST(WindowJournalFailure, ThePollingWindowGoesOnAsIf)
{
    // The state folder's place is taken by a file: nothing can be journaled.
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("state"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", blocker.toLocal8Bit());
    tav::Unit1 = {};
    TForm1 form;
    qputenv("XDG_STATE_HOME", before);
    tav::Unit1.SimulationMode = true;
    for (int i = 0; i < 3; ++i)
        form.Timer1Timer();
    EXPECT_TRUE(form.journal()->failing());
    EXPECT_EQ(form.Memo1->lineCount(), 3u);
    EXPECT_EQ(form.iPlot1->pointCount(0), 3u);
    EXPECT_EQ(tav::Unit1.SampleCount, 3);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(form.journal()->path().empty());
}

TEST(WindowJournalStall, ADiskThatStopsAnsweringNeverHoldsTheTicks)
{
    // The journal's writer is held in its first write, as a hung network
    // home holds write(2), until the end of the test: the window ticks on.
    StateFolder state;
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    tav::JournalOptions options;
    options.dir = tav::defaultJournalDir();
    options.stem = "2026-12-11T14-30-00";
    std::vector<std::string> reports;
    options.report = [&reports](const std::string& text) { reports.push_back(text); };
    options.writing = [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answering; });
    };
    tav::Unit1 = {};
    TForm1 form;
    form.setJournal(std::make_unique<tav::Journal>(options));
    tav::Unit1.SimulationMode = true;
    for (int i = 0; i < 20; ++i)
        form.Timer1Timer();
    EXPECT_EQ(form.Memo1->lineCount(), 20u);
    EXPECT_EQ(form.iPlot1->pointCount(0), 20u);
    EXPECT_EQ(tav::Unit1.SampleCount, 20);
    EXPECT_FALSE(form.journal()->keepingUp());
    EXPECT_TRUE(form.journal()->path().empty()) << "the file is made by the held write";

    // The disk answers again: every shown reading reaches the journal.
    {
        std::lock_guard lock(mutex);
        answering = true;
    }
    changed.notify_all();
    const QByteArray journal = journalOf(form);
    ASSERT_EQ(journal.count('\n'), 20);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_TRUE(journal.split('\n')[static_cast<qsizetype>(i)].endsWith(
            "," + form.Memo1->line(i).section(QLatin1Char(','), 1).toLatin1() + "\r"))
            << i;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("a write has taken longer than 500 ms"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("writing is quick again"), std::string::npos) << reports[1];
}

} // namespace
