#include "e2e_fixture.h"
#include "fields/mask_edit.h"

#include <QPushButton>

// The simulated gateway's peripherals, worked through the real window's buttons.
class TestE2eDevices : public QObject
{
    Q_OBJECT

    static void sendI2cByte(E2eFixture &f, const QString &hex)
    {
        f.find<MaskEdit>("MaskEdit1")->setText(hex);
        f.click("Button16");
    }

private slots:
    // Write two bytes to the EEPROM at 0x50, then read them back from the same address.
    void eepromWriteThenReadBack()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.click("Button14"); // START
        for (const char *byte : {"A0", "10", "5A", "C3"})
            sendI2cByte(f, byte);
        f.click("Button15"); // STOP: the page is programmed
        QCOMPARE(toQByteArray(f.takeReceived(10)),
                 frameBytes({0x20, 0x22, 0xA0, 0x22, 0x10, 0x22, 0x5A, 0x22, 0xC3, 0x21}));

        f.click("Button14");
        sendI2cByte(f, "A0");
        sendI2cByte(f, "10");
        f.click("Button14"); // repeated START
        sendI2cByte(f, "A1");
        f.click("Button17"); // read with ACK
        f.click("Button18"); // read without ACK
        f.click("Button15");
        QCOMPARE(toQByteArray(f.takeReceived(11)),
                 frameBytes({0x20, 0x22, 0xA0, 0x22, 0x10, 0x20, 0x22, 0xA1, 0x23, 0x24, 0x21}));

        // Every byte received is logged; the two data bytes come last.
        QVERIFY(QTest::qWaitFor([&] {
            QStringList rx = f.log().filter("HEX<----:");
            return rx.join(' ').remove("HEX<----:").simplified().endsWith("5A C3");
        }));
        QVERIFY(f.boxes.isEmpty());
    }
};

QTEST_MAIN(TestE2eDevices)
#include "test_e2e_devices.moc"
