// The IOG time text, which no simulator reply can reach for every locale.

#include "pages/io_frames.h"

#include <QLocale>
#include <QTest>

using namespace veskor;

// Checks how an IOG count byte is turned into microseconds for display. Each row pairs a count and
// a locale with the expected text, and the test compares both the bare number and the log line
// built around it. The tie row fixes the scale: 0.03755 us for 100 counts is 0.0003755 us a count,
// so 0xFF gives 0.0957525, shown as 0.0958.
class TestIoFrames : public QObject
{
    Q_OBJECT

private slots:
    void iogTime_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale c = QLocale::c();
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("0x00") << 0x00 << c << "0.0000";
        QTest::newRow("0x01") << 0x01 << c << "0.0004";
        QTest::newRow("0x10") << 0x10 << c << "0.0060";
        // 0.03755 exactly: the tie goes away from zero.
        QTest::newRow("0x64 tie") << 0x64 << c << "0.0376";
        QTest::newRow("0xFF") << 0xFF << c << "0.0958";
        QTest::newRow("0x10 decimal comma") << 0x10 << german << "0,0060";
        QTest::newRow("0x64 decimal comma") << 0x64 << german << "0,0376";
    }
    void iogTime()
    {
        QFETCH(int, count);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(io::formatIogTime(static_cast<uint8_t>(count), locale), text);
        // The log line must carry the same localized number, decimal comma included.
        QCOMPARE(io::iogTimeLogLine(static_cast<uint8_t>(count), locale),
                 "IOG_Time is set to approximately " + text + " us");
    }
};

QTEST_APPLESS_MAIN(TestIoFrames)
#include "test_io_frames.moc"
