/*
 * Turns the command line into an Options value or one error text, and holds the help text.
 * parseArguments goes over the arguments twice: once for a request for help or the version, then
 * from left to right for options, the command and its operands. What the command needs is checked
 * only after that, so options may stand before, between or after the operands. The first problem
 * found ends the parse. The port and the file are passed on as names; neither is opened here.
 */
#include "options.h"

#include "link/link_state.h"
#include "replay/script.h"

#include <charconv>
#include <optional>

namespace veskor::cli {

// The figures here are typed in, not built from the constants: 500 and 600000 repeat
// kDefaultTimeoutMs and kMaxTimeoutMs, and the exit statuses repeat what main returns, so a change
// there needs one here too.
const char *const kUsage
    = R"usage(Usage: veskor-cli replay FILE --port NAME [--model MODEL] [--timeout MS]
       veskor-cli send HEX... --port NAME [--model MODEL] [--timeout MS]
       veskor-cli --help | --version

Talks to a VT-5120 or VT-5340 serial bus gateway without a window, with the
link, port names and line settings of veskor.

replay FILE
  FILE is a log saved by veskor: every "HEX---->:" line is a frame to send, and
  the "HEX<----:" lines after it, up to the next frame, are the reply expected.
  Other lines are skipped, and so are time stamps (HH:MM:SS.mmm) before a
  prefix. The frames are sent in order, each once the previous one is settled,
  and one line is printed per frame:
    line 12 (23): OK
    line 14 (1B): expected 01 00, came 01 01
    line 16 (24): NO REPLY (expected 5A)
  A frame waits until as many bytes as expected have come, or for the timeout.
  A frame with no reply expected waits the whole timeout, so that an answer
  where none is expected is seen ("expected no reply, came ..."). Bytes that
  come after a frame was settled count towards the next frame. Every frame is
  sent, whatever the earlier ones got.

send HEX...
  Sends one frame (hex bytes, e.g. 1B or "20 A0") and prints the bytes that came
  back within the timeout as hex; nothing when none came.

Options:
  --port NAME     The gateway's port. COM1 to COM10 stand for /dev/ttyS0 to
                  /dev/ttyS9; a name with a / is a device path; any other name
                  is looked up under /dev/ (e.g. ttyUSB0). "sim" starts a
                  simulated gateway of the model inside veskor-cli.
  --model MODEL   VT-5120 (115200 bit/s) or VT-5340 (250000 bit/s; the default).
  --timeout MS    How long to wait for a reply, 1 to 600000 ms (default 500).
  --help          Show this text and exit.
  --version       Show the version and exit.

Exit status: 0 every frame got the reply expected (send: the frame was sent);
1 some did not, or the port was lost on the way; 2 a wrong usage, a file that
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

// Accepts a text only if all of it is a decimal integer from `low` to `high`, both included.
// std::from_chars skips no blanks and takes no plus sign, so " 5" and "+5" give nothing, as does
// an empty text.
std::optional<int> number(const std::string &text, int low, int high)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // "500ms" parses as 500 but stops at the m, so `at` is not `end`; a number too large for an
    // int comes back as an error.
    if (error != std::errc() || at != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// Gives the code that Options::hardware holds. The match is exact, case included: "vt-5120" gives
// nothing.
std::optional<int32_t> model(const std::string &text)
{
    if (text == "VT-5120" || text == "VT5120" || text == "5120")
        return 1;
    if (text == "VT-5340" || text == "VT5340" || text == "5340")
        return 2;
    return std::nullopt;
}

} // namespace

ParsedArguments parseArguments(const std::vector<std::string> &arguments)
{
    ParsedArguments parsed;
    Options &options = parsed.options;
    // A pass of its own, so that help is shown even when the rest is wrong: `replay --port --help`
    // gives the help text, not a complaint about the port. If both flags are there, the one
    // further left counts.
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
    // Returns a copy of `parsed` with the options read so far still in it, so a caller must look
    // at `error` before using them.
    auto fail = [&parsed](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    std::optional<Command> command;
    std::vector<std::string> operands;
    bool hasPort = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--port") {
            if (!hasValue || arguments[i + 1].empty())
                return fail("--port needs a port name");
            options.port = arguments[++i];
            hasPort = true;
        } else if (argument == "--model") {
            // `hasValue` is tested before `++i`, which keeps the index in range and also steps
            // over the value, so that it isn't read again as an operand. An option given twice
            // keeps its last value.
            const auto value = hasValue ? model(arguments[++i]) : std::nullopt;
            if (!value)
                return fail("--model needs VT-5120 or VT-5340");
            options.hardware = *value;
        } else if (argument == "--timeout") {
            // The next argument is taken as the value even when it starts with a dash: "-5" is
            // refused here for being below 1, not as an unknown option.
            const auto value = hasValue ? number(arguments[++i], 1, kMaxTimeoutMs) : std::nullopt;
            if (!value)
                return fail("--timeout needs milliseconds (1-600000)");
            options.timeoutMs = *value;
        } else if (argument.size() > 1 && argument.front() == '-') {
            // The size test keeps front() off an empty argument and lets a lone "-" through as an
            // ordinary word.
            return fail("unknown option '" + argument + "'");
        } else if (!command) {
            if (argument == "replay")
                command = Command::Replay;
            else if (argument == "send")
                command = Command::Send;
            else
                return fail("unknown command '" + argument + "': replay or send");
        } else {
            operands.push_back(argument);
        }
    }
    if (!command)
        return fail("no command: replay or send");
    if (!hasPort)
        return fail("--port is missing");
    options.command = *command;
    if (*command == Command::Replay) {
        if (operands.size() != 1)
            return fail("replay takes one file");
        options.file = operands.front();
        return parsed;
    }
    if (operands.empty())
        return fail("send needs the frame's bytes, e.g. 1B or \"20 A0\"");
    // The bytes of all operands are joined in order, so `send 20 A0` and `send "20 A0"` make the
    // same two-byte frame.
    for (const std::string &operand : operands) {
        const auto bytes = replay::parseHexBytes(operand);
        if (!bytes)
            return fail("not hex bytes: '" + operand + "'");
        options.frame.insert(options.frame.end(), bytes->begin(), bytes->end());
    }
    // Checked on the joined frame, since operands that are short one by one can exceed the limit
    // together.
    if (options.frame.size() > static_cast<std::size_t>(kBufferSize))
        return fail("a frame of " + std::to_string(options.frame.size())
                    + " bytes; the longest that can be sent is " + std::to_string(kBufferSize));
    return parsed;
}

} // namespace veskor::cli
