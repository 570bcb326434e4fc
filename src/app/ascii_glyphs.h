#pragma once

#include <QList>
#include <QPointF>
#include <QRawFont>
#include <array>
#include <string_view>

class QFont;
class QPainter;

namespace veskor {

// The glyphs of the printable ASCII characters in one font, looked up once, so that a row of
// them is drawn as a glyph run at a fixed pitch. Shaping the row's text on every paint gave the
// same glyphs and was most of what painting the log cost while reports stream in.
class AsciiGlyphs
{
public:
    AsciiGlyphs() = default;
    // `pitch`: where each next character starts, as the view lays its columns out.
    AsciiGlyphs(const QFont &font, qreal pitch);

    // Draws `row` with its first character's baseline origin at `origin`. False, and nothing
    // drawn, when the row holds a character without a glyph of its own in the font (outside
    // printable ASCII, or one the font lacks): the caller draws it as text, with fallback fonts.
    bool draw(QPainter &painter, QPointF origin, std::string_view row) const;

private:
    static constexpr char kFirst = ' ';
    static constexpr char kLast = '~';

    QRawFont m_font;
    qreal m_pitch = 1;
    std::array<quint32, kLast - kFirst + 1> m_index {}; // 0: the font lacks it
    // Kept between rows, so a paint does not allocate per row.
    mutable QList<quint32> m_glyphs;
    mutable QList<QPointF> m_positions;
};

} // namespace veskor
