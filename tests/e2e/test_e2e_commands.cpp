/*
 * Drives the main window's menu items, buttons and model tabs against a simulated device, and
 * checks the bytes that arrive there, the log, the message boxes and the form's state. A typical
 * test connects, puts a configuration byte in place, triggers a control, takes the received frame
 * and then compares the state with the controls. The configuration exists both as a state byte and
 * as Edit1 with its check boxes and radio buttons, so tests look at both sides. Replies arrive
 * asynchronously, so tests wait for a log entry before reading what a reply changed.
 */
#include "e2e_fixture.h"
#include "pages/common_config_group.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

using namespace veskor;

namespace {

// Russian for "The port must be opened first". The guard test compares the whole text, so it has
// to match the program's message exactly.
const QString kGuard = QStringLiteral("Сначала нужно открыть порт");

// The configuration as the user would set it: by the group's own controls.
void setConfig(E2eFixture &f, uint8_t config)
{
    // The byte is stored before the group is redrawn from it; in the other order the controls
    // would still show the previous value. No click handler is involved.
    f.state().CommonConfig = config;
    f.form().commonConfig()->ShowCommonConfig();
}

} // namespace

// Bits of the configuration byte as the rows use them: 0x10 autoload (CheckBox1), 0x08 reports
// (CheckBox2), 0x04 1-Wire (RadioButton1), 0x02 SPI (RadioButton2), 0x01 I2C (RadioButton3).
class TestE2eCommands : public QObject
{
    Q_OBJECT

private slots:
    // With no port open every command control shows the guard and changes nothing.
    void guardWithoutPort_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("Reports Enable") << "Enable1";
        QTest::newRow("Autoload Disable") << "Disable2";
        QTest::newRow("Reset Device") << "ResetDevice1";
        QTest::newRow("Write common config") << "Button2";
        QTest::newRow("Read Common Config") << "Button3";
    }
    void guardWithoutPort()
    {
        QFETCH(QString, control);
        E2eFixture f;
        // 0x12 has autoload and SPI set, so a command that slipped past the guard would show:
        // disabling autoload, for instance, would leave 0x02.
        setConfig(f, 0x12);
        // The table mixes menu actions and push buttons; a name that is not a QAction is clicked
        // as a button.
        if (auto *action = f.form().findChild<QAction *>(control))
            action->trigger();
        else
            f.click(qPrintable(control));
        QCOMPARE(f.boxes, QStringList {kGuard});
        QCOMPARE(f.state().CommonConfig, uint8_t(0x12));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("12"));
        QVERIFY(f.find<QCheckBox>("CheckBox1")->isChecked());
        QVERIFY(!f.find<QCheckBox>("CheckBox2")->isChecked());
        // Nothing was counted as sent and no reply is being waited for.
        QCOMPARE(f.state().TxCount, 0);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    void writeCommonConfig_data()
    {
        // The frame has three bytes: 0x09 or 0x0A for autoload on or off, 0x07 or 0x08 for reports
        // on or off, then the interface number. 0x1C has both switches on and 1-Wire selected,
        // giving 09 07 03.
        QTest::addColumn<int>("config");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("nothing chosen") << 0x00 << frameBytes({0x0A, 0x08, 0x00});
        QTest::newRow("autoload, reports, 1W") << 0x1C << frameBytes({0x09, 0x07, 0x03});
        QTest::newRow("reports, SPI") << 0x0A << frameBytes({0x0A, 0x07, 0x02});
        QTest::newRow("I2C") << 0x01 << frameBytes({0x0A, 0x08, 0x01});
        QTest::newRow("bits 5-7 not sent") << 0xE1 << frameBytes({0x0A, 0x08, 0x01});
        // Bits 0 and 1 together name no single interface, so the third byte is 0, the same as when
        // none is chosen.
        QTest::newRow("two interfaces") << 0x03 << frameBytes({0x0A, 0x08, 0x00});
    }
    void writeCommonConfig()
    {
        QFETCH(int, config);
        QFETCH(QByteArray, frame);
        E2eFixture f;
        QVERIFY(f.connect());
        setConfig(f, static_cast<uint8_t>(config));
        f.click("Button2");
        QCOMPARE(toQByteArray(f.takeReceived(3)), frame);
        QVERIFY(f.waitForLog(1));
        // A sent frame is logged as upper-case hex with a space before each byte, for example
        // "HEX---->: 0A 08 00".
        QCOMPARE(f.log().at(0), "HEX---->:" + QString(frame.toHex(' ').toUpper()).prepend(' '));
        // Writing leaves the byte as it was, including bits that are not sent: 0xE1 stays 0xE1.
        QCOMPARE(f.state().CommonConfig, uint8_t(config));
    }

    // The user's clicks build the byte; nothing is sent until "Write common config".
    void editingByClicks()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.form().show();
        QTest::mouseClick(f.find<QCheckBox>("CheckBox1"), Qt::LeftButton);
        QTest::mouseClick(f.find<QRadioButton>("RadioButton2"), Qt::LeftButton);
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("12"));
        // Choosing another interface replaces the old bit and does not add to it: 0x12 becomes
        // 0x11, not 0x13.
        QTest::mouseClick(f.find<QRadioButton>("RadioButton3"), Qt::LeftButton);
        QCOMPARE(f.state().CommonConfig, uint8_t(0x11));
        QVERIFY(!f.find<QRadioButton>("RadioButton2")->isChecked());
        setConfig(f, 0x1C);
        // Button4 clears the three interface bits and keeps the switches: 0x1C becomes 0x18.
        f.click("Button4");
        QCOMPARE(f.state().CommonConfig, uint8_t(0x18));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("18"));
        for (const char *radio : {"RadioButton1", "RadioButton2", "RadioButton3"})
            QVERIFY(!f.find<QRadioButton>(radio)->isChecked());
        QVERIFY(f.sim().received().empty());
        QVERIFY(f.log().isEmpty());
    }

    void readCommonConfig_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("checked");
        QTest::newRow("0x12") << 0x12 << "12"
                              << "CheckBox1 RadioButton2";
        QTest::newRow("0xE0") << 0xE0 << "E0"
                              << "";
        QTest::newRow("0x0C") << 0x0C << "0C"
                              << "CheckBox2 RadioButton1";
        // The byte is kept and displayed as received, but no radio button is checked, since two
        // interface bits are set.
        QTest::newRow("two interfaces stay as read") << 0x03 << "03"
                                                     << "";
    }
    void readCommonConfig()
    {
        QFETCH(int, reply);
        QFETCH(QString, edit1);
        QFETCH(QString, checked);
        E2eFixture f;
        QVERIFY(f.connect());
        // The answer is queued before the click, so it is ready when the request reaches the
        // simulator.
        f.sim().scriptReply({static_cast<uint8_t>(reply)});
        f.click("Button3");
        QCOMPARE(toQByteArray(f.takeReceived(1)), frameBytes({0x1A}));
        // The first entry is the request and the second the reply; without this wait the field
        // could be read before the reply came in.
        QVERIFY(f.waitForLog(2));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), edit1);
        QCOMPARE(f.state().CommonConfig, uint8_t(reply));
        QStringList seen;
        for (const char *name :
             {"CheckBox1", "CheckBox2", "RadioButton1", "RadioButton2", "RadioButton3"})
            if (f.find<QAbstractButton>(name)->isChecked())
                seen << name;
        QCOMPARE(seen.join(' '), checked);
    }

    void menuCommands_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("code");
        // 0xF9 drops bits 3 to 7 and keeps the I2C bit, leaving 0x01.
        QTest::newRow("Reset Device") << "ResetDevice1" << 0xF9 << 0x01 << 0x00;
        QTest::newRow("Autoload Enable") << "Enable2" << 0x01 << 0x11 << 0x09;
        QTest::newRow("Autoload Disable") << "Disable2" << 0x11 << 0x01 << 0x0A;
        QTest::newRow("Reports Enable") << "Enable1" << 0x02 << 0x0A << 0x07;
        QTest::newRow("Reports Disable") << "Disable1" << 0x0A << 0x02 << 0x08;
        // From here on the commands must not touch the configuration, so before and after are both
        // 0x05.
        QTest::newRow("Read Firmware Version") << "Read2" << 0x05 << 0x05 << 0x1B;
        QTest::newRow("Read Serial Number") << "ReadSerialNumber1" << 0x05 << 0x05 << 0x1E;
        QTest::newRow("Read Error") << "ReadError1" << 0x05 << 0x05 << 0x04;
        QTest::newRow("EPROM Save") << "Save1" << 0x05 << 0x05 << 0x05;
        QTest::newRow("EPROM Read") << "Read1" << 0x05 << 0x05 << 0x06;
    }
    void menuCommands()
    {
        QFETCH(QString, item);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, code);
        E2eFixture f;
        QVERIFY(f.connect());
        setConfig(f, static_cast<uint8_t>(before));
        f.form().findChild<QAction *>(item)->trigger();
        QCOMPARE(toQByteArray(f.takeReceived(1)), frameBytes({code}));
        QCOMPARE(f.state().CommonConfig, uint8_t(after));
        // Edit1 shows two upper-case hex digits with a leading zero, so 1 reads "01".
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(),
                 QString("%1").arg(after, 2, 16, QChar('0')).toUpper());
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
        QVERIFY(f.boxes.isEmpty());
    }

    // "Read CS" unanswered, then another command: the late reply is decoded against the
    // command issued last, which has no decoder.
    void staleFlagFollowsLastCommand()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        // Replies are switched off so the request from Button3 stays open when the next command is
        // issued.
        f.sim().setReplyEnabled(false);
        f.click("Button3");
        f.form().Read2->trigger();
        QVERIFY(f.waitForLog(2));
        // The late byte is sent by hand. Decoded as the answer to Button3 it would put "77" in
        // Edit1; the field must stay "00".
        f.sim().send({0x77});
        QVERIFY(f.waitForLog(3));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("00"));
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    // A tab click keeps the connection; the new model's rate applies from the next Connect.
    void modelTabWhileConnected()
    {
        E2eFixture f;
        f.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        QVERIFY(f.connect());
        QCOMPARE(f.sim().lineSettings().baud, 250000u);
        QTabBar *tabs = f.form().PageControl2->tabBar();
        // Tab 0 is clicked at its centre, which needs the window laid out and exposed first. The
        // model number changes to 1 at once while the port stays open.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        QCOMPARE(f.state().Hardware, 1);
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
        f.disconnect();
        // Forgets the rate from the first connection, so the 115200 below can only come from the
        // second one.
        f.sim().resetLineSettings();
        QVERIFY(f.connect());
        QCOMPARE(f.sim().lineSettings().baud, 115200u);
    }

    void hardwareMenuWhileConnectedDisconnects()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        // Unlike a click on a model tab, the menu item closes the port: the button returns to
        // "Connect" and the handle becomes invalid.
        f.form().VT53401->trigger();
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QCOMPARE(f.state().Hardware, 2);
    }

    void serialNumberFollowsModel()
    {
        // The simulated model is passed in explicitly here; for this one the serial number command
        // must be disabled.
        E2eFixture f(vtsim::Model::VT5120);
        QVERIFY(!f.form().ReadSerialNumber1->isEnabled());
    }
};

QTEST_MAIN(TestE2eCommands)
#include "test_e2e_commands.moc"
