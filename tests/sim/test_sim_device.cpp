// The simulated gateway's device model beyond its replies: what commands leave in its state,
// the reports of input changes, a power cycle, and the outside world of the 1-Wire sensor.
#include "sim_support.h"

#include <QTest>

using namespace simtest;
using vtsim::DeviceState;
using vtsim::Gateway;
using vtsim::Model;

namespace {

// Drives a simulated gateway through its pty and checks what lies behind the replies. A data
// function lists rows of command bytes and expected results; its test runs once for each row, on a
// gateway that init() opens and cleanup() destroys, so no state passes between rows. Where only
// state matters, the test writes, waits for a number of commands and reads the gateway's state.
// Elsewhere it uses the bench's exchange(), whose closing firmware request proves that the earlier
// commands are done before the test touches the gateway directly.
const int kVt5120 = static_cast<int>(Model::VT5120);
const int kVt5340 = static_cast<int>(Model::VT5340);

QByteArray joined(std::initializer_list<std::initializer_list<int>> list)
{
    QByteArray all;
    for (const auto &frame : list)
        all += bytes(frame);
    return all;
}

// The state that a row names; -1 for a name the table does not know.
int stateField(const DeviceState &s, const QString &name)
{
    if (name == "strongPullUp")
        return s.strongPullUp;
    if (name == "programMode")
        return static_cast<int>(s.programMode);
    if (name == "iogPulses")
        return static_cast<int>(s.iogPulses);
    if (name == "pgOutput")
        return s.pgOutput;
    if (name == "pgDdr")
        return s.pgDdr;
    // The rest of the name is a hexadecimal index: "sub08" reads counter 8, and "eeprom@10" below
    // reads address 0x10, which is 16.
    if (name.startsWith("sub"))
        return static_cast<int>(s.subCommandCount.at(name.mid(3).toUInt(nullptr, 16)));
    if (name.startsWith("eeprom@"))
        return s.eeprom.memory.at(name.mid(7).toUInt(nullptr, 16));
    // No row expects -1, so a misspelt name fails its row.
    return -1;
}

} // namespace

class TestSimDevice : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        const std::string error = m_bench.open();
        QVERIFY2(error.empty(), error.c_str());
    }
    void cleanup() { m_bench.close(); }

    void stateEffects_data();
    void stateEffects();
    void reports_data();
    void reports();
    void powerCycle_data();
    void powerCycle();
    void sensor_data();
    void sensor();
    void resetStateForgetsMemories();

private:
    Bench m_bench;
};

// What commands that answer nothing leave behind.
void TestSimDevice::stateEffects_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("commands");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");

    // The number of inner lists becomes the number of commands to wait for, so each list must hold
    // exactly one command. One list too many in a row and the wait times out; two commands in one
    // list and the state may be read too early.
    auto row
        = [](const char *name, int model, std::initializer_list<std::initializer_list<int>> input,
             const char *field, int expected) {
              QTest::newRow(name) << model << joined(input) << static_cast<int>(input.size())
                                  << QString(field) << expected;
          };
    row("strong pull-up held after 0x67", kVt5340, {{0x67, 0x3C}}, "strongPullUp", 1);
    row("strong pull-up off by 0x68", kVt5340, {{0x67, 0x3C}, {0x68}}, "strongPullUp", 0);
    row("strong pull-up ended by a bus reset", kVt5340, {{0x67, 0x3C}, {0x60}}, "strongPullUp", 0);
    row("strong pull-up ended by a read slot", kVt5340, {{0x67, 0x3C}, {0x64}}, "strongPullUp", 0);
    row("strong pull-up ended by the gateway's reset", kVt5340, {{0x67, 0x3C}, {0x00}},
        "strongPullUp", 0);
    row("strong pull-up kept by the timing table", kVt5340, {{0x67, 0x3C}, {0x66}}, "strongPullUp",
        1);

    // In these rows programMode is 0 outside programming, 1 in HVP mode and 2 in PIC mode.
    row("HVP mode entered", kVt5340, {{0x1D, 0x00}}, "programMode", 1);
    row("HVP mode left by the initial-state frame", kVt5340,
        {{0x1D, 0x00}, {0x11, 0x04}, {0x0F, 0x3E}, {0x15, 0x00}, {0x13, 0xDC}}, "programMode", 0);
    row("PIC mode entered Vdd-first", kVt5340, {{0x1D, 0x05}}, "programMode", 2);
    // The same kind of port frame ends HVP mode in the row above, but with these values it must
    // leave PIC mode alone.
    row("PIC mode kept by the PIC initial-state frame", kVt5340,
        {{0x1D, 0x04}, {0x11, 0x00}, {0x0F, 0x30}}, "programMode", 2);
    row("PIC mode left Vpp-last", kVt5340, {{0x1D, 0x04}, {0x1D, 0x06}}, "programMode", 0);
    row("PIC mode left Vdd-last", kVt5340, {{0x1D, 0x05}, {0x1D, 0x07}}, "programMode", 0);
    row("reset leaves programming mode", kVt5340, {{0x1D, 0x00}, {0x00}}, "programMode", 0);

    row("SetIOG pulses counted", kVt5120, {{0x1C}, {0x1C}}, "iogPulses", 2);
    // Sub-command 0x03 goes first and must not add to the counter of 0x08.
    row("WR 10 ms pulses counted", kVt5340, {{0x1D, 0x03}, {0x1D, 0x08}, {0x1D, 0x08}}, "sub08", 2);
    row("PAGEL pulse counted", kVt5340, {{0x1D, 0x01}}, "sub01", 1);
    row("PG port set", kVt5340, {{0x1D, 0x0A}}, "pgOutput", 1);
    row("PG port cleared", kVt5340, {{0x1D, 0x0A}, {0x1D, 0x0B}}, "pgOutput", 0);
    row("PG DDR set", kVt5340, {{0x1D, 0x0C}}, "pgDdr", 1);
    row("PG DDR cleared", kVt5340, {{0x1D, 0x0C}, {0x1D, 0x0D}}, "pgDdr", 0);
    // 0x20 is START, 0x21 is STOP and 0x22 sends one byte: the device address 0xA0, the memory
    // address 0x10, then the data 0x5A.
    row("EEPROM programmed at STOP", kVt5340,
        {{0x20}, {0x22, 0xA0}, {0x22, 0x10}, {0x22, 0x5A}, {0x21}}, "eeprom@10", 0x5A);
    // Without the 0x21 the byte is still pending, and the cell reads as erased, 0xFF.
    row("EEPROM not programmed before STOP", kVt5340,
        {{0x20}, {0x22, 0xA0}, {0x22, 0x10}, {0x22, 0x5A}}, "eeprom@10", 0xFF);
}

void TestSimDevice::stateEffects()
{
    QFETCH(int, model);
    QFETCH(QByteArray, input);
    QFETCH(int, commands);
    QFETCH(QString, field);
    QFETCH(int, expected);

    // The model and its line rate must be set before the write, because a gateway on the wrong
    // line misreads the bytes and carries out nothing.
    QVERIFY(m_bench.useModel(static_cast<Model>(model)));
    QVERIFY(m_bench.slave->write(input));
    // A successful write only means that the bytes are in the pty. Replies to these commands, such
    // as the EEPROM's acknowledges, are left unread.
    QVERIFY(m_bench.gateway->waitForCommands(static_cast<std::size_t>(commands), kWaitMs));
    QCOMPARE(stateField(m_bench.gateway->state(), field), expected);
}

// Reports: an input change the gateway sees, while Reports is on, sends 0xE0, the code that
// reads that input, the new reading. Rows: enabling frames, preparing frames, a change made
// before the enabling frames (never reported), the change, and the report.
void TestSimDevice::reports_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("enable");
    QTest::addColumn<QByteArray>("prepare");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("report");

    auto row = [](const char *name, int model, std::initializer_list<std::initializer_list<int>> on,
                  std::initializer_list<std::initializer_list<int>> prepare, const char *before,
                  const char *change, std::initializer_list<int> report) {
        QTest::newRow(name) << model << joined(on) << joined(prepare) << QString(before)
                            << QString(change) << bytes(report);
    };
    row("VT-5120 input line goes high", kVt5120, {{0x07}}, {}, "", "line 1 1", {0xE0, 0x18, 0x8F});
    row("VT-5120 input line goes low", kVt5120, {{0x07}}, {}, "line 2 1", "line 2 0",
        {0xE0, 0x19, 0x0F});
    row("VT-5120 the same level again", kVt5120, {{0x07}}, {}, "line 0 1", "line 0 1", {});
    row("VT-5120 an output line", kVt5120, {{0x07}}, {{0x0F}}, "", "line 1 1", {});
    row("VT-5120 Reports off", kVt5120, {}, {}, "", "line 1 1", {});
    row("Reports by the write-config frame", kVt5120, {{0x0A, 0x07, 0x00}}, {}, "", "line 0 1",
        {0xE0, 0x17, 0x8F});
    row("Reports disabled again", kVt5120, {{0x07}, {0x08}}, {}, "", "line 0 1", {});
    row("Reports cleared by a reset", kVt5120, {{0x07}, {0x00}}, {}, "", "line 0 1", {});
    // The reading mixes both sources: the upper four pins are outputs and give 0xA0 from PORT, the
    // lower four are inputs and give 0x0F from outside, together 0xAF.
    row("VT-5340 input pins of C", kVt5340, {{0x07}}, {{0x0F, 0xF0}, {0x11, 0xA0}}, "", "port 1 0F",
        {0xE0, 0x18, 0xAF});
    row("VT-5340 port D", kVt5340, {{0x07}}, {}, "", "port 2 81", {0xE0, 0x19, 0x81});
    row("VT-5340 output pins only", kVt5340, {{0x07}}, {{0x0B, 0xFF}}, "", "port 0 0F", {});
    // Pins 4 to 7 are outputs and they alone change outside; the input pins stay 0, so the reading
    // is the same as before.
    row("VT-5340 outside change on an output pin", kVt5340, {{0x07}}, {{0x0B, 0xF0}}, "",
        "port 0 F0", {});
    row("VT-5340 has no I/O lines", kVt5340, {{0x07}}, {}, "", "line 1 1", {});
}

void TestSimDevice::reports()
{
    QFETCH(int, model);
    QFETCH(QByteArray, enable);
    QFETCH(QByteArray, prepare);
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(QByteArray, report);

    Gateway &g = *m_bench.gateway;
    // A change is "line <n> <0 or 1>" or "port <n> <hex value>". An empty text does nothing, which
    // lets a row leave out the earlier change.
    auto apply = [&g](const QString &what) {
        const QStringList words = what.split(' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const uint index = words[1].toUInt();
        if (words[0] == "line")
            g.setInputLevel(index, words[2] == "1");
        else
            g.setPortInput(static_cast<vtsim::PortIndex>(index),
                           static_cast<std::uint8_t>(words[2].toUInt(nullptr, 16)));
    };
    QVERIFY(m_bench.useModel(static_cast<Model>(model)));
    // Directions are set while Reports is still off, so neither this step nor the earlier change
    // can send a report.
    QCOMPARE(m_bench.exchange(prepare, 0), QByteArray());
    apply(before);
    // This exchange returns after Reports is on; without that wait the change could overtake the
    // enabling frame and go unreported.
    QCOMPARE(m_bench.exchange(enable, 0), QByteArray());
    // For a row with no report, the barrier's answer must come first, so silence is proved without
    // waiting for a timeout.
    apply(change);
    // The report was queued before the barrier went out, so it comes ahead of its answer.
    QCOMPARE(m_bench.exchange(QByteArray(), report.size()).toHex(' '), report.toHex(' '));
}

// Power off and on: the memories and the outside world stay, the rest starts afresh, and a
// saved configuration with Autoload comes back by itself.
void TestSimDevice::powerCycle_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("afterPowerCycle"); // 0x1A, 0x41, 0x43, 0x27, 0x17 PIN B

    // The first byte adds up Autoload 0x10, Reports 0x08 and interface 0x02 to 0x1A. The next two
    // are the saved SPI configuration and packet size.
    QTest::newRow("Autoload saved")
        << bytes({0x09, 0x07, 0x02}) << bytes({0x1A, 0x05, 0x10, 0x8F, 0x3C});
    // The configuration was saved here too, but without Autoload it is not loaded: the packet size
    // is back at its default of 8. CS and PIN B read the same in both rows.
    QTest::newRow("without Autoload")
        << bytes({0x0A, 0x07, 0x02}) << bytes({0x00, 0x00, 0x08, 0x8F, 0x3C});
}

void TestSimDevice::powerCycle()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, afterPowerCycle);

    Gateway &g = *m_bench.gateway;
    // Set before Reports is turned on by the configuration, or a report would arrive among the
    // acknowledges.
    g.setPortInput(vtsim::PortB, 0x3C);
    // 0x05 saves the configuration, so it must follow the frames that set it. CS low and port B as
    // outputs come after the save, and the power cycle must undo them: CS reads 0x8F again, and
    // PIN B shows the outside 0x3C.
    const QByteArray prepare = config
        + joined({{0x40, 0x05},
                  {0x42, 0x10},
                  {0x05},
                  {0x25},
                  {0x0B, 0xFF},
                  {0x20},
                  {0x22, 0xA0},
                  {0x22, 0x07},
                  {0x22, 0x99},
                  {0x21}});
    // The three answers are the acknowledges of the three 0x22 bytes.
    QCOMPARE(m_bench.exchange(prepare, 3).toHex(' '), bytes({0x0F, 0x0F, 0x0F}).toHex(' '));

    g.powerCycle();
    QCOMPARE(m_bench.exchange(joined({{0x1A}, {0x41}, {0x43}, {0x27}, {0x17}}), 5).toHex(' '),
             afterPowerCycle.toHex(' '));
    // The EEPROM kept its byte.
    QCOMPARE(
        m_bench
            .exchange(joined({{0x20}, {0x22, 0xA0}, {0x22, 0x07}, {0x20}, {0x22, 0xA1}, {0x24}}), 4)
            .toHex(' '),
        bytes({0x0F, 0x0F, 0x0F, 0x99}).toHex(' '));
}

// The sensor as the outside world sets it: present or not, and the temperature it measures.
void TestSimDevice::sensor_data()
{
    QTest::addColumn<bool>("present");
    // Sixteenths of a degree: -162 is -10.125 degrees. As a 16-bit two's complement number it is
    // 0xFF5E, sent low byte first, hence 0x5E 0xFF in the reply.
    QTest::addColumn<int>("sixteenths");
    QTest::addColumn<QByteArray>("reply");

    // Reset; skip ROM; convert; reset; skip ROM; read the scratchpad; the error code.
    QTest::newRow("below zero, with user bytes")
        << true << -162
        << bytes({0x0F, 0x0F, 0x5E, 0xFF, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0x13, 0x00});
    // Both resets answer 0x8F, as nothing pulls the line low, and the nine reads give 0xFF. The
    // temperature has no effect in this row.
    QTest::newRow("absent: no presence, reads 1s, error 03")
        << false << 0
        << bytes({0x8F, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03});
}

void TestSimDevice::sensor()
{
    QFETCH(bool, present);
    QFETCH(int, sixteenths);
    QFETCH(QByteArray, reply);

    // The sensor is changed before any command is sent, so the conversion measures the new value.
    m_bench.gateway->editState([&](DeviceState &s) {
        s.sensor.present = present;
        s.sensor.temperature = static_cast<std::int16_t>(sixteenths);
        s.sensor.user = {0x11, 0x22, 0x33};
    });
    // The conversion must come before the read, since the temperature reaches the scratchpad
    // through it. Each command to the sensor needs its own reset and skip ROM.
    QByteArray input
        = joined({{0x60}, {0x61, 0xCC}, {0x61, 0x44}, {0x60}, {0x61, 0xCC}, {0x61, 0xBE}});
    // Nine reads take the eight data bytes and the CRC; the last command then fetches the error
    // code.
    input += QByteArray(9, char(0x62));
    input += bytes({0x04});
    QCOMPARE(m_bench.exchange(input, reply.size()).toHex(' '), reply.toHex(' '));
}

// resetState() is a new gateway, memories and all; powerCycle() is the one that keeps them.
void TestSimDevice::resetStateForgetsMemories()
{
    Gateway &g = *m_bench.gateway;
    // Autoload is turned on and saved, then 0x42 is written to EEPROM address 0, so both memories
    // hold something to forget.
    QCOMPARE(
        m_bench
            .exchange(
                joined({{0x09}, {0x05}, {0x20}, {0x22, 0xA0}, {0x22, 0x00}, {0x22, 0x42}, {0x21}}),
                3)
            .toHex(' '),
        bytes({0x0F, 0x0F, 0x0F}).toHex(' '));
    // Without this check the 0xFF below could also come from a write that never took place.
    QCOMPARE(g.state().eeprom.memory[0], std::uint8_t(0x42));
    g.resetState();
    const DeviceState s = g.state();
    QCOMPARE(s.eeprom.memory[0], std::uint8_t(0xFF));
    QVERIFY(s.eprom == vtsim::SavedConfig {});
    // Autoload was saved as on, yet the configuration is 0 after the reset, because the saved copy
    // is gone as well.
    QCOMPARE(s.commonConfig, std::uint8_t(0x00));
}

// The test runs with a core application object and needs no display.
QTEST_GUILESS_MAIN(TestSimDevice)
#include "test_sim_device.moc"
