/*
 * Drives the main window as a user would, through buttons, menus, tabs and the port selector, and
 * compares the texts, visibility and state that result. The window, its shared state and the error
 * boxes raised so far live in one fixture, which is started before a test and stopped after it, so
 * no test builds on another. Methods ending in _data fill a table, and the method of the same name
 * without that ending runs once for each row. Tests that click tabs, open the port list or count
 * paints first show the window and wait until it is exposed.
 */
#include "../link/fake_ports.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/transactions_pane.h"
#include "commands/issue_command.h"
#include "fields/error_box.h"
#include "log_folder.h"
#include "pages/one_wire_page.h"
#include "pages/spi_page.h"
#include "pages/vt5120_page.h"
#include "pages/vt5340_page.h"
#include "window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace veskor;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Qt drops an event filter when the filter object is destroyed, so a counter on the stack
    // stops watching at the end of its test.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // The filter sees the event before the widget does, so a paint is counted even while it is
    // still about to happen. The base class returns false, which lets the event go on to the
    // widget; returning true would swallow the paint.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the update requests waiting in the queue, and with them every paint they hold.
void runQueuedPaints()
{
    // Handling one event can post another, such as a focus change that asks for a repaint, so a
    // single pass could leave a paint behind. Three rounds give such follow-ups time to run before
    // a count is taken.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    WindowFixture m_window;

    // Valid only between init() and cleanup(), while the fixture holds a window.
    TForm1 &form() { return *m_window.form; }

private slots:
    // Qt Test calls this pair around each test, and around each row of a data table, so a row that
    // changes the model or the front page leaves nothing for the next one.
    void init() { m_window.start(); }
    void cleanup() { m_window.stop(); }

    void startState()
    {
        QCOMPARE(form().windowTitle(), QString("Veskor - Software for tests"));
        QCOMPARE(m_window.state->hPort, kInvalidHandle);
        // Model 2 is the VT-5340, which is why PageControl2 is expected at index 1 below. Other
        // tests count on this start, for example when their first action is to switch to the
        // VT-5120.
        QCOMPARE(m_window.state->Hardware, 2);
        QCOMPARE(m_window.state->CommonConfig, uint8_t(0));
        QCOMPARE(form().Button1->text(), QString("Connect"));
        QCOMPARE(form().ComboBox1->currentText(), QString("COM1"));
        QVERIFY(form().ComboBox1->isEditable());
        // Indexes 0 to 9 hold COM1 to COM10, so the first entry after them is index 10. The test
        // of the port list starts its reading there.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(form().ComboBox1->itemText(i), QString("COM%1").arg(i + 1));
        QCOMPARE(form().GroupBox1->title(), QString(" Select Port "));
        QCOMPARE(form().GroupBox2->title(), QString(" Common Config "));
        QCOMPARE(form().Button37->text(), QString("Clear log"));
        QVERIFY(form().Memo1->toPlainText().isEmpty());
        QCOMPARE(form().PageControl1->currentWidget(), form().TabSheet3);
        QCOMPARE(form().PageControl2->currentIndex(), 1);
    }

    // The positions checked here are the ones other tests use as plain numbers: in PageControl1, 1
    // is SPI, 3 is HVP_AVR and 4 is PIC. The object names do not follow the positions, since
    // TabSheet6 stands at index 3.
    void pagesInOrder()
    {
        const QStringList modelTabs {"VT-5120", "VT-5340"};
        const QStringList busTabs {"I2C", "SPI", "1-Wire", "HVP_AVR", "PIC"};
        const QStringList busNames {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet6",
                                    "TabSheet7"};
        for (int i = 0; i < 2; ++i)
            QCOMPARE(form().PageControl2->tabText(i), modelTabs[i]);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(form().PageControl1->tabText(i), busTabs[i]);
            QCOMPARE(form().PageControl1->widget(i)->objectName(), busNames[i]);
        }
    }

    // Menus are found by their names, as outside automation would find them.
    void menus_data()
    {
        // Captions such as "Enable" and "Disable" occur twice, so an item can only be told apart
        // by its object name. The row title serves just to point at the failing row.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("File") << "File1"
                              << "File";
        QTest::newRow("Exit") << "Exit1"
                              << "Exit";
        QTest::newRow("Transactions") << "Transactions1"
                                      << "Transactions";
        QTest::newRow("Commands") << "Commands1"
                                  << "Commands";
        QTest::newRow("Reset") << "ResetDevice1"
                               << "Reset Device";
        QTest::newRow("Version") << "Read2"
                                 << "Read Firmware Version";
        QTest::newRow("Serial") << "ReadSerialNumber1"
                                << "Read Serial Number";
        QTest::newRow("Error") << "ReadError1"
                               << "Read Error";
        QTest::newRow("EPROM") << "SavetoEEPROM1"
                               << "EPROM";
        QTest::newRow("Save") << "Save1"
                              << "Save";
        QTest::newRow("Read") << "Read1"
                              << "Read";
        QTest::newRow("Reports") << "ReadfromEPROM1"
                                 << "Reports";
        QTest::newRow("Reports on") << "Enable1"
                                    << "Enable";
        QTest::newRow("Reports off") << "Disable1"
                                     << "Disable";
        QTest::newRow("Autoload") << "EnableReports1"
                                  << "Autoload";
        QTest::newRow("Autoload on") << "Enable2"
                                     << "Enable";
        QTest::newRow("Autoload off") << "Disable2"
                                      << "Disable";
        QTest::newRow("Hardware") << "ProgSelect1"
                                  << "Hardware";
        // The selected model carries "* " before its name and the other one three spaces. These
        // rows describe a fresh window, so the mark is on the VT-5340.
        QTest::newRow("VT-5120") << "VT51201"
                                 << "   VT-5120";
        QTest::newRow("VT-5340") << "VT53401"
                                 << "* VT-5340";
        QTest::newRow("Help") << "Help1"
                              << "Help";
        QTest::newRow("About") << "About1"
                               << "About";
    }
    void menus()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        auto *action = form().findChild<QAction *>(name);
        // A failed check returns from the test at once, so the pointer is not used when no action
        // has that name, and the message says which name was looked for.
        QVERIFY2(action, qPrintable(name));
        QCOMPARE(action->text(), caption);
    }

    // "Save Log...", "Replay Log..." and "Timestamps" come before "Exit", which stays last; the
    // times are off at start and the item shows and hides them.
    void fileMenu()
    {
        const QList<QAction *> items = form().File1->actions();
        QCOMPARE(items.first(), form().SaveLog1);
        QCOMPARE(items.at(1), form().ReplayLog1);
        QCOMPARE(items.at(2), form().Timestamps1);
        QCOMPARE(form().ReplayLog1->text(), QString("Replay Log..."));
        QCOMPARE(items.last(), form().Exit1);
        QCOMPARE(form().SaveLog1->text(), QString("Save Log..."));
        QCOMPARE(form().SaveLog1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(form().Timestamps1->text(), QString("Timestamps"));
        QVERIFY(form().Timestamps1->isCheckable());
        QVERIFY(!form().Timestamps1->isChecked());
        QVERIFY(!form().Memo1->timestamps());
        // Triggering a checkable action flips its check mark and runs its handler, as a click in
        // the menu does. The second trigger shows that the item also switches the times off again.
        form().Timestamps1->trigger();
        QVERIFY(form().Memo1->timestamps());
        form().Timestamps1->trigger();
        QVERIFY(!form().Memo1->timestamps());
    }

    // The machine's ports between COM10 and the built-in gateway, each with what it is, read
    // again when the list opens: an adapter plugged in after start is there. What the
    // selector shows, chosen or typed, stays.
    void portsReadAgainWhenTheListOpens()
    {
        QTemporaryDir dir;
        // The fake ports are created under the temporary directory, and setSystemRoot() below
        // gives the selector the same directory, so the result does not depend on the adapters of
        // the machine running the test.
        FakePorts ports(dir.path().toStdString());
        ports.addUsbPort("ttyUSB0",
                         {{"manufacturer", "FTDI"},
                          {"product", "FT232R USB UART"},
                          {"serial", "A6008isP"},
                          {"idVendor", "0403"},
                          {"idProduct", "6001"}});
        auto *selector = qobject_cast<PortSelector *>(form().ComboBox1);
        QVERIFY(selector);
        selector->setSystemRoot(dir.path());
        // Skips the ten fixed COM entries and joins each later one with its description. An entry
        // without a description ends in " | ", as the built-in gateway does in the lists expected
        // below.
        const auto entries = [selector] {
            QStringList texts;
            for (int i = 10; i < selector->count(); ++i)
                texts << selector->itemText(i) + " | "
                        + selector->itemData(i, PortSelector::kDescriptionRole).toString();
            return texts;
        };
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        // Opening the list is what makes the selector read the ports. It can be closed again at
        // once, because the entries stay in the selector.
        selector->showPopup();
        selector->hidePopup();
        QCOMPARE(entries(),
                 QStringList({"/dev/ttyUSB0 | FTDI FT232R USB UART, serial A6008isP, USB 0403:6001",
                              QString(kBuiltInGatewayEntry) + " | "}));
        QCOMPARE(selector->currentText(), QString("COM1"));

        // Selects /dev/ttyUSB0, at index 10 for now. The port added next sorts ahead of it with
        // two entries, its device and its stable name, which moves /dev/ttyUSB0 to index 12. The
        // selection must therefore follow the text; keeping the index would leave /dev/ttyACM0
        // selected.
        selector->setCurrentIndex(10);
        ports.addUsbPort("ttyACM0", {{"idVendor", "2341"}, {"idProduct", "0043"}},
                         "usb-Arduino_Uno-if00");
        selector->showPopup();
        selector->hidePopup();
        QCOMPARE(entries(),
                 QStringList({"/dev/ttyACM0 | USB 2341:0043",
                              "/dev/serial/by-id/usb-Arduino_Uno-if00 | the stable name of "
                              "/dev/ttyACM0",
                              "/dev/ttyUSB0 | FTDI FT232R USB UART, serial A6008isP, USB 0403:6001",
                              QString(kBuiltInGatewayEntry) + " | "}));
        QCOMPARE(selector->currentText(), QString("/dev/ttyUSB0"));

        // This name matches no entry in the list, so it exists only in the edit field, and
        // refilling the list must not overwrite it.
        selector->setEditText("ttyUSB7");
        selector->showPopup();
        selector->hidePopup();
        QCOMPARE(selector->currentText(), QString("ttyUSB7"));
    }

    // Hidden at start, so the window is as it always was; the "File" item above "Exit" shows
    // and hides it, checked while it is shown.
    void transactionsPane()
    {
        QAction *item = form().Transactions1;
        const QList<QAction *> file = form().File1->actions();
        QVERIFY(file.indexOf(item) >= 0);
        QVERIFY(file.indexOf(item) < file.indexOf(form().Exit1));
        QCOMPARE(file.last(), form().Exit1);
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        // isHidden() reads the pane's own flag, so it works without showing the window.
        // isVisible() would also be false for a pane that is switched on inside a window not yet
        // shown.
        QVERIFY(form().transactionsPane()->isHidden());
        item->trigger();
        QVERIFY(!form().transactionsPane()->isHidden());
        QVERIFY(item->isChecked());
        item->trigger();
        QVERIFY(form().transactionsPane()->isHidden());
        QVERIFY(!item->isChecked());
    }

    void menuBarOrder()
    {
        const QList<QAction *> top = form().menuBar()->actions();
        // The text's four menus where they were; "Scripts" after them.
        QCOMPARE(top.size(), 5);
        QCOMPARE(top[0]->text(), QString("File"));
        QCOMPARE(top[1]->text(), QString("Commands"));
        QCOMPARE(top[2]->text(), QString("Hardware"));
        QCOMPARE(top[3]->text(), QString("Help"));
        QCOMPARE(top[4]->text(), QString("Scripts"));
        QCOMPARE(top[2]->menu()->actions().at(0), form().VT51201);
        QCOMPARE(top[2]->menu()->actions().at(1), form().VT53401);
    }

    // What follows the model, for both models and every front page of the bus set.
    void selectHardware_data()
    {
        // Model 1 has no HVP_AVR or PIC page, so a front page of 3 or 4 falls back to 0, the I2C
        // page. SPI, at 1, exists for both models and stays in front. Model 2 has all five pages
        // and keeps whichever was there.
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("frontBefore");
        QTest::addColumn<int>("frontAfter");
        QTest::newRow("VT-5120 from PIC") << 1 << 4 << 0;
        QTest::newRow("VT-5120 from HVP_AVR") << 1 << 3 << 0;
        QTest::newRow("VT-5120 keeps SPI") << 1 << 1 << 1;
        QTest::newRow("VT-5340 keeps PIC") << 2 << 4 << 4;
        QTest::newRow("VT-5340 keeps 1-Wire") << 2 << 2 << 2;
    }
    void selectHardware()
    {
        QFETCH(int, model);
        QFETCH(int, frontBefore);
        QFETCH(int, frontAfter);
        // The front page has to be set before the model, because the fallback depends on the page
        // in front at the moment of the switch.
        form().PageControl1->setCurrentIndex(frontBefore);
        form().SelectHardware(model);
        const bool vt5120 = model == 1;
        QCOMPARE(m_window.state->Hardware, model);
        QCOMPARE(form().VT51201->text(), QString(vt5120 ? "* VT-5120" : "   VT-5120"));
        QCOMPARE(form().VT53401->text(), QString(vt5120 ? "   VT-5340" : "* VT-5340"));
        QCOMPARE(form().PageControl2->currentIndex(), vt5120 ? 0 : 1);
        // Only the chosen model's sheet is shown, yet both tabs of PageControl2 stay visible,
        // since clicking the other tab is a way to change the model.
        QCOMPARE(form().TabSheet4->isSheetVisible(), vt5120);
        QCOMPARE(form().TabSheet5->isSheetVisible(), !vt5120);
        QVERIFY(form().PageControl2->isTabVisible(0) && form().PageControl2->isTabVisible(1));
        QCOMPARE(form().PageControl1->currentIndex(), frontAfter);
        QCOMPARE(form().PageControl1->isTabVisible(3), !vt5120);
        QCOMPARE(form().PageControl1->isTabVisible(4), !vt5120);
        // isVisibleTo() asks whether the panel would show if its page did, so the answer does not
        // depend on the page being in front or the window being open.
        QCOMPARE(form().TabSheet2->Panel4->isVisibleTo(form().TabSheet2), !vt5120);
        QCOMPARE(form().TabSheet3->Panel5->isVisibleTo(form().TabSheet3), !vt5120);
        QCOMPARE(form().ReadSerialNumber1->isEnabled(), !vt5120);
    }

    void otherModelValueOnlySetsHardware()
    {
        // The value is stored as given, but the menu mark stays on the model chosen before, here
        // the VT-5340 of the start state.
        form().SelectHardware(7);
        QCOMPARE(m_window.state->Hardware, 7);
        QCOMPARE(form().VT53401->text(), QString("* VT-5340"));
    }

    // A click on the other model tab selects that model without touching the port.
    void userTabClickSelectsModel()
    {
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        // The clicks need real tab geometry, which is why the window is shown first. Tab 1 is in
        // front at the start, so the click on tab 0 is a true change and the second click leads
        // back.
        QTabBar *tabs = form().PageControl2->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        QCOMPARE(m_window.state->Hardware, 1);
        QCOMPARE(form().VT51201->text(), QString("* VT-5120"));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QCOMPARE(m_window.state->Hardware, 2);
    }

    void hardwareMenuWithoutPort()
    {
        // Choosing a model with no port open is not an error: the state changes, no box appears
        // and the port handle stays invalid.
        form().VT51201->trigger();
        QCOMPARE(m_window.state->Hardware, 1);
        QCOMPARE(form().Button1->text(), QString("Connect"));
        QCOMPARE(m_window.state->hPort, kInvalidHandle);
        QVERIFY(m_window.boxes.isEmpty());
    }

    void clearLog()
    {
        form().Button37Click(); // on an empty log: nothing changes
        QVERIFY(form().Memo1->toPlainText().isEmpty());
        form().Memo1->appendPlainText("HEX---->: 1B");
        QTest::mouseClick(form().Button37, Qt::LeftButton);
        QVERIFY(form().Memo1->toPlainText().isEmpty());
    }

    // The log's file cannot be written: one box, the log says why; the connection and the
    // decoders go on; "Clear log" resumes logging.
    void logThatCannotBeKeptOnDisk()
    {
        LogFolder folder;
        folder.pointAt(folder.path() + "/missing");
        LogView *log = form().Memo1;
        // With no memory allowance the log has to turn to its file, which cannot be created in the
        // folder set above. The failure need not show on the first line, so the loop below appends
        // until logging pauses, and its upper limit keeps the test from running forever if that
        // never happens.
        log->setMemoryBudget(0);
        form().ComboBox1->setCurrentText(kBuiltInGatewayEntry);
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        QCOMPARE(form().Button1->text(), QString("Disconnect"));
        for (int i = 0; i < 1'000'000 && !log->isLoggingPaused(); ++i)
            log->appendLine("HEX<----: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
        QVERIFY(log->isLoggingPaused());
        QCOMPARE(m_window.boxes, QStringList {"Ошибка записи журнала на диск"});
        // Taken once logging has paused. The write and the read that follow must leave this count
        // as it is, which shows that commands still work while their lines are not kept.
        const std::size_t lines = log->lineCount();

        m_window.state->CommonConfig = 0x1C;
        form().findChild<QPushButton *>("Button2")->click(); // write 09 07 03
        // Clearing the state between the write and the read keeps the value set above from passing
        // for the reply. The 1C awaited in Edit1 then has to come back from the gateway, and it is
        // waited for because replies arrive through the event loop.
        m_window.state->CommonConfig = 0x00;
        form().findChild<QPushButton *>("Button3")->click(); // read it back
        QTRY_COMPARE(form().findChild<QLineEdit *>("Edit1")->text(), QString("1C"));
        QCOMPARE(log->lineCount(), lines);
        QCOMPARE(m_window.boxes.size(), 1);

        // The folder must be usable again before the log is cleared, since clearing is what
        // resumes logging. The log then holds exactly the one read that follows, 1A sent and 1C
        // received, and nothing from the time it was paused.
        folder.pointAt(folder.path());
        QTest::mouseClick(form().Button37, Qt::LeftButton);
        QVERIFY(!log->isLoggingPaused());
        form().findChild<QPushButton *>("Button3")->click();
        QTRY_COMPARE(log->toPlainText(), QString("HEX---->: 1A\nHEX<----: 1C"));
        QTest::mouseClick(form().Button1, Qt::LeftButton);
        QCOMPARE(form().Button1->text(), QString("Connect"));
        QCOMPARE(m_window.boxes.size(), 1);
    }

    // A command button runs its handler before it repaints, whether the mouse or Space
    // released it: not one paint of the button while the handler runs, exactly one after it;
    // the button is not left down. (A plain push button paints itself on the release, before
    // its handler.)
    void commandButtonActsThenRepaints_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("mouse") << false;
        QTest::newRow("Space") << true;
    }
    void commandButtonActsThenRepaints()
    {
        QFETCH(bool, byKey);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        auto *button = form().findChild<QPushButton *>("Button3"); // Read Common Config
        QVERIFY(button);
        PaintCounter paints(button);
        if (byKey)
            QTest::keyPress(button, Qt::Key_Space);
        else
            QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(button->isDown());
        // The press, the focus and the hover have painted once every queued paint has run.
        QTRY_VERIFY(paints.count > 0);
        runQueuedPaints();
        // The baseline for the counts below. It is taken after the press has fully painted, so a
        // later paint can only belong to the release.
        const int beforeRelease = paints.count;

        // Stays -1 if no error box is raised. The baseline is at least 1, so the comparison then
        // fails instead of passing by chance.
        int paintsInHandler = -1;
        // No port is open, so the command ends in an error box, and that call comes from inside
        // the button's handler. This makes it the place to read the paint count while the handler
        // is still running. The text is still added to the fixture's list because the check after
        // the release reads it.
        fields::setErrorBoxHandler([&](const QString &text) {
            m_window.boxes << text;
            paintsInHandler = paints.count;
        });
        if (byKey)
            QTest::keyRelease(button, Qt::Key_Space);
        else
            QTest::mouseRelease(button, Qt::LeftButton);
        QCOMPARE(m_window.boxes, QStringList {QString::fromUtf8(kPortNotOpenMessage)});
        QCOMPARE(paintsInHandler, beforeRelease);
        // With a baseline of 2, the count must be 2 inside the handler and 3 afterwards. The wait
        // ends at the first repaint, so the queue is run once more before the final comparison, to
        // let a surplus paint show up.
        QTRY_COMPARE(paints.count, beforeRelease + 1);
        runQueuedPaints();
        QCOMPARE(paints.count, beforeRelease + 1);
        // A button left with updates disabled would not paint again, so they must be on once the
        // click is over.
        QVERIFY(button->updatesEnabled());
        QVERIFY(!button->isDown());
    }

    void exitWithoutPortCloses()
    {
        // The window is shown first, because a window that was never visible would pass the check
        // after "Exit" without having closed.
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        form().Exit1->trigger();
        QVERIFY(!form().isVisible());
        QVERIFY(m_window.boxes.isEmpty());
    }

    // The line and port groups: each title centred on its frame by its padding.
    void groupCaptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        // Each caption is 56 characters long: 26 spaces, then "I/O 0" with 25 more or "Port B"
        // with 24. The titles are compared exactly, so a change to the spaces at either end fails
        // the row.
        const QString before(26, u' ');
        QTest::newRow("I/O 0") << "GroupBox4" << before + "I/O 0" + QString(25, u' ');
        QTest::newRow("I/O 1") << "GroupBox7" << before + "I/O 1" + QString(25, u' ');
        QTest::newRow("I/O 2") << "GroupBox10" << before + "I/O 2" + QString(25, u' ');
        QTest::newRow("Port B") << "GroupBox3" << before + "Port B" + QString(24, u' ');
        QTest::newRow("Port C") << "GroupBox15" << before + "Port C" + QString(24, u' ');
        QTest::newRow("Port D") << "GroupBox16" << before + "Port D" + QString(24, u' ');
    }
    void groupCaptions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        auto *group = form().findChild<QGroupBox *>(name);
        QVERIFY2(group, qPrintable(name));
        QCOMPARE(group->title(), caption);
        QCOMPARE(group->alignment(), Qt::AlignHCenter);
    }

    // Every named control carries its name, so tests and automation can find it.
    void namedControls()
    {
        // The search covers nested children and asks only for a QWidget, so one list can hold
        // boxes, buttons, pages and panels. A missing control is reported by its name.
        for (const char *name :
             {"GroupBox1", "GroupBox2", "ComboBox1", "Button1", "Button37", "PageControl1",
              "PageControl2", "Memo1", "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4",
              "TabSheet5", "TabSheet6", "TabSheet7", "Panel4", "Panel5"})
            QVERIFY2(form().findChild<QWidget *>(name), name);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the test class, with its Q_OBJECT macro, is defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
