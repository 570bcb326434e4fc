/*
 * Writes and reads back the one-line header of a saved log. Writing joins the fields with fixed
 * separators after masking each one; parsing finds the same separators and cuts out the text
 * between them, so both directions depend on the shared constants. The model check before a replay
 * parses the script's first line and compares the model named there.
 */
#include "log_header.h"

namespace veskor::replay {

namespace {

constexpr std::string_view kProgram = "Veskor ";
constexpr std::string_view kSaved = " log saved ";
constexpr std::string_view kModel = "; model ";
constexpr std::string_view kPort = "; port ";
constexpr std::string_view kLine = "; line ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes from 0x80 up pass unchanged, so UTF-8 text survives. The cast matters where char is
// signed: such bytes would be negative and count as control characters.
std::string printable(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '<' || c == '>')
            c = '?';
    }
    return out;
}

} // namespace

std::string lineText(const LineSettings &settings)
{
    const char parity = settings.Parity == 1 ? 'O' : settings.Parity == 2 ? 'E' : 'N';
    return std::to_string(settings.BaudRate) + ' ' + std::to_string(settings.ByteSize) + parity
        + std::to_string(settings.StopBits);
}

std::string savedAtText(std::time_t when)
{
    std::tm local {};
    if (!::localtime_r(&when, &local))
        return "unknown";
    char text[96];
    // strftime returns 0 when the text does not fit, leaving the buffer's contents unspecified,
    // hence the check on n.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z (%Z)", &local);
    return n > 0 ? std::string(text, n) : "unknown";
}

std::string logHeaderLine(const LogHeader &header)
{
    return std::string(kProgram) + printable(header.version) + std::string(kSaved)
        + printable(header.savedAt) + std::string(kModel) + printable(header.model)
        + std::string(kPort) + printable(header.port) + std::string(kLine) + printable(header.line);
}

std::optional<LogHeader> parseLogHeader(std::string_view line)
{
    if (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.starts_with(kProgram))
        return std::nullopt;
    line.remove_prefix(kProgram.size());
    const std::size_t saved = line.find(kSaved);
    const std::size_t model = line.find(kModel);
    const std::size_t port = line.find(kPort);
    const std::size_t lineAt = line.rfind(kLine);
    // The order check also keeps the substring lengths below from wrapping around, as they are
    // unsigned differences.
    if (saved == std::string_view::npos || model == std::string_view::npos
        || port == std::string_view::npos || lineAt == std::string_view::npos || saved > model
        || model > port || port > lineAt)
        return std::nullopt;
    LogHeader header;
    header.version = line.substr(0, saved);
    const std::size_t savedAt = saved + kSaved.size();
    header.savedAt = line.substr(savedAt, model - savedAt);
    const std::size_t modelAt = model + kModel.size();
    header.model = line.substr(modelAt, port - modelAt);
    const std::size_t portAt = port + kPort.size();
    header.port = line.substr(portAt, lineAt - portAt);
    header.line = line.substr(lineAt + kLine.size());
    // An empty time, port or line is accepted; only version and model must have text.
    if (header.version.empty() || header.model.empty())
        return std::nullopt;
    return header;
}

std::string modelWarning(std::string_view text, cmd::Models model)
{
    // Without a '\n', find gives npos and the whole text is taken as the line.
    const std::optional<LogHeader> header = parseLogHeader(text.substr(0, text.find('\n')));
    const std::string inUse = cmd::modelName(model);
    if (!header || header->model == inUse)
        return {};
    return "the log was saved with " + printable(header->model) + ", the model in use is " + inUse
        + ": replies may differ";
}

} // namespace veskor::replay
