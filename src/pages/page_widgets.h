#pragma once

// Construction helpers every page shares, so a field or button of one kind looks and behaves
// the same wherever it appears.

#include "field_bytes.h"

#include <QString>
#include <cstdint>

class MaskEdit;
class QFrame;
class QLineEdit;
class QPushButton;
class QWidget;

namespace veskor::pages {

// Controls are looked up by object name, by the tests among others.
template<typename T> T *named(T *object, const QString &name)
{
    object->setObjectName(name);
    return object;
}

// A control's name from its kind and number, for controls built in numbered runs: "Button38".
QString numbered(const char *kind, int number);

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent);

inline constexpr char kHexByteMask[] = "\\0x>aa;0;_";
inline constexpr char kBinaryByteMask[] = "\\0b>00000000;0;_";

// A masked field as wide as its mask needs, no wider, so a row of controls keeps its place.
MaskEdit *makeMaskEdit(const QString &name, const QString &editMask, QWidget *parent);

// A hex entry field sized to its mask: the shared hex key handlers, and a font a little larger
// than the window's (13 to 11) so the digits the user types over stand out from the "0x"
// prefixes.
MaskEdit *makeHexField(const QString &name, const QString &editMask, QWidget *parent);

// An eight-digit binary field ("0b________") with the shared key handlers, set a little smaller
// in a serif face so the eight digits stay apart; as wide as its layout makes it, never narrower
// than its text.
MaskEdit *makeBinaryField(const QString &name, QWidget *parent);

// A read-only field that shows a line state or "Error".
QLineEdit *makeStateField(const QString &name, QWidget *parent);

// A captionless raised panel.
QFrame *makePanel(const QString &name, QWidget *parent);

// The argument byte of a one-byte hex field.
uint8_t hexFieldArgument(const MaskEdit &field);

} // namespace veskor::pages
