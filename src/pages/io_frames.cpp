#include "io_frames.h"

namespace veskor::io {

LineLevel lineLevelFromReply(uint8_t reply)
{
    switch (reply) {
    case 0x0F:
        return LineLevel::Low;
    case 0x8F:
        return LineLevel::High;
    default:
        return LineLevel::Invalid;
    }
}

std::array<uint8_t, 4> hvpControlFrame(const HvpControlLines &lines)
{
    uint8_t portC = hvp::kPortCHeld;
    if (lines.bs1)
        portC |= hvp::kPortCBs1;
    if (lines.xa1)
        portC |= hvp::kPortCXa1;
    uint8_t portD = 0;
    if (lines.oe)
        portD |= hvp::kPortDOe;
    if (lines.wr)
        portD |= hvp::kPortDWr;
    if (lines.xa0)
        portD |= hvp::kPortDXa0;
    if (lines.bs2)
        portD |= hvp::kPortDBs2;
    return {cmd::cmdSetPortC, portC, cmd::cmdSetPortD, portD};
}

QString formatIogTime(uint8_t count, const QLocale &locale)
{
    // t = r x 0.0003755 has at most seven decimals, so it is computed exactly in units of
    // 1e-7 and rounded to 1e-4 in integers: a binary double would turn 0.03755 into
    // 0.0375499... and round the tie the wrong way.
    const unsigned tenMillionths = unsigned {count} * 3755u;
    const unsigned tenThousandths = (tenMillionths + 500u) / 1000u;
    return QString::number(tenThousandths / 10000u) + locale.decimalPoint()
        + QStringLiteral("%1").arg(tenThousandths % 10000u, 4, 10, QChar(u'0'));
}

QString iogTimeLogLine(uint8_t count, const QLocale &locale)
{
    return QStringLiteral("IOG_Time is set to approximately ") + formatIogTime(count, locale)
        + QStringLiteral(" us");
}

} // namespace veskor::io
