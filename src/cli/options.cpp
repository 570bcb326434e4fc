/*
 * Turns the words after the program's name into a ParsedArguments, and holds the usage text. A
 * first pass looks just for help and version; a second takes options, the command and its operands
 * in whatever order they come. Rules that need the whole line, such as a missing port or the
 * number of operands, are judged after that pass. The first problem found ends parsing with a
 * message in error, so a caller looks at error before it uses the options. No file or port is
 * opened here.
 */
#include "options.h"

#include "link/link_state.h"
#include "script/message.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

namespace veskor::cli {

// The text repeats figures kept elsewhere: the 500 ms default and the 600000 ms limit are
// kDefaultTimeoutMs and kMaxTimeoutMs, and the --timeout message in parseArguments spells the
// limit out again. A change to either constant has to be carried into the text by hand.
const char *const kUsage
    = R"usage(Usage: veskor-cli replay FILE --port NAME [--model MODEL] [--timeout MS]
       veskor-cli send HEX... --port NAME [--model MODEL] [--timeout MS]
       veskor-cli serve [--port NAME] [--model MODEL] [--timeout MS]
       (with --port sim, also [--wire-speed])
       veskor-cli --help | --version

Talks to a VT-5120 or VT-5340 serial bus gateway without a window, with the
link, port names and line settings of veskor.

replay FILE
  FILE is a log saved by veskor: every "HEX---->:" line is a frame to send, and
  the "HEX<----:" lines after it, up to the next frame, are the reply expected.
  Other lines are skipped, and so are time stamps (HH:MM:SS.mmm) before a
  prefix. The frames are sent in order and one line is printed per frame:
    line 12 (23): OK
    line 14 (1B): expected 01 00, came 01 01
    line 16 (24): NO REPLY (expected 5A)
  then a summary:
    frames 3, matched 1, differed 1, not answered 1, time 0.503 s
  A frame waits for the bytes its command answers (the command index says how
  many; the saved reply, for the SPI packet reads and commands it does not
  know), or for the timeout. The bytes that come are compared with the replies
  in order, as one stream. A frame that answers nothing waits only a short
  quiet time, in which a byte that comes is reported against it
  ("expected no reply, came ..."); such frames may go back to back. Every
  frame is sent, whatever the earlier ones got. The file is read a line at a
  time: a log of gigabytes takes the memory of a few lines.

send HEX...
  Sends one frame (hex bytes: 1B, 1b, 0x1B, "20 A0", "20A0", or the bytes as
  separate words) and prints the bytes that came back as hex; nothing when none
  came. It returns as soon as the reply the command index gives has come, or
  after the timeout for a command it does not know. A reply that does not fit
  the command (none, too short, too long) is a failure (exit 1).

serve
  Serves scripts on standard input and output: JSON-RPC 2.0, one message a
  line (describe, connect, disconnect, send, command, sequence, replay,
  subscribe, unsubscribe; see veskor-cli(1)). Standard output carries only
  the protocol; messages go to standard error. Without --port it starts
  unconnected (the "connect" method opens one). The end of standard input
  ends it (exit 0), the port given back; a message over 1 MiB closes it
  (exit 2).

Options:
  --port NAME     The gateway's port. COM1 to COM10 stand for /dev/ttyS0 to
                  /dev/ttyS9; a name with a / is a device path; any other name
                  is looked up under /dev/ (e.g. ttyUSB0). "sim" starts a
                  simulated gateway of the model inside veskor-cli.
  --model MODEL   VT-5120 (115200 bit/s) or VT-5340 (250000 bit/s; the default),
                  in any case.
  --timeout MS    How long to wait for a reply, 1 to 600000 ms (default 500).
  --wire-speed    With --port sim: the simulated gateway keeps the pace of a real
                  line (each byte its byte time on the line, as vtsim --wire-speed).
  --help          Show this text and exit.
  --version       Show the version and exit.

Exit status: 0 every frame got the reply expected (send: the frame was sent
and its reply fits the command); 1 some did not, or the port was lost on the way; 2 a wrong usage, a file that
cannot be read or is no script (the message names the line), or a port that
cannot be opened (the message says why); 128+N stopped by signal N, the port
given back as it was found.

Serial ports belong to the group dialout: to open them, a user joins it once
(sudo usermod -aG dialout $USER) and logs out and in again.
Example, against the simulator vtsim:
  vtsim --link /tmp/ttyVT0 &
  veskor-cli send 1B --port /tmp/ttyVT0
  veskor-cli replay session.log --port /tmp/ttyVT0
See veskor-cli(1), veskor(1) and vtsim(1).
)usage";

namespace {

// Reads a whole decimal number from low to high, both included, and gives nullopt for anything
// else. With 1 to 600000, "500" gives 500 and "0" is too low.
std::optional<int> number(const std::string &text, int low, int high)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "500ms" yields 500 without an
    // error and only comparing at with end rejects it. Empty text, or a number too big for an int,
    // comes back as an error.
    if (error != std::errc() || at != end || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

ParsedArguments parseArguments(const std::vector<std::string> &arguments)
{
    ParsedArguments parsed;
    Options &options = parsed.options;
    // This pass runs before anything is judged, so an unknown option ahead of --help still gives
    // help. If both --help and --version are there, the first on the line wins.
    for (const std::string &argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            options.command = Command::Help;
            return parsed;
        }
        if (argument == "--version") {
            options.command = Command::Version;
            return parsed;
        }
    }
    // Returns a copy of what was parsed so far, with the message added. Until the command is
    // stored after the loop, that copy still says Command::Help, so Help alone does not show that
    // help was asked for.
    auto fail = [&parsed](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    std::optional<Command> command;
    std::vector<std::string> operands;
    bool hasPort = false;
    // Counted by index because an option with a value takes the next word as well, by moving i on.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--port") {
            if (!hasValue || arguments[i + 1].empty())
                return fail("--port needs a port name");
            options.port = arguments[++i];
            hasPort = true;
        } else if (argument == "--model") {
            // hasValue is tested first, so a trailing --model never reads past the end. A missing
            // value and an unknown one end in the same message.
            const auto value = hasValue ? cmd::parseModel(arguments[++i]) : std::nullopt;
            if (!value)
                return fail("--model needs VT-5120 or VT-5340");
            options.model = *value;
        } else if (argument == "--timeout") {
            const auto value = hasValue ? number(arguments[++i], 1, kMaxTimeoutMs) : std::nullopt;
            if (!value)
                return fail("--timeout needs milliseconds (1-600000)");
            options.timeoutMs = *value;
        } else if (argument == "--wire-speed") {
            // Only noted here: whether it is allowed depends on the port and the command, which
            // may come later on the line.
            options.wireSpeed = true;
        } else if (argument.size() > 1 && argument.front() == '-') {
            // The size test lets a lone "-" through to be taken as a command or an operand.
            return fail("unknown option '" + argument + "'");
        } else if (!command) {
            if (argument == "replay")
                command = Command::Replay;
            else if (argument == "send")
                command = Command::Send;
            else if (argument == "serve")
                command = Command::Serve;
            else
                return fail("unknown command '" + argument + "': replay, send or serve");
        } else {
            operands.push_back(argument);
        }
    }
    if (!command)
        return fail("no command: replay, send or serve");
    if (!hasPort && *command != Command::Serve)
        return fail("--port is missing");
    // serve without --port may carry the flag, because a later connect can still open "sim". With
    // any other port named, serve is refused like the rest.
    if (options.wireSpeed && options.port != kBuiltInPort
        && !(*command == Command::Serve && !hasPort))
        return fail("--wire-speed paces the built-in gateway: it needs --port sim");
    options.command = *command;
    if (*command == Command::Serve) {
        if (!operands.empty())
            return fail("serve takes no operand: '" + operands.front() + "'");
        return parsed;
    }
    if (*command == Command::Replay) {
        if (operands.size() != 1)
            return fail("replay takes one file");
        options.file = operands.front();
        return parsed;
    }
    if (operands.empty())
        return fail("send needs the frame's bytes, e.g. 1B or \"20 A0\"");
    for (const std::string &operand : operands) {
        if (!script::hexWords(operand, options.frame))
            return fail("not hex bytes: '" + operand + "'");
    }
    // Checked once all operands are read, since the limit is for the whole frame and not for one
    // word.
    if (options.frame.size() > static_cast<std::size_t>(kBufferSize))
        return fail("a frame of " + std::to_string(options.frame.size())
                    + " bytes; the longest that can be sent is " + std::to_string(kBufferSize));
    return parsed;
}

} // namespace veskor::cli
