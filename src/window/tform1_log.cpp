// Saving the log and loading it back onto the chart.
#include "window/tform1.h"

#include "core/error.h"
#include "core/replay.h"
#include "logview/logtextbuilder.h"
#include "logview/logview.h"
#include "plot/trendplot.h"
#include "window/filedialog.h"
#include "window/memoryavailable.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace tav {
namespace {

// The view lays out a line as a whole when it is shown, in time that grows
// with its length: a line of a million characters would stall every repaint.
// Log lines are some 15 to 30 characters long, so a longer line than this
// marks a file that is not a log.
constexpr std::size_t kMaxLogLineBytes = 65536;

const char* const kTooLarge = ": the file does not fit in the memory available";

// What a replayed line costs the chart: a single-precision Y and its share of
// the extent summaries, some 4.6 bytes; X steps by one and takes nothing.
// The memory check counts it so that the replay, not only the reading, fits.
constexpr std::size_t kChartBytesPerLine = 8;

Error cannotOpen(const QString& fileName, const char* reason = nullptr)
{
    std::string msg = "Cannot open file " + fileName.toStdString();
    if (reason)
        msg += reason;
    return Error(msg);
}

// Writes `bytes` whole; false when the device takes less.
bool writeAll(QSaveFile& file, const char* bytes, std::size_t size)
{
    return file.write(bytes, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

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
    // written as it lies, chunk by chunk. Were the locale's encoding another,
    // each chunk would be converted on its way out.
    const bool asHeld = LogTextBuilder::localeIsUtf8();
    bool written = true;
    Memo1->text().forEachPiece([&](std::string_view piece) {
        if (!written)
            return;
        if (asHeld) {
            written = writeAll(file, piece.data(), piece.size());
        } else {
            // A piece starts with a line, and a line may start with U+FEFF.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            const QString text = decoder(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
            const QByteArray bytes = text.toLocal8Bit();
            written = writeAll(file, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    });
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
    const std::size_t available = memoryAvailable();
    if (static_cast<unsigned long long>(file.size()) > available)
        throw cannotOpen(fileName, kTooLarge);

    // The file is read straight into the chunks the view will hold, and
    // decoded there: bytes that are not valid in the locale's encoding show
    // as U+FFFD, one per invalid sequence; everything else, NUL included, is
    // kept. CR LF, CR and LF alike are line breaks. The log stays as it is
    // until the whole file has been read.
    LogTextBuilder builder(LogTextBuilder::Encoding::Locale, {kMaxLogLineBytes, available, kChartBytesPerLine});
    try {
        bool taking = true;
        while (taking) {
            const std::span<char> room = builder.room();
            const qint64 n = file.read(room.data(), static_cast<qint64>(room.size()));
            if (n < 0)
                throw Error("Stream read error");
            taking = n > 0 ? builder.add(static_cast<std::size_t>(n)) : (builder.finish(), false);
        }
    } catch (const std::bad_alloc&) {
        throw cannotOpen(fileName, kTooLarge);
    }
    switch (builder.fault()) {
    case LogTextBuilder::Fault::None:
        break;
    case LogTextBuilder::Fault::LineTooLong:
        throw cannotOpen(fileName, ": a line is longer than 65536 bytes, so it is not a log");
    case LogTextBuilder::Fault::TooLarge:
        throw cannotOpen(fileName, kTooLarge);
    }
    Memo1->setText(builder.take());
    replayLog();
}

void TForm1::replayLog()
{
    // The replay reads the log where the view holds it.
    const std::vector<std::string_view> pieces = Memo1->text().pieces();
    // A million points would schedule a million repaints of the chart, each
    // cheap but adding up; the chart is repainted once when the replay ends,
    // also when it stops at a bad line.
    struct OneRepaint {
        QWidget* w;
        explicit OneRepaint(QWidget* widget)
            : w(widget)
        {
            w->setUpdatesEnabled(false);
        }
        ~OneRepaint() { w->setUpdatesEnabled(true); }
    } oneRepaint(iPlot1);
    tav::replayLog(pieces, m_decimalSeparator, Unit1, *this);
}

} // namespace tav
