#include "random_user.h"

#include "app/about_box.h"
#include "e2e_fixture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <algorithm>

namespace {

bool isControl(QWidget *widget)
{
    if (qobject_cast<QPushButton *>(widget) || qobject_cast<QCheckBox *>(widget)
        || qobject_cast<QRadioButton *>(widget) || qobject_cast<QTabBar *>(widget)
        || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
        return true;
    // The line edit inside a combo box or a spin box is its owner's.
    QWidget *owner = widget->parentWidget();
    return qobject_cast<QLineEdit *>(widget) && !qobject_cast<QComboBox *>(owner)
        && !qobject_cast<QAbstractSpinBox *>(owner);
}

void collectCommands(const QList<QAction *> &actions, std::vector<QAction *> &out)
{
    for (QAction *action : actions) {
        if (action->menu())
            collectCommands(action->menu()->actions(), out);
        else if (!action->isSeparator())
            out.push_back(action);
    }
}

struct Chord
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Editing and navigation keys, and the clipboard and selection chords. No Alt and no F10: they
// would walk the menu bar to Exit.
const std::vector<Chord> kKeys = {
    {Qt::Key_Backspace, Qt::NoModifier},  {Qt::Key_Delete, Qt::NoModifier},
    {Qt::Key_Left, Qt::NoModifier},       {Qt::Key_Right, Qt::NoModifier},
    {Qt::Key_Up, Qt::NoModifier},         {Qt::Key_Down, Qt::NoModifier},
    {Qt::Key_Home, Qt::NoModifier},       {Qt::Key_End, Qt::NoModifier},
    {Qt::Key_PageUp, Qt::NoModifier},     {Qt::Key_PageDown, Qt::NoModifier},
    {Qt::Key_Insert, Qt::NoModifier},     {Qt::Key_Escape, Qt::NoModifier},
    {Qt::Key_Return, Qt::NoModifier},     {Qt::Key_Enter, Qt::KeypadModifier},
    {Qt::Key_Space, Qt::NoModifier},      {Qt::Key_Tab, Qt::NoModifier},
    {Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_A, Qt::ControlModifier},
    {Qt::Key_C, Qt::ControlModifier},     {Qt::Key_V, Qt::ControlModifier},
    {Qt::Key_X, Qt::ControlModifier},     {Qt::Key_Z, Qt::ControlModifier},
    {Qt::Key_Left, Qt::ShiftModifier},    {Qt::Key_Right, Qt::ShiftModifier},
    {Qt::Key_Home, Qt::ShiftModifier},    {Qt::Key_End, Qt::ShiftModifier},
};

const QString kHexDigits = QStringLiteral("0123456789ABCDEFabcdef");
// What no hex or binary field takes, keyboard layouts included.
const QString kOtherCharacters = QStringLiteral("GgXxZz -+.,;:/\\'\"#_~!ЖжÄé€");

} // namespace

RandomUser::RandomUser(E2eFixture &fixture, std::mt19937 &rng)
    : m_fixture(fixture)
    , m_rng(rng)
{
    veskor::TForm1 &form = fixture.form();
    for (QWidget *widget : form.findChildren<QWidget *>()) {
        // Children of the form that are windows of their own (the About box) are not the form.
        if (widget->window() == &form && isControl(widget) && !leftAlone(widget))
            m_controls.push_back(widget);
    }
    std::vector<QAction *> commands;
    collectCommands(form.menuBar()->actions(), commands);
    // Not the log's own items: saving and replaying ask for a file in a dialog of their own,
    // and the times change every line the test reads back.
    const std::vector<QAction *> notHere {form.Exit1,    form.VT51201,    form.VT53401,
                                          form.SaveLog1, form.ReplayLog1, form.Timestamps1};
    for (QAction *action : commands) {
        if (std::ranges::find(notHere, action) == notHere.end())
            m_menuItems.push_back(action);
    }

    // "Clear log" by any means (a click, Space with the focus on it): what the pane held is
    // taken when the button lets go, right before it clears, with nothing logged in between.
    QAbstractButton *clear = form.Button37;
    QObject::connect(clear, &QAbstractButton::released, &m_connections,
                     [this] { m_beforeClear = m_fixture.log(); });
    QObject::connect(clear, &QAbstractButton::clicked, &m_connections, [this] {
        m_clearedLog += m_beforeClear;
        m_beforeClear.clear();
    });
}

bool RandomUser::leftAlone(const QWidget *widget) const
{
    // Button1 and ComboBox1: the session and its port are the test's.
    return widget && m_fixture.form().GroupBox1->isAncestorOf(widget);
}

void RandomUser::act()
{
    veskor::TForm1 &form = m_fixture.form();
    if (pick(0, 19) == 0) {
        std::vector<QAction *> enabled;
        for (QAction *action : m_menuItems) {
            if (action->isEnabled())
                enabled.push_back(action);
        }
        if (!enabled.empty())
            pickFrom(enabled)->trigger();
    } else {
        std::vector<QWidget *> inSight;
        for (QWidget *control : m_controls) {
            if (control->isVisible() && control->isEnabled() && !control->visibleRegion().isEmpty())
                inSight.push_back(control);
        }
        if (!inSight.empty())
            actOn(pickFrom(inSight));
    }
    if (form.AboutBox->isVisible()) {
        form.AboutBox->OKButton->click();
        form.activateWindow();
    }
}

void RandomUser::actOn(QWidget *control)
{
    if (auto *tabs = qobject_cast<QTabBar *>(control)) {
        std::vector<int> shown;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->isTabVisible(i) && tabs->isTabEnabled(i))
                shown.push_back(i);
        }
        if (!shown.empty())
            clickAt(tabs, tabs->tabRect(pickFrom(shown)).center());
    } else {
        clickAt(control, {pick(0, control->width() - 1), pick(0, control->height() - 1)});
    }
    if (pick(0, 2) == 0)
        typeKeys(pick(1, 8));
}

void RandomUser::clickAt(QWidget *widget, QPoint point)
{
    veskor::TForm1 &form = m_fixture.form();
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(&form, point));
}

void RandomUser::typeKeys(int count)
{
    for (int i = 0; i < count; ++i) {
        // Tab may have moved the focus onto the port selector or Connect/Disconnect.
        if (leftAlone(QApplication::focusWidget()))
            return;
        typeRandomKey();
    }
}

void RandomUser::typeRandomKey()
{
    QWindow *window = m_fixture.form().windowHandle();
    const int kind = pick(0, 9);
    if (kind < 4) {
        QTest::keyClick(window, pickChar(kHexDigits).toLatin1());
    } else if (kind < 5) {
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown,
                            QString(pickChar(kOtherCharacters)), Qt::NoModifier);
    } else if (kind < 9) {
        const Chord &chord = pickFrom(kKeys);
        QTest::keyClick(window, chord.key, chord.modifiers);
    } else if (pick(0, 1) == 0) {
        QApplication::clipboard()->setText(randomText(pick(1, 12)));
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    } else {
        // Text committed in one go, as an input method does.
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, randomText(pick(2, 12)),
                            Qt::NoModifier);
    }
}

QChar RandomUser::pickChar(const QString &from)
{
    return from.at(pick(0, static_cast<int>(from.size()) - 1));
}

QString RandomUser::randomText(int length)
{
    static const QString kAlphabet = kHexDigits + kOtherCharacters + QStringLiteral("0x  \t");
    QString text;
    for (int i = 0; i < length; ++i)
        text += pickChar(kAlphabet);
    return text;
}
