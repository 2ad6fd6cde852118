// Saving the log and loading it back onto the chart.
#include "window/tform1.h"

#include "core/error.h"
#include "core/replay.h"
#include "logview/logtextbuilder.h"
#include "logview/logview.h"
#include "plot/trendplot.h"
#include "window/filedialog.h"
#include "window/memoryavailable.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>
#include <QTimer>

#include <QDateTime>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tav {
namespace {

const char* const kTooLarge = ": the file does not fit in the memory available";

// What a replayed line costs: the chart's single-precision Y and its share of
// the extent summaries, some 4.6 bytes (X steps by one and takes nothing),
// gathered while the file is read, and as much again while they are copied
// onto a chart that holds points already. The memory check counts it so that
// the replay, not only the reading, fits.
constexpr std::size_t kReplayBytesPerLine = 12;

Error cannotOpen(const QString& fileName, const char* reason = nullptr)
{
    std::string msg = "Cannot open file " + fileName.toStdString();
    if (reason)
        msg += reason;
    return Error(msg);
}

// What tells that a file changed: its size and when it was last written.
struct FileStamp {
    qint64 size = -1;
    QDateTime modified;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const QString& fileName)
{
    const QFileInfo info(fileName); // read afresh
    return {info.size(), info.lastModified()};
}

// The wait cursor, from the start of a load until the chart has painted what
// was loaded: shown when made, and taken away when the load fails (the
// object is destroyed) or, once handed the chart, after the chart's next
// paint; at once when the chart is not on screen, and after a second should
// no paint come.
class WaitCursor : public QObject {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() override { restore(); }

    // Ends the wait after `chart`'s next paint.
    static void untilPainted(std::unique_ptr<WaitCursor> wait, QWidget* chart)
    {
        if (!chart->isVisible())
            return;
        WaitCursor* w = wait.release();
        w->setParent(chart);
        chart->installEventFilter(w);
        QTimer::singleShot(1000, w, [w] { w->end(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter sees the paint before the chart does; the wait ends once
        // the paint is done.
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void end()
    {
        restore();
        if (QObject* chart = parent())
            chart->removeEventFilter(this);
        deleteLater();
    }
    void restore()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
        m_shown = false;
    }
    bool m_shown = true;
    bool m_painted = false;
};

// A million points would schedule a million repaints of the chart, each
// cheap but adding up; the chart is repainted once when the replay ends,
// also when it stops at a bad line.
class OneRepaint {
public:
    explicit OneRepaint(QWidget* widget)
        : m_widget(widget)
    {
        m_widget->setUpdatesEnabled(false);
    }
    ~OneRepaint() { m_widget->setUpdatesEnabled(true); }
    OneRepaint(const OneRepaint&) = delete;
    OneRepaint& operator=(const OneRepaint&) = delete;

private:
    QWidget* m_widget;
};

// Writes `bytes` whole; false when the device takes less.
bool writeAll(QSaveFile& file, const char* bytes, std::size_t size)
{
    return file.write(bytes, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

// The points of a replay, gathered on the parser's thread in a store of
// their own until the file is known good, then put on the chart whole.
class GatheredPoints : public ReplayPoints {
public:
    PlotPoints points;
    void appendSteps(double firstX, std::span<const float> ys) override { points.appendSteps(firstX, ys); }
};

} // namespace

QString TForm1::logText() const
{
    return Memo1->toPlainText();
}

void TForm1::SpeedButton1Click()
{
    if (!SaveDialog1->Execute(this))
        return;
    saveLogFile(SaveDialog1->FileName);
}

void TForm1::saveLogFile(const QString& fileName)
{
    // The text goes to a new file beside the old one, which replaces it only
    // once everything is written: a full disk leaves the previous file whole.
    // Where the folder takes no new file but the file itself may be written,
    // the file is written in place instead.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Error("Cannot create file " + fileName.toStdString());

    // The view holds the text as the file holds it (UTF-8, CR LF), so it is
    // written as it lies, its chunks gathered into writes of a megabyte (a
    // year's log has some 14,000 chunks, and a write apiece costs more than
    // the copy). Were the locale's encoding another, each chunk would be
    // converted on its way out.
    const bool asHeld = LogTextBuilder::localeIsUtf8();
    bool written = true;
    constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
    std::string gathered;
    Memo1->text().forEachPiece([&](std::string_view piece) {
        if (!written)
            return;
        if (asHeld) {
            if (gathered.size() + piece.size() > kWriteBytes && !gathered.empty()) {
                written = writeAll(file, gathered.data(), gathered.size());
                gathered.clear();
            }
            if (piece.size() >= kWriteBytes)
                written = written && writeAll(file, piece.data(), piece.size());
            else
                gathered.append(piece);
        } else {
            // A piece starts with a line, and a line may start with U+FEFF.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            const QString text = decoder(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
            const QByteArray bytes = text.toLocal8Bit();
            written = writeAll(file, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    });
    if (written && !gathered.empty())
        written = writeAll(file, gathered.data(), gathered.size());
    if (!written || !file.commit())
        throw Error("Stream write error");
}

void TForm1::SpeedButton2Click()
{
    if (OpenDialog1->Execute(this))
        openLogFile(OpenDialog1->FileName);
    else
        replayLog();
}

void TForm1::openLogFile(const QString& fileName)
{
    // Only a regular file is read: a directory, a device such as /dev/zero or
    // a pipe would fail, never end or wait for a writer.
    const QFileInfo info(fileName);
    if (!info.isFile())
        throw cannotOpen(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw cannotOpen(fileName);
    const FileStamp before = stampOf(fileName);
    const std::size_t available = memoryAvailable();
    if (before.size < 0 || static_cast<unsigned long long>(before.size) > available)
        throw cannotOpen(fileName, kTooLarge);
    auto wait = std::make_unique<WaitCursor>();

    // The file is read straight into the chunks the view will hold, and
    // decoded there: bytes that are not valid in the locale's encoding show
    // as U+FFFD, one per invalid sequence; everything else, NUL included, is
    // kept. CR LF, CR and LF alike are line breaks, and a line may have any
    // length. The log stays as it is until the whole file has been read.
    //
    // Each chunk read is parsed for the replay on a second thread while the
    // next one is read, and its points gathered there; they go to the chart
    // once the file is known whole.
    LogTextBuilder builder(LogTextBuilder::Encoding::Locale, {SIZE_MAX, available, kReplayBytesPerLine});
    GatheredPoints gathered;
    ReplayParser parser(m_decimalSeparator, gathered);
    builder.onPiece([&parser](std::string_view piece) { parser.add(piece); });
    qint64 read = 0;
    try {
        bool taking = true;
        while (taking) {
            const std::span<char> room = builder.room();
            const qint64 n = file.read(room.data(), static_cast<qint64>(room.size()));
            if (n < 0)
                throw Error("Stream read error");
            read += n;
            if (m_afterRead)
                m_afterRead(read);
            taking = n > 0 ? builder.add(static_cast<std::size_t>(n)) : (builder.finish(), false);
        }
    } catch (const std::bad_alloc&) {
        throw cannotOpen(fileName, kTooLarge);
    }
    parser.finish();
    switch (builder.fault()) {
    case LogTextBuilder::Fault::None:
        break;
    case LogTextBuilder::Fault::LineTooLong:
        throw cannotOpen(fileName, ": a line is longer than the log can hold");
    case LogTextBuilder::Fault::TooLarge:
        throw cannotOpen(fileName, kTooLarge);
    }
    // A file written to while it was read (cut short, grown, rewritten) would
    // load as a log it never was, its last line cut anywhere.
    if (read != before.size || stampOf(fileName) != before)
        throw cannotOpen(fileName, ": the file changed while it was read");
    Memo1->setText(builder.take());
    WaitCursor::untilPainted(std::move(wait), iPlot1);
    OneRepaint oneRepaint(iPlot1);
    iPlot1->appendPoints(0, std::move(gathered.points));
    parser.end(Unit1);
}

void TForm1::replayLog()
{
    // The replay reads the log where the view holds it.
    const std::vector<std::string_view> pieces = Memo1->text().pieces();
    OneRepaint oneRepaint(iPlot1);
    tav::replayLog(pieces, m_decimalSeparator, Unit1, *this);
}

} // namespace tav
