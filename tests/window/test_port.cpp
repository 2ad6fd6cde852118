// The open button, the simulated readings and a device that disappears, on
// the real window: a socat pseudo-terminal pair with the pymodbus slave on
// the far end, message boxes driven as the operator would close them.
#include "window/errorreport.h"
#include "logview/logview.h"
#include "boxwatcher.h"
#include "peers.h"
#include "window/portnamecompleter.h"
#include "serial/serialport.h"
#include "sevensegment/sevensegmentdisplay.h"
#include "window/tform1.h"
#include "window/timer.h"
#include "plot/trendplot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

using tav::TForm1;
using tavtest::BoxWatcher;

// Button2's caption after each press tells which state the press left: kOpen after every closing
// or failed opening, and after a press on "COM0" that opens nothing; kClose while the device is
// open.
const QString kOpen = QStringLiteral("打开串口");
const QString kClose = QStringLiteral("关闭串口");

// waitFor is given a condition that never becomes true, so it returns only after the whole of d
// has passed; the tests use it to let the window's timer and the slave run for a fixed time before
// they compare counts.
void spin(std::chrono::milliseconds d)
{
    tavtest::waitFor([] { return false; }, d);
}

// The module state is zero when the program loads; each test starts there.
struct PortWindow : ::testing::Test {
    // Fixture for every test on the window; each test gets its own pseudo-terminal pair and a
    // fresh TForm1.
    void SetUp() override
    {
        // Unit1 is reset before the form is built, so no SampleCount or SimulationMode left by an
        // earlier test reaches the new form or the counts the tests compare.
        tav::Unit1 = {};
        // A failed ASSERT in SetUp ends the test before the form exists, so no test body runs
        // without a device to open.
        ASSERT_TRUE(pty.ok()) << "socat did not create the pseudo-terminal pair";
        form = std::make_unique<TForm1>();
    }

    // Button2 is the one button for all cases: depending on the fields and the current state, a
    // press opens, closes or starts the simulation.
    void press() { form->Button2->click(); }
    void setFields(const QString& port, const QString& period)
    {
        form->Edit1->setText(port);
        form->Edit2->setText(period);
    }
    // One line per answer the slave logged; a count of 0 means no request reached it.
    int served(tavtest::ModbusSlave& slave) { return static_cast<int>(slave.lines().size()); }
    // Memo1 split into non-empty lines; the tests expect one line per sample taken.
    QStringList logLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Checks the box a failed opening shows: exactly one box, with no icon and a single button
    // whose text, without its mnemonic ampersand, is OK.
    void expectOpenFailedBox(const BoxWatcher& watcher)
    {
        ASSERT_EQ(watcher.seen.size(), 1u);
        const BoxWatcher::Seen& s = watcher.seen[0];
        EXPECT_EQ(s.objectName, QStringLiteral("OpenFailedMessage"));
        EXPECT_EQ(s.title, QStringLiteral("tavrelon-monitor"));
        EXPECT_EQ(s.text, QStringLiteral("串口打开失败"));
        EXPECT_EQ(s.icon, QMessageBox::NoIcon);
        EXPECT_EQ(s.buttons, 1);
        EXPECT_EQ(QString(s.buttonText).remove(QLatin1Char('&')), QStringLiteral("OK"));
        // Its centre may be up to 2 pixels off the screen's centre in x and y together, e.g. an
        // offset of (1, 1), to allow for rounding when it is centred.
        EXPECT_LE((s.centre - s.screenCentre).manhattanLength(), 2);
    }

    // The state every failed opening must leave. enabled() and isTicking() are checked apart
    // because a timer can be enabled yet not tick, as an interval of 0 shows.
    void expectClosedAndStopped()
    {
        EXPECT_FALSE(form->XComm1->isOpen());
        EXPECT_FALSE(form->Timer1->enabled());
        EXPECT_FALSE(form->Timer1->isTicking());
        EXPECT_EQ(form->Button2->text(), kOpen);
    }

    // pty is declared before form, so form is destroyed first and lets go of its device before the
    // pair goes away.
    tavtest::PtyPair pty;
    std::unique_ptr<TForm1> form;
};

// Another program can open the device right now.
bool othersCanOpen(const QString& device)
{
    // Starts hold_port.py on the host path of the device; ready() is true only when it got the
    // device, i.e. the window has released it.
    tavtest::PeerProcess other(QStringLiteral("hold_port.py"),
                               {QStringLiteral("--port"), tavtest::HostProcess::hostPath(device)});
    return other.ready();
}

// A period of 0.2 seconds becomes an interval of 200 ms, and the slave's 250 is shown as 25.0.
TEST_F(PortWindow, OpensAndTheFirstRequestGoesOutOnePeriodLater)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    setFields(pty.a(), QStringLiteral("0.2"));
    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_EQ(form->Timer1->interval(), 200u);

    // At 100 ms, half a period, the slave has answered nothing yet: the first request waits for
    // the first tick.
    spin(100ms);
    EXPECT_EQ(served(slave), 0); // the press itself sends nothing
    ASSERT_TRUE(tavtest::waitFor([&] { return served(slave) >= 1; }, 2s));
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));
    EXPECT_EQ(form->iSevenSegmentAnalog1->value(), 25.0);
}

TEST_F(PortWindow, SecondPressClosesThirdOpensAgain)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    setFields(pty.a(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));

    press();
    EXPECT_FALSE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kOpen);
    EXPECT_TRUE(form->Timer1->isTicking()); // closing leaves the timer running
    // The 200 ms pause lets a late answer be counted before servedBefore is taken, so later ticks
    // can be shown to send nothing.
    spin(200ms); // the answer to the last request may still be on its way
    const int servedBefore = served(slave);
    const auto samples = tav::Unit1.SampleCount;
    spin(350ms); // its ticks do nothing
    EXPECT_EQ(served(slave), servedBefore);
    EXPECT_EQ(tav::Unit1.SampleCount, samples);
    // Closing released the device.
    EXPECT_TRUE(othersCanOpen(pty.a()));

    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount > samples; }, 2s));
}

TEST_F(PortWindow, OpeningsThatFailShowTheMessageAndStopTheTimer)
{
    // The holder keeps pty.a() busy, so even the real device in the first row fails to open.
    tavtest::PeerProcess holder(QStringLiteral("hold_port.py"),
                                {QStringLiteral("--port"), tavtest::HostProcess::hostPath(pty.a())});
    ASSERT_TRUE(holder.ready());
    // Neither lower case nor blanks make the simulation name: these are port
    // names, and no such port exists.
    const QString names[] = {pty.a(), QStringLiteral("ttyNoSuchDevice"), QString(), QStringLiteral("com0"),
                             QStringLiteral(" COM0"), QStringLiteral("COM0 ")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Start with a running timer, which the failure stops.
        form->Timer1->setInterval(100);
        form->Timer1->setEnabled(true);
        setFields(name, QStringLiteral("0.1"));
        BoxWatcher watcher(*form);
        press();
        expectOpenFailedBox(watcher);
        expectClosedAndStopped();
        EXPECT_EQ(form->Timer1->interval(), 100u);
        // None of these rows turns on SimulationMode: only the exact name "COM0" does.
        EXPECT_FALSE(tav::Unit1.SimulationMode);
        // The text is neither trimmed nor changed in case.
        EXPECT_EQ(form->Edit1->text(), name); // used as typed
    }
}

TEST_F(PortWindow, PeriodThatDoesNotConvertClosesThePortAgain)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    // Each period fails to convert after the device has opened; the interval keeps the default of
    // 1000 ms that a fresh Timer has.
    for (const char* period : {"abc", "1,5", "1e16", "-9223372036854776"}) {
        SCOPED_TRACE(period);
        setFields(pty.a(), QString::fromLatin1(period));
        BoxWatcher watcher(*form);
        press();
        expectOpenFailedBox(watcher);
        expectClosedAndStopped(); // the device opened, and was closed again
        EXPECT_EQ(form->Timer1->interval(), 1000u);
        // After each failure the device is released again.
        EXPECT_TRUE(othersCanOpen(pty.a()));
    }
    // So the next press opens, rather than closing a port left open.
    form->Edit2->setText(QStringLiteral("0.1"));
    // Once a period converts, the press opens rather than closes, which shows no failure left the
    // port open.
    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));
}

TEST_F(PortWindow, PeriodOfZeroMillisecondsNeverTicks)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    // 0.0004 seconds is 0.4 ms, which becomes an interval of 0: enabled, but the timer never ticks
    // and the slave serves nothing.
    setFields(pty.a(), QStringLiteral("0.0004"));
    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_EQ(form->Timer1->interval(), 0u);
    EXPECT_FALSE(form->Timer1->isTicking());
    spin(300ms);
    EXPECT_EQ(served(slave), 0);
}

TEST_F(PortWindow, PeriodWithTheUsersDecimalSeparator)
{
    // The form takes its decimal separator when it is built, so the German default applies to
    // comma only; form was built in SetUp under the C locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TForm1 comma;
    QLocale::setDefault(QLocale::c());
    ASSERT_EQ(comma.decimalSeparator(), ",");
    // "COM0" needs no device, yet the period is still converted and sets the interval.
    comma.Edit1->setText(QStringLiteral("COM0"));
    comma.Edit2->setText(QStringLiteral("0,1875"));
    comma.Button2->click();
    // Halves go to the even millisecond: 0.1875 s is 187.5 ms and gives 188, while 0.0625 s is
    // 62.5 ms and gives 62.
    EXPECT_EQ(comma.Timer1->interval(), 188u);

    form->Edit1->setText(QStringLiteral("COM0"));
    form->Edit2->setText(QStringLiteral("0.0625"));
    press();
    EXPECT_EQ(form->Timer1->interval(), 62u);
}

TEST_F(PortWindow, SimulationNameWithABadPeriodGoesToTheDefaultReport)
{
    // Each bad period with the exact text its report box shows.
    const std::pair<const char*, const char*> rows[] = {
        {"abc", "'abc' is not a valid floating point value"},
        {"1,5", "'1,5' is not a valid floating point value"},
        {"1e16", "Invalid floating point operation"},
    };
    for (const auto& [period, message] : rows) {
        SCOPED_TRACE(period);
        // The press sets SimulationMode even when the period fails, so it is cleared before each
        // row to show that each row sets it.
        tav::Unit1.SimulationMode = false;
        setFields(QStringLiteral("COM0"), QString::fromLatin1(period));
        BoxWatcher watcher(*form);
        press();
        ASSERT_EQ(watcher.seen.size(), 1u);
        EXPECT_EQ(watcher.seen[0].objectName, QStringLiteral("ErrorReport"));
        EXPECT_EQ(watcher.seen[0].text, QString::fromUtf8(message));
        EXPECT_EQ(watcher.seen[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(tav::Unit1.SimulationMode);
        // The failed conversion leaves the timer as it was: disabled, at 1000 ms, and the caption
        // unchanged.
        EXPECT_FALSE(form->Timer1->enabled()); // timer as it was
        EXPECT_EQ(form->Timer1->interval(), 1000u);
        EXPECT_EQ(form->Button2->text(), kOpen);
    }
}

TEST_F(PortWindow, SimulationNameWhilePollingTakesOverTheTicks)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    setFields(pty.a(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));

    // A bad period: reported, but SimulationMode is set and the running
    // timer now simulates; the port stays open, no longer read or written.
    setFields(QStringLiteral("COM0"), QStringLiteral("abc"));
    // The report comes up although SimulationMode is already on.
    BoxWatcher watcher(*form);
    press();
    ASSERT_EQ(watcher.seen.size(), 1u);
    spin(200ms); // the answer to the last request may still be on its way
    const int servedBefore = served(slave);
    const auto samples = tav::Unit1.SampleCount;
    // Three more samples arrive while the slave's count stands still, so the ticks now simulate
    // instead of polling.
    ASSERT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount >= samples + 3; }, 2s));
    EXPECT_EQ(served(slave), servedBefore);
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    const double shown = form->iSevenSegmentAnalog1->value();
    // A simulated reading lies between 20.0 and 29.2.
    EXPECT_TRUE(shown >= 20.0 && shown <= 29.2) << shown;

    // The next press with another name closes the port; the simulation goes on.
    setFields(pty.a(), QStringLiteral("0.1"));
    // A name other than "COM0" while the port is open acts as a closing press; SimulationMode
    // stays on, so the samples go on.
    press();
    EXPECT_FALSE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kOpen);
    const auto later = tav::Unit1.SampleCount;
    EXPECT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount > later; }, 2s));
}

TEST_F(PortWindow, OpeningAfterTheSimulationNameKeepsSimulating)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    setFields(QStringLiteral("COM0"), QStringLiteral("0.1"));
    press();
    EXPECT_TRUE(tav::Unit1.SimulationMode);
    // The "COM0" press sets SimulationMode and starts the samples without opening anything.
    EXPECT_EQ(form->Button2->text(), kOpen); // "COM0" leaves the caption alone
    EXPECT_FALSE(form->XComm1->isOpen());
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 2; }, 2s));

    setFields(pty.a(), QStringLiteral("0.1"));
    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    const auto samples = tav::Unit1.SampleCount;
    // With SimulationMode on, opening the real device gives simulated samples: four more arrive
    // while the slave answers none.
    ASSERT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount >= samples + 4; }, 2s));
    EXPECT_EQ(served(slave), 0); // the port is never read or written
    // Every sample wrote exactly one log line.
    EXPECT_EQ(logLines().size(), tav::Unit1.SampleCount);
}

TEST_F(PortWindow, FailedOpeningStopsTheSimulationAndTheNameRestartsIt)
{
    setFields(QStringLiteral("COM0"), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 2; }, 2s));

    setFields(QStringLiteral("ttyNoSuchDevice"), QStringLiteral("0.1"));
    {
        // The watcher lives only in this block, so it sees only the failed opening and not the
        // later presses.
        BoxWatcher watcher(*form);
        press();
        expectOpenFailedBox(watcher);
    }
    expectClosedAndStopped();
    const auto samples = tav::Unit1.SampleCount;
    spin(300ms);
    // The failed opening stopped the timer, so the simulation stops with it.
    EXPECT_EQ(tav::Unit1.SampleCount, samples);

    setFields(QStringLiteral("COM0"), QStringLiteral("0.1"));
    press();
    // A press on "COM0" starts the timer again and the samples go on.
    EXPECT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount > samples; }, 2s));
}

TEST_F(PortWindow, ClosingTheWindowReleasesAnOpenPort)
{
    tavtest::ModbusSlave slave(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave.ready());
    setFields(pty.a(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));
    // While the window has the device open, no other program can open it.
    EXPECT_FALSE(othersCanOpen(pty.a()));
    form->close();
    form.reset();
    // Closing and destroying the window released the device.
    EXPECT_TRUE(othersCanOpen(pty.a()));
}

TEST_F(PortWindow, SimulatedReadingsLogWhatTheyShowAndRepeatAtEveryStart)
{
    setFields(QStringLiteral("COM0"), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 5; }, 3s));
    // The timer is stopped so the number of plotted points no longer changes.
    form->Timer1->setEnabled(false);

    // A second start of the program: the same values in the same order.
    tav::Unit1 = {};
    // second is built after Unit1 is reset, so it starts from the same zero state the first run
    // had.
    TForm1 second;
    const std::size_t n = form->iPlot1->pointCount(0);
    for (std::size_t i = 0; i < n; ++i) {
        // Each direct call adds one simulated reading, so the ith call must match the ith point of
        // the first run and show that same value.
        second.Button1Click();
        EXPECT_EQ(second.iPlot1->pointY(0, i), form->iPlot1->pointY(0, i)) << i;
        EXPECT_EQ(second.iSevenSegmentAnalog1->value(), second.iPlot1->pointY(0, i)) << i;
    }

    const QStringList lines = logLines();
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), n);
    for (std::size_t i = 0; i < n; ++i) {
        const double y = form->iPlot1->pointY(0, i);
        // X is the sample's index: 0, 1, 2 and so on.
        EXPECT_EQ(form->iPlot1->pointX(0, i), static_cast<double>(i));
        EXPECT_TRUE(y >= static_cast<double>(20.1f) && y <= static_cast<double>(29.1f)) << y;
        // As a float, each value is its whole part plus 0.1f, e.g. 23.1.
        EXPECT_EQ(static_cast<float>(y), static_cast<float>(std::floor(y)) + 0.1f) << y;
        // The log line carries the value shown and plotted.
        EXPECT_TRUE(lines[static_cast<int>(i)].endsWith(QLatin1Char(',') + QString::number(y, 'f', 1)))
            << lines[static_cast<int>(i)].toStdString();
    }
    EXPECT_EQ(form->iSevenSegmentAnalog1->value(), form->iPlot1->pointY(0, n - 1));
    // Only series 0 is plotted, and the second display stays hidden.
    EXPECT_EQ(form->iPlot1->pointCount(1), 0u);
    EXPECT_FALSE(form->iSevenSegmentAnalog2->isVisibleTo(form.get()));
}

TEST_F(PortWindow, UnpluggedDeviceIsReportedOnceAndThePortClosesItself)
{
    auto slave = std::make_unique<tavtest::ModbusSlave>(pty.b(), QStringLiteral("250"));
    ASSERT_TRUE(slave->ready());
    setFields(pty.a(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 1; }, 2s));

    // The report stays on screen for several periods while the timer goes on.
    BoxWatcher watcher(*form, 400ms);
    // Killing the pair removes the device under the open port; the slave is then destroyed as
    // well.
    pty.kill();
    slave.reset();
    // The wait ends once a report has been seen and none is showing any more.
    ASSERT_TRUE(tavtest::waitFor([&] { return !watcher.seen.empty() && !tav::errorReportShowing(); }, 3s));
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].objectName, QStringLiteral("ErrorReport"));
    // The system's error number and text: EIO on Linux, "not ready" under
    // wine; test_serial pins each system's own.
    static const QRegularExpression systemError(
        QStringLiteral("^Unable to read from port\\. \\(error \\d+: .+\\)$"));
    EXPECT_TRUE(systemError.match(watcher.seen[0].text).hasMatch()) << watcher.seen[0].text.toStdString();
    // The caption is recorded when the box appears; kOpen there means the port closed before the
    // report was shown.
    EXPECT_EQ(watcher.seen[0].caption, kOpen); // already closed while the report shows
    // Only one box was on screen at any time, although ticks went on.
    EXPECT_EQ(watcher.mostOnScreen, 1);
    EXPECT_FALSE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kOpen);
    EXPECT_TRUE(form->Timer1->isTicking());

    // Later ticks do nothing and raise nothing.
    const auto samples = tav::Unit1.SampleCount;
    // The log is kept to show that later ticks add nothing to it.
    const QString log = form->Memo1->toPlainText();
    spin(400ms);
    EXPECT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(tav::Unit1.SampleCount, samples);
    EXPECT_EQ(form->Memo1->toPlainText(), log);

    // The device is back (a new pair): the next press opens it.
    tavtest::PtyPair again;
    ASSERT_TRUE(again.ok());
    // The new slave answers 260, which the display must show as 26.0.
    tavtest::ModbusSlave slave2(again.b(), QStringLiteral("260"));
    ASSERT_TRUE(slave2.ready());
    form->Edit1->setText(again.a());
    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount > samples; }, 2s));
    EXPECT_EQ(form->iSevenSegmentAnalog1->value(), 26.0);
}

TEST_F(PortWindow, PortFieldOffersThePortsPresent)
{
    // The port field's completer is a PortNameCompleter whose names are the ports the system
    // reports.
    auto* completer = qobject_cast<tav::PortNameCompleter*>(form->Edit1->completer());
    ASSERT_NE(completer, nullptr);
    EXPECT_EQ(completer->names(), tav::SerialPort::availablePortNames());
    // The port field starts with "COM1".
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("COM1"));
}

TEST(PortNameCompleter, RereadsThePortsOnFocusAndKeepsWhatIsTyped)
{
    QStringList present{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0"),
                        QStringLiteral("serial/by-id/usb-FTDI_FT232R-if00-port0")};
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    // The lambda captures present by reference, so a port added later is seen whenever the
    // completer reads the names again.
    auto* completer = new tav::PortNameCompleter(edit, [&] { return present; });
    EXPECT_EQ(completer->names(), present);

    present << QStringLiteral("ttyACM0"); // plugged in while the program runs
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Moving focus away and back gives edit focus again, which is when the completer reads the
    // names again.
    other->setFocus();
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(completer->names().contains(QStringLiteral("ttyACM0")));

    // Names that contain what is typed, case as typed.
    completer->setCompletionPrefix(QStringLiteral("USB"));
    // Matching looks inside the name and keeps case: "USB" matches only ttyUSB0, not the by-id
    // path with lower-case "usb", while "tty" matches ttyS0, ttyUSB0 and ttyACM0.
    EXPECT_EQ(completer->completionCount(), 1);
    completer->setCompletionPrefix(QStringLiteral("tty"));
    EXPECT_EQ(completer->completionCount(), 3);

    QTest::keyClicks(edit, QStringLiteral("tty"));
    // Typing shows the matches but never completes the text in the field.
    EXPECT_EQ(edit->text(), QStringLiteral("tty")); // offered, never filled in
}

} // namespace

namespace {

// A tav::Timer on its own, with no window.
TEST(PollTimer, KeepsTheIntervalAndTicksOnlyWhenItCan)
{
    tav::Timer timer;
    EXPECT_FALSE(timer.enabled());
    // A fresh timer is disabled, with an interval of 1000 ms.
    EXPECT_EQ(timer.interval(), 1000u);
    timer.setEnabled(true);
    EXPECT_TRUE(timer.isTicking());
    // An interval of 0 leaves the timer enabled but not ticking.
    timer.setInterval(0); // never ticks, although enabled
    EXPECT_TRUE(timer.enabled());
    EXPECT_FALSE(timer.isTicking());
    // An interval above the one QTimer takes is kept as given, still counts as ticking, and stays
    // after the timer is disabled.
    timer.setInterval(4294966296u); // the period of "-1": more than QTimer takes
    EXPECT_EQ(timer.interval(), 4294966296u);
    EXPECT_TRUE(timer.isTicking());
    timer.setEnabled(false);
    EXPECT_FALSE(timer.isTicking());
    EXPECT_EQ(timer.interval(), 4294966296u);

    int ticks = 0;
    // Counts timeouts; at 20 ms, three ticks should come well within the two seconds allowed.
    QObject::connect(&timer, &tav::Timer::timeout, [&] { ++ticks; });
    timer.setInterval(20);
    timer.setEnabled(true);
    EXPECT_TRUE(tavtest::waitFor([&] { return ticks >= 3; }, 2s));
}

} // namespace
