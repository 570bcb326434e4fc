/*
 * Builds a page of command buttons, one hex byte field and six two-way line selectors, and turns
 * each button click into a command for the gateway. Most handlers send fixed bytes; only
 * Button59Click and Button66Click read the page's inputs, and both first check that the port is
 * open. Choosing a line level sends nothing by itself: the choices go out together when Button59
 * is clicked. No handler writes back to the selectors, so they show what the user picked and not
 * the state of the lines.
 */
#include "hvp_avr_page.h"

#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/mask_edit.h"
#include "io_frames.h"
#include "page_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;
using pages::named;
using pages::numbered;

HvpAvrPage::HvpAvrPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet6", parent)
    , m_context(context)
{
    QWidget *page = content();
    Label1 = named(child<QLabel>("High Voltage Parallel AVR Programming", page), "Label1");
    Button56 = makeButton("Button56", "Set Init State", page);
    Button57 = makeButton("Button57", "Enter Program Mode", page);
    Button58 = makeButton("Button58", "Exit Program Mode", page);
    Button62 = makeButton("Button62", "Pagel Positive Pulse", page);
    Button63 = makeButton("Button63", "XTAL Positive Pulse", page);
    Button64 = makeButton("Button64", "WR Negative Pulse", page);
    Button65 = makeButton("Button65", "Read Data", page);
    Button66 = makeButton("Button66", "Set Data", page);
    MaskEdit16 = pages::makeHexField("MaskEdit16", pages::kHexByteMask, page);
    Button59 = makeButton("Button59", "Set XA / BS / OE / WR", page);
    Button60 = makeButton("Button60", "WR Neg Pulse (10 ms)", page);
    Button61 = makeButton("Button61", "WR Neg Pulse (1.5 ms)", page);

    // The radio number passed is that of the "0" button, and the "1" button gets the next one. The
    // two members given must therefore be a consecutive pair, and the next group starts two
    // higher. These calls must also precede the layout code below, which uses the pointers they
    // set.
    GroupBox17 = buildLineGroup("XA1", 17, 22, RadioButton22, RadioButton23);
    GroupBox18 = buildLineGroup("XA0", 18, 24, RadioButton24, RadioButton25);
    GroupBox19 = buildLineGroup("BS2", 19, 26, RadioButton26, RadioButton27);
    GroupBox20 = buildLineGroup("BS1", 20, 28, RadioButton28, RadioButton29);
    GroupBox21 = buildLineGroup("OE", 21, 30, RadioButton30, RadioButton31);
    GroupBox22 = buildLineGroup("WR", 22, 32, RadioButton32, RadioButton33);

    // Left: the title, two columns of three buttons, then the data row.
    auto *left = child<QVBoxLayout>();
    left->addWidget(Label1);
    auto *steps = child<QGridLayout>();
    steps->addWidget(Button56, 0, 0);
    steps->addWidget(Button57, 1, 0);
    steps->addWidget(Button58, 2, 0);
    steps->addWidget(Button62, 0, 1);
    steps->addWidget(Button63, 1, 1);
    steps->addWidget(Button64, 2, 1);
    left->addLayout(steps);
    auto *dataRow = child<QHBoxLayout>();
    dataRow->addWidget(Button65);
    dataRow->addWidget(Button66);
    dataRow->addWidget(MaskEdit16);
    dataRow->addStretch();
    left->addLayout(dataRow);
    left->addStretch();

    // Middle: the line setting above the two timed WR pulses.
    auto *middle = child<QVBoxLayout>();
    middle->addWidget(Button59);
    middle->addWidget(Button60);
    middle->addWidget(Button61);
    middle->addStretch();

    // Right: OE, XA1, BS2 above WR, XA0, BS1.
    auto *lines = child<QGridLayout>();
    lines->addWidget(GroupBox21, 0, 0);
    lines->addWidget(GroupBox17, 0, 1);
    lines->addWidget(GroupBox19, 0, 2);
    lines->addWidget(GroupBox22, 1, 0);
    lines->addWidget(GroupBox18, 1, 1);
    lines->addWidget(GroupBox20, 1, 2);
    auto *right = child<QVBoxLayout>();
    right->addLayout(lines);
    right->addStretch();

    // Created on the page, so this is the page's own layout. The left, middle and right columns
    // were made without a parent and belong to it once added. The stretch before the last column
    // takes the spare width and keeps the line selectors at the right edge.
    auto *columns = child<QHBoxLayout>(page);
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addStretch();
    columns->addLayout(right);

    // Button56 and Button58 share one handler, so ten handlers serve eleven buttons.
    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button56, &HvpAvrPage::Button56Click},
                           {Button58, &HvpAvrPage::Button56Click},
                           {Button57, &HvpAvrPage::Button57Click},
                           {Button59, &HvpAvrPage::Button59Click},
                           {Button60, &HvpAvrPage::Button60Click},
                           {Button61, &HvpAvrPage::Button61Click},
                           {Button62, &HvpAvrPage::Button62Click},
                           {Button63, &HvpAvrPage::Button63Click},
                           {Button64, &HvpAvrPage::Button64Click},
                           {Button65, &HvpAvrPage::Button65Click},
                           {Button66, &HvpAvrPage::Button66Click},
                       });
}

// Returns the box and sets the caller's two members through the reference parameters. For "XA1",
// group 17 and radio 22 it makes GroupBox17 with RadioButton22 for "0" and RadioButton23 for "1".
QGroupBox *HvpAvrPage::buildLineGroup(const char *caption, int group, int radio, QRadioButton *&low,
                                      QRadioButton *&high)
{
    auto *box = named(child<QGroupBox>(QString::fromLatin1(caption), content()),
                      numbered("GroupBox", group));
    // Both buttons have the box as parent, and radio buttons exclude each other among siblings, so
    // each line is chosen independently of the other five.
    low = named(child<QRadioButton>("0", box), numbered("RadioButton", radio));
    high = named(child<QRadioButton>("1", box), numbered("RadioButton", radio + 1));
    // One button is checked from the start, which is why Button59Click need only ask the "1"
    // button: unchecked means 0. Nothing is connected to the radio buttons, so this sends no
    // command.
    low->setChecked(true);
    auto *row = child<QHBoxLayout>(box);
    row->addWidget(low);
    row->addWidget(high);
    return box;
}

// Serves "Set Init State" and "Exit Program Mode" alike: leaving the mode sends the same frame, so
// a change to that constant affects both buttons. The line selectors keep their setting, and the
// next Button59 click sends it again.
void HvpAvrPage::Button56Click()
{
    IssueCommand(m_context, io::kHvpInitStateFrame);
}

void HvpAvrPage::Button57Click()
{
    // Two bytes: the code shared by the extended commands, then the one that selects the action.
    // The pulse buttons below use the same form.
    SendCommand(m_context, {cmd::cmdExtended, cmd::extHvpEnter});
}

void HvpAvrPage::Button59Click()
{
    if (!CheckPortOpen(m_context))
        return;
    // All six levels go into one frame, so changing a single line restates the other five as well.
    // With only XA1 set to 1, xa1 is true and the rest are false.
    io::HvpControlLines lines;
    lines.xa1 = RadioButton23->isChecked();
    lines.xa0 = RadioButton25->isChecked();
    lines.bs2 = RadioButton27->isChecked();
    lines.bs1 = RadioButton29->isChecked();
    lines.oe = RadioButton31->isChecked();
    lines.wr = RadioButton33->isChecked();
    IssueCommand(m_context, io::hvpControlFrame(lines));
}

void HvpAvrPage::Button60Click()
{
    // The pulse length is part of the command code, not an argument, so another duration would
    // need a code of its own.
    SendCommand(m_context, {cmd::cmdExtended, cmd::extWrPulse10ms});
}

void HvpAvrPage::Button61Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extWrPulse1500us});
}

void HvpAvrPage::Button62Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPagelPulse});
}

void HvpAvrPage::Button63Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extXtalPulse});
}

void HvpAvrPage::Button64Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extWrPulse});
}

void HvpAvrPage::Button65Click()
{
    // The data pins are only shown in the log: the frame goes as it stands, without the flag the
    // index gives the PIN read, so the port B PIN field stays as it is.
    IssueCommand(m_context, {cmd::cmdReadPinB});
}

void HvpAvrPage::Button66Click()
{
    // Checked before the field is read, so with the port closed no frame is built from it.
    if (!CheckPortOpen(m_context))
        return;
    // "Set Data" is the port B write and "Read Data" the port B pin read, so both buttons work on
    // the same port. This is the one command on the page sent with an explicit model argument.
    SendCommand(m_context, {cmd::cmdSetPortB, pages::hexFieldArgument(*MaskEdit16)},
                cmd::Models::VT5340);
}

} // namespace veskor
