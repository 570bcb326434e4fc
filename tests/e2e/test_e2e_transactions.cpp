/*
 * Drives the real window through button clicks and menu actions, then reads back, row by row, what
 * the transactions pane shows. Before each test init() builds a fresh fixture, shows the form,
 * opens the pane through its menu action and connects, in that order; the helpers all reach the
 * pane through that one fixture. The simulator supplies the replies, so a test can silence it,
 * change a port or push raw bytes and wait for the resulting row. Rows are polled with QTRY_
 * macros, since a row may arrive after the click has returned.
 */
#include "app/transactions_pane.h"
#include "e2e_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

using veskor::TransactionColumn;

// The transactions pane, shown, following the real window against the simulated gateway.
class TestE2eTransactions : public QObject
{
    Q_OBJECT

    std::unique_ptr<E2eFixture> m_f;

    veskor::TransactionsPane *pane() { return m_f->form().transactionsPane(); }
    int rows() { return pane()->model()->rowCount(); }
    QString cell(int row, TransactionColumn column)
    {
        // A cell without data reads as an empty string, so row() shows it as two bars side by
        // side.
        return pane()->model()->index(row, static_cast<int>(column)).data().toString();
    }
    // Row `row` as "Command|Frame|Reply|Note", what the gateway's answer decides.
    QString row(int row)
    {
        return QStringList {cell(row, TransactionColumn::Command),
                            cell(row, TransactionColumn::Frame),
                            cell(row, TransactionColumn::Reply), cell(row, TransactionColumn::Note)}
            .join('|');
    }

private slots:
    void init()
    {
        m_f = std::make_unique<E2eFixture>();
        m_f->form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_f->form()));
        m_f->form().Transactions1->trigger();
        QVERIFY(pane()->isVisible());
        // The tests count rows from zero after this, so connecting must leave no row of its own.
        QVERIFY(m_f->connect());
    }
    // Runs after failed tests too, so no window and no row carries over into the next test.
    void cleanup() { m_f.reset(); }

    void readAnsweredAndDecoded()
    {
        m_f->click("Button3"); // "Read Common Config"
        QTRY_COMPARE(rows(), 1);
        // Polled apart from the row count, because a row can be there before its reply has been
        // filled in.
        QTRY_COMPARE(row(0), QString("cmdReadConfig (Read Common Config)|1A|00|"));
        QCOMPARE(cell(0, TransactionColumn::Decoded), QString("Common Config = 00"));
        // Measured by the workers: a positive number of milliseconds, far below the wait.
        bool number = false;
        const double roundTrip = cell(0, TransactionColumn::RoundTrip).toDouble(&number);
        QVERIFY2(number, qPrintable(cell(0, TransactionColumn::RoundTrip)));
        QVERIFY(roundTrip >= 0 && roundTrip < 500);
    }

    void frameWithoutReplyAndReadUnanswered()
    {
        m_f->click("Button14"); // I2C "Send START"
        QTRY_COMPARE(rows(), 1);
        QCOMPARE(row(0), QString("cmdI2cStart (Send START)|20||no reply expected"));

        m_f->sim().setReplyEnabled(false);
        m_f->form().ReadError1->trigger();
        QTRY_COMPARE(rows(), 2);
        QCOMPARE(cell(1, TransactionColumn::Command), QString("cmdReadError"));
        // The row is counted as soon as it appears; this text comes only once the wait for a reply
        // has run out.
        QTRY_COMPARE(cell(1, TransactionColumn::RoundTrip), QString("no reply"));
    }

    void reportAndUnsolicitedBytes()
    {
        m_f->form().Enable1->trigger(); // "Reports" > "Enable"
        QTRY_COMPARE(rows(), 1);
        // The simulator must have received the enable command before the port changes, or the
        // change could come too early to be reported.
        QVERIFY(m_f->sim().waitForCommands(1, 5000));
        m_f->sim().setPortInput(vtsim::PortB, 0x5A);
        QTRY_COMPARE(rows(), 2);
        // Frame is empty because this row was not sent by the host. The last reply byte is the 5A
        // set on the port, which Decoded repeats.
        QTRY_COMPARE(row(1), QString("Report: cmdReadPinB||E0 17 5A|report"));
        QCOMPARE(cell(1, TransactionColumn::Decoded), QString("cmdReadPinB = 5A"));

        m_f->sim().send({0x55, 0xAA});
        QTRY_COMPARE(rows(), 3);
        QTRY_COMPARE(row(2), QString("Unsolicited||55 AA|unsolicited"));
    }

    void copyAndExport()
    {
        m_f->click("Button3");
        QTRY_COMPARE(row(0), QString("cmdReadConfig (Read Common Config)|1A|00|"));
        m_f->click("Button14");
        QTRY_COMPARE(rows(), 2);

        pane()->table()->selectRow(1);
        pane()->copySelection();
        const QStringList copied = QApplication::clipboard()->text().split('\n');
        QCOMPARE(copied.size(), 3); // the header, the row, the empty end
        QCOMPARE(copied[0],
                 QString("Time\tCommand\tFrame\tReply\tDecoded\tRound trip (ms)\tNote\tMatch"));
        // Only the end is compared, as the time differs on each run. The four tabs after 20
        // enclose empty Reply, Decoded and Round trip cells.
        QVERIFY2(copied[1].endsWith("\tcmdI2cStart (Send START)\t20\t\t\t\tno reply expected\t"),
                 qPrintable(copied[1]));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("transactions.csv");
        QVERIFY(pane()->exportCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The header, both rows and the empty end: the export takes every row, although only row 1
        // is selected.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("Time,Command,Frame,Reply,Decoded,Round trip (ms),Note,Match"));
        QVERIFY2(lines[1].contains(",cmdReadConfig (Read Common Config),1A,00,Common Config = 00,"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith(",cmdI2cStart (Send START),20,,,,no reply expected,"),
                 qPrintable(lines[2]));

        // A file that cannot be written: the box says so and the rows stay.
        QVERIFY(!pane()->exportCsv(dir.filePath("no such folder/transactions.csv")));
        // Exactly one box, so the successful export above raised none.
        QCOMPARE(m_f->boxes.size(), 1);
        QVERIFY(m_f->boxes[0].startsWith(QString::fromUtf8("Ошибка записи файла")));
        QCOMPARE(rows(), 2);
    }
};

QTEST_MAIN(TestE2eTransactions)
#include "test_e2e_transactions.moc"
