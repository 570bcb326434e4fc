/*
 * Builds the Telnet sequences that a serial port client sends and takes apart the ones it
 * receives. Received bytes go through Decoder::decode, which leaves the plain data and appends
 * events: a negotiation event carries the verb and option that Negotiation::receive takes, and a
 * subnegotiation event is what comPortAnswer reads. Decoder and Negotiation both keep state
 * between calls, so received bytes must be fed in order, and a new connection needs a reset
 * decoder and a new Negotiation.
 */
#include "telnet.h"

namespace veskor::telnet {

void escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &out)
{
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac)
            out.push_back(kIac);
    }
}

std::array<std::uint8_t, 3> negotiation(std::uint8_t verb, std::uint8_t option)
{
    return {kIac, verb, option};
}

std::vector<std::uint8_t> comPortRequest(ComPort command, std::span<const std::uint8_t> value)
{
    std::vector<std::uint8_t> out {kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command)};
    // Only the value is escaped: the command codes end at 12 and can never look like an IAC. A
    // bare 255 in the value would be read as the start of a command.
    escape(value, out);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

std::vector<std::uint8_t> comPortRequest(ComPort command, std::uint8_t value)
{
    return comPortRequest(command, std::span(&value, 1));
}

std::vector<std::uint8_t> setBaudRate(std::uint32_t rate)
{
    // Big-endian whatever the host's byte order: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const std::array<std::uint8_t, 4> value {
        static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
        static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
    return comPortRequest(ComPort::SetBaudRate, value);
}

std::size_t Decoder::decode(std::span<const std::uint8_t> input, std::uint8_t *data,
                            std::vector<Event> &events)
{
    std::size_t count = 0;
    // The byte after an IAC outside a subnegotiation.
    auto command = [&](std::uint8_t byte) {
        if (byte == kIac) {
            // The doubled IAC collapses to one data byte, so FF FF in the input gives a single FF.
            // Output therefore never runs ahead of input, which decoding in place relies on.
            data[count++] = kIac;
            m_state = State::Data;
        } else if (byte >= kWill && byte <= kDont) {
            // WILL, WONT, DO and DONT are 251 to 254 without a gap, so two comparisons cover all
            // four. The verb is kept in a member because its option byte may arrive in the next
            // input.
            m_verb = byte;
            m_state = State::Verb;
        } else if (byte == kSb) {
            m_state = State::SbOption;
        } else {
            m_state = State::Data; // NOP, GA, data mark, ...: nothing for a serial line
        }
    };
    // `data` may be `input`: a data byte is written at or before the byte being read.
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint8_t byte = input[i];
        switch (m_state) {
        case State::Data:
            if (byte == kIac)
                m_state = State::Iac;
            else
                data[count++] = byte;
            break;
        case State::Iac:
            command(byte);
            break;
        case State::Verb:
            // The offset counts within this input only: with IAC DO at the end of one read and the
            // option first in the next, it is 1.
            events.push_back({Event::Kind::Negotiation, m_verb, byte, {}, i + 1});
            m_state = State::Data;
            break;
        case State::SbOption:
            m_sb = Event {Event::Kind::Subnegotiation, 0, byte, {}, 0};
            m_state = State::SbData;
            break;
        case State::SbData:
            // The IAC test comes before the length test, so the end of an overlong subnegotiation
            // is still found after its payload has stopped growing.
            if (byte == kIac)
                m_state = State::SbIac;
            else if (m_sb.payload.size() < kMaxPayload)
                m_sb.payload.push_back(byte);
            break;
        case State::SbIac:
            if (byte == kIac) {
                if (m_sb.payload.size() < kMaxPayload)
                    m_sb.payload.push_back(kIac);
                m_state = State::SbData;
            } else if (byte == kSe) {
                m_sb.end = i + 1;
                events.push_back(std::move(m_sb));
                m_sb = Event {};
                m_state = State::Data;
            } else {
                // An unterminated subnegotiation: dropped, and the byte taken as the command
                // it is, so a broken server cannot swallow the data that follows.
                m_sb = Event {};
                command(byte);
            }
            break;
        }
    }
    return count;
}

void Decoder::reset()
{
    // Forgets a half-received sequence; otherwise the first bytes of a new connection would be
    // taken as its remainder.
    m_state = State::Data;
    m_verb = 0;
    m_sb = Event {};
}

std::optional<ComPortAnswer> comPortAnswer(const Event &event)
{
    // The empty test must precede the reads of payload[0]. Accepted codes run from 100 to 112;
    // 101, for example, answers SetBaudRate.
    if (event.kind != Event::Kind::Subnegotiation || event.option != kComPortOption
        || event.payload.empty() || event.payload[0] < kServerOffset
        || event.payload[0] > kServerOffset + static_cast<std::uint8_t>(ComPort::PurgeData))
        return std::nullopt;
    return ComPortAnswer {static_cast<ComPort>(event.payload[0] - kServerOffset),
                          {event.payload.begin() + 1, event.payload.end()}};
}

std::optional<std::uint32_t> baudRateOf(std::span<const std::uint8_t> value)
{
    if (value.size() != 4)
        return std::nullopt;
    // Each byte is widened before its shift, so a top byte of 0x80 or more stays clear of the sign
    // bit of int.
    return (std::uint32_t {value[0]} << 24) | (std::uint32_t {value[1]} << 16)
        | (std::uint32_t {value[2]} << 8) | std::uint32_t {value[3]};
}

bool Negotiation::wantedLocal(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

bool Negotiation::wantedRemote(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

std::vector<std::uint8_t> Negotiation::start()
{
    std::vector<std::uint8_t> out;
    auto request = [&](std::uint8_t verb, std::uint8_t option) {
        const auto bytes = negotiation(verb, option);
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        // Options pending or already in force are skipped, so a repeated start does not ask for
        // them twice. A new object asks five times, 15 bytes in all, since COM-PORT-OPTION is
        // requested with WILL only.
        if (m_local[option] == State::No) {
            m_local[option] = State::WantYes;
            request(kWill, option);
        }
        if (wantedRemote(option) && m_remote[option] == State::No) {
            m_remote[option] = State::WantYes;
            request(kDo, option);
        }
    }
    return out;
}

void Negotiation::receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &reply)
{
    auto answer = [&](std::uint8_t answerVerb) {
        const auto bytes = negotiation(answerVerb, option);
        reply.insert(reply.end(), bytes.begin(), bytes.end());
    };
    // "Enable" and "disable" of one side, with the verbs that acknowledge or refuse them.
    auto take = [&](State &state, bool enable, bool wanted, std::uint8_t yes, std::uint8_t no) {
        // A reply goes out only for a request that was not ours, and a disable in state No stays
        // unanswered; this keeps two ends from acknowledging each other forever. After start, DO
        // 44 just moves the option to Yes, while an unasked DO 1 gets WONT 1.
        switch (state) {
        case State::No:
            if (enable) {
                if (wanted) {
                    state = State::Yes;
                    answer(yes);
                } else {
                    answer(no);
                }
            }
            break;
        case State::WantYes:
            state = enable ? State::Yes : State::No; // the answer to our own request
            break;
        case State::Yes:
            if (!enable) {
                state = State::No;
                answer(no);
            }
            break;
        }
    };
    switch (verb) {
    case kWill:
    case kWont:
        // WILL and WONT speak of the server's own side, so they change m_remote and are answered
        // with DO or DONT; DO and DONT are the mirror image for m_local.
        take(m_remote[option], verb == kWill, wantedRemote(option), kDo, kDont);
        break;
    case kDo:
    case kDont:
        take(m_local[option], verb == kDo, wantedLocal(option), kWill, kWont);
        break;
    default:
        break;
    }
}

} // namespace veskor::telnet
