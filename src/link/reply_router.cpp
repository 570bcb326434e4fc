#include "reply_router.h"

#include <cassert>

namespace veskor {

uint8_t &flagField(LinkState &link, PendingFlag flag)
{
    switch (flag) {
    case PendingFlag::ExpectValue:
        return link.ExpectValue;
    case PendingFlag::ExpectBits:
        return link.ExpectBits;
    case PendingFlag::ExpectIogTime:
        break;
    case PendingFlag::None:
        assert(false && "no field for PendingFlag::None");
        break;
    }
    return link.ExpectIogTime;
}

const ReplyRouter::Table &ReplyRouter::table(PendingFlag flag) const
{
    assert(flag != PendingFlag::None);
    return m_tables[static_cast<std::size_t>(flag) - 1];
}

ReplyRouter::Table &ReplyRouter::table(PendingFlag flag)
{
    assert(flag != PendingFlag::None);
    return m_tables[static_cast<std::size_t>(flag) - 1];
}

void ReplyRouter::registerDecoder(PendingFlag flag, uint8_t code, Decoder decoder)
{
    table(flag).byCode[code] = std::move(decoder);
}

void ReplyRouter::registerDecoderForAnyCode(PendingFlag flag, Decoder decoder)
{
    table(flag).anyCode = std::move(decoder);
}

void ReplyRouter::route(LinkState &link) const
{
    for (PendingFlag flag :
         {PendingFlag::ExpectValue, PendingFlag::ExpectBits, PendingFlag::ExpectIogTime}) {
        uint8_t &pending = flagField(link, flag);
        if (pending == 0)
            continue;
        const Table &t = table(flag);
        if (const Decoder &byCode = t.byCode[link.TxBuf[0]])
            byCode();
        else if (t.anyCode)
            t.anyCode();
        pending = 0;
    }
}

} // namespace veskor
