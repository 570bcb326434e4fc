/*
 * Paints log rows through AsciiGlyphs and compares the image, pixel for pixel, with the same row
 * painted by QPainter::drawText(). Rows holding anything but printable ASCII must be refused
 * through the result of draw(), with the image left untouched. Both tests start from the same
 * white canvas and take the font and pitch the same way, so a difference can come only from the
 * drawing.
 */
#include "app/ascii_glyphs.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

using veskor::AsciiGlyphs;

namespace {

QImage blank()
{
    QImage image(900, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Refers to the bytes of `row` without copying them, so `row` must outlive the view.
std::string_view view(const QByteArray &row)
{
    return {row.data(), static_cast<std::size_t>(row.size())};
}

} // namespace

// A log row drawn from the looked-up glyphs must look exactly as the same row drawn as text.
class TestAsciiGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void drawsWhatTextWouldDraw_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("a frame") << QByteArray("HEX---->: 22 A0 22 10 20 22 A1 24 21");
        QTest::newRow("every printable character")
            << QByteArray(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                          "abcdefghijklmnopqrstuvwxyz{|}~");
        QTest::newRow("spaces only") << QByteArray("    ");
        QTest::newRow("with a time") << QByteArray("12:34:56.789 HEX<----: 0F 0F 0F 5A");
    }
    void drawsWhatTextWouldDraw()
    {
        QFETCH(QByteArray, row);
        const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Kept as a fraction: an advance of 8.4 pixels rounded to 8 would put the 37th character
        // 36 * 0.4 = 14.4 pixels off.
        const qreal pitch = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
        const AsciiGlyphs glyphs(font, pitch);
        const QPointF baseline(4, 25);

        QImage asGlyphs = blank();
        {
            // The inner scope ends the painter before its image is compared.
            QPainter painter(&asGlyphs);
            painter.setFont(font);
            QVERIFY(glyphs.draw(painter, baseline, view(row)));
        }
        QImage asText = blank();
        {
            QPainter painter(&asText);
            painter.setFont(font);
            painter.drawText(baseline, QString::fromLatin1(row));
        }
        QCOMPARE(asGlyphs, asText);
    }

    // What has no glyph of its own is left to text drawing, which has fallback fonts.
    void refusesWhatItCannotDraw_data()
    {
        QTest::addColumn<QByteArray>("row");
        // The bad byte comes after three good ones, so a draw() that painted as it checked would
        // leave "HEX" behind.
        QTest::newRow("a tab") << QByteArray("HEX\t01");
        QTest::newRow("UTF-8") << QByteArray("Ошибка");
        QTest::newRow("a control character") << QByteArray("01\x01");
    }
    void refusesWhatItCannotDraw()
    {
        QFETCH(QByteArray, row);
        const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const AsciiGlyphs glyphs(font, QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')));
        QImage image = blank();
        QPainter painter(&image);
        QVERIFY(!glyphs.draw(painter, QPointF(4, 25), view(row)));
        painter.end();
        QCOMPARE(image, blank()); // nothing half drawn
    }
};

QTEST_MAIN(TestAsciiGlyphs)
#include "test_ascii_glyphs.moc"
