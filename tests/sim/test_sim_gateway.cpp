// The simulated gateway seen from the program's side of its pty: frames written to the slave,
// replies read back from it, the line settings and the injected faults.
#include "sim/gateway.h"
#include "slave_port.h"

#include <QTest>
#include <cerrno>
#include <memory>
#include <poll.h>

using vtsim::Gateway;
using vtsim::Model;

namespace {

constexpr int kWaitMs = 5000; // a bound for a failure, never an expected duration

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

QList<QByteArray> frames(std::initializer_list<std::initializer_list<int>> list)
{
    QList<QByteArray> result;
    for (const auto &frame : list)
        result.append(bytes(frame));
    return result;
}

QList<QByteArray> toFrames(const std::vector<std::vector<std::uint8_t>> &commands)
{
    QList<QByteArray> result;
    for (const auto &c : commands)
        result.append(
            QByteArray(reinterpret_cast<const char *>(c.data()), static_cast<qsizetype>(c.size())));
    return result;
}

QByteArray toBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(v.size()));
}

// "Read Firmware Version" and its fixed answer end every exchange: whatever arrives before the
// answer is what the frames under test gave, and a stray or missing byte shifts the answer.
const QByteArray kBarrier = bytes({0x1B});
const QByteArray kFirmware = bytes({0x01, 0x00});

} // namespace

class TestSimGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void frameAcrossWrites();
    void lineSettings_data();
    void lineSettings();
    void resetLineSettings();
    void scriptedReplies_data();
    void scriptedReplies();
    void noReply();
    void splitReply();
    void unsolicitedBytes();
    void reconnect();
    void unplugAndReplug();

private:
    // Writes `input` and the barrier; returns what came back before the barrier's answer.
    QByteArray exchange(const QByteArray &input, qsizetype expected);

    std::unique_ptr<Gateway> m_gateway;
    std::unique_ptr<SlavePort> m_slave;
};

void TestSimGateway::init()
{
    m_gateway = std::make_unique<Gateway>();
    std::string error;
    QVERIFY2(m_gateway->open(&error), error.c_str());
    m_slave = std::make_unique<SlavePort>(m_gateway->devicePath());
    QVERIFY2(m_slave->isOpen(), "the slave of the simulator's pty cannot be opened");
}

void TestSimGateway::cleanup()
{
    m_slave.reset();
    m_gateway.reset();
}

QByteArray TestSimGateway::exchange(const QByteArray &input, qsizetype expected)
{
    if (!m_slave->write(input + kBarrier))
        return "write failed";
    const QByteArray answer = m_slave->read(static_cast<int>(expected + kFirmware.size()), kWaitMs);
    if (!answer.endsWith(kFirmware))
        return "no barrier answer: " + answer.toHex(' ');
    return answer.chopped(kFirmware.size());
}

void TestSimGateway::commands_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("outside"); // pins of B, C, D; bit n: I/O line n as an input
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QByteArray>>("expectedFrames");

    const int vt5120 = static_cast<int>(Model::VT5120);
    const int vt5340 = static_cast<int>(Model::VT5340);
    auto row = [](const char *name, int model, int outside,
                  std::initializer_list<std::initializer_list<int>> input,
                  std::initializer_list<int> reply) {
        QByteArray all;
        for (const auto &frame : input)
            all += bytes(frame);
        QTest::newRow(name) << model << outside << all << bytes(reply) << frames(input);
    };

    // Line states: 0x0F is 0, 0x8F is 1.
    row("CS idles high", vt5340, 0, {{0x27}}, {0x8F});
    row("CS clear", vt5340, 0, {{0x25}, {0x27}}, {0x0F});
    row("CS set again", vt5340, 0, {{0x25}, {0x26}, {0x27}}, {0x8F});
    row("SS clear", vt5340, 0, {{0x47}, {0x49}}, {0x0F});
    row("SS set again", vt5340, 0, {{0x47}, {0x48}, {0x49}}, {0x8F});

    // Common configuration: the write frame is three commands, the last one an interface byte.
    row("config at power-up", vt5340, 0, {{0x1A}}, {0x00});
    row("write config 1W, Autoload, Reports", vt5340, 0, {{0x09}, {0x07}, {0x03}, {0x1A}}, {0x1C});
    row("write config SPI", vt5340, 0, {{0x0A}, {0x07}, {0x02}, {0x1A}}, {0x0A});
    row("write config none clears I2C", vt5340, 0,
        {{0x09}, {0x07}, {0x01}, {0x0A}, {0x08}, {0x00}, {0x1A}}, {0x00});
    row("reset keeps the interface", vt5340, 0, {{0x09}, {0x07}, {0x02}, {0x00}, {0x1A}}, {0x02});
    row("Reports then Autoload menu items", vt5340, 0, {{0x07}, {0x09}, {0x1A}}, {0x18});

    // SPI.
    row("SPI config", vt5340, 0, {{0x40, 0x05}, {0x41}}, {0x05});
    row("packet size", vt5340, 0, {{0x42, 0x0C}, {0x43}}, {0x0C});
    row("packet size 0 refused", vt5340, 0, {{0x42, 0x00}, {0x43}}, {0x08});
    row("default packet is one byte", vt5340, 0, {{0x44, 0x27}, {0x27}}, {0x8F});
    row("12-bit packet is two bytes", vt5340, 0, {{0x42, 0x0C}, {0x44, 0x12, 0x34}, {0x27}},
        {0x8F});
    row("64-bit fast send is eight bytes", vt5340, 0,
        {{0x42, 0x40}, {0x4C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, {0x27}}, {0x8F});

    // VT-5340 ports; the frame of "Set Init State" is four commands carried out in order.
    row("init state then read back", vt5340, 0,
        {{0x11, 0x04}, {0x0F, 0x3E}, {0x15, 0x00}, {0x13, 0xDC}, {0x12}, {0x10}, {0x16}, {0x14}},
        {0x04, 0x3E, 0x00, 0xDC});
    row("DDR and PORT of B", vt5340, 0, {{0x0B, 0x81}, {0x0D, 0x42}, {0x0C}, {0x0E}}, {0x81, 0x42});
    row("PIN B: outputs from PORT, inputs from outside", vt5340, 0x0F,
        {{0x0B, 0xF0}, {0x0D, 0xAA}, {0x17}}, {0xAF});
    row("PIN C", vt5340, 0x33, {{0x0F, 0x0F}, {0x11, 0xFF}, {0x18}}, {0x3F});
    row("PIN D all inputs", vt5340, 0x5A, {{0x15, 0xFF}, {0x19}}, {0x5A});

    // cmdExtended: two bytes, three for "Load IOG Time".
    row("IOG time", vt5340, 0, {{0x1D, 0x0E, 0x3C}, {0x1D, 0x0F}}, {0x3C});
    row("sub-commands are two bytes", vt5340, 0, {{0x1D, 0x00}, {0x1D, 0x09}, {0x1D, 0x0D}, {0x27}},
        {0x8F});

    row("bus commands with an argument", vt5340, 0,
        {{0x22, 0xA5}, {0x61, 0x3C}, {0x63, 0x0F}, {0x67, 0x3C}, {0x27}}, {0x8F});
    row("1-Wire timing is ten bytes", vt5340, 0,
        {{0x65, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, {0x27}}, {0x8F});
    row("unknown codes answer nothing", vt5340, 0, {{0x30}, {0xFF}, {0x1F}}, {});
    row("read error", vt5340, 0, {{0x04}}, {0x00});
    row("serial number", vt5340, 0, {{0x1E}}, {0x00, 0x00, 0x12, 0x34});

    // VT-5120: the same codes are one-byte line commands.
    row("I/O 0 output high", vt5120, 0, {{0x0B}, {0x0E}, {0x17}}, {0x8F});
    row("I/O 1 output low", vt5120, 0, {{0x0F}, {0x12}, {0x11}, {0x18}}, {0x0F});
    row("I/O 2 input reads outside", vt5120, 0x04, {{0x13}, {0x15}, {0x14}, {0x19}}, {0x8F});
    row("I/O 0 input ignores its latch", vt5120, 0x00, {{0x0E}, {0x17}}, {0x0F});
    row("VT-5120 has no extended command", vt5120, 0, {{0x1D}, {0x0F}}, {});
    row("VT-5120 has no serial number", vt5120, 0, {{0x1E}}, {});
}

void TestSimGateway::commands()
{
    QFETCH(int, model);
    QFETCH(int, outside);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, expectedFrames);

    m_gateway->setModel(static_cast<Model>(model));
    m_gateway->editState([outside](vtsim::DeviceState &s) {
        for (vtsim::Port &port : s.ports)
            port.input = static_cast<std::uint8_t>(outside);
        for (std::size_t n = 0; n < s.lines.size(); ++n)
            s.lines[n].input = (outside >> n) & 1;
    });

    QCOMPARE(exchange(input, reply.size()).toHex(' '), reply.toHex(' '));
    QCOMPARE(toFrames(m_gateway->commands()), expectedFrames + QList<QByteArray> {kBarrier});
    QCOMPARE(toBytes(m_gateway->received()), input + kBarrier);
    QCOMPARE(toBytes(m_gateway->sent()), reply + kFirmware);
}

// A frame cut over several reads is still one command, and the interface byte keeps its
// meaning when it arrives on its own.
void TestSimGateway::frameAcrossWrites()
{
    const QList<QByteArray> pieces {bytes({0x09}), bytes({0x07}), bytes({0x01}),
                                    bytes({0x0A}), bytes({0x08}), bytes({0x00}),
                                    bytes({0x1D}), bytes({0x0E}), bytes({0x3C, 0x1D})};
    std::size_t total = 0;
    for (const QByteArray &piece : pieces) {
        QVERIFY(m_slave->write(piece));
        total += static_cast<std::size_t>(piece.size());
        QVERIFY(m_gateway->waitForReceived(total, kWaitMs));
    }
    QCOMPARE(exchange(bytes({0x0F, 0x1A}), 2).toHex(' '), bytes({0x3C, 0x00}).toHex(' '));
    QCOMPARE(toFrames(m_gateway->commands()),
             frames({{0x09},
                     {0x07},
                     {0x01},
                     {0x0A},
                     {0x08},
                     {0x00},
                     {0x1D, 0x0E, 0x3C},
                     {0x1D, 0x0F},
                     {0x1A},
                     {0x1B}}));
}

void TestSimGateway::lineSettings_data()
{
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<bool>("standardCode");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");

    QTest::newRow("VT-5340 line") << 250000u << false << true << false << false;
    QTest::newRow("VT-5120 line") << 115200u << false << true << false << false;
    QTest::newRow("standard rate code") << 115200u << true << true << false << false;
    QTest::newRow("one stop bit, RTS/CTS") << 57600u << true << false << true << false;
    QTest::newRow("XON/XOFF") << 250000u << false << true << false << true;
}

void TestSimGateway::lineSettings()
{
    QFETCH(unsigned, baud);
    QFETCH(bool, standardCode);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    QVERIFY(m_slave->applySettings(baud, standardCode, twoStopBits, rtsCts, xonXoff));
    const vtsim::LineSettings s = m_gateway->lineSettings();
    QCOMPARE(s.baud, baud);
    QCOMPARE(s.dataBits, 8);
    QCOMPARE(s.parity, false);
    QCOMPARE(s.twoStopBits, twoStopBits);
    QCOMPARE(s.rtsCts, rtsCts);
    QCOMPARE(s.xonXoff, xonXoff);
}

// Settings outlive the program's close; the reset must bring back the fresh pty's default.
void TestSimGateway::resetLineSettings()
{
    const vtsim::LineSettings fresh {9600, 8, false, false, false, false};
    QVERIFY(m_gateway->lineSettings() == fresh);

    QVERIFY(m_slave->applySettings(250000, false, true, true, true));
    m_slave->close();
    QCOMPARE(m_gateway->lineSettings().baud, 250000u);

    m_gateway->resetLineSettings();
    QVERIFY(m_gateway->lineSettings() == fresh);

    // Still raw after the reset: a line feed goes out unchanged and the replies are not echoed.
    SlavePort again(m_gateway->devicePath());
    QVERIFY(again.isOpen());
    QVERIFY(again.write(bytes({0x0A, 0x27}) + kBarrier));
    QCOMPARE(again.read(3, kWaitMs).toHex(' '), bytes({0x8F, 0x01, 0x00}).toHex(' '));
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x0A, 0x27, 0x1B}));
}

void TestSimGateway::scriptedReplies_data()
{
    QTest::addColumn<QList<QByteArray>>("scripts");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("replaces one reply")
        << frames({{0xAB}}) << bytes({0x27, 0x27}) << bytes({0xAB, 0x8F});
    QTest::newRow("gives a silent command a reply")
        << frames({{0x55, 0x66}}) << bytes({0x20}) << bytes({0x55, 0x66});
    QTest::newRow("empty script silences one reply")
        << QList<QByteArray> {QByteArray()} << bytes({0x27, 0x27}) << bytes({0x8F});
    QTest::newRow("queued in order, state still changes")
        << frames({{0x01}, {0x02, 0x03}}) << bytes({0x26, 0x25, 0x27})
        << bytes({0x01, 0x02, 0x03, 0x0F});
    QTest::newRow("first command of a write-config frame")
        << frames({{0xEE}}) << bytes({0x0A, 0x08, 0x00, 0x1A}) << bytes({0xEE, 0x00});
}

void TestSimGateway::scriptedReplies()
{
    QFETCH(QList<QByteArray>, scripts);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);

    for (const QByteArray &script : scripts)
        m_gateway->scriptReply({script.begin(), script.end()});
    QCOMPARE(exchange(input, reply.size()).toHex(' '), reply.toHex(' '));
}

// Replies off: commands still take effect, and a scripted reply waits for replies to be on.
void TestSimGateway::noReply()
{
    m_gateway->setReplyEnabled(false);
    m_gateway->scriptReply({0x77});
    QVERIFY(m_slave->write(bytes({0x25, 0x27, 0x1A, 0x1B})));
    QVERIFY(m_gateway->waitForCommands(4, kWaitMs));

    m_gateway->setReplyEnabled(true);
    // Nothing came before these answers: the script is used now, then CS shows the clear.
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x77}).toHex(' '));
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
}

// The program must get the two parts in separate reads, so the second waits until the first
// has been read; a reply no longer than the first part leaves whole and keeps the split armed.
void TestSimGateway::splitReply()
{
    m_gateway->splitNextReply(1);
    QVERIFY(m_slave->write(bytes({0x27})));
    QCOMPARE(m_slave->read(1, kWaitMs).toHex(' '), bytes({0x8F}).toHex(' '));

    m_gateway->scriptReply({0x11, 0x22, 0x33});
    QVERIFY(m_slave->write(bytes({0x1A})));
    // Until the program reads, the first part is all that has gone out.
    QVERIFY(m_gateway->waitForSent(2, kWaitMs));
    QCOMPARE(toBytes(m_gateway->sent()), bytes({0x8F, 0x11}));
    QCOMPARE(m_slave->readOnce(kWaitMs).toHex(' '), bytes({0x11}).toHex(' '));
    QCOMPARE(m_slave->read(2, kWaitMs).toHex(' '), bytes({0x22, 0x33}).toHex(' '));

    // Only the next one: the one after leaves in one piece.
    QCOMPARE(exchange(QByteArray(), 0), QByteArray());
    QCOMPARE(toBytes(m_gateway->sent()), bytes({0x8F, 0x11, 0x22, 0x33, 0x01, 0x00}));
}

void TestSimGateway::unsolicitedBytes()
{
    m_gateway->send({0xA1, 0xB2});
    QCOMPARE(m_slave->read(2, kWaitMs).toHex(' '), bytes({0xA1, 0xB2}).toHex(' '));
    QVERIFY(m_gateway->waitForSent(2, kWaitMs));
    QCOMPARE(toBytes(m_gateway->sent()), bytes({0xA1, 0xB2}));
    QVERIFY(m_gateway->received().empty());
}

// The program disconnects and connects again: the gateway notices both and keeps serving.
void TestSimGateway::reconnect()
{
    QVERIFY(m_gateway->waitForSlaveOpen(true, kWaitMs));
    QCOMPARE(exchange(bytes({0x25}), 0), QByteArray());
    // Bytes written just before the close are still carried out.
    QVERIFY(m_slave->write(bytes({0x26})));
    m_slave->close();
    QVERIFY(m_gateway->waitForSlaveOpen(false, kWaitMs));
    QVERIFY(m_gateway->waitForReceived(3, kWaitMs));

    m_slave = std::make_unique<SlavePort>(m_gateway->devicePath());
    QVERIFY(m_slave->isOpen());
    QVERIFY(m_gateway->waitForSlaveOpen(true, kWaitMs));
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x8F}).toHex(' '));
}

// A pulled cable: the program's port hangs up for good; a new pty serves the same device.
void TestSimGateway::unplugAndReplug()
{
    QCOMPARE(exchange(bytes({0x25}), 0), QByteArray());
    m_gateway->unplug();
    QVERIFY(m_gateway->devicePath().empty());

    QVERIFY(m_slave->events(kWaitMs) & POLLHUP);
    const int result = m_slave->readResult();
    QVERIFY2(result == 0 || result == -EIO, QByteArray::number(result));
    QVERIFY(!m_slave->write(bytes({0x27})));

    std::string error;
    const std::string path = m_gateway->replug(&error);
    QVERIFY2(!path.empty(), error.c_str());
    QCOMPARE(m_gateway->devicePath(), path);
    m_slave = std::make_unique<SlavePort>(path);
    QVERIFY(m_slave->isOpen());
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x25, 0x1B, 0x27, 0x1B}));
}

QTEST_GUILESS_MAIN(TestSimGateway)
#include "test_sim_gateway.moc"
