#pragma once

#include "ascii_glyphs.h"
#include "log_saver.h"
#include "log_store.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QSettings;

namespace veskor {

// The log pane. A text editor's document lays out every line it holds and grows by tens of
// bytes per byte logged; at line rate that alone took half a core. This view keeps the lines
// as compact text, wraps them by arithmetic in a fixed-pitch font, paints only the rows in
// sight, and repaints at most every kRefreshMs however fast lines arrive. It is read-only;
// text can be selected with the mouse or Ctrl+A and copied with Ctrl+C or the context menu.
// Beyond a memory budget the text lives in a temporary file (see LogStore); when that file
// cannot be written, logging pauses with a line that says so until the log is cleared.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    // Appends one line (a '\n' inside starts another).
    void appendLine(std::string_view utf8);
    void appendPlainText(const QString &text);
    void clear();

    QString toPlainText() const;
    QString selectedText() const;
    void selectAll();
    // Puts the selection on the clipboard. A selection larger than the clipboard limit is
    // offered to be saved to a file instead, written a slice at a time so the window goes on.
    void copy();
    // Writes the whole log as shown to `path`, a slice at a time as a large selection is,
    // after `header` as a line of its own when one is given; savedToFile() tells how it ended.
    // A file there is replaced only by the complete text; a save that fails leaves it as it
    // was and logs why.
    void saveLogTo(const QString &path, const std::string &header = {});

    // Shows each line after its time of day, "HH:MM:SS.mmm ". Every line's time is kept from
    // its arrival, so the earlier lines get theirs too.
    void setTimestamps(bool shown);
    bool timestamps() const { return m_store.timestamps(); }
    // Where the lines' times come from (milliseconds since local midnight); the system's clock
    // by default.
    void setClock(LogStore::Clock clock) { m_store.setClock(std::move(clock)); }
    // Where the lines' day comes from along with a clock of the caller's (see
    // LogStore::dayStarts): a log saved with the times names the day wherever it changes.
    void setDayClock(LogStore::DayClock clock) { m_store.setDayClock(std::move(clock)); }
    // Counts the times every line's text changed at once (a clear, the times shown or
    // hidden): positions from before mean nothing after.
    std::uint64_t textResets() const { return m_resets; }

    std::size_t lineCount() const { return m_store.lineCount(); }
    QString lineAt(std::size_t index) const;

    // A place in the text: a line, and a byte offset into its UTF-8 text.
    struct TextPosition
    {
        std::size_t line = 0;
        std::size_t offset = 0;
        auto operator<=>(const TextPosition &) const = default;
    };
    // The selection, start before end; equal when nothing is selected.
    TextPosition selectionStart() const { return std::min(m_anchor, m_cursor); }
    TextPosition selectionEnd() const { return std::max(m_anchor, m_cursor); }
    void setSelection(TextPosition anchor, TextPosition cursor);
    // Viewport coordinates: the text position under a point, and the cell of a character
    // (empty when its row is out of sight).
    TextPosition positionAt(QPoint point);
    QRect characterRect(TextPosition at);
    // Text kept in memory before the oldest goes to the log's file.
    void setMemoryBudget(std::size_t bytes);
    bool isLoggingPaused() const { return m_store.paused(); }

    // A clipboard copy builds the whole text in memory as UTF-16 at once, and every program
    // that pastes takes all of it. 16 MiB took a quarter of a second on a busy machine of the
    // kind this runs on (most of it memory touched for the first time); beyond that the
    // selection is saved to a file.
    static constexpr std::uint64_t kClipboardLimit = std::uint64_t {16} << 20;
    void setClipboardLimit(std::uint64_t bytes) { m_clipboardLimit = bytes; }
    // Where to save a selection too large for the clipboard, given its size in bytes; an
    // empty path cancels. By default the user is asked, then picks the file.
    using SaveLocationQuery = std::function<QString(std::uint64_t bytes)>;
    void setSaveLocationQuery(SaveLocationQuery query) { m_saveLocationQuery = std::move(query); }
    // Where the selection's save dialog remembers its folder (none: the home folder each time).
    void useSettings(QSettings *settings) { m_settings = settings; }

    static constexpr int kRefreshMs = 40;
    static constexpr int kScrollBarRefreshMs = 250;

signals:
    // After every append and clear, as a text editor's signal of the same name.
    void textChanged();
    void selectionChanged();
    // The log's file could not be made or written: the last line says why, nothing more is
    // logged until the log is cleared.
    void loggingPaused();
    // A selection or the log saved to a file is complete (`ok`), or failed or was cancelled.
    void savedToFile(bool ok);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void notePause();
    void takeFileNews();
    std::pair<std::uint64_t, std::uint64_t> selectionBytes() const;
    QString textBetween(std::uint64_t from, std::uint64_t to) const;
    void savingEnded(LogSaver::SaveEnd end, const QString &path, const std::string &reason);
    void scheduleRefresh();
    void refresh();
    void updateColumns();
    // Makes a change that wraps every line anew, e.g. a new width.
    void rewrap(const std::function<void()> &change);
    void updateScrollBar();
    void userScrolled(int value);
    std::uint64_t lastTopRow();
    int rowHeight() const;
    void takeFontMeasures();
    int visibleRows() const;
    bool hasSelection() const { return m_anchor != m_cursor; }

    LogStore m_store;
    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
    QTimer m_scrollBarTimer;
    QElapsedTimer m_sinceBarUpdate;
    bool m_updatingScrollBar = false;
    bool m_followTail = true;
    std::uint64_t m_topRow = 0; // the first row in sight
    bool m_selecting = false;
    TextPosition m_anchor;
    TextPosition m_cursor;
    qreal m_charWidth = 1;
    int m_rowHeight = 1;
    AsciiGlyphs m_glyphs; // for m_charWidth and the font
    std::uint64_t m_clipboardLimit = kClipboardLimit;
    SaveLocationQuery m_saveLocationQuery;
    QSettings *m_settings = nullptr;
    LogSaver m_saver;
    // Counts the clears, so a question asked across one does not act on the emptied log.
    std::uint64_t m_clears = 0;
    std::uint64_t m_resets = 0;
};

} // namespace veskor
