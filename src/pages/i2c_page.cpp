#include "i2c_page.h"

#include "bus_frames.h"
#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/mask_edit.h"
#include "page_widgets.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace veskor {

using pages::makeButton;

I2cPage::I2cPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet1", parent)
    , m_context(context)
{
    QWidget *page = content();
    Button14 = makeButton("Button14", "Send START", page);
    Button15 = makeButton("Button15", "Send STOP", page);
    Button16 = makeButton("Button16", "Send Byte", page);
    MaskEdit1 = pages::makeHexField("MaskEdit1", pages::kHexByteMask, page);
    MaskEdit1->setText("00");
    Button17 = makeButton("Button17", "Read Byte with ACK", page);
    Button18 = makeButton("Button18", "Read Byte without ACK", page);
    Button19 = makeButton("Button19", "Set CS", page);
    Button20 = makeButton("Button20", "Clear CS", page);
    Button21 = makeButton("Button21", "Read CS", page);
    Edit2 = pages::makeStateField("Edit2", page);
    Edit2->setAccessibleName(QStringLiteral("CS"));

    // Two rows of five columns; each column pairs a command with its partner or its field.
    auto *grid = child<QGridLayout>(page);
    grid->addWidget(Button14, 0, 0);
    grid->addWidget(Button15, 1, 0);
    grid->addWidget(Button16, 0, 1);
    grid->addWidget(MaskEdit1, 1, 1, Qt::AlignHCenter);
    grid->addWidget(Button17, 0, 2);
    grid->addWidget(Button18, 1, 2);
    grid->addWidget(Button19, 0, 3);
    grid->addWidget(Button20, 1, 3);
    grid->addWidget(Button21, 0, 4);
    grid->addWidget(Edit2, 1, 4, Qt::AlignHCenter);
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(2, 1);
    // The plain commands share one width; the two reads of a byte have longer captions.
    const int plainWidth = Button21->fontMetrics().horizontalAdvance(QStringLiteral("Send START"))
        + 3 * Button21->fontMetrics().averageCharWidth();
    for (int column : {0, 1, 3, 4})
        grid->setColumnMinimumWidth(column, plainWidth);

    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button14, &I2cPage::Button14Click},
                           {Button15, &I2cPage::Button15Click},
                           {Button16, &I2cPage::Button16Click},
                           {Button17, &I2cPage::Button17Click},
                           {Button18, &I2cPage::Button18Click},
                           {Button19, &I2cPage::Button19Click},
                           {Button20, &I2cPage::Button20Click},
                           {Button21, &I2cPage::Button21Click},
                       });
    RegisterReplyDecoder(
        context, cmd::cmdCsRead, cmd::Models::Both, [this] { decodeReadCs(); }, Edit2->objectName(),
        pages::describeDecoded({Edit2}));
}

void I2cPage::Button14Click()
{
    SendCommand(m_context, {cmd::cmdI2cStart});
}

void I2cPage::Button15Click()
{
    SendCommand(m_context, {cmd::cmdI2cStop});
}

void I2cPage::Button16Click()
{
    if (!CheckPortOpen(m_context))
        return;
    // With 3C in the field the frame is the code followed by 0x3C. An incomplete field gives a
    // zero byte instead, so the frame keeps its two bytes.
    SendCommand(m_context, bus::byteFrame(cmd::cmdI2cSendByte, MaskEdit1->text()));
}

// In I2C, acknowledging a byte tells the device that more will be read; Button18Click is for the
// last byte, before STOP.
void I2cPage::Button17Click()
{
    SendCommand(m_context, {cmd::cmdI2cReadAck});
}

void I2cPage::Button18Click()
{
    SendCommand(m_context, {cmd::cmdI2cReadNack});
}

void I2cPage::Button19Click()
{
    SendCommand(m_context, {cmd::cmdCsSet});
}

void I2cPage::Button20Click()
{
    SendCommand(m_context, {cmd::cmdCsClear});
}

void I2cPage::Button21Click()
{
    SendCommand(m_context, {cmd::cmdCsRead});
}

// 0x0F shows as 0 and 0x8F as 1. Any other reply shows Error, which replaces the earlier level
// rather than leaving an outdated one in view.
void I2cPage::decodeReadCs()
{
    Edit2->setText(bus::lineStateText(m_context.state.RxBuf[0]));
}

} // namespace veskor
