/*
 * Splits the incoming bytes into frames, runs each frame's handler on the device state and hands
 * frame and reply to the sink. Bytes join m_pending, the loop takes whole frames from its front,
 * and what is left waits there for the next feed. m_context also outlives a feed, so a
 * write-common-config split over several feeds is still recognised.
 */
#include "parser.h"

namespace vtsim {

namespace {

constexpr std::uint8_t kReset = 0x00;

bool isAutoload(std::uint8_t code)
{
    return code == 0x09 || code == 0x0A;
}

bool isReports(std::uint8_t code)
{
    return code == 0x07 || code == 0x08;
}

} // namespace

void CommandParser::feed(std::span<const std::uint8_t> bytes, Model model, DeviceState &state,
                         const Sink &sink)
{
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    const CommandTable &table = commandTable(model);

    std::size_t pos = 0;
    while (pos < m_pending.size()) {
        const std::uint8_t code = m_pending[pos];
        const bool interfaceByte = m_context == Context::InterfaceByte && code == kReset;
        const CommandSpec &spec = interfaceByte ? selectNoInterface() : table[code];
        const auto rest = std::span<const std::uint8_t>(m_pending).subspan(pos);
        const std::size_t length = frameLength(spec, state, rest);
        if (rest.size() < length)
            break;

        const auto frame = rest.first(length);
        // An unknown code is still consumed and passed to the sink, so the stream moves on past
        // it.
        if (spec.name == nullptr)
            state.error = kErrorUnknownCommand;
        Reply reply = spec.handler ? spec.handler(state, frame) : Reply {};
        if (!interfaceByte && isAutoload(code))
            m_context = Context::AfterAutoload;
        else if (m_context == Context::AfterAutoload && isReports(code))
            m_context = Context::InterfaceByte;
        else
            m_context = Context::None;
        // The frame is a view into m_pending that the erase below invalidates: a sink that keeps
        // the bytes has to copy them, and must not feed this parser from inside the call.
        sink(frame, std::move(reply));
        pos += length;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

void CommandParser::reset()
{
    m_pending.clear();
    m_context = Context::None;
}

} // namespace vtsim
