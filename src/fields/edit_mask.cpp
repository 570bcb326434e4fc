/*
 * Turns an edit mask into a list of positions and uses that list to move between what a masked
 * field shows and the text it holds. parseEditMask builds the MaskDescription and the other
 * functions only read it, so nothing is kept between calls. Each position stands for exactly one
 * shown character, so an index into the positions is also an index into the display, literals
 * included. An unfilled position is known only by the blank character in it, which is why parsing
 * refuses blanks the widget would alter.
 */
#include "edit_mask.h"

#include <QStringList>
#include <algorithm>

namespace veskor::fields {

namespace {

using Kind = MaskPosition::Kind;

MaskPosition input(Kind kind, bool required, CaseMode caseMode)
{
    return MaskPosition {kind, required, caseMode, QChar()};
}

MaskPosition literal(QChar c)
{
    return MaskPosition {Kind::Literal, false, CaseMode::None, c};
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QChar applyCase(QChar c, CaseMode mode)
{
    switch (mode) {
    case CaseMode::Upper:
        return c.toUpper();
    case CaseMode::Lower:
        return c.toLower();
    case CaseMode::None:
        break;
    }
    return c;
}

// A display shorter than the mask has its missing positions unfilled. A typed character equal to
// the blank also reads as unfilled. `position` must not be negative.
bool isFilled(const MaskDescription &mask, const QString &display, int position)
{
    return position < display.size() && display.at(position) != mask.blank;
}

// Whether QLineEdit shows the character as itself: it shows control characters other than tab,
// and the line and paragraph separators, as spaces, so the text read back from what it shows
// would not hold them.
bool shownAsItself(QChar c)
{
    return (c.unicode() >= 0x20 || c == u'\t') && c != QChar::LineSeparator
        && c != QChar::ParagraphSeparator;
}

// Characters with a meaning in QLineEdit's input-mask notation; as literals they need "\".
bool isQtMaskMeta(QChar c)
{
    return QStringLiteral("AaNnXx90DdHhBb#<>!\\[]{}").contains(c);
}

// Every input position is optional for QLineEdit: its mask would otherwise drop the blank of
// an inner unfilled required position when the text is set, and the required check is ours,
// made when the focus leaves the field.
QChar qtMaskChar(const MaskPosition &p)
{
    switch (p.kind) {
    case Kind::Digit:
        return u'0';
    case Kind::DigitOrSign:
        return u'#';
    case Kind::Letter:
        return u'a';
    case Kind::LetterOrDigit:
        return u'n';
    case Kind::AnyChar:
        return u'x';
    case Kind::Literal:
        break;
    }
    return p.literal;
}

} // namespace

bool MaskDescription::isInput(int position) const
{
    return position >= 0 && position < size()
        && positions[static_cast<size_t>(position)].kind != Kind::Literal;
}

std::optional<MaskDescription> parseEditMask(const QString &editMask)
{
    MaskDescription mask;
    CaseMode caseMode = CaseMode::None;
    qsizetype i = 0;
    for (; i < editMask.size() && editMask.at(i) != u';'; ++i) {
        const QChar c = editMask.at(i);
        if (c == u'\\') {
            // Steps onto the escaped character, so it becomes a literal whatever it means
            // unescaped: "\>" adds ">" and leaves the case mode as it was.
            if (++i == editMask.size() || editMask.at(i) == u';')
                return std::nullopt;
            mask.positions.push_back(literal(editMask.at(i)));
            continue;
        }
        switch (c.unicode()) {
        case u'>':
            caseMode = CaseMode::Upper;
            break;
        case u'<':
            // Both characters are taken here; a ">" left for the next round would switch to upper
            // case.
            if (i + 1 < editMask.size() && editMask.at(i + 1) == u'>') {
                caseMode = CaseMode::None;
                ++i;
            } else {
                caseMode = CaseMode::Lower;
            }
            break;
        case u'!':
            break;
        case u'L':
        case u'l':
            mask.positions.push_back(input(Kind::Letter, c == u'L', caseMode));
            break;
        case u'A':
        case u'a':
            mask.positions.push_back(input(Kind::LetterOrDigit, c == u'A', caseMode));
            break;
        case u'C':
        case u'c':
            mask.positions.push_back(input(Kind::AnyChar, c == u'C', caseMode));
            break;
        case u'0':
        case u'9':
            mask.positions.push_back(input(Kind::Digit, c == u'0', caseMode));
            break;
        case u'#':
            mask.positions.push_back(input(Kind::DigitOrSign, false, caseMode));
            break;
        case u'_':
            mask.positions.push_back(literal(u' '));
            break;
        default:
            mask.positions.push_back(literal(c));
            break;
        }
    }
    // Case marks and "!" add no position, so ">;0;_" is refused here.
    if (mask.isEmpty())
        return std::nullopt;

    // Starts at the ";" that ended the loop: "\0x>aa;0;_" leaves ";0;_", split into "", "0" and
    // "_". Without any ";" the rest is empty and gives a single section, which is refused.
    const QStringList sections = editMask.mid(i).split(u';');
    // sections[0] is the empty text before the first ";".
    if (sections.size() < 2 || sections.size() > 3 || sections.at(1) != u"0")
        return std::nullopt;
    if (sections.size() == 3) {
        if (sections.at(2).size() != 1)
            return std::nullopt;
        mask.blank = sections.at(2).at(0);
    }
    if (!shownAsItself(mask.blank))
        return std::nullopt;
    for (const MaskPosition &p : mask.positions) {
        if (p.kind == Kind::Literal && !shownAsItself(p.literal))
            return std::nullopt;
        // QLineEdit puts the blank of an unfilled position through the position's case
        // conversion: a blank that changes would show as a filled position.
        if (p.kind != Kind::Literal && applyCase(mask.blank, p.caseMode) != mask.blank)
            return std::nullopt;
    }
    return mask;
}

// Case marks are written only where the mode changes between input positions, starting from no
// conversion. "\0x>aa;0;_" becomes "\0\x>nn;_": both literals have a meaning in Qt's notation and
// get a "\".
QString toQtInputMask(const MaskDescription &mask)
{
    QString result;
    CaseMode current = CaseMode::None;
    for (const MaskPosition &p : mask.positions) {
        if (p.kind == Kind::Literal) {
            if (isQtMaskMeta(p.literal))
                result += u'\\';
            result += p.literal;
            continue;
        }
        if (p.caseMode != current) {
            current = p.caseMode;
            result += current == CaseMode::Upper ? u'>' : current == CaseMode::Lower ? u'<' : u'!';
        }
        result += qtMaskChar(p);
    }
    result += u';';
    result += mask.blank;
    return result;
}

bool acceptsChar(const MaskPosition &position, QChar c)
{
    switch (position.kind) {
    case Kind::Digit:
        return isAsciiDigit(c);
    case Kind::DigitOrSign:
        return isAsciiDigit(c) || c == u'+' || c == u'-';
    case Kind::Letter:
        return isAsciiLetter(c);
    case Kind::LetterOrDigit:
        return isAsciiLetter(c) || isAsciiDigit(c);
    case Kind::AnyChar:
        // A tab passes shownAsItself but is not printable, so it can be a literal or the blank but
        // not typed input.
        return c.isPrint() && shownAsItself(c);
    case Kind::Literal:
        break;
    }
    return false;
}

QString emptyDisplay(const MaskDescription &mask)
{
    return displayFromFieldText(mask, QString());
}

QString fieldTextFromDisplay(const MaskDescription &mask, const QString &display)
{
    QString text;
    qsizetype filledLength = 0;
    for (int i = 0; i < mask.size(); ++i) {
        if (!mask.isInput(i))
            continue;
        if (isFilled(mask, display, i)) {
            text += display.at(i);
            // Length up to the last filled position; the cut below drops only what follows it. For
            // "\0x>aa;0;_", "0xA_" gives "A" and "0x_A" gives " A".
            filledLength = text.size();
        } else {
            text += u' ';
        }
    }
    text.truncate(filledLength);
    return text;
}

QString displayFromFieldText(const MaskDescription &mask, const QString &text)
{
    QString display;
    qsizetype next = 0;
    for (const MaskPosition &p : mask.positions) {
        if (p.kind == Kind::Literal) {
            display += p.literal;
            continue;
        }
        // Text that has run out reads as spaces, so empty text leaves every input position blank,
        // which emptyDisplay relies on.
        const QChar c = next < text.size() ? text.at(next++) : QChar(u' ');
        // The character is tested as given and converted afterwards. A refused one still uses up
        // its position: for "\0x>aa;0;_", "-b" shows "0x_B".
        display += c != u' ' && acceptsChar(p, c) ? applyCase(c, p.caseMode) : mask.blank;
    }
    return display;
}

// The result is an index into the display, literals counted: "\0x>AA;0;_" showing "0xA_" gives 3.
// Index 0 is a valid answer, distinct from no value.
std::optional<int> firstUnfilledRequired(const MaskDescription &mask, const QString &display)
{
    for (int i = 0; i < mask.size(); ++i) {
        if (mask.isInput(i) && mask.positions[static_cast<size_t>(i)].required
            && !isFilled(mask, display, i))
            return i;
    }
    return std::nullopt;
}

// A negative start counts as 0, and a start at or past the end gives size(), one past the last
// valid index.
int nextInputPosition(const MaskDescription &mask, int position)
{
    for (int i = std::max(position, 0); i < mask.size(); ++i) {
        if (mask.isInput(i))
            return i;
    }
    return mask.size();
}

std::optional<int> previousInputPosition(const MaskDescription &mask, int position)
{
    // Clamped first: any int is a position here, and INT_MIN - 1 would overflow.
    for (int i = std::clamp(position, 0, mask.size()) - 1; i >= 0; --i) {
        if (mask.isInput(i))
            return i;
    }
    return std::nullopt;
}

} // namespace veskor::fields
