#pragma once

#include "session.h"

namespace veskor::cli {

// `veskor-cli serve`: the scripting protocol on standard input and output, over `session`
// (open or not). Runs until standard input ends (0), a message too long came (2) or a signal
// (the caller's StopSignals) interrupts the session.
int serve(Session &session, bool wireSpeed);

} // namespace veskor::cli
