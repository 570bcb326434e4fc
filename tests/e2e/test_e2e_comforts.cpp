// The window's everyday comforts against the simulated gateway: what it remembers, the status
// bar, the log lines of connecting, reconnecting by itself, and transactions in the user's words.

#include "app/log_view.h"
#include "app/port_selector.h"
#include "app/reconnect.h"
#include "app/status_bar.h"
#include "app/transactions_pane.h"
#include "e2e_fixture.h"

#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace veskor;

namespace {

QString statusOf(E2eFixture &f)
{
    f.form().statusBarWidget()->refresh();
    return f.form().statusBarWidget()->text();
}

QStringList connectionLines(E2eFixture &f)
{
    QStringList lines = f.allLog();
    lines.removeIf([&](const QString &line) { return f.log().contains(line); });
    return lines;
}

} // namespace

class TestE2eComforts : public QObject
{
    Q_OBJECT

private slots:
    // With no settings the window starts as always; what was set in one run is there in the
    // next, but the model, which every run starts with VT-5340.
    void remembersBetweenRuns()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings store(dir.filePath("veskor.conf"), QSettings::IniFormat);
        QString typed;
        QSize size;
        {
            E2eFixture f;
            f.form().useSettings(&store);
            QCOMPARE(f.form().ComboBox1->currentText(), QString("COM1"));
            QVERIFY(!f.form().Timestamps1->isChecked());
            QVERIFY(!f.form().Reconnect1->isChecked());
            QVERIFY(!f.form().transactionsPane()->isVisibleTo(&f.form()));
            QCOMPARE(f.form().PageControl2->currentIndex(), 1);
            QVERIFY(f.connect());
            typed = QString::fromStdString(f.sim().devicePath());
            f.form().Timestamps1->setChecked(true);
            f.form().Reconnect1->setChecked(true);
            f.form().Transactions1->trigger();
            f.form().VT51201->trigger();
            f.form().show();
            QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
            size = f.form().minimumSize() + QSize(40, 30);
            f.form().resize(size);
            QTRY_COMPARE(f.form().size(), size);
            f.form().close();
        }
        store.sync();
        E2eFixture f;
        f.form().useSettings(&store);
        QCOMPARE(f.form().ComboBox1->currentText(), typed);
        QVERIFY(f.form().ComboBox1->findText(typed) >= 0); // kept in the list
        QVERIFY(f.form().Timestamps1->isChecked());
        QVERIFY(f.form().Reconnect1->isChecked());
        QVERIFY(f.form().transactionsPane()->isVisibleTo(&f.form()));
        QCOMPARE(f.form().PageControl2->currentIndex(), 1);
        QCOMPARE(f.state().Hardware, 2);
        QCOMPARE(f.form().size(), size);
    }

    // Connect and Disconnect each log one line with the port and the line; the bar says the
    // same and counts the bytes; a tab of another model is called out.
    void connectionInLogAndStatusBar()
    {
        E2eFixture f;
        const QString device = QString::fromStdString(f.sim().devicePath());
        QVERIFY(statusOf(f).startsWith("Not connected"));
        QVERIFY(f.connect());
        QCOMPARE(connectionLines(f),
                 QStringList {"Connected to " + device + ", 250000 8N2, for VT-5340."});
        QVERIFY2(statusOf(f).startsWith("Connected  ·  " + device + "  ·  250000 8N2  ·  VT-5340"),
                 qPrintable(statusOf(f)));
        f.click("Button3"); // "Read Common Config": 1 byte out, 1 back
        QTRY_COMPARE(f.log().size(), 2);
        QTRY_VERIFY2(statusOf(f).endsWith("sent 1 B, received 1 B, lost 0 B"),
                     qPrintable(statusOf(f)));
        f.form().PageControl2->setCurrentIndex(0); // the VT-5120 tab; the line stays
        QVERIFY2(statusOf(f).contains("line set for VT-5340, not for the VT-5120 shown"),
                 qPrintable(statusOf(f)));
        f.disconnect();
        QCOMPARE(connectionLines(f).size(), 2);
        QCOMPARE(connectionLines(f).at(1),
                 QString("Disconnected from " + device + ", 250000 8N2."));
        QVERIFY(statusOf(f).startsWith("Not connected"));
        // A model chosen in "Hardware" closes the port: that is a Disconnect too. (Connected
        // while the tab shows VT-5120, the line is VT-5120's.)
        QVERIFY(f.connect());
        f.form().VT53401->trigger();
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(connectionLines(f).size(), 4);
        QCOMPARE(connectionLines(f).at(3),
                 QString("Disconnected from " + device + ", 115200 8N2."));
    }

    // Enter in the port field connects; the item "Exit" answers Ctrl+Q.
    void keys()
    {
        E2eFixture f;
        QCOMPARE(f.form().Exit1->shortcut(), QKeySequence(QKeySequence::Quit));
        f.form().ComboBox1->setEditText(QString::fromStdString(f.sim().devicePath()));
        QTest::keyClick(f.form().ComboBox1->lineEdit(), Qt::Key_Return);
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
        // Once connected, Enter does not disconnect.
        QTest::keyClick(f.form().ComboBox1->lineEdit(), Qt::Key_Return);
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
    }

    // A lost port comes back under the same name: with "Reconnect automatically" it is opened
    // again by itself, with one log line and nothing sent; without, it stays closed.
    void reconnectsWhenBack_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void reconnectsWhenBack()
    {
        QFETCH(bool, automatic);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVT0");
        E2eFixture f;
        QVERIFY(QFile::link(QString::fromStdString(f.sim().devicePath()), link));
        f.form().Reconnect1->setChecked(automatic);
        f.form().ComboBox1->setEditText(link);
        QTest::mouseClick(f.form().Button1, Qt::LeftButton);
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));

        f.sim().unplug();
        QTRY_COMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.form().reconnectWatch()->watching(), automatic);
        const QStringList lost = f.allLog().filter("Disconnected from ");
        QCOMPARE(lost.size(), 1);
        QVERIFY2(
            lost[0].startsWith("Disconnected from " + link + ", 250000 8N2: the port was lost"),
            qPrintable(lost[0]));
        if (automatic)
            QVERIFY2(statusOf(f).startsWith("Waiting for " + link), qPrintable(statusOf(f)));
        if (!automatic)
            return; // nothing watches: nothing can open the port again
        QVERIFY(QFile::remove(link));
        // A new pseudo-terminal may take the number of the old one: the device is back only
        // once the watch has seen it gone.
        QTRY_VERIFY(f.form().reconnectWatch()->deviceGone());
        const std::string device = f.sim().replug();
        QVERIFY(!device.empty());
        QVERIFY(QFile::link(QString::fromStdString(device), link));
        QTRY_COMPARE(f.form().Button1->text(), QString("Disconnect"));
        QVERIFY(!f.form().reconnectWatch()->watching());
        QCOMPARE(f.allLog().filter("Reconnected to ").size(), 1);
        QCOMPARE(f.allLog().filter("Reconnected to ").first(),
                 "Reconnected to " + link + ", 250000 8N2, for VT-5340.");
        QVERIFY(f.boxes.size() == 1); // the lost port's, none for the return
        // Nothing went out on its own: the first byte the gateway gets is the user's read, and
        // it is answered.
        f.click("Button3");
        QCOMPARE(f.takeReceived(1), std::vector<uint8_t> {0x1A});
        QTRY_VERIFY(f.log().contains("HEX<----: 00"));
    }

    // The Command column names the button beside the command, "Decoded" the control with its
    // group; "Clear log" empties the pane with the log.
    void transactionsInUserWords_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("port B PIN") << 2 << "Button42"
                                    << "cmdReadPinB (Port B · Read PIN)"
                                    << "Port B · PIN = 0b00000000";
        QTest::newRow("CS") << 2 << "Button21"
                            << "cmdCsRead (Read CS)"
                            << "CS = 1";
        QTest::newRow("I/O line") << 1 << "Button7"
                                  << "cmdIo0Read (I/O 0 · Read)"
                                  << "I/O 0 · Status = 0";
    }
    void transactionsInUserWords()
    {
        QFETCH(int, model);
        QFETCH(QString, button);
        QFETCH(QString, command);
        QFETCH(QString, decoded);
        E2eFixture f(model == 1 ? vtsim::Model::VT5120 : vtsim::Model::VT5340);
        QVERIFY(f.connect());
        TransactionsPane *pane = f.form().transactionsPane();
        pane->show();
        f.click(qPrintable(button));
        QTRY_COMPARE(pane->log().size(), std::size_t {1});
        QTRY_VERIFY(!pane->log().row(0).decoded.empty());
        QCOMPARE(QString::fromStdString(pane->log().row(0).name), command);
        QCOMPARE(QString::fromStdString(pane->log().row(0).decoded), decoded);

        f.click("Button37"); // "Clear log"
        QVERIFY(f.allLog().isEmpty());
        QCOMPARE(pane->log().size(), std::size_t {0});
        QCOMPARE(pane->model()->rowCount(), 0);
        QVERIFY(!pane->findChild<QWidget *>("TransactionsDropped")->isVisibleTo(pane));
        f.click(qPrintable(button)); // rows come again
        QTRY_COMPARE(pane->log().size(), std::size_t {1});
        pane->flush(); // the window is not shown: the pane would wait until it is
        QCOMPARE(pane->model()->rowCount(), 1);
    }
};

QTEST_MAIN(TestE2eComforts)
#include "test_e2e_comforts.moc"
