// The log file on the real window: "保存文件" and "打开文件" with their file
// dialogs, the bytes written and read, the replay onto the chart, and what
// every failure leaves behind.
#include "core/error.h"
#include "peers.h"
#include "window/filedialog.h"
#include "logview/logview.h"
#include "window/tform1.h"
#include "plot/trendplot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using tav::TForm1;
using Points = std::vector<std::pair<double, double>>;

class FixedClock : public tav::Clock {
public:
    tav::DateTime now() override { return tav::encodeDateTime(2026, 12, 11, 8, 5, 9); }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

Points points(const TForm1& form, int channel)
{
    Points out;
    for (std::size_t i = 0; i < form.iPlot1->pointCount(channel); ++i)
        out.emplace_back(form.iPlot1->pointX(channel, i), form.iPlot1->pointY(channel, i));
    return out;
}

// The message of the error `action` throws; empty when it throws none.
QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const tav::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

double single(double v) { return static_cast<float>(v); }

// Answers the modal windows that `press` opens, one action each, in order. A
// modal window beyond the script is rejected and fails the test instead of
// hanging it.
void answering(std::vector<std::function<void(QWidget*)>> actions, const std::function<void()>& press)
{
    std::size_t next = 0;
    QPointer<QWidget> last;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last.data())
            return;
        last = modal;
        if (next < actions.size()) {
            actions[next++](modal);
        } else {
            ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className() << " "
                          << modal->objectName().toStdString();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        }
    });
    poll.start();
    press();
    poll.stop();
    EXPECT_EQ(next, actions.size()) << "modal windows the press did not open";
}

// What a file dialog offered when it came up.
struct Offered {
    QString dialogName;
    QString fileName;
    QString directory;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    bool confirmsOverwrite = true;
};

QFileDialog* fileDialog(QWidget* modal, Offered* offered)
{
    auto* d = qobject_cast<QFileDialog*>(modal);
    EXPECT_NE(d, nullptr) << "a file dialog";
    if (d && offered) {
        offered->dialogName = d->objectName();
        offered->fileName = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        offered->directory = d->directory().absolutePath();
        offered->mode = d->acceptMode();
        offered->confirmsOverwrite = !d->testOption(QFileDialog::DontConfirmOverwrite);
    }
    return d;
}

QAbstractButton* acceptButton(QFileDialog* d)
{
    auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
            return b;
    ADD_FAILURE() << "no accept button";
    return nullptr;
}

// What to do with the file dialog once it is up: note what it offers, run
// `whileOpen`, then `finish` it.
std::function<void(QWidget*)> onDialog(Offered* offered, std::function<void(QFileDialog*)> whileOpen,
                                       std::function<void(QFileDialog*)> finish)
{
    return [=](QWidget* modal) {
        QFileDialog* d = fileDialog(modal, offered);
        if (!d)
            return;
        if (whileOpen)
            whileOpen(d);
        finish(d);
    };
}

// Puts `path` into the dialog's name field and presses its accept button.
std::function<void(QWidget*)> choose(const QString& path, Offered* offered = nullptr,
                                     std::function<void(QFileDialog*)> whileOpen = {})
{
    return onDialog(offered, whileOpen, [path](QFileDialog* d) {
        // Pasted: typing a path key by key sends the dialog into its folders.
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        if (QAbstractButton* b = acceptButton(d))
            b->click();
    });
}

std::function<void(QWidget*)> cancel(Offered* offered = nullptr, std::function<void(QFileDialog*)> whileOpen = {})
{
    return onDialog(offered, whileOpen, [](QFileDialog* d) { d->reject(); });
}

struct Report {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

std::function<void(QWidget*)> acknowledge(Report* report)
{
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << "the error report";
        *report = {box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
    };
}

// The module state is zero when the program loads; each window starts there.
struct FreshModule {
    FreshModule() { tav::Unit1 = {}; }
};

struct LogFile : ::testing::Test {
    FreshModule fresh;
    TForm1 form;
    QTemporaryDir dir;

    LogFile() { form.setClock(std::make_unique<FixedClock>()); }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

const QByteArray kFourLines = "abc\r\n08:00:00,1.0\r\nxyz\r\n08:00:01,2.0\r\n";

TEST_F(LogFile, SaveWritesTheWholeLogWithCrLfAndNothingElse)
{
    const QString file = path("log.csv");
    writeFile(file, "a longer file that is there before\r\n");

    // An empty log is an empty file, replacing what was there.
    form.saveLogFile(file);
    EXPECT_EQ(readFile(file), QByteArray());

    form.AppendLogLine(23.4f);
    form.AppendLogLine(-12.5f);
    form.saveLogFile(file);
    EXPECT_EQ(readFile(file), QByteArray("08:05:09,23.4\r\n08:05:09,-12.5\r\n"));

    // Whatever the operator typed is saved as it stands, in the locale's
    // encoding, and an unterminated last line stays unterminated.
    form.Memo1->setPlainText(QStringLiteral("08:05:09,23.4\n温度  note, typed\t\n08:05:10,23.5"));
    form.saveLogFile(file);
    EXPECT_EQ(readFile(file), QStringLiteral("08:05:09,23.4\r\n温度  note, typed\t\r\n08:05:10,23.5").toLocal8Bit());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")});
}

TEST_F(LogFile, SaveThatCannotCreateTheFileKeepsTheLog)
{
    form.AppendLogLine(23.4f);
    const QString log = form.logText();
    const QString noFolder = path("no such folder/log.csv");
    EXPECT_EQ(errorOf([&] { form.saveLogFile(noFolder); }), QStringLiteral("Cannot create file ") + noFolder);
    EXPECT_EQ(errorOf([&] { form.saveLogFile(dir.path()); }), QStringLiteral("Cannot create file ") + dir.path());
    EXPECT_EQ(form.logText(), log);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Writes beyond a file-size limit fail as on a full disk.
struct FileSizeLimit {
    rlimit before{};
    void (*handler)(int);
    explicit FileSizeLimit(rlim_t bytes)
    {
        handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limit = before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
    }
};

TEST_F(LogFile, WriteFailingPartWayLeavesThePreviousFileWhole)
{
    const QString file = path("log.csv");
    writeFile(file, "08:00:00,1.0\r\n");
    QString log;
    for (int i = 0; i < 10000; ++i)
        log += QStringLiteral("08:05:09,23.4\n");
    form.Memo1->setPlainText(log);
    QString message;
    {
        FileSizeLimit limit(64 * 1024);
        message = errorOf([&] { form.saveLogFile(file); });
    }
    EXPECT_EQ(message, QStringLiteral("Stream write error"));
    EXPECT_EQ(readFile(file), QByteArray("08:00:00,1.0\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")}); // no leftovers
    EXPECT_EQ(form.logText(), log);
}

ino_t inode(const QString& path)
{
    struct stat st{};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_ino;
}

// Root passes every check of a file's or a folder's mode, so a folder made
// read-only would not stop it. While this lives, the calling thread gives up
// the capabilities that let it pass (the save runs on this thread), and the
// modes hold for it as for any user; for a user they change nothing.
class ModesApply {
public:
    ModesApply()
    {
        if (syscall(SYS_capget, &m_header, m_before) != 0)
            return;
        __user_cap_data_struct data[2] = {m_before[0], m_before[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[cap / 32].effective &= ~(1u << (cap % 32));
        m_changed = syscall(SYS_capset, &m_header, data) == 0;
    }
    ~ModesApply()
    {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_before);
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_before[2]{};
    bool m_changed = false;
};

TEST_F(LogFile, SaveOverAFileInAFolderThatTakesNoNewFileWritesItInPlace)
{
    const QString folder = path("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/log.csv");
    writeFile(file, "an older and longer file, replaced in place\r\n");
    form.AppendLogLine(23.4f);
    form.AppendLogLine(-12.5f);

    // Elsewhere the file is replaced by a new one, written beside it.
    const QString free = path("free.csv");
    writeFile(free, "old\r\n");
    const ino_t replaced = inode(free);
    form.saveLogFile(free);
    EXPECT_NE(inode(free), replaced);

    struct Unlock {
        QByteArray folder;
        ~Unlock() { chmod(folder.constData(), 0755); }
    } unlock{QFile::encodeName(folder)};
    ASSERT_EQ(chmod(unlock.folder.constData(), 0555), 0);
    ModesApply modes;
    ASSERT_FALSE(QFile(folder + QStringLiteral("/probe")).open(QIODevice::WriteOnly)) << "the folder takes no new file";

    const ino_t before = inode(file);
    EXPECT_EQ(errorOf([&] { form.saveLogFile(file); }), QString());
    EXPECT_EQ(readFile(file), QByteArray("08:05:09,23.4\r\n08:05:09,-12.5\r\n"));
    EXPECT_EQ(inode(file), before) << "written in place";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")});
    EXPECT_EQ(readFile(free), readFile(file));

    // A file that is not there cannot be made there at all.
    const QString absent = folder + QStringLiteral("/new.csv");
    EXPECT_EQ(errorOf([&] { form.saveLogFile(absent); }), QStringLiteral("Cannot create file ") + absent);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")});
}

TEST_F(LogFile, SaveThenLoadGivesTheSameBytes)
{
    const QByteArray files[] = {
        kFourLines,
        "08:00:00,1.0\r\n08:00:01,2.0", // no break after the last line
        QStringLiteral("注释: 温度\r\n08:00:00,1.0\r\n\r\n  spaced  \r\n").toLocal8Bit(),
        QByteArray("nul\0inside\r\n08:00:00,1.0\r\n", 26),
        QStringLiteral("para\u2029graph\r\n08:00:00,1.0\r\n").toLocal8Bit(), // U+2029 is no line break
        "",
    };
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(path("in.csv"), bytes);
        EXPECT_EQ(errorOf([&] { form.openLogFile(path("in.csv")); }), QString());
        form.saveLogFile(path("out.csv"));
        EXPECT_EQ(readFile(path("out.csv")), bytes);
    }
    // LF or CR breaks come back as CR LF.
    writeFile(path("in.csv"), "a,1.0\nb,2.0\rc,3.0\n");
    form.openLogFile(path("in.csv"));
    form.saveLogFile(path("out.csv"));
    EXPECT_EQ(readFile(path("out.csv")), QByteArray("a,1.0\r\nb,2.0\r\nc,3.0\r\n"));
    // A byte order mark at the start of the file is not part of the log; a
    // U+FEFF after it is a character of the first line, and is saved.
    writeFile(path("in.csv"), "\xEF\xBB\xBF\xEF\xBB\xBF"
                              "a,1.0\r\n");
    form.openLogFile(path("in.csv"));
    EXPECT_EQ(form.logText(), QStringLiteral("\uFEFFa,1.0\n"));
    form.saveLogFile(path("out.csv"));
    EXPECT_EQ(readFile(path("out.csv")), QByteArray("\xEF\xBB\xBF"
                                                    "a,1.0\r\n"));
}

TEST_F(LogFile, EveryKindOfBreakAtAReadsEdgeIsLoadedReplayedAndSavedExactly)
{
    // Files of several reads (the first ends at 64 KiB), with each kind of
    // line break, and at the end of the first read a CR LF cut in two, a
    // character cut in two, and a sequence that is not UTF-8. Each is
    // loaded, replayed and saved back: the text as the locale's decoding of
    // the whole file gives it, one point for each line with a comma, the
    // breaks saved as CR LF.
    constexpr qsizetype kFirstRead = 64 * 1024;
    struct Row {
        const char* name;
        std::vector<QByteArray> breaks; // taken in turn
        QByteArray atEdge;              // its middle at the end of the first read
    };
    const Row rows[] = {
        {"CR LF", {"\r\n"}, "\r\n"},
        {"LF", {"\n"}, "\n"},
        {"CR", {"\r"}, "\r"},
        {"mixed", {"\r\n", "\n", "\r", "\r\n", "\n\r"}, "\r\n"},
        {"a character cut by the read", {"\r\n"}, "x\xE6\xB8\xA9y"},
        {"a sequence that is not UTF-8", {"\n"}, "x\xE6\xB8\xFFy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray file;
        int line = 0;
        const auto addLine = [&](const QByteArray& text) {
            file += text + row.breaks[static_cast<std::size_t>(line) % row.breaks.size()];
            ++line;
        };
        while (file.size() < kFirstRead - 40)
            addLine("08:00:" + QByteArray::number(line % 60) + "," + QByteArray::number(line % 300) + ".5");
        // Padding, then the piece across the edge, before a value.
        const qsizetype edgeLine = kFirstRead - row.atEdge.size() / 2 - file.size();
        file += QByteArray(edgeLine, 'p');
        file += row.atEdge + ",7.5" + row.breaks[0];
        while (file.size() < 3 * kFirstRead)
            addLine("08:00:" + QByteArray::number(line % 60) + "," + QByteArray::number(line % 300) + ".5");

        // What the view shows, the replay gives and the save writes.
        QString text = QString::fromLocal8Bit(file);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Points expected = points(form, 0);
        std::uint16_t x = 0;
        for (const QString& l : text.split(QLatin1Char('\n'))) {
            const qsizetype comma = l.indexOf(QLatin1Char(','));
            if (comma >= 0)
                expected.emplace_back(x++, single(l.mid(comma + 1).toDouble()));
        }

        writeFile(path("edge.csv"), file);
        EXPECT_EQ(errorOf([&] { form.openLogFile(path("edge.csv")); }), QString());
        EXPECT_EQ(form.logText(), text);
        EXPECT_EQ(points(form, 0), expected);
        EXPECT_EQ(tav::Unit1.SampleCount, x);
        form.saveLogFile(path("out.csv"));
        EXPECT_TRUE(readFile(path("out.csv")) == text.toLocal8Bit().replace("\n", "\r\n"));
    }
}

// Sets the default locale for the windows created in its lifetime.
struct DefaultLocale {
    QLocale before;
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before); }
};

TEST(LogFileLocale, CommaSeparatorLogRoundTripsOnACommaLocale)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("komma.csv"));
    {
        DefaultLocale german(QLocale(QLocale::German));
        FreshModule fresh;
        TForm1 form;
        ASSERT_EQ(form.decimalSeparator(), ",");
        form.setClock(std::make_unique<FixedClock>());
        form.AppendLogLine(23.4f);
        form.AppendLogLine(-12.5f);
        form.saveLogFile(file);
        EXPECT_EQ(readFile(file), QByteArray("08:05:09,23,4\r\n08:05:09,-12,5\r\n"));

        FreshModule again;
        TForm1 reader;
        reader.openLogFile(file);
        EXPECT_EQ(points(reader, 0), (Points{{0, single(23.4)}, {1, -12.5}}));
        EXPECT_EQ(tav::Unit1.SampleCount, 2);
    }
    // The same file on a full-stop locale stops at its first line.
    FreshModule fresh;
    TForm1 form;
    ASSERT_EQ(form.decimalSeparator(), ".");
    EXPECT_EQ(errorOf([&] { form.openLogFile(file); }), QStringLiteral("'23,4' is not a valid floating point value"));
    EXPECT_EQ(form.logText(), QStringLiteral("08:05:09,23,4\n08:05:09,-12,5\n"));
    EXPECT_TRUE(points(form, 0).empty());
}

TEST_F(LogFile, LoadReplacesTheLogAndReplaysOnTopOfWhatTheChartShows)
{
    form.AppendLogLine(25.0f);
    form.appendPoint(0, 40, 25.0);
    form.appendPoint(1, 40, 7.0);
    tav::Unit1.SampleCount = 41;
    writeFile(path("four.csv"), kFourLines);

    form.openLogFile(path("four.csv"));
    EXPECT_EQ(form.logText(), QStringLiteral("abc\n08:00:00,1.0\nxyz\n08:00:01,2.0\n"));
    EXPECT_EQ(points(form, 0), (Points{{40, 25.0}, {0, 1.0}, {1, 2.0}}));
    EXPECT_EQ(points(form, 1), (Points{{40, 7.0}}));
    EXPECT_EQ(tav::Unit1.SampleCount, 2);

    // Any kind of line break is a line break of the log.
    writeFile(path("mixed.csv"), "a,1\rb,2\nc,3\r\nd,4");
    form.openLogFile(path("mixed.csv"));
    EXPECT_EQ(form.Memo1->lineCount(), 4u);
    EXPECT_FALSE(form.Memo1->endsWithLineBreak());
    EXPECT_EQ(form.logText(), QStringLiteral("a,1\nb,2\nc,3\nd,4"));
    EXPECT_EQ(tav::Unit1.SampleCount, 4);
}

TEST_F(LogFile, NextLogLineAfterALoadStartsOnALineOfItsOwn)
{
    writeFile(path("open.csv"), "08:00:00,1.0\r\n08:00:01,2.0");
    form.openLogFile(path("open.csv"));
    form.AppendLogLine(23.4f);
    form.AppendLogLine(23.5f);
    form.saveLogFile(path("out.csv"));
    EXPECT_EQ(readFile(path("out.csv")), QByteArray("08:00:00,1.0\r\n08:00:01,2.0\r\n08:05:09,23.4\r\n08:05:09,23.5"));

    writeFile(path("closed.csv"), "08:00:00,1.0\r\n");
    form.openLogFile(path("closed.csv"));
    form.AppendLogLine(23.4f);
    form.saveLogFile(path("out.csv"));
    EXPECT_EQ(readFile(path("out.csv")), QByteArray("08:00:00,1.0\r\n08:05:09,23.4\r\n"));
}

TEST_F(LogFile, ReplayReadsTheLinesNotTheViewsWrappedPieces)
{
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    form.Memo1->setFixedWidth(60);
    form.Memo1->setPlainText(QStringLiteral("08:00:00,23.4\n08:00:01,-12.5\n"));
    QApplication::processEvents();
    // The view shows each line in pieces ("08:00:" "00,23." "4" or so).
    ASSERT_GT(form.Memo1->rowCount(0), 1);

    form.replayLog();
    EXPECT_EQ(points(form, 0), (Points{{0, single(23.4)}, {1, -12.5}}));
}

// A log of `lines` readings, one a second from midnight, 15 bytes a line:
// "hh:mm:ss,vv.v" and CR LF.
QByteArray bigLog(int lines)
{
    QByteArray log(static_cast<qsizetype>(lines) * 15, Qt::Uninitialized);
    char* p = log.data();
    const auto two = [&p](int v) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    for (int i = 0; i < lines; ++i) {
        const int t = i % 86400;
        const int tenths = 201 + i * 37 % 90; // 20.1 to 29.0
        two(t / 3600);
        *p++ = ':';
        two(t / 60 % 60);
        *p++ = ':';
        two(t % 60);
        *p++ = ',';
        two(tenths / 10);
        *p++ = '.';
        *p++ = static_cast<char>('0' + tenths % 10);
        *p++ = '\r';
        *p++ = '\n';
    }
    return log;
}

std::size_t linesWithAComma(const QByteArray& log)
{
    std::size_t count = 0;
    for (const QByteArray& line : log.split('\n'))
        count += line.contains(',') ? 1 : 0;
    return count;
}

TEST_F(LogFile, LargeLogEditedInTheMiddleSavesByteForByte)
{
    // More than 128 MB and more than 8,388,608 lines, which the window once
    // refused.
    constexpr int kLines = 9'200'000;
    QByteArray expected = bigLog(kLines);
    ASSERT_GT(expected.size(), 128 * 1024 * 1024);
    writeFile(path("big.csv"), expected);
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("big.csv")); }), QString());
    ASSERT_EQ(form.Memo1->lineCount(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(form.iPlot1->pointCount(0), static_cast<std::size_t>(kLines));
    EXPECT_EQ(tav::Unit1.SampleCount, kLines % 65536);
    EXPECT_EQ(form.Memo1->line(kLines / 2), QString::fromLatin1(expected.mid(kLines / 2 * 15, 13)));

    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    QApplication::processEvents();
    tav::LogView* memo = form.Memo1;
    const auto at = [](int line, int column) { return static_cast<qsizetype>(line) * 15 + column; };
    // Selects from the cursor down to at least `lines` lines further, a page
    // at a time; where the selection ends.
    const auto selectDown = [&](int lines) {
        const std::size_t target = memo->cursorLine() + static_cast<std::size_t>(lines);
        while (memo->cursorLine() < target)
            QTest::keyClick(memo, Qt::Key_PageDown, Qt::ShiftModifier);
        return std::pair<int, int>(static_cast<int>(memo->cursorLine()), memo->cursorColumn());
    };
    // The edits run from the end upwards, so that each one's place in the
    // file is where the untouched lines put it. A selection of 4500 lines
    // spans more than one of the view's chunks.
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("end"));
    expected += "end";

    QGuiApplication::clipboard()->setText(QStringLiteral("a,1.0\r\nb,2.0\nc"));
    memo->setCursorPosition(6'000'000, 0);
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    expected.insert(at(6'000'000, 0), "a,1.0\r\nb,2.0\r\nc");

    memo->setCursorPosition(5'000'000, 9);
    const auto [cutLine, cutColumn] = selectDown(4500);
    QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
    const QByteArray cut = expected.mid(at(5'000'000, 9), at(cutLine, cutColumn) - at(5'000'000, 9));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromLatin1(cut).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    expected.remove(at(5'000'000, 9), cut.size());

    memo->setCursorPosition(4'000'000, 2);
    const int deleteLine = selectDown(4500).first;
    QTest::keyClick(memo, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    expected.remove(at(4'000'000, 2), at(deleteLine, 13) - at(4'000'000, 2));

    memo->setCursorPosition(3'000'000, 8);
    QTest::keyClick(memo, Qt::Key_Return);
    expected.insert(at(3'000'000, 8), "\r\n");

    memo->setCursorPosition(2'000'000, 9);
    QTest::keyClick(memo, Qt::Key_Backspace);
    expected.remove(at(2'000'000, 8), 1);

    memo->setCursorPosition(1'000'000, 3);
    QTest::keyClicks(memo, QStringLiteral("X"));
    expected.insert(at(1'000'000, 3), "X");

    memo->setCursorPosition(0, 0);
    QTest::keyClicks(memo, QStringLiteral("Y"));
    expected.insert(0, "Y");

    form.saveLogFile(path("edited.csv"));
    const QByteArray saved = readFile(path("edited.csv"));
    ASSERT_EQ(saved.size(), expected.size());
    const auto differ = std::mismatch(saved.cbegin(), saved.cend(), expected.cbegin());
    EXPECT_EQ(differ.first, saved.cend()) << "first difference at byte " << (differ.first - saved.cbegin()) << ": "
                                          << saved.mid(differ.first - saved.cbegin() - 20, 40).toStdString();

    // The edited file replays its lines that hold a comma.
    form.openLogFile(path("edited.csv"));
    EXPECT_EQ(tav::Unit1.SampleCount, linesWithAComma(expected) % 65536);
}

TEST_F(LogFile, LongValueIsReadWhole)
{
    // Twelve digits are twelve digits, rounded to single precision.
    writeFile(path("long.csv"), "08:00:00,123456789012\r\n08:00:01,12345678901x\r\n");
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("long.csv")); }),
              QStringLiteral("'12345678901x' is not a valid floating point value"));
    EXPECT_EQ(points(form, 0), (Points{{0, single(123456789012.0)}}));
}

// A sparse file of `bytes` NUL bytes, which takes no room on the disk.
void sparseFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(bytes));
}

TEST_F(LogFile, EachFailureLeavesWhatTheTableSays)
{
    const QString missing = path("missing.csv");
    const QString huge = path("huge.csv");
    sparseFile(huge, 2 * static_cast<qint64>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE)); // twice the RAM
    sparseFile(path("nul.csv"), 200 * 1024); // one line of 200 KB
    writeFile(path("longline.csv"), "08:00:00,1.0\r\n" + QByteArray(70000, 'a') + "\r\n");
    writeFile(path("crline.csv"), QByteArray(70000, 'a').replace(35000, 1, "\r"));
    writeFile(path("blank.csv"), QByteArray(8388609, '\n')); // more lines than the view once took
    writeFile(path("bad.csv"), "a,1.0\r\nb,2.0\r\nc,bad\r\nd,4.0\r\n");
    writeFile(path("overflow.csv"), "a,1.0\r\nb,1e39\r\nc,3.0\r\n");
    writeFile(path("empty.csv"), "08:00:00,\r\n08:00:01,1.0\r\n");

    struct Row {
        QString file;
        QString message;
        bool loaded;   // the log holds the file's text; otherwise it is unchanged
        Points replay; // points appended to channel 0 by the replay
    };
    const QString notRead = QStringLiteral("Cannot open file ");
    const Row rows[] = {
        {missing, notRead + missing, false, {}},
        {dir.path(), notRead + dir.path(), false, {}},
        {QStringLiteral("/dev/zero"), notRead + QStringLiteral("/dev/zero"), false, {}},
        {huge, notRead + huge + QStringLiteral(": the file does not fit in the memory available"), false, {}},
        {path("nul.csv"), QString(), true, {}}, // a line of any length is a line
        {path("longline.csv"), QString(), true, {{0, 1.0}}},
        {path("crline.csv"), QString(), true, {}}, // a CR in the middle: two short lines
        {path("blank.csv"), QString(), true, {}}, // no line holds a comma
        {QStringLiteral("/proc/self/mem"), QStringLiteral("Stream read error"), false, {}},
        {path("bad.csv"), QStringLiteral("'bad' is not a valid floating point value"), true, {{0, 1.0}, {1, 2.0}}},
        {path("overflow.csv"), QStringLiteral("Floating point overflow"), true, {{0, 1.0}}},
        {path("empty.csv"), QStringLiteral("'' is not a valid floating point value"), true, {}},
    };
    form.appendPoint(0, 7, 5.0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        form.Memo1->setPlainText(QStringLiteral("kept\n"));
        const Points before = points(form, 0);
        tav::Unit1.SampleCount = 8;

        EXPECT_EQ(errorOf([&] { form.openLogFile(row.file); }), row.message);
        if (row.loaded) {
            QFile f(row.file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QString text = QString::fromLocal8Bit(f.readAll());
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            EXPECT_EQ(form.logText(), text);
            Points expected = before;
            expected.insert(expected.end(), row.replay.begin(), row.replay.end());
            EXPECT_EQ(points(form, 0), expected);
            EXPECT_EQ(tav::Unit1.SampleCount, row.replay.size());
        } else {
            EXPECT_EQ(form.logText(), QStringLiteral("kept\n"));
            EXPECT_EQ(points(form, 0), before);
            EXPECT_EQ(tav::Unit1.SampleCount, 8);
        }
    }
}

TEST_F(LogFile, LongLinesAreLoadedReplayedAndSavedWhole)
{
    // A 70,000-character line, and one of 10 MB, with each line break; the
    // long lines hold no comma or a value that does not convert.
    QByteArray huge(10 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < huge.size(); ++i)
        huge[i] = static_cast<char>('a' + i % 26);
    const QByteArray lines[] = {QByteArray(70000, 'x'), huge};
    for (const QByteArray& lineBreak : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r")}) {
        for (const QByteArray& line : lines) {
            SCOPED_TRACE(line.size());
            const QByteArray file = "08:00:00,1.0" + lineBreak + line + lineBreak + "08:00:01,2.0" + lineBreak;
            writeFile(path("long.csv"), file);
            tav::Unit1.SampleCount = 9;
            const std::size_t held = points(form, 0).size();
            EXPECT_EQ(errorOf([&] { form.openLogFile(path("long.csv")); }), QString());
            EXPECT_EQ(form.Memo1->lineCount(), 3u);
            EXPECT_EQ(form.Memo1->line(1), QString::fromLatin1(line));
            EXPECT_EQ(points(form, 0).size(), held + 2);
            EXPECT_EQ(points(form, 0).back(), (std::pair<double, double>{1, 2.0}));
            EXPECT_EQ(tav::Unit1.SampleCount, 2);
            form.saveLogFile(path("out.csv"));
            QByteArray saved = file;
            if (lineBreak != "\r\n")
                saved.replace(lineBreak, "\r\n");
            EXPECT_TRUE(readFile(path("out.csv")) == saved);

            // As a value, the line stops the replay with its text cut short.
            writeFile(path("value.csv"), "08:00:00,1.0" + lineBreak + "08:00:01," + line + lineBreak);
            EXPECT_EQ(errorOf([&] { form.openLogFile(path("value.csv")); }),
                      QStringLiteral("'") + QString::fromLatin1(line.left(200)) + QStringLiteral("…' is not a valid floating point value"));
            EXPECT_EQ(points(form, 0).back(), (std::pair<double, double>{0, 1.0}));
            form.saveLogFile(path("out.csv"));
            EXPECT_EQ(readFile(path("out.csv")).size(), 12 + 2 + 9 + line.size() + 2);
        }
    }
    // The view shows the long line, wrapped.
    writeFile(path("long.csv"), "08:00:00,1.0\r\n" + lines[0] + "\r\n");
    form.openLogFile(path("long.csv"));
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    QApplication::processEvents();
    EXPECT_GT(form.Memo1->rowCount(1), 10);
}

// Opens `name` with `change` done to the file after the first read of it.
struct ChangedInMidRead {
    QString name;
    std::function<void(const QString&)> change;
};

TEST_F(LogFile, AFileThatChangesWhileItIsReadIsRefused)
{
    // Some 290 KB of readings: several reads.
    const QByteArray log = bigLog(20000);
    const auto setModified = [](const QString& file, int secondsLater) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QDateTime then = f.fileTime(QFileDevice::FileModificationTime).addSecs(secondsLater);
        ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
    };
    const ChangedInMidRead rows[] = {
        {"cut.csv", [](const QString& file) { ASSERT_TRUE(QFile::resize(file, 1000)); }},
        {"cut-to-nothing.csv", [](const QString& file) { ASSERT_TRUE(QFile::resize(file, 0)); }},
        {"grown.csv",
         [](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("08:00:00,9.9\r\n");
         }},
        // The same size, other bytes: only the time of the last write tells.
        {"rewritten.csv",
         [&](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(log.size() - 5);
             f.write("7");
             f.close();
             setModified(file, 2);
         }},
        // Touched only: the log may have been rewritten as it was.
        {"touched.csv", [&](const QString& file) { setModified(file, -2); }},
    };
    form.AppendLogLine(25.0f);
    form.appendPoint(0, 40, 25.0);
    for (const ChangedInMidRead& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString file = path(row.name.toUtf8().constData());
        writeFile(file, log);
        tav::Unit1.SampleCount = 41;
        const Points before = points(form, 0);
        int reads = 0;
        form.setAfterRead([&](std::int64_t) {
            if (++reads == 1)
                row.change(file);
        });
        EXPECT_EQ(errorOf([&] { form.openLogFile(file); }),
                  QStringLiteral("Cannot open file ") + file + QStringLiteral(": the file changed while it was read"));
        EXPECT_GT(reads, 1);
        EXPECT_EQ(form.logText(), QStringLiteral("08:05:09,25.0\n"));
        EXPECT_EQ(points(form, 0), before);
        EXPECT_EQ(tav::Unit1.SampleCount, 41);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Left alone, the same file loads.
    form.setAfterRead({});
    writeFile(path("whole.csv"), log);
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("whole.csv")); }), QString());
    EXPECT_EQ(tav::Unit1.SampleCount, 20000);
}

TEST_F(LogFile, TheWaitCursorShowsFromTheReadUntilTheChartIsPainted)
{
    writeFile(path("four.csv"), kFourLines);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QApplication::processEvents();
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);

    struct PaintWatch : QObject {
        std::vector<bool> waiting; // the wait cursor was up at each paint
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                waiting.push_back(QApplication::overrideCursor()
                                  && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            return false;
        }
    } watch;
    form.iPlot1->installEventFilter(&watch);
    bool waitingWhileRead = false;
    form.setAfterRead([&](std::int64_t) {
        waitingWhileRead = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    form.openLogFile(path("four.csv"));
    EXPECT_TRUE(waitingWhileRead);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(watch.waiting.empty());
    // The chart's paint ends the wait, the cursor still waiting as it paints.
    EXPECT_TRUE(tavtest::waitFor([] { return QApplication::overrideCursor() == nullptr; }, std::chrono::seconds(30)));
    ASSERT_FALSE(watch.waiting.empty());
    EXPECT_TRUE(watch.waiting.front());

    // Refused: no wait cursor left behind. With the chart not on screen, the
    // wait ends without a paint.
    EXPECT_NE(errorOf([&] { form.openLogFile(dir.path()); }), QString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    form.openLogFile(path("four.csv"));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LogFile, FilesThatAreNotLogsStopTheReplayOrLoadAsText)
{
    // Bytes that are not UTF-8 show as U+FFFD; the replay stops at the first
    // value that does not convert and keeps the points before it.
    writeFile(path("latin1.csv"), "08:00:00,1.0\r\n\xFF\xFE,2.0\r\n08:00:02,\xC3(\r\n08:00:03,4.0\r\n");
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("latin1.csv")); }),
              QStringLiteral("'\uFFFD(' is not a valid floating point value"));
    EXPECT_EQ(form.logText(), QStringLiteral("08:00:00,1.0\n\uFFFD\uFFFD,2.0\n08:00:02,\uFFFD(\n08:00:03,4.0\n"));
    EXPECT_EQ(points(form, 0), (Points{{0, 1.0}, {1, 2.0}}));

    // NUL bytes are kept in the log; the report shows them as U+FFFD.
    writeFile(path("nul.csv"), QByteArray("\0\0,1.5\r\n\0,2\0\r\n", 14));
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("nul.csv")); }),
              QStringLiteral("'2\uFFFD' is not a valid floating point value"));
    EXPECT_EQ(form.logText(), QString::fromUtf8("\0\0,1.5\n\0,2\0\n", 12));
    EXPECT_EQ(points(form, 0).back(), (std::pair<double, double>{0, 1.5}));

    // A megabyte of random bytes: loaded as text, replayed until a line fails.
    QByteArray noise(1024 * 1024, '\0');
    QRandomGenerator random(20261211);
    for (char& c : noise)
        c = static_cast<char>(random.bounded(256));
    writeFile(path("noise.bin"), noise);
    const QString message = errorOf([&] { form.openLogFile(path("noise.bin")); });
    EXPECT_TRUE(message.endsWith(QStringLiteral("is not a valid floating point value")) ||
                message == QStringLiteral("Floating point overflow") || message.isEmpty())
        << message.toStdString();
    EXPECT_EQ(form.logText(), QString::fromLocal8Bit(noise).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(QLatin1Char('\r'), QLatin1Char('\n')));
    // The view shows it without trouble.
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    QApplication::processEvents();
    EXPECT_TRUE(form.Memo1->isVisible());
}

TEST_F(LogFile, ReplayRepaintsTheChartOnceAtTheEnd)
{
    QByteArray good;
    for (int i = 0; i < 2000; ++i)
        good += "08:00:00,1.0\r\n";
    writeFile(path("good.csv"), good);
    writeFile(path("stops.csv"), good + "08:00:00,bad\r\n" + good);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QApplication::processEvents();

    // Paint events of the chart, and those that cover all of it (a child of
    // the chart, such as a tool bar, may bring a paint of its own strip).
    struct PaintCounter : QObject {
        QWidget* chart = nullptr;
        int paints = 0;
        int whole = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++paints;
                if (QRegion(chart->rect()).subtracted(static_cast<QPaintEvent*>(e)->region()).isEmpty())
                    ++whole;
            }
            return false;
        }
    } counter;
    counter.chart = form.iPlot1;
    form.iPlot1->installEventFilter(&counter);
    form.openLogFile(path("good.csv"));
    EXPECT_EQ(counter.paints, 0); // nothing painted while replaying
    QApplication::processEvents();
    EXPECT_EQ(counter.whole, 1);

    // Also when the replay stops at a bad line.
    counter.paints = counter.whole = 0;
    EXPECT_EQ(errorOf([&] { form.openLogFile(path("stops.csv")); }),
              QStringLiteral("'bad' is not a valid floating point value"));
    EXPECT_EQ(counter.paints, 0);
    QApplication::processEvents();
    EXPECT_EQ(counter.whole, 1);
    EXPECT_TRUE(form.iPlot1->updatesEnabled());
    EXPECT_EQ(form.iPlot1->pointCount(0), 4000u);
}

TEST_F(LogFile, SaveButtonThroughItsDialog)
{
    const QString file = path("log.csv");
    writeFile(file, "an older file, replaced without a prompt\r\n");
    form.AppendLogLine(23.4f);

    Offered first;
    bool offeredNameKeptItOpen = false;
    answering({choose(file, &first,
                      [&](QFileDialog* d) {
                          // Accepting the offered "*.csv" filters the listing.
                          acceptButton(d)->click();
                          offeredNameKeptItOpen = d->isVisible() && d->nameFilters() == QStringList{"*.csv"};
                          // A tick while the dialog is open: its line is saved with the rest.
                          form.AppendLogLine(23.5f);
                      })},
              [&] { form.SpeedButton1->click(); });
    EXPECT_TRUE(offeredNameKeptItOpen);
    EXPECT_EQ(first.dialogName, QStringLiteral("SaveDialog1"));
    EXPECT_EQ(first.fileName, QStringLiteral("*.csv"));
    EXPECT_EQ(first.mode, QFileDialog::AcceptSave);
    EXPECT_FALSE(first.confirmsOverwrite);
    EXPECT_EQ(readFile(file), QByteArray("08:05:09,23.4\r\n08:05:09,23.5\r\n"));
    EXPECT_EQ(form.SaveDialog1->FileName, file);

    // The next press offers the name chosen last; cancelling writes nothing.
    Offered second;
    form.AppendLogLine(23.6f);
    answering({cancel(&second)}, [&] { form.SpeedButton1->click(); });
    EXPECT_EQ(second.fileName, QStringLiteral("log.csv"));
    EXPECT_EQ(QDir(second.directory), QDir(dir.path()));
    EXPECT_EQ(readFile(file), QByteArray("08:05:09,23.4\r\n08:05:09,23.5\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")});
}

TEST_F(LogFile, OpenButtonThroughItsDialog)
{
    const QString file = path("four.csv");
    writeFile(file, kFourLines);
    form.AppendLogLine(25.0f);

    Offered first;
    // A line appended while the dialog is open is replaced with the rest.
    answering({choose(file, &first, [&](QFileDialog*) { form.AppendLogLine(26.0f); })},
              [&] { form.SpeedButton2->click(); });
    EXPECT_EQ(first.dialogName, QStringLiteral("OpenDialog1"));
    EXPECT_EQ(first.fileName, QStringLiteral("*.csv"));
    EXPECT_EQ(first.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(form.logText(), QStringLiteral("abc\n08:00:00,1.0\nxyz\n08:00:01,2.0\n"));
    EXPECT_EQ(points(form, 0), (Points{{0, 1.0}, {1, 2.0}}));
    EXPECT_EQ(tav::Unit1.SampleCount, 2);

    // Cancelled: SampleCount back to 0 and the current log, with the line
    // added while the dialog was open, replayed on top of the chart.
    Offered second;
    tav::Unit1.SampleCount = 500;
    answering({cancel(&second, [&](QFileDialog*) { form.AppendLogLine(27.0f); })},
              [&] { form.SpeedButton2->click(); });
    EXPECT_EQ(second.fileName, QStringLiteral("four.csv"));
    EXPECT_EQ(points(form, 0), (Points{{0, 1.0}, {1, 2.0}, {0, 1.0}, {1, 2.0}, {2, 27.0}}));
    EXPECT_EQ(tav::Unit1.SampleCount, 3);
}

TEST_F(LogFile, OpenErrorsGoToTheDefaultReport)
{
    form.AppendLogLine(25.0f);
    tav::Unit1.SampleCount = 9;
    const QString missing = path("typed but absent.csv");
    Report report;
    answering({choose(missing), acknowledge(&report)}, [&] { form.SpeedButton2->click(); });
    EXPECT_EQ(report.text, QStringLiteral("Cannot open file ") + missing);
    EXPECT_EQ(report.title, QStringLiteral("tavrelon-monitor"));
    EXPECT_EQ(report.icon, QMessageBox::Critical);
    EXPECT_EQ(form.logText(), QStringLiteral("08:05:09,25.0\n"));
    EXPECT_EQ(tav::Unit1.SampleCount, 9);
    EXPECT_TRUE(points(form, 0).empty());

    // Cancelled over a log that does not convert: the report, after the
    // points before the bad line.
    form.Memo1->setPlainText(QStringLiteral("a,1.0\nb,x\n"));
    answering({cancel(), acknowledge(&report)}, [&] { form.SpeedButton2->click(); });
    EXPECT_EQ(report.text, QStringLiteral("'x' is not a valid floating point value"));
    EXPECT_EQ(points(form, 0), (Points{{0, 1.0}}));
    EXPECT_EQ(tav::Unit1.SampleCount, 1);

    // A save that cannot create its file.
    const QString noFolder = path("absent/log.csv");
    answering({choose(noFolder), acknowledge(&report)}, [&] { form.SpeedButton1->click(); });
    EXPECT_EQ(report.text, QStringLiteral("Cannot create file ") + noFolder);
}

} // namespace
