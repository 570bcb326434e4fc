#pragma once

#include "link/reply_router.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Every command code the program sends, by the gateway's names. Codes 0x0B to 0x19 mean
// different commands on the two models, so each of them has two names.
namespace veskor::cmd {

enum : uint8_t {
    cmdReset = 0x00,
    cmdReadError = 0x04,
    cmdEepromSave = 0x05,
    cmdEepromRead = 0x06,
    cmdReportsOn = 0x07,
    cmdReportsOff = 0x08,
    cmdAutoloadOn = 0x09,
    cmdAutoloadOff = 0x0A,
    // VT-5120 I/O lines
    cmdIo0Output = 0x0B,
    cmdIo0Input = 0x0C,
    cmdIo0Low = 0x0D,
    cmdIo0High = 0x0E,
    cmdIo1Output = 0x0F,
    cmdIo1Input = 0x10,
    cmdIo1Low = 0x11,
    cmdIo1High = 0x12,
    cmdIo2Output = 0x13,
    cmdIo2Input = 0x14,
    cmdIo2Low = 0x15,
    cmdIo2High = 0x16,
    cmdIo0Read = 0x17,
    cmdIo1Read = 0x18,
    cmdIo2Read = 0x19,
    // VT-5340 ports
    cmdSetDdrB = 0x0B,
    cmdReadDdrB = 0x0C,
    cmdSetPortB = 0x0D,
    cmdReadPortB = 0x0E,
    cmdSetDdrC = 0x0F,
    cmdReadDdrC = 0x10,
    cmdSetPortC = 0x11,
    cmdReadPortC = 0x12,
    cmdSetDdrD = 0x13,
    cmdReadDdrD = 0x14,
    cmdSetPortD = 0x15,
    cmdReadPortD = 0x16,
    cmdReadPinB = 0x17,
    cmdReadPinC = 0x18,
    cmdReadPinD = 0x19,
    // both models
    cmdReadConfig = 0x1A,
    cmdReadVersion = 0x1B,
    cmdSetIog = 0x1C,
    cmdExtended = 0x1D,
    cmdReadSerial = 0x1E,
    cmdI2cStart = 0x20,
    cmdI2cStop = 0x21,
    cmdI2cSendByte = 0x22,
    cmdI2cReadAck = 0x23,
    cmdI2cReadNack = 0x24,
    cmdCsClear = 0x25,
    cmdCsSet = 0x26,
    cmdCsRead = 0x27,
    cmdSpiSetConfig = 0x40,
    cmdSpiReadConfig = 0x41,
    cmdSpiSetPacketSize = 0x42,
    cmdSpiReadPacketSize = 0x43,
    cmdSpiLoadPacket = 0x44,
    cmdSpiReadPacket = 0x45,
    cmdSpiExchange = 0x46,
    cmdSsClear = 0x47,
    cmdSsSet = 0x48,
    cmdSsRead = 0x49,
    cmdSpiReadSignPacket = 0x4A,
    cmdSpiFastRead = 0x4B,
    cmdSpiFastSend = 0x4C,
    cmdOwReset = 0x60,
    cmdOwSendByte = 0x61,
    cmdOwReadByte = 0x62,
    cmdOwSendBit = 0x63,
    cmdOwReadBit = 0x64,
    cmdOwSetTimes = 0x65,
    cmdOwReadTimes = 0x66,
    cmdOwSendBytePullUp = 0x67,
    cmdOwPullUpOff = 0x68,
    cmdOwPulse580us = 0x69,
    cmdOwPulse110ms = 0x6A,
};

// Sub-commands of cmdExtended, the second frame byte.
enum : uint8_t {
    extHvpEnter = 0x00,
    extPagelPulse = 0x01,
    extXtalPulse = 0x02,
    extWrPulse = 0x03,
    extPicEnterVppFirst = 0x04,
    extPicEnterVddFirst = 0x05,
    extPicExitVppLast = 0x06,
    extPicExitVddLast = 0x07,
    extWrPulse10ms = 0x08,
    extWrPulse1500us = 0x09,
    extPgPortSet = 0x0A,
    extPgPortClear = 0x0B,
    extPgDdrSet = 0x0C,
    extPgDdrClear = 0x0D,
    extIogTimeSet = 0x0E,
    extIogTimeRead = 0x0F,
};

// Which selected model offers a command.
enum class Models { Both, VT5120, VT5340 };

// The model selected, from the link's record of it (LinkState::Hardware, which sets the line
// rate: 1 is VT-5120, anything else VT-5340). The one place the link's number becomes a model.
constexpr Models modelOf(int32_t hardware)
{
    return hardware == 1 ? Models::VT5120 : Models::VT5340;
}

// The link's number for `model` (LinkState::Hardware), which sets the line rate.
constexpr int32_t hardwareOf(Models model)
{
    return model == Models::VT5120 ? 1 : 2;
}

// "VT-5120" or "VT-5340", as the window, the logs and veskor-cli name the model.
constexpr const char *modelName(Models model)
{
    return model == Models::VT5120 ? "VT-5120" : "VT-5340";
}

// The model a user names: VT-5120, VT5120 or 5120 (and the same for VT-5340), in any case;
// nothing for any other text.
std::optional<Models> parseModel(std::string_view text);

// The command index: every command the controls send, by name, with the length of its frame and
// the pending-reply flag it sets. The pages take both from here (SendCommand), so a command's
// frame length and the decoder its reply reaches are written once.

// One row: the frame's first byte, its name, its length counting the code (0 when it follows a
// field, as the SPI packet frames do), the pending-reply flag it sets, the model whose
// controls send it and the bytes the gateway answers. Codes 0x0B to 0x19 have a row for each
// model.
// `reply`: how many bytes the gateway answers (0: nothing), kReplyVaries when that depends on
// the gateway's state (the SPI packet reads answer the loaded packet size).
inline constexpr int kReplyVaries = -1;

struct CommandInfo
{
    uint8_t code;
    const char *name;
    int length;
    PendingFlag flag;
    Models models;
    int reply = 0;
};

std::span<const CommandInfo> commandIndex();

// One row of the sub-commands of cmdExtended: the second frame byte, its name, the length of
// the whole frame (0x1D and the sub-command included), the pending-reply flag it sets and the
// bytes it answers.
struct ExtendedInfo
{
    uint8_t sub;
    const char *name;
    int length;
    PendingFlag flag;
    int reply = 0;
};

std::span<const ExtendedInfo> extendedIndex();

// The row of `code` as the controls of `model` send it. Nothing for a code the index does not
// list, or for a code with a row for each model when `model` is Both.
const CommandInfo *findCommand(uint8_t code, Models model);

// The pending-reply flag of a frame that holds one command of the index, as the controls of
// `model` send it. Nothing when the frame is not such a command: empty, a code the index does
// not list, a length other than the command's, a code the two models use for different commands
// asked for without naming the model. The fixed frames that hold several commands are not
// single commands.
std::optional<PendingFlag> commandFlag(std::span<const uint8_t> frame, Models model);

} // namespace veskor::cmd
