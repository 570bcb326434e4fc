// Saved logs read as scripts: which lines are frames and replies, what is skipped, and the
// message, with its line, for each kind of line that cannot be read.
#include "link/hex_line.h"
#include "replay/script.h"

#include <QTest>
#include <array>

using namespace veskor;
using namespace veskor::replay;

namespace {

// The steps as "line:frame>reply", joined by " | ": a whole script compares in one line.
QString render(const Script &script)
{
    // A step without a reply ends in a bare ">", so "1:20> | 2:22 A0>0F" shows that the first
    // frame got no answer. An empty script gives an empty string.
    QStringList steps;
    // The line number is filled in first, which leaves %2 and %3 for the two-string arg() call.
    for (const Step &step : script.steps)
        steps << QString("%1:%2>%3")
                     .arg(step.line)
                     .arg(QString::fromStdString(hexBytes(step.frame)),
                          QString::fromStdString(hexBytes(step.reply)));
    return steps.join(" | ");
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, it runs
// once per row of the table that the partner fills.
class TestReplayScript : public QObject
{
    Q_OBJECT

private slots:
    void readsScripts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("steps");
        QTest::newRow("frame and reply")
            << QByteArray("HEX---->: 1B\nHEX<----: 01 00\n") << "1:1B>01 00";
        QTest::newRow("reply over two reads joined")
            << QByteArray("HEX---->: 1E\nHEX<----: 00 00\nHEX<----: 12 34\n") << "1:1E>00 00 12 34";
        QTest::newRow("frames without reply")
            << QByteArray("HEX---->: 20\nHEX---->: 22 A0\nHEX<----: 0F\nHEX---->: 21\n")
            << "1:20> | 2:22 A0>0F | 4:21>";
        QTest::newRow("time stamps")
            << QByteArray("12:03:04.567 HEX---->: 01 02\n12:03:04.569 HEX<----: 8F\n")
            << "1:01 02>8F";
        QTest::newRow("messages and blank lines skipped")
            << QByteArray("Cannot open /dev/ttyUSB0: no such device.\n\nHEX---->: 1A\n"
                          "Port lost: /dev/ttyUSB0: the device hung up\n"
                          "Lost 3 received bytes: the program could not keep up\n"
                          "HEX<----: 1C\n")
            << "3:1A>1C";
        QTest::newRow("CRLF line ends")
            << QByteArray("HEX---->: 1B\r\nHEX<----: 01 00\r\n") << "1:1B>01 00";
        // Editors on some systems put a UTF-8 byte-order mark before the first line.
        QTest::newRow("a byte-order mark")
            << QByteArray("\xEF\xBB\xBFHEX---->: 1B\nHEX<----: 01 00\n") << "1:1B>01 00";
        // The literal is split after the mark because a hex escape takes in every hex digit that
        // follows: "\xBF12" would be read as one escape.
        QTest::newRow("a byte-order mark and time stamps")
            << QByteArray("\xEF\xBB\xBF"
                          "12:03:04.567 HEX---->: 1B\n")
            << "1:1B>";
        QTest::newRow("no end after the last line")
            << QByteArray("HEX---->: 1B\nHEX<----: 01 00") << "1:1B>01 00";
        QTest::newRow("written by hand: lower case, tabs, spaces")
            << QByteArray("HEX---->:1b\t a0  \nHEX<----:   ff\n") << "1:1B A0>FF";
        // 1024 bytes is the largest frame accepted; the "frame too long" row below tests one byte
        // more. The expected text is 1023 times "00 " and a last "00" with no space after it.
        QTest::newRow("longest frame") << "HEX---->:" + QByteArray(" 00").repeated(1024) + "\n"
                                       << "1:" + QString("00 ").repeated(1023) + "00>";
    }
    void readsScripts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, steps);
        const Script script = readScript(text.toStdString());
        // The message argument may be evaluated even when the check passes, so error is tested
        // before it is dereferenced.
        QVERIFY2(!script.error, script.error ? script.error->message.c_str() : "");
        QCOMPARE(render(script), steps);
    }

    void refusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad hex in a frame")
            << QByteArray("HEX---->: 1B\nHEX<----: 01\n\nHEX---->: 0G\n") << 4
            << "not a hex byte after \"HEX---->:\": \"0G\"";
        QTest::newRow("bad hex in a reply") << QByteArray("HEX---->: 1B\nHEX<----: 01 0x\n") << 2
                                            << "not a hex byte after \"HEX<----:\": \"0x\"";
        QTest::newRow("cut in the middle of a byte")
            << QByteArray("HEX---->: 1B\nHEX<----: 01 0") << 2
            << "not a hex byte after \"HEX<----:\": \"0\"";
        QTest::newRow("three digits")
            << QByteArray("HEX---->: 123\n") << 1 << "not a hex byte after \"HEX---->:\": \"123\"";
        QTest::newRow("no bytes") << QByteArray("HEX---->: 1B\nHEX---->:  \n") << 2
                                  << "no bytes after \"HEX---->:\"";
        QTest::newRow("reply before any frame")
            << QByteArray("Connected\nHEX<----: E0 17 01\nHEX---->: 1B\n") << 2
            << "bytes received before the first frame: a script begins with a \"HEX---->:\" line";
        // The stamp lacks its milliseconds. The quoted text runs up to the prefix, trailing space
        // included.
        QTest::newRow("text before a prefix")
            << QByteArray("HEX---->: 1B\n12:03:04 HEX---->: 1A\n") << 2
            << "the text before \"HEX---->:\" is not a time stamp HH:MM:SS.mmm: \"12:03:04 \"";
        // With no blank between them, the escape sequence and the 0x01 form a single piece. Each
        // control character in it is shown as "?".
        QTest::newRow("control characters not echoed")
            << QByteArray("HEX---->: \x1b[2J\x01\n") << 1
            << "not a hex byte after \"HEX---->:\": \"?[2J?\"";
        // Of the 100 characters, 24 are quoted, followed by "...".
        QTest::newRow("a long bad byte cut short")
            << "HEX---->: " + QByteArray(100, 'Z') + "\n"
            << 1 << "not a hex byte after \"HEX---->:\": \"" + QString(24, 'Z') + "...\"";
        QTest::newRow("frame too long")
            << "HEX---->: 1B\nHEX---->:" + QByteArray(" 00").repeated(1025) + "\n"
            << 2 << "a frame of 1025 bytes; the longest that can be sent is 1024";
        QTest::newRow("empty file")
            << QByteArray() << 0 << "no \"HEX---->:\" line: nothing to send";
        QTest::newRow("no frame at all")
            << QByteArray("Answer error\n\n") << 0 << "no \"HEX---->:\" line: nothing to send";
        // The explicit size keeps the zero bytes; without it the array would end at the first one
        // and repeat the empty-file row.
        QTest::newRow("binary") << QByteArray("\0\xff\n\0", 4) << 0
                                << "no \"HEX---->:\" line: nothing to send";
    }
    void refusesMalformed()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, message);
        const Script script
            = readScript(std::string_view(text.constData(), std::size_t(text.size())));
        // QVERIFY leaves the function when it fails, so the lines below can dereference error.
        QVERIFY(script.error);
        QCOMPARE(script.error->line, std::size_t(line));
        QCOMPARE(QString::fromStdString(script.error->message), message);
        QVERIFY(script.steps.empty());
    }

    // What the log writes reads back as the same bytes, every value of a byte included.
    void readsTheLogsOwnLines()
    {
        std::array<uint8_t, 256> all {};
        // The index is wider than a byte because a uint8_t would wrap from 255 to 0 and the loop
        // would not end.
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<uint8_t>(i);
        for (const auto &[prefix, kind] :
             {std::pair {kTxPrefix, LineKind::Frame}, std::pair {kRxPrefix, LineKind::Reply}}) {
            const ScriptLine line = readLine(hexLine(prefix, all.data(), all.size()));
            QCOMPARE(line.kind, kind);
            QVERIFY(line.error.empty());
            QVERIFY(line.bytes == std::vector<uint8_t>(all.begin(), all.end()));
        }
    }

    void hexBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bytes"); // as written back; "none" when refused
        QTest::newRow("one") << "1b"
                             << "1B";
        QTest::newRow("several") << " 20\tA0 ff "
                                 << "20 A0 FF";
        // Text without a single byte is refused rather than read as an empty list.
        QTest::newRow("empty") << ""
                               << "none";
        QTest::newRow("blank") << "  "
                               << "none";
        QTest::newRow("one digit") << "1"
                                   << "none";
        QTest::newRow("run together") << "20A0"
                                      << "none";
        QTest::newRow("0x prefix") << "0x1B"
                                   << "none";
        QTest::newRow("comma") << "20,A0"
                               << "none";
    }
    void hexBytes()
    {
        QFETCH(QString, text);
        QFETCH(QString, bytes);
        const auto parsed = parseHexBytes(text.toStdString());
        // The replay:: qualifier is needed because this slot has the same name and hides the
        // function inside the class.
        QCOMPARE(parsed ? QString::fromStdString(replay::hexBytes(*parsed)) : QString("none"),
                 bytes);
    }
};

// No application object is created, as these tests only call functions on text in memory.
QTEST_APPLESS_MAIN(TestReplayScript)
#include "test_replay_script.moc"
