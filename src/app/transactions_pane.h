#pragma once

#include "commands/transaction_log.h"

#include <QAbstractTableModel>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <functional>

class QLabel;
class QTableView;

class QSettings;

namespace veskor {

// The rows of a TransactionLog as Qt sees them. The log changes as bytes come; the model
// catches up in batches (refresh), so the view never works per read.
class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TransactionTableModel(TransactionLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Tells the view what was dropped, changed and added since the last call.
    void refresh();
    // The log's row index of a view row; nothing for a row the log has dropped since.
    std::optional<std::size_t> logRow(int row) const;
    const TimeBase &timeBase() const { return m_base; }

private:
    TransactionLog &m_log; // the pane's; the model takes its change marks
    TimeBase m_base = TimeBase::now();
    QFont m_fixedFont;
    std::uint64_t m_shownFirst = 0;
    std::uint64_t m_shownEnd = 0;
};

// "Transactions": one row per frame written with its reply and round trip, and rows of their
// own for reports and unsolicited bytes. A dock below the window, hidden at start; it is fed
// by the window whether shown or not, and paints only while shown.
class TransactionsPane : public QDockWidget
{
    Q_OBJECT

public:
    explicit TransactionsPane(QWidget *parent = nullptr);

    TransactionLog &log() { return m_log; }
    TransactionTableModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }

    void setModel(cmd::Models model) { m_log.setModel(model); }
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at,
                      std::string_view caption = {});
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at,
                       std::string_view decoded);
    // Marks the row `seq` as matching what a replayed log expected or not.
    void markMatch(std::uint64_t seq, Match match, const std::string &detail);
    // The port was closed: no reply can come any more.
    void connectionEnded();
    // Empties the pane ("Clear log" clears both); what comes next gets rows as before.
    void clear();
    // Runs before the pane decides that a wait has ended: the window delivers what the reader
    // has already taken off the port, so that a reply read in time is never judged late.
    void setBeforeExpiry(std::function<void()> deliverPending)
    {
        m_beforeExpiry = std::move(deliverPending);
    }

    // The selected rows, tab-separated with a header line (what Ctrl+C puts on the clipboard).
    QString selectedText() const;
    void copySelection();
    // Writes every row as CSV to `path`; a failure shows the error box and keeps the rows.
    bool exportCsv(const QString &path);
    // Asks for a file, then exports to it.
    void exportCsvAs();
    // Where the export's dialog remembers its folder (none: the home folder each time).
    void useSettings(QSettings *settings) { m_settings = settings; }

    // Brings the view up to date now instead of at the next batch.
    void flush();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changed();
    void armWaitTimer();
    void waitEnded();
    void updateDroppedLabel();

    TransactionLog m_log;
    QSettings *m_settings = nullptr;
    TransactionTableModel *m_model;
    QTableView *m_table;
    QLabel *m_dropped;
    QTimer m_refreshTimer; // one batch of view updates at most every kRefreshMs
    QElapsedTimer m_sinceRefresh;
    QTimer m_waitTimer; // the end of the oldest reply wait
    std::function<void()> m_beforeExpiry;
    std::uint64_t m_clearedBefore = 0; // rows cleared away are not rows dropped
};

} // namespace veskor
