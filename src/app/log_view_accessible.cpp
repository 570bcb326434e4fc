#include "log_view_accessible.h"

#include "log_view.h"

#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace veskor {

namespace {

qsizetype characterLimit = kAccessibleLogCharacters;

// The character at `at` of `line`: its size in UTF-8 bytes and in UTF-16 units.
struct CharacterSize
{
    std::size_t bytes;
    qsizetype units;
};

CharacterSize characterSize(const QString &line, qsizetype at)
{
    const char16_t c = line.at(at).unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < line.size() && line.at(at + 1).isLowSurrogate())
        return {4, 2};
    return {c < 0x80 ? 1u : c < 0x800 ? 2u : 3u, 1};
}

// The pane places text by bytes of UTF-8, the accessible text by UTF-16 units.
std::size_t utf8Offset(const QString &line, qsizetype units)
{
    std::size_t bytes = 0;
    for (qsizetype at = 0; at < std::min(units, line.size());) {
        const CharacterSize size = characterSize(line, at);
        bytes += size.bytes;
        at += size.units;
    }
    return bytes;
}

qsizetype utf16Offset(const QString &line, std::size_t bytes)
{
    qsizetype units = 0;
    for (std::size_t counted = 0; units < line.size() && counted < bytes;) {
        const CharacterSize size = characterSize(line, units);
        counted += size.bytes;
        units += size.units;
    }
    return units;
}

bool isSpace(const QString &line, qsizetype at)
{
    return line.at(at) == QLatin1Char(' ');
}

qsizetype wordStartBefore(const QString &line, qsizetype end)
{
    while (end > 0 && !isSpace(line, end - 1))
        --end;
    return end;
}

qsizetype wordEndAfter(const QString &line, qsizetype start)
{
    while (start < line.size() && !isSpace(line, start))
        ++start;
    return start;
}

// A piece of the accessible text, as offsets into it.
struct Range
{
    qsizetype start = -1;
    qsizetype end = -1;
};

// The part of the log that assistive technology sees: lines [first, end) joined by '\n', in
// UTF-16 units. The log only grows until it is cleared, so offsets are kept once per group of
// lines, counted from an origin that stays put while the window moves on; the lines of a
// group are measured again when a query lands in it. Nothing here holds the log's text.
class LogTextWindow
{
public:
    struct Change
    {
        qsizetype removedFirst = 0; // from the start, before the insertion
        qsizetype insertAt = 0;
        QString inserted;
        qsizetype removedAfter = 0; // from the start, after the insertion
    };

    // Brings the window up to the log's current lines; `describe` asks for the inserted text.
    Change update(const LogView &view, qsizetype limit, bool describe)
    {
        Change change;
        const std::size_t lines = view.lineCount();
        if (outdated(view)) { // cleared, or every line changed
            change.removedFirst = characterCount();
            restartAt(0);
            m_resets = view.textResets();
        }
        if (lines == m_end)
            return change;
        // The new lines from the last one back, no more of them than the window holds.
        std::vector<qsizetype> sizes;
        std::vector<QString> texts;
        qsizetype size = 0; // their characters, one separator each included
        std::size_t from = lines;
        for (; from > m_end; --from) {
            QString text = view.lineAt(from - 1);
            if (!sizes.empty() && size + text.size() > limit)
                break;
            size += text.size() + 1;
            sizes.push_back(text.size());
            if (describe)
                texts.push_back(std::move(text));
        }
        if (from > m_end) {
            change.removedFirst += characterCount();
            restartAt(from);
        }
        change.insertAt = characterCount();
        change.inserted.reserve(describe ? size : 0);
        for (std::size_t i = sizes.size(); i-- > 0;) {
            if (describe) {
                if (m_end > m_first)
                    change.inserted += QLatin1Char('\n');
                change.inserted += texts[i];
            }
            if ((m_end - m_base) % kLinesPerGroup == 0)
                m_groupStart.push_back(m_endStart);
            m_endStart += static_cast<std::uint64_t>(sizes[i]) + 1;
            ++m_end;
        }
        // Whole lines leave from the front until the text fits again; the new ones alone fit.
        const std::uint64_t firstStart = m_firstStart;
        while (characterCount() > limit && m_end - m_first > 1) {
            m_firstStart = lineStart(view, m_first + 1);
            ++m_first;
            if (m_first - m_base >= kLinesPerGroup) {
                m_groupStart.pop_front();
                m_base += kLinesPerGroup;
            }
        }
        change.removedAfter = static_cast<qsizetype>(m_firstStart - firstStart);
        return change;
    }

    // The lines measured are no longer the log's.
    bool outdated(const LogView &view) const
    {
        return view.lineCount() < m_end || view.textResets() != m_resets;
    }

    qsizetype characterCount() const
    {
        return m_end > m_first ? static_cast<qsizetype>(m_endStart - m_firstStart) - 1 : 0;
    }
    bool isEmpty() const { return m_end == m_first; }
    std::size_t firstLine() const { return m_first; }
    std::size_t endLine() const { return m_end; }

    // Offset of the start of `line`, one of [first, end].
    qsizetype offsetOfLine(const LogView &view, std::size_t line) const
    {
        return static_cast<qsizetype>(lineStart(view, line) - m_firstStart);
    }

    // The line that holds `offset`; the separator after a line belongs to that line.
    std::size_t lineAtOffset(const LogView &view, qsizetype offset) const
    {
        const std::uint64_t at
            = m_firstStart + static_cast<std::uint64_t>(std::max<qsizetype>(0, offset));
        const auto group = std::upper_bound(m_groupStart.begin(), m_groupStart.end(), at)
            - m_groupStart.begin() - 1;
        const std::size_t groupFirst = m_base + static_cast<std::size_t>(group) * kLinesPerGroup;
        const std::size_t groupEnd = std::min(groupFirst + kLinesPerGroup, m_end);
        measure(view, groupFirst, groupEnd);
        const auto line
            = std::upper_bound(m_measured.begin(), m_measured.end(), at) - m_measured.begin() - 1;
        return std::clamp(groupFirst + static_cast<std::size_t>(line), m_first, m_end - 1);
    }

private:
    static constexpr std::size_t kLinesPerGroup = 64;

    void restartAt(std::size_t line)
    {
        m_base = m_first = m_end = line;
        m_groupStart.clear();
        m_firstStart = m_endStart = 0;
        m_measuredFirst = SIZE_MAX;
        m_measured.clear();
    }

    std::uint64_t lineStart(const LogView &view, std::size_t line) const
    {
        if (line >= m_end)
            return m_endStart;
        const std::size_t groupFirst = line - (line - m_base) % kLinesPerGroup;
        measure(view, groupFirst, line);
        return m_measured[line - groupFirst];
    }

    // Makes m_measured hold the starts of the lines of the group at `groupFirst` up to `line`.
    void measure(const LogView &view, std::size_t groupFirst, std::size_t line) const
    {
        if (m_measuredFirst != groupFirst) {
            m_measuredFirst = groupFirst;
            m_measured.assign(1, m_groupStart[(groupFirst - m_base) / kLinesPerGroup]);
        }
        for (std::size_t next = groupFirst + m_measured.size(); next <= line; ++next) {
            const auto size = static_cast<std::uint64_t>(view.lineAt(next - 1).size());
            m_measured.push_back(m_measured.back() + size + 1);
        }
    }

    std::uint64_t m_resets = 0;
    std::size_t m_base = 0; // the first line of the first group
    std::size_t m_first = 0;
    std::size_t m_end = 0;
    std::deque<std::uint64_t> m_groupStart; // where each group's first line starts
    std::uint64_t m_firstStart = 0;
    std::uint64_t m_endStart = 0; // just past the separator after the last line
    mutable std::size_t m_measuredFirst = SIZE_MAX;
    mutable std::vector<std::uint64_t> m_measured;
};

// The log as a read-only, multi-line text. The caret sits at the end, where new lines arrive.
// New lines are published in batches at the pane's own refresh rate, each batch announced as
// one insertion; queries answer from what was last published, so what a client was told and
// what it reads agree. Nothing is done while no assistive technology is active.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LogViewAccessible(LogView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
        m_window.update(*view, characterLimit, false);
        m_publishTimer.setSingleShot(true);
        QObject::connect(&m_publishTimer, &QTimer::timeout, [this] { publish(); });
        QObject::connect(view, &LogView::textChanged, &m_publishTimer, [this] { textChanged(); });
        QObject::connect(view, &LogView::selectionChanged, &m_publishTimer,
                         [this] { selectionChanged(); });
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Over the rows the text itself is under the pointer, not the bare viewport.
        LogView *view = logView();
        if (view
            && view->viewport()->rect().contains(view->viewport()->mapFromGlobal(QPoint(x, y))))
            return nullptr;
        return QAccessibleWidget::childAt(x, y);
    }

    int characterCount() const override { return static_cast<int>(published().characterCount()); }

    using QAccessibleWidget::text; // the name and description of the pane, kept visible
    QString text(int startOffset, int endOffset) const override
    {
        LogView *view = logView();
        const int count = characterCount();
        startOffset = std::clamp(startOffset, 0, count);
        endOffset = std::clamp(endOffset, startOffset, count);
        if (!view || startOffset == endOffset)
            return {};
        QString result;
        const std::size_t last = published().lineAtOffset(*view, endOffset);
        for (std::size_t line = published().lineAtOffset(*view, startOffset); line <= last;
             ++line) {
            const qsizetype start = published().offsetOfLine(*view, line);
            const QString text = view->lineAt(line);
            const qsizetype from = std::max<qsizetype>(0, startOffset - start);
            const qsizetype to = std::min<qsizetype>(text.size(), endOffset - start);
            if (to > from)
                result += QStringView(text).mid(from, to - from);
            if (line < last)
                result += QLatin1Char('\n');
        }
        return result;
    }

    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override { }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const Range selected = currentSelection();
        if (selectionIndex == 0 && selected.end > selected.start) {
            *startOffset = static_cast<int>(selected.start);
            *endOffset = static_cast<int>(selected.end);
        }
    }

    int selectionCount() const override
    {
        const Range selected = currentSelection();
        return selected.end > selected.start ? 1 : 0;
    }

    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (LogView *view = logView(); view && selectionIndex == 0)
            view->setSelection({}, {});
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        LogView *view = logView();
        if (!view || selectionIndex != 0)
            return;
        view->setSelection(positionOf(startOffset), positionOf(endOffset));
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return answer(rangeAt(offset, type), startOffset, endOffset);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        return answer(rangeBefore(offset, type), startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        return answer(rangeAfter(offset, type), startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        LogView *view = logView();
        if (!view || offset < 0 || offset >= characterCount())
            return {};
        const std::size_t line = published().lineAtOffset(*view, offset);
        const QString text = view->lineAt(line);
        const qsizetype column = offset - published().offsetOfLine(*view, line);
        const QRect cell = view->characterRect({line, utf8Offset(text, column)});
        if (cell.isEmpty())
            return {};
        return {view->viewport()->mapToGlobal(cell.topLeft()), cell.size()};
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        LogView *view = logView();
        if (!view || published().isEmpty())
            return -1;
        QPoint local = view->viewport()->mapFromGlobal(point);
        if (!view->viewport()->rect().contains(local))
            return -1;
        // The pane places a position at the nearest gap between characters; the character
        // under a point is the one whose left half or right half holds it.
        local.rx() -= view->fontMetrics().horizontalAdvance(QLatin1Char('0')) / 2;
        const LogView::TextPosition at = view->positionAt(local);
        if (at.line < published().firstLine() || at.line >= published().endLine())
            return -1;
        const qsizetype offset = published().offsetOfLine(*view, at.line)
            + utf16Offset(view->lineAt(at.line), at.offset);
        return static_cast<int>(std::min<qsizetype>(offset, characterCount()));
    }

    void scrollToSubstring(int, int) override { }

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // One font and colour throughout.
        const bool valid = offset >= 0 && offset <= characterCount();
        *startOffset = valid ? 0 : -1;
        *endOffset = valid ? characterCount() : -1;
        return {};
    }

private:
    // A log line as it stands in the accessible text.
    struct Line
    {
        std::size_t index;
        qsizetype start;
        QString text;
        qsizetype end() const { return start + text.size(); }
    };

    // Null while the pane is being destroyed.
    LogView *logView() const { return qobject_cast<LogView *>(object()); }

    void textChanged()
    {
        LogView *view = logView();
        if (view && m_window.outdated(*view)) {
            publish(); // a clear, at once: the old offsets mean nothing any more
            return;
        }
        if (!QAccessible::isActive()) {
            // Nobody to tell; what was missed is published by the next query or batch.
            m_stale = true;
            return;
        }
        if (m_publishTimer.isActive())
            return;
        const qint64 since
            = m_sincePublish.isValid() ? m_sincePublish.elapsed() : LogView::kRefreshMs;
        if (since >= LogView::kRefreshMs)
            publish();
        else
            m_publishTimer.start(static_cast<int>(LogView::kRefreshMs - since));
    }

    void publish()
    {
        LogView *view = logView();
        if (!view)
            return;
        m_publishTimer.stop();
        m_sincePublish.start();
        m_stale = false;
        const LogTextWindow::Change change
            = m_window.update(*view, characterLimit, QAccessible::isActive());
        if (!QAccessible::isActive())
            return;
        announceRemoval(view, change.removedFirst);
        if (!change.inserted.isEmpty()) {
            QAccessibleTextInsertEvent event(view, static_cast<int>(change.insertAt),
                                             change.inserted);
            QAccessible::updateAccessibility(&event);
        }
        announceRemoval(view, change.removedAfter);
        if (change.removedFirst > 0 || change.removedAfter > 0)
            selectionChanged();
    }

    // Removed text is announced by its length, as spaces, in pieces of bounded size: the
    // text itself is gone, and a whole window's worth at once would be a large allocation.
    static void announceRemoval(LogView *view, qsizetype length)
    {
        constexpr qsizetype kPiece = qsizetype {1} << 20;
        const QString spaces(std::min(length, kPiece), QLatin1Char(' '));
        for (qsizetype left = length; left > 0; left -= kPiece) {
            QAccessibleTextRemoveEvent event(view, 0, left >= kPiece ? spaces : spaces.left(left));
            QAccessible::updateAccessibility(&event);
        }
    }

    void selectionChanged()
    {
        if (!QAccessible::isActive())
            return;
        const Range selected = currentSelection();
        if (selected.start == m_announcedSelection.start
            && selected.end == m_announcedSelection.end)
            return;
        m_announcedSelection = selected;
        QAccessibleTextSelectionEvent event(object(), static_cast<int>(selected.start),
                                            static_cast<int>(selected.end));
        QAccessible::updateAccessibility(&event);
    }

    // Lines that arrived while nobody listened are published before any answer.
    const LogTextWindow &published() const
    {
        if (m_stale)
            const_cast<LogViewAccessible *>(this)->publish();
        return m_window;
    }

    // The pane's selection clipped to the published text; empty as [0, 0).
    Range currentSelection() const
    {
        LogView *view = logView();
        if (!view || published().isEmpty())
            return {0, 0};
        const qsizetype start = offsetOf(*view, view->selectionStart());
        const qsizetype end = offsetOf(*view, view->selectionEnd());
        return end > start ? Range {start, end} : Range {0, 0};
    }

    qsizetype offsetOf(const LogView &view, LogView::TextPosition at) const
    {
        if (at.line < published().firstLine())
            return 0;
        if (at.line >= published().endLine())
            return published().characterCount();
        return published().offsetOfLine(view, at.line)
            + utf16Offset(view.lineAt(at.line), at.offset);
    }

    LogView::TextPosition positionOf(int offset) const
    {
        LogView *view = logView();
        if (!view || published().isEmpty())
            return {};
        const qsizetype at = std::clamp<qsizetype>(offset, 0, characterCount());
        const Line line = lineAt(at);
        return {line.index, utf8Offset(line.text, at - line.start)};
    }

    Line lineAt(qsizetype offset) const
    {
        const LogView &view = *logView();
        return lineNumbered(published().lineAtOffset(view, offset));
    }

    Line lineNumbered(std::size_t index) const
    {
        const LogView &view = *logView();
        return {index, published().offsetOfLine(view, index), view.lineAt(index)};
    }

    bool validOffset(int offset) const
    {
        return logView() && offset >= 0 && offset <= characterCount();
    }

    QString answer(Range range, int *startOffset, int *endOffset) const
    {
        *startOffset = static_cast<int>(range.start);
        *endOffset = static_cast<int>(range.end);
        if (range.start < 0)
            return {};
        return text(*startOffset, *endOffset);
    }

    Range rangeAt(int offset, QAccessible::TextBoundaryType type) const
    {
        if (!validOffset(offset))
            return {};
        const qsizetype count = characterCount();
        if (type == QAccessible::NoBoundary)
            return {0, count};
        if (published().isEmpty())
            return {0, 0};
        const Line line = lineAt(offset);
        switch (type) {
        case QAccessible::CharBoundary:
            return characterAt(line, offset);
        case QAccessible::WordBoundary:
            return wordAt(line, offset);
        default: // a log line is its own sentence and paragraph
            return {line.start, line.end()};
        }
    }

    Range rangeBefore(int offset, QAccessible::TextBoundaryType type) const
    {
        const Range at = rangeAt(offset, type);
        if (at.start <= 0 || type == QAccessible::NoBoundary)
            return {};
        if (type == QAccessible::WordBoundary)
            return wordBefore(std::min<qsizetype>(offset, at.start));
        return rangeAt(static_cast<int>(at.start) - 1, type); // the one that ends where it starts
    }

    Range rangeAfter(int offset, QAccessible::TextBoundaryType type) const
    {
        const Range at = rangeAt(offset, type);
        if (at.start < 0 || type == QAccessible::NoBoundary || published().isEmpty())
            return {};
        if (type == QAccessible::WordBoundary)
            return wordAfter(std::max<qsizetype>(offset, at.end));
        // A line's range leaves out the separator after it; a character may be that separator.
        const bool character = type == QAccessible::CharBoundary;
        const qsizetype next = character ? at.end : at.end + 1;
        if (next > characterCount() || (character && next == characterCount()))
            return {};
        return rangeAt(static_cast<int>(next), type);
    }

    // The character (grapheme) at `offset`; the separator after a line is one of its own.
    Range characterAt(const Line &line, qsizetype offset) const
    {
        if (offset >= characterCount())
            return {offset, offset};
        const qsizetype at = offset - line.start;
        if (at >= line.text.size())
            return {offset, offset + 1};
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line.text);
        graphemes.setPosition(at);
        const qsizetype start = graphemes.isAtBoundary() ? at : graphemes.toPreviousBoundary();
        graphemes.setPosition(start);
        return {line.start + start, line.start + graphemes.toNextBoundary()};
    }

    // Words are what a double click in the pane selects: runs of characters between spaces
    // (a byte of a hex line, or its prefix). An offset just past a word, or in the spaces
    // after it, belongs to it; one in the spaces that open a line, to the line's first word.
    Range wordAt(const Line &line, qsizetype offset) const
    {
        const QString &text = line.text;
        qsizetype at = std::min(offset - line.start, text.size());
        while (at > 0 && isSpace(text, at - 1) && (at == text.size() || isSpace(text, at)))
            --at; // back over spaces to the word before them
        if (at == 0 || isSpace(text, at - 1)) {
            while (at < text.size() && isSpace(text, at))
                ++at; // none before: the first word of the line
        }
        const qsizetype start = wordStartBefore(text, at);
        return {line.start + start, line.start + wordEndAfter(text, at)};
    }

    // The last word that ends before `offset`.
    Range wordBefore(qsizetype offset) const
    {
        Line line = lineAt(offset);
        qsizetype end = std::min(offset - line.start, line.text.size() + 1) - 1;
        for (;;) {
            for (; end > 0; --end) {
                if (!isSpace(line.text, end - 1)
                    && (end == line.text.size() || isSpace(line.text, end)))
                    return {line.start + wordStartBefore(line.text, end), line.start + end};
            }
            if (line.index == published().firstLine())
                return {};
            line = lineNumbered(line.index - 1);
            end = line.text.size();
        }
    }

    // The first word that starts after `offset`.
    Range wordAfter(qsizetype offset) const
    {
        Line line = lineAt(offset);
        qsizetype at = offset - line.start + 1;
        for (;;) {
            for (; at < line.text.size(); ++at) {
                if (!isSpace(line.text, at) && (at == 0 || isSpace(line.text, at - 1)))
                    return {line.start + at, line.start + wordEndAfter(line.text, at)};
            }
            if (line.index + 1 >= published().endLine())
                return {};
            line = lineNumbered(line.index + 1);
            at = 0;
        }
    }

    LogTextWindow m_window;
    QTimer m_publishTimer;
    QElapsedTimer m_sincePublish;
    bool m_stale = false;
    Range m_announcedSelection {0, 0};
};

QAccessibleInterface *logViewFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(LogView::staticMetaObject.className()))
        if (auto *view = qobject_cast<LogView *>(object))
            return new LogViewAccessible(view);
    return nullptr;
}

} // namespace

void installLogViewAccessibility()
{
    static const bool installed = (QAccessible::installFactory(logViewFactory), true);
    Q_UNUSED(installed);
}

void setAccessibleLogCharacterLimit(qsizetype characters)
{
    characterLimit = std::max<qsizetype>(1, characters);
}

} // namespace veskor
