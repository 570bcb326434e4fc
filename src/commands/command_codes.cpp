/*
 * Describes the gateway's commands in two constant tables and answers questions about a frame from
 * them. commandFlag takes the first byte of a frame to its row through findCommand, or, for
 * cmdExtended, the second byte to a row of the other table, and gives the row's flag only if the
 * frame has the row's length. The model matters because some codes stand for a different command
 * on each gateway. parseModel turns a model's name, as a user types it, into the value these
 * lookups take. Nothing here changes at run time, so calls need no order.
 */
#include "command_codes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace veskor::cmd {

namespace {

// Frame lengths count the code byte. The replies are what the gateway answers each command. The
// three-byte "Write common config" frame and the fixed multi-command frames of the programming
// pages are not single commands and are not listed; the length and flag of a cmdExtended frame come
// from its sub-command's row.
constexpr std::array kIndex {
    CommandInfo {0x00, "cmdReset", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x04, "cmdReadError", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x05, "cmdEepromSave", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x06, "cmdEepromRead", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x07, "cmdReportsOn", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x08, "cmdReportsOff", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x09, "cmdAutoloadOn", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x0A, "cmdAutoloadOff", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x0B, "cmdIo0Output", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x0B, "cmdSetDdrB", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x0C, "cmdIo0Input", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x0C, "cmdReadDdrB", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x0D, "cmdIo0Low", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x0D, "cmdSetPortB", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x0E, "cmdIo0High", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x0E, "cmdReadPortB", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x0F, "cmdIo1Output", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x0F, "cmdSetDdrC", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x10, "cmdIo1Input", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x10, "cmdReadDdrC", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x11, "cmdIo1Low", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x11, "cmdSetPortC", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x12, "cmdIo1High", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x12, "cmdReadPortC", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x13, "cmdIo2Output", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x13, "cmdSetDdrD", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x14, "cmdIo2Input", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x14, "cmdReadDdrD", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x15, "cmdIo2Low", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x15, "cmdSetPortD", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x16, "cmdIo2High", 1, PendingFlag::None, Models::VT5120},
    CommandInfo {0x16, "cmdReadPortD", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x17, "cmdIo0Read", 1, PendingFlag::ExpectValue, Models::VT5120, 1},
    CommandInfo {0x17, "cmdReadPinB", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x18, "cmdIo1Read", 1, PendingFlag::ExpectValue, Models::VT5120, 1},
    CommandInfo {0x18, "cmdReadPinC", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x19, "cmdIo2Read", 1, PendingFlag::ExpectValue, Models::VT5120, 1},
    CommandInfo {0x19, "cmdReadPinD", 1, PendingFlag::ExpectBits, Models::VT5340, 1},
    CommandInfo {0x1A, "cmdReadConfig", 1, PendingFlag::ExpectValue, Models::Both, 1},
    CommandInfo {0x1B, "cmdReadVersion", 1, PendingFlag::None, Models::Both, 2},
    CommandInfo {0x1C, "cmdSetIog", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x1D, "cmdExtended", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x1E, "cmdReadSerial", 1, PendingFlag::None, Models::VT5340, 4},
    CommandInfo {0x20, "cmdI2cStart", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x21, "cmdI2cStop", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x22, "cmdI2cSendByte", 2, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x23, "cmdI2cReadAck", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x24, "cmdI2cReadNack", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x25, "cmdCsClear", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x26, "cmdCsSet", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x27, "cmdCsRead", 1, PendingFlag::ExpectValue, Models::Both, 1},
    CommandInfo {0x40, "cmdSpiSetConfig", 2, PendingFlag::None, Models::Both},
    CommandInfo {0x41, "cmdSpiReadConfig", 1, PendingFlag::ExpectValue, Models::Both, 1},
    CommandInfo {0x42, "cmdSpiSetPacketSize", 2, PendingFlag::None, Models::Both},
    CommandInfo {0x43, "cmdSpiReadPacketSize", 1, PendingFlag::ExpectValue, Models::Both, 1},
    CommandInfo {0x44, "cmdSpiLoadPacket", 0, PendingFlag::None, Models::Both},
    CommandInfo {0x45, "cmdSpiReadPacket", 1, PendingFlag::None, Models::Both, kReplyVaries},
    CommandInfo {0x46, "cmdSpiExchange", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x47, "cmdSsClear", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x48, "cmdSsSet", 1, PendingFlag::None, Models::Both},
    CommandInfo {0x49, "cmdSsRead", 1, PendingFlag::ExpectValue, Models::Both, 1},
    CommandInfo {0x4A, "cmdSpiReadSignPacket", 1, PendingFlag::None, Models::VT5340, kReplyVaries},
    CommandInfo {0x4B, "cmdSpiFastRead", 1, PendingFlag::None, Models::VT5340, kReplyVaries},
    CommandInfo {0x4C, "cmdSpiFastSend", 0, PendingFlag::None, Models::VT5340},
    CommandInfo {0x60, "cmdOwReset", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x61, "cmdOwSendByte", 2, PendingFlag::None, Models::Both},
    CommandInfo {0x62, "cmdOwReadByte", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x63, "cmdOwSendBit", 2, PendingFlag::None, Models::Both},
    CommandInfo {0x64, "cmdOwReadBit", 1, PendingFlag::None, Models::Both, 1},
    CommandInfo {0x65, "cmdOwSetTimes", 10, PendingFlag::None, Models::VT5340},
    CommandInfo {0x66, "cmdOwReadTimes", 1, PendingFlag::None, Models::VT5340, 9},
    CommandInfo {0x67, "cmdOwSendBytePullUp", 2, PendingFlag::None, Models::VT5340},
    CommandInfo {0x68, "cmdOwPullUpOff", 1, PendingFlag::None, Models::VT5340},
    CommandInfo {0x69, "cmdOwPulse580us", 1, PendingFlag::None, Models::VT5340},
    CommandInfo {0x6A, "cmdOwPulse110ms", 1, PendingFlag::None, Models::VT5340},
};

// Sub-commands are found by the byte after cmdExtended. Their lengths count both of those bytes,
// so 2 means nothing follows and the 3 of extIogTimeSet leaves room for one more byte. Rows are
// searched by value, so their order is free, but a second row with the same sub-command would
// never be reached.
constexpr std::array kExtended {
    ExtendedInfo {0x00, "extHvpEnter", 2, PendingFlag::None},
    ExtendedInfo {0x01, "extPagelPulse", 2, PendingFlag::None},
    ExtendedInfo {0x02, "extXtalPulse", 2, PendingFlag::None},
    ExtendedInfo {0x03, "extWrPulse", 2, PendingFlag::None},
    ExtendedInfo {0x04, "extPicEnterVppFirst", 2, PendingFlag::None},
    ExtendedInfo {0x05, "extPicEnterVddFirst", 2, PendingFlag::None},
    ExtendedInfo {0x06, "extPicExitVppLast", 2, PendingFlag::None},
    ExtendedInfo {0x07, "extPicExitVddLast", 2, PendingFlag::None},
    ExtendedInfo {0x08, "extWrPulse10ms", 2, PendingFlag::None},
    ExtendedInfo {0x09, "extWrPulse1500us", 2, PendingFlag::None},
    ExtendedInfo {0x0A, "extPgPortSet", 2, PendingFlag::None},
    ExtendedInfo {0x0B, "extPgPortClear", 2, PendingFlag::None},
    ExtendedInfo {0x0C, "extPgDdrSet", 2, PendingFlag::None},
    ExtendedInfo {0x0D, "extPgDdrClear", 2, PendingFlag::None},
    ExtendedInfo {0x0E, "extIogTimeSet", 3, PendingFlag::None},
    ExtendedInfo {0x0F, "extIogTimeRead", 2, PendingFlag::ExpectIogTime, 1},
};

// A length of 0 in a row means that the frame may have any size, as for cmdSpiLoadPacket and
// cmdSpiFastSend. Any other length must match exactly: cmdOwSetTimes wants 10 bytes, its code
// included.
bool lengthFits(int length, std::size_t frameSize)
{
    return length == 0 || frameSize == static_cast<std::size_t>(length);
}

} // namespace

// The span looks straight into the constant table, so it, and the pointers findCommand returns,
// stay valid for as long as the program runs.
std::span<const CommandInfo> commandIndex()
{
    return kIndex;
}

std::span<const ExtendedInfo> extendedIndex()
{
    return kExtended;
}

// Gives null for a code without a row, such as 0x1F, and also for a code with two rows when model
// is Models::Both, since neither row carries that value. Callers have to test the result before
// they use it.
const CommandInfo *findCommand(uint8_t code, Models model)
{
    // A code with one row is that command whatever the model; a code with a row for each model
    // is the command of the model named.
    const std::span<const CommandInfo> index = commandIndex();
    // The rows are counted first because the search below treats a code with a single row
    // differently.
    const auto rows = std::ranges::count(index, code, &CommandInfo::code);
    // Comparing models alone would not do: 0x20 is listed for Models::Both, which is not equal to
    // VT5120, and it is found only because it has one row. 0x0B has two, so VT5120 gets
    // cmdIo0Output and VT5340 gets cmdSetDdrB. A new row for a code already listed therefore
    // changes how the existing row is matched, and both then need a model of their own.
    const auto row = std::ranges::find_if(index, [&](const CommandInfo &r) {
        return r.code == code && (rows == 1 || r.models == model);
    });
    return row == index.end() ? nullptr : &*row;
}

// PendingFlag::None and nullopt mean different things here. None is a known command of the right
// length that sets no flag; nullopt is an empty frame, an unknown code or a length that does not
// fit.
std::optional<PendingFlag> commandFlag(std::span<const uint8_t> frame, Models model)
{
    if (frame.empty())
        return std::nullopt;
    // The model is not consulted for extended frames: the sub-command alone decides, as the code
    // alone does where it has one row.
    if (frame[0] == cmdExtended) {
        const std::span<const ExtendedInfo> subs = extendedIndex();
        // A frame of only the cmdExtended byte has no sub-command, so it is sent to the "not
        // found" end without reading frame[1].
        const auto sub
            = frame.size() < 2 ? subs.end() : std::ranges::find(subs, frame[1], &ExtendedInfo::sub);
        // The end test must come first, as sub may not be dereferenced there. 1D 0F passes and
        // gives ExpectIogTime, while 1D 0E is one byte short of its 3 and gives nullopt.
        if (sub == subs.end() || !lengthFits(sub->length, frame.size()))
            return std::nullopt;
        return sub->flag;
    }
    const CommandInfo *row = findCommand(frame[0], model);
    // The single byte 17 gives ExpectValue on a VT-5120 and ExpectBits on a VT-5340. 1B 00 gives
    // nullopt, because cmdReadVersion is one byte long.
    if (!row || !lengthFits(row->length, frame.size()))
        return std::nullopt;
    return row->flag;
}

// Takes the name with the hyphen, without it, or as the bare number. The match is on the whole
// text, so a space around it is enough to get nullopt, which parseArguments reports as a bad
// --model.
std::optional<Models> parseModel(std::string_view text)
{
    std::string upper(text);
    // toupper is undefined for negative values other than EOF, and a plain char above 0x7F can be
    // negative, hence the cast to unsigned char first.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "VT-5120" || upper == "VT5120" || upper == "5120")
        return Models::VT5120;
    if (upper == "VT-5340" || upper == "VT5340" || upper == "5340")
        return Models::VT5340;
    return std::nullopt;
}

} // namespace veskor::cmd
