#pragma once

#include "command_codes.h"
#include "command_context.h"
#include "messages.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace veskor {

// The guard every command control runs first: with no port open it shows kPortNotOpenMessage
// and the control does nothing else (no field is read, nothing changes).
bool CheckPortOpen(CommandContext &context);

// Sends one frame (1 to 1024 bytes: the code, then its arguments) as it stands and marks its
// reply as awaited when it has a pending-reply flag; returns at once. Guarded as above. A frame
// issued while the previous one is still being written waits for it (see Link::Transmit).
// For the fixed frames that hold several commands; a single command goes through SendCommand.
bool IssueCommand(CommandContext &context, std::span<const uint8_t> frame,
                  PendingFlag flag = PendingFlag::None);
bool IssueCommand(CommandContext &context, std::initializer_list<uint8_t> frame,
                  PendingFlag flag = PendingFlag::None);

// Sends a frame that holds one command of the command index, with the pending-reply flag the
// index gives it, as the controls of `model` send it (the model matters only for the codes the
// two models use for different commands). A frame the index does not describe (cmd::commandFlag)
// is a fault of the control that built it: it is not sent, and the call returns false.
bool SendCommand(CommandContext &context, std::span<const uint8_t> frame,
                 cmd::Models model = cmd::Models::Both);
bool SendCommand(CommandContext &context, std::initializer_list<uint8_t> frame,
                 cmd::Models model = cmd::Models::Both);

// Registers the decoder of the reply to the read `code` (as the controls of `model` send it)
// under the pending-reply flag the command index gives that command. `target` names the
// control it decodes into (several with "/"), and `describe` says what they show, for the
// transactions pane.
void RegisterReplyDecoder(CommandContext &context, uint8_t code, cmd::Models model,
                          ReplyRouter::Decoder decoder, const QString &target,
                          ReplyRouter::Describe describe);

// Logs a decoder's line ("Answer error", the IOG time): it also goes with the routing's report
// of the reply it decoded, so the transactions pane shows it beside that reply.
void LogDecoderLine(CommandContext &context, const QString &line);

} // namespace veskor
