#pragma once

#include "commands/command_codes.h"
#include "link/link_state.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The first line of a saved log: what the log was taken with, so that a log read days later, or
// replayed, says which program, moment, gateway model, port and line it comes from:
//
//   Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model VT-5340; port /dev/ttyUSB0; line
//   250000 8N2
//
// Fields are separated by "; " and named; the port is the last but one so that a name holding
// "; " still reads back whole, and "none" stands for a port or a line when no port was open. It
// carries neither log prefix, so the script reader passes over it as over any message. Pure:
// no Qt, no I/O.
namespace veskor::replay {

struct LogHeader
{
    std::string version; // "2.1"
    std::string savedAt; // "2026-12-29 18:45:29 +0000 (UTC)", local time with its offset and zone
    std::string model; // "VT-5340"
    std::string port; // as it was named, or "none"
    std::string line; // "250000 8N2", or "none"
};

// "250000 8N2": the rate, data bits, parity (N, O, E) and stop bits.
std::string lineText(const LineSettings &settings);
// `when` in local time as savedAt has it.
std::string savedAtText(std::time_t when);

// The header as a line, without its end. Characters that cannot stand in a line of the log (a
// line end, a control character, the '<' and '>' of the log's prefixes) are shown as '?'.
std::string logHeaderLine(const LogHeader &header);
// The header a line holds (a byte-order mark and a '\r' at its end allowed); nullopt when the
// line is none.
std::optional<LogHeader> parseLogHeader(std::string_view line);

// What a replay warns of before it sends the script `text` (its first line is enough) with
// `model` in use: a model named in its header that is not that one. Empty when the models
// agree or the text has no header.
std::string modelWarning(std::string_view text, cmd::Models model);

} // namespace veskor::replay
