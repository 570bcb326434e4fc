/*
 * Draws rows of printable ASCII at a fixed pitch from glyph indexes that the constructor looks up
 * once. draw() gathers the whole row's glyphs and positions before it paints, so a row it refuses
 * leaves nothing on the painter.
 */
#include "ascii_glyphs.h"

#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <algorithm>

namespace veskor {

AsciiGlyphs::AsciiGlyphs(const QFont &font, qreal pitch)
    : m_font(QRawFont::fromFont(font))
    , m_pitch(pitch)
{
    if (!m_font.isValid())
        return;
    QString characters;
    for (char c = kFirst; c <= kLast; ++c)
        characters += QLatin1Char(c);
    const QList<quint32> indexes = m_font.glyphIndexesForString(characters);
    // Without one index per character the table stays zero, and draw() refuses rows with anything
    // but spaces.
    if (indexes.size() != static_cast<qsizetype>(m_index.size()))
        return;
    std::copy(indexes.begin(), indexes.end(), m_index.begin());
}

bool AsciiGlyphs::draw(QPainter &painter, QPointF origin, std::string_view row) const
{
    if (!m_font.isValid())
        return false;
    m_glyphs.resize(static_cast<qsizetype>(row.size()));
    m_positions.resize(static_cast<qsizetype>(row.size()));
    qsizetype n = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (c < kFirst || c > kLast)
            return false;
        if (c == ' ')
            continue; // nothing to draw, whatever glyph the font gives it
        const quint32 glyph = m_index[static_cast<std::size_t>(c - kFirst)];
        if (glyph == 0) // the font lacks it
            return false;
        m_glyphs[n] = glyph;
        // The column sets the position, so skipped spaces keep their width: in "a b" the second
        // glyph starts at 2 * m_pitch.
        m_positions[n] = QPointF(m_pitch * static_cast<qreal>(i), 0);
        ++n;
    }
    if (n == 0)
        return true;
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setGlyphIndexes(m_glyphs.first(n));
    run.setPositions(m_positions.first(n));
    painter.drawGlyphRun(origin, run);
    return true;
}

} // namespace veskor
