// MaskEdit driven by real key events on the offscreen platform: the shared hex-field handlers,
// the mask, paste, the required-digit check and Escape.

#include "fields/child.h"
#include "fields/error_box.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace veskor::fields;

namespace {

// Three parts: the pattern, a 0 that keeps the literals out of text(), and the character shown for
// a blank. The backslash makes the first 0 a literal, and each "a" is a position that may stay
// blank.
const QString kHexByteMask = QStringLiteral("\\0x>aa;0;_");
// Each unescaped 0 is a position that must be filled before an edited field lets the focus go. It
// takes any digit, not just 0 and 1.
const QString kBinaryMask = QStringLiteral("\\0b>00000000;0;_");

// Two groups give "\0x>aa \0x>aa;0;_", shown blank as "0x__ 0x__". The spaces between groups are
// literals like the prefixes, so text() has only the digits, run together.
QString hexGroupsMask(int groups)
{
    QStringList parts;
    for (int i = 0; i < groups; ++i)
        parts << QStringLiteral("\\0x>aa");
    return parts.join(u' ') + QStringLiteral(";0;_");
}

// A shown window holding the field under test and a second control to take the focus.
struct FieldWindow
{
    explicit FieldWindow(const QString &editMask, bool hexHandlers = true)
    {
        // The field goes in before the other control, so Tab moves the focus from the first to the
        // second.
        auto *layout = veskor::child<QVBoxLayout>(&window);
        field = veskor::child<MaskEdit>(editMask);
        layout->addWidget(field);
        other = veskor::child<QLineEdit>();
        layout->addWidget(other);
        // Without these handlers the field has only its mask, and a test can install handlers of
        // its own.
        if (hexHandlers)
            installHexFieldKeyHandlers(*field);
        window.show();
        window.activateWindow();
    }

    // Becomes the parent of both controls through the layout and deletes them, so the two pointers
    // below are good only as long as this struct lives.
    QWidget window;
    MaskEdit *field = nullptr;
    QLineEdit *other = nullptr;
};

// Collects the texts of error boxes while it lives, so that a test is not stopped by a box and can
// count the messages. Installing the handler returns the previous one, which the destructor puts
// back. Copying is off because the handler holds the address of this object.
class ErrorBoxRecorder
{
public:
    ErrorBoxRecorder()
        : m_previous(setErrorBoxHandler([this](const QString &text) { messages << text; }))
    { }
    ~ErrorBoxRecorder() { setErrorBoxHandler(m_previous); }
    ErrorBoxRecorder(const ErrorBoxRecorder &) = delete;
    ErrorBoxRecorder &operator=(const ErrorBoxRecorder &) = delete;

    // Declared before m_previous, whose initializer installs the handler, so the list already
    // exists when the first message can come.
    QStringList messages;

private:
    ErrorBoxHandler m_previous;
};

// The message expected when an edited field with a required position still blank is about to lose
// the focus.
const QString kInvalidInput
    = QStringLiteral("Invalid input value. Use escape key to abandon changes");

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row.
class TestFieldsMaskEdit : public QObject
{
    Q_OBJECT

private slots:
    void shownText_data();
    void shownText();
    void typing_data();
    void typing();
    void backspaceAndDeleteMoveLeft_data();
    void backspaceAndDeleteMoveLeft();
    void clipboardShortcutsDoNothing_data();
    void clipboardShortcutsDoNothing();
    void pasteGoesThroughFilter_data();
    void pasteGoesThroughFilter();
    void keyTextPastFilter_data();
    void keyTextPastFilter();
    void otherHandlers();
    void requiredCheckOnFocusOut_data();
    void requiredCheckOnFocusOut();
    void escapeAbandonsEdit_data();
    void escapeAbandonsEdit();
    void badMaskRefused();
};

// A space in the text stands for a blank position. Reading back keeps blanks in front of and
// between digits, so each digit can be placed again, but drops those at the end.
void TestFieldsMaskEdit::shownText_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("hex 00") << kHexByteMask << QStringLiteral("00") << QStringLiteral("0x00")
                            << QStringLiteral("00");
    QTest::newRow("hex empty") << kHexByteMask << QString() << QStringLiteral("0x__") << QString();
    // The space takes the first position, so the 7 lands in the second; without it in the text
    // read back, the 7 would move left.
    QTest::newRow("hex gap first")
        << kHexByteMask << QStringLiteral(" 7") << QStringLiteral("0x_7") << QStringLiteral(" 7");
    QTest::newRow("eight bytes of 00") << hexGroupsMask(8) << QStringLiteral("0000000000000000")
                                       << QStringLiteral("0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00")
                                       << QStringLiteral("0000000000000000");
    QTest::newRow("nine bytes blank")
        << hexGroupsMask(9) << QString()
        << QStringLiteral("0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__") << QString();
    QTest::newRow("binary") << kBinaryMask << QStringLiteral("00000001")
                            << QStringLiteral("0b00000001") << QStringLiteral("00000001");
    // Three characters fill the first three of eight positions. The other five are shown as blanks
    // and do not appear in the text.
    QTest::newRow("binary inner gap") << kBinaryMask << QStringLiteral("0 1")
                                      << QStringLiteral("0b0_1_____") << QStringLiteral("0 1");
    QTest::newRow("binary empty") << kBinaryMask << QString() << QStringLiteral("0b________")
                                  << QString();
    QTest::newRow("mode") << QStringLiteral("\\Mode:>0;0;_") << QStringLiteral("0")
                          << QStringLiteral("Mode:0") << QStringLiteral("0");
    QTest::newRow("bit") << QStringLiteral("0;0;_") << QStringLiteral("0") << QStringLiteral("0")
                         << QStringLiteral("0");
    QTest::newRow("packet size") << QStringLiteral("00;0;_") << QStringLiteral("01")
                                 << QStringLiteral("01") << QStringLiteral("01");
}

void TestFieldsMaskEdit::shownText()
{
    QFETCH(QString, editMask);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, readBack);

    MaskEdit field(editMask);
    field.setText(text);
    QCOMPARE(field.displayText(), shown);
    QCOMPARE(field.text(), readBack);
    // QLineEdit::text() is not virtual, so reading through the property system is a path of its
    // own and must give the same text as the direct call.
    QCOMPARE(field.property("text").toString(), readBack);
}

void TestFieldsMaskEdit::typing_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    // caret -1: where setText leaves it, on the first input position.
    QTest::newRow("3F into empty")
        << kHexByteMask << QString() << -1 << QStringLiteral("3F") << QStringLiteral("0x3F");
    QTest::newRow("g") << kHexByteMask << QString() << -1 << QStringLiteral("g")
                       << QStringLiteral("0x__");
    QTest::newRow("G") << kHexByteMask << QString() << -1 << QStringLiteral("G")
                       << QStringLiteral("0x__");
    // The prefix is supplied by the mask; typing its x must not count as input.
    QTest::newRow("x") << kHexByteMask << QString() << -1 << QStringLiteral("x")
                       << QStringLiteral("0x__");
    // A space means a blank in setText, but typed it is refused and must not wipe out the 3.
    QTest::newRow("space") << kHexByteMask << QStringLiteral("3F") << -1 << QStringLiteral(" ")
                           << QStringLiteral("0x3F");
    // Refused, not turned into F, even though the mask has the upper-case mark.
    QTest::newRow("lower-case f") << kHexByteMask << QString() << -1 << QStringLiteral("f")
                                  << QStringLiteral("0x__");
    // The 3 goes in, the f is dropped without moving the caret, and the A takes the second
    // position.
    QTest::newRow("lower-case mixed in")
        << kHexByteMask << QString() << -1 << QStringLiteral("3fA") << QStringLiteral("0x3A");
    // Typing replaces the digit at the caret and moves on; nothing is inserted or pushed to the
    // right.
    QTest::newRow("over existing digits") << kHexByteMask << QStringLiteral("00") << -1
                                          << QStringLiteral("A5") << QStringLiteral("0xA5");
    // The prefix takes positions 0 and 1, so the digits stand at 2 and 3, and caret 3 is the
    // second digit.
    QTest::newRow("7 in the second position only")
        << kHexByteMask << QString() << 3 << QStringLiteral("7") << QStringLiteral("0x_7");
    // A digit typed on a literal goes to the next input position, here 2.
    QTest::newRow("0 with the caret on the prefix")
        << kHexByteMask << QString() << 0 << QStringLiteral("0") << QStringLiteral("0x0_");
    // The 3 is dropped; it does not replace the 2.
    QTest::newRow("full field takes no more")
        << kHexByteMask << QString() << -1 << QStringLiteral("123") << QStringLiteral("0x12");
    // After every second digit the caret has to pass the literals " 0x" by itself, so 18 digits
    // fill nine groups.
    QTest::newRow("groups filled left to right")
        << hexGroupsMask(9) << QString() << -1 << QStringLiteral("010203040506070809")
        << QStringLiteral("0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09");
    // The hex handlers let 2 through and the mask asks only for a digit, so nothing limits this
    // field to 0 and 1.
    QTest::newRow("binary takes 2")
        << kBinaryMask << QString() << -1 << QStringLiteral("2") << QStringLiteral("0b2_______");
    // Here the mask refuses: A passes the hex handlers, as the hex rows show, but is no digit.
    QTest::newRow("binary refuses A")
        << kBinaryMask << QString() << -1 << QStringLiteral("A") << QStringLiteral("0b________");
    // The refused A leaves the caret where it was, so 1 and 0 end up side by side.
    QTest::newRow("binary refuses A between digits")
        << kBinaryMask << QString() << -1 << QStringLiteral("1A0") << QStringLiteral("0b10______");
    QTest::newRow("binary 0 on the prefix")
        << kBinaryMask << QString() << 0 << QStringLiteral("01") << QStringLiteral("0b01______");
}

void TestFieldsMaskEdit::typing()
{
    QFETCH(QString, editMask);
    QFETCH(QString, initial);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    FieldWindow w(editMask);
    w.field->setText(initial);
    w.field->setFocus();
    // Set after the focus, so that gaining it cannot move the caret again.
    if (caret >= 0)
        w.field->setCursorPosition(caret);
    QTest::keyClicks(w.field, typed);
    QCOMPARE(w.field->displayText(), shown);
}

void TestFieldsMaskEdit::backspaceAndDeleteMoveLeft_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("caretAfter");
    QTest::addColumn<QString>("shownAfterZero");

    // After "3F" the caret is behind the F. The key moves it to 3, onto the F, and erases nothing;
    // the 0 then replaces the F, giving 0x30.
    QTest::newRow("Backspace") << kHexByteMask << QStringLiteral("3F") << int(Qt::Key_Backspace)
                               << Qt::KeyboardModifiers() << 3 << QStringLiteral("0x30");
    QTest::newRow("Delete") << kHexByteMask << QStringLiteral("3F") << int(Qt::Key_Delete)
                            << Qt::KeyboardModifiers() << 3 << QStringLiteral("0x30");
    // Shift+Delete would cut in a plain line edit.
    QTest::newRow("Shift+Delete") << kHexByteMask << QStringLiteral("3F") << int(Qt::Key_Delete)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier) << 3
                                  << QStringLiteral("0x30");
    // Positions 4 to 6 are the literals between the groups. The caret must step over them back to
    // 3, the 2 of "12", instead of stopping on one.
    QTest::newRow("Backspace over a group gap")
        << hexGroupsMask(2) << QStringLiteral("12") << int(Qt::Key_Backspace)
        << Qt::KeyboardModifiers() << 3 << QStringLiteral("0x10 0x__");
    // The digits stand at 2 to 9, so the last one is at 9.
    QTest::newRow("binary Backspace")
        << kBinaryMask << QStringLiteral("11111111") << int(Qt::Key_Backspace)
        << Qt::KeyboardModifiers() << 9 << QStringLiteral("0b11111110");
}

void TestFieldsMaskEdit::backspaceAndDeleteMoveLeft()
{
    QFETCH(QString, editMask);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, caretAfter);
    QFETCH(QString, shownAfterZero);

    FieldWindow w(editMask);
    w.field->setFocus();
    QTest::keyClicks(w.field, typed);
    const QString shownBefore = w.field->displayText();

    QTest::keyClick(w.field, Qt::Key(key), modifiers);
    QCOMPARE(w.field->displayText(), shownBefore);
    QCOMPARE(w.field->cursorPosition(), caretAfter);

    // Shows that the caret is really on the digit: the 0 must replace that one and no other.
    QTest::keyClick(w.field, '0');
    QCOMPARE(w.field->displayText(), shownAfterZero);
}

void TestFieldsMaskEdit::clipboardShortcutsDoNothing_data()
{
    QTest::addColumn<int>("key");

    QTest::newRow("Ctrl+C") << int(Qt::Key_C);
    QTest::newRow("Ctrl+V") << int(Qt::Key_V);
    QTest::newRow("Ctrl+X") << int(Qt::Key_X);
    QTest::newRow("Ctrl+Z") << int(Qt::Key_Z);
}

void TestFieldsMaskEdit::clipboardShortcutsDoNothing()
{
    QFETCH(int, key);

    FieldWindow w(kHexByteMask);
    w.field->setText(QStringLiteral("3F"));
    w.field->setFocus();
    w.field->selectAll();
    // Differs from the selected 3F, so a copy or cut would show in the clipboard and a paste or
    // cut in the field.
    QGuiApplication::clipboard()->setText(QStringLiteral("12"));

    QTest::keyClick(w.field, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(w.field->displayText(), QStringLiteral("0x3F"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("12"));
}

void TestFieldsMaskEdit::pasteGoesThroughFilter_data()
{
    QTest::addColumn<bool>("fromMenu");

    QTest::newRow("Shift+Insert") << false;
    QTest::newRow("context menu") << true;
}

void TestFieldsMaskEdit::pasteGoesThroughFilter()
{
    QFETCH(bool, fromMenu);

    FieldWindow w(hexGroupsMask(2));
    w.field->setFocus();
    // What passes the filter is 0, 3, 4 and 5, which fill the two groups from left to right
    // whatever the spacing of the pasted text.
    QGuiApplication::clipboard()->setText(QStringLiteral("0x3f 4 Z5"));
    if (fromMenu) {
        // The caller owns the menu. The action is looked up by its object name, which does not
        // depend on the language of the label.
        std::unique_ptr<QMenu> menu(w.field->createContextMenu());
        auto *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"));
        QVERIFY(paste);
        // Triggering a disabled action does nothing, so without this check the failure would only
        // show later as a wrong text.
        QVERIFY(paste->isEnabled());
        paste->trigger();
    } else {
        // Shift+Insert still pastes, unlike Ctrl+V, which the hex handlers swallow.
        QTest::keyClick(w.field, Qt::Key_Insert, Qt::ShiftModifier);
    }
    // "x", "f", spaces and "Z" are filtered out, as if typed.
    QCOMPARE(w.field->displayText(), QStringLiteral("0x03 0x45"));
    QCOMPARE(w.field->text(), QStringLiteral("0345"));
}

void TestFieldsMaskEdit::keyTextPastFilter_data()
{
    QTest::addColumn<bool>("hexHandlers");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");

    // Control with Meta (or Super) still carries the key's text; QLineEdit would insert it.
    QTest::newRow("hex field, Ctrl+Meta+\u00E9")
        << true << int(Qt::Key_Eacute) << (Qt::ControlModifier | Qt::MetaModifier)
        << QStringLiteral("\u00E9");
    // The key code is a slash while the text is "g", so a check of the key code alone would let
    // the letter through.
    QTest::newRow("hex field, Ctrl+Meta+G on a key that is no letter")
        << true << int(Qt::Key_Slash) << (Qt::ControlModifier | Qt::MetaModifier)
        << QStringLiteral("g");
    // Escape on a field not edited goes to QLineEdit, which would insert its text.
    QTest::newRow("hex field, Meta+Escape carrying a digit")
        << true << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::MetaModifier)
        << QStringLiteral("7");
    // Without handlers Ctrl+X reaches the filter as its control character, not as "x".
    QTest::newRow("no handlers, Ctrl+Meta+X")
        << false << int(Qt::Key_X) << (Qt::ControlModifier | Qt::MetaModifier)
        << QStringLiteral("x");
    // One event may carry several characters, and none of them may reach the field.
    QTest::newRow("no handlers, Ctrl+Keypad with two characters")
        << false << int(Qt::Key_unknown) << (Qt::ControlModifier | Qt::KeypadModifier)
        << QStringLiteral("ab");
}

void TestFieldsMaskEdit::keyTextPastFilter()
{
    QFETCH(bool, hexHandlers);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);

    FieldWindow w(kHexByteMask, hexHandlers);
    w.field->setFocus();
    // Built by hand so that key code, modifiers and text can contradict each other.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(w.field, &event);
    QCOMPARE(w.field->displayText(), QStringLiteral("0x__"));

    // The field's shortcuts still work: Select All, then a typed digit over the selection.
    w.field->setText(QStringLiteral("12"));
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    QCoreApplication::sendEvent(w.field, &selectAll);
    // The hex handlers swallow Ctrl+A, so there nothing gets selected; only the field without them
    // selects its text.
    QCOMPARE(w.field->hasSelectedText(), !hexHandlers);
}

void TestFieldsMaskEdit::otherHandlers()
{
    // A field with handlers of its own, as the bit field has: only "0" and "1", and Up is
    // swallowed.
    FieldWindow w(QStringLiteral("0;0;_"), false);
    QStringList seen;
    // The handler gets the character by reference and refuses it by setting it to a null QChar. It
    // notes the character first, so refused ones are listed too.
    w.field->setKeyPressHandler([&seen](MaskEdit &, QChar &key) {
        seen << key;
        if (key != u'0' && key != u'1')
            key = QChar();
    });
    // Setting the key to 0 swallows it before the field acts on it.
    w.field->setKeyDownHandler([](MaskEdit &, int &key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Up)
            key = 0;
    });
    w.field->setText(QStringLiteral("0"));
    w.field->setFocus();

    // The mask would take a 2, so the unchanged text shows that the handler refused it.
    QTest::keyClick(w.field, '2');
    QCOMPARE(w.field->text(), QStringLiteral("0"));
    QTest::keyClick(w.field, '1');
    QCOMPARE(w.field->text(), QStringLiteral("1"));
    QTest::keyClick(w.field, Qt::Key_Up);
    // The 2 is listed although refused. Up left no entry, as it was stopped at key-down.
    QCOMPARE(seen, (QStringList {QStringLiteral("2"), QStringLiteral("1")}));

    // Without a key-down handler Backspace erases as usual.
    w.field->setCursorPosition(1);
    // Caret 1 is behind the only digit, which is really erased here, while the hex handlers would
    // only move the caret.
    QTest::keyClick(w.field, Qt::Key_Backspace);
    QCOMPARE(w.field->text(), QString());
}

void TestFieldsMaskEdit::requiredCheckOnFocusOut_data()
{
    QTest::addColumn<QString>("editMask");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<int>("keptAtCaret"); // -1: the focus leaves

    const auto typing = [](const QString &text) {
        QTestEventList events;
        events.addKeyClicks(text);
        return events;
    };
    // Right steps over position 2 and the 1 lands at 3, giving 0b_1______. The first blank is then
    // at 2, where the caret has to return.
    QTestEventList gap;
    gap.addKeyClick(Qt::Key_Right);
    gap.addKeyClick('1');

    // "101" fills positions 2 to 4, so the first missing digit is at 5.
    QTest::newRow("binary partly typed") << kBinaryMask << QString() << typing("101") << 5;
    QTest::newRow("binary gap left by Right") << kBinaryMask << QString() << gap << 2;
    QTest::newRow("binary fully typed") << kBinaryMask << QString() << typing("10100101") << -1;
    // Blank required positions hold the focus only after an edit; an untouched empty field lets it
    // go.
    QTest::newRow("binary never edited") << kBinaryMask << QString() << QTestEventList() << -1;
    // A refused key does not count as an edit.
    QTest::newRow("binary refused key only") << kBinaryMask << QString() << typing("A") << -1;
    // The 0 replaces the first digit, giving 01110000, so no position is blank.
    QTest::newRow("binary over a full value")
        << kBinaryMask << QStringLiteral("11110000") << typing("0") << -1;
    // The second position stays blank, which the mask's "a" allows.
    QTest::newRow("hex has no required digits") << kHexByteMask << QString() << typing("7") << -1;
}

void TestFieldsMaskEdit::requiredCheckOnFocusOut()
{
    QFETCH(QString, editMask);
    QFETCH(QString, initial);
    QFETCH(QTestEventList, keys);
    QFETCH(int, keptAtCaret);

    // Declared before the window so that it outlives it, and a message raised while the window
    // goes down is still caught here.
    ErrorBoxRecorder recorder;
    FieldWindow w(editMask);
    // A widget has the focus only in an active window, so the focus checks below would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->setText(initial);
    w.field->setFocus();
    QVERIFY(w.field->hasFocus());
    keys.simulate(w.field);

    QTest::keyClick(w.field, Qt::Key_Tab);
    // Lets anything queued by the focus change run, so that the checks see where the focus finally
    // settles.
    QCoreApplication::processEvents();
    if (keptAtCaret < 0) {
        QVERIFY(w.other->hasFocus());
        QVERIFY(recorder.messages.isEmpty());
        return;
    }
    QTRY_VERIFY(w.field->hasFocus());
    QCOMPARE(recorder.messages, QStringList {kInvalidInput});
    QCOMPARE(w.field->cursorPosition(), keptAtCaret);

    // Back in the field the edit goes on: completing it lets the focus go.
    w.field->setText(QStringLiteral("00000000"));
    QTest::keyClick(w.field, '1');
    QTest::keyClick(w.field, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QVERIFY(w.other->hasFocus());
    // Still only the first message: the second attempt to leave raised none.
    QCOMPARE(recorder.messages.size(), 1);
}

void TestFieldsMaskEdit::escapeAbandonsEdit_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("leaveFirst");

    QTest::newRow("over a value") << QStringLiteral("11110000") << QStringLiteral("0") << false;
    // The refused focus change must not turn the partly typed "101" into the value that Escape
    // goes back to.
    QTest::newRow("after the invalid-input message") << QString() << QStringLiteral("101") << true;
}

void TestFieldsMaskEdit::escapeAbandonsEdit()
{
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(bool, leaveFirst);

    ErrorBoxRecorder recorder;
    FieldWindow w(kBinaryMask);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->setText(initial);
    w.field->setFocus();
    QTest::keyClicks(w.field, typed);
    // Makes sure there is an edit to abandon; otherwise the comparison after Escape would pass
    // without proving anything.
    QVERIFY(w.field->text() != initial);
    if (leaveFirst) {
        QTest::keyClick(w.field, Qt::Key_Tab);
        QTRY_COMPARE(recorder.messages.size(), 1);
        QVERIFY(w.field->hasFocus());
    }

    QTest::keyClick(w.field, Qt::Key_Escape);
    QCOMPARE(w.field->text(), initial);
    // After Escape the field counts as not edited, so it lets the focus go without a message even
    // when it is empty.
    QTest::keyClick(w.field, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QVERIFY(w.other->hasFocus());
    QCOMPARE(recorder.messages.size(), leaveFirst ? 1 : 0);
}

void TestFieldsMaskEdit::badMaskRefused()
{
    MaskEdit field(kHexByteMask);
    field.setText(QStringLiteral("12"));
    // Differs from the current mask only in the middle part, 1 for 0. The refusal returns false
    // and must leave both the old mask and the text in place.
    QVERIFY(!field.setEditMask(QStringLiteral("\\0x>aa;1;_")));
    QCOMPARE(field.editMask(), kHexByteMask);
    QCOMPARE(field.text(), QStringLiteral("12"));
}

QTEST_MAIN(TestFieldsMaskEdit)
#include "test_fields_mask_edit.moc"
