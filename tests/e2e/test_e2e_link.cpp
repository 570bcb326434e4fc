#include "e2e_fixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <fcntl.h>
#include <sys/file.h>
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
        QVERIFY(f.form().connection().RxThread() == nullptr);
        QVERIFY(f.form().connection().TxThread() == nullptr);
        if (holder >= 0)
            ::close(holder);
    }

    void framesAreWrittenAndLogged_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("line");
        QTest::newRow("1 byte") << frameBytes({0x1B}) << "HEX---->: 1B";
        QTest::newRow("4 bytes") << frameBytes({0x00, 0x7F, 0x80, 0xFF}) << "HEX---->: 00 7F 80 FF";
        QTest::newRow("10 bytes") << frameBytes({0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9})
                                  << "HEX---->: 65 01 02 03 04 05 06 07 08 09";
    }
    void framesAreWrittenAndLogged()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, line);
        E2eFixture f;
        f.sim().setReplyEnabled(false);
        QVERIFY(f.connect());
        transmit(f, frame);
        QVERIFY(f.waitForLog(1));
        QCOMPARE(f.log().at(0), line);
        QCOMPARE(f.log().at(0).size(), 9 + 3 * frame.size());
        QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(frame.size()))), frame);
    }

    void twoCommandsGiveTwoLinesInOrder()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        transmit(f, frameBytes({0x20}));
        transmit(f, frameBytes({0x21}));
        QVERIFY(f.waitForLog(2));
        QCOMPARE(f.log().mid(0, 2), (QStringList {"HEX---->: 20", "HEX---->: 21"}));
        QCOMPARE(toQByteArray(f.takeReceived(2)), frameBytes({0x20, 0x21}));
    }

    // The device is unplugged: the reader goes idle and every later command shows the send
    // error box once and logs nothing.
    void unpluggedPortShowsSendError()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().unplug();
        QTRY_VERIFY(f.form().connection().RxThread()->PortLost());
        f.click("Button3"); // "Read Common Config"
        QTRY_COMPARE(f.boxes, QStringList {"Ошибка посылки данных"});
        f.click("Button3");
        QTRY_COMPARE(f.boxes.size(), 2);
        QVERIFY(f.log().isEmpty());
        QTest::mouseClick(f.form().Button1, Qt::LeftButton); // Disconnect still works
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
    }

    // The reply arrives in two reads: two receive lines, the first byte decoded.
    void splitReplyDecodesFirstByteOnly()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply({0x12, 0x34});
        f.sim().splitNextReply(1);
        f.click("Button3");
        QVERIFY(f.waitForLog(3));
        QCOMPARE(f.log(), (QStringList {"HEX---->: 1A", "HEX<----: 12", "HEX<----: 34"}));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("12"));
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    void twoRepliesInOneRead()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply({0x8F, 0x01});
        f.click("Button3");
        QVERIFY(f.waitForLog(2));
        QCOMPARE(f.log().at(1), QString("HEX<----: 8F 01"));
        QCOMPARE(f.find<QLineEdit>("Edit1")->text(), QString("8F"));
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
        const ReadThread *firstReader = f.form().connection().RxThread();
        f.disconnect();
        QCOMPARE(f.state().ExpectValue, uint8_t(1));
        QVERIFY(f.connect());
        QVERIFY(f.form().connection().RxThread() != firstReader);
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

    // Closing the window by its frame ends the connection in order, as "Exit" does.
    void closingTheWindowClosesThePort()
    {
        E2eFixture f;
        f.form().show();
        QVERIFY(f.connect());
        QVERIFY(f.form().close());
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(f.form().connection().RxThread()->Finished());
    }

    void exitWhileConnected()
    {
        E2eFixture f;
        f.form().show();
        QVERIFY(f.connect());
        f.click("Button3");
        f.form().Exit1->trigger();
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().isVisible());
        QCOMPARE(f.log().value(0), QString("HEX---->: 1A"));
    }

    // The send error box does not hold the writer: Disconnect right after it cannot hang.
    void disconnectWhileSendErrorShown()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().unplug();
        f.click("Button3");
        QTRY_COMPARE(f.boxes.size(), 1);
        f.disconnect();
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
    }
};

QTEST_MAIN(TestE2eLink)
#include "test_e2e_link.moc"
