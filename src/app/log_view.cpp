#include "log_view.h"

#include "commands/messages.h"
#include "fd/error_text.h"
#include "fields/child.h"
#include "fields/error_box.h"
#include "file_saving.h"
#include "log_view_accessible.h"
#include "quiet_scroll_bar.h"
#include "row_wrap.h"
#include "settings.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace veskor {

namespace {

constexpr int kMargin = 4;

// The advance of a character of the fixed-pitch font as text is laid out with it: often not a
// whole number of pixels, and a row of a hundred characters must not drift off the edge.
qreal charWidthOf(const QFont &font)
{
    return std::max<qreal>(1.0, QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')));
}

QString decode(std::string_view text, bool ascii)
{
    const auto size = static_cast<qsizetype>(text.size());
    return ascii ? QString::fromLatin1(text.data(), size) : QString::fromUtf8(text.data(), size);
}

bool isAscii(std::string_view text)
{
    unsigned char any = 0;
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return (any & 0x80u) == 0;
}

QString decode(const LogLine &line)
{
    return decode(line.text, line.ascii);
}

QString askWhereToSave(QWidget *parent, std::uint64_t bytes, QSettings *settings)
{
    QMessageBox box(QMessageBox::Question, "Copy",
                    QString("The selection holds %1 of text, too much for the clipboard. Save it "
                            "to a file instead?")
                        .arg(QLocale().formattedDataSize(static_cast<qint64>(bytes))),
                    QMessageBox::Save | QMessageBox::Cancel, parent);
    if (box.exec() != QMessageBox::Save)
        return {};
    QString path = QFileDialog::getSaveFileName(
        parent, "Save Selection",
        QDir(settings::lastFolder(settings, settings::kSaveSelectionDialog))
            .filePath(settings::timestampedLogName(QDateTime::currentDateTime())),
        QString::fromLatin1(settings::kLogFilter));
    if (!path.isEmpty())
        settings::setLastFolder(settings, settings::kSaveSelectionDialog, path);
    return path;
}

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_saver(m_store, this)
{
    setVerticalScrollBar(child<QuietScrollBar>(Qt::Vertical, this));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    takeFontMeasures();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    horizontalScrollBar()->setRange(0, 0);

    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LogView::refresh);
    m_scrollBarTimer.setSingleShot(true);
    connect(&m_scrollBarTimer, &QTimer::timeout, this, &LogView::updateScrollBar);
    connect(&m_saver, &LogSaver::ended, this, &LogView::savingEnded);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::userScrolled);
    installLogViewAccessibility();
    // From the log's file thread: rows read back to be painted, or a write that failed.
    m_store.setFileNotice(
        [this] { QMetaObject::invokeMethod(this, &LogView::takeFileNews, Qt::QueuedConnection); });
}

void LogView::takeFileNews()
{
    const bool wasPaused = m_store.paused();
    m_store.catchUp();
    if (!wasPaused && m_store.paused()) {
        notePause();
        emit textChanged();
        scheduleRefresh();
    }
    viewport()->update();
}

LogView::~LogView() = default;

void LogView::appendLine(std::string_view utf8)
{
    // While logging is paused nothing is stored and nothing changes.
    if (m_store.paused())
        return;
    for (std::size_t start = 0;;) {
        const std::size_t end = utf8.find('\n', start);
        if (!m_store.append(utf8.substr(start, end == std::string_view::npos ? end : end - start)))
            break;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (m_store.paused())
        notePause();
    emit textChanged();
    scheduleRefresh();
}

void LogView::notePause()
{
    const QString note = QString::fromUtf8(kLogWriteFailedMessage)
        + QString(" (%1: %2). Журнал приостановлен до \"Clear log\"")
              .arg(QString::fromStdString(m_store.folder()),
                   QString::fromStdString(errorText(m_store.pauseError())));
    m_store.appendNote(note.toStdString());
    emit loggingPaused();
}

void LogView::setMemoryBudget(std::size_t bytes)
{
    const bool wasPaused = m_store.paused();
    m_store.setMemoryBudget(bytes);
    if (!wasPaused && m_store.paused()) {
        notePause();
        emit textChanged();
        scheduleRefresh();
    }
}

void LogView::appendPlainText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendLine(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void LogView::clear()
{
    m_saver.cancel();
    ++m_clears;
    ++m_resets;
    // Also resumes logging after a failure to write the log's file.
    m_store.clear();
    m_anchor = m_cursor = TextPosition {};
    m_followTail = true;
    m_refreshTimer.stop();
    refresh();
    emit textChanged();
    emit selectionChanged();
}

QString LogView::lineAt(std::size_t index) const
{
    return decode(m_store.line(index));
}

QString LogView::textBetween(std::uint64_t from, std::uint64_t to) const
{
    QString text;
    if (to <= from)
        return text;
    // Straight into the one string, a block at a time: text of this size costs more in memory
    // touched for the first time than in copying.
    text.reserve(static_cast<qsizetype>(to - from));
    m_store.readText(from, static_cast<std::size_t>(to - from), [&text](std::string_view piece) {
        const auto size = static_cast<qsizetype>(piece.size());
        if (isAscii(piece))
            text.append(QLatin1String(piece.data(), size));
        else
            text.append(QString::fromUtf8(piece.data(), size));
    });
    return text;
}

QString LogView::toPlainText() const
{
    // Every line is followed by '\n' in the store; the text has none after the last.
    const std::uint64_t bytes = m_store.textBytes();
    return bytes == 0 ? QString() : textBetween(0, bytes - 1);
}

std::pair<std::uint64_t, std::uint64_t> LogView::selectionBytes() const
{
    const TextPosition from = std::min(m_anchor, m_cursor);
    const TextPosition to = std::max(m_anchor, m_cursor);
    return {m_store.textPosition(from.line, from.offset), m_store.textPosition(to.line, to.offset)};
}

QString LogView::selectedText() const
{
    if (!hasSelection() || m_store.lineCount() == 0)
        return {};
    const auto [from, to] = selectionBytes();
    return textBetween(from, to);
}

void LogView::selectAll()
{
    if (m_store.lineCount() == 0)
        return;
    m_anchor = TextPosition {};
    m_cursor
        = TextPosition {m_store.lineCount() - 1, m_store.line(m_store.lineCount() - 1).text.size()};
    viewport()->update();
    emit selectionChanged();
}

void LogView::copy()
{
    if (!hasSelection() || m_store.lineCount() == 0)
        return;
    const auto [from, to] = selectionBytes();
    if (to - from <= m_clipboardLimit) {
        QApplication::clipboard()->setText(textBetween(from, to));
        return;
    }
    const std::uint64_t clears = m_clears;
    const QString path = m_saveLocationQuery ? m_saveLocationQuery(to - from)
                                             : askWhereToSave(this, to - from, m_settings);
    // The log may have been cleared while the question was open.
    if (!path.isEmpty() && clears == m_clears)
        m_saver.start(path, from, to, "Saving the selection...", {});
}

void LogView::saveLogTo(const QString &path, const std::string &header)
{
    // Every line is followed by '\n', the last one too: a text file's lines.
    m_saver.start(path, 0, m_store.textBytes(), "Saving the log...", header);
}

void LogView::setTimestamps(bool shown)
{
    if (shown == m_store.timestamps())
        return;
    rewrap([this, shown] { m_store.setTimestamps(shown); });
    ++m_resets;
    // The selection keeps its characters: offsets into a line move by the time's width.
    const auto move = [shown](TextPosition &at) {
        at.offset = shown ? at.offset + kTimestampBytes
                          : at.offset - std::min(at.offset, kTimestampBytes);
    };
    move(m_anchor);
    move(m_cursor);
    emit textChanged();
    emit selectionChanged();
}

void LogView::savingEnded(LogSaver::SaveEnd end, const QString &path, const std::string &reason)
{
    if (end == LogSaver::SaveEnd::Failed) {
        fields::ShowErrorBox(QString::fromUtf8(kFileWriteFailedMessage));
        // The box keeps the text's words; the log says why.
        appendPlainText(saveFailedLine(path, reason));
    }
    emit savedToFile(end == LogSaver::SaveEnd::Done);
}

void LogView::scheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    // The first line after a quiet spell shows at once; a stream of lines repaints at the
    // refresh rate, so the cost of painting does not grow with the rate lines arrive at.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshMs;
    m_refreshTimer.start(static_cast<int>(std::max<qint64>(0, kRefreshMs - since)));
}

void LogView::refresh()
{
    m_sinceRefresh.start();
    updateColumns();
    if (m_followTail)
        m_topRow = lastTopRow();
    viewport()->update();
    // Repainting the scroll bar cost more than the rows themselves; while the log follows
    // its end the thumb sits at the bottom anyway, so it is brought up to date less often.
    if (!m_followTail || !m_sinceBarUpdate.isValid()
        || m_sinceBarUpdate.elapsed() >= kScrollBarRefreshMs) {
        m_scrollBarTimer.stop();
        updateScrollBar();
    } else if (!m_scrollBarTimer.isActive()) {
        m_scrollBarTimer.start(static_cast<int>(kScrollBarRefreshMs - m_sinceBarUpdate.elapsed()));
    }
}

std::uint64_t LogView::lastTopRow()
{
    const std::uint64_t rows = m_store.rowCount();
    const auto page = static_cast<std::uint64_t>(visibleRows());
    return rows > page ? rows - page : 0;
}

void LogView::updateScrollBar()
{
    m_sinceBarUpdate.start();
    const auto clamp = [](std::uint64_t row) {
        return static_cast<int>(std::min<std::uint64_t>(row, static_cast<std::uint64_t>(INT_MAX)));
    };
    QScrollBar *bar = verticalScrollBar();
    const int last = clamp(lastTopRow());
    // While the bar stays shown (or hidden) its signals have nothing to tell: the rows are
    // already where the bar will say, and the scroll area would lay itself out again and
    // repaint bar and rows for nothing, several times a second during a stream.
    const bool showsOrHides = (bar->maximum() > 0) != (last > 0);
    const QSignalBlocker quiet(showsOrHides ? nullptr : bar);
    m_updatingScrollBar = true;
    bar->setPageStep(visibleRows());
    bar->setSingleStep(1);
    bar->setRange(0, last);
    bar->setValue(clamp(m_topRow));
    m_updatingScrollBar = false;
}

void LogView::userScrolled(int value)
{
    if (m_updatingScrollBar)
        return;
    // Scrolling away from the end stops the log from following new lines; scrolling back
    // to the end resumes it.
    m_topRow = static_cast<std::uint64_t>(value);
    m_followTail = value == verticalScrollBar()->maximum();
    viewport()->update();
}

void LogView::updateColumns()
{
    m_store.setColumns(
        std::max(1, static_cast<int>((viewport()->width() - 2 * kMargin) / m_charWidth)));
}

int LogView::rowHeight() const
{
    return m_rowHeight;
}

// Taken once per font: they are asked for several times on every refresh of a stream.
void LogView::takeFontMeasures()
{
    m_charWidth = charWidthOf(font());
    m_rowHeight = std::max(1, fontMetrics().lineSpacing());
    m_glyphs = AsciiGlyphs(font(), m_charWidth);
}

int LogView::visibleRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    if (m_store.lineCount() == 0)
        return;
    const QFontMetrics metrics = fontMetrics();
    const int height = rowHeight();
    const TextPosition selFrom = std::min(m_anchor, m_cursor);
    const TextPosition selTo = std::max(m_anchor, m_cursor);
    const QPalette &colours = palette();
    // Rows still on their way back from the file are left blank; they are painted once in.
    if (!m_store.rowsReady(m_topRow, static_cast<std::uint64_t>(visibleRows()) + 1))
        return;

    LogStore::RowPosition at = m_store.positionOfRow(m_topRow);
    int y = 0;
    for (std::size_t index = at.line; index < m_store.lineCount() && y < viewport()->height();
         ++index) {
        const LogLine stored = m_store.line(index);
        const std::string_view line = stored.text;
        const bool ascii = stored.ascii;
        std::size_t begin = 0;
        for (std::uint32_t row = 0; y < viewport()->height(); ++row) {
            const RowBreak brk = nextRowBreak(line, begin, m_store.columns(), ascii);
            if (row >= at.rowInLine) {
                const std::string_view rowText = line.substr(begin, brk.end - begin);
                const QPointF baseline(kMargin, y + metrics.ascent());
                const TextPosition rowFrom {index, begin};
                const TextPosition rowTo {index, brk.end};
                if (hasSelection() && selFrom < rowTo && rowFrom < selTo) {
                    const std::size_t a
                        = selFrom.line == index ? std::max(selFrom.offset, begin) : begin;
                    const std::size_t b
                        = selTo.line == index ? std::min(selTo.offset, brk.end) : brk.end;
                    const qreal left = kMargin
                        + m_charWidth * columnsBetween(line, begin, std::max(a, begin), ascii);
                    const qreal width = m_charWidth * columnsBetween(line, a, b, ascii);
                    const QRectF selected(left, y, std::max<qreal>(width, 2), height);
                    painter.fillRect(selected, colours.brush(QPalette::Highlight));
                    const QString text = decode(rowText, ascii);
                    painter.setPen(colours.color(QPalette::Text));
                    painter.drawText(baseline, text);
                    painter.setClipRect(selected);
                    painter.setPen(colours.color(QPalette::HighlightedText));
                    painter.drawText(baseline, text);
                    painter.setClipping(false);
                } else {
                    painter.setPen(colours.color(QPalette::Text));
                    if (!ascii || !m_glyphs.draw(painter, baseline, rowText))
                        painter.drawText(baseline, decode(rowText, ascii));
                }
                y += height;
            }
            if (brk.next >= line.size())
                break;
            begin = brk.next;
        }
        at.rowInLine = 0;
    }
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    rewrap([this] { updateColumns(); });
}

void LogView::rewrap(const std::function<void()> &change)
{
    // Keep the first line in sight where it is when every line wraps anew.
    const std::size_t topLine = m_store.lineCount() == 0 ? 0 : m_store.positionOfRow(m_topRow).line;
    change();
    if (!m_followTail)
        m_topRow = std::min(m_store.firstRowOf(topLine), lastTopRow());
    m_refreshTimer.stop();
    m_scrollBarTimer.stop();
    refresh();
    updateScrollBar();
}

LogView::TextPosition LogView::positionAt(QPoint point)
{
    if (m_store.lineCount() == 0)
        return {};
    const std::uint64_t row
        = m_topRow + static_cast<std::uint64_t>(std::max(0, point.y()) / rowHeight());
    if (row >= m_store.rowCount()) {
        const std::size_t last = m_store.lineCount() - 1;
        return {last, m_store.line(last).text.size()};
    }
    const LogStore::RowPosition at = m_store.positionOfRow(row);
    const LogLine stored = m_store.line(at.line);
    const std::string_view line = stored.text;
    const bool ascii = stored.ascii;
    RowBreak brk {0, 0};
    std::size_t begin = 0;
    for (std::uint32_t i = 0; i <= at.rowInLine; ++i) {
        begin = brk.next;
        brk = nextRowBreak(line, begin, m_store.columns(), ascii);
    }
    const int column
        = std::max(0, static_cast<int>(std::lround((point.x() - kMargin) / m_charWidth)));
    return {at.line, std::min(advanceColumns(line, begin, column, ascii), brk.end)};
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_cursor = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    m_selecting = true;
    viewport()->update();
    emit selectionChanged();
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the edge scrolls, so a selection can reach beyond the rows in sight.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    m_cursor = positionAt(point);
    viewport()->update();
    emit selectionChanged();
}

void LogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    event->accept();
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_store.lineCount() == 0)
        return;
    // Selects the word under the pointer: a byte of a hex line, or the prefix.
    const TextPosition at = positionAt(event->position().toPoint());
    const LogLine stored = m_store.line(at.line);
    const std::string_view line = stored.text;
    std::size_t begin = std::min(at.offset, line.size());
    std::size_t end = begin;
    while (begin > 0 && line[begin - 1] != ' ')
        --begin;
    while (end < line.size() && line[end] != ' ')
        ++end;
    m_anchor = {at.line, begin};
    m_cursor = {at.line, end};
    viewport()->update();
    emit selectionChanged();
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction("Copy", this, &LogView::copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction("Select All", this, &LogView::selectAll);
    menu.exec(event->globalPos());
}

void LogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        takeFontMeasures();
        m_refreshTimer.stop();
        refresh();
    }
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void LogView::setSelection(TextPosition anchor, TextPosition cursor)
{
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
    emit selectionChanged();
}

QRect LogView::characterRect(TextPosition at)
{
    if (at.line >= m_store.lineCount())
        return {};
    const LogLine stored = m_store.line(at.line); // keeps the text readable while used
    const std::string_view line = stored.text;
    const bool ascii = stored.ascii;
    std::uint64_t row = m_store.firstRowOf(at.line);
    std::size_t begin = 0;
    RowBreak brk = nextRowBreak(line, begin, m_store.columns(), ascii);
    // A space the row broke at stays at the end of its row.
    while (brk.next < line.size() && at.offset >= brk.next) {
        begin = brk.next;
        brk = nextRowBreak(line, begin, m_store.columns(), ascii);
        ++row;
    }
    if (row < m_topRow || row - m_topRow > static_cast<std::uint64_t>(visibleRows()))
        return {};
    const int column = columnsBetween(line, begin, std::min(at.offset, brk.end), ascii);
    const int left = static_cast<int>(std::lround(kMargin + m_charWidth * column));
    const int right = static_cast<int>(std::lround(kMargin + m_charWidth * (column + 1)));
    return {left, static_cast<int>(row - m_topRow) * rowHeight(), std::max(1, right - left),
            rowHeight()};
}

} // namespace veskor
