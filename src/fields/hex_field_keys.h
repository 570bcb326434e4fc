#pragma once

// The key handlers shared by the hex and binary entry fields.

#include <QChar>
#include <Qt>

class MaskEdit;

// Character filter: "0"-"9" and "A"-"F" pass on to the field; every other character, control
// characters (the clipboard shortcuts among them) and lower-case letters included, is replaced
// by the null character and so discarded. The field's mask then decides whether the position
// at the caret takes the character.
void MaskEdit1KeyPress(MaskEdit &sender, QChar &key);

// Backspace and Delete become Left, whatever the modifiers: these fields are edited by typing
// over, so the caret moves one position left and nothing is erased.
void MaskEdit1KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift);

namespace veskor::fields {

// Gives the field the two handlers above.
void installHexFieldKeyHandlers(MaskEdit &edit);

} // namespace veskor::fields
