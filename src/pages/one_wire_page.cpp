#include "one_wire_page.h"

#include "bus_frames.h"
#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"
#include "fields/str_to_int.h"
#include "page_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;

OneWirePage::OneWirePage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet3", parent)
    , m_context(context)
{
    QWidget *page = content();
    Button22 = makeButton("Button22", "Send RESET", page);
    Button23 = makeButton("Button23", "Send Byte", page);
    MaskEdit2 = pages::makeHexField("MaskEdit2", pages::kHexByteMask, page);
    MaskEdit2->setText("00");
    Button24 = makeButton("Button24", "Read Byte", page);
    Button25 = makeButton("Button25", "Send Bit", page);
    MaskEdit3 = pages::makeMaskEdit("MaskEdit3", "0;0;_", page);
    MaskEdit3->setText("0");
    Button26 = makeButton("Button26", "Read Bit", page);
    buildPanel5();

    auto *row = child<QHBoxLayout>();
    row->addWidget(Button22);
    row->addWidget(Button23);
    row->addWidget(MaskEdit2);
    row->addWidget(Button24);
    row->addWidget(Button25);
    row->addWidget(MaskEdit3);
    row->addWidget(Button26);
    row->addStretch();
    auto *column = child<QVBoxLayout>(page);
    column->addLayout(row);
    column->addWidget(Panel5, 1);
    // Takes the space only while Panel5 is hidden, so the row stays at the top for VT-5120.
    column->addStretch(0);

    pages::setKeyHandlers(*MaskEdit3, this, &OneWirePage::MaskEdit3KeyPress,
                          &OneWirePage::MaskEdit3KeyDown);
    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button22, &OneWirePage::Button22Click},
                           {Button23, &OneWirePage::Button23Click},
                           {Button24, &OneWirePage::Button24Click},
                           {Button25, &OneWirePage::Button25Click},
                           {Button26, &OneWirePage::Button26Click},
                           {Button80, &OneWirePage::Button80Click},
                           {Button81, &OneWirePage::Button81Click},
                           {Button82, &OneWirePage::Button82Click},
                           {Button83, &OneWirePage::Button83Click},
                           {Button84, &OneWirePage::Button84Click},
                           {Button85, &OneWirePage::Button85Click},
                       });
}

void OneWirePage::buildPanel5()
{
    Panel5 = pages::makePanel("Panel5", content());
    Button80 = makeButton("Button80", "Load Times 1-Wire", Panel5);
    // No text at start: nine empty groups until the user types the table.
    MaskEdit18 = pages::makeHexField("MaskEdit18",
                                     "\\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa "
                                     "\\0x>aa \\0x>aa;0;_",
                                     Panel5);
    Button81 = makeButton("Button81", "Read Times 1-Wire", Panel5);
    Button82 = makeButton("Button82", "Send Byte with Strong Pull-Up", Panel5);
    Button83 = makeButton("Button83", "Clear Strong Pull-Up", Panel5);
    Button84 = makeButton("Button84", "Get 580 us Pulse", Panel5);
    Button85 = makeButton("Button85", "Get 110 ms Pulse", Panel5);

    auto *times = child<QHBoxLayout>();
    times->addWidget(Button80);
    times->addWidget(MaskEdit18);
    times->addWidget(Button81);
    times->addStretch();
    auto *pullUp = child<QHBoxLayout>();
    pullUp->addWidget(Button82);
    pullUp->addWidget(Button83);
    pullUp->addSpacing(4 * Button83->fontMetrics().averageCharWidth());
    pullUp->addWidget(Button84);
    pullUp->addWidget(Button85);
    pullUp->addStretch();
    auto *column = child<QVBoxLayout>(Panel5);
    column->addLayout(times);
    column->addLayout(pullUp);
    column->addStretch();
}

// The character is changed in place, which is how the verdict gets back to MaskEdit: '1' passes as
// it is, '7' becomes a null QChar.
void OneWirePage::MaskEdit3KeyPress(MaskEdit & /*sender*/, QChar &key)
{
    if (key != u'0' && key != u'1')
        key = QChar();
}

// The bit is changed by typing over it, as in the hex fields.
void OneWirePage::MaskEdit3KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift)
{
    MaskEdit1KeyDown(sender, key, shift);
}

// Shared by Button23Click and Button82Click, which pass different codes for the same byte field.
// The port is checked before the field is read, so no frame is built when that check fails.
void OneWirePage::sendByteOfMaskEdit2(uint8_t code)
{
    if (!CheckPortOpen(m_context))
        return;
    SendCommand(m_context, bus::byteFrame(code, MaskEdit2->text()));
}

void OneWirePage::Button22Click()
{
    SendCommand(m_context, {cmd::cmdOwReset});
}

void OneWirePage::Button23Click()
{
    sendByteOfMaskEdit2(cmd::cmdOwSendByte);
}

void OneWirePage::Button24Click()
{
    SendCommand(m_context, {cmd::cmdOwReadByte});
}

void OneWirePage::Button25Click()
{
    if (!CheckPortOpen(m_context))
        return;
    // StrToInt yields no value when the text is not a number, and then nothing is sent.
    const std::optional<int> bit = fields::StrToInt(MaskEdit3->text());
    if (!bit)
        return;
    SendCommand(m_context, {cmd::cmdOwSendBit, bus::oneWireBitArgument(*bit)});
}

void OneWirePage::Button26Click()
{
    SendCommand(m_context, {cmd::cmdOwReadBit});
}

void OneWirePage::Button80Click()
{
    if (!CheckPortOpen(m_context))
        return;
    // The nine groups go over as one text, blank ones included; what a blank group means in the
    // frame is settled in oneWireTimesFrame, not here.
    SendCommand(m_context, bus::oneWireTimesFrame(MaskEdit18->text()));
}

void OneWirePage::Button81Click()
{
    SendCommand(m_context, {cmd::cmdOwReadTimes});
}

// Takes its byte from MaskEdit2 in the upper row, not from the timing table in its own panel.
void OneWirePage::Button82Click()
{
    sendByteOfMaskEdit2(cmd::cmdOwSendBytePullUp);
}

void OneWirePage::Button83Click()
{
    SendCommand(m_context, {cmd::cmdOwPullUpOff});
}

void OneWirePage::Button84Click()
{
    SendCommand(m_context, {cmd::cmdOwPulse580us});
}

void OneWirePage::Button85Click()
{
    SendCommand(m_context, {cmd::cmdOwPulse110ms});
}

} // namespace veskor
