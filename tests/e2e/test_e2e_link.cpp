#include "e2e_fixture.h"
#include "fields/error_box.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace veskor;

namespace {

void transmit(E2eFixture &f, const QByteArray &frame, PendingFlag flag = PendingFlag::None)
{
    f.form().connection().Transmit(std::span(reinterpret_cast<const uint8_t *>(frame.constData()),
                                             static_cast<std::size_t>(frame.size())),
                                   flag);
}

} // namespace

class TestE2eLink : public QObject
{
    Q_OBJECT

private slots:
    void lineSettingsSeenByTheDevice_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<uint>("baud");
        QTest::newRow("VT-5120") << 1 << 115200u;
        QTest::newRow("VT-5340") << 2 << 250000u;
    }
    void lineSettingsSeenByTheDevice()
    {
        QFETCH(int, model);
        QFETCH(uint, baud);
        E2eFixture f(static_cast<vtsim::Model>(model));
        QVERIFY(f.connect());
        const vtsim::LineSettings line = f.sim().lineSettings();
        QCOMPARE(line.baud, baud);
        QCOMPARE(line.dataBits, 8);
        QVERIFY(!line.parity);
        QVERIFY(line.twoStopBits);
        QVERIFY(!line.rtsCts);
        QVERIFY(!line.xonXoff);
        QVERIFY(f.boxes.isEmpty());
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("box");
        QTest::newRow("missing port") << "COM99"
                                      << "Ошибка открытия порта";
        QTest::newRow("not a serial port") << "/dev/null"
                                           << "Ошибка получения параметров порта";
        QTest::newRow("held by another program") << "held"
                                                 << "Ошибка открытия порта";
        QTest::newRow("name too long") << QString(300, 'C') << "Ошибка открытия порта";
    }
    void connectFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, box);
        E2eFixture f;
        int holder = -1;
        if (name == "held") {
            name = QString::fromStdString(f.sim().devicePath());
            holder = ::open(f.sim().devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        f.form().ComboBox1->setEditText(name);
        QTest::mouseClick(f.form().Button1, Qt::LeftButton);
        QCOMPARE(f.boxes, QStringList {box});
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().connection().WorkersRunning());
        // The box keeps the few words it always had; the log says why.
        QCOMPARE(f.log().size(), 1);
        QVERIFY2(f.log().at(0).startsWith("Cannot open "), qPrintable(f.log().at(0)));
        if (holder >= 0)
            ::close(holder);
    }

    // Each frame reaches the device whole and in order, and gives one log line.
    void framesAreWrittenAndLogged_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("1 byte") << QList {frameBytes({0x1B})} << QStringList {"HEX---->: 1B"};
        QTest::newRow("4 bytes") << QList {frameBytes({0x00, 0x7F, 0x80, 0xFF})}
                                 << QStringList {"HEX---->: 00 7F 80 FF"};
        QTest::newRow("10 bytes") << QList {frameBytes({0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9})}
                                  << QStringList {"HEX---->: 65 01 02 03 04 05 06 07 08 09"};
        QTest::newRow("two commands in order") << QList {frameBytes({0x20}), frameBytes({0x21})}
                                               << QStringList {"HEX---->: 20", "HEX---->: 21"};
    }
    void framesAreWrittenAndLogged()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QStringList, lines);
        E2eFixture f;
        f.sim().setReplyEnabled(false);
        QVERIFY(f.connect());
        for (const QByteArray &frame : frames)
            transmit(f, frame);
        QVERIFY(f.waitForLog(static_cast<int>(lines.size())));
        QCOMPARE(f.log(), lines);
        const QByteArray all = frames.join();
        QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(all.size()))), all);
    }

    // The device is unplugged while the user only listens: at once one log line, one box,
    // the port closed and "Connect" on the button; a re-plugged device connects again.
    void unplugWhileListening()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().send({0xE0, 0x17, 0x8F});
        QVERIFY(f.waitForLog(1));
        f.sim().unplug();
        QTRY_COMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.boxes, QStringList {"Потеряна связь с портом"});
        QCOMPARE(f.log().size(), 2);
        QVERIFY2(
            f.log().at(1).startsWith("Port lost: " + QString::fromStdString(f.sim().devicePath())),
            qPrintable(f.log().at(1)));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().connection().WorkersRunning());
        f.click("Button3"); // a command now meets a closed port, as any command would
        QCOMPARE(f.boxes.last(), QString("Сначала нужно открыть порт"));
        QVERIFY(!f.sim().replug().empty());
        QVERIFY(f.connect());
        f.click("Button3");
        QVERIFY(f.waitForLog(4));
        QCOMPARE(f.log().at(2), QString("HEX---->: 1A"));
    }

    // The window is busy for 3 s (a long re-wrap, a huge copy) while the gateway streams at
    // its line rate: once it is back, every byte is in the log, in order.
    void mainThreadStallLosesNothing()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().setFlood(22727);
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the GUI thread, busy
        f.sim().setFlood(0);
        QByteArray bytes;
        auto logged = [&] {
            bytes.clear();
            for (const QString &line : f.log()) {
                if (line.startsWith("HEX<----:"))
                    bytes += QByteArray::fromHex(line.mid(9).toLatin1());
            }
            return bytes.size();
        };
        QTRY_VERIFY(logged() > 3LL * 20000);
        QTest::qWait(200); // the flood has stopped; let its last bytes arrive
        logged();
        for (int i = 0; i < bytes.size(); ++i)
            QCOMPARE(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(i));
        QVERIFY(f.log().filter("Lost ").isEmpty());
    }

    // "Read Common Config" and replies of more than one byte: every read gives its receive
    // line, only the first byte of the first read is decoded, and the awaited reply is done.
    void onlyTheFirstByteIsDecoded_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("split"); // bytes in the first read; 0: one read
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two reads")
            << frameBytes({0x12, 0x34}) << 1
            << QStringList {"HEX---->: 1A", "HEX<----: 12", "HEX<----: 34"} << "12";
        QTest::newRow("two bytes in one read")
            << frameBytes({0x8F, 0x01}) << 0 << QStringList {"HEX---->: 1A", "HEX<----: 8F 01"}
            << "8F";
    }
    void onlyTheFirstByteIsDecoded()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, split);
        QFETCH(QStringList, log);
        QFETCH(QString, shown);
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply(toByteVector(reply));
        if (split > 0)
            f.sim().splitNextReply(static_cast<std::size_t>(split));
        f.click("Button3");
        QVERIFY(f.waitForLog(static_cast<int>(log.size())));
        QCOMPARE(f.log(), log);
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), shown);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    void reconnectStartsClean()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().setReplyEnabled(false);
        f.click("Button3"); // leaves ExpectValue set: no answer
        QVERIFY(f.waitForLog(1));
        f.state().CommonConfig = 0x12;
        f.state().SpiMode = 0x05;
        f.disconnect();
        QVERIFY(!f.form().connection().WorkersRunning());
        QCOMPARE(f.state().ExpectValue, uint8_t(1));
        QVERIFY(f.connect());
        QVERIFY(f.form().connection().WorkersRunning());
        QCOMPARE(f.state().TxCount, 0);
        QCOMPARE(f.state().TxBuf[0], uint8_t(0));
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
        QCOMPARE(f.state().CommonConfig, uint8_t(0x12));
        QCOMPARE(f.state().SpiMode, uint8_t(0x05));
    }

    void disconnectRightAfterCommandLogsItFirst()
    {
        E2eFixture f;
        f.sim().setReplyEnabled(false);
        QVERIFY(f.connect());
        f.click("Button3");
        f.disconnect();
        QCOMPARE(f.log(), QStringList {"HEX---->: 1A"});
        QCOMPARE(f.state().hPort, kInvalidHandle);
    }

    void unsolicitedBytesAreOnlyLogged()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().send({0x55, 0xAA});
        QVERIFY(f.waitForLog(1));
        QCOMPARE(f.log(), QStringList {"HEX<----: 55 AA"});
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("00"));
    }

    // "Exit", or closing the window by its frame, right after a command: the frame is written
    // and logged, then the connection ends in order and the window goes.
    void closingWhileConnected_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("Exit") << true;
        QTest::newRow("the window's frame") << false;
    }
    void closingWhileConnected()
    {
        QFETCH(bool, byExit);
        E2eFixture f;
        f.form().show();
        QVERIFY(f.connect());
        f.click("Button3");
        if (byExit)
            f.form().Exit1->trigger();
        else
            QVERIFY(f.form().close());
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().isVisible());
        QVERIFY(!f.form().connection().WorkersRunning());
        QCOMPARE(f.log().value(0), QString("HEX---->: 1A"));
    }

    // An error box may hold the main thread for as long as the user looks at it, and the user
    // may press "Disconnect" meanwhile. A lost port's box is raised only once the workers have
    // been released and the port closed, so nothing waits on it. Raised inside a worker's
    // hand-over, a disconnect would wait for a worker that waits for it: the test would hang
    // until QtTest's time-out.
    void disconnectWhileLostPortBoxShown()
    {
        E2eFixture f;
        f.form().show();
        QVERIFY(f.connect());
        f.sim().unplug();
        bool disconnectedInBox = false;
        fields::setErrorBoxHandler([&](const QString &text) {
            f.boxes << text;
            f.disconnect();
            disconnectedInBox = f.state().hPort == kInvalidHandle;
        });
        f.click("Button3");
        QTRY_COMPARE(f.boxes, QStringList {"Потеряна связь с портом"});
        QVERIFY(disconnectedInBox);
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.log().filter("HEX---->:").size(), 0);
        fields::setErrorBoxHandler([&](const QString &text) { f.boxes << text; });
        QVERIFY(!f.sim().replug().empty());
        QVERIFY(f.connect());
        f.form().Exit1->trigger();
        QCOMPARE(f.state().hPort, kInvalidHandle);
    }
};

QTEST_MAIN(TestE2eLink)
#include "test_e2e_link.moc"
