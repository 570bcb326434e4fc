#include "script_reader.h"

#include "fd/error_text.h"
#include "link/hex_line.h"
#include "link/link_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace veskor::replay {

namespace {

std::string quotedPrefix(std::string_view prefix)
{
    return "\"" + std::string(prefix) + "\"";
}

} // namespace

std::optional<Step> StepBuilder::take(std::size_t number, std::string_view text)
{
    if (m_error)
        return std::nullopt;
    // A UTF-8 byte-order mark, as some editors write, is no part of the first line.
    if (number == 1 && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    ScriptLine line = readLine(text);
    if (!line.error.empty()) {
        m_error = ScriptError {number, std::move(line.error)};
        return std::nullopt;
    }
    if (line.kind == LineKind::Frame) {
        if (line.bytes.size() > static_cast<std::size_t>(kBufferSize)) {
            m_error = ScriptError {number,
                                   "a frame of " + std::to_string(line.bytes.size())
                                       + " bytes; the longest that can be sent is "
                                       + std::to_string(kBufferSize)};
            return std::nullopt;
        }
        std::optional<Step> done = std::move(m_current);
        m_current = Step {number, std::move(line.bytes), {}};
        m_anyFrame = true;
        return done;
    }
    if (line.kind == LineKind::Reply) {
        if (!m_current) {
            m_error = ScriptError {number,
                                   "bytes received before the first frame: a script begins "
                                   "with a "
                                       + quotedPrefix(kTxPrefix) + " line"};
            return std::nullopt;
        }
        std::vector<uint8_t> &reply = m_current->reply;
        if (reply.size() + line.bytes.size() > kLongestReply) {
            m_error = ScriptError {number,
                                   "more than " + std::to_string(kLongestReply)
                                       + " bytes received after the frame of line "
                                       + std::to_string(m_current->line)
                                       + ": no gateway answers a frame so"};
            return std::nullopt;
        }
        reply.insert(reply.end(), line.bytes.begin(), line.bytes.end());
    }
    return std::nullopt;
}

std::optional<Step> StepBuilder::finish()
{
    if (m_error)
        return std::nullopt;
    if (!m_anyFrame) {
        m_error = ScriptError {0, "no " + quotedPrefix(kTxPrefix) + " line: nothing to send"};
        return std::nullopt;
    }
    return std::exchange(m_current, std::nullopt);
}

ScriptReader::ScriptReader(const std::string &path)
    : m_buffer(kLongestLine + 1)
{
    // A pipe nobody writes to yet gives the end of the file, never a wait for a writer.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd >= 0)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    if (m_fd < 0)
        fail(0, errorText(errno), true);
}

ScriptReader::~ScriptReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScriptReader::fail(std::size_t line, std::string message, bool readFailure)
{
    if (!m_error)
        m_error = ScriptError {line, std::move(message)};
    m_readFailed = readFailure;
    m_done = true;
}

bool ScriptReader::readLine(std::string &line)
{
    for (;;) {
        const auto from = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin);
        const auto to = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end);
        const auto newline = std::find(from, to, '\n');
        if (newline != to || (m_eof && from != to)) {
            // From pointers: assigning from iterators would build each line twice.
            line.assign(m_buffer.data() + m_begin, static_cast<std::size_t>(newline - from));
            m_begin
                = static_cast<std::size_t>(newline - m_buffer.begin()) + (newline != to ? 1 : 0);
            ++m_lineNumber;
            return true;
        }
        if (m_eof)
            return false;
        if (m_end - m_begin > kLongestLine) {
            fail(m_lineNumber + 1,
                 "a line longer than " + std::to_string(kLongestLine)
                     + " bytes: no line of a saved log is that long");
            return false;
        }
        // Room for the rest of the line: what is left moves to the front.
        std::copy(from, to, m_buffer.begin());
        m_end -= m_begin;
        m_begin = 0;
        const ssize_t n = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(0, errorText(errno), true);
            return false;
        }
        if (n == 0)
            m_eof = true;
        m_end += static_cast<std::size_t>(n);
    }
}

std::optional<Step> ScriptReader::next()
{
    if (m_putBack)
        return std::exchange(m_putBack, std::nullopt);
    m_paused = false;
    std::string line;
    std::size_t read = 0;
    while (!m_done) {
        if (m_sliceBytes != 0 && read >= m_sliceBytes) {
            m_paused = true;
            return std::nullopt;
        }
        if (!readLine(line)) {
            if (m_done)
                return std::nullopt;
            m_done = true;
            std::optional<Step> last = m_builder.finish();
            if (m_builder.error())
                m_error = m_builder.error();
            return last;
        }
        read += line.size() + 1;
        if (m_lineNumber == 1)
            m_firstLine = line;
        std::optional<Step> step = m_builder.take(m_lineNumber, line);
        if (m_builder.error()) {
            fail(m_builder.error()->line, m_builder.error()->message);
            return std::nullopt;
        }
        if (step)
            return step;
    }
    return std::nullopt;
}

bool isRegularFile(const std::string &path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace veskor::replay
