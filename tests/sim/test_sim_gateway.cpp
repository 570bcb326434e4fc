// The simulated gateway seen from the program's side of its pty: frames written to the slave,
// replies read back from it, the line settings and the injected faults.
#include "sim_support.h"

#include <QStringList>
#include <QTest>
#include <cerrno>
#include <mutex>
#include <poll.h>

using namespace simtest;
using vtsim::Gateway;
using vtsim::Model;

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
    void wrongLine_data();
    void wrongLine();
    void scriptedReplies_data();
    void scriptedReplies();
    void noReply();
    void splitReply();
    void splitEveryReply();
    void extraBytes();
    void garbledReplies();
    void delayedReplies();
    void wireSpeed_data();
    void wireSpeed();
    void wireSpeedAnswersWhileReceiving();
    void flood();
    void unsolicitedBytes();
    void recordingOff();
    void observer();
    void reconnect();
    void unplugAndReplug();

private:
    QByteArray exchange(const QByteArray &input, qsizetype expected)
    {
        return m_bench.exchange(input, expected);
    }

    Bench m_bench;
    Gateway *m_gateway = nullptr;
    SlavePort *m_slave = nullptr;
};

void TestSimGateway::init()
{
    const std::string error = m_bench.open();
    QVERIFY2(error.empty(), error.c_str());
    m_gateway = m_bench.gateway.get();
    m_slave = m_bench.slave.get();
}

void TestSimGateway::cleanup()
{
    m_bench.close();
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

    // Lengths only: 0x22 answers its acknowledge (a NACK here: no START, nobody listens).
    row("bus commands with an argument", vt5340, 0,
        {{0x22, 0xA5}, {0x61, 0x3C}, {0x63, 0x0F}, {0x67, 0x3C}, {0x27}}, {0x8F, 0x8F});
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

    // Errors: 0x04 answers the last one and clears it.
    row("unknown code is error 01, read once", vt5340, 0, {{0x30}, {0x04}, {0x04}}, {0x01, 0x00});
    row("refused packet size is error 02", vt5340, 0, {{0x42, 0x41}, {0x04}}, {0x02});
    row("bad 1-Wire bit value is error 02", vt5340, 0, {{0x63, 0x55}, {0x04}}, {0x02});
    row("sub-command 0x10 is error 02", vt5340, 0, {{0x1D, 0x10}, {0x04}}, {0x02});
    row("VT-5340 code on VT-5120 is error 01", vt5120, 0, {{0x66}, {0x04}}, {0x01});
    row("I2C address not answered is error 03", vt5340, 0, {{0x20}, {0x22, 0xA2}, {0x21}, {0x04}},
        {0x8F, 0x03});

    // EPROM: save the configuration, change it, load it back.
    row("EPROM save and read", vt5340, 0,
        {{0x09},
         {0x07},
         {0x02},
         {0x40, 0x05},
         {0x42, 0x10},
         {0x05},
         {0x0A},
         {0x08},
         {0x01},
         {0x40, 0x00},
         {0x42, 0x08},
         {0x1A},
         {0x06},
         {0x1A},
         {0x41},
         {0x43}},
        {0x01, 0x1A, 0x05, 0x10});
    row("EPROM read of a new gateway", vt5340, 0, {{0x07}, {0x40, 0x03}, {0x06}, {0x1A}, {0x41}},
        {0x00, 0x00});
    row("SetIOG answers nothing", vt5120, 0, {{0x1C}}, {});
    row("programming sub-commands answer nothing", vt5340, 0,
        {{0x1D, 0x00}, {0x1D, 0x01}, {0x1D, 0x04}, {0x1D, 0x07}, {0x1D, 0x0A}, {0x1D, 0x0C}}, {});

    // I2C EEPROM at 0x50: every byte written answers its acknowledge, 0x0F for ACK.
    row("EEPROM write, then sequential read", vt5340, 0,
        {{0x20},
         {0x22, 0xA0},
         {0x22, 0x10},
         {0x22, 0x5A},
         {0x22, 0xC3},
         {0x21},
         {0x20},
         {0x22, 0xA0},
         {0x22, 0x10},
         {0x20},
         {0x22, 0xA1},
         {0x23},
         {0x24},
         {0x21}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x5A, 0xC3});
    row("EEPROM is erased to FF", vt5340, 0, {{0x20}, {0x22, 0xA1}, {0x23}, {0x23}},
        {0x0F, 0xFF, 0xFF});
    row("EEPROM write wraps in its page", vt5340, 0,
        {{0x20},
         {0x22, 0xA0},
         {0x22, 0x0E},
         {0x22, 0x01},
         {0x22, 0x02},
         {0x22, 0x03},
         {0x21},
         {0x20},
         {0x22, 0xA0},
         {0x22, 0x00},
         {0x20},
         {0x22, 0xA1},
         {0x24}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x03});
    row("EEPROM write without STOP is lost", vt5340, 0,
        {{0x20},
         {0x22, 0xA0},
         {0x22, 0x20},
         {0x22, 0x77},
         {0x20},
         {0x22, 0xA0},
         {0x22, 0x20},
         {0x20},
         {0x22, 0xA1},
         {0x24}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF});
    row("EEPROM stops sending after a NACK", vt5340, 0,
        {{0x20},
         {0x22, 0xA0},
         {0x22, 0x00},
         {0x22, 0x42},
         {0x21},
         {0x20},
         {0x22, 0xA0},
         {0x22, 0x00},
         {0x20},
         {0x22, 0xA1},
         {0x24},
         {0x23}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x42, 0xFF});
    row("reset abandons an I2C write", vt5340, 0,
        {{0x20},
         {0x22, 0xA0},
         {0x22, 0x00},
         {0x22, 0x11},
         {0x00},
         {0x21},
         {0x20},
         {0x22, 0xA0},
         {0x22, 0x00},
         {0x20},
         {0x22, 0xA1},
         {0x24}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0xFF});
    row("read without START gives FF", vt5340, 0, {{0x23}, {0x24}}, {0xFF, 0xFF});

    // SPI device behind SS: an ID read, an echo, nothing while SS is high.
    row("SPI ID read", vt5340, 0,
        {{0x47}, {0x42, 0x20}, {0x44, 0x9F, 0x00, 0x00, 0x00}, {0x46}, {0x45}, {0x48}},
        {0xFF, 0x5A, 0x40, 0x10});
    row("SPI ID byte by byte: exchanges continue the transaction", vt5340, 0,
        {{0x47}, {0x44, 0x9F}, {0x4A}, {0x4B}, {0x4B}, {0x4B}, {0x4B}},
        {0xFF, 0x5A, 0x40, 0x10, 0xFF});
    row("SPI SS rising ends the transaction", vt5340, 0,
        {{0x47}, {0x44, 0x9F}, {0x46}, {0x48}, {0x47}, {0x4A}}, {0xFF});
    row("SPI echo", vt5340, 0, {{0x47}, {0x42, 0x10}, {0x4C, 0x12, 0x34}, {0x45}}, {0x12, 0x34});
    row("SPI with SS high reads FF", vt5340, 0, {{0x42, 0x10}, {0x44, 0x12, 0x34}, {0x4A}},
        {0xFF, 0xFF});
    row("SPI read packet before any exchange", vt5340, 0, {{0x45}}, {0xFF});

    // 1-Wire: one-bit answers as line states (presence pulls the line to 0: 0x0F).
    row("1-Wire presence", vt5340, 0, {{0x60}}, {0x0F});
    row("1-Wire ROM read", vt5340, 0,
        {{0x60}, {0x61, 0x33}, {0x62}, {0x62}, {0x62}, {0x62}, {0x62}, {0x62}, {0x62}, {0x62}},
        {0x0F, 0x5D, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0xB6});
    row("1-Wire convert, then scratchpad with CRC", vt5340, 0,
        {{0x60},
         {0x61, 0xCC},
         {0x61, 0x44},
         {0x64},
         {0x60},
         {0x61, 0xCC},
         {0x61, 0xBE},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62}},
        {0x0F, 0x8F, 0x0F, 0x58, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x6C});
    row("1-Wire scratchpad before a conversion", vt5120, 0,
        {{0x60},
         {0x61, 0xCC},
         {0x61, 0xBE},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62},
         {0x62}},
        {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x66});
    // Skip ROM sent bit by bit (0xCC, low bit first), the temperature's low byte read so.
    row("1-Wire bits both ways", vt5340, 0,
        {{0x60},       {0x61, 0xCC}, {0x61, 0x44}, {0x60},       {0x63, 0xF0}, {0x63, 0xF0},
         {0x63, 0x0F}, {0x63, 0x0F}, {0x63, 0xF0}, {0x63, 0xF0}, {0x63, 0x0F}, {0x63, 0x0F},
         {0x61, 0xBE}, {0x64},       {0x64},       {0x64},       {0x64},       {0x64},
         {0x64},       {0x64},       {0x64}},
        {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x8F, 0x8F, 0x0F, 0x8F, 0x0F});
    row("1-Wire match ROM, write the user bytes", vt5340, 0,
        {{0x60},       {0x61, 0x55}, {0x61, 0x5D}, {0x61, 0xA1}, {0x61, 0xB2}, {0x61, 0xC3},
         {0x61, 0xD4}, {0x61, 0xE5}, {0x61, 0xF6}, {0x61, 0xB6}, {0x61, 0x4E}, {0x61, 0x11},
         {0x61, 0x22}, {0x61, 0x33}, {0x60},       {0x61, 0xCC}, {0x61, 0xBE}, {0x62},
         {0x62},       {0x62},       {0x62},       {0x62}},
        {0x0F, 0x0F, 0x00, 0x00, 0x11, 0x22, 0x33});
    row("1-Wire match of another ROM: silent", vt5340, 0,
        {{0x60},
         {0x61, 0x55},
         {0x61, 0x5D},
         {0x61, 0xA1},
         {0x61, 0xB2},
         {0x61, 0xC3},
         {0x61, 0xD4},
         {0x61, 0xE5},
         {0x61, 0xF6},
         {0x61, 0x00},
         {0x61, 0xBE},
         {0x62}},
        {0x0F, 0xFF});
    row("1-Wire read slot without a reset", vt5340, 0, {{0x62}, {0x64}}, {0xFF, 0x8F});
    row("1-Wire timing table at power-up", vt5340, 0, {{0x66}},
        {0x06, 0x40, 0x3C, 0x0A, 0x09, 0x37, 0x00, 0x3C, 0x46});
    row("1-Wire timing table loaded", vt5340, 0,
        {{0x65, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, {0x66}},
        {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    row("1-Wire pulse resets the sensor, answers nothing", vt5340, 0,
        {{0x60}, {0x61, 0x33}, {0x69}, {0x61, 0x33}, {0x62}, {0x6A}, {0x62}}, {0x0F, 0x5D, 0xFF});
}

void TestSimGateway::commands()
{
    QFETCH(int, model);
    QFETCH(int, outside);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, expectedFrames);

    QVERIFY(m_bench.useModel(static_cast<Model>(model)));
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
    Gateway other; // the bench has set its own gateway's line already
    QVERIFY(other.open());
    QVERIFY(other.lineSettings() == fresh);

    QVERIFY(m_slave->applySettings(250000, false, true, true, true));
    m_slave->close();
    QCOMPARE(m_gateway->lineSettings().baud, 250000u);

    m_gateway->resetLineSettings();
    QVERIFY(m_gateway->lineSettings() == fresh);

    // Still raw after the reset: a line feed goes out unchanged and nothing is echoed. At
    // 9600 baud the gateway misreads each byte and answers it with one scrambled byte.
    SlavePort again(m_gateway->devicePath());
    QVERIFY(again.isOpen());
    QVERIFY(again.write(bytes({0x0A, 0x27}) + kBarrier));
    QCOMPARE(again.read(3, kWaitMs).toHex(' '), bytes({0x0C, 0xB8, 0x84}).toHex(' '));
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x0A, 0x27, 0x1B}));
}

// A line the model does not run at: the gateway cannot read the program's bytes, carries
// nothing out and answers garbage; set right, it works and tells of the line error once.
void TestSimGateway::wrongLine_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<bool>("twoStopBits");

    const int vt5120 = static_cast<int>(Model::VT5120);
    const int vt5340 = static_cast<int>(Model::VT5340);
    QTest::newRow("VT-5340 at VT-5120's rate") << vt5340 << 115200u << true;
    QTest::newRow("VT-5120 at VT-5340's rate") << vt5120 << 250000u << true;
    QTest::newRow("VT-5340, one stop bit") << vt5340 << 250000u << false;
    QTest::newRow("VT-5120, one stop bit") << vt5120 << 115200u << false;
    QTest::newRow("a terminal's 9600") << vt5340 << 9600u << true;
}

void TestSimGateway::wrongLine()
{
    QFETCH(int, model);
    QFETCH(unsigned, baud);
    QFETCH(bool, twoStopBits);

    m_gateway->setModel(static_cast<Model>(model));
    QVERIFY(m_slave->applySettings(baud, false, twoStopBits, false, false));
    QVERIFY(!m_gateway->lineMatches());
    // CS clear, read CS, read version: at the right rate 0x0F 0x01 0x00.
    QVERIFY(m_slave->write(bytes({0x25, 0x27, 0x1B})));
    QCOMPARE(m_slave->read(3, kWaitMs).toHex(' '), bytes({0xF8, 0xB8, 0x84}).toHex(' '));
    QVERIFY(m_gateway->commands().empty());
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x25, 0x27, 0x1B}));
    QVERIFY(m_gateway->state().cs);

    QVERIFY(m_bench.applyModelLine());
    QVERIFY(m_gateway->lineMatches());
    QCOMPARE(exchange(bytes({0x04, 0x04, 0x27}), 3).toHex(' '),
             bytes({0x04, 0x00, 0x8F}).toHex(' '));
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
    QCOMPARE(m_gateway->unsentCount(), std::size_t(2));
    QCOMPARE(m_slave->readOnce(kWaitMs).toHex(' '), bytes({0x11}).toHex(' '));
    QCOMPARE(m_slave->read(2, kWaitMs).toHex(' '), bytes({0x22, 0x33}).toHex(' '));
    QCOMPARE(m_gateway->unsentCount(), std::size_t(0));

    // Only the next one: the one after leaves in one piece.
    QCOMPARE(exchange(QByteArray(), 0), QByteArray());
    QCOMPARE(toBytes(m_gateway->sent()), bytes({0x8F, 0x11, 0x22, 0x33, 0x01, 0x00}));
}

// Every reply in two parts, not just the next one.
void TestSimGateway::splitEveryReply()
{
    m_gateway->setSplitEveryReply(1);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(m_slave->write(kBarrier));
        QCOMPARE(m_slave->readOnce(kWaitMs).toHex(' '), bytes({0x01}).toHex(' '));
        QCOMPARE(m_slave->readOnce(kWaitMs).toHex(' '), bytes({0x00}).toHex(' '));
    }
    m_gateway->clearFaults();
    QCOMPARE(m_slave->write(kBarrier), true);
    QCOMPARE(m_slave->read(2, kWaitMs).toHex(' '), kFirmware.toHex(' '));
}

// Extra bytes follow a reply that exists: once, or every time.
void TestSimGateway::extraBytes()
{
    m_gateway->appendToNextReply({0x55});
    QCOMPARE(exchange(bytes({0x25, 0x27}), 2).toHex(' '), bytes({0x0F, 0x55}).toHex(' '));
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));

    m_gateway->setExtraBytes({0xAA, 0xBB});
    QVERIFY(m_slave->write(bytes({0x27, 0x1B})));
    QCOMPARE(m_slave->read(7, kWaitMs).toHex(' '),
             bytes({0x0F, 0xAA, 0xBB, 0x01, 0x00, 0xAA, 0xBB}).toHex(' '));
    m_gateway->clearFaults();
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
}

// Wrong bytes on every reply, the barrier's included; the commands still take effect.
void TestSimGateway::garbledReplies()
{
    m_gateway->setGarble(true);
    QVERIFY(m_slave->write(bytes({0x25, 0x27, 0x1B})));
    QCOMPARE(m_slave->read(3, kWaitMs).toHex(' '), bytes({0xAC, 0xDC, 0x5C}).toHex(' '));
    QVERIFY(!m_gateway->state().cs);
    m_gateway->clearFaults();
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
}

// Replies are held while commands go on being carried out; they keep their order and go
// when their time comes (here: when the fault is cleared, or after a short delay).
void TestSimGateway::delayedReplies()
{
    m_gateway->setReplyDelay(3'600'000);
    QVERIFY(m_slave->write(bytes({0x27, 0x25, 0x27, 0x1B})));
    QVERIFY(m_gateway->waitForCommands(4, kWaitMs));
    QVERIFY(!m_gateway->state().cs);
    QCOMPARE(m_gateway->sentCount(), std::size_t(0));
    QCOMPARE(m_gateway->unsentCount(), std::size_t(4));
    QCOMPARE(m_slave->events(0) & POLLIN, 0);
    m_gateway->clearFaults();
    QCOMPARE(m_slave->read(4, kWaitMs).toHex(' '), bytes({0x8F, 0x0F, 0x01, 0x00}).toHex(' '));
    QCOMPARE(m_gateway->unsentCount(), std::size_t(0));

    m_gateway->setReplyDelay(20);
    QCOMPARE(exchange(bytes({0x26, 0x27}), 1).toHex(' '), bytes({0x8F}).toHex(' '));
}

// At the speed of the wire, bytes cannot cross the line faster than their byte time: twenty
// commands and their replies take at least the twenty bytes in plus the last reply byte out
// (a bound that holds however loaded the machine is). The replies are the same as without.
void TestSimGateway::wireSpeed_data()
{
    QTest::addColumn<Model>("model");
    QTest::addColumn<std::chrono::nanoseconds>("byteTime");
    QTest::newRow("VT-5340, 250000 bit/s") << Model::VT5340 << std::chrono::nanoseconds(44'000);
    QTest::newRow("VT-5120, 115200 bit/s") << Model::VT5120 << std::chrono::nanoseconds(95'486);
}
void TestSimGateway::wireSpeed()
{
    QFETCH(Model, model);
    QFETCH(std::chrono::nanoseconds, byteTime);
    m_gateway->setModel(model);
    QVERIFY(m_slave->applySettings(modelBaud(model), false, true, false, false));
    m_gateway->setWireSpeed(true);
    constexpr int kCommands = 20;
    const QByteArray commands(kCommands, char(0x1A));
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(m_slave->write(commands));
    const QByteArray replies = m_slave->read(kCommands, kWaitMs);
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(replies, QByteArray(kCommands, char(0x00)));
    QVERIFY2(took >= (kCommands + 1) * byteTime,
             qPrintable(QString::number(std::chrono::duration<double, std::micro>(took).count())));
    m_gateway->setWireSpeed(false);
    QCOMPARE(exchange(bytes({0x1B}), 2).toHex(' '), bytes({0x01, 0x00}).toHex(' '));
}

// The line is full duplex: a reply turns round after its own command, while the commands
// written behind it are still arriving (here 88 ms of I2C STARTs, which answer
// nothing), as a gateway's UART keeps receiving while it answers.
void TestSimGateway::wireSpeedAnswersWhileReceiving()
{
    QVERIFY(m_slave->applySettings(modelBaud(Model::VT5340), false, true, false, false));
    m_gateway->setWireSpeed(true);
    constexpr int kBehind = 2000;
    QVERIFY(m_slave->write(QByteArray(1, char(0x1A)) + QByteArray(kBehind, char(0x20))));
    QCOMPARE(m_slave->read(1, kWaitMs), QByteArray(1, char(0x00)));
    QVERIFY(m_gateway->received().size() < std::size_t {1 + kBehind});
    QVERIFY(m_gateway->waitForReceived(1 + kBehind, kWaitMs));
    m_gateway->setWireSpeed(false);
}

// A flood: unsolicited bytes counting up, none lost or out of order, until it is stopped;
// what it queued before the stop still comes ahead of the next reply.
void TestSimGateway::flood()
{
    m_gateway->setFlood(50'000);
    const QByteArray flood = m_slave->read(600, kWaitMs);
    QVERIFY(flood.size() >= 600);
    for (int i = 0; i < flood.size(); ++i)
        QCOMPARE(static_cast<std::uint8_t>(flood[i]), static_cast<std::uint8_t>(i));

    m_gateway->setFlood(0);
    QVERIFY(m_slave->write(kBarrier));
    QByteArray tail;
    while (!tail.endsWith(kFirmware)) {
        const QByteArray more = m_slave->readOnce(kWaitMs);
        QVERIFY2(!more.isEmpty(), "no answer after the flood");
        tail += more;
    }
    tail.chop(kFirmware.size());
    for (int i = 0; i < tail.size(); ++i)
        QCOMPARE(static_cast<std::uint8_t>(tail[i]), static_cast<std::uint8_t>(flood.size() + i));
}

// Recording off for a long session: nothing kept, the counts and waits still work.
void TestSimGateway::recordingOff()
{
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x8F}).toHex(' '));
    m_gateway->setRecording(false);
    QVERIFY(!m_gateway->isRecording());
    QVERIFY(m_gateway->received().empty());
    QVERIFY(m_gateway->commands().empty());
    QVERIFY(m_gateway->sent().empty());

    QCOMPARE(exchange(bytes({0x25, 0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
    QVERIFY(m_gateway->waitForReceived(5, kWaitMs));
    QVERIFY(m_gateway->waitForCommands(5, kWaitMs));
    QVERIFY(m_gateway->waitForSent(6, kWaitMs));
    QCOMPARE(m_gateway->receivedCount(), std::size_t(5));
    QCOMPARE(m_gateway->commandCount(), std::size_t(5));
    QCOMPARE(m_gateway->sentCount(), std::size_t(6));
    QVERIFY(m_gateway->received().empty());
    QVERIFY(m_gateway->sent().empty());

    m_gateway->setRecording(true);
    m_gateway->clearReceived();
    m_gateway->clearSent();
    QCOMPARE(exchange(bytes({0x26}), 0), QByteArray());
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x26, 0x1B}));
    QCOMPARE(m_gateway->receivedCount(), std::size_t(2));
    QCOMPARE(toBytes(m_gateway->sent()), kFirmware);
}

// What a tool sees: commands, replies after faults, reports, and misread bytes, in order.
void TestSimGateway::observer()
{
    QStringList seen;
    std::mutex mutex;
    m_gateway->setObserver([&](Gateway::TraceKind kind, std::span<const std::uint8_t> data) {
        static const char *const kNames[] = {"command", "answer", "report", "misread"};
        std::lock_guard lock(mutex);
        seen << QString::fromLatin1(kNames[static_cast<int>(kind)]) + ' '
                + QString::fromLatin1(toBytes({data.begin(), data.end()}).toHex(' '));
    });
    m_gateway->appendToNextReply({0x55});
    QCOMPARE(exchange(bytes({0x07, 0x27}), 2).toHex(' '), bytes({0x8F, 0x55}).toHex(' '));
    m_gateway->setPortInput(vtsim::PortB, 0x01);
    QCOMPARE(m_slave->read(3, kWaitMs).toHex(' '), bytes({0xE0, 0x17, 0x01}).toHex(' '));
    QVERIFY(m_slave->applySettings(9600, false, true, false, false));
    QVERIFY(m_slave->write(bytes({0x27})));
    QCOMPARE(m_slave->read(1, kWaitMs).toHex(' '), bytes({0xB8}).toHex(' '));
    m_gateway->setObserver({});

    std::lock_guard lock(mutex);
    QCOMPARE(seen,
             (QStringList {"command 07", "command 27", "answer 8f 55", "command 1b", "answer 01 00",
                           "report e0 17 01", "misread 27"}));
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

    QVERIFY(m_bench.reopenSlave().empty());
    m_slave = m_bench.slave.get();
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
    QVERIFY(m_bench.reopenSlave().empty());
    m_slave = m_bench.slave.get();
    QCOMPARE(exchange(bytes({0x27}), 1).toHex(' '), bytes({0x0F}).toHex(' '));
    QCOMPARE(toBytes(m_gateway->received()), bytes({0x25, 0x1B, 0x27, 0x1B}));
}

QTEST_GUILESS_MAIN(TestSimGateway)
#include "test_sim_gateway.moc"
