// Fuzz target: the masked entry field (src/fields/mask_edit.h) typed into, pasted into and keyed
// at, on the offscreen platform.
//
// Input: lines of UTF-8. Line 1 is the edit mask (one the field refuses must leave the field as
// it was; the hex byte mask is used instead). Line 2 holds options: "h" gives the field the hex
// fields' key handlers, "r" makes it read-only. Every further line is one step, its first
// character saying which:
//   s<text>  setText          t<text>  typeText          p<text>  paste by Shift+Insert
//   P<text>  paste from the context menu                 k<text>  one key event per character
//   m<text>  one key event carrying the whole text (as an input method may send it)
//   K<bytes> one special key per byte (Left, Right, Home, End, Backspace, Delete, Escape, Insert,
//            Ctrl+letters...), the byte also choosing the modifiers
//   x<m><k><text>  one key event with modifiers m, key k and any text (several characters too)
//   c<b>     caret to b - 2     S<b><l>  select (b - 2, l - 128)     r  read-only on/off
//   f<b>     focus leaves for reason b                               e<mask>  a new edit mask
// After every step the field must still obey its mask: one character per position, each
// literal in place, every input position blank or showing a character that was set by setText
// or that passed the key-press handler and the position's rule (in its case): nothing else ever
// gets in. text() is what the display says by the mask rules. Typing and printable keys put each
// character at the first input position at or after the caret (or the selection) that takes it,
// exactly as documented; Left and Right move between input positions; with the hex handlers
// Backspace and Delete are Left and only 0-9 and A-F pass; Escape after an edit gives back the
// display from before it; a read-only field never changes by keys or pastes.

#include "fields/edit_mask.h"
#include "fields/error_box.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"
#include "fuzz_support.h"
#include "fuzz_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <array>
#include <memory>

using namespace veskor::fields;
using namespace veskor::fuzz;

namespace {

const QString kHexByteMask = QStringLiteral("\\0x>aa;0;_");

constexpr std::array<Qt::KeyboardModifiers, 9> kModifiers {
    Qt::KeyboardModifiers(Qt::NoModifier),      Qt::KeyboardModifiers(Qt::ShiftModifier),
    Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier,
    Qt::KeyboardModifiers(Qt::AltModifier),     Qt::ControlModifier | Qt::AltModifier,
    Qt::KeyboardModifiers(Qt::KeypadModifier),  Qt::KeyboardModifiers(Qt::MetaModifier),
    Qt::ControlModifier | Qt::MetaModifier,
};

constexpr std::array<int, 24> kSpecialKeys {
    Qt::Key_Left,     Qt::Key_Right,  Qt::Key_Home, Qt::Key_End,  Qt::Key_Backspace, Qt::Key_Delete,
    Qt::Key_Escape,   Qt::Key_Insert, Qt::Key_Up,   Qt::Key_Down, Qt::Key_Return,    Qt::Key_Tab,
    Qt::Key_PageDown, Qt::Key_A,      Qt::Key_C,    Qt::Key_V,    Qt::Key_X,         Qt::Key_Y,
    Qt::Key_Z,        Qt::Key_K,      Qt::Key_U,    Qt::Key_0,    Qt::Key_F,         Qt::Key_G,
};

constexpr std::array<Qt::FocusReason, 6> kFocusReasons {
    Qt::TabFocusReason,          Qt::BacktabFocusReason, Qt::MouseFocusReason,
    Qt::ActiveWindowFocusReason, Qt::PopupFocusReason,   Qt::OtherFocusReason,
};

QChar inCase(QChar c, CaseMode mode)
{
    return mode == CaseMode::Upper ? c.toUpper() : mode == CaseMode::Lower ? c.toLower() : c;
}

// The text a keyboard gives with a key: Control with a letter its control character, the letter
// or digit itself otherwise, a few keys their ASCII control character, the rest none.
QString keyText(int key, Qt::KeyboardModifiers modifiers)
{
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        if (control)
            return QString(QChar(static_cast<char16_t>(key - Qt::Key_A + 1)));
        const auto letter = static_cast<char16_t>(key - Qt::Key_A + u'a');
        return QString(modifiers.testFlag(Qt::ShiftModifier) ? QChar(letter).toUpper()
                                                             : QChar(letter));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(static_cast<char16_t>(key)));
    switch (key) {
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Delete:
        return QStringLiteral("\x7f");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    case Qt::Key_Return:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    default:
        return {};
    }
}

// The field under test, the model of what it must show, and the checks.
class Session
{
public:
    Session(const QString &editMask, bool hexHandlers, bool readOnly)
        : m_hexHandlers(hexHandlers)
    {
        QGuiApplication::clipboard()->clear();
        m_field = std::make_unique<MaskEdit>();
        QObject::connect(m_field.get(), &QLineEdit::textEdited, [this] { m_editedSignal = true; });
        // The key-press handler is always ours: it runs the hex handler if asked, then records
        // what passed, which is all that typing may put into the field.
        m_field->setKeyPressHandler([this](MaskEdit &sender, QChar &key) {
            if (m_hexHandlers) {
                MaskEdit1KeyPress(sender, key);
                const char16_t c = key.unicode();
                require(key.isNull() || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'),
                        "the hex key-press handler passes only 0-9 and A-F");
            }
            if (!key.isNull())
                allow(key);
        });
        if (hexHandlers)
            m_field->setKeyDownHandler(MaskEdit1KeyDown);

        m_field->setText(QStringLiteral("12"));
        if (!setMask(editMask)) {
            require(setMask(kHexByteMask), "the hex byte mask is accepted");
        }
        m_field->setReadOnly(readOnly);
    }

    void step(char op, std::string_view arg)
    {
        switch (op) {
        case 's':
            setText(utf8Text(arg));
            break;
        case 't':
            typeText(utf8Text(arg));
            break;
        case 'p':
            pasteByKey(utf8Text(arg));
            break;
        case 'P':
            pasteFromMenu(utf8Text(arg));
            break;
        case 'k':
            for (const QChar c : utf8Text(arg)) {
                const int key
                    = c.toUpper().unicode() < 0x100 ? c.toUpper().unicode() : int(Qt::Key_unknown);
                sendKey(key, Qt::NoModifier, QString(c));
            }
            break;
        case 'K':
            for (const char byte : arg) {
                const auto b = static_cast<unsigned char>(byte);
                const int key = kSpecialKeys[b % kSpecialKeys.size()];
                const Qt::KeyboardModifiers modifiers
                    = kModifiers[b / kSpecialKeys.size() % kModifiers.size()];
                sendKey(key, modifiers, keyText(key, modifiers));
            }
            break;
        case 'x':
            if (arg.size() >= 2) {
                const Qt::KeyboardModifiers modifiers
                    = kModifiers[static_cast<unsigned char>(arg[0]) % kModifiers.size()];
                const int key = static_cast<unsigned char>(arg[1]) < 0x80
                    ? QChar(char16_t(arg[1])).toUpper().unicode()
                    : kSpecialKeys[static_cast<unsigned char>(arg[1]) % kSpecialKeys.size()];
                sendKey(key, modifiers, utf8Text(arg.substr(2)));
            }
            break;
        case 'm':
            sendKey(Qt::Key_unknown, Qt::NoModifier, utf8Text(arg));
            break;
        case 'c':
            if (!arg.empty())
                m_field->setCursorPosition(static_cast<unsigned char>(arg[0]) - 2);
            break;
        case 'S':
            if (arg.size() >= 2) {
                m_field->setSelection(static_cast<unsigned char>(arg[0]) - 2,
                                      static_cast<unsigned char>(arg[1]) - 128);
            }
            break;
        case 'r':
            m_field->setReadOnly(!m_field->isReadOnly());
            break;
        case 'f':
            focusOut(kFocusReasons[arg.empty() ? 0
                                               : static_cast<unsigned char>(arg[0])
                                           % kFocusReasons.size()]);
            break;
        case 'e':
            setMask(utf8Text(arg));
            break;
        default:
            return;
        }
        checkInvariants();
    }

private:
    const MaskDescription &mask() const { return m_field->maskDescription(); }
    QString display() const { return m_field->displayText(); }

    void allow(QChar c)
    {
        for (int i = 0; i < mask().size(); ++i) {
            const MaskPosition &p = mask().positions[static_cast<std::size_t>(i)];
            if (mask().isInput(i) && acceptsChar(p, c))
                m_allowed[static_cast<std::size_t>(i)] += inCase(c, p.caseMode);
        }
    }

    void allowDisplay()
    {
        const QString shown = display();
        for (int i = 0; i < mask().size() && i < shown.size(); ++i)
            m_allowed[static_cast<std::size_t>(i)] += shown.at(i);
    }

    bool setMask(const QString &editMask)
    {
        const QString maskBefore = m_field->editMask();
        const QString displayBefore = display();
        const bool valid = parseEditMask(editMask).has_value();
        const bool accepted = m_field->setEditMask(editMask);
        require(accepted == valid, "setEditMask accepts what parseEditMask accepts");
        if (!accepted) {
            require(m_field->editMask() == maskBefore && display() == displayBefore,
                    "a refused mask leaves the field as it was");
            return false;
        }
        require(display() == emptyDisplay(mask()) && m_field->text().isEmpty(),
                "a new mask empties the field");
        m_allowed.assign(static_cast<std::size_t>(mask().size()), QString());
        m_edited = false;
        checkInvariants();
        return true;
    }

    void setText(const QString &text)
    {
        m_field->setText(text);
        require(display() == displayFromFieldText(mask(), text),
                "setText shows the text by the mask rules");
        require(m_field->cursorPosition() == nextInputPosition(mask(), 0),
                "setText puts the caret on the first input position");
        allowDisplay();
        m_edited = false;
    }

    // Where typed characters go, from the caret or selection of the moment.
    struct Typing
    {
        QString display;
        int caret;
        bool moved = false;
    };

    void typeInto(Typing &model, QChar c, bool readOnly) const
    {
        if (c.isNull() || !c.isPrint() || readOnly)
            return;
        const int from
            = !model.moved && m_field->hasSelectedText() ? m_field->selectionStart() : model.caret;
        const int position = nextInputPosition(mask(), from);
        if (position >= mask().size()
            || !acceptsChar(mask().positions[static_cast<std::size_t>(position)], c))
            return;
        model.display[position]
            = inCase(c, mask().positions[static_cast<std::size_t>(position)].caseMode);
        model.caret = nextInputPosition(mask(), position + 1);
        model.moved = true;
    }

    void beginEdit()
    {
        if (!m_edited)
            m_displayBeforeEdit = display();
        m_editedSignal = false;
    }

    void endEdit() { m_edited = m_edited || m_editedSignal; }

    void checkTyped(const Typing &model, int caretBefore, int selectionBefore)
    {
        require(display() == model.display,
                "a typed character goes to the first input position at or after the caret that "
                "takes it, in its case");
        if (model.moved) {
            require(m_field->cursorPosition() == model.caret && !m_field->hasSelectedText(),
                    "the caret follows the last character typed");
        } else {
            require(m_field->cursorPosition() == caretBefore
                        && m_field->selectionStart() == selectionBefore,
                    "a refused character moves nothing");
        }
    }

    // What typing `text` must do, worked out before it is typed.
    Typing expectTyping(const QString &text) const
    {
        Typing model {display(), m_field->cursorPosition()};
        for (QChar c : text) {
            if (m_hexHandlers)
                MaskEdit1KeyPress(*m_field, c);
            typeInto(model, c, m_field->isReadOnly());
        }
        return model;
    }

    void typeText(const QString &text)
    {
        const int caretBefore = m_field->cursorPosition();
        const int selectionBefore = m_field->selectionStart();
        const Typing model = expectTyping(text);
        beginEdit();
        m_field->typeText(text);
        endEdit();
        checkTyped(model, caretBefore, selectionBefore);
    }

    // Shift+Insert: the clipboard's text typed at the caret.
    void pasteByKey(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        const int caretBefore = m_field->cursorPosition();
        const int selectionBefore = m_field->selectionStart();
        const Typing model = expectTyping(text);
        beginEdit();
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier);
        QCoreApplication::sendEvent(m_field.get(), &event);
        endEdit();
        checkTyped(model, caretBefore, selectionBefore);
    }

    void pasteFromMenu(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        const int caretBefore = m_field->cursorPosition();
        const int selectionBefore = m_field->selectionStart();
        const Typing model = expectTyping(text);
        std::unique_ptr<QMenu> menu(m_field->createContextMenu());
        auto *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"));
        require(paste != nullptr, "the context menu offers Paste");
        require(paste->isEnabled() == (!m_field->isReadOnly() && !text.isEmpty()),
                "Paste is offered when there is text to paste into an editable field");
        beginEdit();
        paste->trigger();
        endEdit();
        checkTyped(model, caretBefore, selectionBefore);
    }

    void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
    {
        const QString before = display();
        const int caretBefore = m_field->cursorPosition();
        const int selectionBefore = m_field->selectionStart();
        const bool plain = (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool readOnly = m_field->isReadOnly();
        const bool becomesLeft
            = m_hexHandlers && (key == Qt::Key_Backspace || key == Qt::Key_Delete);
        const bool editedBefore = m_edited;

        // A plain key types its text: one printable character, or several (as an input method
        // would give them), each through the key-press handler. A key the key-down handler
        // turns into key 0 is discarded.
        std::optional<Typing> typing;
        if (plain && (text.size() > 1 || (text.size() == 1 && text.at(0).isPrint())) && !becomesLeft
            && !(m_hexHandlers && key == 0) && key != Qt::Key_Escape && key != Qt::Key_Left
            && key != Qt::Key_Right)
            typing = expectTyping(text);

        beginEdit();
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(m_field.get(), &event);
        endEdit();

        if (key == Qt::Key_Escape) {
            if (editedBefore) {
                require(display() == m_displayBeforeEdit,
                        "Escape gives back the display from before the edit");
                require(m_field->cursorPosition() == nextInputPosition(mask(), 0),
                        "Escape puts the caret on the first input position");
                m_edited = false;
            } else {
                require(display() == before, "Escape without an edit changes nothing");
            }
            return;
        }
        if (readOnly)
            require(display() == before, "a read-only field does not change by keys");
        if (typing)
            checkTyped(*typing, caretBefore, selectionBefore);
        const bool left = key == Qt::Key_Left || becomesLeft;
        // (An arrow key with modifiers that carries text types it, as any key does.)
        if ((left || key == Qt::Key_Right) && (plain || becomesLeft || text.isEmpty())) {
            require(display() == before, "arrow keys, Backspace and Delete erase nothing here");
            if (plain) {
                const int expected = left
                    ? previousInputPosition(mask(), caretBefore).value_or(caretBefore)
                    : nextInputPosition(mask(), caretBefore + 1);
                require(m_field->cursorPosition() == expected,
                        "Left and Right move between input positions");
            }
        }
    }

    void focusOut(Qt::FocusReason reason)
    {
        QFocusEvent event(QEvent::FocusOut, reason);
        QCoreApplication::sendEvent(m_field.get(), &event);
        QCoreApplication::processEvents();
        const bool staysInWindow
            = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        if (!staysInWindow && !(m_edited && firstUnfilledRequired(mask(), display())))
            m_edited = false;
    }

    void checkInvariants() const
    {
        const QString shown = display();
        require(shown.size() == mask().size(), "the display has one character per position");
        for (int i = 0; i < mask().size(); ++i) {
            const MaskPosition &p = mask().positions[static_cast<std::size_t>(i)];
            const QChar c = shown.at(i);
            if (!mask().isInput(i)) {
                require(c == p.literal, "every literal stays in place");
                continue;
            }
            require(c == mask().blank || m_allowed[static_cast<std::size_t>(i)].contains(c),
                    "an input position shows the blank, a character set, or one that passed the "
                    "key-press handler and the position's rule");
        }
        require(m_field->text() == fieldTextFromDisplay(mask(), shown),
                "text() is the display read by the mask rules");
        require(m_field->cursorPosition() >= 0 && m_field->cursorPosition() <= mask().size(),
                "the caret stays within the field");
    }

    bool m_hexHandlers;
    std::unique_ptr<MaskEdit> m_field;
    std::vector<QString> m_allowed; // per position: what may be shown besides the blank
    bool m_edited = false;
    bool m_editedSignal = false;
    QString m_displayBeforeEdit;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    // The field's error box (the required-digit check) is recorded, never shown.
    setErrorBoxHandler([](const QString &) {});
    // Never destroyed: libFuzzer ends with exit(), and a QApplication torn down among the
    // static destructors crashes in Qt's own (its input devices outlive their registry).
    static const QApplication *const app = new QApplication(*argc, *argv);
    static_cast<void>(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::vector<std::string_view> parts = lines(bytesOf(data, size));
    const std::string_view options = parts.size() > 1 ? parts[1] : std::string_view();
    Session session(utf8Text(parts[0]), options.find('h') != std::string_view::npos,
                    options.find('r') != std::string_view::npos);
    for (std::size_t i = 2; i < parts.size() && i < 66; ++i) {
        if (!parts[i].empty())
            session.step(parts[i][0], parts[i].substr(0, 49).substr(1));
    }
    return 0;
}
