// Fuzz target: saved logs read as scripts (src/replay/script.h).
//
// Input: any text, read as a saved log. The reader is held to its documented contract:
// - it ends, and either fails or gives steps, never both;
// - a failure names a line of the text (or 0 for the text as a whole) with a message of
//   printable characters only, so that nothing in a file reaches the terminal as a control;
// - a script has at least one step; each frame holds 1 to kBufferSize bytes; the steps' lines
//   rise and lie inside the text;
// - the steps written back as the log writes them (a frame line, then one reply line when a
//   reply is expected) read back as the same steps.

#include "fuzz_support.h"
#include "link/hex_line.h"
#include "link/link_state.h"
#include "replay/script.h"

#include <algorithm>
#include <string>

using namespace veskor;
using namespace veskor::fuzz;
using namespace veskor::replay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view text = bytesOf(data, size);
    const std::size_t lineCount = lines(text).size();
    const Script script = readScript(text);

    if (script.error) {
        require(script.steps.empty(), "a failed reading gives no steps");
        require(script.error->line <= lineCount, "the failing line lies inside the text");
        require(!script.error->message.empty(), "a failure says what is wrong");
        require(std::all_of(script.error->message.begin(), script.error->message.end(),
                            [](char c) { return c >= 0x20 && c < 0x7F; }),
                "a message holds printable characters only");
        return 0;
    }
    require(!script.steps.empty(), "a script has a step");
    std::size_t previous = 0;
    std::string written;
    for (const Step &step : script.steps) {
        require(!step.frame.empty() && step.frame.size() <= std::size_t(kBufferSize),
                "a frame holds 1 to kBufferSize bytes");
        require(step.line > previous && step.line <= lineCount, "steps' lines rise in the text");
        previous = step.line;
        written += hexLine(kTxPrefix, step.frame.data(), step.frame.size()) + '\n';
        if (!step.reply.empty())
            written += hexLine(kRxPrefix, step.reply.data(), step.reply.size()) + '\n';
    }
    const Script again = readScript(written);
    require(!again.error && again.steps.size() == script.steps.size(),
            "the steps written as a log read back");
    for (std::size_t i = 0; i < again.steps.size(); ++i)
        require(again.steps[i].frame == script.steps[i].frame
                    && again.steps[i].reply == script.steps[i].reply,
                "the steps written as a log read back the same");
    return 0;
}
