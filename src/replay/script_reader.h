#pragma once

#include "script.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A script read as a stream, a step at a time, with the rules of readScript(): memory is bounded
// by the longest line and the longest reply, never by the file, so a log of gigabytes is read
// in the memory of a few lines, and a file that is no script (a device that never ends a line,
// a binary file) is refused at its first bad line without reading the rest.
namespace veskor::replay {

// Feeds lines to steps: each frame line begins a step, the reply lines after it add to its
// reply. Shared by readScript() and ScriptReader.
class StepBuilder
{
public:
    // Takes line `number` (without its "\n"). Returns a step that the line completed (the one
    // before a new frame), or nothing; error() is set on a bad line.
    std::optional<Step> take(std::size_t number, std::string_view text);
    // The step in progress, once the text has ended.
    std::optional<Step> finish();
    const std::optional<ScriptError> &error() const { return m_error; }
    bool anyFrame() const { return m_anyFrame; }

    // No gateway answers a frame with more; a saved log that holds more after one frame holds
    // no replay of it.
    static constexpr std::size_t kLongestReply = std::size_t {1} << 20;

private:
    std::optional<Step> m_current;
    std::optional<ScriptError> m_error;
    bool m_anyFrame = false;
};

class ScriptReader
{
public:
    // A log line holds at most one read of 1024 bytes as hex, a prefix and a time stamp.
    static constexpr std::size_t kLongestLine = std::size_t {16} * 1024;

    // Opens `path` for reading; error() says why when it cannot.
    explicit ScriptReader(const std::string &path);
    ~ScriptReader();
    ScriptReader(const ScriptReader &) = delete;
    ScriptReader &operator=(const ScriptReader &) = delete;

    // The next step; nothing at the end of the script or on an error (error() then set), or
    // when a slice has been read without a step in it (paused() then holds; the next call
    // reads on).
    std::optional<Step> next();
    bool paused() const { return m_paused; }
    // How much one call of next() reads before it pauses (0, the default: to the next step):
    // a caller on a window's thread takes a long stretch of other lines in slices.
    void setSliceBytes(std::size_t bytes) { m_sliceBytes = bytes; }
    // Gives `step` back: the next call of next() returns it again (a step read ahead to see
    // that a file is a script before anything is sent).
    void putBack(Step step) { m_putBack = std::move(step); }
    const std::optional<ScriptError> &error() const { return m_error; }
    // Why the file could not be opened or read (a system error), when that was the failure.
    bool readFailed() const { return m_readFailed; }
    // The first line of the file, once read (a saved log's header, when it has one).
    const std::string &firstLine() const { return m_firstLine; }

private:
    // The next line into `line`; false at the end of the file or on a failure.
    bool readLine(std::string &line);
    void fail(std::size_t line, std::string message, bool readFailure = false);

    int m_fd = -1;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0; // unread part of m_buffer
    std::size_t m_end = 0;
    bool m_eof = false;
    std::size_t m_lineNumber = 0;
    StepBuilder m_builder;
    bool m_done = false;
    std::optional<ScriptError> m_error;
    bool m_readFailed = false;
    std::string m_firstLine;
    std::optional<Step> m_putBack;
    std::size_t m_sliceBytes = 0;
    bool m_paused = false;
};

// Whether `path` names a regular file, which can be read twice: once to check it, once to send
// it. Anything else (a pipe, a device) is sent as it is read, after its first step was read.
bool isRegularFile(const std::string &path);

} // namespace veskor::replay
