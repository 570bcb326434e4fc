#include "app/transactions_pane.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace veskor;

namespace {

LinkClock::time_point ms(int m)
{
    return LinkClock::time_point {} + std::chrono::milliseconds(m);
}

} // namespace

// The table model catches up with its log in batches: rows dropped, changed and added since
// the last refresh reach the view as removals, changes and insertions a view can follow.
class TestTransactionsPane : public QObject
{
    Q_OBJECT

    static QString cell(const TransactionTableModel &model, int row, TransactionColumn column,
                        int role = Qt::DisplayRole)
    {
        return model.index(row, static_cast<int>(column)).data(role).toString();
    }

private slots:
    void batches()
    {
        TransactionLog log(4);
        TransactionTableModel model(log);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const uint8_t read[] = {0x1A};
        const uint8_t start[] = {0x20};
        log.frameWritten(read, ms(0));
        log.frameWritten(start, ms(1));
        QCOMPARE(model.rowCount(), 0); // nothing until the batch
        model.refresh();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(cell(model, 0, TransactionColumn::RoundTrip), QString("waiting"));

        // A reply changes a row in place.
        const uint8_t reply[] = {0x15};
        log.bytesReceived(reply, ms(3));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(cell(model, 0, TransactionColumn::RoundTrip), QString("3.00"));

        // Three more rows: the log keeps four, the view drops the oldest two with it.
        for (int i = 0; i < 3; ++i)
            log.frameWritten(start, ms(10 + i));
        model.refresh();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(cell(model, 0, TransactionColumn::Command), QString("cmdI2cStart"));
        QCOMPARE(cell(model, 0, TransactionColumn::Time),
                 QString::fromStdString(
                     columnText(log.row(0), TransactionColumn::Time, model.timeBase())));

        // Everything shown dropped at once, then a clear.
        for (int i = 0; i < 6; ++i)
            log.frameWritten(read, ms(20 + i));
        model.refresh();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(cell(model, 3, TransactionColumn::Command), QString("cmdReadConfig"));
        log.clear();
        model.refresh();
        QCOMPARE(model.rowCount(), 0);
    }

    // Long runs of bytes show their start and their size; the tooltip has them all.
    void longRepliesAreCutInTheCell()
    {
        TransactionLog log;
        TransactionTableModel model(log);
        const std::vector<uint8_t> bytes(40, 0xAB);
        log.bytesReceived(bytes, ms(0));
        model.refresh();
        const QString shown = cell(model, 0, TransactionColumn::Reply);
        QVERIFY2(shown.endsWith(QString::fromUtf8(" … (40 bytes)")), qPrintable(shown));
        QVERIFY(shown.startsWith(QString("AB AB")));
        QCOMPARE(cell(model, 0, TransactionColumn::Reply, Qt::ToolTipRole).size(), 40 * 3 - 1);
    }
};

QTEST_MAIN(TestTransactionsPane)
#include "test_transactions_pane.moc"
