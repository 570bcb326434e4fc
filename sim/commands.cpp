/*
 * Carries out the gateway's commands on a DeviceState and returns the bytes it answers, where an
 * empty reply means there is nothing to send. Each model has a table indexed by a frame's first
 * byte, giving a name, a length and a handler. Handlers index the frame without checking its size,
 * so a frame must reach the length that frameLength gives before its handler runs. They keep
 * nothing of their own: settings, errors and bus state live in the DeviceState, so one command's
 * effect is seen by the next.
 */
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
    // The braces make a reply of one byte; in parentheses the value would be taken as a count, as
    // spiReadPacket does on purpose.
    return {value};
}

void setBit(std::uint8_t &byte, std::uint8_t mask, bool on)
{
    byte = static_cast<std::uint8_t>(on ? (byte | mask) : (byte & ~mask));
}

// --- gateway as a whole ---------------------------------------------------------------------

constexpr std::uint8_t kAutoloadBit = 0x10;
constexpr std::uint8_t kReportsBit = 0x08;
// Holds one bit per interface, not a number: selectInterface sets at most one of the three, and
// none set means no interface.
constexpr std::uint8_t kInterfaceBits = 0x07;

// Fields not named here survive a reset, among them the pending error, the SPI settings and the
// saved configuration. A config of 0x1A (autoload, reports, SPI) becomes 0x02.
Reply reset(DeviceState &s, Frame)
{
    // The program's copy becomes config AND 0x07 on a reset, so the gateway's byte does too and
    // a read after a reset matches. The buses let go of whatever was in flight.
    s.commonConfig &= kInterfaceBits;
    s.eeprom.abandon();
    s.strongPullUp = false;
    s.programMode = ProgramMode::None;
    return {};
}

// The command code itself is the index into kBits, so this handler suits codes 0x00 to 0x03 only.
// With config 0x19 and code 0x02, the upper bits 0x18 are kept and 0x02 is added, giving 0x1A.
Reply selectInterface(DeviceState &s, Frame f)
{
    static constexpr std::uint8_t kBits[] = {0x00, 0x01, 0x02, 0x04}; // none, I2C, SPI, 1-Wire
    s.commonConfig = static_cast<std::uint8_t>((s.commonConfig & ~kInterfaceBits) | kBits[f[0]]);
    return {};
}

Reply readError(DeviceState &s, Frame)
{
    // Reading clears the error, so the value is copied first; a second read in a row gives
    // kErrorNone. Commands that succeed do not clear it, and a newer error replaces an older one.
    const std::uint8_t error = s.error;
    s.error = kErrorNone;
    return {error};
}

Reply eepromSave(DeviceState &s, Frame)
{
    // The whole config byte is saved, autoload bit included, so cmdAutoloadOn affects a power-up
    // only once a save has followed it.
    s.eprom = SavedConfig {s.commonConfig, s.spiConfig, s.spiPacketBits};
    return {};
}

// Also run by powerCycle for the autoload, so a setting added to SavedConfig must be restored here
// to come back both ways.
Reply eepromRead(DeviceState &s, Frame)
{
    s.commonConfig = s.eprom.commonConfig;
    s.spiConfig = s.eprom.spiConfig;
    s.spiPacketBits = s.eprom.spiPacketBits;
    return {};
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
    // Two iterators cannot be read as byte values, so these braces copy the whole range instead of
    // listing two bytes.
    return {kFirmwareVersion.begin(), kFirmwareVersion.end()};
}

Reply readSerial(DeviceState &, Frame)
{
    return {kSerialNumber.begin(), kSerialNumber.end()};
}

Reply setIog(DeviceState &s, Frame)
{
    ++s.iogPulses;
    return {};
}

// --- VT-5120 I/O lines: code 0x0B + 4n + op, read 0x17 + n ---------------------------------

IoLine &lineOf(DeviceState &s, std::uint8_t code)
{
    // Four codes in a row belong to one line: 0x0B-0x0E give 0, 0x0F-0x12 give 1, 0x13-0x16 give
    // 2. For 0x12, (0x12 - 0x0B) / 4 = 7 / 4 = 1. A code outside 0x0B-0x16 would index past the
    // three lines of the table.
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
    // Only the latch changes; the direction stays as ioOutput or ioInput left it.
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
    // Same arithmetic as lineOf, on the codes the VT-5340 uses for its ports: 0x10 gives 5 / 4 =
    // 1, the port the table names C.
    return s.ports[static_cast<std::size_t>(code - 0x0B) / 4];
}

Reply setDdr(DeviceState &s, Frame f)
{
    // The value is stored for whichever port the code picks; comparing addresses below then tells
    // whether that was port C. A write to B or D leaves the programming mode alone, and so does a
    // write to C in Pic mode.
    portOf(s, f[0]).ddr = f[1];
    // "Exit Program Mode" of the high-voltage page is the initial-state frame, whose DDR C write
    // is what takes the lines out of programming mode.
    if (&portOf(s, f[0]) == &s.ports[PortC] && s.programMode == ProgramMode::HvpAvr)
        s.programMode = ProgramMode::None;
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
    // Gives back the byte last written to the port, whereas readPin asks the port for its pin
    // levels.
    return byteReply(portOf(s, f[0]).output);
}

Reply readPin(DeviceState &s, Frame f)
{
    return byteReply(s.ports[static_cast<std::size_t>(f[0] - 0x17)].pin());
}

// --- cmdExtended (0x1D): a sub-command byte, and a value after 0x0E -------------------------

constexpr std::uint8_t kExtHvpEnter = 0x00;
constexpr std::uint8_t kExtPicEnterVppFirst = 0x04;
constexpr std::uint8_t kExtPicEnterVddFirst = 0x05;
constexpr std::uint8_t kExtPicExitVppLast = 0x06;
constexpr std::uint8_t kExtPicExitVddLast = 0x07;
constexpr std::uint8_t kExtPgPortSet = 0x0A;
constexpr std::uint8_t kExtPgPortClear = 0x0B;
constexpr std::uint8_t kExtPgDdrSet = 0x0C;
constexpr std::uint8_t kExtPgDdrClear = 0x0D;
constexpr std::uint8_t kExtIogTimeSet = 0x0E;
constexpr std::uint8_t kExtIogTimeRead = 0x0F;

// The length depends on the second byte, so it has to be asked again as the frame grows: with the
// code alone the answer is 2, and once 0x0E has arrived it becomes 3.
std::size_t extendedLength(const DeviceState &, Frame f)
{
    if (f.size() < 2)
        return 2;
    return f[1] == kExtIogTimeSet ? 3 : 2;
}

Reply extended(DeviceState &s, Frame f)
{
    const std::uint8_t sub = f[1];
    // The size of the counter array is what bounds the valid sub-commands; this test must come
    // before the increment, which would otherwise write outside the array. A rejected sub-command
    // is not counted.
    if (sub >= s.subCommandCount.size()) {
        s.error = kErrorBadArgument;
        return {};
    }
    ++s.subCommandCount[sub];
    switch (sub) {
    case kExtHvpEnter:
        s.programMode = ProgramMode::HvpAvr;
        break;
    case kExtPicEnterVppFirst:
    case kExtPicEnterVddFirst:
        s.programMode = ProgramMode::Pic;
        break;
    // Leaving does not check which mode was active, so these also end HvpAvr.
    case kExtPicExitVppLast:
    case kExtPicExitVddLast:
        s.programMode = ProgramMode::None;
        break;
    case kExtPgPortSet:
        s.pgOutput = true;
        break;
    case kExtPgPortClear:
        s.pgOutput = false;
        break;
    case kExtPgDdrSet:
        s.pgDdr = true;
        break;
    case kExtPgDdrClear:
        s.pgDdr = false;
        break;
    case kExtIogTimeSet:
        // f[2] exists only because extendedLength asks for a third byte for this one sub-command.
        s.iogTime = f[2];
        break;
    case kExtIogTimeRead:
        return byteReply(s.iogTime);
    default:
        break; // pulses: counted, nothing else to see
    }
    return {};
}

// --- chip selects ---------------------------------------------------------------------------

Reply csClear(DeviceState &s, Frame)
{
    // This level is stored and read back only; whether an SPI exchange reaches the device depends
    // on ss, not on cs.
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
    // Only a change from high to low begins a transaction. A repeated clear while ss is already
    // low must not begin another one in the middle of an exchange.
    if (s.ss)
        s.spiDevice.begin();
    s.ss = false;
    return {};
}

Reply ssSet(DeviceState &s, Frame)
{
    // The device is not told; it simply gets no bytes from exchange while ss is high.
    s.ss = true;
    return {};
}

Reply ssRead(DeviceState &s, Frame)
{
    return lineByte(s.ss);
}

// --- I2C ------------------------------------------------------------------------------------

Reply i2cStart(DeviceState &s, Frame)
{
    s.eeprom.start();
    return {};
}

Reply i2cStop(DeviceState &s, Frame)
{
    s.eeprom.stop();
    return {};
}

Reply i2cSendByte(DeviceState &s, Frame f)
{
    // The phase is read before the write, because the write may move it on. Only a refused address
    // byte means that no device answered; a refused data byte shows in the reply alone and records
    // no error.
    const bool addressByte = s.eeprom.phase == I2cEeprom::Phase::Address;
    const bool ack = s.eeprom.write(f[1]);
    if (addressByte && !ack)
        s.error = kErrorNoDevice;
    return lineByte(!ack); // the acknowledge is the slave pulling SDA to 0
}

Reply i2cReadAck(DeviceState &s, Frame)
{
    return byteReply(s.eeprom.read(true));
}

Reply i2cReadNack(DeviceState &s, Frame)
{
    return byteReply(s.eeprom.read(false));
}

// --- SPI ------------------------------------------------------------------------------------

constexpr std::uint8_t kMaxPacketBits = 64;

// Rounds the bits up to whole bytes: 8 bits give 7 / 8 + 1 = 1, 9 give 2, 64 give 8. The size must
// be at least 1, since at 0 the unsigned subtraction would wrap to a huge length.
std::size_t packetBytes(const DeviceState &s)
{
    return (static_cast<std::size_t>(s.spiPacketBits) - 1) / 8 + 1;
}

// Replaces the previous result with one received byte per byte sent. With ss high the device is
// not called at all and each byte reads as 0xFF, like an undriven line. Since spiReceived is
// emptied first, it must not itself be passed as mosi.
void exchange(DeviceState &s, const std::vector<std::uint8_t> &mosi)
{
    s.spiReceived.clear();
    for (std::uint8_t byte : mosi)
        s.spiReceived.push_back(s.ss ? 0xFF : s.spiDevice.exchange(byte));
}

std::vector<std::uint8_t> loadedPacket(const DeviceState &s)
{
    // The packet follows the size that holds now; bytes never loaded go out as 0x00.
    std::vector<std::uint8_t> packet = s.spiPacket;
    // Only the copy is cut or padded. Two bytes loaded at 16 bits go out with a third 0x00 if the
    // size becomes 24, and the first alone if it becomes 8, while spiPacket keeps both.
    packet.resize(packetBytes(s), 0x00);
    return packet;
}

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
    else
        s.error = kErrorBadArgument;
    return {};
}

Reply spiReadPacketSize(DeviceState &s, Frame)
{
    return byteReply(s.spiPacketBits);
}

// Counts the code byte plus the packet at the size in force: 12 bits make a frame of 1 + 2 = 3
// bytes. A change of packet size therefore changes how the following load or fast-send frames are
// cut.
std::size_t packetFrameLength(const DeviceState &s, Frame)
{
    return 1 + packetBytes(s);
}

Reply spiLoadPacket(DeviceState &s, Frame f)
{
    s.spiPacket.assign(f.begin() + 1, f.end());
    return {};
}

Reply spiReadPacket(DeviceState &s, Frame)
{
    // Before the first exchange there is nothing received, so the answer is filler of the current
    // packet size. Later it is the last exchange's bytes, and reading does not use them up.
    if (s.spiReceived.empty())
        return Reply(packetBytes(s), 0xFF);
    return s.spiReceived;
}

Reply spiExchange(DeviceState &s, Frame)
{
    exchange(s, loadedPacket(s));
    return {};
}

Reply spiExchangeAndRead(DeviceState &s, Frame)
{
    exchange(s, loadedPacket(s));
    return s.spiReceived;
}

Reply spiFastRead(DeviceState &s, Frame)
{
    // Sends zeros of its own and leaves the loaded packet in place for a later spiExchange.
    exchange(s, std::vector<std::uint8_t>(packetBytes(s), 0x00));
    return s.spiReceived;
}

Reply spiFastSend(DeviceState &s, Frame f)
{
    // The packet is stored as by a plain load, so a later spiExchange sends it again; what came
    // back waits for spiReadPacket.
    spiLoadPacket(s, f);
    exchange(s, loadedPacket(s));
    return {};
}

// --- 1-Wire ---------------------------------------------------------------------------------

constexpr std::uint8_t kOwBitOne = 0x0F;
constexpr std::uint8_t kOwBitZero = 0xF0;

// Any bus activity ends a strong pull-up, as it would on the wire.
OneWireSensor &busActivity(DeviceState &s)
{
    // The bus commands reach the sensor through here, so none of them can forget to drop the
    // pull-up. owSendBytePullUp is the exception, as it sets the pull-up itself.
    s.strongPullUp = false;
    return s.sensor;
}

Reply owReset(DeviceState &s, Frame)
{
    const bool presence = busActivity(s).reset();
    if (!presence)
        s.error = kErrorNoDevice;
    return lineByte(!presence); // the presence pulse pulls the line to 0
}

Reply owSendByte(DeviceState &s, Frame f)
{
    busActivity(s).writeByte(f[1]);
    return {};
}

Reply owReadByte(DeviceState &s, Frame)
{
    return byteReply(busActivity(s).readByte());
}

Reply owSendBit(DeviceState &s, Frame f)
{
    // Just the two slot patterns are accepted. The refusal comes before busActivity, so a bad
    // argument neither reaches the sensor nor ends a strong pull-up.
    if (f[1] != kOwBitOne && f[1] != kOwBitZero) {
        s.error = kErrorBadArgument;
        return {};
    }
    busActivity(s).writeBit(f[1] == kOwBitOne);
    return {};
}

Reply owReadBit(DeviceState &s, Frame)
{
    return lineByte(busActivity(s).readBit());
}

Reply owSetTimes(DeviceState &s, Frame f)
{
    // The table gives this command 10 bytes, the code and nine times, so oneWireTimes may hold at
    // most nine entries; enlarging it means raising that length too.
    for (std::size_t i = 0; i < s.oneWireTimes.size(); ++i)
        s.oneWireTimes[i] = f[1 + i];
    return {};
}

Reply owReadTimes(DeviceState &s, Frame)
{
    return {s.oneWireTimes.begin(), s.oneWireTimes.end()};
}

Reply owSendBytePullUp(DeviceState &s, Frame f)
{
    s.sensor.writeByte(f[1]);
    // Stays on after the byte until the next bus activity, cmdOwPullUpOff or a reset.
    s.strongPullUp = true;
    return {};
}

Reply owPullUpOff(DeviceState &s, Frame)
{
    s.strongPullUp = false;
    return {};
}

Reply owLongPulse(DeviceState &s, Frame)
{
    // A low pulse this long resets every device on the bus; the gateway does not look for a
    // presence pulse after it, so there is nothing to answer.
    busActivity(s).reset();
    return {};
}

// --- tables ---------------------------------------------------------------------------------

void put(CommandTable &t, std::uint8_t code, const char *name, std::size_t length = 1,
         Reply (*handler)(DeviceState &, Frame) = nullptr)
{
    // The null length function makes frameLength use the fixed length. Commands whose length
    // varies are assigned to the table directly instead.
    t[code] = CommandSpec {name, length, nullptr, handler};
}

// Enters the codes that mean the same on both models. 0x0B to 0x19 are left out because each model
// gives them its own commands.
void putCommon(CommandTable &t)
{
    put(t, 0x00, "cmdReset", 1, reset);
    put(t, 0x01, "selectInterface", 1, selectInterface);
    put(t, 0x02, "selectInterface", 1, selectInterface);
    put(t, 0x03, "selectInterface", 1, selectInterface);
    put(t, 0x04, "cmdReadError", 1, readError);
    put(t, 0x05, "cmdEepromSave", 1, eepromSave);
    put(t, 0x06, "cmdEepromRead", 1, eepromRead);
    put(t, 0x07, "cmdReportsOn", 1, reportsOn);
    put(t, 0x08, "cmdReportsOff", 1, reportsOff);
    put(t, 0x09, "cmdAutoloadOn", 1, autoloadOn);
    put(t, 0x0A, "cmdAutoloadOff", 1, autoloadOff);
    put(t, 0x1A, "cmdReadConfig", 1, readConfig);
    put(t, 0x1B, "cmdReadVersion", 1, readVersion);
    put(t, 0x1C, "cmdSetIog", 1, setIog);
    put(t, 0x20, "cmdI2cStart", 1, i2cStart);
    put(t, 0x21, "cmdI2cStop", 1, i2cStop);
    put(t, 0x22, "cmdI2cSendByte", 2, i2cSendByte);
    put(t, 0x23, "cmdI2cReadAck", 1, i2cReadAck);
    put(t, 0x24, "cmdI2cReadNack", 1, i2cReadNack);
    put(t, 0x25, "cmdCsClear", 1, csClear);
    put(t, 0x26, "cmdCsSet", 1, csSet);
    put(t, 0x27, "cmdCsRead", 1, csRead);
    put(t, 0x40, "cmdSpiSetConfig", 2, spiSetConfig);
    put(t, 0x41, "cmdSpiReadConfig", 1, spiReadConfig);
    put(t, 0x42, "cmdSpiSetPacketSize", 2, spiSetPacketSize);
    put(t, 0x43, "cmdSpiReadPacketSize", 1, spiReadPacketSize);
    // The 0 is never used as a length, since frameLength prefers the function when there is one.
    t[0x44] = CommandSpec {"cmdSpiLoadPacket", 0, packetFrameLength, spiLoadPacket};
    put(t, 0x45, "cmdSpiReadPacket", 1, spiReadPacket);
    put(t, 0x46, "cmdSpiExchange", 1, spiExchange);
    put(t, 0x47, "cmdSsClear", 1, ssClear);
    put(t, 0x48, "cmdSsSet", 1, ssSet);
    put(t, 0x49, "cmdSsRead", 1, ssRead);
    put(t, 0x60, "cmdOwReset", 1, owReset);
    put(t, 0x61, "cmdOwSendByte", 2, owSendByte);
    put(t, 0x62, "cmdOwReadByte", 1, owReadByte);
    put(t, 0x63, "cmdOwSendBit", 2, owSendBit);
    put(t, 0x64, "cmdOwReadBit", 1, owReadBit);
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
        // The names in a row must follow the order of the four codes. For n = 2 the base is 0x13,
        // so the line takes 0x13 to 0x16 and its read is 0x19, which lineOf and ioRead turn back
        // into 2.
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
        // Writing a register carries a value byte, hence length 2 here and for the port write,
        // unlike the one-byte line commands that the other model has at these codes.
        put(t, base, kNames[p][0], 2, setDdr);
        put(t, static_cast<std::uint8_t>(base + 1), kNames[p][1], 1, readDdr);
        put(t, static_cast<std::uint8_t>(base + 2), kNames[p][2], 2, setPort);
        put(t, static_cast<std::uint8_t>(base + 3), kNames[p][3], 1, readPort);
        put(t, static_cast<std::uint8_t>(0x17 + p), kPins[p], 1, readPin);
    }
    t[0x1D] = CommandSpec {"cmdExtended", 0, extendedLength, extended};
    put(t, 0x1E, "cmdReadSerial", 1, readSerial);
    put(t, 0x4A, "cmdSpiReadSignPacket", 1, spiExchangeAndRead);
    put(t, 0x4B, "cmdSpiFastRead", 1, spiFastRead);
    t[0x4C] = CommandSpec {"cmdSpiFastSend", 0, packetFrameLength, spiFastSend};
    put(t, 0x65, "cmdOwSetTimes", 10, owSetTimes);
    put(t, 0x66, "cmdOwReadTimes", 1, owReadTimes);
    put(t, 0x67, "cmdOwSendBytePullUp", 2, owSendBytePullUp);
    put(t, 0x68, "cmdOwPullUpOff", 1, owPullUpOff);
    // Both pulses share a handler because the simulation keeps no pulse duration, only the reset
    // that follows from it.
    put(t, 0x69, "cmdOwPulse580us", 1, owLongPulse);
    put(t, 0x6A, "cmdOwPulse110ms", 1, owLongPulse);
    return t;
}

} // namespace

// The tables are built on the first call and live until the program ends, so the reference may be
// kept. Any model other than VT5120 gets the VT-5340 table.
const CommandTable &commandTable(Model model)
{
    static const CommandTable vt5120 = makeVt5120();
    static const CommandTable vt5340 = makeVt5340();
    return model == Model::VT5120 ? vt5120 : vt5340;
}

// Code 0x00 has two meanings and the table's slot holds cmdReset, so this second meaning is kept
// apart and the caller must choose between them. The handler still reads the frame's first byte,
// where 0x00 picks the entry for no interface.
const CommandSpec &selectNoInterface()
{
    static const CommandSpec spec {"selectInterface", 1, nullptr, selectInterface};
    return spec;
}

// The state matters as well as the bytes: the SPI packet commands take their length from the size
// set earlier. The frame may still be incomplete, in which case the answer can grow.
std::size_t frameLength(const CommandSpec &spec, const DeviceState &state,
                        std::span<const std::uint8_t> frame)
{
    return spec.lengthOf ? spec.lengthOf(state, frame) : spec.length;
}

// Starts from a default state and carries over what outlasts the supply: the saved configuration,
// the EEPROM's memory, the sensor's presence and temperature, and the levels applied from outside.
// Everything else, such as counters, errors and 1-Wire times, returns to its default, so a new
// field that must survive has to be copied here.
void powerCycle(DeviceState &state)
{
    DeviceState fresh;
    fresh.eprom = state.eprom;
    fresh.eeprom.memory = state.eeprom.memory;
    fresh.sensor.present = state.sensor.present;
    fresh.sensor.temperature = state.sensor.temperature;
    for (std::size_t i = 0; i < fresh.ports.size(); ++i)
        fresh.ports[i].input = state.ports[i].input;
    for (std::size_t i = 0; i < fresh.lines.size(); ++i)
        fresh.lines[i].input = state.lines[i].input;
    // The saved autoload bit decides, not the one in force before the cycle. A saved config of
    // 0x12 is loaded with its SPI settings; a saved 0x02 leaves the defaults. The empty frame is
    // fine because eepromRead ignores it.
    if ((fresh.eprom.commonConfig & kAutoloadBit) != 0)
        eepromRead(fresh, {});
    // Comes last, because the copies above still read the old state.
    state = std::move(fresh);
}

} // namespace vtsim
