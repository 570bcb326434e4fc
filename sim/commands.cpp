#include "commands.h"

namespace vtsim {

namespace {

using Frame = std::span<const std::uint8_t>;

Reply lineByte(bool level)
{
    return {level ? kLineHigh : kLineLow};
}

Reply byteReply(std::uint8_t value)
{
    return {value};
}

void setBit(std::uint8_t &byte, std::uint8_t mask, bool on)
{
    byte = static_cast<std::uint8_t>(on ? (byte | mask) : (byte & ~mask));
}

// --- gateway as a whole ---------------------------------------------------------------------

constexpr std::uint8_t kAutoloadBit = 0x10;
constexpr std::uint8_t kReportsBit = 0x08;
constexpr std::uint8_t kInterfaceBits = 0x07;

Reply reset(DeviceState &s, Frame)
{
    // What the program assumes a reset does: Autoload, Reports and bits 5-7 cleared, the
    // interface kept. Nothing else is reset, so a test sees only what the program relies on.
    s.commonConfig &= kInterfaceBits;
    return {};
}

Reply selectInterface(DeviceState &s, Frame f)
{
    static constexpr std::uint8_t kBits[] = {0x00, 0x01, 0x02, 0x04}; // none, I2C, SPI, 1-Wire
    s.commonConfig = static_cast<std::uint8_t>((s.commonConfig & ~kInterfaceBits) | kBits[f[0]]);
    return {};
}

Reply readError(DeviceState &, Frame)
{
    return {kErrorNone};
}

Reply reportsOn(DeviceState &s, Frame)
{
    setBit(s.commonConfig, kReportsBit, true);
    return {};
}

Reply reportsOff(DeviceState &s, Frame)
{
    setBit(s.commonConfig, kReportsBit, false);
    return {};
}

Reply autoloadOn(DeviceState &s, Frame)
{
    setBit(s.commonConfig, kAutoloadBit, true);
    return {};
}

Reply autoloadOff(DeviceState &s, Frame)
{
    setBit(s.commonConfig, kAutoloadBit, false);
    return {};
}

Reply readConfig(DeviceState &s, Frame)
{
    return byteReply(s.commonConfig);
}

Reply readVersion(DeviceState &, Frame)
{
    return {kFirmwareVersion.begin(), kFirmwareVersion.end()};
}

Reply readSerial(DeviceState &, Frame)
{
    return {kSerialNumber.begin(), kSerialNumber.end()};
}

// --- VT-5120 I/O lines: code 0x0B + 4n + op, read 0x17 + n ---------------------------------

IoLine &lineOf(DeviceState &s, std::uint8_t code)
{
    return s.lines[static_cast<std::size_t>(code - 0x0B) / 4];
}

Reply ioOutput(DeviceState &s, Frame f)
{
    lineOf(s, f[0]).isOutput = true;
    return {};
}

Reply ioInput(DeviceState &s, Frame f)
{
    lineOf(s, f[0]).isOutput = false;
    return {};
}

Reply ioLow(DeviceState &s, Frame f)
{
    lineOf(s, f[0]).latch = false;
    return {};
}

Reply ioHigh(DeviceState &s, Frame f)
{
    lineOf(s, f[0]).latch = true;
    return {};
}

Reply ioRead(DeviceState &s, Frame f)
{
    return lineByte(s.lines[static_cast<std::size_t>(f[0] - 0x17)].level());
}

// --- VT-5340 ports: code 0x0B + 4p + op, PIN read 0x17 + p ----------------------------------

Port &portOf(DeviceState &s, std::uint8_t code)
{
    return s.ports[static_cast<std::size_t>(code - 0x0B) / 4];
}

Reply setDdr(DeviceState &s, Frame f)
{
    portOf(s, f[0]).ddr = f[1];
    return {};
}

Reply readDdr(DeviceState &s, Frame f)
{
    return byteReply(portOf(s, f[0]).ddr);
}

Reply setPort(DeviceState &s, Frame f)
{
    portOf(s, f[0]).output = f[1];
    return {};
}

Reply readPort(DeviceState &s, Frame f)
{
    return byteReply(portOf(s, f[0]).output);
}

Reply readPin(DeviceState &s, Frame f)
{
    return byteReply(s.ports[static_cast<std::size_t>(f[0] - 0x17)].pin());
}

// --- cmdExtended (0x1D): a sub-command byte, and a value after 0x0E -------------------------

constexpr std::uint8_t kExtIogTimeSet = 0x0E;
constexpr std::uint8_t kExtIogTimeRead = 0x0F;

std::size_t extendedLength(const DeviceState &, Frame f)
{
    if (f.size() < 2)
        return 2;
    return f[1] == kExtIogTimeSet ? 3 : 2;
}

Reply extended(DeviceState &s, Frame f)
{
    switch (f[1]) {
    case 0x0A:
        s.pgOutput = true;
        break;
    case 0x0B:
        s.pgOutput = false;
        break;
    case 0x0C:
        s.pgDdr = true;
        break;
    case 0x0D:
        s.pgDdr = false;
        break;
    case kExtIogTimeSet:
        s.iogTime = f[2];
        break;
    case kExtIogTimeRead:
        return byteReply(s.iogTime);
    default:
        break; // pulses and programming-mode sequences change nothing that can be read
    }
    return {};
}

// --- chip selects ---------------------------------------------------------------------------

Reply csClear(DeviceState &s, Frame)
{
    s.cs = false;
    return {};
}

Reply csSet(DeviceState &s, Frame)
{
    s.cs = true;
    return {};
}

Reply csRead(DeviceState &s, Frame)
{
    return lineByte(s.cs);
}

Reply ssClear(DeviceState &s, Frame)
{
    s.ss = false;
    return {};
}

Reply ssSet(DeviceState &s, Frame)
{
    s.ss = true;
    return {};
}

Reply ssRead(DeviceState &s, Frame)
{
    return lineByte(s.ss);
}

// --- SPI ------------------------------------------------------------------------------------

constexpr std::uint8_t kMaxPacketBits = 64;

Reply spiSetConfig(DeviceState &s, Frame f)
{
    s.spiConfig = f[1];
    return {};
}

Reply spiReadConfig(DeviceState &s, Frame)
{
    return byteReply(s.spiConfig);
}

Reply spiSetPacketSize(DeviceState &s, Frame f)
{
    // A size outside 1-64 would leave no sound packet length, so the gateway keeps its size.
    if (f[1] >= 1 && f[1] <= kMaxPacketBits)
        s.spiPacketBits = f[1];
    return {};
}

Reply spiReadPacketSize(DeviceState &s, Frame)
{
    return byteReply(s.spiPacketBits);
}

std::size_t packetFrameLength(const DeviceState &s, Frame)
{
    return 1 + (static_cast<std::size_t>(s.spiPacketBits) - 1) / 8 + 1;
}

Reply spiLoadPacket(DeviceState &s, Frame f)
{
    s.spiPacket.assign(f.begin() + 1, f.end());
    return {};
}

// --- tables ---------------------------------------------------------------------------------

void put(CommandTable &t, std::uint8_t code, const char *name, std::size_t length = 1,
         Reply (*handler)(DeviceState &, Frame) = nullptr)
{
    t[code] = CommandSpec {name, length, nullptr, handler};
}

void putCommon(CommandTable &t)
{
    put(t, 0x00, "cmdReset", 1, reset);
    put(t, 0x01, "selectInterface", 1, selectInterface);
    put(t, 0x02, "selectInterface", 1, selectInterface);
    put(t, 0x03, "selectInterface", 1, selectInterface);
    put(t, 0x04, "cmdReadError", 1, readError);
    put(t, 0x05, "cmdEepromSave");
    put(t, 0x06, "cmdEepromRead");
    put(t, 0x07, "cmdReportsOn", 1, reportsOn);
    put(t, 0x08, "cmdReportsOff", 1, reportsOff);
    put(t, 0x09, "cmdAutoloadOn", 1, autoloadOn);
    put(t, 0x0A, "cmdAutoloadOff", 1, autoloadOff);
    put(t, 0x1A, "cmdReadConfig", 1, readConfig);
    put(t, 0x1B, "cmdReadVersion", 1, readVersion);
    put(t, 0x1C, "cmdSetIog");
    put(t, 0x20, "cmdI2cStart");
    put(t, 0x21, "cmdI2cStop");
    put(t, 0x22, "cmdI2cSendByte", 2);
    put(t, 0x23, "cmdI2cReadAck");
    put(t, 0x24, "cmdI2cReadNack");
    put(t, 0x25, "cmdCsClear", 1, csClear);
    put(t, 0x26, "cmdCsSet", 1, csSet);
    put(t, 0x27, "cmdCsRead", 1, csRead);
    put(t, 0x40, "cmdSpiSetConfig", 2, spiSetConfig);
    put(t, 0x41, "cmdSpiReadConfig", 1, spiReadConfig);
    put(t, 0x42, "cmdSpiSetPacketSize", 2, spiSetPacketSize);
    put(t, 0x43, "cmdSpiReadPacketSize", 1, spiReadPacketSize);
    t[0x44] = CommandSpec {"cmdSpiLoadPacket", 0, packetFrameLength, spiLoadPacket};
    put(t, 0x45, "cmdSpiReadPacket");
    put(t, 0x46, "cmdSpiExchange");
    put(t, 0x47, "cmdSsClear", 1, ssClear);
    put(t, 0x48, "cmdSsSet", 1, ssSet);
    put(t, 0x49, "cmdSsRead", 1, ssRead);
    put(t, 0x60, "cmdOwReset");
    put(t, 0x61, "cmdOwSendByte", 2);
    put(t, 0x62, "cmdOwReadByte");
    put(t, 0x63, "cmdOwSendBit", 2);
    put(t, 0x64, "cmdOwReadBit");
}

CommandTable makeVt5120()
{
    CommandTable t;
    putCommon(t);
    static constexpr const char *kNames[3][4] = {
        {"cmdIo0Output", "cmdIo0Input", "cmdIo0Low", "cmdIo0High"},
        {"cmdIo1Output", "cmdIo1Input", "cmdIo1Low", "cmdIo1High"},
        {"cmdIo2Output", "cmdIo2Input", "cmdIo2Low", "cmdIo2High"},
    };
    static constexpr const char *kReads[3] = {"cmdIo0Read", "cmdIo1Read", "cmdIo2Read"};
    for (std::uint8_t n = 0; n < 3; ++n) {
        const auto base = static_cast<std::uint8_t>(0x0B + 4 * n);
        put(t, base, kNames[n][0], 1, ioOutput);
        put(t, static_cast<std::uint8_t>(base + 1), kNames[n][1], 1, ioInput);
        put(t, static_cast<std::uint8_t>(base + 2), kNames[n][2], 1, ioLow);
        put(t, static_cast<std::uint8_t>(base + 3), kNames[n][3], 1, ioHigh);
        put(t, static_cast<std::uint8_t>(0x17 + n), kReads[n], 1, ioRead);
    }
    // The VT-5340-only codes stay unknown: this model does not have them.
    return t;
}

CommandTable makeVt5340()
{
    CommandTable t;
    putCommon(t);
    static constexpr const char *kNames[3][4] = {
        {"cmdSetDdrB", "cmdReadDdrB", "cmdSetPortB", "cmdReadPortB"},
        {"cmdSetDdrC", "cmdReadDdrC", "cmdSetPortC", "cmdReadPortC"},
        {"cmdSetDdrD", "cmdReadDdrD", "cmdSetPortD", "cmdReadPortD"},
    };
    static constexpr const char *kPins[3] = {"cmdReadPinB", "cmdReadPinC", "cmdReadPinD"};
    for (std::uint8_t p = 0; p < 3; ++p) {
        const auto base = static_cast<std::uint8_t>(0x0B + 4 * p);
        put(t, base, kNames[p][0], 2, setDdr);
        put(t, static_cast<std::uint8_t>(base + 1), kNames[p][1], 1, readDdr);
        put(t, static_cast<std::uint8_t>(base + 2), kNames[p][2], 2, setPort);
        put(t, static_cast<std::uint8_t>(base + 3), kNames[p][3], 1, readPort);
        put(t, static_cast<std::uint8_t>(0x17 + p), kPins[p], 1, readPin);
    }
    t[0x1D] = CommandSpec {"cmdExtended", 0, extendedLength, extended};
    put(t, 0x1E, "cmdReadSerial", 1, readSerial);
    put(t, 0x4A, "cmdSpiReadSignPacket");
    put(t, 0x4B, "cmdSpiFastRead");
    t[0x4C] = CommandSpec {"cmdSpiFastSend", 0, packetFrameLength, spiLoadPacket};
    put(t, 0x65, "cmdOwSetTimes", 10);
    put(t, 0x66, "cmdOwReadTimes");
    put(t, 0x67, "cmdOwSendBytePullUp", 2);
    put(t, 0x68, "cmdOwPullUpOff");
    put(t, 0x69, "cmdOwPulse580us");
    put(t, 0x6A, "cmdOwPulse110ms");
    return t;
}

} // namespace

const CommandTable &commandTable(Model model)
{
    static const CommandTable vt5120 = makeVt5120();
    static const CommandTable vt5340 = makeVt5340();
    return model == Model::VT5120 ? vt5120 : vt5340;
}

const CommandSpec &selectNoInterface()
{
    static const CommandSpec spec {"selectInterface", 1, nullptr, selectInterface};
    return spec;
}

std::size_t frameLength(const CommandSpec &spec, const DeviceState &state,
                        std::span<const std::uint8_t> frame)
{
    return spec.lengthOf ? spec.lengthOf(state, frame) : spec.length;
}

} // namespace vtsim
