// Frame rules of the bus pages that the window cannot reach easily: every value the size field
// can hold, and the bytes sent in place of hex groups that give no byte.

#include "pages/bus_frames.h"
#include "test_bytes.h"

#include <QTest>

using namespace veskor;

class TestBusFrames : public QObject
{
    Q_OBJECT

private slots:
    // The packet frame length for every value of the two-digit size field: the table of sizes
    // 1..64, and for 65..99 the length of the size "Load" folds them to, never more than the
    // eight bytes the packet field holds.
    void packetFrameLength_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("length");
        QTest::newRow("1-8") << 1 << 8 << 2;
        QTest::newRow("9-16") << 9 << 16 << 3;
        QTest::newRow("17-24") << 17 << 24 << 4;
        QTest::newRow("25-32") << 25 << 32 << 5;
        QTest::newRow("33-40") << 33 << 40 << 6;
        QTest::newRow("41-48") << 41 << 48 << 7;
        QTest::newRow("49-56") << 49 << 56 << 8;
        QTest::newRow("57-64") << 57 << 64 << 9;
        QTest::newRow("65-72 as 1-8") << 65 << 72 << 2;
        QTest::newRow("73-80 as 9-16") << 73 << 80 << 3;
        QTest::newRow("81-88 as 17-24") << 81 << 88 << 4;
        QTest::newRow("89-96 as 25-32") << 89 << 96 << 5;
        QTest::newRow("97-99 as 33-35") << 97 << 99 << 6;
    }
    void packetFrameLength()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, length);
        for (int n = first; n <= last; ++n) {
            const auto frame = bus::packetFrame(0x44, n, "123456789ABCDEF0");
            QVERIFY(frame);
            QCOMPARE(int(frame->size()), length);
            QCOMPARE(frame->front(), uint8_t(0x44));
        }
    }

    void packetFrameSizeZeroSendsNothing()
    {
        QVERIFY(!bus::packetFrame(0x44, 0, "123456789ABCDEF0"));
        QVERIFY(!bus::packetFrame(0x4C, 0, ""));
    }

    // A group that gives no byte is sent as 0x00; the frame keeps its length.
    void packetGroupsWithoutByte_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("inner gap") << 24 << "12 456" << frameBytes({0x44, 0x12, 0x00, 0x56});
        QTest::newRow("one digit") << 16 << "1" << frameBytes({0x44, 0x00, 0x00});
        QTest::newRow("empty field") << 8 << "" << frameBytes({0x44, 0x00});
        QTest::newRow("pasted letter") << 16 << "G1AB" << frameBytes({0x44, 0x00, 0xAB});
    }
    void packetGroupsWithoutByte()
    {
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(QByteArray, frame);
        const auto built = bus::packetFrame(0x44, size, text);
        QVERIFY(built);
        QCOMPARE(toQByteArray(*built), frame);
    }

    void timesFrame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("full") << "010203040506070809"
                              << frameBytes(
                                     {0x65, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
        QTest::newRow("blank") << "" << frameBytes({0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        QTest::newRow("two groups typed")
            << "A0B1" << frameBytes({0x65, 0xA0, 0xB1, 0, 0, 0, 0, 0, 0, 0});
        QTest::newRow("blank and half groups")
            << "11  33 4" << frameBytes({0x65, 0x11, 0x00, 0x33, 0x00, 0, 0, 0, 0, 0});
    }
    void timesFrame()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, frame);
        const auto built = bus::oneWireTimesFrame(text);
        QCOMPARE(toQByteArray(built), frame);
    }

    void oneByteFieldWithoutByte_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("byte");
        QTest::newRow("two digits") << "A5" << 0xA5;
        QTest::newRow("empty") << "" << 0x00;
        QTest::newRow("one digit") << "7" << 0x00;
        QTest::newRow("gap first") << " 7" << 0x00;
        QTest::newRow("pasted letter") << "Z1" << 0x00;
    }
    void oneByteFieldWithoutByte()
    {
        QFETCH(QString, text);
        QFETCH(int, byte);
        QCOMPARE(bus::byteFrame(0x22, text), (std::vector<uint8_t> {0x22, uint8_t(byte)}));
    }

    // The size field has two positions: replies up to 99 are shown as they come, larger ones
    // are not shown at all.
    void packetSizeReplyText_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("0x00") << 0x00 << "00";
        QTest::newRow("0x09") << 0x09 << "09";
        QTest::newRow("0x63") << 0x63 << "99";
        QTest::newRow("0x64") << 0x64 << "";
        QTest::newRow("0xFF") << 0xFF << "";
    }
    void packetSizeReplyText()
    {
        QFETCH(int, reply);
        QFETCH(QString, text);
        QCOMPARE(bus::packetSizeReplyText(uint8_t(reply)).value_or(QString()), text);
    }
};

QTEST_APPLESS_MAIN(TestBusFrames)
#include "test_bus_frames.moc"
