/*
 * Checks which serial ports are listed, how they are described and in what order. Each test fills
 * a temporary directory through FakePorts, passes its root to listSerialPorts and compares the
 * entries, turned into text lines, with the expected ones. The expected paths still begin with
 * /dev, not with the temporary directory.
 */
#include "fake_ports.h"
#include "link/port_list.h"

#include <QTemporaryDir>
#include <QTest>

using veskor::listSerialPorts;
using veskor::PortEntry;
namespace {

// The `entries` as "path | description" lines, for a readable comparison.
QStringList shown(const std::vector<PortEntry> &entries)
{
    QStringList lines;
    for (const PortEntry &entry : entries)
        lines << QString::fromStdString(entry.path + " | " + entry.description);
    return lines;
}

// Shared by several ports; the expected descriptions join these values as maker, product, serial
// and the two USB ids, so a change here must be repeated in those texts.
const std::map<std::string, std::string> kFtdi {{"manufacturer", "FTDI"},
                                                {"product", "FT232R USB UART"},
                                                {"serial", "A6008isP"},
                                                {"idVendor", "0403"},
                                                {"idProduct", "6001"}};

} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    // What each kind of tty is listed as, or that it is not.
    void describesEachPort_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        // One adapter gives two entries: the device itself, then its by-id name, whose description
        // points back to the device.
        QTest::newRow("USB adapter, its stable name after it")
            << "ftdi"
            << QStringList {"/dev/ttyUSB0 | FTDI FT232R USB UART, serial A6008isP, USB 0403:6001",
                            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0 | "
                            "the stable name of /dev/ttyUSB0"};
        // The product already begins with the maker, so the maker is not written twice: "Arduino
        // Uno", not "Arduino Arduino Uno".
        QTest::newRow("maker repeated in the product, no serial")
            << "acm" << QStringList {"/dev/ttyACM0 | Arduino Uno, USB 2341:0043"};
        QTest::newRow("board port") << "board" << QStringList {"/dev/ttyAMA0 | uart-pl011"};
        QTest::newRow("serial port slot with no hardware") << "empty slot" << QStringList {};
        QTest::newRow("console, pseudo-terminal") << "virtual" << QStringList {};
    }

    void describesEachPort()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        FakePorts ports(dir.path().toStdString());
        if (kind == "ftdi") {
            ports.addUsbPort("ttyUSB0", kFtdi, "usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");
        } else if (kind == "acm") {
            ports.addUsbPort("ttyACM0",
                             {{"manufacturer", "Arduino"},
                              {"product", "Arduino Uno"},
                              {"idVendor", "2341"},
                              {"idProduct", "0043"}});
        } else if (kind == "board") {
            ports.addBoardPort("ttyAMA0", "uart-pl011");
        } else if (kind == "empty slot") {
            // The driver name is not what keeps this port out: serial8250 ports are listed in the
            // order test. The third argument makes the difference.
            ports.addBoardPort("ttyS3", "serial8250", "0");
        } else {
            // Reached by every kind not named above, so a new row needs its own branch or it
            // silently tests these two names.
            ports.addVirtual("tty1");
            ports.addVirtual("ptmx");
        }
        QCOMPARE(shown(listSerialPorts(ports.root().string())), expected);
    }

    // In numeric order, every stable name after its port; read again each time, so a port
    // plugged in later is there the next time.
    void orderAndAPortPluggedInLater()
    {
        QTemporaryDir dir;
        FakePorts ports(dir.path().toStdString());
        // Added out of order on purpose: compared as text, ttyS10 would come before ttyS2, since
        // '1' sorts below '2'.
        ports.addBoardPort("ttyS10", "serial8250");
        ports.addBoardPort("ttyS2", "serial8250");
        ports.addUsbPort("ttyUSB1", kFtdi, "usb-b");
        // With no maker, product or serial, the description falls back to the USB ids alone.
        ports.addUsbPort("ttyUSB0", {{"idVendor", "1a86"}, {"idProduct", "7523"}}, "usb-a");
        const QStringList before {
            "/dev/ttyS2 | serial8250",
            "/dev/ttyS10 | serial8250",
            "/dev/ttyUSB0 | USB 1a86:7523",
            "/dev/serial/by-id/usb-a | the stable name of /dev/ttyUSB0",
            "/dev/ttyUSB1 | FTDI FT232R USB UART, serial A6008isP, USB 0403:6001",
            "/dev/serial/by-id/usb-b | the stable name of /dev/ttyUSB1",
        };
        QCOMPARE(shown(listSerialPorts(ports.root().string())), before);
        // Given no stable name, so it adds one line only, and it sorts ahead of the ttyS ports.
        ports.addUsbPort("ttyACM0", kFtdi);
        QStringList after = before;
        after.insert(0, "/dev/ttyACM0 | FTDI FT232R USB UART, serial A6008isP, USB 0403:6001");
        QCOMPARE(shown(listSerialPorts(ports.root().string())), after);
    }

    // A root that does not exist gives an empty list; an exception would fail the test.
    void noSysfsNoPorts()
    {
        QTemporaryDir dir;
        QVERIFY(listSerialPorts(dir.path().toStdString() + "/missing").empty());
    }
};

QTEST_APPLESS_MAIN(TestPortList)
#include "test_port_list.moc"
