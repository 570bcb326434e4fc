#include "spi_page.h"

#include "bus_frames.h"
#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"
#include "fields/str_to_int.h"
#include "page_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;
using pages::named;

namespace {

// SpiMode bits.
constexpr uint8_t kHighBitFirst = 0x04;
constexpr uint8_t kCpol = 0x02;
constexpr uint8_t kCpha = 0x01;

// A radio pair in its own panel, the 0 choice above the 1 choice: the panel keeps the pair
// exclusive without touching the other pairs.
QFrame *radioPair(const char *panelName, QWidget *parent, QRadioButton *&zero, const char *zeroName,
                  const QString &zeroCaption, QRadioButton *&one, const char *oneName,
                  const QString &oneCaption)
{
    QFrame *panel = pages::makePanel(panelName, parent);
    zero = named(child<QRadioButton>(zeroCaption, panel), zeroName);
    one = named(child<QRadioButton>(oneCaption, panel), oneName);
    auto *column = child<QVBoxLayout>(panel);
    column->setContentsMargins(6, 4, 6, 4);
    column->addWidget(zero);
    column->addWidget(one);
    zero->setChecked(true);
    return panel;
}

// Two buttons side by side under a field, as narrow as their captions allow.
QHBoxLayout *buttonPair(QPushButton *left, QPushButton *right)
{
    for (QPushButton *b : {left, right}) {
        b->setMinimumWidth(0);
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text())
                         + 4 * b->fontMetrics().averageCharWidth());
    }
    auto *row = child<QHBoxLayout>();
    row->setSpacing(4);
    row->addWidget(left);
    row->addWidget(right);
    return row;
}

} // namespace

SpiPage::SpiPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet2", parent)
    , m_context(context)
{
    buildConfigGroup();
    buildPacketControls();
    connectHandlers();

    RegisterReplyDecoder(
        context, cmd::cmdSpiReadConfig, cmd::Models::Both, [this] { decodeReadConfig(); },
        MaskEdit4->objectName(), pages::describeDecoded({MaskEdit4}));
    RegisterReplyDecoder(
        context, cmd::cmdSpiReadPacketSize, cmd::Models::Both, [this] { decodeReadPacketSize(); },
        MaskEdit5->objectName(), pages::describeDecoded({MaskEdit5}));
    RegisterReplyDecoder(
        context, cmd::cmdSsRead, cmd::Models::Both, [this] { decodeReadSs(); }, Edit3->objectName(),
        pages::describeDecoded({Edit3}));
}

void SpiPage::buildConfigGroup()
{
    GroupBox13 = named(child<QGroupBox>(" SPI Config ", content()), "GroupBox13");
    Panel1 = radioPair("Panel1", GroupBox13, RadioButton16, "RadioButton16", "Low bit first",
                       RadioButton17, "RadioButton17", "High bit first");
    Panel2 = radioPair("Panel2", GroupBox13, RadioButton18, "RadioButton18", "CPOL=0",
                       RadioButton19, "RadioButton19", "CPOL=1");
    Panel3 = radioPair("Panel3", GroupBox13, RadioButton20, "RadioButton20", "CPHA=0",
                       RadioButton21, "RadioButton21", "CPHA=1");
    MaskEdit4 = pages::makeMaskEdit("MaskEdit4", "\\Mode:>0;0;_", GroupBox13);
    MaskEdit4->setText("0");
    Button27 = makeButton("Button27", "Load", GroupBox13);
    Button28 = makeButton("Button28", "Read", GroupBox13);

    auto *modeColumn = child<QVBoxLayout>();
    modeColumn->addWidget(MaskEdit4, 0, Qt::AlignHCenter);
    modeColumn->addLayout(buttonPair(Button27, Button28));
    auto *row = child<QHBoxLayout>(GroupBox13);
    row->addWidget(Panel1);
    row->addWidget(Panel2);
    row->addWidget(Panel3);
    row->addLayout(modeColumn);
}

void SpiPage::buildPacketControls()
{
    QWidget *page = content();
    GroupBox14 = named(child<QGroupBox>(" Packet Size ", page), "GroupBox14");
    MaskEdit5 = pages::makeMaskEdit("MaskEdit5", "00;0;_", GroupBox14);
    MaskEdit5->setText("01");
    Button29 = makeButton("Button29", "Load", GroupBox14);
    Button30 = makeButton("Button30", "Read", GroupBox14);
    auto *sizeColumn = child<QVBoxLayout>(GroupBox14);
    sizeColumn->addWidget(MaskEdit5, 0, Qt::AlignHCenter);
    sizeColumn->addLayout(buttonPair(Button29, Button30));

    Button31 = makeButton("Button31", "Set SS", page);
    Button32 = makeButton("Button32", "Clear SS", page);
    Button33 = makeButton("Button33", "Read SS", page);
    Edit3 = pages::makeStateField("Edit3", page);
    Edit3->setAccessibleName(QStringLiteral("SS"));
    Button34 = makeButton("Button34", "Load Packet", page);
    MaskEdit6 = pages::makeHexField(
        "MaskEdit6", "\\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa \\0x>aa;0;_", page);
    MaskEdit6->setText("0000000000000000");
    Button35 = makeButton("Button35", "Read Packet", page);
    Button36 = makeButton("Button36", "Start Change", page);

    Panel4 = pages::makePanel("Panel4", page);
    Button53 = makeButton("Button53", "Read Sign Paket", Panel4);
    Button54 = makeButton("Button54", "Fast Read Paket", Panel4);
    Button55 = makeButton("Button55", "Fast Send Paket", Panel4);
    auto *fastColumn = child<QVBoxLayout>(Panel4);
    fastColumn->addWidget(Button53);
    fastColumn->addWidget(Button54);
    fastColumn->addWidget(Button55);
    fastColumn->addStretch();

    auto *ssColumn = child<QVBoxLayout>();
    ssColumn->addWidget(Button31);
    ssColumn->addWidget(Button32);
    ssColumn->addStretch();
    auto *readSsColumn = child<QVBoxLayout>();
    readSsColumn->addWidget(Button33);
    readSsColumn->addWidget(Edit3, 0, Qt::AlignHCenter);
    readSsColumn->addStretch();

    auto *top = child<QHBoxLayout>();
    top->addWidget(GroupBox13, 0, Qt::AlignTop);
    top->addWidget(GroupBox14, 0, Qt::AlignTop);
    top->addLayout(ssColumn);
    top->addLayout(readSsColumn);
    top->addStretch();

    auto *bottom = child<QHBoxLayout>();
    bottom->addWidget(Button34);
    bottom->addWidget(MaskEdit6);
    bottom->addWidget(Button35);
    bottom->addWidget(Button36);
    bottom->addStretch();

    // The fast packet commands stand at the right edge beside both rows, so hiding them for
    // VT-5120 leaves the rest of the page where it was.
    auto *grid = child<QGridLayout>(page);
    grid->addLayout(top, 0, 0);
    grid->addLayout(bottom, 1, 0);
    grid->addWidget(Panel4, 0, 1, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);
}

void SpiPage::connectHandlers()
{
    // A radio button's handler runs when it becomes selected, by a click or from code; one
    // that is selected already runs nothing.
    const auto onSelect = [this](QRadioButton *button, void (SpiPage::*handler)()) {
        // Listens to toggled, not clicked, because setChecked in MaskEdit4KeyPress and
        // decodeReadConfig emits only the former. The button that loses the selection emits
        // toggled too, with false, and is ignored.
        connect(button, &QRadioButton::toggled, this, [this, handler](bool selected) {
            if (selected)
                (this->*handler)();
        });
    };
    onSelect(RadioButton16, &SpiPage::RadioButton16Click);
    onSelect(RadioButton17, &SpiPage::RadioButton17Click);
    onSelect(RadioButton18, &SpiPage::RadioButton18Click);
    onSelect(RadioButton19, &SpiPage::RadioButton19Click);
    onSelect(RadioButton20, &SpiPage::RadioButton20Click);
    onSelect(RadioButton21, &SpiPage::RadioButton21Click);

    pages::setKeyHandlers(*MaskEdit4, this, &SpiPage::MaskEdit4KeyPress,
                          &SpiPage::MaskEdit4KeyDown);
    pages::setKeyHandlers(*MaskEdit5, this, &SpiPage::MaskEdit5KeyPress,
                          &SpiPage::MaskEdit5KeyDown);

    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button27, &SpiPage::Button27Click},
                           {Button28, &SpiPage::Button28Click},
                           {Button29, &SpiPage::Button29Click},
                           {Button30, &SpiPage::Button30Click},
                           {Button31, &SpiPage::Button31Click},
                           {Button32, &SpiPage::Button32Click},
                           {Button33, &SpiPage::Button33Click},
                           {Button34, &SpiPage::Button34Click},
                           {Button35, &SpiPage::Button35Click},
                           {Button36, &SpiPage::Button36Click},
                           {Button53, &SpiPage::Button53Click},
                           {Button54, &SpiPage::Button54Click},
                           {Button55, &SpiPage::Button55Click},
                       });
}

// Writes the digit for the mode held in SpiMode. This can be a choice made on the page that has
// not been sent to the gateway yet.
void SpiPage::ShowSpiMode()
{
    MaskEdit4->setText(QString::number(bus::spiModeNumber(m_context.state.SpiMode)));
}

// Each AND clears the one bit of its pair and keeps the other two: bits 7..3 are always 0.
void SpiPage::RadioButton16Click()
{
    // 0x07 & 0x03 gives 0x03. ShowSpiMode is not called, as the digit typed in that field stands
    // for CPOL and CPHA alone.
    m_context.state.SpiMode &= kCpol | kCpha;
}

// Setting needs only the pair's own bit: 0x03 | 0x04 gives 0x07.
void SpiPage::RadioButton17Click()
{
    m_context.state.SpiMode |= kHighBitFirst;
}

void SpiPage::RadioButton18Click()
{
    // 0x07 & 0x05 gives 0x05: CPOL is cleared, bit order and CPHA stay.
    m_context.state.SpiMode &= kHighBitFirst | kCpha;
    ShowSpiMode();
}

void SpiPage::RadioButton19Click()
{
    m_context.state.SpiMode |= kCpol;
    ShowSpiMode();
}

void SpiPage::RadioButton20Click()
{
    m_context.state.SpiMode &= kHighBitFirst | kCpol;
    ShowSpiMode();
}

void SpiPage::RadioButton21Click()
{
    m_context.state.SpiMode |= kCpha;
    ShowSpiMode();
}

// A mode digit selects its CPOL choice, then its CPHA choice; the click handlers of the buttons
// that change update SpiMode and the field. The digit then reaches the field, where it matches
// what the handlers wrote. Bit order is never touched by typing.
void SpiPage::MaskEdit4KeyPress(MaskEdit & /*sender*/, QChar &key)
{
    // The range check comes first, so a rejected key changes neither the buttons nor SpiMode, and
    // the subtraction below stays within 0 to 3.
    const char16_t c = key.unicode();
    if (c < u'0' || c > u'3') {
        key = QChar();
        return;
    }
    // With SpiMode at 0x04 and both 0 choices selected, typing 3 selects RadioButton19, giving
    // 0x06, then RadioButton21, giving 0x07. Typing 1 instead changes only the CPHA pair, as
    // RadioButton18 is selected already.
    const int mode = c - u'0';
    ((mode & kCpol) != 0 ? RadioButton19 : RadioButton18)->setChecked(true);
    ((mode & kCpha) != 0 ? RadioButton21 : RadioButton20)->setChecked(true);
}

// The digit fields are edited by typing over, like the hex fields.
void SpiPage::MaskEdit4KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift)
{
    MaskEdit1KeyDown(sender, key, shift);
}

void SpiPage::MaskEdit5KeyPress(MaskEdit & /*sender*/, QChar &key)
{
    if (key < u'0' || key > u'9')
        key = QChar();
}

void SpiPage::MaskEdit5KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift)
{
    MaskEdit1KeyDown(sender, key, shift);
}

void SpiPage::Button27Click()
{
    // The byte comes from SpiMode, not from the mode field, which lacks the bit order: high bit
    // first with CPOL=1 and CPHA=0 is sent as 0x06.
    SendCommand(m_context, {cmd::cmdSpiSetConfig, m_context.state.SpiMode});
}

void SpiPage::Button28Click()
{
    SendCommand(m_context, {cmd::cmdSpiReadConfig});
}

void SpiPage::Button29Click()
{
    if (!CheckPortOpen(m_context))
        return;
    const std::optional<int> value = fields::StrToInt(MaskEdit5->text());
    if (!value)
        return;
    // The byte to send is worked out first, since the field, when it has to be rewritten, shows
    // that byte and not the typed number. The rewrite comes before the send, so the field already
    // agrees with the command.
    const uint8_t size = bus::packetSizeToSend(*value);
    if (bus::packetSizeFieldRewritten(*value))
        MaskEdit5->setText(bus::packetSizeFieldText(size));
    SendCommand(m_context, {cmd::cmdSpiSetPacketSize, size});
}

void SpiPage::Button30Click()
{
    SendCommand(m_context, {cmd::cmdSpiReadPacketSize});
}

void SpiPage::Button31Click()
{
    SendCommand(m_context, {cmd::cmdSsSet});
}

void SpiPage::Button32Click()
{
    SendCommand(m_context, {cmd::cmdSsClear});
}

void SpiPage::Button33Click()
{
    SendCommand(m_context, {cmd::cmdSsRead});
}

// Serves Load Packet and Fast Send Paket, which differ only in the code. The size is whatever
// MaskEdit5 shows at the click, even if it was never loaded with Button29Click; this method does
// not send the size command itself.
void SpiPage::sendPacket(uint8_t code)
{
    if (!CheckPortOpen(m_context))
        return;
    const std::optional<int> size = fields::StrToInt(MaskEdit5->text());
    if (!size)
        return;
    // packetFrame can refuse the size and data it is given; then nothing is sent and both fields
    // keep their text.
    const auto frame = bus::packetFrame(code, *size, MaskEdit6->text());
    if (!frame)
        return;
    SendCommand(m_context, *frame);
}

void SpiPage::Button34Click()
{
    sendPacket(cmd::cmdSpiLoadPacket);
}

void SpiPage::Button35Click()
{
    // No decoder is registered on this page for the packet commands, so a reply does not overwrite
    // the bytes entered in MaskEdit6.
    SendCommand(m_context, {cmd::cmdSpiReadPacket});
}

void SpiPage::Button36Click()
{
    SendCommand(m_context, {cmd::cmdSpiExchange});
}

void SpiPage::Button53Click()
{
    SendCommand(m_context, {cmd::cmdSpiReadSignPacket});
}

void SpiPage::Button54Click()
{
    SendCommand(m_context, {cmd::cmdSpiFastRead});
}

void SpiPage::Button55Click()
{
    sendPacket(cmd::cmdSpiFastSend);
}

void SpiPage::decodeReadConfig()
{
    const uint8_t reply = m_context.state.RxBuf[0];
    if (!bus::isSpiConfig(reply)) {
        LogDecoderLine(m_context, QStringLiteral("Error read SPI_Config"));
        return;
    }
    m_context.state.SpiMode = reply;
    // The handlers of the buttons that change apply the same bits again.
    ((reply & kHighBitFirst) != 0 ? RadioButton17 : RadioButton16)->setChecked(true);
    ((reply & kCpol) != 0 ? RadioButton19 : RadioButton18)->setChecked(true);
    ((reply & kCpha) != 0 ? RadioButton21 : RadioButton20)->setChecked(true);
    ShowSpiMode();
}

void SpiPage::decodeReadPacketSize()
{
    const uint8_t reply = m_context.state.RxBuf[0];
    if (const std::optional<QString> text = bus::packetSizeReplyText(reply))
        MaskEdit5->setText(*text);
    else
        // Three digits do not fit the two positions; a cut-off number would look like a
        // valid size. The hex line above this one shows the byte.
        LogDecoderLine(m_context, QStringLiteral("Error read SPI_PacketSize"));
}

void SpiPage::decodeReadSs()
{
    // There is no error branch, since lineStateText supplies the text for whatever byte came; the
    // field was sized for the word Error.
    Edit3->setText(bus::lineStateText(m_context.state.RxBuf[0]));
}

} // namespace veskor
