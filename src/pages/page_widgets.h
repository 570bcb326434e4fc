#pragma once

// Construction helpers every page shares, so a field or button of one kind looks and behaves
// the same wherever it appears.

#include "field_bytes.h"
#include "fields/mask_edit.h"
#include "link/reply_router.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

class QFrame;
class QLineEdit;
class QPushButton;
class QWidget;

namespace veskor::pages {

// Controls, menus and their actions are looked up by object name, by the tests among others.
template<typename T> T *named(T *object, const QString &name)
{
    object->setObjectName(name);
    return object;
}

// A control's name from its kind and number, for controls built in numbered runs: "Button38".
QString numbered(const char *kind, int number);

// The caption of a group that stands for one I/O line or port ("I/O 0", "Port B"): the title
// is centred on the frame by its padding, 26 spaces before the name and as many after it as
// make 56 characters.
QString centredGroupCaption(const QString &name);

// Wires a page the one way: each control of the table to its handler on `receiver`, through
// the same signal (`&QAbstractButton::clicked` for buttons, `&QAbstractButton::toggled` for
// check boxes, `&QAction::triggered` for menu items). Only the handler runs; the signal's
// argument is not passed on.
template<typename Sender, typename Receiver>
void connectEach(
    Receiver *receiver, void (Sender::*signal)(bool),
    std::initializer_list<std::pair<Sender *, std::type_identity_t<void (Receiver::*)()>>> table)
{
    for (const auto &[sender, handler] : table)
        QObject::connect(sender, signal, receiver, handler);
}

// Gives `field` the page's own key handlers (MaskEdit runs the key-down handler on every key,
// then the key-press handler on the character it gives).
template<typename Page>
void setKeyHandlers(MaskEdit &field, Page *page, void (Page::*keyPress)(MaskEdit &, QChar &),
                    void (Page::*keyDown)(MaskEdit &, int &, Qt::KeyboardModifiers))
{
    field.setKeyPressHandler(
        [page, keyPress](MaskEdit &sender, QChar &key) { (page->*keyPress)(sender, key); });
    field.setKeyDownHandler(
        [page, keyDown](MaskEdit &sender, int &key, Qt::KeyboardModifiers shift) {
            (page->*keyDown)(sender, key, shift);
        });
}

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent);

// A control in the user's words: the titles of the groups around it, the outermost first, then
// its own caption (a button's text, or the name a field was given with setAccessibleName),
// joined with " · ": "Port B · Read PIN", "Port B · PIN", "CS". Empty for a control with
// neither.
QString userCaption(const QWidget *control);

// What a reply's decoder put into `controls`, as they show it now, for the transactions pane:
// "caption = text" for a field, and for the checked one of a group of buttons its group's
// caption and its own text; several joined with "; ". A control without a caption goes by its
// name.
ReplyRouter::Describe describeDecoded(std::initializer_list<const QWidget *> controls);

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
