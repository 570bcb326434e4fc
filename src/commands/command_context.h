#pragma once

#include "link/link.h"
#include "link/link_state.h"
#include "link/reply_router.h"

#include <QString>
#include <functional>

namespace veskor {

// What every command control needs: the shared record, the connection that sends a frame,
// the router its reply decoders register with, and the log pane.
struct CommandContext
{
    LinkState &state;
    Link &connection;
    ReplyRouter &router;
    std::function<void(const QString &)> log;
};

} // namespace veskor
