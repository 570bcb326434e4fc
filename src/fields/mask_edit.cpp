#include "mask_edit.h"

#include "error_box.h"
#include "fields/child.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

using namespace veskor::fields;

namespace {

bool controlHeld(Qt::KeyboardModifiers modifiers)
{
    // Control with Alt is AltGr on some keyboards: that types ordinary characters.
    return modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier);
}

// The character a key event stands for, if any. Control with a letter is the matching control
// character (Ctrl+C is 0x03), so the clipboard shortcuts reach the character filter as
// characters; other Control combinations produce none.
QChar characterOf(const QKeyEvent &event)
{
    if (controlHeld(event.modifiers())) {
        const int key = event.key();
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
        return {};
    }
    // Backspace, Return, Escape and the like act as keys, as they do in the field itself.
    const QString text = event.text();
    return text.size() == 1 && text.at(0).isPrint() ? text.at(0) : QChar();
}

bool focusStaysInWindow(Qt::FocusReason reason)
{
    // Another window or a popup took the focus for a while: the edit goes on afterwards.
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

} // namespace

MaskEdit::MaskEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // Every character must pass the key-press handler: input methods and drops would not.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAcceptDrops(false);
    connect(this, &QLineEdit::textEdited, this, [this] { m_edited = true; });
}

MaskEdit::MaskEdit(const QString &editMask, QWidget *parent)
    : MaskEdit(parent)
{
    // The masks are the program's own: one that cannot be honoured is a programming error.
    [[maybe_unused]] const bool accepted = setEditMask(editMask);
    Q_ASSERT_X(accepted, "MaskEdit", "edit mask cannot be honoured");
}

bool MaskEdit::setEditMask(const QString &editMask)
{
    const std::optional<MaskDescription> mask = parseEditMask(editMask);
    if (!mask)
        return false;
    m_editMask = editMask;
    m_mask = *mask;
    setInputMask(toQtInputMask(m_mask));
    setText(QString());
    return true;
}

QString MaskEdit::text() const
{
    if (m_mask.isEmpty())
        return QLineEdit::text();
    return fieldTextFromDisplay(m_mask, displayText());
}

void MaskEdit::setText(const QString &text)
{
    if (m_mask.isEmpty()) {
        QLineEdit::setText(text);
    } else {
        // QLineEdit would match a leading "0" against the literal of "0x": give it the whole
        // display instead.
        QLineEdit::setText(displayFromFieldText(m_mask, text));
        setCursorPosition(nextInputPosition(m_mask, 0));
    }
    m_edited = false;
}

void MaskEdit::typeText(const QString &text)
{
    rememberTextBeforeEdit();
    for (QChar c : text) {
        if (m_keyPress)
            m_keyPress(*this, c);
        if (!c.isNull() && c.isPrint())
            typeChar(c);
    }
}

QMenu *MaskEdit::createContextMenu()
{
    // QLineEdit's own menu would paste past the character filter and erase with Cut and
    // Delete, which these fields never do.
    auto *menu = veskor::child<QMenu>(this);
    QAction *copyAction = menu->addAction(tr("&Copy"), this, &QLineEdit::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(hasSelectedText() && echoMode() == Normal);
    QAction *pasteAction = menu->addAction(tr("&Paste"), this, &MaskEdit::pasteFromClipboard);
    pasteAction->setObjectName(QStringLiteral("edit-paste"));
    pasteAction->setEnabled(!isReadOnly() && !QGuiApplication::clipboard()->text().isEmpty());
    menu->addSeparator();
    QAction *selectAllAction = menu->addAction(tr("Select All"), this, &QLineEdit::selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    return menu;
}

void MaskEdit::keyPressEvent(QKeyEvent *event)
{
    rememberTextBeforeEdit();
    processKey(event, true);
}

void MaskEdit::processKey(QKeyEvent *event, bool runHandlers)
{
    int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (runHandlers && m_keyDown) {
        m_keyDown(*this, key, modifiers);
        if (key == 0) {
            event->accept();
            return;
        }
        if (key != event->key()) {
            // The key now stands for another one; the character of the old key goes with it.
            QKeyEvent replaced(QEvent::KeyPress, key, modifiers);
            processKey(&replaced, false);
            event->setAccepted(replaced.isAccepted());
            return;
        }
    }

    const bool masked = !m_mask.isEmpty();
    // Escape is a command to the field, not a character for the filter.
    if (masked && key == Qt::Key_Escape) {
        if (m_edited) {
            abandonEdit();
            event->accept();
        } else {
            keyToLineEdit(event);
        }
        return;
    }
    const bool plainKey = (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (masked && plainKey && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        key == Qt::Key_Left ? moveCaretLeft() : moveCaretRight();
        event->accept();
        return;
    }

    QChar c = characterOf(*event);
    if (!c.isNull()) {
        if (runHandlers && m_keyPress)
            m_keyPress(*this, c);
        if (c.isNull()) {
            event->accept();
            return;
        }
        if (c.isPrint()) {
            typeChar(c);
            event->accept();
            return;
        }
        // A control character the handler let through keeps its usual meaning below.
    } else if (event->text().size() > 1 && !controlHeld(modifiers)) {
        typeText(event->text());
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        pasteFromClipboard();
        event->accept();
        return;
    }
    keyToLineEdit(event);
}

void MaskEdit::keyToLineEdit(QKeyEvent *event)
{
    if (event->text().isEmpty()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // QLineEdit inserts the text of a key it has no use for, past the key-press handler and the
    // mask rules (Control with Meta, or with a key that is no letter, still carries text; so may
    // Escape): it gets the key alone, for its shortcuts and moves.
    QKeyEvent keyOnly(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                      event->nativeVirtualKey(), event->nativeModifiers(), QString(),
                      event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QLineEdit::keyPressEvent(&keyOnly);
    event->setAccepted(keyOnly.isAccepted());
}

void MaskEdit::typeChar(QChar c)
{
    if (isReadOnly())
        return;
    if (m_mask.isEmpty()) {
        insert(QString(c));
        return;
    }
    // The caret may rest on a literal (Home, a click); QLineEdit would then take a "0" typed
    // there for the literal "0" of the prefix. Typing goes to the next input position instead,
    // over what it holds, and a selection is not erased.
    const int from = hasSelectedText() ? selectionStart() : cursorPosition();
    const int position = nextInputPosition(m_mask, from);
    if (position >= m_mask.size()
        || !acceptsChar(m_mask.positions[static_cast<size_t>(position)], c))
        return;
    setCursorPosition(position);
    insert(QString(c));
}

void MaskEdit::moveCaretLeft()
{
    setCursorPosition(previousInputPosition(m_mask, cursorPosition()).value_or(cursorPosition()));
}

void MaskEdit::moveCaretRight()
{
    setCursorPosition(nextInputPosition(m_mask, cursorPosition() + 1));
}

void MaskEdit::pasteFromClipboard()
{
    if (!isReadOnly())
        typeText(QGuiApplication::clipboard()->text());
}

void MaskEdit::rememberTextBeforeEdit()
{
    // Every user change starts in a key or a paste; until the first one, the edit has not
    // begun and what the field shows is what Escape returns to.
    if (!m_edited)
        m_displayBeforeEdit = displayText();
}

void MaskEdit::abandonEdit()
{
    QLineEdit::setText(m_displayBeforeEdit);
    setCursorPosition(nextInputPosition(m_mask, 0));
    m_edited = false;
}

bool MaskEdit::failsRequiredCheck() const
{
    return m_edited && firstUnfilledRequired(m_mask, displayText()).has_value();
}

void MaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (focusStaysInWindow(event->reason()))
        return;
    if (!failsRequiredCheck()) {
        m_edited = false; // the edit is complete
        return;
    }
    // Taking the focus back from inside the focus change would interleave with it: do it
    // once the change is complete.
    QTimer::singleShot(0, this, &MaskEdit::takeBackFocus);
}

void MaskEdit::takeBackFocus()
{
    if (hasFocus() || !failsRequiredCheck() || !isVisible() || !isEnabled())
        return;
    setFocus(Qt::OtherFocusReason);
    setCursorPosition(*firstUnfilledRequired(m_mask, displayText()));
    ShowErrorBox(QString::fromLatin1(kInvalidInputMessage));
}

void MaskEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MaskEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The X11 selection pasted with the middle button is typed like any other paste.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            deselect();
            typeText(QGuiApplication::clipboard()->text(QClipboard::Selection));
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
