/*
 * Sends the one-byte cmdSetIog command through the context the caller passes.
 */
#include "io_controls.h"

#include "commands/command_codes.h"
#include "commands/issue_command.h"

namespace veskor {

void Button72Click(CommandContext &context)
{
    SendCommand(context, {cmd::cmdSetIog});
}

} // namespace veskor
