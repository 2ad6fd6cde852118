/*
 * Shows a log held as UTF-8 in a LogText and lets it be read, selected and edited like a plain
 * text edit. Text comes in whole through setPlainText, setUtf8Text or setText, which build or take
 * a LogText, or one line at a time through appendLogLine. Positions are pairs of a block index and
 * a UTF-16 column; place() turns them into byte places before m_text is edited. Painting, hit
 * testing and scrolling lay out each block with QTextLayout at the viewport width. The view is
 * scrolled by m_top, or by m_follow, which keeps the view pinned to the end so that appended lines
 * stay in sight.
 */
#include "logview/logview.h"

#include "logview/logtextbuilder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringDecoder>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tav {
namespace {

// Space between the frame and the text, as a text edit leaves it.
constexpr int kMargin = 4;

// With these held a key is a command, not a character typed.
constexpr auto kCommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A factory for QAccessible: it answers only for a widget whose class name is LogView's,
// presenting it as editable text. Returning nullptr for any other key lets other factories answer.
QAccessibleInterface* accessibleLogView(const QString& key, QObject* object)
{
    if (key == QLatin1String(LogView::staticMetaObject.className()) && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
    return nullptr;
}

// The pieces of `text` between line breaks: CR LF, CR and LF each one break.
std::vector<QString> splitLines(const QString& text)
{
    // Each break ends one part. For example, "a\r\nb\rc\n" gives "a", "b", "c" and a last "".
    std::vector<QString> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        parts.push_back(text.mid(start, i - start));
        // CR LF is a single break. Skipping the LF here keeps it from ending an empty part of its
        // own.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // The tail is pushed even when empty. Because of this, the parts always number one more than
    // the breaks, and an empty text gives one empty part; insertText counts on this when it moves
    // the cursor.
    parts.push_back(text.mid(start));
    return parts;
}

// The view's UTF-8 as a QString. Unlike QString::fromUtf8, this keeps a
// U+FEFF at the start: it is a character of the line like any other.
QString toQString(std::string_view utf8)
{
    // Stateless decodes each call on its own. ConvertInitialBom turns a leading byte order mark
    // into U+FEFF instead of dropping it.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// The view holds valid UTF-8: a sequence of four bytes is a character
// outside the basic plane, two UTF-16 units; any other sequence is one.
std::size_t sequenceBytes(unsigned char lead)
{
    // Only lead bytes reach here, since callers step by whole sequences. For example, 0x41 gives
    // 1, 0xE4 gives 3 and 0xF0 gives 4.
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Counts UTF-16 units by stepping over whole sequences. For example, "a€😀" is 1+3+4 bytes and
// gives 1+1+2 = 4 units.
int utf16Length(std::string_view utf8)
{
    int units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = sequenceBytes(static_cast<unsigned char>(utf8[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The byte offset of UTF-16 column `column`; a column inside a surrogate pair
// is taken as the place before the pair.
std::size_t byteOffset(std::string_view utf8, int column)
{
    // Walks the sequences until the next one would pass `column`. For example, with "a😀b" and
    // column 2, the pair would reach unit 3, so the walk stops at byte 1, before the pair; column
    // 3 gives byte 5.
    int units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = sequenceBytes(static_cast<unsigned char>(utf8[i]));
        const int width = n == 4 ? 2 : 1;
        if (units + width > column)
            break;
        units += width;
        i += n;
    }
    // If a last sequence claims more bytes than remain, i can step past the end; the min keeps the
    // offset inside the view.
    return std::min(i, utf8.size());
}

// True when `utf8` can be appended as it is: ASCII without line breaks, as
// the log lines are.
bool plainAscii(std::string_view utf8)
{
    // Any break or non-ASCII byte sends the line the long way, through a QString and splitLines.
    for (char c : utf8)
        if (c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

LogView::LogView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    // A function-local static, so the factory is installed once, on the first construction.
    static const bool accessible = (QAccessible::installFactory(accessibleLogView), true);
    (void)accessible;
    // There are no scroll bars. Scrolling is done through m_top and m_follow, driven by the wheel
    // and the keys.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // With key compression off, each key press arrives as its own event and is inserted by its own
    // insertText.
    setAttribute(Qt::WA_KeyCompression, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent fills the background with the Base brush itself.
    viewport()->setAutoFillBackground(false);
}

LogView::~LogView() = default;

// --- The text --------------------------------------------------------------

QString LogView::toPlainText() const
{
    // Joins the blocks with LF, so the text's CR LF breaks come back as "\n".
    return toQString(utf8Text("\n"));
}

void LogView::setPlainText(const QString& text)
{
    // The QString is encoded as UTF-8 and built with the Utf8 encoding, so every character is
    // kept.
    const QByteArray utf8 = text.toUtf8();
    setUtf8Text(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void LogView::setUtf8Text(std::string_view utf8)
{
    // With the default limits, nothing caps the build. If add or finish still return false, the
    // current text stays as it is.
    LogTextBuilder builder(LogTextBuilder::Encoding::Utf8);
    if (builder.add(utf8) && builder.finish())
        setText(builder.take());
}

void LogView::setText(LogText text)
{
    m_text = std::move(text);
    m_cursor = m_anchor = {};
    m_top = 0;
    m_follow = fitsToEnd(0);
    changed();
}

std::string LogView::utf8Text(std::string_view lineBreak) const
{
    std::string out;
    // textBytes is only a size hint: each CR LF is replaced by `lineBreak`, whose length may
    // differ.
    out.reserve(m_text.textBytes());
    m_text.forEachPiece([&](std::string_view piece) {
        // A block holds no CR: every CR in a piece begins a CR LF break.
        for (std::size_t start = 0; start < piece.size();) {
            const std::size_t cr = std::min(piece.find('\r', start), piece.size());
            out.append(piece, start, cr - start);
            if (cr == piece.size())
                break;
            out += lineBreak;
            // Skips both bytes of the CR LF. For example, the piece "ab\r\ncd" with "\n" gives
            // "ab\ncd".
            start = cr + 2;
        }
    });
    return out;
}

void LogView::appendLogLine(const QString& line)
{
    // A text with line breaks in it is appended as so many lines.
    for (const QString& part : splitLines(line)) {
        // Each part becomes one line, so a text with embedded breaks never puts a break inside a
        // block.
        const QByteArray utf8 = part.toUtf8();
        appendOneLine(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
}

void LogView::appendLogLine(std::string_view utf8Line)
{
    // ASCII without breaks is appended as is. Any other text is decoded, split at its breaks and
    // encoded again.
    if (plainAscii(utf8Line))
        appendOneLine(utf8Line);
    else
        appendLogLine(toQString(utf8Line));
}

void LogView::appendOneLine(std::string_view utf8Line)
{
    try {
        // The last block is empty when the text is empty or ends with a break. The line fills that
        // place and a break follows, so the text again ends with a break.
        if (m_text.lastBlockEmpty()) {
            // Empty or terminated: the line takes the empty place and gets
            // its break. A cursor in that place stays at the end, after the
            // line.
            const Position place{blockCount() - 1, 0};
            m_text.appendToLastBlock(utf8Line);
            m_text.appendBreak();
            // For example, with "x\r\n" the place is {1,0}. After "y" is appended there are three
            // blocks, and a cursor or anchor at {1,0} moves to {2,0}, which is still the end.
            for (Position* p : {&m_cursor, &m_anchor})
                if (*p == place)
                    *p = {place.line + 1, 0};
        } else {
            // The last block holds text with no break after it, such as something typed, so the
            // break goes first. The new line is then left without a break at the end.
            m_text.appendBreak();
            m_text.appendToLastBlock(utf8Line);
        }
    } catch (const std::length_error&) {
        // The append is dropped without a repaint.
        return; // a line of a gigabyte: not a log line
    }
    // A repaint is enough: when following, topLine works out the new end while painting.
    viewport()->update();
}

std::size_t LogView::lineCount() const
{
    // A last empty block after a final break is not a line. For example, "a\r\nb\r\n" has 3 blocks
    // and 2 lines.
    return blockCount() - (m_text.lastBlockEmpty() ? 1 : 0);
}

QString LogView::line(std::size_t index) const
{
    // An index past the lines gives an empty string.
    return index < lineCount() ? block(index) : QString();
}

bool LogView::endsWithLineBreak() const
{
    // An empty text is one empty block, and it does not count as ending with a break.
    return blockCount() > 1 && m_text.lastBlockEmpty();
}

QString LogView::block(std::size_t i) const
{
    return toQString(m_text.block(i));
}

LogText::Place LogView::place(Position p) const
{
    // The column is turned into a byte offset within the block; a column inside a surrogate pair
    // falls before the pair.
    return {p.line, byteOffset(m_text.block(p.line), p.column)};
}

LogView::Position LogView::endPosition() const
{
    // The end is the last block at its length in UTF-16 units.
    return {blockCount() - 1, utf16Length(m_text.block(blockCount() - 1))};
}

LogView::Position LogView::clamp(Position p) const
{
    // Bounds the line by the last block and the column by 0 and that block's length. A column
    // inside a surrogate pair is left as it is.
    p.line = std::min(p.line, blockCount() - 1);
    p.column = std::clamp(p.column, 0, utf16Length(m_text.block(p.line)));
    return p;
}

// --- The cursor and the selection ------------------------------------------

void LogView::setCursorPosition(std::size_t line, int column)
{
    moveCursor({line, column}, false);
}

QString LogView::selectedText() const
{
    if (!hasSelection())
        return {};
    // The selection is ordered and its blocks are joined with "\n". For example, from {2,3} to
    // {4,1} it gives the tail of block 2, all of block 3 and the first unit of block 4.
    const Position from = std::min(m_cursor, m_anchor);
    const Position to = std::max(m_cursor, m_anchor);
    if (from.line == to.line)
        return block(from.line).mid(from.column, to.column - from.column);
    QString out = block(from.line).mid(from.column);
    for (std::size_t i = from.line + 1; i < to.line; ++i)
        out += QLatin1Char('\n') + block(i);
    out += QLatin1Char('\n') + block(to.line).left(to.column);
    return out;
}

void LogView::selectAll()
{
    // The anchor goes to the start and the cursor to the end. ensureCursorVisible is not called,
    // so the view does not scroll.
    m_anchor = {};
    m_cursor = endPosition();
    restartBlink();
}

void LogView::moveCursor(Position to, bool select)
{
    // The position is clamped first. Without `select`, the anchor follows the cursor and the
    // selection collapses.
    m_cursor = clamp(to);
    if (!select)
        m_anchor = m_cursor;
    restartBlink();
    ensureCursorVisible();
}

void LogView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::cut()
{
    // Copies before removing, so the clipboard gets the selected text.
    copy();
    deleteSelection();
}

void LogView::paste()
{
    insertText(QGuiApplication::clipboard()->text());
}

void LogView::deleteSelection()
{
    removeSelection();
    restartBlink();
    ensureCursorVisible();
}

void LogView::restartBlink()
{
    m_caretShown = true;
    // The flash time is one full on-off cycle, so each phase takes half of it. A time of 0 or
    // less, or a view without focus, stops the timer and leaves the caret shown.
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
    viewport()->update();
}

void LogView::changed()
{
    viewport()->update();
}

// --- Editing ---------------------------------------------------------------

void LogView::insertText(const QString& text)
{
    // Any selection is removed first. removeRange puts the cursor at the selection's start, which
    // becomes the place of the insert.
    removeSelection();
    const std::vector<QString> parts = splitLines(text);
    std::vector<QByteArray> utf8;
    std::vector<std::string_view> lines;
    // Both vectors are reserved to the number of parts, so the byte arrays that the views point
    // into never move while the views are gathered.
    utf8.reserve(parts.size());
    lines.reserve(parts.size());
    for (const QString& part : parts) {
        utf8.push_back(part.toUtf8());
        lines.emplace_back(utf8.back().constData(), static_cast<std::size_t>(utf8.back().size()));
    }
    try {
        // One part is inserted within the cursor's line. More parts split it, one line per part.
        m_text.insert(place(m_cursor), lines);
    } catch (const std::length_error&) {
        return; // a line would pass a gigabyte
    }
    // QString::toUtf8 keeps the count of UTF-16 units (a lone surrogate
    // becomes one "?"), so the cursor moves by the parts' own lengths.
    if (parts.size() == 1)
        m_cursor.column += static_cast<int>(parts[0].size());
    else
        m_cursor = {m_cursor.line + parts.size() - 1, static_cast<int>(parts.back().size())};
    m_anchor = m_cursor;
    changed();
    restartBlink();
    ensureCursorVisible();
}

void LogView::removeSelection()
{
    if (hasSelection())
        removeRange(std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor));
}

void LogView::removeRange(Position from, Position to)
{
    try {
        // If the join would be too long, nothing changes, and the cursor and anchor stay where
        // they were.
        m_text.remove(place(from), place(to));
    } catch (const std::length_error&) {
        return; // the joined line would pass a gigabyte
    }
    // After a removal, the cursor and anchor meet at the range's start.
    m_cursor = m_anchor = from;
    changed();
}

// --- Layout and scrolling --------------------------------------------------

void LogView::layOut(QTextLayout& layout, std::size_t i) const
{
    layout.setText(block(i));
    layout.setFont(font());
    QTextOption option;
    // Wrapping anywhere lets a long word with no spaces still break at the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int width = textWidth();
    const int height = rowHeight();
    int y = 0;
    layout.beginLayout();
    // Each row is the full text width and sits one rowHeight below the one before, whatever the
    // font's own leading.
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += height;
    }
    layout.endLayout();
}

int LogView::rowHeight() const
{
    // At least 1, so capacityRows and hit never divide by zero.
    return std::max(1, QFontMetrics(font()).lineSpacing());
}

int LogView::textWidth() const
{
    // At least 1, so a collapsed viewport can still lay out its text.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::capacityRows() const
{
    return std::max(1, (viewport()->height() - 2 * kMargin) / rowHeight());
}

int LogView::rowCount(std::size_t index) const
{
    // A full layout, so a block costs the same whatever is asked of it. An empty block still
    // counts as one row.
    if (index >= blockCount())
        return 0;
    QTextLayout layout;
    layOut(layout, index);
    return std::max(1, layout.lineCount());
}

int LogView::rowCount(std::size_t index, int atMost) const
{
    // Laid out only as far as asked: a line of megabytes costs what its
    // first rows cost when only those matter.
    QTextLayout layout(block(index), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int width = textWidth();
    int rows = 0;
    layout.beginLayout();
    // Rows stop being made once there are atMost of them, so the count is min(rows, atMost), but
    // never below 1.
    for (QTextLine row = layout.createLine(); row.isValid() && rows < atMost; row = layout.createLine()) {
        row.setLineWidth(width);
        ++rows;
    }
    layout.endLayout();
    return std::max(1, rows);
}

bool LogView::fitsToEnd(std::size_t top) const
{
    // Each line is asked for at most one row more than the room left, which is just enough to see
    // it overflow. For example, with capacity 10 and 8 rows used, the next line is counted up to
    // 3.
    const int capacity = capacityRows();
    int rows = 0;
    for (std::size_t i = top; i < blockCount(); ++i) {
        rows += rowCount(i, capacity - rows + 1);
        if (rows > capacity)
            return false;
    }
    return true;
}

std::size_t LogView::topShowingAtBottom(std::size_t line) const
{
    const int capacity = capacityRows();
    int rows = 0;
    // Walks up from `line`, adding rows, until they pass the capacity, then starts one line below.
    // For example, with capacity 5 and lines of 2 rows each: 2, 4, then 6 > 5 at line-2, so it
    // returns line-1. `line` itself is kept even if it is taller than the view.
    for (std::size_t i = line;; --i) {
        rows += rowCount(i, capacity - rows + 1);
        if (rows > capacity && i != line)
            return i + 1;
        if (i == 0)
            return 0;
    }
}

std::size_t LogView::topForEnd() const
{
    return topShowingAtBottom(blockCount() - 1);
}

std::size_t LogView::topLine() const
{
    // When following, the top is worked out from the end on every call, so appended lines move the
    // view without any scroll call.
    return m_follow ? topForEnd() : std::min(m_top, blockCount() - 1);
}

void LogView::scrollToLine(std::size_t top)
{
    // Scrolling to a top from which the rest of the text fits turns following back on.
    m_top = std::min(top, blockCount() - 1);
    m_follow = fitsToEnd(m_top);
    viewport()->update();
}

void LogView::scrollByLines(long delta)
{
    // Signed arithmetic, so scrolling up past the first line stops at 0.
    const long top = static_cast<long>(topLine()) + delta;
    scrollToLine(static_cast<std::size_t>(std::max(0L, top)));
}

void LogView::ensureCursorVisible()
{
    const std::size_t top = topLine();
    // A cursor above the view brings its line to the top.
    if (m_cursor.line < top) {
        scrollToLine(m_cursor.line);
        return;
    }
    const int capacity = capacityRows();
    int rows = 0;
    // Rows are counted from the top through all of the cursor's line. If they pass the capacity,
    // the cursor's line is brought to the bottom.
    for (std::size_t i = top; i <= m_cursor.line; ++i) {
        rows += rowCount(i);
        if (rows > capacity) {
            scrollToLine(topShowingAtBottom(m_cursor.line));
            return;
        }
    }
    // A view that now shows everything to the end starts following again.
    if (!m_follow)
        m_follow = fitsToEnd(top);
}

LogView::Position LogView::hit(const QPoint& pos) const
{
    const int height = rowHeight();
    int y = kMargin;
    for (std::size_t i = topLine(); i < blockCount(); ++i) {
        QTextLayout layout;
        layOut(layout, i);
        const int rows = std::max(1, layout.lineCount());
        // A point below all the blocks falls in the last one. The row is clamped, so a point above
        // or below a block's rows takes its first or last row.
        if (pos.y() < y + rows * height || i + 1 == blockCount()) {
            const int row = std::clamp((pos.y() - y) / height, 0, rows - 1);
            const QTextLine textLine = layout.lineAt(row);
            // A layout without that row gives column 0.
            if (!textLine.isValid())
                return {i, 0};
            return {i, textLine.xToCursor(pos.x() - kMargin)};
        }
        y += rows * height;
    }
    return endPosition();
}

// --- Events ----------------------------------------------------------------

QSize LogView::sizeHint() const
{
    return {256, 192};
}

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // The viewport does not fill itself (see the constructor), so each paint starts with the Base
    // brush.
    painter.fillRect(viewport()->rect(), palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    const bool selecting = hasSelection();
    const Position from = std::min(m_cursor, m_anchor);
    const Position to = std::max(m_cursor, m_anchor);
    const int height = rowHeight();
    const int bottom = viewport()->height();
    int y = kMargin;
    // Blocks are drawn until the viewport's bottom is reached; the last one may be cut off.
    for (std::size_t i = topLine(); i < blockCount() && y < bottom; ++i) {
        QTextLayout layout;
        layOut(layout, i);
        QList<QTextLayout::FormatRange> selection;
        if (selecting && i >= from.line && i <= to.line) {
            QTextLayout::FormatRange range;
            range.start = i == from.line ? from.column : 0;
            // The first block of the selection starts at from.column, the last ends at to.column,
            // and any block between is covered whole.
            range.length = (i == to.line ? to.column : static_cast<int>(layout.text().size())) - range.start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            // An empty range, such as a selection ending at column 0 of a line, is not drawn.
            if (range.length > 0)
                selection.append(range);
        }
        const QPointF origin(kMargin, y);
        layout.draw(&painter, origin, selection);
        // The caret is drawn only with focus and during the shown phase of the blink.
        if (i == m_cursor.line && m_caretShown && hasFocus())
            layout.drawCursor(&painter, origin, m_cursor.column, 1);
        y += std::max(1, layout.lineCount()) * height;
    }
}

void LogView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Wrapping depends on the width, so a resize repaints.
    viewport()->update();
}

bool LogView::event(QEvent* e)
{
    // Accepting the override delivers the key as a KeyPress to this view instead of firing a
    // shortcut of the window.
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the view edits with are its own, whatever shortcuts exist.
        auto* key = static_cast<QKeyEvent*>(e);
        const bool plainText = !key->text().isEmpty() && !(key->modifiers() & kCommandModifiers);
        if (plainText || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)
            || key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll)) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        // Tab is typed, as in a text edit, rather than moving the focus on.
        auto* key = static_cast<QKeyEvent*>(e);
        // Shift+Tab and Tab with command modifiers go to the base class, which moves the focus.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (kCommandModifiers | Qt::ShiftModifier))) {
            insertText(QStringLiteral("\t"));
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::keyPressEvent(QKeyEvent* e)
{
    // The standard keys are checked first, so their letters are never typed as text.
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::Cut)) {
        cut();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        paste();
        return;
    }

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool control = e->modifiers() & Qt::ControlModifier;
    const Position at = m_cursor;
    // The line's length in UTF-16 units, for End and for Down on the last line.
    const int length = static_cast<int>(block(at.line).size());
    // Steps back over a surrogate pair as one character. At column 0 it moves to the end of the
    // line above; at {0,0} it gives the same position.
    const auto previous = [this](Position p) -> Position {
        if (p.column > 0) {
            const QString text = block(p.line);
            int step = 1;
            if (p.column >= 2 && text.at(p.column - 1).isLowSurrogate() && text.at(p.column - 2).isHighSurrogate())
                step = 2;
            return {p.line, p.column - step};
        }
        if (p.line > 0)
            return {p.line - 1, static_cast<int>(block(p.line - 1).size())};
        return p;
    };
    // Steps forward over a surrogate pair as one character. At the end of a line it moves to the
    // start of the next; at the text's end it gives the same position.
    const auto next = [this](Position p) -> Position {
        const QString text = block(p.line);
        if (p.column < text.size()) {
            int step = 1;
            if (p.column + 1 < text.size() && text.at(p.column).isHighSurrogate()
                && text.at(p.column + 1).isLowSurrogate())
                step = 2;
            return {p.line, p.column + step};
        }
        if (p.line + 1 < blockCount())
            return {p.line + 1, 0};
        return p;
    };

    switch (e->key()) {
    case Qt::Key_Left:
        moveCursor(previous(at), shift);
        return;
    case Qt::Key_Right:
        moveCursor(next(at), shift);
        return;
    case Qt::Key_Up:
        // Up on the first line goes to column 0. A column past the new line's end is clamped by
        // moveCursor.
        moveCursor({at.line > 0 ? at.line - 1 : 0, at.line > 0 ? at.column : 0}, shift);
        return;
    case Qt::Key_Down:
        // Down on the last line goes to the line's end.
        if (at.line + 1 < blockCount())
            moveCursor({at.line + 1, at.column}, shift);
        else
            moveCursor({at.line, length}, shift);
        return;
    case Qt::Key_Home:
        moveCursor(control ? Position{} : Position{at.line, 0}, shift);
        return;
    case Qt::Key_End:
        moveCursor(control ? endPosition() : Position{at.line, length}, shift);
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A page is the capacity less one, counted in lines rather than rows, and is at least 1.
        const long page = std::max(1, capacityRows() - 1);
        const long step = e->key() == Qt::Key_PageUp ? -page : page;
        const long line = std::clamp(static_cast<long>(at.line) + step, 0L, static_cast<long>(blockCount() - 1));
        // The view scrolls first, so ensureCursorVisible below only moves it if the clamped cursor
        // still falls outside.
        scrollByLines(step);
        m_cursor = clamp({static_cast<std::size_t>(line), at.column});
        if (!shift)
            m_anchor = m_cursor;
        restartBlink();
        ensureCursorVisible();
        return;
    }
    case Qt::Key_Backspace:
        // Removes the selection, or else the character before the cursor. At column 0 this joins
        // the line to the one above; at the start of the text, nothing is removed.
        if (hasSelection())
            removeSelection();
        else if (previous(at) != at)
            removeRange(previous(at), at);
        restartBlink();
        ensureCursorVisible();
        return;
    case Qt::Key_Delete:
        // Removes the selection, or else the character after the cursor. At a line's end this
        // joins the next line; at the text's end, nothing is removed.
        if (hasSelection())
            removeSelection();
        else if (next(at) != at)
            removeRange(at, next(at));
        restartBlink();
        ensureCursorVisible();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        insertText(QStringLiteral("\n"));
        return;
    default:
        break;
    }

    const QString text = e->text();
    // Printable characters, tab and surrogates (halves of characters beyond the basic plane) are
    // typed. Anything else is ignored and goes on to the parent.
    const bool typed = !text.isEmpty() && !(e->modifiers() & kCommandModifiers)
                       && (text.at(0).isPrint() || text.at(0) == u'\t' || text.at(0).isSurrogate());
    if (typed) {
        insertText(text);
        return;
    }
    e->ignore();
}

void LogView::inputMethodEvent(QInputMethodEvent* e)
{
    // Only committed text is inserted; the preedit is not shown.
    if (!e->commitString().isEmpty())
        insertText(e->commitString());
    e->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorPosition:
        // A column within the cursor's line, which is the surrounding text reported below.
        return m_cursor.column;
    case Qt::ImAnchorPosition:
        // An anchor on another line is reported as the cursor's column, which means no selection
        // within the line.
        return m_anchor.line == m_cursor.line ? m_anchor.column : m_cursor.column;
    case Qt::ImSurroundingText:
        return block(m_cursor.line);
    case Qt::ImCurrentSelection:
        // Of the cursor's line only, as the anchor above: a selection of the
        // whole log would be copied for every query.
        return m_anchor.line == m_cursor.line ? selectedText() : QString();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle: {
        // A cursor line above the view or below its bottom gives an empty rectangle.
        const std::size_t top = topLine();
        if (m_cursor.line < top)
            return QRect();
        const int height = rowHeight();
        int y = kMargin;
        // Adds up the rows of the lines above the cursor's line to find its y.
        for (std::size_t i = top; i < m_cursor.line; ++i) {
            y += rowCount(i) * height;
            if (y > viewport()->height())
                return QRect();
        }
        QTextLayout layout;
        layOut(layout, m_cursor.line);
        const QTextLine row = layout.lineForTextPosition(m_cursor.column);
        if (!row.isValid())
            return QRect(kMargin, y, 1, height);
        const int x = kMargin + static_cast<int>(row.cursorToX(m_cursor.column));
        // Moved from viewport coordinates to the widget's.
        return QRect(x, y + static_cast<int>(row.y()), 1, height).translated(viewport()->pos());
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent* e)
{
    // Other buttons are ignored, so they pass on to the parent.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_dragging = true;
    // A click with Shift held extends the selection from the anchor.
    moveCursor(hit(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* e)
{
    // Dragging with the left button extends the selection.
    if (m_dragging && (e->buttons() & Qt::LeftButton))
        moveCursor(hit(e->position().toPoint()), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_dragging = false;
}

void LogView::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        e->ignore();
        return;
    }
    // Wheel notches are 120 units each. For example, a notch up (+120) with 3 scroll lines scrolls
    // up 3 lines. Smaller deltas that round to 0 still scroll one line in their direction.
    long lines = -static_cast<long>(delta) * QApplication::wheelScrollLines() / 120;
    if (lines == 0)
        lines = delta > 0 ? -1 : 1;
    scrollByLines(lines);
    e->accept();
}

QMenu* LogView::createStandardContextMenu()
{
    // The menu is parented to the view. contextMenuEvent deletes it on close.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("logViewMenu"));
    const bool selection = hasSelection();
    // Select All is disabled when the text is empty or the selection already runs from the start
    // to the end.
    const bool everything = m_text.isEmpty()
                            || (std::min(m_cursor, m_anchor) == Position{}
                                && std::max(m_cursor, m_anchor) == endPosition());
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto act) {
        QAction* action = menu->addAction(text);
        // The keys are shown beside the texts, as a text edit's menu shows them.
        action->setShortcut(key);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, act);
    };
    add(QStringLiteral("剪切"), QKeySequence::Cut, selection, [this] { cut(); });
    add(QStringLiteral("复制"), QKeySequence::Copy, selection, [this] { copy(); });
    // Paste is enabled only when the clipboard holds text.
    const bool clipboardText = !QGuiApplication::clipboard()->text().isEmpty();
    add(QStringLiteral("粘贴"), QKeySequence::Paste, clipboardText, [this] { paste(); });
    add(QStringLiteral("删除"), QKeySequence::Delete, selection, [this] { deleteSelection(); });
    menu->addSeparator();
    add(QStringLiteral("全选"), QKeySequence::SelectAll, !everything, [this] { selectAll(); });
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup does not block; the menu's actions call back into the view.
    menu->popup(e->globalPos());
}

void LogView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // Restarting the blink shows the caret at once when focus comes in.
    restartBlink();
}

void LogView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    // Without focus, paintEvent draws no caret, so the repaint hides it.
    m_blink.stop();
    viewport()->update();
}

void LogView::timerEvent(QTimerEvent* e)
{
    // Only the blink timer is handled here; any other timer goes to the base class.
    if (e->timerId() == m_blink.timerId()) {
        m_caretShown = !m_caretShown;
        viewport()->update();
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}

} // namespace tav
