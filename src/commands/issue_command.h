#pragma once

#include "command_context.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace veskor {

inline constexpr char kPortNotOpenMessage[] = "Сначала нужно открыть порт";

// The guard every command control runs first: with no port open it shows the message and the
// control does nothing else (no field is read, nothing changes).
bool CheckPortOpen(CommandContext &context);

// Sends one command frame (1 to 1024 bytes: the code, then its arguments) and marks its reply
// as awaited when it has a pending-reply flag; returns at once. Guarded as above. A frame issued
// while the previous one is still being written waits for it (see Link::Transmit).
bool IssueCommand(CommandContext &context, std::span<const uint8_t> frame,
                  PendingFlag flag = PendingFlag::None);
bool IssueCommand(CommandContext &context, std::initializer_list<uint8_t> frame,
                  PendingFlag flag = PendingFlag::None);

} // namespace veskor
