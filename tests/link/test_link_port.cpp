#include "link/serial_port.h"
#include "link_fixture.h"
#include "sanitizers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <asm/termbits.h>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veskor;

namespace {

// Makes the pty the controlling terminal of a new session, as a shell's terminal is: a child
// process becomes a session leader and opens it. Killed when the holder goes.
class SessionHolder
{
public:
    explicit SessionHolder(const PtyPair &pty)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls in the child.
            ::setsid();
            const int fd = ::open(pty.slavePath().c_str(), O_RDWR); // no O_NOCTTY: taken
            if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
                ::_exit(1);
            for (;;)
                ::pause();
        }
    }
    ~SessionHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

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

    // Each refusal gives the box of its step and a log text that says why.
    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "COM99" << int(OpenResult::CannotOpen)
                                 << "Cannot open /dev/ttyS98: no such device";
        QTest::newRow("not a terminal") << "/dev/null" << int(OpenResult::CannotReadSettings)
                                        << "Cannot open /dev/null: not a serial port";
        // Each name says what is wrong with it.
        QTest::newRow("name too long")
            << QString(5000, 'A') << int(OpenResult::CannotOpen)
            << "Cannot open the port: the name is longer than the system's limit of 4095 bytes "
               "for a path.";
        QTest::newRow("a name between slashes too long")
            << QString(300, 'A') << int(OpenResult::CannotOpen)
            << "Cannot open the port: a name in it is 300 bytes long, longer than the system's "
               "limit of 255 bytes for one name between slashes.";
        QTest::newRow("COM0")
            << "COM0" << int(OpenResult::CannotOpen)
            << "Cannot open the port: COM0 is no port: COM ports are numbered from COM1 "
               "(/dev/ttyS0).";
        QTest::newRow("held by another program")
            << "held" << int(OpenResult::CannotOpen) << ": busy, held by another program";
        QTest::newRow("a session's terminal")
            << "session" << int(OpenResult::CannotOpen) << "terminal of an interactive session";
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, why);
        LinkFixture f;
        int holder = -1;
        std::unique_ptr<SessionHolder> session;
        if (name == "held") {
            holder = ::open(f.device.slavePath().c_str(), O_RDWR | O_NOCTTY);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        } else if (name == "session") {
            session = std::make_unique<SessionHolder>(f.device);
            QVERIFY(session->started());
            // The master answers with the slave's session once the child holds it.
            QTRY_VERIFY([&] {
                pid_t sid = 0;
                return ::ioctl(f.device.master(), TIOCGSID, &sid) == 0 && sid > 0;
            }());
        }
        if (name == "held" || name == "session")
            name = QString::fromStdString(f.device.slavePath());
        const termios2 before = deviceSettings(f.device);
        QCOMPARE(int(f.link.OpenPort(name.toStdString())), result);
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QVERIFY(!f.link.WorkersRunning());
        QVERIFY2(QString::fromStdString(f.link.OpenFailureText()).contains(why),
                 f.link.OpenFailureText().c_str());
        // A refused terminal is left exactly as it was.
        const termios2 after = deviceSettings(f.device);
        QCOMPARE(after.c_ospeed, before.c_ospeed);
        QCOMPARE(after.c_lflag, before.c_lflag);
        if (holder >= 0)
            ::close(holder);
    }

    // Permission is the one failure root never sees: only an ordinary user's run has it.
    void permissionDeniedSaysWhoMayOpen()
    {
        if (::geteuid() == 0)
            QSKIP("root opens any device; the unprivileged run of the suite covers this");
        QTemporaryDir dir;
        const QString path = dir.filePath("ttyLOCKED");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::Permissions {}));
        LinkFixture f;
        QCOMPARE(int(f.link.OpenPort(path.toStdString())), int(OpenResult::CannotOpen));
        const QString why = QString::fromStdString(f.link.OpenFailureText());
        // No group may read and write it: joining one would not help, so none is suggested.
        QVERIFY2(why.contains("permission denied") && why.contains("mode 0000: only root can open")
                     && !why.contains("usermod"),
                 qPrintable(why));
    }

    // The stable names under /dev/serial/by-id are long; they open like any other.
    void longDeviceNameOpens()
    {
        QTemporaryDir dir;
        LinkFixture f;
        QString link = dir.path() + "/usb-";
        link += QString(200 - link.size() - 11, 'x') + "-if00-port0";
        QCOMPARE(link.size(), 200);
        QVERIFY(QFile::link(QString::fromStdString(f.device.slavePath()), link));
        QCOMPARE(int(f.link.OpenPort(link.toStdString())), int(OpenResult::Opened));
        f.send(bytes({0x1B}));
        QCOMPARE(f.device.read(1), bytes({0x1B}));
    }

    // Out of descriptors after the port opened: the open box, and nothing left behind.
    void workerCreationFailureLeaksNothing()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime needs descriptors of its own while an exception unwinds.
        QSKIP("needs every descriptor to itself; the plain and unprivileged runs cover it");
#endif
        LinkFixture f;
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1; // room for the port alone
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const OpenResult result = f.link.OpenPort(f.device.slavePath());
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(int(result), int(OpenResult::CannotOpen));
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QVERIFY(!f.link.WorkersRunning());
        QVERIFY2(f.link.OpenFailureText().find("could not start its reader and writer")
                     != std::string::npos,
                 f.link.OpenFailureText().c_str());
        const int next = ::dup(0);
        QCOMPARE(next, lowestFree); // the port's descriptor was given back
        ::close(next);
        QVERIFY(f.open()); // and the port is free again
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

    // The device goes away while the program only listens: the link closes the port and
    // reports it once, without waiting for a command to fail.
    void unplugWhileListeningClosesAndReportsOnce()
    {
        LinkFixture f;
        QVERIFY(f.open());
        f.device.write(bytes({0xE0, 0x17, 0x8F}));
        QVERIFY(f.waitForLines(1));
        f.device.unplug();
        QVERIFY(pumpUntil(f.handOver, [&] { return !f.events.portsLost.empty(); }));
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.WorkersRunning());
        QCOMPARE(f.events.portsLost.size(), std::size_t(1));
        QVERIFY(f.events.portsLost[0].starts_with(f.device.slavePath() + ": "));
        QCOMPARE(f.events.sendFailures, 0);
        QCOMPARE(f.events.lines, std::vector<std::string> {"HEX<----: E0 17 8F"});
        f.send(bytes({0x1B})); // nothing to write to any more: refused at once, never queued
        QVERIFY(!f.link.FrameInFlight());
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        f.handOver.drain();
        QCOMPARE(f.events.sendFailures, 0);
        QCOMPARE(f.events.portsLost.size(), std::size_t(1));
    }

    // However the loss first shows (a read, or a write failing with EIO; an adapter's driver
    // may say ENODEV instead), the port is reported lost in the same words.
    void vanishedPortIsLostToReadAndWrite_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }
    void vanishedPortIsLostToReadAndWrite()
    {
        QFETCH(bool, writing);
        PtyPair device;
        serial::SerialPort port;
        PortFailure failure;
        QVERIFY(port.open(device.slavePath(), failure));
        device.unplug();
        std::uint8_t byte = 0x1B;
        const PortIo io = writing ? port.write(std::span<const std::uint8_t>(&byte, 1))
                                  : port.read(std::span<std::uint8_t>(&byte, 1));
        QCOMPARE(int(io.status), int(PortIo::Status::Lost));
        QVERIFY2(io.why.starts_with("the device hung up (unplugged?)"), io.why.c_str());
        port.close(true);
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

    // The moments of a frame and of its reply are the workers' own: a main thread that is busy
    // meanwhile does not stretch the round trip.
    void momentsAreTakenByTheWorkers()
    {
        LinkFixture f;
        f.router.registerDecoder(
            veskor::PendingFlag::ExpectValue, 0x27, [] {}, "Edit2");
        QVERIFY(f.open());
        const auto before = veskor::LinkClock::now();
        f.send(bytes({0x27}), veskor::PendingFlag::ExpectValue);
        QCOMPARE(f.device.read(1), bytes({0x27}));
        f.device.write(bytes({0x8F}));
        // The main thread, busy elsewhere, hands nothing over meanwhile; the reader still reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto busyUntil = veskor::LinkClock::now();
        QVERIFY(f.waitForLines(2));
        QCOMPARE(f.events.written.size(), std::size_t(1));
        QCOMPARE(f.events.written[0].bytes, bytes({0x27}));
        QVERIFY(f.events.written[0].at >= before);
        QVERIFY(f.events.written[0].at < busyUntil - std::chrono::milliseconds(50));
        QCOMPARE(f.events.reads.size(), std::size_t(1));
        QCOMPARE(f.events.reads[0].bytes, bytes({0x8F}));
        QVERIFY(f.events.reads[0].at < busyUntil - std::chrono::milliseconds(50));
        QCOMPARE(f.events.decodedInto, std::vector<std::string> {"Edit2"});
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

    // Bytes nobody asked for may gather between reads, but a frame going out ends that at once:
    // its reply is taken as it comes. The gather is made far longer than the wait here, so a
    // reply held by it could not pass.
    void replyIsNotHeldWhileAStreamGathers()
    {
        LinkFixture f;
        f.link.setReceiveGather(std::chrono::minutes(1));
        QVERIFY(f.open());
        f.device.write(bytes({0xE0}));
        QVERIFY(f.waitForLines(1)); // read at once; the next bytes now gather
        f.device.write(bytes({0x17, 0x8F}));
        f.send(bytes({0x27}), veskor::PendingFlag::ExpectValue);
        QCOMPARE(f.device.read(1), bytes({0x27}));
        f.device.write(bytes({0x5A}));
        QVERIFY(pumpUntil(
            f.handOver, [&] { return receivedBytes(f.events.lines).size() >= 4; }, 5000));
        QCOMPARE(receivedBytes(f.events.lines), bytes({0xE0, 0x17, 0x8F, 0x5A}));
    }

    // However much arrives at once, each read is its own pass of at most RxBuf's size:
    // nothing lost, nothing reordered, never 0 bytes.
    void largeBurstIsSplitAtBufferSize()
    {
        LinkFixture f;
        QVERIFY(f.open());
        const std::vector<uint8_t> burst = stream(0, 5000);
        f.device.write(burst);
        QVERIFY(
            pumpUntil(f.handOver, [&] { return receivedBytes(f.events.lines).size() >= 5000; }));
        for (const std::string &line : f.events.lines) {
            QVERIFY(line.size() >= 9 + 3);
            QVERIFY(line.size() <= std::size_t(9 + 3 * 1024));
        }
        QCOMPARE(receivedBytes(f.events.lines), burst);
    }

    // The main thread stalls for 3 s while the gateway sends at its line rate (22,727 B/s in
    // 64-byte bursts). A UART cannot wait: what the driver cannot hold is lost. The reader
    // keeps taking the bytes off the port, so the device never finds it full, and once the
    // main thread is back every byte is logged, in order.
    void mainThreadStallLosesNothing()
    {
        LinkFixture f;
        QVERIFY(f.open());
        const std::size_t total = std::size_t {3} * 22727;
        std::size_t sent = 0;
        const auto start = std::chrono::steady_clock::now();
        // No drain here: this loop is the main thread being busy.
        for (int burst = 0; sent < total; ++burst) {
            const std::vector<uint8_t> chunk
                = stream(sent, std::min<std::size_t>(64, total - sent));
            const std::size_t taken = f.device.writeWithoutWaiting(chunk);
            QCOMPARE(taken, chunk.size()); // the port never stopped taking bytes
            sent += taken;
            std::this_thread::sleep_until(start + std::chrono::microseconds(2816) * (burst + 1));
        }
        QVERIFY(
            pumpUntil(f.handOver, [&] { return receivedBytes(f.events.lines).size() >= total; }));
        QCOMPARE(receivedBytes(f.events.lines), stream(0, total));
        for (const std::string &line : f.events.lines)
            QVERIFY2(line.starts_with("HEX<----:"), line.c_str());
    }

    // A backlog that overflows all the same (here made tiny) drops what does not fit and
    // says how much, once per loss; what it kept arrives in order.
    void backlogOverflowReportsLostBytes()
    {
        LinkFixture f;
        f.link.setReceiveBacklog(4096);
        QVERIFY(f.open());
        const std::size_t total = std::size_t {256} * 1024;
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sent < total && std::chrono::steady_clock::now() < deadline) {
            sent += f.device.writeWithoutWaiting(
                stream(sent, std::min<std::size_t>(4096, total - sent)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCOMPARE(sent, total);
        std::uint64_t lost = 0;
        auto accounted = [&] {
            lost = 0;
            for (const std::string &line : f.events.lines) {
                if (line.starts_with("Lost "))
                    lost += std::stoull(line.substr(5));
            }
            return receivedBytes(f.events.lines).size() + lost;
        };
        QVERIFY(pumpUntil(f.handOver, [&] { return accounted() >= total; }));
        QCOMPARE(accounted(), total);
        QVERIFY(lost > 0);
        for (std::size_t i = 1; i < f.events.lines.size(); ++i) // one report per loss
            QVERIFY(!(f.events.lines[i - 1].starts_with("Lost ")
                      && f.events.lines[i].starts_with("Lost ")));
        // Every loss is reported once, between the bytes before and after it.
        const std::vector<uint8_t> kept = receivedBytes(f.events.lines);
        std::size_t position = 0;
        std::size_t keptIndex = 0;
        for (const std::string &line : f.events.lines) {
            if (line.starts_with("Lost ")) {
                position += std::stoull(line.substr(5));
                continue;
            }
            const std::vector<uint8_t> lineBytes = receivedBytes({line});
            for (uint8_t b : lineBytes) {
                QCOMPARE(b, static_cast<uint8_t>(position));
                QCOMPARE(b, kept[keptIndex]);
                ++position;
                ++keptIndex;
            }
        }
        QCOMPARE(std::string(lostBytesLine(7)),
                 std::string("Lost 7 received bytes: the program could not keep up and its "
                             "receive queue was full"));
    }

    // A routine that throws in a hand-over still lets its worker go: the link closes, the
    // failure is reported once, and later closes and connections work.
    void handOverThatThrowsClosesTheLink()
    {
        LinkFixture f;
        f.router.registerDecoder(PendingFlag::ExpectValue, 0x27,
                                 [] { throw std::runtime_error("decoder out of memory"); });
        QVERIFY(f.open());
        f.send(bytes({0x27}), PendingFlag::ExpectValue);
        QCOMPARE(f.device.read(1), bytes({0x27}));
        f.device.write(bytes({0x8F}));
        QVERIFY(pumpUntil(f.handOver, [&] { return !f.events.failures.empty(); }));
        QCOMPARE(f.events.failures, std::vector<std::string> {"decoder out of memory"});
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.WorkersRunning());
        f.link.ClosePort(); // returns at once
        QVERIFY(f.open());
        f.send(bytes({0x1B}));
        QCOMPARE(f.device.read(1), bytes({0x1B}));
        f.link.ClosePort();
        QCOMPARE(f.events.failures.size(), std::size_t(1));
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
        f.link.ClosePort();
        QVERIFY(!f.link.WorkersRunning());
        QVERIFY(f.open());
        QVERIFY(f.link.WorkersRunning());
        QCOMPARE(f.state.TxCount, 0);
        QCOMPARE(f.state.TxBuf[0], uint8_t(0));
        QCOMPARE(f.state.TxBuf[1], uint8_t(0));
        QCOMPARE(f.state.ExpectValue, uint8_t(0));
        QCOMPARE(f.state.CommonConfig, uint8_t(0x12));
        QCOMPARE(f.state.SpiMode, uint8_t(0x05));
    }

    // The port is given back as it was found: its settings, and no exclusive mode left on it
    // (which on a pty outlives the descriptor and locks out every user but root).
    void closeGivesThePortBack()
    {
        LinkFixture f;
        termios2 mine = deviceSettings(f.device);
        mine.c_cflag
            = (mine.c_cflag & ~static_cast<tcflag_t>(CBAUD | CSIZE | CSTOPB)) | BOTHER | CS7;
        mine.c_ispeed = mine.c_ospeed = 9600;
        mine.c_lflag |= ICANON | ECHO;
        QCOMPARE(::ioctl(f.device.master(), TCSETS2, &mine), 0);
        const termios2 before = deviceSettings(f.device);
        QVERIFY(f.open());
        QCOMPARE(deviceSettings(f.device).c_ospeed, 250000u);
        int exclusive = 0;
        QCOMPARE(::ioctl(f.state.hPort, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        f.send(bytes({0x1B}));
        QVERIFY(f.waitForLines(1));
        f.link.ClosePort();
        const termios2 after = deviceSettings(f.device);
        QCOMPARE(after.c_ospeed, before.c_ospeed);
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_oflag, before.c_oflag);
        const int next = ::open(f.device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(next >= 0);
        QCOMPARE(::ioctl(next, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
        ::close(next);
        QCOMPARE(f.device.read(1), bytes({0x1B}));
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
    // write ends, the loss is reported once (as a lost port, not as a failed frame), the
    // queued frames are dropped and nothing keeps a core busy.
    void unplugDuringBlockedWrite()
    {
        LinkFixture f;
        QVERIFY(f.open());
        QVERIFY(blockTheWriter(f));
        QVERIFY(f.link.FrameInFlight());
        const std::size_t logged = f.events.lines.size();
        f.device.unplug();
        QVERIFY(pumpUntil(f.handOver, [&] { return !f.events.portsLost.empty(); }));
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.FrameInFlight());
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        QCOMPARE(f.events.lines.size(), logged);
        if (!kUnderSanitizer) {
            const std::clock_t before = std::clock();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QVERIFY2(std::clock() - before < CLOCKS_PER_SEC / 10, "the link keeps a core busy");
        }
        f.handOver.drain();
        QCOMPARE(f.events.portsLost.size(), std::size_t(1));
        QCOMPARE(f.events.sendFailures, 0);
    }
};

QTEST_APPLESS_MAIN(TestLinkPort)
#include "test_link_port.moc"
