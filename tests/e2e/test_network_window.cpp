// The window polling sensors on the network: pymodbus's TCP servers (RTU
// framer and socket framer) as the slave, connections that are refused,
// time out or are closed mid-run, the open button pressed as the operator
// presses it and message boxes closed as the operator closes them.
#include "boxwatcher.h"
#include "logview/logview.h"
#include "netpeers.h"
#include "serial/serialport.h"
#include "sevensegment/sevensegmentdisplay.h"
#include "window/errorreport.h"
#include "window/tform1.h"
#include "window/timer.h"
#include "plot/trendplot.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

using tav::TForm1;
using tavtest::BoxWatcher;

const QString kOpen = QStringLiteral("打开串口");
const QString kClose = QStringLiteral("关闭串口");

struct NetworkWindow : ::testing::Test {
    void SetUp() override
    {
        tav::Unit1 = {};
        form = std::make_unique<TForm1>();
    }

    void press() { form->Button2->click(); }
    void setFields(const QString& port, const QString& period)
    {
        form->Edit1->setText(port);
        form->Edit2->setText(period);
    }
    QStringList logLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    std::unique_ptr<TForm1> form;
};

struct Framing {
    const char* scheme;
};
void PrintTo(const Framing& f, std::ostream* os) { *os << f.scheme; }

class ThroughPymodbus : public NetworkWindow, public ::testing::WithParamInterface<Framing> {};

TEST_P(ThroughPymodbus, OneRegisterShowsAsAReading)
{
    tavtest::NetworkModbusSlave slave(QString::fromLatin1(GetParam().scheme), QStringLiteral("253"));
    ASSERT_TRUE(slave.ready());
    setFields(slave.address(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 3; }, 10s));

    EXPECT_EQ(form->iSevenSegmentAnalog1->value(), static_cast<double>(25.3f));
    EXPECT_EQ(form->iSevenSegmentAnalog1->text(), QStringLiteral("+ 25.3"));
    EXPECT_FALSE(form->iSevenSegmentAnalog2->isVisibleTo(form.get()));
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral(",25.3"))) << line.toStdString();
    EXPECT_EQ(form->iPlot1->pointCount(1), 0u);
    // Every reading shown was one the slave served.
    EXPECT_GE(slave.lines().filter(QStringLiteral("served 253")).size(), lines.size());

    press();
    EXPECT_FALSE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kOpen);
}

TEST_P(ThroughPymodbus, TwoRegistersShowOnBothDisplays)
{
    tavtest::NetworkModbusSlave slave(QString::fromLatin1(GetParam().scheme), QStringLiteral("253,65336"), 2);
    ASSERT_TRUE(slave.ready());
    setFields(slave.address(), QStringLiteral("0.1"));
    press();
    ASSERT_TRUE(tavtest::waitFor([] { return tav::Unit1.SampleCount >= 2; }, 10s));

    EXPECT_EQ(form->iSevenSegmentAnalog1->value(), static_cast<double>(25.3f));
    EXPECT_EQ(form->iSevenSegmentAnalog2->value(), static_cast<double>(-19.9f));
    EXPECT_TRUE(form->iSevenSegmentAnalog2->isVisibleTo(form.get()));
    ASSERT_GE(form->iPlot1->pointCount(1), 2u);
    EXPECT_EQ(form->iPlot1->pointY(1, 0), static_cast<double>(-19.9f));
}

INSTANTIATE_TEST_SUITE_P(Framings, ThroughPymodbus, ::testing::Values(Framing{"tcp"}, Framing{"modbus-tcp"}),
    [](const ::testing::TestParamInfo<Framing>& info) {
        return std::string(info.param.scheme) == "tcp" ? std::string("RtuOverTcp") : std::string("ModbusTcp");
    });

TEST_F(NetworkWindow, RefusedOrMalformedNamesShowTheOpenFailedMessage)
{
    const QString refusing = QString::number(tavtest::refusingPort());
    const QString names[] = {QStringLiteral("tcp://127.0.0.1:") + refusing,
        QStringLiteral("modbus-tcp://127.0.0.1:") + refusing, QStringLiteral("tcp://127.0.0.1"),
        QStringLiteral("tcp://[::1:") + refusing, QStringLiteral("modbus-tcp://no_such_host.invalid"),
        QStringLiteral("tcp://127.0.0.1:0")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        form->Timer1->setInterval(100);
        form->Timer1->setEnabled(true);
        setFields(name, QStringLiteral("0.1"));
        BoxWatcher watcher(*form);
        press();
        ASSERT_EQ(watcher.seen.size(), 1u);
        EXPECT_EQ(watcher.seen[0].objectName, QStringLiteral("OpenFailedMessage"));
        EXPECT_EQ(watcher.seen[0].text, QStringLiteral("串口打开失败"));
        EXPECT_FALSE(form->XComm1->isOpen());
        EXPECT_FALSE(form->Timer1->enabled());
        EXPECT_EQ(form->Button2->text(), kOpen);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(NetworkWindow, AConnectionNobodyAnswersGivesUpAtTheTimeLimit)
{
    tavtest::SilentListener silent;
    ASSERT_TRUE(silent.ok()) << "could not fill the listener's queue";
    setFields(QStringLiteral("tcp://127.0.0.1:") + QString::number(silent.port()), QStringLiteral("0.1"));
    BoxWatcher watcher(*form);
    QElapsedTimer clock;
    clock.start();
    // The window waits for the time limit (under the wait cursor, which
    // nothing can look at meanwhile) and then reports the failure.
    press();
    const qint64 took = clock.elapsed();
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].text, QStringLiteral("串口打开失败"));
    EXPECT_GE(took, tav::SerialPort::kConnectTimeoutMs - 50);
    // Not a measurement: the window must not hang on a dead address.
    EXPECT_LT(took, 3 * tav::SerialPort::kConnectTimeoutMs);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->Button2->text(), kOpen);
}

TEST_F(NetworkWindow, AConnectionClosedMidRunIsReportedOnceAndAPressConnectsAgain)
{
    // Three good answers, then the connection closed; the next client is
    // served again.
    tavtest::PeerProcess sensor(QStringLiteral("misbehaving_sensor.py"),
        {QStringLiteral("--listen"), QStringLiteral("tcp://127.0.0.1:0"), QStringLiteral("--script"),
            QStringLiteral("good,good,good,close")});
    ASSERT_TRUE(sensor.ready());
    setFields(tavtest::listeningAddress(sensor), QStringLiteral("0.1"));
    press();
    ASSERT_EQ(form->Button2->text(), kClose);

    BoxWatcher watcher(*form, 400ms);
    ASSERT_TRUE(tavtest::waitFor([&] { return !watcher.seen.empty() && !tav::errorReportShowing(); }, 10s));
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].objectName, QStringLiteral("ErrorReport"));
    // Found by a read; reported by it, or by the request after a read that
    // took a last reply together with the end.
    static const QRegularExpression lost(
        QStringLiteral("^Unable to (read from|write to) port. \\(the other end closed the connection\\)$"));
    EXPECT_TRUE(lost.match(watcher.seen[0].text).hasMatch()) << watcher.seen[0].text.toStdString();
    EXPECT_EQ(watcher.seen[0].caption, kOpen);
    EXPECT_EQ(watcher.mostOnScreen, 1);
    // At most the three replies served (a reply that crossed a tick on a
    // busy machine costs its reading).
    const auto samples = tav::Unit1.SampleCount;
    EXPECT_LE(samples, 3);
    EXPECT_FALSE(form->XComm1->isOpen());
    EXPECT_TRUE(form->Timer1->isTicking());

    // Later ticks do nothing and raise nothing.
    tavtest::waitFor([] { return false; }, 400ms);
    EXPECT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(tav::Unit1.SampleCount, samples);

    press();
    EXPECT_TRUE(form->XComm1->isOpen());
    EXPECT_EQ(form->Button2->text(), kClose);
    EXPECT_TRUE(tavtest::waitFor([&] { return tav::Unit1.SampleCount >= samples + 2; }, 10s));
    EXPECT_EQ(watcher.seen.size(), 1u);
}

} // namespace
