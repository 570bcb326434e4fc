// Fuzz target: the Telnet / Com Port Control decoder and option negotiation (src/link/telnet.h),
// the only code that reads what a network peer sends.
//
// Input (bytes): one byte that sets how the rest is cut into reads (the longest read, 1 to 32
// bytes, or 0: one read), then the bytes a server sent. The same input is also read as a
// program that writes a well-formed stream: per step, an opcode byte (modulo 4: a data byte, any
// value, doubled when it is IAC; a negotiation, verb and option; a subnegotiation, option, a
// length byte doubled and its payload, IAC doubled; another Telnet command, NOP to GA).
// Held to the decoder's documented rules:
// - how the bytes are cut into reads changes nothing: the same data in the same order and the
//   same events, whether the input is read whole or cut, and decoded in place or into a buffer
//   of its own; a read yields at most its own size in data;
// - each event's `end` lies inside the read that completed it and past the previous event's;
//   no payload holds more than kMaxPayload bytes;
// - a well-formed stream decodes to exactly the data and events written, a subnegotiation
//   longer than kMaxPayload to its first kMaxPayload bytes, and ends at a data boundary;
// - comPortAnswer takes exactly the COM-PORT-OPTION subnegotiations whose first byte is a
//   server's answer code, with the rest as the value; baudRateOf exactly 4-byte values;
// - negotiation never loops: an answer is only ever for the option asked about, with the verb
//   that matches the request (DO/DONT for WILL/WONT, WILL/WONT for DO/DONT), a verb that
//   confirms the state in force gets no answer, and only the options the client wants are ever
//   on (BINARY and SUPPRESS-GO-AHEAD both ways, COM-PORT-OPTION on the client's side).

#include "fuzz_support.h"
#include "link/telnet.h"

#include <algorithm>
#include <vector>

using namespace veskor;
using namespace veskor::fuzz;
using namespace veskor::telnet;

namespace {

struct Decoded
{
    std::vector<uint8_t> data;
    std::vector<Event> events; // `end` set to 0: it is relative to the read
    bool atBoundary = true;
};

Decoded decodeInReads(std::span<const uint8_t> stream, std::size_t longest, bool inPlace)
{
    Decoder decoder;
    Decoded out;
    std::size_t at = 0;
    std::size_t turn = 0;
    while (at < stream.size()) {
        // Reads of varying length, 1 to `longest`, so that every cut point is met.
        const std::size_t length = longest == 0
            ? stream.size()
            : std::min(stream.size() - at, 1 + (turn * 7 + stream[at]) % longest);
        ++turn;
        std::vector<uint8_t> read(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                  stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        std::vector<uint8_t> separate(length);
        uint8_t *target = inPlace ? read.data() : separate.data();
        std::vector<Event> events;
        const std::size_t count = decoder.decode(read, target, events);
        require(count <= length, "a read yields no more data than its own size");
        out.data.insert(out.data.end(), target, target + count);
        std::size_t previousEnd = 0;
        for (Event &event : events) {
            require(event.end > previousEnd && event.end <= length,
                    "an event ends inside its read, past the one before");
            require(event.payload.size() <= Decoder::kMaxPayload,
                    "a payload holds at most kMaxPayload bytes");
            previousEnd = event.end;
            event.end = 0;
            out.events.push_back(std::move(event));
        }
        at += length;
    }
    out.atBoundary = decoder.atDataBoundary();
    return out;
}

bool sameDecoding(const Decoded &a, const Decoded &b)
{
    return a.data == b.data && a.events == b.events && a.atBoundary == b.atBoundary;
}

// The stream the input writes as a program, with what it must decode to.
struct Written
{
    std::vector<uint8_t> stream;
    Decoded expected;
};

Written writeStream(std::span<const uint8_t> program)
{
    Written w;
    std::size_t at = 0;
    auto next = [&]() -> uint8_t {
        return at < program.size() ? program[at++] : 0;
    };
    while (at < program.size()) {
        switch (next() % 4) {
        case 0: {
            const uint8_t byte = next();
            escape(std::span(&byte, 1), w.stream);
            w.expected.data.push_back(byte);
            break;
        }
        case 1: {
            const auto verb = static_cast<uint8_t>(kWill + next() % 4);
            const uint8_t option = next();
            const auto bytes = negotiation(verb, option);
            w.stream.insert(w.stream.end(), bytes.begin(), bytes.end());
            w.expected.events.push_back({Event::Kind::Negotiation, verb, option, {}, 0});
            break;
        }
        case 2: {
            const uint8_t option = next();
            const std::size_t length = std::size_t {next()} * 2;
            std::vector<uint8_t> payload;
            for (std::size_t i = 0; i < length; ++i)
                payload.push_back(next());
            w.stream.insert(w.stream.end(), {kIac, kSb, option});
            escape(payload, w.stream);
            w.stream.insert(w.stream.end(), {kIac, kSe});
            payload.resize(std::min(payload.size(), Decoder::kMaxPayload));
            w.expected.events.push_back(
                {Event::Kind::Subnegotiation, 0, option, std::move(payload), 0});
            break;
        }
        default:
            w.stream.insert(w.stream.end(), {kIac, static_cast<uint8_t>(241 + next() % 9)});
            break;
        }
    }
    return w;
}

void checkAnswers(const std::vector<Event> &events)
{
    for (const Event &event : events) {
        const auto answer = comPortAnswer(event);
        const bool isAnswer = event.kind == Event::Kind::Subnegotiation
            && event.option == kComPortOption && !event.payload.empty()
            && event.payload[0] >= kServerOffset
            && event.payload[0] <= kServerOffset + static_cast<uint8_t>(ComPort::PurgeData);
        require(answer.has_value() == isAnswer, "a server's answer is taken, nothing else");
        if (!answer)
            continue;
        require(static_cast<uint8_t>(answer->command) == event.payload[0] - kServerOffset
                    && std::equal(answer->value.begin(), answer->value.end(),
                                  event.payload.begin() + 1, event.payload.end()),
                "an answer is its command and the rest of the payload");
        const auto rate = baudRateOf(answer->value);
        require(rate.has_value() == (answer->value.size() == 4), "a rate is exactly 4 bytes");
    }
}

bool wantedLocal(uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

bool wantedRemote(uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

void checkNegotiation(const std::vector<Event> &events)
{
    Negotiation negotiation;
    const std::vector<uint8_t> start = negotiation.start();
    require(start.size() % 3 == 0, "the opening requests are whole negotiations");
    for (const Event &event : events) {
        if (event.kind != Event::Kind::Negotiation)
            continue;
        const uint8_t option = event.option;
        const bool remoteSide = event.verb == kWill || event.verb == kWont;
        const bool enable = event.verb == kWill || event.verb == kDo;
        const bool wasOn = remoteSide ? negotiation.remote(option) : negotiation.local(option);
        std::vector<uint8_t> reply;
        negotiation.receive(event.verb, option, reply);
        const bool isOn = remoteSide ? negotiation.remote(option) : negotiation.local(option);
        require(reply.empty() || reply.size() == 3, "at most one answer to a negotiation");
        if (wasOn == enable)
            require(reply.empty(), "a verb that confirms the state in force is not answered");
        if (!reply.empty()) {
            require(reply[0] == kIac && reply[2] == option, "an answer is for the option asked");
            const uint8_t yes = remoteSide ? kDo : kWill;
            const uint8_t no = remoteSide ? kDont : kWont;
            require(reply[1] == (isOn ? yes : no), "an answer says the state now in force");
        }
        require(!negotiation.remote(option) || wantedRemote(option),
                "the server's side has only the options the client wants");
        require(!negotiation.local(option) || wantedLocal(option),
                "the client's side has only the options it wants");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t longest = data[0] == 0 ? 0 : 1 + data[0] % 32;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    const Decoded whole = decodeInReads(stream, 0, false);
    require(sameDecoding(whole, decodeInReads(stream, longest, false)),
            "how the bytes are cut into reads changes nothing");
    require(sameDecoding(whole, decodeInReads(stream, longest, true)),
            "decoding in place changes nothing");
    checkAnswers(whole.events);
    checkNegotiation(whole.events);

    const Written written = writeStream(stream);
    const Decoded back = decodeInReads(written.stream, longest, data[0] % 2 == 1);
    require(back.data == written.expected.data && back.events == written.expected.events,
            "a well-formed stream decodes to what was written");
    require(back.atBoundary, "a well-formed stream ends at a data boundary");
    return 0;
}
