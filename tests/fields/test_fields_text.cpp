// The text <-> byte conversions and the mask text rules, without widgets.

#include "fields/edit_mask.h"
#include "fields/field_text.h"

#include <QTest>
#include <limits>

using namespace veskor::fields;

using OptionalByte = std::optional<uint8_t>;
using Bytes = std::vector<OptionalByte>;
// These types travel through QVariant as test columns and must be declared before their first use
// there.
Q_DECLARE_METATYPE(OptionalByte)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString kHexByteMask = QStringLiteral("\\0x>aa;0;_");
// The digits stand at positions 2, 3, 7 and 8; 4 to 6 are the space and the second prefix.
const QString kTwoHexMask = QStringLiteral("\\0x>aa \\0x>aa;0;_");
const QString kBinaryMask = QStringLiteral("\\0b>00000000;0;_");
// "Mode:" takes positions 0 to 4, and one required digit follows at 5.
const QString kModeMask = QStringLiteral("\\Mode:>0;0;_");

// For masks known to be valid. Q_ASSERT does nothing in a release build, and dereferencing an
// empty optional is undefined, so a mask that may be refused must go to parseEditMask() directly.
MaskDescription mask(const QString &editMask)
{
    const auto parsed = parseEditMask(editMask);
    Q_ASSERT(parsed);
    return *parsed;
}

} // namespace

class TestFieldsText : public QObject
{
    Q_OBJECT

private slots:
    void hexPairToByte_data();
    void hexPairToByte();
    void binaryTextToByte_data();
    void binaryTextToByte();
    void byteToBinaryText_data();
    void byteToBinaryText();
    void oneByteField_data();
    void oneByteField();
    void multiByteField_data();
    void multiByteField();
    void parseDecimal_data();
    void parseDecimal();
    void parseEditMaskRejects_data();
    void parseEditMaskRejects();
    void parseEditMaskTab();
    void parseEditMaskBlankCase_data();
    void parseEditMaskBlankCase();
    void anyCharacterPosition_data();
    void anyCharacterPosition();
    void fieldTextFromDisplay_data();
    void fieldTextFromDisplay();
    void displayFromFieldText_data();
    void displayFromFieldText();
    void firstUnfilledRequired_data();
    void firstUnfilledRequired();
    void inputPositions_data();
    void inputPositions();
};

// The first character is the high digit: "3F" is 3 * 16 + 15 = 0x3F. Both cases of the letters
// count, and one bad character makes the whole result empty, not zero.
void TestFieldsText::hexPairToByte_data()
{
    QTest::addColumn<QChar>("first");
    QTest::addColumn<QChar>("second");
    QTest::addColumn<OptionalByte>("expected");

    QTest::newRow("00") << QChar(u'0') << QChar(u'0') << OptionalByte(0x00);
    QTest::newRow("3F high digit first") << QChar(u'3') << QChar(u'F') << OptionalByte(0x3F);
    QTest::newRow("F3") << QChar(u'F') << QChar(u'3') << OptionalByte(0xF3);
    QTest::newRow("FF") << QChar(u'F') << QChar(u'F') << OptionalByte(0xFF);
    QTest::newRow("a5 lower case") << QChar(u'a') << QChar(u'5') << OptionalByte(0xA5);
    QTest::newRow("Af mixed case") << QChar(u'A') << QChar(u'f') << OptionalByte(0xAF);
    QTest::newRow("9A") << QChar(u'9') << QChar(u'A') << OptionalByte(0x9A);
    QTest::newRow("space first") << QChar(u' ') << QChar(u'7') << OptionalByte();
    QTest::newRow("space second") << QChar(u'7') << QChar(u' ') << OptionalByte();
    QTest::newRow("G") << QChar(u'G') << QChar(u'0') << OptionalByte();
    QTest::newRow("g") << QChar(u'0') << QChar(u'g') << OptionalByte();
    QTest::newRow("x") << QChar(u'x') << QChar(u'1') << OptionalByte();
    QTest::newRow("NUL") << QChar(u'1') << QChar() << OptionalByte();
    // These characters border on the accepted ranges: "/" comes right before "0", ":" right after
    // "9" and "@" right before "A". A range check that is off by one would take them.
    QTest::newRow("char before 0") << QChar(u'/') << QChar(u'0') << OptionalByte();
    QTest::newRow("char after 9") << QChar(u':') << QChar(u'0') << OptionalByte();
    QTest::newRow("char after F") << QChar(u'0') << QChar(u'@') << OptionalByte();
    // U+FF11 has the digit value 1 in Unicode, but only the ASCII digits may count.
    QTest::newRow("full-width digit") << QChar(u'\xFF11') << QChar(u'0') << OptionalByte();
}

void TestFieldsText::hexPairToByte()
{
    QFETCH(QChar, first);
    QFETCH(QChar, second);
    QFETCH(OptionalByte, expected);
    QCOMPARE(HexPairToByte(first, second), expected);
}

// The leftmost character is bit 7. Only a "0" clears its bit; another character, or a missing one,
// counts as a one.
void TestFieldsText::binaryTextToByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("bit 7 and bit 0") << QStringLiteral("10000001") << 0x81;
    QTest::newRow("all zeros") << QStringLiteral("00000000") << 0x00;
    QTest::newRow("A5") << QStringLiteral("10100101") << 0xA5;
    // Eight missing characters are eight ones.
    QTest::newRow("empty field") << QString() << 0xFF;
    // The digits give 1010 and the four missing ones 1111, together 0xAF.
    QTest::newRow("four digits, missing ones") << QStringLiteral("1010") << 0xAF;
    QTest::newRow("digit 2 is a one") << QStringLiteral("00000002") << 0x01;
    // The space stands second, at bit 6, and is the only one: 0x40.
    QTest::newRow("inner unfilled is a one") << QStringLiteral("0 000000") << 0x40;
    // The ninth character is past bit 0 and must not shift the others.
    QTest::newRow("only first eight count") << QStringLiteral("000000001") << 0x00;
}

void TestFieldsText::binaryTextToByte()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // Cast because QCOMPARE wants both sides of one type and the column holds int.
    QCOMPARE(int(BinaryTextToByte(text)), expected);
}

void TestFieldsText::byteToBinaryText_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("expected");

    QTest::newRow("A5") << 0xA5 << QStringLiteral("10100101");
    QTest::newRow("00") << 0x00 << QStringLiteral("00000000");
    QTest::newRow("FF") << 0xFF << QStringLiteral("11111111");
    QTest::newRow("81") << 0x81 << QStringLiteral("10000001");
}

void TestFieldsText::byteToBinaryText()
{
    QFETCH(int, byte);
    QFETCH(QString, expected);
    // A received byte stands in a buffer next to others: only it may change.
    std::array<uint8_t, 3> buffer {0x11, static_cast<uint8_t>(byte), 0x22};
    QCOMPARE(ByteToBinaryText(buffer[1]), expected);
    QCOMPARE(buffer, (std::array<uint8_t, 3> {0x11, 0x00, 0x22}));
    // Compares with the fetched value, because the one in the buffer has been cleared by now.
    QCOMPARE(int(BinaryTextToByte(expected)), byte);
}

// Exactly two hex digits give a byte. Shorter, longer or other text gives an empty result; "123"
// is not cut down to 0x12.
void TestFieldsText::oneByteField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptionalByte>("expected");

    QTest::newRow("3F") << QStringLiteral("3F") << OptionalByte(0x3F);
    QTest::newRow("initial 00") << QStringLiteral("00") << OptionalByte(0x00);
    QTest::newRow("empty") << QString() << OptionalByte();
    QTest::newRow("one character") << QStringLiteral("7") << OptionalByte();
    QTest::newRow("gap first") << QStringLiteral(" 7") << OptionalByte();
    QTest::newRow("pasted non-hex") << QStringLiteral("ZZ") << OptionalByte();
    QTest::newRow("three characters") << QStringLiteral("123") << OptionalByte();
}

void TestFieldsText::oneByteField()
{
    QFETCH(QString, text);
    QFETCH(OptionalByte, expected);
    QCOMPARE(oneByteFieldToByte(text), expected);
}

// Byte i comes from characters 2i and 2i + 1. The result has "count" entries whatever the length
// of the text, and a pair that is incomplete or not hex gives an empty entry.
void TestFieldsText::multiByteField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<Bytes>("expected");

    QTest::newRow("nine timing bytes")
        << QStringLiteral("010203040506070809") << 9
        << Bytes {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    // Text beyond the requested bytes is ignored.
    QTest::newRow("first two of eight")
        << QStringLiteral("123456789ABCDEF0") << 2 << Bytes {0x12, 0x34};
    // No text at all still gives three entries, all of them empty.
    QTest::newRow("blank field") << QString() << 3 << Bytes {{}, {}, {}};
    // The pairs are "12", " 4", two spaces, "78" and a lone "A", so only the first and the fourth
    // give a byte.
    QTest::newRow("gaps and a lone digit")
        << QStringLiteral("12 4  78A") << 5 << Bytes {0x12, {}, {}, 0x78, {}};
}

void TestFieldsText::multiByteField()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(Bytes, expected);
    QCOMPARE(multiByteFieldToBytes(text, count), expected);
}

// Leading spaces and one sign are accepted. Anything after the digits refuses the whole text, and
// so does a value outside int.
void TestFieldsText::parseDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("expected");

    QTest::newRow("0") << QStringLiteral("0") << std::optional<int>(0);
    QTest::newRow("01") << QStringLiteral("01") << std::optional<int>(1);
    QTest::newRow("99") << QStringLiteral("99") << std::optional<int>(99);
    QTest::newRow("leading space") << QStringLiteral(" 5") << std::optional<int>(5);
    QTest::newRow("signs") << QStringLiteral("-12") << std::optional<int>(-12);
    QTest::newRow("plus") << QStringLiteral("+7") << std::optional<int>(7);
    QTest::newRow("int max") << QStringLiteral("2147483647") << std::optional<int>(2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    QTest::newRow("int min") << QStringLiteral("-2147483648")
                             << std::optional<int>(-2147483647 - 1);
    QTest::newRow("empty") << QString() << std::optional<int>();
    // No digits means no value, which must not be mistaken for 0.
    QTest::newRow("spaces only") << QStringLiteral("  ") << std::optional<int>();
    QTest::newRow("sign only") << QStringLiteral("-") << std::optional<int>();
    QTest::newRow("trailing space") << QStringLiteral("1 ") << std::optional<int>();
    QTest::newRow("letter") << QStringLiteral("1a") << std::optional<int>();
    // The "0" before the "x" must not be returned as a result on its own.
    QTest::newRow("hex") << QStringLiteral("0x10") << std::optional<int>();
    // One above the largest int: it must be refused, not wrapped round to a negative number.
    QTest::newRow("overflow") << QStringLiteral("2147483648") << std::optional<int>();
    // Too long for 64 bits as well, so accumulating in a wider type would not be enough to catch
    // it.
    QTest::newRow("long overflow")
        << QStringLiteral("99999999999999999999999") << std::optional<int>();
}

void TestFieldsText::parseDecimal()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    // Qualified because inside the class the plain name means this test slot.
    QCOMPARE(veskor::fields::parseDecimal(text), expected);
}

void TestFieldsText::parseEditMaskRejects_data()
{
    QTest::addColumn<QString>("editMask");

    QTest::newRow("empty") << QString();
    QTest::newRow("sections only") << QStringLiteral(";0;_");
    // The backslash at the end has no character left to make a literal of.
    QTest::newRow("dangling escape") << QStringLiteral("aa\\");
    // An escaped ";" is refused too, so a semicolon cannot be used as a literal.
    QTest::newRow("escaped separator") << QStringLiteral("a\\;a;0;_");
    QTest::newRow("literals saved") << QStringLiteral("\\0x>aa;1;_");
    QTest::newRow("no save section") << QStringLiteral("aa");
    // The blank must be a single character, since it stands for one position on screen.
    QTest::newRow("long blank") << QStringLiteral("aa;0;__");
    QTest::newRow("extra section") << QStringLiteral("aa;0;_;x");
    // The widget shows these as spaces: an unfilled position would read as a filled one.
    QTest::newRow("control-character blank") << QStringLiteral("aa;0;\x01");
    // The literal is split because a \x escape takes all hex digits that follow; joined, it would
    // swallow the two "a" mask characters.
    QTest::newRow("control-character literal") << QStringLiteral("\x1a"
                                                                 "aa;0;_");
    QTest::newRow("escaped control-character literal") << QStringLiteral("\\\naa;0;_");
    QTest::newRow("line-separator blank") << QStringLiteral("aa;0;\u2028");
    QTest::newRow("paragraph-separator literal") << QStringLiteral("\u2029aa;0;_");
    // The widget would show an unfilled upper-case position's blank "s" as a filled "S".
    QTest::newRow("blank changed by upper case") << QStringLiteral(">00;0;s");
    // The conversion may change halfway: the last two positions are lower-cased, which would turn
    // the blank "S" into "s".
    QTest::newRow("blank changed by lower case") << QStringLiteral("aa<aa;0;S");
}

// Blanks the case conversion leaves alone are fine, a letter one without conversion too.
void TestFieldsText::parseEditMaskBlankCase_data()
{
    QTest::addColumn<QString>("editMask");

    // A digit has no case, so upper-casing leaves this blank alone.
    QTest::newRow("upper-case digits, blank 5") << QStringLiteral(">00;0;5");
    QTest::newRow("upper-case letters, blank S") << QStringLiteral(">LL;0;S");
    // "<>" ends the conversion, so no position here changes the blank.
    QTest::newRow("no conversion, blank s") << QStringLiteral("aa<>aa;0;s");
    // No input position follows the ">", so there is none where the blank could be changed.
    QTest::newRow("upper-case literal only") << QStringLiteral("\\0x>;0;s");
}

void TestFieldsText::parseEditMaskBlankCase()
{
    QFETCH(QString, editMask);
    QVERIFY(parseEditMask(editMask));
}

// A tab shows as itself, so it may stand as a blank or a literal.
void TestFieldsText::parseEditMaskTab()
{
    // The first tab is a literal position, the one after the last ";" is the blank.
    const auto parsed = parseEditMask(QStringLiteral("\taa;0;\t"));
    QVERIFY(parsed);
    QCOMPARE(parsed->blank, QChar(u'\t'));
    // Literals have entries in `positions` too, so index 0 is the tab and not the first "a".
    QCOMPARE(parsed->positions.at(0).literal, QChar(u'\t'));
}

// The mask character "c" takes any visible character and the space, the blank "_" included, but no
// control character and no separator.
void TestFieldsText::anyCharacterPosition_data()
{
    QTest::addColumn<QChar>("c");
    QTest::addColumn<bool>("taken");

    QTest::newRow("letter") << QChar(u'x') << true;
    QTest::newRow("punctuation") << QChar(u'_') << true;
    QTest::newRow("space") << QChar(u' ') << true;
    QTest::newRow("e acute") << QChar(u'\u00E9') << true;
    QTest::newRow("control character") << QChar(u'\x01') << false;
    // Refused as input, although a mask may use the tab as a literal or a blank.
    QTest::newRow("tab") << QChar(u'\t') << false;
    QTest::newRow("line separator, shown as a space") << QChar(u'\u2028') << false;
    QTest::newRow("paragraph separator, shown as a space") << QChar(u'\u2029') << false;
}

void TestFieldsText::anyCharacterPosition()
{
    QFETCH(QChar, c);
    QFETCH(bool, taken);
    const MaskDescription description = mask(QStringLiteral("c;0;_"));
    QCOMPARE(acceptsChar(description.positions.at(0), c), taken);
}

void TestFieldsText::parseEditMaskRejects()
{
    QFETCH(QString, editMask);
    // Here the optional itself is tested: empty means that the mask was refused.
    QVERIFY(!parseEditMask(editMask));
}

// Literals are left out, an unfilled position before the last filled one becomes a space, and
// those after it are dropped.
void TestFieldsText::fieldTextFromDisplay_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("expected");

    QTest::newRow("full byte") << kHexByteMask << QStringLiteral("0x3F") << QStringLiteral("3F");
    QTest::newRow("empty byte") << kHexByteMask << QStringLiteral("0x__") << QString();
    QTest::newRow("trailing unfilled dropped")
        << kHexByteMask << QStringLiteral("0x3_") << QStringLiteral("3");
    QTest::newRow("inner unfilled is a space")
        << kHexByteMask << QStringLiteral("0x_7") << QStringLiteral(" 7");
    QTest::newRow("groups without prefixes or spaces")
        << kTwoHexMask << QStringLiteral("0x12 0x34") << QStringLiteral("1234");
    // The four input positions read "1", blank, blank, "4". The literals between the groups add
    // nothing, so exactly two spaces remain.
    QTest::newRow("gap across groups")
        << kTwoHexMask << QStringLiteral("0x1_ 0x_4") << QStringLiteral("1  4");
    QTest::newRow("trailing empty group")
        << kTwoHexMask << QStringLiteral("0x12 0x__") << QStringLiteral("12");
    QTest::newRow("binary digits")
        << kBinaryMask << QStringLiteral("0b10100101") << QStringLiteral("10100101");
    QTest::newRow("binary partly")
        << kBinaryMask << QStringLiteral("0b_01_____") << QStringLiteral(" 01");
    QTest::newRow("mode digit") << kModeMask << QStringLiteral("Mode:3") << QStringLiteral("3");
    // A display that ends before the mask does is read as if the rest were unfilled.
    QTest::newRow("short display") << kTwoHexMask << QStringLiteral("0x12") << QStringLiteral("12");
}

void TestFieldsText::fieldTextFromDisplay()
{
    QFETCH(QString, editMask);
    QFETCH(QString, display);
    QFETCH(QString, expected);
    QCOMPARE(veskor::fields::fieldTextFromDisplay(mask(editMask), display), expected);
}

// The reverse direction: each character of the text takes the next input position, and the
// literals are put in between. What is left over at the end of the text is ignored.
void TestFieldsText::displayFromFieldText_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("00 fills from the left")
        << kHexByteMask << QStringLiteral("00") << QStringLiteral("0x00");
    QTest::newRow("empty") << kHexByteMask << QString() << QStringLiteral("0x__");
    QTest::newRow("one character") << kHexByteMask << QStringLiteral("7") << QStringLiteral("0x7_");
    // A space keeps its position open, so the gap that reading back produced is restored in the
    // same place.
    QTest::newRow("space leaves unfilled")
        << kHexByteMask << QStringLiteral(" 7") << QStringLiteral("0x_7");
    // The ">" in the mask raises the letters, whatever case the text came in.
    QTest::newRow("upper-cased") << kHexByteMask << QStringLiteral("af") << QStringLiteral("0xAF");
    QTest::newRow("surplus ignored")
        << kHexByteMask << QStringLiteral("1234") << QStringLiteral("0x12");
    QTest::newRow("across groups")
        << kTwoHexMask << QStringLiteral("123") << QStringLiteral("0x12 0x3_");
    QTest::newRow("binary") << kBinaryMask << QStringLiteral("10100101")
                            << QStringLiteral("0b10100101");
    // A refused character still uses up its position: "A" leaves position 3 open and the second
    // "1" lands on 4. This differs from typing, where a refused key does not move the caret.
    QTest::newRow("letter refused by digit")
        << kBinaryMask << QStringLiteral("1A1") << QStringLiteral("0b1_1_____");
    QTest::newRow("mode") << kModeMask << QStringLiteral("2") << QStringLiteral("Mode:2");
    QTest::newRow("packet size") << QStringLiteral("00;0;_") << QStringLiteral("01")
                                 << QStringLiteral("01");
}

void TestFieldsText::displayFromFieldText()
{
    QFETCH(QString, editMask);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const MaskDescription description = mask(editMask);
    const QString display = veskor::fields::displayFromFieldText(description, text);
    QCOMPARE(display, expected);
    // What is set reads back, up to the trailing unfilled positions.
    QCOMPARE(veskor::fields::displayFromFieldText(
                 description, veskor::fields::fieldTextFromDisplay(description, display)),
             display);
}

// The expected value is a position in the display with the literals counted, or empty when no
// required position is open.
void TestFieldsText::firstUnfilledRequired_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("display");
    QTest::addColumn<std::optional<int>>("expected");

    QTest::newRow("binary full") << kBinaryMask << QStringLiteral("0b10100101")
                                 << std::optional<int>();
    QTest::newRow("binary empty") << kBinaryMask << QStringLiteral("0b________")
                                  << std::optional<int>(2);
    // The prefix takes 0 and 1 and the digits 2 to 4, so the first open position is 5.
    QTest::newRow("binary tail") << kBinaryMask << QStringLiteral("0b101_____")
                                 << std::optional<int>(5);
    // A gap with filled positions behind it is found just the same.
    QTest::newRow("binary inner") << kBinaryMask << QStringLiteral("0b1_111111")
                                  << std::optional<int>(3);
    // The positions of "a" are optional, so even a blank hex field lacks nothing.
    QTest::newRow("hex needs nothing")
        << kHexByteMask << QStringLiteral("0x__") << std::optional<int>();
    QTest::newRow("mode") << kModeMask << QStringLiteral("Mode:_") << std::optional<int>(5);
}

void TestFieldsText::firstUnfilledRequired()
{
    QFETCH(QString, editMask);
    QFETCH(QString, display);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(veskor::fields::firstUnfilledRequired(mask(editMask), display), expected);
}

// Any int is a position: before the field, inside it, past its end, the extremes included.
void TestFieldsText::inputPositions_data()
{
    // "next" is the first input position at or after the given one, or the display length if there
    // is none. "previous" is the last one strictly before it, or empty.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("next");
    QTest::addColumn<std::optional<int>>("previous");

    // With the extremes a plain position + 1 or position - 1 would overflow, so the functions must
    // limit the value first.
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    // "0x" are positions 0 and 1, the two digits 2 and 3.
    QTest::newRow("int min") << kMin << 2 << std::optional<int>();
    QTest::newRow("-1") << -1 << 2 << std::optional<int>();
    QTest::newRow("on the prefix") << 1 << 2 << std::optional<int>();
    QTest::newRow("first digit") << 2 << 2 << std::optional<int>();
    // A position that takes input is its own "next" but not its own "previous".
    QTest::newRow("second digit") << 3 << 3 << std::optional<int>(2);
    // 4 is the length of "0x__", the caret position behind the last digit.
    QTest::newRow("end") << 4 << 4 << std::optional<int>(3);
    QTest::newRow("int max") << kMax << 4 << std::optional<int>(3);
}

void TestFieldsText::inputPositions()
{
    QFETCH(int, position);
    QFETCH(int, next);
    QFETCH(std::optional<int>, previous);
    const MaskDescription description = mask(kHexByteMask);
    QCOMPARE(veskor::fields::nextInputPosition(description, position), next);
    QCOMPARE(veskor::fields::previousInputPosition(description, position), previous);
}

// Runs without an application object, so tests that need widgets, the clipboard or an event loop
// do not belong here.
QTEST_APPLESS_MAIN(TestFieldsText)
#include "test_fields_text.moc"
