/*
 * Picks a decoder for each awaited reply and runs it. Registration fills one table per pending
 * flag; route() then walks the flags, finds the entry for TxBuf byte 0, calls it and clears the
 * flag. During a pass m_routing points at the caller's report, which is how noteLine(), called
 * from inside a decoder, reaches it. That pointer is a plain member shared by all callers, so
 * passes on one router must not overlap.
 */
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
    // None is 0 and has no table, hence the shift by one: ExpectValue (1) uses index 0,
    // ExpectIogTime (3) index 2.
    return m_tables[static_cast<std::size_t>(flag) - 1];
}

ReplyRouter::Table &ReplyRouter::table(PendingFlag flag)
{
    assert(flag != PendingFlag::None);
    return m_tables[static_cast<std::size_t>(flag) - 1];
}

void ReplyRouter::registerDecoder(PendingFlag flag, uint8_t code, Decoder decoder,
                                  std::string target, Describe describe)
{
    // Registering the same flag and code again replaces the earlier entry.
    table(flag).byCode[code] = {std::move(decoder), std::move(target), std::move(describe)};
}

void ReplyRouter::registerDecoderForAnyCode(PendingFlag flag, Decoder decoder, std::string target)
{
    table(flag).anyCode = {std::move(decoder), std::move(target), {}};
}

void ReplyRouter::noteLine(std::string line) const
{
    if (m_routing)
        m_routing->lines.push_back(std::move(line));
}

void ReplyRouter::route(LinkState &link, RouteReport *report) const
{
    if (report) {
        report->count = 0;
        report->lines.clear();
    }
    m_routing = report;
    // The decoders' lines go to this report until the routing ends, however it ends.
    struct EndOfRouting
    {
        const ReplyRouter &router;
        ~EndOfRouting() { router.m_routing = nullptr; }
    } const end {*this};
    for (PendingFlag flag :
         {PendingFlag::ExpectValue, PendingFlag::ExpectBits, PendingFlag::ExpectIogTime}) {
        uint8_t &pending = flagField(link, flag);
        if (pending == 0)
            continue;
        const Table &t = table(flag);
        const Entry *ran = nullptr;
        // A decoder for the exact code wins over the any-code one.
        if (const Entry &byCode = t.byCode[link.TxBuf[0]]; byCode.decoder)
            ran = &byCode;
        else if (t.anyCode.decoder)
            ran = &t.anyCode;
        if (ran)
            ran->decoder();
        if (report)
            report->entries[report->count++]
                = {flag, ran != nullptr, ran != nullptr ? &ran->target : nullptr,
                   ran != nullptr && ran->describe ? &ran->describe : nullptr};
        // Cleared only after the decoder returns, so a decoder still sees its own flag set, and
        // one that throws leaves it set.
        pending = 0;
    }
}

} // namespace veskor
