// The I2C, SPI and 1-Wire pages against the simulated gateway: the bytes each button puts on
// the line, the guard and the conversion errors, and the decoding of the replies.

#include "e2e_fixture.h"
#include "fields/mask_edit.h"
#include "pages/spi_page.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using namespace veskor;

namespace {

// A field's text by the rules of its kind: a masked field reads without its literals.
QString fieldText(E2eFixture &f, const QString &name)
{
    // The MaskEdit lookup comes first so that a masked field is read through its own text(). Only
    // a name that matches no MaskEdit falls through to the QLineEdit lookup.
    if (auto *masked = f.find<MaskEdit>(qPrintable(name)))
        return masked->text();
    if (auto *edit = f.find<QLineEdit>(qPrintable(name)))
        return edit->text();
    // A missing field gives a marker text instead of a crash. A comparison then fails with the
    // missing name in its message, for instance "<no field MaskEdit99>".
    return QStringLiteral("<no field %1>").arg(name);
}

// Compared with the whole text of the message box, so any change to the program's wording has to
// be repeated here.
const QString kGuard = QStringLiteral("Сначала нужно открыть порт");

// "MaskEdit5=12;MaskEdit6=123456789ABCDEF0": texts given to fields as the program sets them.
void setFields(E2eFixture &f, const QString &assignments)
{
    // Assignments are applied from left to right. Empty parts are skipped, so "" sets nothing and
    // a leading or doubled semicolon does no harm.
    for (const QString &assignment : assignments.split(';', Qt::SkipEmptyParts)) {
        // Only the first '=' splits the assignment and nothing is trimmed: "MaskEdit1= 7" sets a
        // space and a 7, while "MaskEdit1=" sets the empty text.
        const qsizetype at = assignment.indexOf('=');
        const QString name = assignment.left(at);
        // QFAIL in the last branch leaves this helper only. The test is marked as failed, but by
        // default the calling test method carries on after the call.
        if (auto *masked = f.find<MaskEdit>(qPrintable(name)))
            masked->setText(assignment.mid(at + 1));
        else if (auto *edit = f.find<QLineEdit>(qPrintable(name)))
            edit->setText(assignment.mid(at + 1));
        else
            QFAIL(qPrintable("no field " + name));
    }
}

// Takes the same notation as setFields, so one string can both prepare a field and check it later.
// An empty string compares nothing, which is how a row says that it makes no claim about the
// fields.
void checkFields(E2eFixture &f, const QString &assignments)
{
    for (const QString &assignment : assignments.split(';', Qt::SkipEmptyParts)) {
        const qsizetype at = assignment.indexOf('=');
        // The text is compared exactly, spaces included: "MaskEdit5= 5" expects the unfilled first
        // digit to read back as a space.
        QCOMPARE(fieldText(f, assignment.left(at)), assignment.mid(at + 1));
    }
}

QString hexLine(const char *direction, const QByteArray &bytes)
{
    // Builds a log line as the program writes it, with upper-case digits and single spaces:
    // "HEX<----:" with the bytes 01 and 02 gives "HEX<----: 01 02".
    return QString::fromLatin1(direction) + ' ' + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::vector<uint8_t> toVector(const QByteArray &bytes)
{
    // QByteArray holds char, which may be signed. The conversion to uint8_t keeps the bit pattern,
    // so 0x8F stays 0x8F even where char makes it negative.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Counts the frames the log reports as sent since the log began, markers included. The count is
// cumulative, which is what the waits in expectFrameThenMarker rely on.
qsizetype sentLines(const E2eFixture &f)
{
    qsizetype count = 0;
    for (const QString &line : f.log())
        count += line.startsWith(QLatin1String("HEX---->:")) ? 1 : 0;
    return count;
}

// "Send START" follows every frame under test: the bytes seen before its 0x20 are exactly
// what the button sent, so "nothing sent" needs no waiting for a time-out. A frame issued
// while another is being written waits for it in the event loop, hence the waits on the log.
void expectFrameThenMarker(E2eFixture &f, const QByteArray &frame)
{
    // The number of sent lines expected before the marker: one for a real frame, none for an empty
    // one. It assumes that the log held no sent line before the button under test was clicked, so
    // use this helper once per fixture, with one frame.
    const qsizetype sent = frame.isEmpty() ? 0 : 1;
    // With an empty frame this is true at once. The proof that nothing was sent comes from the
    // comparison below, not from this wait.
    QVERIFY(QTest::qWaitFor([&] { return sentLines(f) >= sent; }));
    f.click("Button14");
    QVERIFY(QTest::qWaitFor([&] { return sentLines(f) >= sent + 1; }));
    // One byte more than the frame is requested, to take in the marker. For the frame 42 0C the
    // expected bytes are 42 0C 20. For an empty frame only 20 is expected, so a stray frame
    // beginning with 44 would show up as a mismatch in the first byte.
    QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(frame.size()) + 1)),
             frame + frameBytes({0x20}));
}

// The bytes of the digits 123456789ABCDEF0 that the packet rows put into MaskEdit6. The two must
// stay in step, because the expected frames are cut from this array with left().
const QByteArray kPacket = frameBytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});

} // namespace

// Each test method runs once per row of the _data method that shares its name. Every run builds
// its own E2eFixture, so no field, log line or link state carries over from one row to the next.
class TestE2eBusCommands : public QObject
{
    Q_OBJECT

private slots:
    // Every button of the three pages with the exact bytes the gateway receives.
    void buttonFrames_data()
    {
        // "fields" is applied before the click and "after" is checked once the frame has arrived,
        // both in the notation of setFields. An empty "after" leaves the fields unchecked.
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("after");

        // Starts with a semicolon so that it can be appended straight to a size assignment such as
        // "MaskEdit5=12".
        const QString packet = QStringLiteral(";MaskEdit6=123456789ABCDEF0");

        // I2C
        QTest::newRow("Send START") << ""
                                    << "Button14" << frameBytes({0x20}) << "";
        QTest::newRow("Send STOP") << ""
                                   << "Button15" << frameBytes({0x21}) << "";
        QTest::newRow("Send Byte at start") << ""
                                            << "Button16" << frameBytes({0x22, 0x00}) << "";
        QTest::newRow("Send Byte A5") << "MaskEdit1=A5"
                                      << "Button16" << frameBytes({0x22, 0xA5}) << "MaskEdit1=A5";
        // A hex byte counts only when both of its digits are filled. A space and a 7 therefore
        // send 00, not 07, and the next two rows hold the same rule for a lone digit and for an
        // empty field.
        QTest::newRow("Send Byte, gap first") << "MaskEdit1= 7"
                                              << "Button16" << frameBytes({0x22, 0x00}) << "";
        QTest::newRow("Send Byte, one digit") << "MaskEdit1=7"
                                              << "Button16" << frameBytes({0x22, 0x00}) << "";
        QTest::newRow("Send Byte, empty") << "MaskEdit1="
                                          << "Button16" << frameBytes({0x22, 0x00}) << "";
        QTest::newRow("Read Byte with ACK") << ""
                                            << "Button17" << frameBytes({0x23}) << "";
        QTest::newRow("Read Byte without ACK") << ""
                                               << "Button18" << frameBytes({0x24}) << "";
        QTest::newRow("Set CS") << ""
                                << "Button19" << frameBytes({0x26}) << "";
        QTest::newRow("Clear CS") << ""
                                  << "Button20" << frameBytes({0x25}) << "";
        QTest::newRow("Read CS") << ""
                                 << "Button21" << frameBytes({0x27}) << "";

        // SPI configuration
        QTest::newRow("SPI Load at start") << ""
                                           << "Button27" << frameBytes({0x40, 0x00}) << "";
        QTest::newRow("SPI Read") << ""
                                  << "Button28" << frameBytes({0x41}) << "";

        // Packet size "Load": sizes 01..64 as they stand, 00 and 65..99 folded and shown
        QTest::newRow("Size Load at start")
            << ""
            << "Button29" << frameBytes({0x42, 0x01}) << "MaskEdit5=01";
        // The size is typed in decimal and sent as one binary byte: 12 goes out as 0x0C.
        QTest::newRow("Size Load 12") << "MaskEdit5=12"
                                      << "Button29" << frameBytes({0x42, 0x0C}) << "MaskEdit5=12";
        QTest::newRow("Size Load 64") << "MaskEdit5=64"
                                      << "Button29" << frameBytes({0x42, 0x40}) << "MaskEdit5=64";
        // Zero is folded up to the largest size: 0x40 is sent and the field is rewritten to 64.
        QTest::newRow("Size Load 00") << "MaskEdit5=00"
                                      << "Button29" << frameBytes({0x42, 0x40}) << "MaskEdit5=64";
        // Sizes above 64 lose 64, so 65 becomes 1. The field is rewritten with two digits, hence
        // "01" and not "1".
        QTest::newRow("Size Load 65") << "MaskEdit5=65"
                                      << "Button29" << frameBytes({0x42, 0x01}) << "MaskEdit5=01";
        QTest::newRow("Size Load 73") << "MaskEdit5=73"
                                      << "Button29" << frameBytes({0x42, 0x09}) << "MaskEdit5=09";
        QTest::newRow("Size Load 74") << "MaskEdit5=74"
                                      << "Button29" << frameBytes({0x42, 0x0A}) << "MaskEdit5=10";
        // The top of the two-digit range: 99 - 64 = 35, which is 0x23 on the line.
        QTest::newRow("Size Load 99") << "MaskEdit5=99"
                                      << "Button29" << frameBytes({0x42, 0x23}) << "MaskEdit5=35";
        // Unlike the hex fields, a decimal field accepts a single digit, on either side of the
        // gap. A size already in range is not rewritten, so the text keeps its shape, as the next
        // row also shows.
        QTest::newRow("Size Load, second digit unfilled")
            << "MaskEdit5=5"
            << "Button29" << frameBytes({0x42, 0x05}) << "MaskEdit5=5";
        QTest::newRow("Size Load, first digit unfilled")
            << "MaskEdit5= 5"
            << "Button29" << frameBytes({0x42, 0x05}) << "MaskEdit5= 5";
        QTest::newRow("Size Read") << ""
                                   << "Button30" << frameBytes({0x43}) << "";

        // SS line
        QTest::newRow("Set SS") << ""
                                << "Button31" << frameBytes({0x48}) << "";
        QTest::newRow("Clear SS") << ""
                                  << "Button32" << frameBytes({0x47}) << "";
        QTest::newRow("Read SS") << ""
                                 << "Button33" << frameBytes({0x49}) << "";

        // Packets: b = (n - 1) div 8 + 1 groups, leftmost first
        QTest::newRow("Load Packet at start")
            << ""
            << "Button34" << frameBytes({0x44, 0x00}) << "MaskEdit5=01";
        // (12 - 1) div 8 + 1 = 2, so the two leftmost groups, 12 and 34, follow the command byte.
        QTest::newRow("Load Packet size 12")
            << "MaskEdit5=12" + packet << "Button34" << frameBytes({0x44, 0x12, 0x34}) << "";
        QTest::newRow("Fast Send Paket size 12")
            << "MaskEdit5=12" + packet << "Button55" << frameBytes({0x4C, 0x12, 0x34}) << "";
        // The last size that needs seven bytes: (56 - 1) div 8 + 1 = 7. The next row, size 57,
        // gives 56 div 8 + 1 = 8 and so takes the whole packet. Together they pin the rounding at
        // a group boundary.
        QTest::newRow("Load Packet size 56")
            << "MaskEdit5=56" + packet << "Button34" << frameBytes({0x44}) + kPacket.left(7) << "";
        QTest::newRow("Load Packet size 57")
            << "MaskEdit5=57" + packet << "Button34" << frameBytes({0x44}) + kPacket << "";
        QTest::newRow("Load Packet size 64") << "MaskEdit5=64" + packet << "Button34"
                                             << frameBytes({0x44}) + kPacket << "MaskEdit5=64";
        QTest::newRow("Fast Send Paket size 64")
            << "MaskEdit5=64" + packet << "Button55" << frameBytes({0x4C}) + kPacket << "";
        // The packet buttons treat 00 differently from the size "Load", which folds it to 64: here
        // no frame goes out and the field stays at 00.
        QTest::newRow("Load Packet size 00 sends nothing")
            << "MaskEdit5=00" + packet << "Button34" << QByteArray() << "MaskEdit5=00";
        QTest::newRow("Fast Send Paket size 00 sends nothing")
            << "MaskEdit5=00" + packet << "Button55" << QByteArray() << "MaskEdit5=00";
        // Above 64 the packet follows the size "Load" would send, and the field is left as is.
        QTest::newRow("Load Packet size 65 as 1")
            << "MaskEdit5=65" + packet << "Button34" << frameBytes({0x44, 0x12}) << "MaskEdit5=65";
        // 74 counts as 10, and (10 - 1) div 8 + 1 = 2 groups. Without the folding it would ask for
        // ten groups, more than the eight the packet has.
        QTest::newRow("Load Packet size 74 as 10")
            << "MaskEdit5=74" + packet << "Button34" << frameBytes({0x44, 0x12, 0x34}) << "";
        // 99 counts as 35, and (35 - 1) div 8 + 1 = 5 groups. The field must still read 99, since
        // only the size "Load" rewrites it.
        QTest::newRow("Fast Send Paket size 99 as 35")
            << "MaskEdit5=99" + packet << "Button55" << frameBytes({0x4C}) + kPacket.left(5)
            << "MaskEdit5=99";
        // Size 24 takes three groups, which the text "12 456" fills as "12", " 4" and "56". The
        // middle one lacks a digit and is sent as 00. It is not dropped, so the 56 keeps its
        // place.
        QTest::newRow("Load Packet, group without byte sent as 00")
            << "MaskEdit5=24;MaskEdit6=12 456"
            << "Button34" << frameBytes({0x44, 0x12, 0x00, 0x56}) << "";
        QTest::newRow("Read Packet") << ""
                                     << "Button35" << frameBytes({0x45}) << "";
        QTest::newRow("Start Change") << ""
                                      << "Button36" << frameBytes({0x46}) << "";
        QTest::newRow("Read Sign Paket") << ""
                                         << "Button53" << frameBytes({0x4A}) << "";
        QTest::newRow("Fast Read Paket") << ""
                                         << "Button54" << frameBytes({0x4B}) << "";

        // 1-Wire
        QTest::newRow("Send RESET") << ""
                                    << "Button22" << frameBytes({0x60}) << "";
        QTest::newRow("1-Wire Send Byte at start") << ""
                                                   << "Button23" << frameBytes({0x61, 0x00}) << "";
        QTest::newRow("1-Wire Send Byte A5") << "MaskEdit2=A5"
                                             << "Button23" << frameBytes({0x61, 0xA5}) << "";
        QTest::newRow("1-Wire Send Byte 3C") << "MaskEdit2=3C"
                                             << "Button23" << frameBytes({0x61, 0x3C}) << "";
        // The same rule as for the I2C byte: one digit alone is not a byte, so 00 is sent instead
        // of 03.
        QTest::newRow("1-Wire Send Byte, one digit")
            << "MaskEdit2=3"
            << "Button23" << frameBytes({0x61, 0x00}) << "";
        QTest::newRow("Read Byte") << ""
                                   << "Button24" << frameBytes({0x62}) << "";
        // With the field untouched the button sends the same frame as for an explicit 0.
        QTest::newRow("Send Bit at start") << ""
                                           << "Button25" << frameBytes({0x63, 0xF0}) << "";
        // The bit travels as a whole byte: 1 is sent as 0x0F and 0 as 0xF0.
        QTest::newRow("Send Bit 1") << "MaskEdit3=1"
                                    << "Button25" << frameBytes({0x63, 0x0F}) << "";
        QTest::newRow("Send Bit 0") << "MaskEdit3=0"
                                    << "Button25" << frameBytes({0x63, 0xF0}) << "";
        QTest::newRow("Read Bit") << ""
                                  << "Button26" << frameBytes({0x64}) << "";

        // 1-Wire timing and strong pull-up
        QTest::newRow("Load Times 1-Wire")
            << "MaskEdit18=010203040506070809"
            << "Button80"
            << frameBytes({0x65, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}) << "";
        QTest::newRow("Load Times 1-Wire blank at start")
            << ""
            << "Button80" << frameBytes({0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0}) << "";
        // Groups are cut by position, two characters each: "A1", " 2", two spaces, "C3", "D4",
        // then four blank ones. Each incomplete group becomes 00, so the frame always has nine
        // bytes after the command and C3 stays in fourth place.
        QTest::newRow("Load Times 1-Wire, groups without byte sent as 00")
            << "MaskEdit18=A1 2  C3D4"
            << "Button80" << frameBytes({0x65, 0xA1, 0x00, 0x00, 0xC3, 0xD4, 0, 0, 0, 0}) << "";
        QTest::newRow("Read Times 1-Wire") << ""
                                           << "Button81" << frameBytes({0x66}) << "";
        // This button takes its byte from MaskEdit2, the same field that feeds Button23. Only the
        // command byte differs, 0x67 instead of 0x61.
        QTest::newRow("Send Byte with Strong Pull-Up 3C")
            << "MaskEdit2=3C"
            << "Button82" << frameBytes({0x67, 0x3C}) << "";
        QTest::newRow("Send Byte with Strong Pull-Up at start")
            << ""
            << "Button82" << frameBytes({0x67, 0x00}) << "";
        QTest::newRow("Clear Strong Pull-Up") << ""
                                              << "Button83" << frameBytes({0x68}) << "";
        QTest::newRow("Get 580 us Pulse") << ""
                                          << "Button84" << frameBytes({0x69}) << "";
        QTest::newRow("Get 110 ms Pulse") << ""
                                          << "Button85" << frameBytes({0x6A}) << "";
    }
    void buttonFrames()
    {
        QFETCH(QString, fields);
        QFETCH(QString, button);
        QFETCH(QByteArray, frame);
        QFETCH(QString, after);
        E2eFixture f;
        // The port must be open before the click, otherwise the guard box would come up and no
        // frame would be sent.
        QVERIFY(f.connect());
        setFields(f, fields);
        f.click(qPrintable(button));
        expectFrameThenMarker(f, frame);
        // The fields are read only after the frame has been checked, so the click has done its
        // work by then, including any rewriting of the size.
        checkFields(f, after);
        // No row here may raise a message box, not even those with incomplete bytes or with size
        // 00.
        QCOMPARE(f.boxes, QStringList());
    }

    // With no port open every button shows the guard and nothing else: no field is read (an
    // empty decimal field gives no conversion error, "00" is not rewritten), nothing is sent.
    void guardWithoutPort_data()
    {
        QTest::addColumn<QString>("button");
        // The list is kept by hand and names the same buttons as the rows of buttonFrames. A
        // button added to one of the pages needs an entry in both places.
        for (const char *button :
             {"Button14", "Button15", "Button16", "Button17", "Button18", "Button19", "Button20",
              "Button21", "Button27", "Button28", "Button29", "Button30", "Button31", "Button32",
              "Button33", "Button34", "Button35", "Button36", "Button53", "Button54", "Button55",
              "Button22", "Button23", "Button24", "Button25", "Button26", "Button80", "Button81",
              "Button82", "Button83", "Button84", "Button85"})
            QTest::newRow(button) << QString::fromLatin1(button);
    }
    void guardWithoutPort()
    {
        QFETCH(QString, button);
        // Two texts, because each would betray a different early read of the field: the empty one
        // by a conversion error, "00" by being rewritten to 64. Each gets a new fixture, so the
        // box list starts empty both times.
        for (const char *size : {"", "00"}) {
            E2eFixture f;
            setFields(f, QStringLiteral("MaskEdit3=;MaskEdit5=") + size);
            f.click(qPrintable(button));
            // The comparison covers the whole list, so a second box after the guard would fail the
            // test too.
            QCOMPARE(f.boxes, QStringList {kGuard});
            checkFields(f, QStringLiteral("MaskEdit5=") + size);
            QCOMPARE(f.state().TxCount, 0);
            // A read that was really issued leaves ExpectValue at 1 until its reply comes, so 0
            // shows that the guard acted before the flag was set.
            QCOMPARE(f.state().ExpectValue, uint8_t(0));
            QCOMPARE(f.state().SpiMode, uint8_t(0));
        }
    }

    // An empty decimal field: the conversion error, and nothing is sent.
    void conversionError_data()
    {
        // "field" is the one to be emptied and "button" the one that reads it. These are the
        // decimal fields only: an empty hex byte is sent as 00 and gives no error.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::newRow("Size Load") << "MaskEdit5"
                                   << "Button29";
        QTest::newRow("Load Packet") << "MaskEdit5"
                                     << "Button34";
        QTest::newRow("Fast Send Paket") << "MaskEdit5"
                                         << "Button55";
        QTest::newRow("Send Bit") << "MaskEdit3"
                                  << "Button25";
    }
    void conversionError()
    {
        QFETCH(QString, field);
        QFETCH(QString, button);
        E2eFixture f;
        QVERIFY(f.connect());
        setFields(f, field + '=');
        f.click(qPrintable(button));
        // The two quotes enclose the text that failed to convert, which is empty here. Exactly one
        // box may appear.
        QCOMPARE(f.boxes, QStringList {"'' is not a valid integer value"});
        // An empty frame means that the marker's 0x20 must be the first byte to arrive, which
        // proves that the failed conversion stopped the send.
        expectFrameThenMarker(f, QByteArray());
        checkFields(f, field + '=');
    }

    // "Read CS" into Edit2 and "Read SS" into Edit3: 0x0F is 0, 0x8F is 1, anything else is
    // "Error"; only the first byte of the reply counts.
    void lineStateReplies_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        // Each read button with the field that shows its answer. Both run through the same eight
        // replies below, which makes sixteen rows.
        const std::pair<const char *, const char *> reads[]
            = {{"Button21", "Edit2"}, {"Button33", "Edit3"}};
        for (const auto &read : reads) {
            const char *const button = read.first;
            const char *const field = read.second;
            // Adds one row for the current button. The field name goes in front of the tag, as in
            // "Edit2 0x0F", so that the tags of the two buttons stay distinct.
            const auto row = [&](const char *name, const QByteArray &reply, const char *shown) {
                QTest::addRow("%s %s", field, name)
                    << QString(button) << QString(field) << reply << QString(shown);
            };
            row("0x0F", frameBytes({0x0F}), "0");
            row("0x8F", frameBytes({0x8F}), "1");
            row("0x00", frameBytes({0x00}), "Error");
            row("0x0E", frameBytes({0x0E}), "Error");
            row("0x80", frameBytes({0x80}), "Error");
            row("0xFF", frameBytes({0xFF}), "Error");
            // The two-byte replies come in both orders. A decoder that took the last byte instead
            // of the first would give the opposite answer in each row.
            row("0x8F 0x0F", frameBytes({0x8F, 0x0F}), "1");
            row("0x0F 0x8F", frameBytes({0x0F, 0x8F}), "0");
        }
    }
    void lineStateReplies()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        E2eFixture f;
        QVERIFY(f.connect());
        // The field shows 0 at the start, so a reply that means 0 would pass without being decoded
        // at all. The dash makes every expected text a visible change.
        f.find<QLineEdit>(qPrintable(field))->setText("-");
        // The reply has to be scripted before the click, because the simulated gateway answers as
        // soon as the command reaches it.
        f.sim().scriptReply(toVector(reply));
        f.click(qPrintable(button));
        QTRY_COMPARE(f.find<QLineEdit>(qPrintable(field))->text(), shown);
        // The flag is cleared after a reply that shows "Error" as well, so a bad answer does not
        // leave the program waiting for a value.
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    // SPI Config "Read": a byte below 8 becomes SpiMode and is shown by the three pairs and
    // the mode field; 8 and above is reported in the log and changes nothing.
    void spiConfigReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // "spiMode" is the value expected after the reply, "selected" lists the checked buttons in
        // ascending number, and "error" tells whether the log must report the byte.
        QTest::addColumn<int>("spiMode");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("error");
        // Every row starts from "High bit first" (SpiMode 4, mode 0).
        QTest::newRow("0x06") << frameBytes({0x06}) << 6
                              << "RadioButton17 RadioButton19 RadioButton20"
                              << "2" << false;
        QTest::newRow("0x05") << frameBytes({0x05}) << 5
                              << "RadioButton17 RadioButton18 RadioButton21"
                              << "1" << false;
        QTest::newRow("0x00") << frameBytes({0x00}) << 0
                              << "RadioButton16 RadioButton18 RadioButton20"
                              << "0" << false;
        QTest::newRow("0x03 0x07 first byte counts")
            << frameBytes({0x03, 0x07}) << 3 << "RadioButton16 RadioButton19 RadioButton21"
            << "3" << false;
        // The first value out of range. Everything expected here is the starting state, so a
        // decoder that masked the byte to 0 would be caught.
        QTest::newRow("0x08") << frameBytes({0x08}) << 4
                              << "RadioButton17 RadioButton18 RadioButton20"
                              << "0" << true;
        QTest::newRow("0xFF") << frameBytes({0xFF}) << 4
                              << "RadioButton17 RadioButton18 RadioButton20"
                              << "0" << true;
    }
    void spiConfigReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, spiMode);
        QFETCH(QString, selected);
        QFETCH(QString, mode);
        QFETCH(bool, error);
        E2eFixture f;
        QVERIFY(f.connect());
        f.find<QRadioButton>("RadioButton17")->setChecked(true);
        // Confirms the starting point: checking the button must already have reached SpiMode, or
        // the rows that expect "unchanged" would prove nothing.
        QCOMPARE(f.state().SpiMode, uint8_t(4));
        f.sim().scriptReply(toVector(reply));
        f.click("Button28");
        // The command and its reply make two log lines, and a rejected byte adds the error line as
        // a third. Waiting for the full number keeps the checks below from running too early.
        QVERIFY(f.waitForLog(error ? 3 : 2));
        QCOMPARE(f.state().SpiMode, uint8_t(spiMode));
        QStringList seen;
        // All six buttons are looked at, so a pair with both or neither checked fails as well. The
        // loop collects names in ascending order, and the expected strings must follow it.
        for (int i = 16; i <= 21; ++i) {
            const QString name = QStringLiteral("RadioButton%1").arg(i);
            if (f.find<QRadioButton>(qPrintable(name))->isChecked())
                seen << name;
        }
        QCOMPARE(seen.join(' '), selected);
        QCOMPARE(fieldText(f, "MaskEdit4"), mode);
        QCOMPARE(f.log().contains("Error read SPI_Config"), error);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    // Packet size "Read": the byte in decimal, two digits; more than two digits do not fit
    // the field, which then keeps its text while the log reports the reply.
    void packetSizeReplies_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("error");
        QTest::newRow("0x05") << 0x05 << "05" << false;
        QTest::newRow("0x0A") << 0x0A << "10" << false;
        QTest::newRow("0x40") << 0x40 << "64" << false;
        QTest::newRow("0x00") << 0x00 << "00" << false;
        // 0x63 is 99 and still has two digits. The reply is not folded to 35 as the size "Load"
        // would fold it, just as 0x00 above is shown as 00 and not as 64.
        QTest::newRow("0x63 shown as it comes") << 0x63 << "99" << false;
        // 0x64 is 100, the first value with three digits, so the 33 set before the click must
        // survive.
        QTest::newRow("0x64 does not fit") << 0x64 << "33" << true;
        QTest::newRow("0xFF does not fit") << 0xFF << "33" << true;
    }
    void packetSizeReplies()
    {
        QFETCH(int, reply);
        QFETCH(QString, shown);
        QFETCH(bool, error);
        E2eFixture f;
        QVERIFY(f.connect());
        // 33 is not the text of any accepted reply in the rows, so a field that was not updated
        // cannot pass for one that was.
        setFields(f, "MaskEdit5=33");
        f.sim().scriptReply({static_cast<uint8_t>(reply)});
        f.click("Button30");
        QVERIFY(f.waitForLog(error ? 3 : 2));
        QCOMPARE(fieldText(f, "MaskEdit5"), shown);
        QCOMPARE(f.log().contains("Error read SPI_PacketSize"), error);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    // A read answered only after another command went out: the reply is decoded against the
    // command issued last, which has no decoding; the flag is cleared all the same.
    void replyAfterAnotherCommand_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("other");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("unchanged");
        // Each reply is one that the read command would have decoded visibly: 0x8F would show 1,
        // 0x07 mode 3 and 0x05 the size 05. Unchanged fields therefore mean that the decoding did
        // not take place.
        QTest::newRow("Read CS, Send STOP") << "Button21"
                                            << "Button15" << 0x8F << "Edit2=-";
        QTest::newRow("Read SS, Clear SS") << "Button33"
                                           << "Button32" << 0x8F << "Edit3=-";
        QTest::newRow("SPI Read, SPI Load") << "Button28"
                                            << "Button27" << 0x07 << "MaskEdit4=0";
        QTest::newRow("Size Read, Read Packet") << "Button30"
                                                << "Button35" << 0x05 << "MaskEdit5=33";
    }
    void replyAfterAnotherCommand()
    {
        QFETCH(QString, read);
        QFETCH(QString, other);
        QFETCH(int, reply);
        QFETCH(QString, unchanged);
        E2eFixture f;
        QVERIFY(f.connect());
        // The same string sets the field now and is checked at the end, so the starting text is
        // known whatever the program's default is.
        setFields(f, unchanged);
        // Automatic replies are switched off so that the read stays unanswered while the second
        // command goes out.
        f.sim().setReplyEnabled(false);
        f.click(qPrintable(read));
        f.click(qPrintable(other));
        QVERIFY(f.waitForLog(2));
        // The second command does not clear the flag set by the read, so the program is still
        // waiting when the late byte arrives.
        QCOMPARE(f.state().ExpectValue, uint8_t(1));
        f.sim().send({static_cast<uint8_t>(reply)});
        // Two sent commands and one received line. Only after the third line may the fields and
        // flags be taken as final.
        QVERIFY(f.waitForLog(3));
        checkFields(f, unchanged);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
        // Matters most for the SPI row, where decoding the late 0x07 would have set SpiMode to 7.
        QCOMPARE(f.state().SpiMode, uint8_t(0));
    }

    // Replies the pages do not decode appear only in the log, however long they are.
    void repliesOnlyLogged_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("Read Byte with ACK") << "Button17" << frameBytes({0x5A});
        QTest::newRow("1-Wire Read Byte") << "Button24" << frameBytes({0x8F});
        QTest::newRow("1-Wire Read Bit") << "Button26" << frameBytes({0x0F});
        // 0x05 would be a valid answer to either SPI read, so a mix-up would show as size 05 or as
        // SpiMode 5.
        QTest::newRow("Read Packet") << "Button35" << frameBytes({0x05});
        // Nine bytes, as many as the groups that "Load Times 1-Wire" sends from MaskEdit18. That
        // field must nevertheless stay empty.
        QTest::newRow("Read Times 1-Wire")
            << "Button81" << frameBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    }
    void repliesOnlyLogged()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, reply);
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply(toVector(reply));
        f.click(qPrintable(button));
        QVERIFY(f.waitForLog(2));
        QCOMPARE(f.log().at(1), hexLine("HEX<----:", reply));
        // These are the texts the fields have when the window opens. No setFields call comes
        // before, so a changed default in the program has to be followed here.
        checkFields(f, "Edit2=0;Edit3=0;MaskEdit4=0;MaskEdit5=01;MaskEdit18=;MaskEdit2=00");
        QCOMPARE(f.state().SpiMode, uint8_t(0));
        QCOMPARE(f.boxes, QStringList());
    }
};

// Supplies main() and runs the class. The include after it is needed because a Q_OBJECT class
// defined in a .cpp file has its moc output compiled into that same file.
QTEST_MAIN(TestE2eBusCommands)
#include "test_e2e_bus_commands.moc"
