#pragma once

// The one handler buttons of both gateway I/O pages have in common.

#include "commands/command_context.h"

namespace veskor {

// "SetIOG", on both model pages (Button72 and Button73).
void Button72Click(CommandContext &context);

} // namespace veskor
