#include "issue_command.h"

#include "fields/error_box.h"

namespace veskor {

bool CheckPortOpen(CommandContext &context)
{
    if (context.state.hPort != kInvalidHandle)
        return true;
    fields::ShowErrorBox(QString::fromUtf8(kPortNotOpenMessage));
    return false;
}

bool IssueCommand(CommandContext &context, std::span<const uint8_t> frame, PendingFlag flag)
{
    if (!CheckPortOpen(context))
        return false;
    if (frame.empty() || frame.size() > static_cast<std::size_t>(kBufferSize))
        return false;
    context.connection.Transmit(frame, flag);
    return true;
}

bool IssueCommand(CommandContext &context, std::initializer_list<uint8_t> frame, PendingFlag flag)
{
    return IssueCommand(context, std::span<const uint8_t>(frame.begin(), frame.size()), flag);
}

} // namespace veskor
