/*
 * Puts command frames on the link once their preconditions hold. SendCommand finds the frame's
 * pending-reply flag in the command index and hands both to IssueCommand, which checks the port
 * and the size, transmits and then tells the `issued` callback. RegisterReplyDecoder takes its
 * flag from the same index, so sender and decoder agree on it.
 */
#include "issue_command.h"

#include "fields/error_box.h"

#include <cassert>

namespace veskor {

bool CheckPortOpen(CommandContext &context)
{
    if (context.connection.IsOpen())
        return true;
    fields::ShowErrorBox(QString::fromUtf8(kPortNotOpenMessage));
    return false;
}

bool IssueCommand(CommandContext &context, std::span<const uint8_t> frame, PendingFlag flag)
{
    if (!CheckPortOpen(context))
        return false;
    // A frame of a wrong size is refused without an error box; only the false result tells the
    // caller.
    if (frame.empty() || frame.size() > static_cast<std::size_t>(kBufferSize))
        return false;
    context.connection.Transmit(frame, flag);
    // The callback is optional, and calling an empty std::function would throw.
    if (context.issued)
        context.issued(frame);
    return true;
}

bool IssueCommand(CommandContext &context, std::initializer_list<uint8_t> frame, PendingFlag flag)
{
    return IssueCommand(context, std::span<const uint8_t>(frame.begin(), frame.size()), flag);
}

bool SendCommand(CommandContext &context, std::span<const uint8_t> frame, cmd::Models model)
{
    const std::optional<PendingFlag> flag = cmd::commandFlag(frame, model);
    assert(flag && "a control built a frame the command index does not describe");
    if (!flag)
        return false;
    return IssueCommand(context, frame, *flag);
}

bool SendCommand(CommandContext &context, std::initializer_list<uint8_t> frame, cmd::Models model)
{
    return SendCommand(context, std::span<const uint8_t>(frame.begin(), frame.size()), model);
}

void LogDecoderLine(CommandContext &context, const QString &line)
{
    context.router.noteLine(line.toStdString());
    context.log(line);
}

void RegisterReplyDecoder(CommandContext &context, uint8_t code, cmd::Models model,
                          ReplyRouter::Decoder decoder, const QString &target,
                          ReplyRouter::Describe describe)
{
    const cmd::CommandInfo *command = cmd::findCommand(code, model);
    // With asserts compiled out, a code without a row or without a flag registers nothing. 0x17
    // with Models::Both is such a code, as each model has its own row for it.
    assert(command && command->flag != PendingFlag::None && "a decoder for a command that reads");
    if (command && command->flag != PendingFlag::None)
        context.router.registerDecoder(command->flag, code, std::move(decoder),
                                       target.toStdString(), std::move(describe));
}

} // namespace veskor
