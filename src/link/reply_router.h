#pragma once

#include "link_state.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veskor {

// The pending-reply flags, in the order a read is tested against them.
enum class PendingFlag { None, ExpectValue, ExpectBits, ExpectIogTime };

// Which decoders one read reached, in the order they ran: for each pending flag that was set,
// the target its decoder was registered with (empty when the code had no decoder, or when the
// decoder was registered without one).
struct RouteReport
{
    struct Entry
    {
        PendingFlag flag = PendingFlag::None;
        bool decoded = false; // a decoder ran
        const std::string *target = nullptr; // valid while the router lives
        // What the decoder's controls show, when it was registered with a way to say it.
        const std::function<std::string()> *describe = nullptr; // likewise
    };
    std::array<Entry, 3> entries {};
    std::size_t count = 0;
    // The lines the decoders logged as they ran (ReplyRouter::noteLine), in order.
    std::vector<std::string> lines;
};

// Routes the first byte of a read to the decoder of the command awaiting it. Pages register
// their decoders under (flag, command code); the code is the one standing in TxBuf byte 0, the
// last command issued. A decoder reads RxBuf byte 0 and may alter it; a later flag's decoder in
// the same pass sees the altered byte.
class ReplyRouter
{
public:
    using Decoder = std::function<void()>;
    // What a decoder's target shows once it ran, in the user's words.
    using Describe = std::function<std::string()>;

    // `target` names where the decoder puts the reply (a control's name, for the transactions
    // pane); it changes nothing in the routing.
    void registerDecoder(PendingFlag flag, uint8_t code, Decoder decoder, std::string target = {},
                         Describe describe = {});
    // A decoder that runs whatever the code (the flag alone says what the reply is).
    void registerDecoderForAnyCode(PendingFlag flag, Decoder decoder, std::string target = {});

    // Tests ExpectValue, ExpectBits, ExpectIogTime in this order; each set flag runs its
    // decoder (if its code has one) and is then cleared, whatever the code and the bytes.
    // `report`, when given, says which decoders ran.
    void route(LinkState &link, RouteReport *report = nullptr) const;
    // A line a decoder logs: part of the report of the routing that runs it (outside one, or
    // when no report was asked for, it goes nowhere).
    void noteLine(std::string line) const;

private:
    struct Entry
    {
        Decoder decoder;
        std::string target;
        Describe describe;
    };
    struct Table
    {
        std::array<Entry, 256> byCode;
        Entry anyCode;
    };
    const Table &table(PendingFlag flag) const;
    Table &table(PendingFlag flag);

    std::array<Table, 3> m_tables;
    // The report of the routing under way, for its decoders' lines.
    mutable RouteReport *m_routing = nullptr;
};

uint8_t &flagField(LinkState &link, PendingFlag flag);

} // namespace veskor
