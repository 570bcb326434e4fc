#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A saved log read as a script. Its "HEX---->:" lines are the frames to send; the "HEX<----:"
// lines that follow a frame, up to the next frame, are the reply expected to it, read after
// read joined into one. Every other line (messages, reports of lost ports, a blank line) is
// left out, and so is a time stamp "HH:MM:SS.mmm " before either prefix. No I/O here: the
// callers read the file and send the frames.
namespace veskor::replay {

struct Step
{
    std::size_t line = 0; // of the frame, counted from 1
    std::vector<uint8_t> frame;
    std::vector<uint8_t> reply; // empty when nothing is expected
};

// Why a text is no script; `line` is 0 when the fault is the text as a whole (no frame in it).
struct ScriptError
{
    std::size_t line = 0;
    std::string message;
};

struct Script
{
    std::vector<Step> steps;
    std::optional<ScriptError> error; // when set, `steps` is empty
};

// Reads the whole text (after a UTF-8 byte-order mark, if any). The first malformed line ends
// the reading: a script half understood would send frames its writer never meant, or check
// replies against the wrong frame.
Script readScript(std::string_view text);

enum class LineKind { Other, Frame, Reply };

struct ScriptLine
{
    LineKind kind = LineKind::Other;
    std::vector<uint8_t> bytes;
    std::string error; // set for a line that carries a prefix but cannot be read
};

// One line, without its end ("\n"; a trailing "\r" is allowed).
ScriptLine readLine(std::string_view line);

// Whitespace-separated hex bytes, two digits each, either case: "01 a2 FF". Empty on a bad
// byte or when there is none.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

// "01 A2 FF", as the log writes bytes (without the log's prefix and leading space).
std::string hexBytes(std::span<const uint8_t> bytes);

// What came back for a step against what its script expects. The window and the command-line
// tool word a difference the same way.
struct Verdict
{
    bool matches = false;
    std::string text; // "OK", "NO REPLY (expected ...)", "expected ..., came ..."
};
Verdict compareReply(const Step &step, std::span<const uint8_t> came);

} // namespace veskor::replay
