#pragma once

// Edit masks in the notation the field definitions use ("\0x>aa;0;_") and the rules by which
// a masked field's text is read and set. Pure functions over a mask description: the widget
// (MaskEdit) uses them, and they can be tested without one.
//
// Notation of the mask proper: "\" makes the next character a literal; ">" upper-cases, "<"
// lower-cases and "<>" stops case conversion of what follows; "L"/"l" a letter, "A"/"a" a
// letter or digit, "C"/"c" any character, "0"/"9" a digit, "#" a digit or sign (upper case or
// "0": required, lower case or "9" or "#": may stay unfilled); "_" a literal space; "!" is
// accepted and ignored; any other character is a literal. The second section must be "0"
// (literals are not part of the text), the third is the character shown in an unfilled
// position ("_" when absent).

#include <QChar>
#include <QString>
#include <optional>
#include <vector>

namespace veskor::fields {

enum class CaseMode { None, Upper, Lower };

struct MaskPosition
{
    enum class Kind { Literal, Digit, DigitOrSign, Letter, LetterOrDigit, AnyChar };

    Kind kind = Kind::Literal;
    bool required = false;
    CaseMode caseMode = CaseMode::None;
    QChar literal; // the character shown, for Kind::Literal only
};

struct MaskDescription
{
    std::vector<MaskPosition> positions;
    QChar blank = u'_';

    bool isEmpty() const { return positions.empty(); }
    int size() const { return static_cast<int>(positions.size()); }
    bool isInput(int position) const;
};

// Nothing for a mask the fields cannot honour: an empty mask proper, a dangling "\", a literal
// ";" (the widget's own mask notation cannot show it), a second section other than "0", a
// blank section longer than one character, a literal or blank that the widget would show as a
// space (a control character other than tab, the line or paragraph separator), or a blank that
// the case conversion of an input position would change (a letter: the widget would show an
// unfilled position converted, as a filled one).
std::optional<MaskDescription> parseEditMask(const QString &editMask);

// The same mask in QLineEdit's input-mask notation, blank character included. Every input
// position is optional there: required positions are checked by the field itself.
QString toQtInputMask(const MaskDescription &mask);

// Whether an input position takes the character (ASCII letters and digits only, as typed; an
// any-character position takes a printable one the widget shows as itself, so not the line or
// paragraph separator).
bool acceptsChar(const MaskPosition &position, QChar c);

// The shown text with every input position unfilled.
QString emptyDisplay(const MaskDescription &mask);

// The field's text from what it shows: the characters of the input positions in order,
// literals left out, trailing unfilled positions dropped, an inner unfilled one read as a space.
QString fieldTextFromDisplay(const MaskDescription &mask, const QString &display);

// What the field shows after its text is set: the input positions are filled from the left,
// one character each, in the position's case; a space, or a character the position does not
// take, leaves it unfilled; characters beyond the last input position are ignored.
QString displayFromFieldText(const MaskDescription &mask, const QString &text);

// The first required input position that is unfilled, if any.
std::optional<int> firstUnfilledRequired(const MaskDescription &mask, const QString &display);

// The first input position at or after `position`; size() when there is none.
int nextInputPosition(const MaskDescription &mask, int position);

// The last input position before `position`, if any.
std::optional<int> previousInputPosition(const MaskDescription &mask, int position);

} // namespace veskor::fields
