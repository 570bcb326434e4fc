// Fuzz target: the masked-text rules (src/fields/edit_mask.h), without a widget.
//
// Input: lines of UTF-8. Line 1 is an edit mask in the field definitions' notation, the other
// lines are texts used as field texts and as displays; the bytes of the input also give caret
// positions. Whatever the mask and the texts:
// - parseEditMask accepts only a mask proper followed by ";0" and at most a one-character blank
//   section, holds no literal ";" and no literal or blank the widget would show as a space,
//   has a blank no input position's case changes, never makes "#" required, and what it accepts,
//   written out again in the same notation, parses to the same description;
// - toQtInputMask, read the way QLineEdit reads an input mask, has the same positions (literals
//   escaped where QLineEdit would take them for input), the same case and the same blank, and
//   every character acceptsChar lets in is one QLineEdit's mask takes at that position;
// - displayFromFieldText gives one character per mask position: the literal, or the text's next
//   character in the position's case when the position takes it, the blank otherwise;
// - fieldTextFromDisplay, for any display (short, long, anything in it), gives at most one
//   character per input position, each a shown character or a space, with no trailing unfilled
//   position, and reads nothing past the display;
// - a display the rules made reads back to itself through the field text, and a text that fits
//   the mask reads back unchanged;
// - firstUnfilledRequired, nextInputPosition and previousInputPosition find what they say, for
//   any position, negative and past the end included.

#include "fields/edit_mask.h"
#include "fuzz_support.h"
#include "fuzz_text.h"

#include <QStringList>
#include <algorithm>

using namespace veskor::fields;
using namespace veskor::fuzz;
using Kind = MaskPosition::Kind;

namespace {

// What QLineEdit shows as itself: not a control character other than tab, not the line or
// paragraph separator (those it shows as spaces).
bool shownAsItself(QChar c)
{
    return (c.unicode() >= 0x20 || c == u'\t') && c.unicode() != 0x2028 && c.unicode() != 0x2029;
}

bool samePosition(const MaskPosition &a, const MaskPosition &b)
{
    return a.kind == b.kind && a.required == b.required && a.caseMode == b.caseMode
        && a.literal == b.literal;
}

bool sameMask(const MaskDescription &a, const MaskDescription &b)
{
    return a.blank == b.blank && a.positions.size() == b.positions.size()
        && std::equal(a.positions.begin(), a.positions.end(), b.positions.begin(), samePosition);
}

QChar inCase(QChar c, CaseMode mode)
{
    return mode == CaseMode::Upper ? c.toUpper() : mode == CaseMode::Lower ? c.toLower() : c;
}

// The description written out in the field definitions' notation: every literal escaped, a case
// marker wherever the case of the input positions changes.
QString editMaskNotation(const MaskDescription &mask)
{
    QString notation;
    CaseMode current = CaseMode::None;
    for (const MaskPosition &p : mask.positions) {
        if (p.kind == Kind::Literal) {
            notation += u'\\';
            notation += p.literal;
            continue;
        }
        if (p.caseMode != current) {
            current = p.caseMode;
            notation += current == CaseMode::Upper ? QStringLiteral(">")
                : current == CaseMode::Lower       ? QStringLiteral("<")
                                                   : QStringLiteral("<>");
        }
        switch (p.kind) {
        case Kind::Digit:
            notation += p.required ? u'0' : u'9';
            break;
        case Kind::DigitOrSign:
            notation += u'#';
            break;
        case Kind::Letter:
            notation += p.required ? u'L' : u'l';
            break;
        case Kind::LetterOrDigit:
            notation += p.required ? u'A' : u'a';
            break;
        case Kind::AnyChar:
            notation += p.required ? u'C' : u'c';
            break;
        case Kind::Literal:
            break;
        }
    }
    return notation + QStringLiteral(";0;") + mask.blank;
}

void checkParse(const QString &editMask, const MaskDescription &mask)
{
    require(!mask.isEmpty(), "an accepted mask has positions");
    const bool defaultBlank = editMask.endsWith(QStringLiteral(";0")) && mask.blank == u'_';
    const bool ownBlank = editMask.endsWith(QStringLiteral(";0;") + mask.blank);
    require(defaultBlank || ownBlank, "an accepted mask ends in \";0\" or \";0;\" and its blank");
    for (const MaskPosition &p : mask.positions) {
        require(p.kind != Kind::Literal || p.literal != u';', "no literal \";\"");
        require(p.kind != Kind::DigitOrSign || !p.required, "\"#\" is never required");
        require(p.kind == Kind::Literal || p.literal.isNull(), "input positions hold no literal");
        require(p.kind != Kind::Literal || shownAsItself(p.literal),
                "every literal is one the widget shows as itself");
        require(p.kind == Kind::Literal || inCase(mask.blank, p.caseMode) == mask.blank,
                "the blank keeps its case in every input position");
    }
    require(shownAsItself(mask.blank), "the blank is one the widget shows as itself");
    const std::optional<MaskDescription> again = parseEditMask(editMaskNotation(mask));
    require(again && sameMask(*again, mask), "a mask written out again parses the same");

    // The sections after the mask proper decide: a literal save section, a long blank or a
    // fourth section refuse the mask.
    const QString proper = editMask.left(editMask.size() - (defaultBlank ? 2 : 4));
    for (const QString &tail :
         {QStringLiteral(";1"), QStringLiteral(";0;__"), QStringLiteral(";0;_;x"),
          QStringLiteral(";"), QString(), QStringLiteral(";0;\x01"), QStringLiteral(";0;\u2028")}) {
        require(!parseEditMask(proper + tail), "a bad section refuses the mask");
    }
    require(!parseEditMask(QStringLiteral("\\\x1b") + editMask)
                && !parseEditMask(QStringLiteral("\u2029") + editMask),
            "a literal the widget shows as a space refuses the mask");
}

// The optional input character of QLineEdit's mask notation for an input position's kind.
QChar qtInputChar(Kind kind)
{
    return kind == Kind::Digit        ? u'0'
        : kind == Kind::DigitOrSign   ? u'#'
        : kind == Kind::Letter        ? u'a'
        : kind == Kind::LetterOrDigit ? u'n'
                                      : u'x';
}

// QLineEdit's reading of an input mask: the first ";" ends it and the next character is the
// blank; "\" makes a literal; "<", ">", "!" set the case; brackets and braces are ignored.
struct QtMaskPosition
{
    bool separator = true;
    QChar maskChar;
    CaseMode caseMode = CaseMode::None;
};

void checkQtInputMask(const MaskDescription &mask)
{
    const QString qtMask = toQtInputMask(mask);
    const qsizetype delimiter = qtMask.indexOf(u';');
    require(delimiter >= 0 && delimiter == qtMask.size() - 2,
            "the Qt mask has one \";\", before its blank");
    require(qtMask.back() == mask.blank, "the Qt mask has the blank");

    std::vector<QtMaskPosition> positions;
    CaseMode caseMode = CaseMode::None;
    bool escape = false;
    for (qsizetype i = 0; i < delimiter; ++i) {
        const QChar c = qtMask.at(i);
        if (escape) {
            positions.push_back({true, c, caseMode});
            escape = false;
        } else if (c == u'\\') {
            escape = true;
        } else if (c == u'<' || c == u'>' || c == u'!') {
            caseMode = c == u'<' ? CaseMode::Lower : c == u'>' ? CaseMode::Upper : CaseMode::None;
        } else if (c == u'{' || c == u'}' || c == u'[' || c == u']') {
            violated("the Qt mask holds no unescaped bracket or brace");
        } else {
            const bool input = QStringLiteral("AaNnXx90Dd#HhBb").contains(c);
            positions.push_back({!input, c, caseMode});
        }
    }
    require(!escape, "the Qt mask ends no escape open");
    require(positions.size() == mask.positions.size(), "the Qt mask has the same positions");

    for (std::size_t i = 0; i < positions.size(); ++i) {
        const MaskPosition &p = mask.positions[i];
        const QtMaskPosition &q = positions[i];
        if (p.kind == Kind::Literal) {
            require(q.separator && q.maskChar == p.literal, "a literal stays that literal");
            continue;
        }
        require(!q.separator && q.maskChar == qtInputChar(p.kind),
                "an input position is the optional Qt input of its kind");
        require(q.caseMode == p.caseMode, "an input position keeps its case");
    }
}

// Whether QLineEdit's mask character takes `c` (its isValidInput for the optional kinds).
bool qtTakes(QChar maskChar, QChar c, QChar blank)
{
    if (c == blank)
        return true;
    switch (maskChar.unicode()) {
    case u'0':
        return c.isNumber();
    case u'#':
        return c.isNumber() || c == u'+' || c == u'-';
    case u'a':
        return c.isLetter();
    case u'n':
        return c.isLetterOrNumber();
    case u'x':
        return c.isPrint();
    default:
        return false;
    }
}

// What an input position takes, by the documented rules, spelt out as the characters each kind
// takes: ASCII digits ("0", "9"), those and the two signs ("#"), ASCII letters ("L", "l"),
// either ("A", "a"); any printable character the widget shows as itself ("C", "c"). A literal
// takes nothing.
bool documentedTakes(const MaskPosition &p, QChar c)
{
    const QString digits = QStringLiteral("0123456789");
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    switch (p.kind) {
    case Kind::Literal:
        return false;
    case Kind::AnyChar:
        return c.isPrint() && shownAsItself(c);
    case Kind::Digit:
        return digits.contains(c);
    case Kind::DigitOrSign:
        return (digits + QStringLiteral("+-")).contains(c);
    case Kind::Letter:
        return letters.contains(c);
    case Kind::LetterOrDigit:
        return (letters + digits).contains(c);
    }
    return false;
}

void checkAccepts(const MaskDescription &mask, const QString &text)
{
    for (const MaskPosition &p : mask.positions) {
        for (qsizetype i = 0; i < text.size() && i < 32; ++i) {
            const QChar c = text.at(i);
            const QChar qtChar = qtInputChar(p.kind);
            const bool accepted = acceptsChar(p, c);
            require(accepted == documentedTakes(p, c),
                    "acceptsChar: ASCII letters and digits as documented");
            if (accepted) {
                require(qtTakes(qtChar, c, mask.blank), "QLineEdit's mask takes what we accept");
                require(qtTakes(qtChar, inCase(c, p.caseMode), mask.blank),
                        "QLineEdit's mask takes it in the position's case");
            }
        }
    }
}

int inputCount(const MaskDescription &mask)
{
    return static_cast<int>(
        std::count_if(mask.positions.begin(), mask.positions.end(),
                      [](const MaskPosition &p) { return p.kind != Kind::Literal; }));
}

// The display by the documented rule, built apart from the code under test: every position
// starts as its literal or the blank; then the k-th character of the text goes to the k-th
// input position when it is no space and the position takes it, in the position's case.
QString expectedDisplay(const MaskDescription &mask, const QString &text)
{
    QString display;
    std::vector<qsizetype> inputs;
    for (const MaskPosition &p : mask.positions) {
        if (p.kind != Kind::Literal)
            inputs.push_back(display.size());
        display += p.kind == Kind::Literal ? p.literal : mask.blank;
    }
    const auto count = std::min(text.size(), static_cast<qsizetype>(inputs.size()));
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype at = inputs[static_cast<std::size_t>(k)];
        const MaskPosition &p = mask.positions[static_cast<std::size_t>(at)];
        const QChar c = text.at(k);
        if (c != u' ' && documentedTakes(p, c))
            display[at] = inCase(c, p.caseMode);
    }
    return display;
}

QString expectedFieldText(const MaskDescription &mask, const QString &display)
{
    QString text;
    qsizetype lastFilled = -1;
    for (int i = 0; i < mask.size(); ++i) {
        if (!mask.isInput(i))
            continue;
        // A filled position that shows a space stays; only the unfilled ones are dropped.
        const bool filled = i < display.size() && display.at(i) != mask.blank;
        if (filled)
            lastFilled = text.size();
        text += filled ? display.at(i) : QChar(u' ');
    }
    text.truncate(lastFilled + 1);
    return text;
}

void checkTexts(const MaskDescription &mask, const QString &text)
{
    const QString display = displayFromFieldText(mask, text);
    require(display == expectedDisplay(mask, text),
            "displayFromFieldText fills the input positions from the left");
    require(display.size() == mask.size(), "a display has one character per position");

    const QString readBack = fieldTextFromDisplay(mask, display);
    require(readBack.size() <= inputCount(mask), "a field text fits the input positions");
    require(displayFromFieldText(mask, readBack) == display,
            "a display made by the rules reads back to itself");

    // A text that fits: no spaces, no blank, every character taken and already in its case.
    bool fits = text.size() <= inputCount(mask);
    for (int i = 0, k = 0; fits && i < mask.size() && k < text.size(); ++i) {
        if (!mask.isInput(i))
            continue;
        const MaskPosition &p = mask.positions[static_cast<std::size_t>(i)];
        const QChar c = text.at(k++);
        fits = c != u' ' && c != mask.blank && documentedTakes(p, c) && inCase(c, p.caseMode) == c;
    }
    if (fits)
        require(readBack == text, "a text that fits the mask reads back unchanged");

    // Any display at all, the text itself among them.
    for (const QString &shown : {text, display.left(display.size() / 2), display + text}) {
        const QString fieldText = fieldTextFromDisplay(mask, shown);
        require(fieldText == expectedFieldText(mask, shown),
                "fieldTextFromDisplay: input positions only, unfilled as spaces, trailing dropped");
        require(fieldText.size() <= inputCount(mask), "a field text fits the input positions");
    }
}

void checkRequired(const MaskDescription &mask, const QString &display)
{
    const std::optional<int> first = firstUnfilledRequired(mask, display);
    std::optional<int> expected;
    for (int i = 0; i < mask.size() && !expected; ++i) {
        const MaskPosition &p = mask.positions[static_cast<std::size_t>(i)];
        const bool filled = i < display.size() && display.at(i) != mask.blank;
        if (p.kind != Kind::Literal && p.required && !filled)
            expected = i;
    }
    require(first == expected, "firstUnfilledRequired finds the first unfilled required one");
}

void checkPositions(const MaskDescription &mask, int position)
{
    require(!mask.isInput(position) || (position >= 0 && position < mask.size()),
            "isInput is false outside the mask");
    const int next = nextInputPosition(mask, position);
    require(next == mask.size() || (next >= position && mask.isInput(next)),
            "nextInputPosition gives an input position at or after the position, or size()");
    for (int i = std::max(position, 0); i < next; ++i)
        require(!mask.isInput(i), "nextInputPosition skips no input position");

    const std::optional<int> previous = previousInputPosition(mask, position);
    require(!previous || (*previous < position && mask.isInput(*previous)),
            "previousInputPosition gives an input position before the position");
    for (long long i = std::min(position, mask.size()) - 1LL; i > previous.value_or(-1); --i)
        require(!mask.isInput(static_cast<int>(i)),
                "previousInputPosition skips no input position");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::vector<std::string_view> parts = lines(bytesOf(data, size));
    const QString editMask = utf8Text(parts[0]);
    const std::optional<MaskDescription> parsed = parseEditMask(editMask);
    if (!parsed)
        return 0;
    const MaskDescription &mask = *parsed;
    checkParse(editMask, mask);
    checkQtInputMask(mask);

    const QString empty = emptyDisplay(mask);
    require(empty == displayFromFieldText(mask, QString()), "the empty display shows no text");
    require(fieldTextFromDisplay(mask, empty).isEmpty(), "the empty display reads as no text");
    checkRequired(mask, empty);

    for (std::size_t i = 1; i < parts.size() && i < 9; ++i) {
        const QString text = utf8Text(parts[i]);
        checkAccepts(mask, text);
        checkTexts(mask, text);
        checkRequired(mask, text);
        checkRequired(mask, displayFromFieldText(mask, text));
    }
    for (int position = -3; position <= mask.size() + 3; ++position)
        checkPositions(mask, position);
    for (std::size_t i = 0; i + 3 < size && i < 16; i += 4) {
        const auto bits = static_cast<uint32_t>(data[i]) << 24
            | static_cast<uint32_t>(data[i + 1]) << 16 | static_cast<uint32_t>(data[i + 2]) << 8
            | data[i + 3];
        checkPositions(mask, static_cast<int>(bits));
    }
    return 0;
}
