// Fuzz target: the routing of a read to the decoder of the command awaiting it
// (src/link/reply_router.h).
//
// Input (bytes): the three pending flags as raw bytes (any non-zero value is set), the code in
// TxBuf[0], two bytes of RxCount, a count of registrations, three bytes per registration (which
// flag, by code or for any code, an empty decoder or one that leaves RxBuf[0] alone, sets it,
// clears it as the binary-digits decoder does, or increments it; the code; the value), then the
// bytes of RxBuf. The router is held to its documented contract against a model of the tables:
// - ExpectValue, ExpectBits, ExpectIogTime are tested in this order; each set flag runs one
//   decoder, the one registered under the code in TxBuf[0] or else the one for any code (the
//   last registration under a key wins; an empty one is no decoder), and none for a clear flag;
// - a decoder runs while its flag is still set and the earlier flags are already cleared, and it
//   sees RxBuf[0] as the earlier decoders of the pass left it;
// - afterwards every flag is clear and nothing else in the link record has changed but what the
//   decoders changed; a second pass runs nothing;
// - the record is a heap object of its own size, so AddressSanitizer sees any access outside it.

#include "fuzz_support.h"
#include "link/reply_router.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

using namespace veskor;
using namespace veskor::fuzz;

namespace {

constexpr std::array<PendingFlag, 3> kFlags {PendingFlag::ExpectValue, PendingFlag::ExpectBits,
                                             PendingFlag::ExpectIogTime};

enum class Action : uint8_t { Leave, Set, Clear, Increment };

struct Registration
{
    int id = 0;
    std::size_t flag = 0;
    Action action = Action::Leave;
    uint8_t value = 0;
};

struct Call
{
    int id;
    std::size_t flag;
    uint8_t seen; // RxBuf[0] as the decoder found it
};

struct Reader
{
    const uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    uint8_t next() { return at < size ? data[at++] : 0; }
};

uint8_t apply(Action action, uint8_t byte, uint8_t value)
{
    switch (action) {
    case Action::Leave:
        return byte;
    case Action::Set:
        return value;
    case Action::Clear:
        return 0;
    case Action::Increment:
        return static_cast<uint8_t>(byte + 1);
    }
    return byte;
}

std::array<uint8_t, 3> flagsOf(const LinkState &state)
{
    return {state.ExpectValue, state.ExpectBits, state.ExpectIogTime};
}

// Every member but the pending flags and RxBuf[0], which the pass may change.
void requireUnchangedBesidesFlags(const LinkState &before, const LinkState &after)
{
    require(
        before.Dcb.BaudRate == after.Dcb.BaudRate && before.Dcb.ByteSize == after.Dcb.ByteSize
            && before.Dcb.Parity == after.Dcb.Parity && before.Dcb.StopBits == after.Dcb.StopBits
            && before.Dcb.HardwareFlow == after.Dcb.HardwareFlow
            && before.Dcb.SoftwareFlow == after.Dcb.SoftwareFlow && before.Dcb.Raw == after.Dcb.Raw,
        "route leaves the line settings alone");
    require(before.hPort == after.hPort && before.TxOk == after.TxOk
                && before.TxCount == after.TxCount && before.RxCount == after.RxCount
                && before.CommonConfig == after.CommonConfig && before.SpiMode == after.SpiMode
                && before.Hardware == after.Hardware,
            "route leaves the other members alone");
    require(before.TxBuf == after.TxBuf, "route leaves TxBuf alone");
    require(std::equal(before.RxBuf.begin() + 1, before.RxBuf.end(), after.RxBuf.begin() + 1),
            "route leaves RxBuf beyond byte 0 alone");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    LinkState state;
    require(&flagField(state, PendingFlag::ExpectValue) == &state.ExpectValue
                && &flagField(state, PendingFlag::ExpectBits) == &state.ExpectBits
                && &flagField(state, PendingFlag::ExpectIogTime) == &state.ExpectIogTime,
            "flagField names the flag's own member");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Reader in {data, size};
    const auto state = std::make_unique<LinkState>();
    state->ExpectValue = in.next();
    state->ExpectBits = in.next();
    state->ExpectIogTime = in.next();
    state->TxBuf[0] = in.next();
    state->RxCount = (in.next() << 8 | in.next()) % (kBufferSize + 1);
    state->TxCount = 1;
    state->hPort = 7;
    const std::array<uint8_t, 3> flagsBefore = flagsOf(*state);
    const uint8_t code = state->TxBuf[0];

    ReplyRouter router;
    std::vector<Call> calls;
    std::array<std::array<std::optional<Registration>, 256>, 3> byCode {};
    std::array<std::optional<Registration>, 3> anyCode {};
    const int registrations = in.next() % 17;
    for (int id = 0; id < registrations; ++id) {
        const uint8_t kind = in.next();
        const uint8_t key = in.next();
        const uint8_t value = in.next();
        const std::size_t flag = (kind & 3u) % 3;
        const bool forAnyCode = (kind & 4u) != 0;
        const bool empty = (kind & 8u) != 0;
        const Registration registration {id, flag, static_cast<Action>(kind >> 4 & 3u), value};

        ReplyRouter::Decoder decoder;
        if (!empty) {
            decoder = [registration, &calls, &flagsBefore, l = state.get()] {
                const std::array<uint8_t, 3> flags = flagsOf(*l);
                for (std::size_t f = 0; f < 3; ++f) {
                    const uint8_t expected = f < registration.flag ? 0 : flagsBefore[f];
                    require(flags[f] == expected,
                            "a decoder runs with its flag set and the earlier ones cleared");
                }
                calls.push_back({registration.id, registration.flag, l->RxBuf[0]});
                l->RxBuf[0] = apply(registration.action, l->RxBuf[0], registration.value);
            };
        }
        auto &slot = forAnyCode ? anyCode[flag] : byCode[flag][key];
        slot = empty ? std::nullopt : std::optional<Registration>(registration);
        if (forAnyCode)
            router.registerDecoderForAnyCode(kFlags[flag], std::move(decoder));
        else
            router.registerDecoder(kFlags[flag], key, std::move(decoder));
    }
    for (std::size_t i = 0; i < kBufferSize && in.at < size; ++i)
        state->RxBuf[i] = in.next();

    // The model: one decoder per set flag, in flag order, each seeing the byte as left.
    std::vector<Call> expected;
    uint8_t byte = state->RxBuf[0];
    for (std::size_t f = 0; f < 3; ++f) {
        if (flagsBefore[f] == 0)
            continue;
        const std::optional<Registration> &chosen = byCode[f][code] ? byCode[f][code] : anyCode[f];
        if (!chosen)
            continue;
        expected.push_back({chosen->id, f, byte});
        byte = apply(chosen->action, byte, chosen->value);
    }

    const LinkState before = *state;
    router.route(*state);

    require(calls.size() == expected.size(), "one decoder per set flag that has one, no other");
    for (std::size_t i = 0; i < calls.size(); ++i) {
        require(calls[i].flag == expected[i].flag, "decoders run in flag order");
        require(calls[i].id == expected[i].id, "the decoder of the code, else the any-code one");
        require(calls[i].seen == expected[i].seen, "a decoder sees RxBuf[0] as left before it");
    }
    require(flagsOf(*state) == (std::array<uint8_t, 3> {0, 0, 0}), "route clears every flag");
    require(state->RxBuf[0] == byte, "RxBuf[0] is what the last decoder left");
    requireUnchangedBesidesFlags(before, *state);

    const LinkState afterFirst = *state;
    calls.clear();
    router.route(*state);
    require(calls.empty(), "with no flag set a pass runs nothing");
    require(state->RxBuf == afterFirst.RxBuf, "with no flag set a pass changes nothing");
    requireUnchangedBesidesFlags(afterFirst, *state);
    return 0;
}
