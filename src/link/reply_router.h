#pragma once

#include "link_state.h"

#include <array>
#include <cstdint>
#include <functional>

namespace veskor {

// The pending-reply flags, in the order a read is tested against them.
enum class PendingFlag { None, ExpectValue, ExpectBits, ExpectIogTime };

// Routes the first byte of a read to the decoder of the command awaiting it. Pages register
// their decoders under (flag, command code); the code is the one standing in TxBuf byte 0, the
// last command issued. A decoder reads RxBuf byte 0 and may alter it; a later flag's decoder in
// the same pass sees the altered byte.
class ReplyRouter
{
public:
    using Decoder = std::function<void()>;

    void registerDecoder(PendingFlag flag, uint8_t code, Decoder decoder);
    // A decoder that runs whatever the code (the flag alone says what the reply is).
    void registerDecoderForAnyCode(PendingFlag flag, Decoder decoder);

    // Tests ExpectValue, ExpectBits, ExpectIogTime in this order; each set flag runs its
    // decoder (if its code has one) and is then cleared, whatever the code and the bytes.
    void route(LinkState &link) const;

private:
    struct Table
    {
        std::array<Decoder, 256> byCode;
        Decoder anyCode;
    };
    const Table &table(PendingFlag flag) const;
    Table &table(PendingFlag flag);

    std::array<Table, 3> m_tables;
};

uint8_t &flagField(LinkState &link, PendingFlag flag);

} // namespace veskor
