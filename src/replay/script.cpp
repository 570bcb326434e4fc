#include "script.h"

#include "link/hex_line.h"
#include "link/link_state.h"
#include "script_reader.h"

#include <algorithm>

namespace veskor::replay {

namespace {

// "HH:MM:SS.mmm ", as the log writes it when time stamps are on.
constexpr std::string_view kStampShape = "00:00:00.000 ";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares shape only: a digit in the pattern stands for any digit, and other characters must
// match exactly. The trailing space counts, so the text must be 13 characters long.
bool isStamp(std::string_view text)
{
    if (text.size() != kStampShape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDigit(kStampShape[i]) ? !isDigit(text[i]) : text[i] != kStampShape[i])
            return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// A piece of the file quoted in a message: short, and nothing in it that a terminal would act
// on (the file may hold anything).
std::string quoted(std::string_view text)
{
    // A piece of 30 characters is shown as its first 24 followed by "...".
    constexpr std::size_t kLongest = 24;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > kLongest)
        out += "...";
    return out + "\"";
}

// Reads the bytes; on a bad one returns false with it in `bad`.
bool readBytes(std::string_view text, std::vector<uint8_t> &bytes, std::string_view &bad)
{
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        if (at == text.size())
            return true;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        const std::string_view token = text.substr(at, end - at);
        // A token must be exactly two digits. "3F" gives 3 and 15, joined below as 0x3F; "5" and
        // "03F" get -1 and are refused.
        const int high = token.size() == 2 ? hexDigit(token[0]) : -1;
        const int low = token.size() == 2 ? hexDigit(token[1]) : -1;
        if (high < 0 || low < 0) {
            // Points into the caller's text, so it is usable only while that text exists.
            bad = token;
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        at = end;
    }
}

} // namespace

// Gives the same empty result for a bad byte and for no bytes at all. readLine calls readBytes
// directly because its messages tell the two apart.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    std::string_view bad;
    if (!readBytes(text, bytes, bad) || bytes.empty())
        return std::nullopt;
    return bytes;
}

std::string hexBytes(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return {};
    // Drops the first character of the formatted line. On an empty string substr(1) would throw,
    // hence the early return.
    return hexLine({}, bytes.data(), bytes.size()).substr(1);
}

ScriptLine readLine(std::string_view line)
{
    // Accepts files with Windows line ends; the carriage return would otherwise be read as part of
    // the last byte.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ScriptLine result;
    std::string_view prefix;
    std::size_t at = std::string_view::npos;
    for (const auto &[candidate, kind] :
         {std::pair {kTxPrefix, LineKind::Frame}, std::pair {kRxPrefix, LineKind::Reply}}) {
        const std::size_t found = line.find(candidate);
        // The earliest prefix in the line decides its kind. npos is the largest value, so a prefix
        // that is not found can never win.
        if (found < at) {
            at = found;
            prefix = candidate;
            result.kind = kind;
        }
    }
    if (at == std::string_view::npos)
        return result;
    // A prefix after anything but a time stamp is not a line the log wrote: skipping it would
    // quietly leave a frame out.
    if (at != 0 && !isStamp(line.substr(0, at))) {
        result.error = "the text before " + quoted(prefix)
            + " is not a time stamp HH:MM:SS.mmm: " + quoted(line.substr(0, at));
        return result;
    }
    std::string_view bad;
    if (!readBytes(line.substr(at + prefix.size()), result.bytes, bad))
        result.error = "not a hex byte after " + quoted(prefix) + ": " + quoted(bad);
    else if (result.bytes.empty())
        result.error = "no bytes after " + quoted(prefix);
    return result;
}

Script readScript(std::string_view text)
{
    Script script;
    StepBuilder builder;
    std::size_t number = 0;
    while (!text.empty() && !builder.error()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view lineText = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (std::optional<Step> step = builder.take(number, lineText))
            script.steps.push_back(std::move(*step));
    }
    if (std::optional<Step> last = builder.finish())
        script.steps.push_back(std::move(*last));
    if (builder.error()) {
        script.steps.clear();
        script.error = builder.error();
    }
    return script;
}

// Equality is tested first, so silence where none was expected is "OK". Lengths count as well: 01
// 02 does not match an expected 01 02 03. After that test, an empty side means the other one has
// bytes.
Verdict compareReply(const Step &step, std::span<const uint8_t> came)
{
    if (std::equal(came.begin(), came.end(), step.reply.begin(), step.reply.end()))
        return {true, "OK"};
    if (came.empty())
        return {false, "NO REPLY (expected " + hexBytes(step.reply) + ")"};
    if (step.reply.empty())
        return {false, "expected no reply, came " + hexBytes(came)};
    return {false, "expected " + hexBytes(step.reply) + ", came " + hexBytes(came)};
}

} // namespace veskor::replay
