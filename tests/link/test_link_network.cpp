// Ports on another machine: the link against Debian's ser2net in front of a pseudo-terminal
// (the test plays the gateway on its master), and against a server of the test's own that
// answers by a script, for what ser2net cannot be made to do (refuse, confirm another rate, cut
// sequences into single bytes).
#include "link/hex_line.h"
#include "link/network_port.h"
#include "link_fixture.h"
#include "loopback_socket.h"
#include "ser2net_server.h"

#include <QTest>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veskor;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char *text)
{
    const QByteArray array = QByteArray::fromHex(text);
    return Bytes(array.begin(), array.end());
}

bool contains(const Bytes &haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end())
        != haystack.end();
}

// Waits, running the hand-overs, until a port on another machine has been reached or given up.
bool waitUntilConnected(LinkFixture &f, int timeoutMs = 10000)
{
    return pumpUntil(
        f.handOver, [&] { return !f.link.IsConnecting(); }, timeoutMs);
}

// OpenPort, and the attempt it starts, to its end: true when the port is up.
bool reach(LinkFixture &f, const std::string &name)
{
    return f.link.OpenPort(name) == OpenResult::Opened && waitUntilConnected(f)
        && f.events.openFailures.empty() && f.link.IsOpen();
}

// A TCP server of the test's own on 127.0.0.1 that plays a serial port server by a script: it
// accepts one client, sends `greeting`, and answers each `Rule` once its request has arrived.
// Silent, it never takes the client from the queue, as a server that hangs; turning the client
// away, it ends its side of the connection after the greeting (and reads on, so that the end
// is an orderly one, not a reset).
class ScriptedServer
{
public:
    struct Rule
    {
        Bytes when;
        Bytes answer;
    };

    // Slow to close: it ends its side a moment after the client's end, as a busy server does.
    enum class Mode { Serve, Silent, TurnAway, SlowToClose };

    ScriptedServer(Bytes greeting, std::vector<Rule> rules, Mode mode = Mode::Serve)
        : m_greeting(std::move(greeting))
        , m_rules(std::move(rules))
        , m_mode(mode)
        , m_stop(::eventfd(0, EFD_CLOEXEC))
    {
        if (mode != Mode::Silent)
            m_thread = std::thread([this] { serve(); });
    }

    ~ScriptedServer()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_stop);
    }

    std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(m_listener.port()); }
    std::string rawName() const { return "tcp://127.0.0.1:" + std::to_string(m_listener.port()); }
    // The server has ended its side after the client ended its own.
    bool endedItsSide() const { return m_ended.load(); }
    bool accepted() const { return m_accepted.load(); }

    // A client is waiting to be taken, or has been.
    bool waitForClient(int timeoutMs = 5000) const
    {
        return m_accepted.load() || m_listener.clientWaiting(timeoutMs);
    }

    // Sends `bytes` to the client once there is one, one TCP segment per byte when
    // `bytewise`; false once the client has gone.
    bool send(const Bytes &bytes, bool bytewise = false)
    {
        return QTest::qWaitFor([&] { return m_accepted.load(); }, 5000) && sendNow(bytes, bytewise);
    }

    Bytes received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    // From now on nothing more is read: what the client sends piles up in the connection.
    void stopReading() { m_reading.store(false); }

    bool waitForReceived(const Bytes &bytes, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return contains(received(), bytes); }, timeoutMs);
    }

private:
    bool sendNow(const Bytes &bytes, bool bytewise = false)
    {
        std::lock_guard lock(m_sendMutex);
        const std::size_t step = bytewise ? 1 : std::max<std::size_t>(bytes.size(), 1);
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            if (::send(m_client, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL)
                < 0)
                return false;
            if (bytewise) // each byte its own segment, and for the client its own read
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void serve()
    {
        pollfd waiting[2] = {{m_listener.fd(), POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(waiting, 2, -1) <= 0 || waiting[1].revents != 0)
            return;
        m_client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_accepted.store(true);
        sendNow(m_greeting);
        if (m_mode == Mode::TurnAway)
            ::shutdown(m_client, SHUT_WR);
        std::vector<bool> fired(m_rules.size(), false);
        for (;;) {
            pollfd fds[2] = {{m_reading.load() ? m_client : -1, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
                return;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(m_client, buffer, sizeof buffer, 0);
            if (n == 0) {
                // The client's end: a server ends its side too.
                if (m_mode == Mode::SlowToClose)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                m_ended.store(true);
                ::shutdown(m_client, SHUT_WR);
                return;
            }
            if (n < 0)
                return;
            Bytes all;
            {
                std::lock_guard lock(m_mutex);
                m_received.insert(m_received.end(), buffer, buffer + n);
                all = m_received;
            }
            for (std::size_t i = 0; i < m_rules.size(); ++i) {
                if (!fired[i] && contains(all, m_rules[i].when)) {
                    fired[i] = true;
                    sendNow(m_rules[i].answer);
                }
            }
        }
    }

    Bytes m_greeting;
    std::vector<Rule> m_rules;
    const Mode m_mode;
    LoopbackSocket m_listener {true};
    int m_client = -1;
    const int m_stop;
    std::atomic<bool> m_accepted {false};
    std::atomic<bool> m_reading {true};
    std::atomic<bool> m_ended {false};
    mutable std::mutex m_mutex;
    std::mutex m_sendMutex;
    Bytes m_received;
    std::thread m_thread;
};

// What ser2net sends first, and how it answers the queries and the settings of a VT-5340
// line (it leaves DTR and RTS unanswered, as in front of a pseudo-terminal).
const Bytes kGreeting = hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c");
const std::vector<ScriptedServer::Rule> kQueryAnswers = {
    {hex("fffa2c0100000000fff0"), hex("fffa2c6500002580fff0")},
    {hex("fffa2c0200fff0"), hex("fffa2c6608fff0")},
    {hex("fffa2c0300fff0"), hex("fffa2c6701fff0")},
    {hex("fffa2c0400fff0"), hex("fffa2c6801fff0")},
    {hex("fffa2c0500fff0"), hex("fffa2c6901fff0")},
};
const ScriptedServer::Rule kRate = {hex("fffa2c010003d090fff0"), hex("fffa2c650003d090fff0")};
const std::vector<ScriptedServer::Rule> kLineAnswers = {
    {hex("fffa2c0208fff0"), hex("fffa2c6608fff0")}, {hex("fffa2c0301fff0"), hex("fffa2c6701fff0")},
    {hex("fffa2c0402fff0"), hex("fffa2c6802fff0")}, {hex("fffa2c0501fff0"), hex("fffa2c6901fff0")},
    {hex("fffa2c0c03fff0"), hex("fffa2c7003fff0")},
};

std::vector<ScriptedServer::Rule> rules(std::initializer_list<ScriptedServer::Rule> extra)
{
    std::vector<ScriptedServer::Rule> out = kQueryAnswers;
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), kLineAnswers.begin(), kLineAnswers.end());
    return out;
}

} // namespace

class TestLinkNetwork : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("rfc2217");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("rfc2217 by number")
            << "rfc2217://192.168.1.20:2217" << true << true << "192.168.1.20" << 2217;
        QTest::newRow("rfc2217 by name")
            << "rfc2217://rack-box.lab:4001" << true << true << "rack-box.lab" << 4001;
        QTest::newRow("scheme in capitals") << "RFC2217://gw:1" << true << true << "gw" << 1;
        QTest::newRow("raw tcp") << "tcp://10.0.0.7:65535" << true << false << "10.0.0.7" << 65535;
        QTest::newRow("IPv6 in brackets")
            << "rfc2217://[::1]:2217" << true << true << "::1" << 2217;
        QTest::newRow("no port") << "rfc2217://gw" << false << true << "" << 0;
        QTest::newRow("empty port") << "rfc2217://gw:" << false << true << "" << 0;
        QTest::newRow("port 0") << "rfc2217://gw:0" << false << true << "" << 0;
        QTest::newRow("port too large") << "rfc2217://gw:65536" << false << true << "" << 0;
        QTest::newRow("port not a number") << "tcp://gw:telnet" << false << false << "" << 0;
        QTest::newRow("no host") << "tcp://:2217" << false << false << "" << 0;
        QTest::newRow("space in the host") << "rfc2217://g w:2217" << false << true << "" << 0;
        QTest::newRow("trailing space") << "rfc2217://gw:2217 " << false << true << "" << 0;
        QTest::newRow("a path after it") << "rfc2217://gw:2217/x" << false << true << "" << 0;
        QTest::newRow("IPv6 without brackets") << "rfc2217://::1:2217" << false << true << "" << 0;
        QTest::newRow("IPv6 without port") << "rfc2217://[::1]" << false << true << "" << 0;
        QTest::newRow("host too long")
            << "rfc2217://" + QString(254, 'a') + ":1" << false << true << "" << 0;
    }
    void addresses()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(bool, rfc2217);
        QFETCH(QString, host);
        QFETCH(int, port);
        QVERIFY(net::isNetworkName(name.toStdString()));
        const std::optional<net::Address> address = net::parseAddress(name.toStdString());
        QCOMPARE(address.has_value(), valid);
        if (!address)
            return;
        QCOMPARE(address->protocol == net::Address::Protocol::Rfc2217, rfc2217);
        QCOMPARE(QString::fromStdString(address->host), host);
        QCOMPARE(int(address->port), port);
    }

    // A name that is not SCHEME://HOST:PORT is refused at once, like a bad device name.
    void badNameFailsAtOnce()
    {
        LinkFixture f;
        QCOMPARE(int(f.link.OpenPort("rfc2217://gateway")), int(OpenResult::CannotOpen));
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QVERIFY(!f.link.IsConnecting());
        QVERIFY(!f.link.WorkersRunning());
        QVERIFY2(f.link.OpenFailureText().find("not a network port name") != std::string::npos,
                 f.link.OpenFailureText().c_str());
    }

    // What the device behind ser2net sees once the link has set the line.
    void lineSettingsThroughSer2net_data()
    {
        QTest::addColumn<int>("hardware");
        QTest::addColumn<uint>("baud");
        QTest::newRow("VT-5120") << 1 << 115200u;
        QTest::newRow("VT-5340") << 2 << 250000u;
    }
    void lineSettingsThroughSer2net()
    {
        QFETCH(int, hardware);
        QFETCH(uint, baud);
        LinkFixture f;
        f.state.Hardware = hardware;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        const termios2 tio = deviceSettings(f.device);
        QCOMPARE(tio.c_ospeed, baud);
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
        QVERIFY(tio.c_cflag & CSTOPB);
        QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
        QCOMPARE(f.state.Dcb.BaudRate, baud);
        QVERIFY(f.link.WorkersRunning());
        QVERIFY(f.events.lines.empty()); // nothing to say about a port that does what it is told
    }

    // 0xFF is doubled on the wire both ways and arrives as one byte, whatever surrounds it.
    void ffBytesBothWays_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("one FF") << QByteArray::fromHex("ff") << QByteArray::fromHex("ff");
        QTest::newRow("FF FF") << QByteArray::fromHex("22ffff") << QByteArray::fromHex("ffff");
        QTest::newRow("FF among bytes that look like Telnet")
            << QByteArray::fromHex("fffbfffdfaf0ff00") << QByteArray::fromHex("fffa2cfff0fffe");
    }
    void ffBytesBothWays()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, reply);
        LinkFixture f;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        const Bytes sent(frame.begin(), frame.end());
        f.send(sent);
        QCOMPARE(f.device.read(sent.size()), sent);
        QVERIFY(f.waitForLines(1));
        QCOMPARE(f.events.lines.at(0), hexLine(kTxPrefix, sent.data(), sent.size()));
        const Bytes answer(reply.begin(), reply.end());
        f.device.write(answer);
        QVERIFY(pumpUntil(f.handOver,
                          [&] { return receivedBytes(f.events.lines).size() >= answer.size(); }));
        QCOMPARE(receivedBytes(f.events.lines), answer);
        QVERIFY(f.device.read(1, 100).empty()); // nothing more reached the device
    }

    // Everything the gateway sends, as fast as it goes through the server, is logged once and
    // in order.
    void floodThroughSer2netInOrder()
    {
        LinkFixture f;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        const std::size_t total = std::size_t {512} * 1024;
        std::thread gateway([&] { f.device.write(stream(0, total)); });
        const bool all = pumpUntil(
            f.handOver, [&] { return receivedBytes(f.events.lines).size() >= total; }, 60000);
        gateway.join();
        QVERIFY(all);
        QCOMPARE(receivedBytes(f.events.lines), stream(0, total));
    }

    // Frames issued before the server is reached go out once it is, in their order.
    void framesIssuedWhileConnectingWait()
    {
        LinkFixture f;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QCOMPARE(int(f.link.OpenPort(server.name())), int(OpenResult::Opened));
        QVERIFY(f.link.IsConnecting());
        f.send(bytes({0x20}));
        f.send(bytes({0x22, 0xA5}), PendingFlag::ExpectValue);
        QVERIFY(waitUntilConnected(f));
        QVERIFY(f.waitForLines(2));
        QCOMPARE(f.device.read(3), bytes({0x20, 0x22, 0xA5}));
        QCOMPARE(f.events.lines.at(0), std::string("HEX---->: 20"));
        QCOMPARE(f.events.lines.at(1), std::string("HEX---->: 22 A5"));
        QCOMPARE(f.state.ExpectValue, uint8_t(1));
    }

    // The server goes away mid-session: reported once as a lost port, the link closed.
    void serverStoppedMidSession()
    {
        LinkFixture f;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        f.device.write(bytes({0x8F}));
        QVERIFY(f.waitForLines(1));
        server.stop();
        QVERIFY(pumpUntil(f.handOver, [&] { return !f.events.portsLost.empty(); }));
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.WorkersRunning());
        QCOMPARE(f.events.portsLost.size(), std::size_t(1));
        QVERIFY2(f.events.portsLost[0].starts_with(server.name() + ": "),
                 f.events.portsLost[0].c_str());
        QCOMPARE(f.events.sendFailures, 0);
    }

    // Each way of not reaching the server: Opened at first, then the open box through
    // openFailed, with a log text that says why; nothing left running.
    void unreachable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("refused") << "refused"
                                 << "the connection was refused";
        QTest::newRow("unresolvable") << "rfc2217://gateway.invalid:2217"
                                      << "the host was not found";
    }
    void unreachable()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        const LoopbackSocket closed(false); // nothing listens on its port
        if (name == "refused")
            name = QString("rfc2217://127.0.0.1:%1").arg(closed.port());
        LinkFixture f;
        QCOMPARE(int(f.link.OpenPort(name.toStdString())), int(OpenResult::Opened));
        f.send(bytes({0x1B})); // waits, and goes nowhere
        QVERIFY(waitUntilConnected(f));
        QCOMPARE(f.events.openFailures, std::vector<OpenResult> {OpenResult::CannotOpen});
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QVERIFY(!f.link.WorkersRunning());
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        const QString text = QString::fromStdString(f.link.OpenFailureText());
        QVERIFY2(text.startsWith("Cannot open " + name) && text.contains(why), qPrintable(text));
        QVERIFY(f.events.lines.empty());
    }

    // A second client of a server port in use is turned away: the open box, as for a local
    // port another program holds.
    void portInUseOnTheServer()
    {
        LinkFixture first;
        Ser2net server(first.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(first, server.name()), server.output().c_str());
        LinkFixture second;
        QCOMPARE(int(second.link.OpenPort(server.name())), int(OpenResult::Opened));
        QVERIFY(waitUntilConnected(second));
        QCOMPARE(second.events.openFailures, std::vector<OpenResult> {OpenResult::CannotOpen});
        const std::string text = second.link.OpenFailureText();
        // Its words ("Port already in use") are quoted when they arrive: the server closes
        // with our requests unread, and the reset that follows may discard them first.
        QVERIFY2(text.find("the server closed the connection") != std::string::npos, text.c_str());
        first.send(bytes({0x1B})); // the first is untouched
        QCOMPARE(first.device.read(1), bytes({0x1B}));
    }

    // Disconnect while the server has not answered yet: the attempt ends at once, without a
    // box, without waiting for its time-out, and the next Connect works.
    void disconnectWhileConnecting()
    {
        LinkFixture f;
        ScriptedServer silent({}, {}, ScriptedServer::Mode::Silent);
        QCOMPARE(int(f.link.OpenPort(silent.name())), int(OpenResult::Opened));
        QVERIFY(f.link.IsConnecting());
        QVERIFY(f.link.IsOpen());
        QVERIFY(silent.waitForClient());
        f.send(bytes({0x1B}));
        QCOMPARE(f.link.FramesWaiting(), std::size_t(1));
        const auto start = std::chrono::steady_clock::now();
        f.link.ClosePort();
        QVERIFY(std::chrono::steady_clock::now() - start < net::NetworkPort::kAnswerTimeout);
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.IsConnecting());
        QVERIFY(!f.link.WorkersRunning());
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        f.handOver.drain();
        QVERIFY(f.events.openFailures.empty());
        QVERIFY(f.events.lines.empty());
        QCOMPARE(f.events.sendFailures, 0);

        Ser2net server(f.device.slavePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        f.send(bytes({0x1B}));
        QCOMPARE(f.device.read(1), bytes({0x1B}));
    }

    // What the server answers decides the box: no port control is "cannot read settings",
    // a rate not confirmed, or another rate confirmed, is "cannot apply settings".
    void serverAnswers_data()
    {
        QTest::addColumn<int>("script");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("why");
        QTest::newRow("refuses port control")
            << 0 << int(OpenResult::CannotReadSettings)
            << "does not let its serial port be set (RFC 2217): it refused the option";
        QTest::newRow("confirms another rate")
            << 1 << int(OpenResult::CannotApplySettings)
            << "refused the gateway's line settings: the server set the rate (bit/s) to 9600, "
               "not 250000";
        QTest::newRow("turns the client away")
            << 3 << int(OpenResult::CannotOpen)
            << "no connection: the server closed the connection, saying \"Port already in use\"";
        QTest::newRow("does not confirm the rate")
            << 2 << int(OpenResult::CannotApplySettings)
            << "the server did not confirm the rate (bit/s) 250000 within 3 s";
    }
    void serverAnswers()
    {
        QFETCH(int, script);
        QFETCH(int, result);
        QFETCH(QString, why);
        std::unique_ptr<ScriptedServer> server;
        if (script == 0)
            server = std::make_unique<ScriptedServer>(hex("fffe2c"), kQueryAnswers);
        else if (script == 1)
            server = std::make_unique<ScriptedServer>(
                kGreeting, rules({{kRate.when, hex("fffa2c6500002580fff0")}}));
        else if (script == 2)
            server = std::make_unique<ScriptedServer>(kGreeting, rules({}));
        else
            server = std::make_unique<ScriptedServer>(
                hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c" // ser2net's greeting, then
                    "506f727420616c726561647920696e207573650d0a"), // "Port already in use"
                std::vector<ScriptedServer::Rule> {}, ScriptedServer::Mode::TurnAway);
        LinkFixture f;
        QCOMPARE(int(f.link.OpenPort(server->name())), int(OpenResult::Opened));
        QVERIFY(waitUntilConnected(f));
        QCOMPARE(f.events.openFailures, std::vector<OpenResult> {OpenResult(result)});
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.WorkersRunning());
        const QString text = QString::fromStdString(f.link.OpenFailureText());
        QVERIFY2(text.contains(why), qPrintable(text));
    }

    // Bytes of the gateway that follow the purge's answer in the same segment are the
    // gateway's first reply: kept. What came before it is dropped.
    void bytesAroundThePurgeAnswer()
    {
        std::vector<ScriptedServer::Rule> script = rules({kRate});
        script.back().answer = hex("55 fffa2c7003fff0 8f");
        ScriptedServer server(kGreeting, script);
        LinkFixture f;
        QVERIFY(reach(f, server.name()));
        QVERIFY(f.waitForLines(1));
        QCOMPARE(f.events.lines, std::vector<std::string> {"HEX<----: 8F"});
    }

    // Mid-session the server may talk protocol at any point, cut into single bytes: none of it
    // is logged, a read that brings only protocol logs nothing, the option change is answered,
    // and a data 0xFF cut from its double is still one byte.
    void protocolMidSessionInSingleBytes()
    {
        ScriptedServer server(kGreeting, rules({kRate}));
        LinkFixture f;
        QVERIFY(reach(f, server.name()));
        server.send(hex("fffa2c6b30fff0"), true); // a modem state notification alone
        server.send(hex("41 ff ff fffb01 42 fffa2c6a60fff0 ff ff 43"), true);
        QVERIFY(pumpUntil(f.handOver, [&] { return receivedBytes(f.events.lines).size() >= 5; }));
        QCOMPARE(receivedBytes(f.events.lines), hex("41ff42ff43"));
        for (const std::string &line : f.events.lines)
            QVERIFY2(line.size() > 9, "an empty read was logged");
        QVERIFY(server.waitForReceived(hex("fffe01"))); // DONT ECHO
    }

    // Frames full of 0xFF written while the reader answers a flood of negotiation: every
    // answer stands between whole escaped bytes, so the server reads back exactly the frames.
    void answersNeverSplitAFrame()
    {
        ScriptedServer server(kGreeting, rules({kRate}));
        LinkFixture f;
        QVERIFY(reach(f, server.name()));
        const std::size_t setUp = server.received().size();
        Bytes offers;
        for (int i = 0; i < 200; ++i) {
            const Bytes offer = hex("fffb05fffc05"); // WILL, WONT an unwanted option
            offers.insert(offers.end(), offer.begin(), offer.end());
        }
        const Bytes frame(1024, 0xFF);
        std::thread noise([&] { server.send(offers); });
        for (int i = 0; i < 50; ++i)
            f.send(frame);
        QVERIFY(f.waitForLines(50, 20000));
        noise.join();
        Bytes wire;
        const Bytes escaped(2048, 0xFF);
        QVERIFY(QTest::qWaitFor(
            [&] {
                wire = server.received();
                return wire.size() - setUp >= 50 * escaped.size() + std::size_t {200} * 3;
            },
            10000));
        // What arrived after the set-up: each frame doubled, and 200 refusals, DONT 05, that
        // stand between pairs.
        wire.erase(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(setUp));
        Bytes data;
        std::size_t refusals = 0;
        for (std::size_t at = 0; at < wire.size();) {
            if (wire[at] == 0xFF && at + 2 < wire.size() && wire[at + 1] == 0xFE
                && wire[at + 2] == 0x05) {
                ++refusals;
                at += 3;
            } else {
                QVERIFY2(wire[at] == 0xFF && at + 1 < wire.size() && wire[at + 1] == 0xFF,
                         qPrintable(QString("broken pair at %1").arg(at)));
                data.push_back(0xFF);
                at += 2;
            }
        }
        QCOMPARE(refusals, std::size_t(200));
        QCOMPARE(data.size(), 50 * frame.size());
    }

    // The server stops reading: the writer sits in a write the connection cannot take, and
    // Disconnect ends it, the frame reported failed once and the frames behind it dropped.
    void disconnectDuringBlockedWrite()
    {
        ScriptedServer server(kGreeting, rules({kRate}));
        LinkFixture f;
        QVERIFY(reach(f, server.name()));
        server.stopReading();
        QVERIFY(blockTheWriter(f, 30000)); // more than both ends of a local connection hold
        QVERIFY(f.link.FrameInFlight());
        QVERIFY(f.link.FramesWaiting() > 0);
        f.link.ClosePort();
        QCOMPARE(f.state.hPort, kInvalidHandle);
        QCOMPARE(f.link.FramesWaiting(), std::size_t(0));
        QVERIFY(pumpUntil(f.handOver, [&] { return f.events.sendFailures == 1; }));
        QVERIFY(f.events.portsLost.empty());
    }

    // rfc2217:// that names a raw TCP port: nothing is sent before the server has spoken
    // Telnet, since every byte would reach the gateway as a command. A server that stays
    // silent, or whose first bytes are data, gets the settings box and a line naming tcp://.
    void noTelnetBeforeTheServerSpeaks_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("why");
        QTest::newRow("silent") << "silent"
                                << "it started no Telnet negotiation within 3 s, as a raw TCP "
                                   "port does (nothing was sent to it)";
        QTest::newRow("data first") << "data first"
                                    << "it sent data instead of starting a Telnet negotiation";
        QTest::newRow("ser2net raw TCP port") << "ser2net"
                                              << "it started no Telnet negotiation within 3 s";
    }
    void noTelnetBeforeTheServerSpeaks()
    {
        QFETCH(QString, server);
        QFETCH(QString, why);
        LinkFixture f;
        std::unique_ptr<ScriptedServer> scripted;
        std::unique_ptr<Ser2net> ser2net;
        std::string name;
        if (server == "ser2net") {
            ser2net = std::make_unique<Ser2net>(f.device.slavePath(), Ser2net::Kind::RawTcp,
                                                "250000n82");
            name = "rfc2217://127.0.0.1:" + std::to_string(ser2net->port());
        } else {
            // A gateway's report, as a raw port hands it on.
            scripted = std::make_unique<ScriptedServer>(
                server == "silent" ? Bytes {} : hex("e0178f"), kQueryAnswers);
            name = scripted->name();
        }
        QCOMPARE(int(f.link.OpenPort(name)), int(OpenResult::Opened));
        QVERIFY(waitUntilConnected(f));
        QCOMPARE(f.events.openFailures, std::vector<OpenResult> {OpenResult::CannotReadSettings});
        QVERIFY(!f.link.IsOpen());
        const QString text = QString::fromStdString(f.link.OpenFailureText());
        QVERIFY2(text.contains(why) && text.contains("tcp://HOST:PORT"), qPrintable(text));
        if (scripted) {
            QVERIFY(scripted->accepted());
            QCOMPARE(scripted->received(), Bytes {});
        } else {
            QCOMPARE(f.device.read(1, 200), Bytes {}); // the gateway got nothing
        }
    }

    // A server that keeps sending data while the link waits for its answers: each answer's
    // time limit holds all the same, and the attempt ends with the settings box.
    void answerLimitKeptWhileTheServerTalks()
    {
        ScriptedServer server(kGreeting, {});
        LinkFixture f;
        QCOMPARE(int(f.link.OpenPort(server.name())), int(OpenResult::Opened));
        std::atomic<bool> talking {true};
        std::thread chatter([&] {
            const Bytes data(16384, 0x55);
            while (talking.load() && server.send(data)) { }
        });
        const bool ended = waitUntilConnected(f, 20000);
        talking.store(false);
        chatter.join();
        QVERIFY(ended);
        QCOMPARE(f.events.openFailures, std::vector<OpenResult> {OpenResult::CannotReadSettings});
        const QString text = QString::fromStdString(f.link.OpenFailureText());
        QVERIFY2(text.contains("no answer within 3 s"), qPrintable(text));
    }

    // A server that floods negotiation requests and never reads: the answers owed to it are
    // bounded; beyond that the connection ends as a lost port, with the reason.
    void negotiationFloodFromAServerThatNeverReads()
    {
        ScriptedServer server(kGreeting, rules({kRate}));
        LinkFixture f;
        QVERIFY(reach(f, server.name()));
        server.stopReading();
        std::atomic<bool> flooding {true};
        std::thread flood([&] {
            Bytes requests;
            for (int i = 0; i < 4096; ++i) {
                const Bytes request = hex("fffd63"); // DO an option nobody wants
                requests.insert(requests.end(), request.begin(), request.end());
            }
            // Far more than both ends of a local connection hold, yet a bound for the test.
            for (std::size_t sent = 0; flooding.load() && sent < (std::size_t {256} << 20);
                 sent += requests.size()) {
                if (!server.send(requests))
                    break;
            }
        });
        const bool lost = pumpUntil(
            f.handOver, [&] { return !f.events.portsLost.empty(); }, 60000);
        flooding.store(false);
        flood.join();
        QVERIFY(lost);
        QCOMPARE(f.events.portsLost.size(), std::size_t(1));
        QVERIFY2(f.events.portsLost[0].find("reads none of the answers") != std::string::npos,
                 f.events.portsLost[0].c_str());
        QVERIFY(!f.link.IsOpen());
        QVERIFY(!f.link.WorkersRunning());
    }

    // Disconnect returns once the server has ended its side too: a server of one client at a
    // time turns away a connection made before it has seen the last one end, and the next
    // Connect (or veskor-cli run again at once) would be that connection.
    void closeWaitsForTheServersEnd_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::newRow("tcp://") << true;
        QTest::newRow("rfc2217://") << false;
    }
    void closeWaitsForTheServersEnd()
    {
        QFETCH(bool, raw);
        ScriptedServer server(raw ? Bytes {} : kGreeting, raw ? rules({}) : rules({kRate}),
                              ScriptedServer::Mode::SlowToClose);
        LinkFixture f;
        QVERIFY(reach(f, raw ? server.rawName() : server.name()));
        f.send(bytes({0x1B}));
        QVERIFY(server.waitForReceived(bytes({0x1B})));
        f.link.ClosePort();
        QVERIFY(server.endedItsSide());
    }

    // A raw TCP port: the server's configuration sets the line, the link says so once, and
    // bytes pass exactly as they are, 0xFF undoubled.
    void rawTcpPort()
    {
        LinkFixture f;
        Ser2net server(f.device.slavePath(), Ser2net::Kind::RawTcp, "250000n82");
        QVERIFY2(reach(f, server.name()), server.output().c_str());
        QVERIFY(f.waitForLines(1));
        QVERIFY2(f.events.lines.at(0).starts_with(server.name()
                                                  + ": a raw TCP port, no line "
                                                    "control"),
                 f.events.lines.at(0).c_str());
        QVERIFY(f.events.lines.at(0).find("250000 bit/s") != std::string::npos);
        // Set by the server when it takes the connection, which the client cannot see.
        QTRY_COMPARE(deviceSettings(f.device).c_ospeed, 250000u);
        f.send(bytes({0xFF, 0x22, 0xFF}));
        QCOMPARE(f.device.read(3), bytes({0xFF, 0x22, 0xFF}));
        QCOMPARE(f.device.read(1, 100), Bytes {});
        f.device.write(bytes({0xFF, 0xFB, 0x01}));
        QVERIFY(pumpUntil(f.handOver, [&] { return receivedBytes(f.events.lines).size() >= 3; }));
        QCOMPARE(receivedBytes(f.events.lines), bytes({0xFF, 0xFB, 0x01}));
        QCOMPARE(std::count_if(f.events.lines.begin(), f.events.lines.end(),
                               [](const std::string &line) {
                                   return line.find("raw TCP") != std::string::npos;
                               }),
                 1);
    }
};

QTEST_APPLESS_MAIN(TestLinkNetwork)
#include "test_link_network.moc"
