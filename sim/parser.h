#pragma once

#include "commands.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vtsim {

// Cuts the byte stream into commands by the lengths of the command table and carries each one
// out before the next is measured, since a command can change the length of the next one
// (0x42 sets the packet size that 0x44 and 0x4C follow). Bytes of an incomplete frame wait for
// the next feed.
//
// The one byte whose meaning depends on what came before: write-common-config is 0x09 or 0x0A,
// then 0x07 or 0x08, then an interface byte 0x00-0x03. The gateway takes 0x01-0x03 anywhere as
// "select interface" (no frame begins with them), but 0x00 is also cmdReset. Rule: a 0x00 that
// comes right after a 0x07/0x08 that itself came right after a 0x09/0x0A is the interface byte
// "no interface"; any other 0x00 is a reset. Three menu commands in a row (Autoload, Reports,
// Reset) therefore look like a write frame; the program has no way to tell the gateway otherwise.
class CommandParser
{
public:
    using Sink = std::function<void(std::span<const std::uint8_t> frame, Reply reply)>;

    void feed(std::span<const std::uint8_t> bytes, Model model, DeviceState &state,
              const Sink &sink);
    // Forgets an incomplete frame and the write-common-config context.
    void reset();

private:
    enum class Context { None, AfterAutoload, InterfaceByte };

    std::vector<std::uint8_t> m_pending;
    Context m_context = Context::None;
};

} // namespace vtsim
