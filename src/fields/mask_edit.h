#pragma once

// A masked entry field: a QLineEdit with an input mask, configured from an edit mask in the
// notation of the field definitions (edit_mask.h), read and written by the text rules of those
// fields rather than by QLineEdit's own.
//
// Typing goes over what is there. Every key first passes the key-down handler (which may
// replace or discard the key), then the character it produces passes the key-press handler
// (which may replace it or discard it by setting QChar()); a character that survives is put at
// the first input position at or after the caret if that position takes it. Text pasted by any
// means goes through the key-press handler character by character, as if typed; drops are
// refused; the context menu offers Copy, Paste and Select All only.
//
// A field whose mask has required positions is checked when the focus leaves it after the user
// edited it: with a required position unfilled the field takes the focus back, the caret goes to
// that position and the invalid-input message is shown. Escape abandons the edit.

#include "edit_mask.h"

#include <QLineEdit>
#include <functional>

class QMenu;

class MaskEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    using KeyPressHandler = std::function<void(MaskEdit &sender, QChar &key)>;
    using KeyDownHandler
        = std::function<void(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift)>;

    explicit MaskEdit(QWidget *parent = nullptr);
    // The mask must be one parseEditMask accepts.
    explicit MaskEdit(const QString &editMask, QWidget *parent = nullptr);

    // False, and the field left as it was, for a mask parseEditMask cannot honour. Setting a
    // mask empties the field.
    bool setEditMask(const QString &editMask);
    QString editMask() const { return m_editMask; }
    const veskor::fields::MaskDescription &maskDescription() const { return m_mask; }

    // The field's text by the mask rules: input positions only, no literals, trailing unfilled
    // positions dropped, inner unfilled ones read as spaces. Without a mask, QLineEdit's text.
    QString text() const;
    // Fills the input positions from the left ("00" shows as 0x00) and puts the caret on the
    // first input position. Not a user edit.
    void setText(const QString &text);

    void setKeyPressHandler(KeyPressHandler handler) { m_keyPress = std::move(handler); }
    void setKeyDownHandler(KeyDownHandler handler) { m_keyDown = std::move(handler); }

    // Enters `text` at the caret as if it were typed: each character through the key-press
    // handler and the mask. Paste uses it.
    void typeText(const QString &text);

    // The field's context menu (Copy, Paste through typeText, Select All); the caller owns it.
    QMenu *createContextMenu();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void processKey(QKeyEvent *event, bool runHandlers);
    // QLineEdit's own handling of a key, without the key's text: characters come in through
    // typeChar only.
    void keyToLineEdit(QKeyEvent *event);
    void typeChar(QChar c);
    void moveCaretLeft();
    void moveCaretRight();
    void pasteFromClipboard();
    void rememberTextBeforeEdit();
    void abandonEdit();
    bool failsRequiredCheck() const;
    void takeBackFocus();

    QString m_editMask;
    veskor::fields::MaskDescription m_mask;
    KeyPressHandler m_keyPress;
    KeyDownHandler m_keyDown;
    QString m_displayBeforeEdit;
    bool m_edited = false;
};

namespace veskor::fields {

// The platform-style message of the required-digit check.
inline constexpr char kInvalidInputMessage[]
    = "Invalid input value. Use escape key to abandon changes";

} // namespace veskor::fields
