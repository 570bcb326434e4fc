#pragma once

#include "link/link.h"
#include "link/link_state.h"
#include "link/reply_router.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

namespace veskor {

// What every command control needs: the shared record, the connection that sends a frame,
// the router its reply decoders register with, and the log pane; and who is told of each frame
// handed to the connection (the window, to name it after the control that sent it).
struct CommandContext
{
    LinkState &state;
    Link &connection;
    ReplyRouter &router;
    std::function<void(const QString &)> log;
    std::function<void(std::span<const uint8_t>)> issued;
};

} // namespace veskor
