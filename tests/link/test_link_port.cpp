#include "link_fixture.h"

#include <QTest>
#include <asm/termbits.h>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace veskor;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Queues far more than the pty holds while nobody reads the device side, and lets frames flow
// until its buffer is full and the writer sits in its write.
bool blockTheWriter(LinkFixture &f)
{
    const std::vector<uint8_t> big(1024, 0x44);
    for (int i = 0; i < 2000; ++i)
        f.send(big);
    std::size_t lastLines = 0;
    auto quietSince = std::chrono::steady_clock::now();
    return pumpUntil(f.handOver, [&] {
        if (f.events.lines.size() != lastLines) {
            lastLines = f.events.lines.size();
            quietSince = std::chrono::steady_clock::now();
        }
        return lastLines > 0
            && std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(100);
    });
}

} // namespace

class TestLinkPort : public QObject
{
    Q_OBJECT

private slots:
    // What the device side of the line sees after Connect.
    void lineSettings_data()
    {
        QTest::addColumn<int>("hardware");
        QTest::addColumn<uint>("baud");
        QTest::newRow("VT-5120") << 1 << 115200u;
        QTest::newRow("VT-5340") << 2 << 250000u;
    }
    void lineSettings()
    {
        QFETCH(int, hardware);
        QFETCH(uint, baud);
        LinkFixture f;
        f.state.Hardware = hardware;
        QVERIFY(f.open());
        termios2 tio {};
        QCOMPARE(::ioctl(f.device.master(), TCGETS2, &tio), 0);
        QCOMPARE(tio.c_ospeed, baud);
        QCOMPARE(tio.c_cflag & CBAUD, tcflag_t(BOTHER));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
        QVERIFY(tio.c_cflag & CSTOPB);
        QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
        QCOMPARE(f.state.Dcb.BaudRate, baud);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::newRow("missing") << "COM99" << int(OpenResult::CannotOpen);
        QTest::newRow("not a terminal") << "/dev/null" << int(OpenResult::CannotReadSettings);
        QTest::newRow("name too long") << QString(200, 'A') << int(OpenResult::CannotOpen);
        QTest::newRow("held by another program") << "held" << int(OpenResult::CannotOpen);
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        LinkFixture f;
        int holder = -1;
        if (name == "held") {
            name = QString::fromStdString(f.device.slavePath());
            holder = ::open(f.device.slavePath().c_str(), O_RDWR | O_NOCTTY);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        QCOMPARE(int(f.link.OpenPort(name.toStdString())), result);
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QVERIFY(f.link.RxThread() == nullptr);
        QVERIFY(f.link.TxThread() == nullptr);
        if (holder >= 0)
            ::close(holder);
    }

    void framesAreWrittenAndLogged_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("line");
        QTest::newRow("1 byte") << QByteArray("\x1B") << "HEX---->: 1B";
        QTest::newRow("4 bytes") << QByteArray("\x00\x7F\x80\xFF", 4) << "HEX---->: 00 7F 80 FF";
        QTest::newRow("10 bytes") << QByteArray("\x65\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10)
                                  << "HEX---->: 65 01 02 03 04 05 06 07 08 09";
    }
    void framesAreWrittenAndLogged()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, line);
        LinkFixture f;
        QVERIFY(f.open());
        std::vector<uint8_t> sent(frame.begin(), frame.end());
        f.send(sent);
        QVERIFY(f.waitForLines(1));
        QCOMPARE(QString::fromStdString(f.events.lines.at(0)), line);
        QCOMPARE(f.device.read(sent.size()), sent);
        QCOMPARE(f.events.sendFailures, 0);
    }

    // A frame issued while another is in flight waits for it: neither is changed or lost.
    void commandsInARowKeepTheirOrder()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.send(bytes({0x20}));
        f.send(bytes({0x22, 0xA5}));
        f.send(bytes({0x21}));
        QVERIFY(f.waitForLines(3));
        QCOMPARE(f.events.lines.at(0), std::string("HEX---->: 20"));
        QCOMPARE(f.events.lines.at(1), std::string("HEX---->: 22 A5"));
        QCOMPARE(f.events.lines.at(2), std::string("HEX---->: 21"));
        QCOMPARE(f.device.read(4), bytes({0x20, 0x22, 0xA5, 0x21}));
        QCOMPARE(f.state.TxBuf[0], uint8_t(0x21));
    }

    void failedWriteShowsErrorOnceAndLogsNothing()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.device.unplug();
        f.send(bytes({0x1B}));
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 1; }));
        f.send(bytes({0x1B}));
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 2; }));
        QVERIFY(f.events.lines.empty());
        // The reader noticed the port is gone and now only waits for its stop.
        QVERIFY(pumpUntil(f.handOver, [&] { return f.link.RxThread()->PortLost(); }));
        f.link.ClosePort();
        QCOMPARE(f.state.hPort, kInvalidHandle);
    }

    // A device that answers at once can beat the frame's own hand-over to the main thread;
    // the log still shows each frame before its reply.
    void frameIsLoggedBeforeItsReply()
    {
        LinkFixture f;
        QVERIFY(f.open());
        for (int i = 0; i < 200; ++i) {
            f.send(bytes({0x27}));
            QCOMPARE(f.device.read(1), bytes({0x27}));
            f.device.write(bytes({0x8F}));
            QVERIFY(f.waitForLines(static_cast<std::size_t>(2 * i + 2)));
        }
        for (std::size_t i = 0; i < f.events.lines.size(); i += 2) {
            QCOMPARE(f.events.lines[i], std::string("HEX---->: 27"));
            QCOMPARE(f.events.lines[i + 1], std::string("HEX<----: 8F"));
        }
    }

    void readsAreLoggedAsTheyCome()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.device.write(bytes({0x8F}));
        QVERIFY(f.waitForLines(1));
        f.device.write(bytes({0x01}));
        QVERIFY(f.waitForLines(2));
        QCOMPARE(f.events.lines.at(0), std::string("HEX<----: 8F"));
        QCOMPARE(f.events.lines.at(1), std::string("HEX<----: 01"));
    }

    // More than RxBuf holds is delivered by the next pass, never lost, never 0 bytes.
    void largeBurstIsSplitAtBufferSize()
    {
        LinkFixture f;
        QVERIFY(f.open());
        auto queued = [&] {
            int n = -1;
            ::ioctl(f.state.hPort, FIONREAD, &n);
            return n;
        };
        f.device.write(bytes({0xAA}));
        // The reader now waits in its hand-over (nobody drains here), so the burst queues up
        // behind it.
        QTRY_VERIFY(f.handOver.pending());
        std::vector<uint8_t> burst(1500);
        for (std::size_t i = 0; i < burst.size(); ++i)
            burst[i] = static_cast<uint8_t>(i);
        f.device.write(burst);
        QTRY_COMPARE(queued(), 1500);
        QVERIFY(f.waitForLines(3));
        QCOMPARE(f.events.lines.at(1).size(), std::size_t(9 + 3 * 1024));
        QCOMPARE(f.events.lines.at(2).size(), std::size_t(9 + 3 * 476));
        QVERIFY(f.events.lines.at(2).starts_with("HEX<----: 00 01 02"));
    }

    void bytesBeforeConnectArePurged()
    {
        LinkFixture f;
        const int early = ::open(f.device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(early >= 0);
        f.device.write(bytes({0x55, 0x66}));
        // A pty hands bytes to its slave side a moment later: wait until they are queued.
        QTRY_VERIFY([&] {
            int n = 0;
            ::ioctl(early, FIONREAD, &n);
            return n == 2;
        }());
        QVERIFY(f.open());
        ::close(early);
        f.device.write(bytes({0x77}));
        QVERIFY(f.waitForLines(1));
        QCOMPARE(f.events.lines.at(0), std::string("HEX<----: 77"));
    }

    // The reply is decoded against the code standing in TxBuf byte 0 when it arrives.
    void staleFlagDecodesAgainstCurrentCode()
    {
        LinkFixture f;
        int csDecoded = 0;
        f.router.registerDecoder(PendingFlag::ExpectValue, 0x27, [&] { ++csDecoded; });
        QVERIFY(f.open());
        f.send(bytes({0x27}), PendingFlag::ExpectValue);
        f.send(bytes({0x20}));
        QVERIFY(f.waitForLines(2));
        f.device.write(bytes({0x8F}));
        QVERIFY(f.waitForLines(3));
        QCOMPARE(csDecoded, 0);
        QCOMPARE(f.state.ExpectValue, uint8_t(0));
    }

    void reconnectStartsClean()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.state.CommonConfig = 0x12;
        f.state.SpiMode = 0x05;
        f.send(bytes({0x27, 0x01}), PendingFlag::ExpectValue);
        QVERIFY(f.waitForLines(1));
        const WriteThread *firstWriter = f.link.TxThread();
        f.link.ClosePort();
        QVERIFY(f.link.TxThread()->Finished());
        QVERIFY(f.link.RxThread()->Finished());
        QVERIFY(f.open());
        QVERIFY(f.link.TxThread() != firstWriter);
        QVERIFY(!f.link.RxThread()->Finished());
        QCOMPARE(f.state.TxCount, 0);
        QCOMPARE(f.state.TxBuf[0], uint8_t(0));
        QCOMPARE(f.state.TxBuf[1], uint8_t(0));
        QCOMPARE(f.state.ExpectValue, uint8_t(0));
        QCOMPARE(f.state.CommonConfig, uint8_t(0x12));
        QCOMPARE(f.state.SpiMode, uint8_t(0x05));
    }

    // Disconnect right after a command: that frame is finished and logged before the close.
    void disconnectFinishesFrameInFlight()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.send(bytes({0x1B}));
        f.link.ClosePort();
        QCOMPARE(f.events.lines.size(), std::size_t(1));
        QCOMPARE(f.events.lines.at(0), std::string("HEX---->: 1B"));
    }

    void disconnectWhileAsleepLogsNothing()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.link.ClosePort();
        QVERIFY(f.events.lines.empty());
        QCOMPARE(f.events.sendFailures, 0);
    }

    // A write the device never takes (nobody reads, the pty buffer fills) must not hold up a
    // disconnect: the stop ends the write, reported like any failed write.
    void disconnectDuringBlockedWrite()
    {
        LinkFixture f;
        QVERIFY(f.open());
        QVERIFY(blockTheWriter(f));
        QVERIFY(f.link.FramesWaiting() > 0);
        QVERIFY(f.link.FrameInFlight());
        f.link.ClosePort();
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 1; }));
    }

    // The device vanishes while the writer sits in a write with frames queued behind it: the
    // write ends, the loss is reported once, and the reader goes idle instead of spinning.
    void unplugDuringBlockedWrite()
    {
        LinkFixture f;
        QVERIFY(f.open());
        QVERIFY(blockTheWriter(f));
        QVERIFY(f.link.FrameInFlight());
        const std::size_t logged = f.events.lines.size();
        f.device.unplug();
        QVERIFY(pumpUntil(f.handOver, [&] { return f.link.RxThread()->PortLost(); }));
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 1; }));
        QVERIFY(pumpUntil(f.handOver, [&] { return !f.link.FrameInFlight(); }));
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        QCOMPARE(f.events.lines.size(), logged);
        // The reader must sleep, not spin on the dead port: a spinning thread would use the
        // best part of a core in this time.
        const std::clock_t before = std::clock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QVERIFY2(std::clock() - before < CLOCKS_PER_SEC / 10, "the link keeps a core busy");
        f.send(bytes({0x1B})); // a new command is reported on its own
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 2; }));
        f.link.ClosePort();
        QCOMPARE(f.state.hPort, kInvalidHandle);
    }
};

QTEST_APPLESS_MAIN(TestLinkPort)
#include "test_link_port.moc"
