#include "transactions_pane.h"

#include "commands/messages.h"
#include "fields/child.h"
#include "fields/error_box.h"
#include "file_saving.h"
#include "files/file_writer.h"
#include "quiet_scroll_bar.h"
#include "settings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace veskor {

namespace {

// A flood brings thousands of rows a second; the view takes them four times a second. A
// table repaint costs a good part of a millisecond of text shaping and style drawing.
constexpr int kRefreshMs = 250;
// Added to the end of a wait before it is judged, so that a reply read just in time and still
// on its way to the main thread is not taken for late.
constexpr std::chrono::milliseconds kExpiryGrace {20};

bool isHex(TransactionColumn column)
{
    return column == TransactionColumn::Frame || column == TransactionColumn::Reply;
}

// A cell shows this many bytes at most: fitting hundreds of them into a column, a paint at a
// time, would cost more than everything else the window draws. The tooltip, a copy and the
// CSV have them all.
constexpr int kShownBytes = 32;

QString shownHex(const QString &hex)
{
    // The text has two digits a byte and one space between bytes, so n bytes take 3n - 1
    // characters: 119 characters are 40 bytes. The cut below keeps 32 * 3 - 1 = 95 characters,
    // which ends on a whole byte with no space after it.
    const qsizetype bytes = (hex.size() + 1) / 3;
    if (bytes <= kShownBytes)
        return hex;
    return hex.left(kShownBytes * 3 - 1) + QStringLiteral(" \u2026 (%1 bytes)").arg(bytes);
}

} // namespace

TransactionTableModel::TransactionTableModel(TransactionLog &log, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_fixedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)) // asked once: a cell
                                                                       // is painted often
{ }

int TransactionTableModel::rowCount(const QModelIndex &parent) const
{
    // Counts the range last announced to the view, not the log's present size: a view must not see
    // the number of rows change outside the begin and end calls in refresh. A valid parent is a
    // cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_shownEnd - m_shownFirst);
}

int TransactionTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kTransactionColumns;
}

std::optional<std::size_t> TransactionTableModel::logRow(int row) const
{
    // With 100 the first number shown, row 5 is number 105. If the log now starts at 103, that is
    // its row 2; if it starts at 106, the row has been dropped and there is nothing to return. A
    // negative row would wrap round in this sum, so it is refused before the number is used.
    const std::uint64_t seq = m_shownFirst + static_cast<std::uint64_t>(row);
    if (row < 0 || seq < m_log.firstSeq() || seq >= m_log.endSeq())
        return std::nullopt;
    return static_cast<std::size_t>(seq - m_log.firstSeq());
}

QVariant TransactionTableModel::data(const QModelIndex &index, int role) const
{
    const auto column = static_cast<TransactionColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const std::optional<std::size_t> row = logRow(index.row());
        if (!row)
            return {};
        const QString text = QString::fromStdString(columnText(m_log.row(*row), column, m_base));
        // Only the displayed text is shortened; the tooltip goes out whole.
        return role == Qt::DisplayRole && isHex(column) ? shownHex(text) : text;
    }
    case Qt::FontRole:
        if (isHex(column))
            return m_fixedFont;
        return {};
    case Qt::TextAlignmentRole:
        if (column == TransactionColumn::RoundTrip)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(
        std::string(columnTitle(static_cast<TransactionColumn>(section))));
}

// Brings the shown range up to the log's in the order drop, change, append. Shown 100 to 199, with
// the log now holding 150 to 259 and changed from 180: rows 0 to 49 are removed, rows 30 to 49
// reported as changed, and rows 50 to 109 inserted. The order matters, as the later row numbers
// count from the new first row.
void TransactionTableModel::refresh()
{
    const std::uint64_t first = m_log.firstSeq();
    const std::uint64_t end = m_log.endSeq();
    const std::uint64_t changedFrom = m_log.takeLowestChanged();
    // An empty range can move without a signal, since the view has no rows to lose; the insertion
    // at the end then brings in all there is.
    if (m_shownEnd == m_shownFirst) {
        m_shownFirst = first;
        m_shownEnd = first;
    } else if (first >= m_shownEnd) {
        // Everything shown has been dropped (or cleared): nothing to carry over.
        beginResetModel();
        m_shownFirst = first;
        m_shownEnd = end;
        endResetModel();
        return;
    }
    if (first > m_shownFirst) {
        beginRemoveRows({}, 0, static_cast<int>(first - m_shownFirst - 1));
        m_shownFirst = first;
        endRemoveRows();
    }
    if (changedFrom < m_shownEnd) {
        // The lowest changed row may itself have been dropped by now; without the maximum the
        // unsigned subtraction below would wrap. Rows past the shown end need no change signal, as
        // they are about to be inserted.
        const std::uint64_t from = std::max(changedFrom, first);
        emit dataChanged(index(static_cast<int>(from - first), 0),
                         index(static_cast<int>(m_shownEnd - 1 - first), kTransactionColumns - 1));
    }
    if (end > m_shownEnd) {
        beginInsertRows({}, static_cast<int>(m_shownEnd - first),
                        static_cast<int>(end - 1 - first));
        m_shownEnd = end;
        endInsertRows();
    }
}

TransactionsPane::TransactionsPane(QWidget *parent)
    : QDockWidget(QStringLiteral("Transactions"), parent)
    , m_model(child<TransactionTableModel>(m_log, this))
{
    setObjectName(QStringLiteral("TransactionsPane"));
    auto *content = child<QWidget>(this);
    auto *column = child<QVBoxLayout>(content);
    column->setContentsMargins(0, 0, 0, 0);

    m_table = child<QTableView>(content);
    m_table->setObjectName(QStringLiteral("TransactionsTable"));
    m_table->setVerticalScrollBar(child<QuietScrollBar>(Qt::Vertical, m_table));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    // Rows of one height, never measured: a hundred thousand of them cost nothing to lay out.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const std::array<int, kTransactionColumns> widths {13, 28, 24, 24, 28, 14, 20, 8};
    for (int c = 0; c < kTransactionColumns; ++c)
        m_table->setColumnWidth(c, widths[static_cast<std::size_t>(c)] * digit);
    // Shown once something has been checked against a reference.
    m_table->setColumnHidden(static_cast<int>(TransactionColumn::Match), true);

    auto *copy = child<QAction>(QStringLiteral("Copy"), m_table);
    copy->setObjectName(QStringLiteral("TransactionsCopy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TransactionsPane::copySelection);
    auto *exportCsv = child<QAction>(QStringLiteral("Export CSV..."), m_table);
    exportCsv->setObjectName(QStringLiteral("TransactionsExportCsv"));
    connect(exportCsv, &QAction::triggered, this, &TransactionsPane::exportCsvAs);
    m_table->addAction(copy);
    m_table->addAction(exportCsv);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_dropped = child<QLabel>(content);
    m_dropped->setObjectName(QStringLiteral("TransactionsDropped"));
    m_dropped->hide();
    column->addWidget(m_table);
    column->addWidget(m_dropped);
    setWidget(content);

    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TransactionsPane::flush);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &TransactionsPane::waitEnded);
}

void TransactionsPane::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at,
                                    std::string_view caption)
{
    m_log.frameWritten(frame, at, caption);
    armWaitTimer();
    changed();
}

void TransactionsPane::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at,
                                     std::string_view decoded)
{
    // The wait timer is left running even if this completes a reply: when it fires, waitEnded arms
    // it again for whatever deadline is then next.
    m_log.bytesReceived(bytes, at, decoded);
    changed();
}

void TransactionsPane::connectionEnded()
{
    m_waitTimer.stop();
    m_log.endWaits();
    changed();
}

void TransactionsPane::clear()
{
    m_waitTimer.stop();
    m_log.clear();
    m_clearedBefore = m_log.firstSeq();
    flush();
}

void TransactionsPane::markMatch(std::uint64_t seq, Match match, const std::string &detail)
{
    m_log.markMatch(seq, match, detail);
    changed();
}

void TransactionsPane::changed()
{
    // Hidden, the rows are kept and the view is brought up to date when shown.
    if (!isVisible() || m_refreshTimer.isActive())
        return;
    // The first change after a quiet spell shows at once (the row of a button just pressed);
    // a stream is taken in at the refresh rate, so the pane's cost does not grow with it.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshMs;
    // 100 ms after the last flush this waits 150 ms; after 400 ms, or before any flush, it waits
    // 0. Even 0 goes through the event loop, so changes made in one go share a flush.
    m_refreshTimer.start(static_cast<int>(std::max<qint64>(0, kRefreshMs - since)));
}

void TransactionsPane::armWaitTimer()
{
    // A running timer is not moved; waitEnded looks for the next deadline when it fires.
    if (m_waitTimer.isActive())
        return;
    if (const std::optional<LinkClock::time_point> deadline = m_log.nextDeadline()) {
        // Rounded up, so that 12.3 ms left becomes 13: rounded down, the timer could fire just
        // before the wait may be judged. A deadline already past gives a negative wait, which
        // becomes 0 below.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline + kExpiryGrace
                                                                       - LinkClock::now());
        m_waitTimer.start(std::max<int>(0, static_cast<int>(wait.count())));
    }
}

void TransactionsPane::waitEnded()
{
    // Runs before the waits are judged, so whatever it adds to the log still counts.
    if (m_beforeExpiry)
        m_beforeExpiry();
    // Takes off the same grace the timer added: a deadline at 1000 ms is looked at from 1020 ms
    // on, and judged as of 1000.
    m_log.expire(LinkClock::now() - kExpiryGrace);
    changed();
    armWaitTimer();
}

void TransactionsPane::flush()
{
    // showEvent calls this directly, so a refresh may still be pending; it would only repeat the
    // work.
    m_refreshTimer.stop();
    m_sinceRefresh.start();
    const QScrollBar *bar = m_table->verticalScrollBar();
    // Must be read before the refresh, because new rows raise the maximum and the bar would no
    // longer seem to be at its end. A user who has scrolled up is not pulled down.
    const bool following = bar->value() == bar->maximum();
    m_model->refresh();
    if (m_log.anyMatchMarked())
        m_table->setColumnHidden(static_cast<int>(TransactionColumn::Match), false);
    updateDroppedLabel();
    if (following)
        m_table->scrollToBottom();
}

void TransactionsPane::updateDroppedLabel()
{
    const std::uint64_t dropped = m_log.dropped() - m_clearedBefore;
    if (dropped == 0) {
        m_dropped->hide();
        return;
    }
    m_dropped->setText(QStringLiteral("%1 older rows dropped: the pane keeps the newest %2 rows, "
                                      "or fewer when they hold more than %3 MiB of bytes.")
                           .arg(dropped)
                           .arg(TransactionLog::kDefaultCapacity)
                           .arg(TransactionLog::kBytesKept >> 20));
    m_dropped->show();
}

void TransactionsPane::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    // Takes in what gathered while hidden without waiting for the refresh interval.
    flush();
}

QString TransactionsPane::selectedText() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) {
        // A selected row that the log has dropped since the last refresh is left out.
        if (const std::optional<std::size_t> row = m_model->logRow(index.row()))
            rows.push_back(*row);
    }
    if (rows.empty())
        return {};
    // The selection model does not promise the rows in table order; sorted, they are copied in the
    // order of the log.
    std::sort(rows.begin(), rows.end());
    return QString::fromStdString(
        m_log.text(TransactionLog::TextFormat::Tabs, m_model->timeBase(), rows));
}

void TransactionsPane::copySelection()
{
    const QString text = selectedText();
    // With nothing to copy the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool TransactionsPane::exportCsv(const QString &path)
{
    if (!confirmHiddenReplace(this, path))
        return false;
    // The name as the user picked it: the kernel follows its links, with its protections, and
    // a file there is replaced only by the complete table.
    files::FileWriter file;
    const std::string text = m_log.text(TransactionLog::TextFormat::Csv, m_model->timeBase());
    if (file.open(QFile::encodeName(path).toStdString()) && file.write(text.data(), text.size())
        && file.commit())
        return true;
    fields::ShowErrorBox(QString::fromUtf8(kFileWriteFailedMessage) + QStringLiteral("\n") + path
                         + QStringLiteral(": ") + QString::fromStdString(file.errorText()));
    return false;
}

void TransactionsPane::exportCsvAs()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export CSV"),
        QDir(settings::lastFolder(m_settings, settings::kExportCsvDialog))
            .filePath(QStringLiteral("transactions.csv")),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    settings::setLastFolder(m_settings, settings::kExportCsvDialog, path);
    exportCsv(path);
}

} // namespace veskor
