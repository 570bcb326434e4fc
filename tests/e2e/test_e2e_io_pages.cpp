// The VT-5120, VT-5340, HVP_AVR and PIC pages against the simulated gateway: the bytes each
// button puts on the line, and what the replies to the reads do to the page.

#include "e2e_fixture.h"
#include "fields/mask_edit.h"

#include <QLocale>
#include <QPushButton>
#include <QRadioButton>

using namespace veskor;

namespace {

// Compared word for word with what the fixture collects in f.boxes, so a change to the window's
// message has to be made here too.
const QString kGuard = QStringLiteral("Сначала нужно открыть порт");

// The numbers fill the int "model" column of the tables; 2 is also what bothFlagsOn0x17 passes to
// SelectHardware for the VT-5340.
constexpr int kVt5120 = 1;
constexpr int kVt5340 = 2;

// Turns the table's model number into the simulator's type. Anything other than 1 becomes a
// VT-5340, so a third model would need its own case here.
vtsim::Model simModel(int model)
{
    return model == kVt5120 ? vtsim::Model::VT5120 : vtsim::Model::VT5340;
}

// "HEX---->:" / "HEX<----:" lines as the log shows them.
QString hexLine(const char *prefix, const QByteArray &bytes)
{
    // Upper-case hex pairs with one space between them and one after the prefix: the bytes 1D and
    // 0F after "HEX---->:" give "HEX---->: 1D 0F". The log is compared as exact text, so spacing
    // and case matter.
    return QString::fromLatin1(prefix) + ' ' + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Prepares a control as the user would leave it: "RadioButtonN" checks that radio button,
// "MaskEditN=text" puts the text into that field.
void prepare(E2eFixture &f, const QStringList &setup)
{
    // Steps run in list order, which lets a row choose one radio button and then go back to the
    // other. A QVERIFY that fails in here marks the test as failed but returns only from this
    // helper; the calling test runs on.
    for (const QString &step : setup) {
        // The first "=" splits the step, and what follows is taken as it stands, blanks included:
        // "MaskEdit17= 7" sets the text " 7". A step without "=" names a radio button.
        const qsizetype eq = step.indexOf('=');
        if (eq < 0) {
            auto *radio = f.find<QRadioButton>(qPrintable(step));
            QVERIFY2(radio, qPrintable(step));
            // A click, rather than setChecked, goes through the same path as the user's choice. On
            // a button that is already checked it changes nothing, so the check below holds then
            // too.
            radio->click();
            QVERIFY(radio->isChecked());
        } else {
            auto *field = f.find<MaskEdit>(qPrintable(step.left(eq)));
            QVERIFY2(field, qPrintable(step));
            field->setText(step.mid(eq + 1));
        }
    }
}

// In threes, DDR, PORT and PIN, for ports B, C and D: MaskEdit8 is B PORT and MaskEdit13 is D DDR.
// registerRead walks the whole list to show that a reply touches one field only.
const QStringList kBinaryFields {"MaskEdit7",  "MaskEdit8",  "MaskEdit9",
                                 "MaskEdit10", "MaskEdit11", "MaskEdit12",
                                 "MaskEdit13", "MaskEdit14", "MaskEdit15"};

// In pairs, level "0" and then level "1", for I/O 0, 1 and 2. checkedOf keeps this order, so the
// expected lists in lineRead_data must follow it.
const QStringList kStatusRadios {"RadioButton6",  "RadioButton7",  "RadioButton10",
                                 "RadioButton11", "RadioButton14", "RadioButton15"};

// The log without the lines of frames sent. On a pty the simulator answers within
// microseconds, so a reply's line may come before the line of the frame that asked for it;
// what a reply does is logged right after its own receive line either way.
QStringList receivedLines(E2eFixture &f)
{
    QStringList lines = f.log();
    // Only sent lines are dropped. "Answer error" and the IOG_Time line stay, so a test can check
    // that they come after the receive line that caused them.
    lines.removeIf([](const QString &line) { return line.startsWith("HEX---->:"); });
    return lines;
}

// Returns the checked names in the order of the list passed in, not in the order on the form. Each
// name must exist in the window, as the result of find is used directly.
QStringList checkedOf(E2eFixture &f, const QStringList &names)
{
    QStringList checked;
    for (const QString &name : names)
        if (f.find<QRadioButton>(qPrintable(name))->isChecked())
            checked << name;
    return checked;
}

} // namespace

// Each test builds its own E2eFixture, so window, log and pending flags start afresh for every
// data row. The default locale belongs to the whole process and outlives the fixture, which is why
// cleanup resets it.
class TestE2eIoPages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a check has failed
    // and returned early. Without it the German locale of one iogTimeRead row would carry over
    // into the rows and tests after it.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Every button of the four pages, with the bytes the gateway receives as one frame and the
    // pending-reply flag left waiting (replies are held back so the flag stays visible).
    void buttonFrames_data()
    {
        // Names and types must match the QFETCH lines of buttonFrames, and the order must match
        // the values streamed by the row lambda below.
        QTest::addColumn<int>("model");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("flag");

        // The flags go into the table as int, since the "flag" column is an int; buttonFrames
        // converts back by comparing with the same casts.
        const int none = int(PendingFlag::None);
        const int value = int(PendingFlag::ExpectValue);
        const int bits = int(PendingFlag::ExpectBits);
        const int iog = int(PendingFlag::ExpectIogTime);
        // Streams one row in column order. The button name is wrapped in QString because Qt Test
        // checks the type of each value against its column, and a plain char pointer would not
        // match.
        auto row = [](const char *name, int model, const QStringList &setup, const char *button,
                      std::initializer_list<int> frame, int flag) {
            QTest::newRow(name) << model << setup << QString(button) << frameBytes(frame) << flag;
        };

        // VT-5120: Direction and Status "Set" with each choice, the reads, SetIOG.
        row("I/O 0 Input", kVt5120, {}, "Button5", {0x0C}, none);
        row("I/O 0 Output", kVt5120, {"RadioButton5"}, "Button5", {0x0B}, none);
        // RadioButton9 moves the choice to Output and RadioButton8 moves it back, so the row
        // expects 0x10 and not the 0x0F of the next row. It shows that the choice is read at the
        // click.
        row("I/O 1 Input", kVt5120, {"RadioButton9", "RadioButton8"}, "Button8", {0x10}, none);
        row("I/O 1 Output", kVt5120, {"RadioButton9"}, "Button8", {0x0F}, none);
        row("I/O 2 Input", kVt5120, {}, "Button11", {0x14}, none);
        row("I/O 2 Output", kVt5120, {"RadioButton13"}, "Button11", {0x13}, none);
        row("I/O 0 level 0", kVt5120, {}, "Button6", {0x0D}, none);
        row("I/O 0 level 1", kVt5120, {"RadioButton7"}, "Button6", {0x0E}, none);
        row("I/O 1 level 0", kVt5120, {}, "Button9", {0x11}, none);
        row("I/O 1 level 1", kVt5120, {"RadioButton11"}, "Button9", {0x12}, none);
        // The same there-and-back check for a level: "1" is chosen first, then "0", and 0x15 must
        // go out.
        row("I/O 2 level 0", kVt5120, {"RadioButton15", "RadioButton14"}, "Button12", {0x15}, none);
        row("I/O 2 level 1", kVt5120, {"RadioButton15"}, "Button12", {0x16}, none);
        // The three line reads have different codes but raise the same flag, ExpectValue.
        row("I/O 0 Read", kVt5120, {}, "Button7", {0x17}, value);
        row("I/O 1 Read", kVt5120, {}, "Button10", {0x18}, value);
        row("I/O 2 Read", kVt5120, {}, "Button13", {0x19}, value);
        row("SetIOG VT-5120", kVt5120, {}, "Button72", {0x1C}, none);

        // VT-5340 ports: "Set" from the binary fields, the nine reads.
        row("B Set DDR", kVt5340, {"MaskEdit7=11110000"}, "Button39", {0x0B, 0xF0}, none);
        // Positions left out at the end count as ones: "1010" becomes 1010 1111, which is 0xAF.
        row("B Set PORT short text", kVt5340, {"MaskEdit8=1010"}, "Button41", {0x0D, 0xAF}, none);
        row("C Set DDR", kVt5340, {"MaskEdit10=10000001"}, "Button44", {0x0F, 0x81}, none);
        // Only "0" gives a zero bit; the 2 in the last place counts as a one, so the value is
        // 0x01.
        row("C Set PORT digit 2 is a one", kVt5340, {"MaskEdit11=00000002"}, "Button46",
            {0x11, 0x01}, none);
        row("D Set DDR zeros", kVt5340, {"MaskEdit13=00000000"}, "Button49", {0x13, 0x00}, none);
        // With nothing typed all eight positions count as ones, hence 0xFF. The hex fields further
        // down behave differently: empty, they send 0x00.
        row("D Set PORT empty", kVt5340, {}, "Button51", {0x15, 0xFF}, none);
        // A gap inside the text counts as a one as well: "1 000000" becomes 1100 0000, which is
        // 0xC0.
        row("D Set PORT inner gap", kVt5340, {"MaskEdit14=1 000000"}, "Button51", {0x15, 0xC0},
            none);
        // Codes are reused between the models: 0x0C reads DDR B here but sets I/O 0 to Input on
        // the VT-5120. The nine reads share the flag ExpectBits.
        row("B Read DDR", kVt5340, {}, "Button38", {0x0C}, bits);
        row("B Read PORT", kVt5340, {}, "Button40", {0x0E}, bits);
        row("B Read PIN", kVt5340, {}, "Button42", {0x17}, bits);
        row("C Read DDR", kVt5340, {}, "Button43", {0x10}, bits);
        row("C Read PORT", kVt5340, {}, "Button45", {0x12}, bits);
        row("C Read PIN", kVt5340, {}, "Button47", {0x18}, bits);
        row("D Read DDR", kVt5340, {}, "Button48", {0x14}, bits);
        row("D Read PORT", kVt5340, {}, "Button50", {0x16}, bits);
        row("D Read PIN", kVt5340, {}, "Button52", {0x19}, bits);

        // VT-5340 lower row.
        row("SetIOG VT-5340", kVt5340, {}, "Button73", {0x1C}, none);
        // From here to "Read IOG Time" the frames start with 0x1D and the second byte picks the
        // action. The two bytes must travel as one frame, which the TxCount and log checks of
        // buttonFrames confirm.
        row("Set Port PG", kVt5340, {}, "Button74", {0x1D, 0x0A}, none);
        row("Clear Port PG", kVt5340, {}, "Button75", {0x1D, 0x0B}, none);
        row("Set DDR PG", kVt5340, {}, "Button76", {0x1D, 0x0C}, none);
        row("Clear DDR PG", kVt5340, {}, "Button77", {0x1D, 0x0D}, none);
        row("Load IOG Time", kVt5340, {"MaskEdit17=3C"}, "Button78", {0x1D, 0x0E, 0x3C}, none);
        // An empty hex field is sent as 0x00, not as 0xFF like an empty binary field.
        row("Load IOG Time empty field", kVt5340, {}, "Button78", {0x1D, 0x0E, 0x00}, none);
        // With a gap in the first place the digit after it is not used: " 7" sends 0x00 and not
        // 0x07.
        row("Load IOG Time gap first", kVt5340, {"MaskEdit17= 7"}, "Button78", {0x1D, 0x0E, 0x00},
            none);
        // The one button in this table that raises ExpectIogTime.
        row("Read IOG Time", kVt5340, {}, "Button79", {0x1D, 0x0F}, iog);

        // HVP_AVR.
        const std::initializer_list<int> init {0x11, 0x04, 0x0F, 0x3E, 0x15, 0x00, 0x13, 0xDC};
        // Four code and value pairs in one frame, using the port codes from the rows above: C PORT
        // = 0x04, C DDR = 0x3E, D PORT = 0x00, D DDR = 0xDC. "Exit Program Mode" sends the same
        // eight bytes.
        row("HVP Set Init State", kVt5340, {}, "Button56", init, none);
        row("HVP Exit Program Mode", kVt5340, {}, "Button58", init, none);
        row("HVP Enter Program Mode", kVt5340, {}, "Button57", {0x1D, 0x00}, none);
        row("Pagel Positive Pulse", kVt5340, {}, "Button62", {0x1D, 0x01}, none);
        row("XTAL Positive Pulse", kVt5340, {}, "Button63", {0x1D, 0x02}, none);
        row("WR Negative Pulse", kVt5340, {}, "Button64", {0x1D, 0x03}, none);
        row("WR Neg Pulse (10 ms)", kVt5340, {}, "Button60", {0x1D, 0x08}, none);
        row("WR Neg Pulse (1.5 ms)", kVt5340, {}, "Button61", {0x1D, 0x09}, none);
        // The same code 0x17 as "B Read PIN", yet no flag is raised, so this button does not ask
        // for its reply to be put into a binary field.
        row("Read Data", kVt5340, {}, "Button65", {0x17}, none);
        // 0x0D is the code of "B Set PORT", but the value is taken from a hex field, so "A5" is
        // sent as 0xA5.
        row("Set Data", kVt5340, {"MaskEdit16=A5"}, "Button66", {0x0D, 0xA5}, none);
        row("Set Data empty field", kVt5340, {}, "Button66", {0x0D, 0x00}, none);
        // The frame sets C PORT (0x11) and D PORT (0x15). With all six lines at 0, C PORT still
        // carries 0x08, the base to which the rows below add their bits.
        row("lines all 0", kVt5340, {}, "Button59", {0x11, 0x08, 0x15, 0x00}, none);
        row("XA1 alone", kVt5340, {"RadioButton23"}, "Button59", {0x11, 0x18, 0x15, 0x00}, none);
        row("XA0 alone", kVt5340, {"RadioButton25"}, "Button59", {0x11, 0x08, 0x15, 0x40}, none);
        row("BS2 alone", kVt5340, {"RadioButton27"}, "Button59", {0x11, 0x08, 0x15, 0x80}, none);
        row("BS1 alone", kVt5340, {"RadioButton29"}, "Button59", {0x11, 0x0A, 0x15, 0x00}, none);
        row("OE alone", kVt5340, {"RadioButton31"}, "Button59", {0x11, 0x08, 0x15, 0x04}, none);
        row("WR alone", kVt5340, {"RadioButton33"}, "Button59", {0x11, 0x08, 0x15, 0x10}, none);
        row("XA0 and BS2", kVt5340, {"RadioButton25", "RadioButton27"}, "Button59",
            {0x11, 0x08, 0x15, 0xC0}, none);
        row("XA1 BS1 OE WR", kVt5340,
            {"RadioButton23", "RadioButton29", "RadioButton31", "RadioButton33"}, "Button59",
            {0x11, 0x1A, 0x15, 0x14}, none);
        // The bits of the single rows add up. In C PORT: 0x08 + 0x10 (XA1) + 0x02 (BS1) = 0x1A. In
        // D PORT: 0x40 (XA0) + 0x80 (BS2) + 0x04 (OE) + 0x10 (WR) = 0xD4.
        row("all six lines", kVt5340,
            {"RadioButton23", "RadioButton25", "RadioButton27", "RadioButton29", "RadioButton31",
             "RadioButton33"},
            "Button59", {0x11, 0x1A, 0x15, 0xD4}, none);
        // Going back to "0" must take the bit out again: D PORT returns from 0x40 to 0x00.
        row("XA0 back to 0", kVt5340, {"RadioButton25", "RadioButton24"}, "Button59",
            {0x11, 0x08, 0x15, 0x00}, none);

        // PIC.
        row("PIC Set Init State", kVt5340, {}, "Button67", {0x11, 0x00, 0x0F, 0x30}, none);
        // The choice of Vpp or Vdd travels only in the second byte: 0x04 and 0x05 enter program
        // mode, 0x06 and 0x07 leave it.
        row("Enter Program Mode Vpp-first", kVt5340, {}, "Button68", {0x1D, 0x04}, none);
        row("Enter Program Mode Vdd-first", kVt5340, {}, "Button69", {0x1D, 0x05}, none);
        row("Exit Program Mode Vpp-last", kVt5340, {}, "Button70", {0x1D, 0x06}, none);
        row("Exit Program Mode Vdd-last", kVt5340, {}, "Button71", {0x1D, 0x07}, none);
    }
    void buttonFrames()
    {
        QFETCH(int, model);
        QFETCH(QStringList, setup);
        QFETCH(QString, button);
        QFETCH(QByteArray, frame);
        QFETCH(int, flag);
        E2eFixture f(simModel(model));
        QVERIFY(f.connect());
        // Must come before the click. The simulator answers quickly, and a reply would clear the
        // flag and add a receive line before the checks below are reached.
        f.sim().setReplyEnabled(false);
        prepare(f, setup);
        f.click(qPrintable(button));
        QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(frame.size()))), frame);
        // One frame: one write, one log line.
        QCOMPARE(f.state().TxCount, int(frame.size()));
        QVERIFY(f.waitForLog(1));
        // The whole log is compared, so a frame written in two parts, or any extra line, fails the
        // row even though the bytes on the line are right.
        QCOMPARE(f.log(), QStringList {hexLine("HEX---->:", frame)});
        // All three flags are checked in each row, so a button that raises the wrong flag, or a
        // second one, is caught too.
        QCOMPARE(f.state().ExpectValue, uint8_t(flag == int(PendingFlag::ExpectValue)));
        QCOMPARE(f.state().ExpectBits, uint8_t(flag == int(PendingFlag::ExpectBits)));
        QCOMPARE(f.state().ExpectIogTime, uint8_t(flag == int(PendingFlag::ExpectIogTime)));
        QVERIFY(f.boxes.isEmpty());
    }

    // With no port open every button shows the guard message and changes nothing.
    void guardWithoutPort_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("buttons");
        // The counts match the rows of buttonFrames_data: Button5 to Button13 and Button72 make
        // 10; Button38 to Button52 and Button73 to Button79 make 22; Button56 to Button66 make 11;
        // Button67 to Button71 make 5.
        QTest::newRow("VT-5120") << "TabSheet4" << 10;
        QTest::newRow("VT-5340") << "TabSheet5" << 22;
        QTest::newRow("HVP_AVR") << "TabSheet6" << 11;
        QTest::newRow("PIC") << "TabSheet7" << 5;
    }
    void guardWithoutPort()
    {
        QFETCH(QString, page);
        QFETCH(int, buttons);
        E2eFixture f;
        // The search goes through nested group boxes as well, so buttons are found however deep
        // they sit on the page.
        const QList<QPushButton *> all
            = f.find<QWidget>(qPrintable(page))->findChildren<QPushButton *>();
        // Fails when a button is added to a page or removed from it, a reminder to update the
        // table here and to give a new button its row in buttonFrames_data.
        QCOMPARE(all.size(), buttons);
        for (QPushButton *b : all)
            f.click(b);
        // Builds a list with the guard text once per button. Equality therefore means one message
        // for each click and no other message in between.
        QCOMPARE(f.boxes, QStringList(buttons, kGuard));
        QCOMPARE(f.state().TxCount, 0);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
        QCOMPARE(f.state().ExpectBits, uint8_t(0));
        QCOMPARE(f.state().ExpectIogTime, uint8_t(0));
        QVERIFY(f.log().isEmpty());
    }

    // A VT-5120 line read: 0x0F checks "0", 0x8F checks "1", anything else only logs
    // "Answer error"; only the first byte of the read counts. The lines start at I/O 0 "0",
    // I/O 1 "1", I/O 2 "0", so a change either way shows.
    void lineRead_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<bool>("answerError");
        // The state that lineRead sets up before the click. Rows with an invalid reply expect it
        // back unchanged.
        const QStringList start {"RadioButton6", "RadioButton11", "RadioButton14"};
        QTest::newRow("I/O 0 reads 1")
            << "Button7" << 0x17 << frameBytes({0x8F})
            << QStringList {"RadioButton7", "RadioButton11", "RadioButton14"} << false;
        QTest::newRow("I/O 1 reads 0")
            << "Button10" << 0x18 << frameBytes({0x0F})
            << QStringList {"RadioButton6", "RadioButton10", "RadioButton14"} << false;
        QTest::newRow("I/O 2 reads 1")
            << "Button13" << 0x19 << frameBytes({0x8F})
            << QStringList {"RadioButton6", "RadioButton11", "RadioButton15"} << false;
        // The invalid replies lie close to the valid ones: 0x01 has only the lowest bit set, 0x80
        // only the highest, and 0x8E differs from 0x8F in one bit. A decoder that tested a single
        // bit would accept some of them.
        QTest::newRow("0x01 is no level")
            << "Button7" << 0x17 << frameBytes({0x01}) << start << true;
        QTest::newRow("0x80 is no level")
            << "Button10" << 0x18 << frameBytes({0x80}) << start << true;
        QTest::newRow("0x8E is no level")
            << "Button13" << 0x19 << frameBytes({0x8E}) << start << true;
        // The second byte, 0x8F, would by itself mean "1"; the row expects "0" from the first
        // byte, 0x0F.
        QTest::newRow("only the first byte counts")
            << "Button10" << 0x18 << frameBytes({0x0F, 0x8F})
            << QStringList {"RadioButton6", "RadioButton10", "RadioButton14"} << false;
    }
    void lineRead()
    {
        QFETCH(QString, button);
        QFETCH(int, code);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, checked);
        QFETCH(bool, answerError);
        E2eFixture f(vtsim::Model::VT5120);
        QVERIFY(f.connect());
        // Puts I/O 1 at "1"; the other two lines keep the "0" they start with. Without this step
        // the "I/O 1 reads 0" row could pass with nothing changed.
        prepare(f, {"RadioButton11"});
        // Set before the click, since the answer may follow the frame within microseconds.
        f.sim().scriptReply(toByteVector(reply));
        f.click(qPrintable(button));
        QStringList expectedLog {hexLine("HEX<----:", reply)};
        if (answerError)
            expectedLog << "Answer error";
        // One more than the expected lines, for the line of the frame sent: 2 for a valid reply, 3
        // when "Answer error" follows.
        QVERIFY(f.waitForLog(int(expectedLog.size()) + 1));
        // Looked up anywhere in the log because its place relative to the receive line is not
        // fixed.
        QVERIFY(f.log().contains(hexLine("HEX---->:", frameBytes({code}))));
        QCOMPARE(receivedLines(f), expectedLog);
        QCOMPARE(checkedOf(f, kStatusRadios), checked);
        // The flag is cleared after an invalid reply as well, so a later byte is not taken for the
        // answer to this read.
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
    }

    // A VT-5340 register read fills its own binary field and no other.
    void registerRead_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("B PORT 0xA5") << "Button40" << frameBytes({0xA5}) << "MaskEdit8"
                                     << "10100101";
        QTest::newRow("B PORT 0x00") << "Button40" << frameBytes({0x00}) << "MaskEdit8"
                                     << "00000000";
        // The field shows 0x81 as 10000001; the 0xFF after it appears only in the receive line.
        QTest::newRow("B DDR, first byte only")
            << "Button38" << frameBytes({0x81, 0xFF}) << "MaskEdit7"
            << "10000001";
        QTest::newRow("B PIN") << "Button42" << frameBytes({0x7E}) << "MaskEdit9"
                               << "01111110";
        // 0x01 and, in the next row, 0x80 fix the bit order: the highest bit is the leftmost
        // digit. A reversed decoder would swap the two texts.
        QTest::newRow("C DDR") << "Button43" << frameBytes({0x01}) << "MaskEdit10"
                               << "00000001";
        QTest::newRow("C PORT") << "Button45" << frameBytes({0x80}) << "MaskEdit11"
                                << "10000000";
        QTest::newRow("C PIN") << "Button47" << frameBytes({0xFF}) << "MaskEdit12"
                               << "11111111";
        QTest::newRow("D DDR") << "Button48" << frameBytes({0xDC}) << "MaskEdit13"
                               << "11011100";
        QTest::newRow("D PORT") << "Button50" << frameBytes({0x14}) << "MaskEdit14"
                                << "00010100";
        QTest::newRow("D PIN") << "Button52" << frameBytes({0x3C}) << "MaskEdit15"
                               << "00111100";
    }
    void registerRead()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, reply);
        QFETCH(QString, field);
        QFETCH(QString, text);
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply(toByteVector(reply));
        f.click(qPrintable(button));
        QVERIFY(f.waitForLog(2));
        QCOMPARE(receivedLines(f), QStringList {hexLine("HEX<----:", reply)});
        // Relies on all nine fields being empty in a new window: the addressed field must hold the
        // text and the other eight must still be empty.
        for (const QString &name : kBinaryFields) {
            auto *edit = f.find<MaskEdit>(qPrintable(name));
            QCOMPARE(edit->text(), name == field ? text : QString());
        }
        // The "0b" prefix belongs to the display only; text() returns the eight bare digits.
        QCOMPARE(f.find<MaskEdit>(qPrintable(field))->displayText(), "0b" + text);
        QCOMPARE(f.state().ExpectBits, uint8_t(0));
    }

    // A read left unanswered, then a "Set": the late reply belongs to the "Set", which has no
    // decoder, so no field changes and the flag is cleared.
    void replyAfterSetChangesNoField()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().setReplyEnabled(false);
        prepare(f, {"MaskEdit10=10000001"});
        // This read raises ExpectBits for B PORT, and nothing answers it. The "Set" of C DDR that
        // follows has to withdraw that wait.
        f.click("Button40");
        f.click("Button44");
        // Both sent lines must be in the log before the byte goes out; only then is the receive
        // line sure to stand at index 2.
        QVERIFY(f.waitForLog(2));
        f.sim().send({0xA5});
        QVERIFY(f.waitForLog(3));
        QCOMPARE(f.log().at(2), QString("HEX<----: A5"));
        // Had the read still been waiting, this field would now show 10100101.
        QCOMPARE(f.find<MaskEdit>("MaskEdit8")->text(), QString());
        QCOMPARE(f.find<MaskEdit>("MaskEdit10")->text(), QString("10000001"));
        QCOMPARE(f.state().ExpectBits, uint8_t(0));
    }

    // An unanswered VT-5120 read of I/O 0 and a VT-5340 PIN read of port B share the code
    // 0x17: one reply runs both decoders, the line read first (it still sees the byte that the
    // PIN read then consumes).
    void bothFlagsOn0x17_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<bool>("answerError");
        QTest::addColumn<QString>("pin");
        // 0x8F suits both decoders: it is level "1" for the line and 10001111 for the PIN field.
        QTest::newRow("0x8F") << 0x8F << QStringList {"RadioButton7"} << false << "10001111";
        // The line decoder rejects 0x01 and logs "Answer error", but the PIN decoder still runs
        // and shows 00000001.
        QTest::newRow("0x01") << 0x01 << QStringList {"RadioButton6"} << true << "00000001";
    }
    void bothFlagsOn0x17()
    {
        QFETCH(int, reply);
        QFETCH(QStringList, checked);
        QFETCH(bool, answerError);
        QFETCH(QString, pin);
        E2eFixture f(vtsim::Model::VT5120);
        QVERIFY(f.connect());
        // Keeps the first read unanswered, so that its flag is still up when the second one is
        // sent.
        f.sim().setReplyEnabled(false);
        f.click("Button7");
        f.form().SelectHardware(2); // as the model tab does: the connection stays
        f.click("Button42");
        QVERIFY(f.waitForLog(2));
        // Both flags are up at once. The second read does not withdraw the first here, unlike the
        // "Set" in replyAfterSetChangesNoField.
        QCOMPARE(f.state().ExpectValue, uint8_t(1));
        QCOMPARE(f.state().ExpectBits, uint8_t(1));
        f.sim().send({static_cast<uint8_t>(reply)});
        // The bool counts as 0 or 1: two sent lines and one receive line make 3, and "Answer
        // error" makes 4.
        QVERIFY(f.waitForLog(3 + answerError));
        QCOMPARE(checkedOf(f, {"RadioButton6", "RadioButton7"}), checked);
        QCOMPARE(f.log().contains("Answer error"), answerError);
        QCOMPARE(f.find<MaskEdit>("MaskEdit9")->text(), pin);
        QCOMPARE(f.state().ExpectValue, uint8_t(0));
        QCOMPARE(f.state().ExpectBits, uint8_t(0));
    }

    // "Read IOG Time": the reply's first byte as a time, after the receive line, in the
    // user's decimal separator.
    void iogTimeRead_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("line");
        // The expected times fit about 0.0003757 us per count, rounded to four decimals: 16 counts
        // give 0.0060, 100 give 0.0376 and 255 give 0.0958.
        QTest::newRow("0x10") << QLocale::c() << frameBytes({0x10})
                              << "IOG_Time is set to approximately 0.0060 us";
        QTest::newRow("0x10 decimal comma")
            << QLocale(QLocale::German, QLocale::Germany) << frameBytes({0x10})
            << "IOG_Time is set to approximately 0,0060 us";
        QTest::newRow("0xFF") << QLocale::c() << frameBytes({0xFF})
                              << "IOG_Time is set to approximately 0.0958 us";
        QTest::newRow("first byte only") << QLocale::c() << frameBytes({0x64, 0xFF})
                                         << "IOG_Time is set to approximately 0.0376 us";
    }
    void iogTimeRead()
    {
        QFETCH(QLocale, locale);
        QFETCH(QByteArray, reply);
        QFETCH(QString, line);
        // Set before the window is built, so the window works under the row's locale from the
        // start. cleanup puts the C locale back.
        QLocale::setDefault(locale);
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().scriptReply(toByteVector(reply));
        f.click("Button79");
        QVERIFY(f.waitForLog(3));
        QVERIFY(f.log().contains("HEX---->: 1D 0F"));
        // The order is part of the check: first the receive line with all bytes of the reply, then
        // the time worked out from its first byte.
        QCOMPARE(receivedLines(f), (QStringList {hexLine("HEX<----:", reply), line}));
        QCOMPARE(f.state().ExpectIogTime, uint8_t(0));
    }

    // An unanswered "Read IOG Time", then a register read: the register decoder takes the
    // byte first and leaves 0 for the time.
    void iogTimeAfterRegisterReadsZero()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().setReplyEnabled(false);
        // Raises ExpectIogTime; the register read on the next line adds ExpectBits, so a single
        // reply has two decoders waiting for it.
        f.click("Button79");
        f.click("Button42");
        QVERIFY(f.waitForLog(2));
        f.sim().send({0xA5});
        // Two sent lines, the receive line and the time line.
        QVERIFY(f.waitForLog(4));
        QCOMPARE(f.find<MaskEdit>("MaskEdit9")->text(), QString("10100101"));
        // Skips the two sent lines, which are sure to come first because the reply is sent only
        // after both were logged. 0xA5 went to the PIN field, so the time is worked out from 0 and
        // reads 0.0000.
        QCOMPARE(f.log().mid(2),
                 (QStringList {"HEX<----: A5", "IOG_Time is set to approximately 0.0000 us"}));
    }
};

QTEST_MAIN(TestE2eIoPages)
#include "test_e2e_io_pages.moc"
