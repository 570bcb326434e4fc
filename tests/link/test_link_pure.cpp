/*
 * Checks the parts of the link that need no open port: bytes turned into hex text, port names
 * turned into device paths or refusals, and a received reply passed to the decoders whose flags
 * are set. Each check is a table: a function ending in _data adds the rows, and Qt Test calls the
 * function of the same name once for each row. Every call builds the objects it needs, so no row
 * depends on another.
 */
#include "link/hex_line.h"
#include "link/reply_router.h"
#include "link/serial_port.h"

#include <QTest>
#include <string>
#include <vector>

using namespace veskor;

// Qt Test finds the checks by their slot names, so a test and its _data function must be renamed
// together, or the test runs without its rows.
class TestLinkPure : public QObject
{
    Q_OBJECT

private slots:
    void hexLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("one byte") << QByteArray("\x1B", 1) << "HEX---->: 1B";
        // The length is given because the first byte is zero, which would otherwise end the
        // literal at once. 80 and FF would come out longer than two digits if they were widened as
        // signed characters.
        QTest::newRow("high bytes stay two digits")
            << QByteArray("\x00\x7F\x80\xFF", 4) << "HEX---->: 00 7F 80 FF";
        QTest::newRow("lower case never") << QByteArray("\xab\xcd", 2) << "HEX---->: AB CD";
    }
    void hexLine()
    {
        // QFETCH looks a column up by the variable's name and checks its type, so both must match
        // the addColumn calls.
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
        // The namespace is spelled out because this class has a member called hexLine, which hides
        // the function under test.
        QCOMPARE(QString::fromStdString(
                     veskor::hexLine(kTxPrefix, data, static_cast<std::size_t>(bytes.size()))),
                 line);
    }

    void hexLineLengths_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        // The prefix takes 9 characters and each byte 3 more, a space and two digits: 9 + 3 * 10 =
        // 39, and for the largest read 9 + 3 * 1024 = 3081.
        QTest::newRow("ten-byte frame") << 10 << 39;
        QTest::newRow("largest read") << 1024 << 3081;
    }
    void hexLineLengths()
    {
        QFETCH(int, count);
        QFETCH(int, length);
        std::vector<uint8_t> bytes(static_cast<std::size_t>(count), 0x5A);
        const std::string line = veskor::hexLine(kRxPrefix, bytes.data(), bytes.size());
        QCOMPARE(static_cast<int>(line.size()), length);
        QVERIFY(line.starts_with("HEX<----: 5A 5A"));
    }

    // The shape whose rows the log counts from the length alone: every line hexLine makes,
    // and nothing a space could break elsewhere.
    void hexLineShape_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("shaped");
        QTest::newRow("frame") << "HEX---->: 1B 00 FF" << true;
        QTest::newRow("prefix alone") << "HEX<----:" << true;
        // These 12 characters are as many as a line of one byte has (9 + 3), so the length alone
        // can't tell the two apart.
        QTest::newRow("message") << "Answer error" << false;
        // The length is again right for one byte; only the misplaced space gives the line away.
        QTest::newRow("space in the prefix") << "HEX<--- : 00" << false;
        QTest::newRow("one digit") << "HEX<----: 0" << false;
        // Six characters follow the prefix, as for two bytes, but a space stands where the first
        // byte's second digit belongs. In the next row but one character earlier, it takes the
        // place of the first digit.
        QTest::newRow("digit then space") << "HEX<----: 0  00" << false;
        QTest::newRow("two spaces") << "HEX<----:  0 00" << false;
        QTest::newRow("too short") << "HEX" << false;
    }
    void hexLineShape()
    {
        QFETCH(QString, line);
        QFETCH(bool, shaped);
        QCOMPARE(hasHexLineShape(line.toStdString()), shaped);
    }

    void devicePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        // COM numbers start at 1 and ttyS numbers at 0, so COM1 is ttyS0 and COM10 is ttyS9. The
        // second row also shows that the whole number is read, not just one digit.
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("COM10") << "COM10"
                               << "/dev/ttyS9";
        QTest::newRow("COM0 is no port") << "COM0"
                                         << "";
        QTest::newRow("a path") << "/dev/pts/3"
                                << "/dev/pts/3";
        QTest::newRow("other names under /dev") << "ttyUSB0"
                                                << "/dev/ttyUSB0";
        QTest::newRow("empty") << ""
                               << "";
        // Up to the system's path limit (4096 with the terminating zero).
        QTest::newRow("a by-id name fits") << QString(200, 'x') << "/dev/" + QString(200, 'x');
        // A slash and 4094 characters make 4095 bytes, which leaves room for the terminating zero.
        // This single name is far over 255 bytes and still gets a path: that limit is reported by
        // badPortName, not here.
        QTest::newRow("the longest path fits")
            << "/" + QString(4094, 'x') << "/" + QString(4094, 'x');
        QTest::newRow("one more does not") << "/" + QString(4095, 'x') << "";
        // The limit applies to the finished path: the 5 characters of /dev/ and these 4091 make
        // 4096 bytes, one too many.
        QTest::newRow("nor under /dev") << QString(4091, 'x') << "";
    }
    void devicePath()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(QString::fromStdString(serial::devicePathFor(name.toStdString())), path);
    }

    // What is wrong with a name that names no device; nothing for one that may.
    void badPortName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("COM1") << "COM1"
                              << "";
        // 255 bytes is the longest name allowed between two slashes, so this row sits exactly on
        // the limit.
        QTest::newRow("a by-id name") << "/dev/serial/by-id/" + QString(255, 'x') << "";
        QTest::newRow("empty") << ""
                               << "no name was given";
        QTest::newRow("COM0") << "COM0"
                              << "COM0 is no port: COM ports are numbered from COM1 (/dev/ttyS0)";
        QTest::newRow("a name too long for a folder")
            << QString(300, 'x')
            << "a name in it is 300 bytes long, longer than the system's limit of 255 bytes for "
               "one name between slashes";
        QTest::newRow("a part of a path too long")
            << "/dev/" + QString(256, 'x') + "/ttyUSB0"
            << "a name in it is 256 bytes long, longer than the system's limit of 255 bytes for "
               "one name between slashes";
        // The part after the slash also breaks the 255-byte limit; the row fixes that the path's
        // length is the reason given.
        QTest::newRow("a path too long")
            << "/" + QString(4095, 'x')
            << "the name is longer than the system's limit of 4095 bytes for a path";
    }
    void badPortName()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        QCOMPARE(QString::fromStdString(serial::badPortName(name.toStdString())), why);
    }

    // The flags are tested in a fixed order on the same bytes, each cleared whatever happened;
    // an earlier decoder's change to byte 0 is what a later one reads.
    void routing_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("bits");
        QTest::addColumn<bool>("iog");
        QTest::addColumn<QString>("trace");
        // What the route report says: each flag that was set, and the target of its decoder
        // ("-" when the code had none).
        QTest::addColumn<QString>("report");
        // The lines the decoders logged, as the report carries them.
        QTest::addColumn<QString>("lines");
        QTest::newRow("value decoder") << 0x27 << true << false << false << "V27:8F"
                                       << "value:Edit2"
                                       << "";
        // A set flag whose code has no decoder still appears in the report and is still cleared.
        QTest::newRow("code without decoder") << 0x20 << true << false << false << ""
                                              << "value:-"
                                              << "";
        QTest::newRow("bits decoder") << 0x0C << false << true << false << "B0C:8F"
                                      << "bits:MaskEdit7"
                                      << "";
        // The second decoder was registered without a target, so its entry ends after the colon;
        // the "-" is kept for a missing decoder.
        QTest::newRow("same code under both flags, value first")
            << 0x17 << true << true << false << "V17:8F B17:8F"
            << "value:RadioButton6 bits:"
            << "";
        QTest::newRow("bits consumes byte 0 before iog time")
            << 0x0C << false << true << true << "B0C:8F I:00"
            << "bits:MaskEdit7 iog:Memo1"
            << "IOG 00";
        QTest::newRow("iog time for any code") << 0x1D << false << false << true << "I:8F"
                                               << "iog:Memo1"
                                               << "IOG 8F";
        QTest::newRow("no flag: nothing") << 0x27 << false << false << false << ""
                                          << ""
                                          << "";
    }
    void routing()
    {
        QFETCH(int, code);
        QFETCH(bool, value);
        QFETCH(bool, bits);
        QFETCH(bool, iog);
        QFETCH(QString, trace);
        QFETCH(QString, report);
        QFETCH(QString, lines);

        LinkState link;
        QStringList seen;
        ReplyRouter router;
        // Makes a decoder that records its tag and byte 0 as it stands when the decoder runs, not
        // when it is registered. That is how the trace shows a change made by an earlier decoder.
        auto rec = [&](const char *tag) {
            return [&seen, &link, tag] {
                seen << QString("%1:%2").arg(tag).arg(link.RxBuf[0], 2, 16, QChar('0')).toUpper();
            };
        };
        router.registerDecoder(PendingFlag::ExpectValue, 0x27, rec("V27"), "Edit2");
        router.registerDecoder(PendingFlag::ExpectValue, 0x17, rec("V17"), "RadioButton6");
        router.registerDecoder(PendingFlag::ExpectBits, 0x17, rec("B17"));
        router.registerDecoder(
            PendingFlag::ExpectBits, 0x0C,
            [&] {
                rec("B0C")();
                link.RxBuf[0] = 0; // what the binary-digits decoder leaves behind
            },
            "MaskEdit7");
        router.registerDecoderForAnyCode(
            PendingFlag::ExpectIogTime,
            [&] {
                rec("I")();
                // A line noted while route runs ends up in that call's report, which is how the
                // expected "IOG 8F" gets there.
                router.noteLine(QString("IOG %1")
                                    .arg(link.RxBuf[0], 2, 16, QChar('0'))
                                    .toUpper()
                                    .toStdString());
            },
            "Memo1");

        // The code that picks the decoder is the first byte sent; the decoders read the reply from
        // RxBuf.
        link.TxBuf[0] = static_cast<uint8_t>(code);
        link.RxBuf[0] = 0x8F;
        link.RxBuf[1] = 0x01;
        link.RxCount = 2;
        link.ExpectValue = value;
        link.ExpectBits = bits;
        link.ExpectIogTime = iog;
        RouteReport routed;
        routed.count = 3; // stale figures from an earlier pass must not survive
        routed.lines = {"stale"};
        router.route(link, &routed);
        router.noteLine("after the routing"); // goes nowhere
        QCOMPARE(seen.join(' '), trace);
        QStringList reached;
        for (std::size_t i = 0; i < routed.count; ++i) {
            const RouteReport::Entry &e = routed.entries[i];
            // Indexed by the numeric value of PendingFlag, so this order must follow the enum's.
            static const char *const kFlags[] = {"none", "value", "bits", "iog"};
            // The target is read only for an entry that was decoded.
            reached << QString("%1:%2").arg(kFlags[static_cast<int>(e.flag)],
                                            e.decoded ? QString::fromStdString(*e.target)
                                                      : QStringLiteral("-"));
        }
        QCOMPARE(reached.join(' '), report);
        QStringList noted;
        for (const std::string &line : routed.lines)
            noted << QString::fromStdString(line);
        QCOMPARE(noted.join(' '), lines);
        // Checked for every row, including those where a flag found no decoder or was never set.
        QCOMPARE(link.ExpectValue, uint8_t(0));
        QCOMPARE(link.ExpectBits, uint8_t(0));
        QCOMPARE(link.ExpectIogTime, uint8_t(0));
    }
};

// Runs the tests without creating an application object; nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestLinkPure)
#include "test_link_pure.moc"
