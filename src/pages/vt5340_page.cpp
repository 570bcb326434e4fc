#include "vt5340_page.h"

#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/field_text.h"
#include "fields/mask_edit.h"
#include "io_controls.h"
#include "io_frames.h"
#include "page_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;
using pages::named;
using pages::numbered;

Vt5340Page::Vt5340Page(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet5", parent)
    , m_context(context)
{
    auto *page = child<QVBoxLayout>(content());
    auto *ports = child<QHBoxLayout>();
    page->addLayout(ports);

    const Port b = buildPort(0, QStringLiteral("B"), content());
    const Port c = buildPort(1, QStringLiteral("C"), content());
    const Port d = buildPort(2, QStringLiteral("D"), content());
    for (const Port &p : {b, c, d})
        ports->addWidget(p.group, 1);

    GroupBox3 = b.group;
    Button38 = b.readDdr;
    Button39 = b.setDdr;
    Button40 = b.readPort;
    Button41 = b.setPort;
    Button42 = b.readPin;
    MaskEdit7 = b.ddr;
    MaskEdit8 = b.port;
    MaskEdit9 = b.pin;

    GroupBox15 = c.group;
    Button43 = c.readDdr;
    Button44 = c.setDdr;
    Button45 = c.readPort;
    Button46 = c.setPort;
    Button47 = c.readPin;
    MaskEdit10 = c.ddr;
    MaskEdit11 = c.port;
    MaskEdit12 = c.pin;

    GroupBox16 = d.group;
    Button48 = d.readDdr;
    Button49 = d.setDdr;
    Button50 = d.readPort;
    Button51 = d.setPort;
    Button52 = d.readPin;
    MaskEdit13 = d.ddr;
    MaskEdit14 = d.port;
    MaskEdit15 = d.pin;

    page->addLayout(buildLowerRow(content()));
    page->addStretch();

    pages::connectEach(
        this, &QAbstractButton::clicked,
        {
            {Button38, &Vt5340Page::Button38Click}, {Button39, &Vt5340Page::Button39Click},
            {Button40, &Vt5340Page::Button40Click}, {Button41, &Vt5340Page::Button41Click},
            {Button42, &Vt5340Page::Button42Click}, {Button43, &Vt5340Page::Button43Click},
            {Button44, &Vt5340Page::Button44Click}, {Button45, &Vt5340Page::Button45Click},
            {Button46, &Vt5340Page::Button46Click}, {Button47, &Vt5340Page::Button47Click},
            {Button48, &Vt5340Page::Button48Click}, {Button49, &Vt5340Page::Button49Click},
            {Button50, &Vt5340Page::Button50Click}, {Button51, &Vt5340Page::Button51Click},
            {Button52, &Vt5340Page::Button52Click}, {Button74, &Vt5340Page::Button74Click},
            {Button75, &Vt5340Page::Button75Click}, {Button76, &Vt5340Page::Button76Click},
            {Button77, &Vt5340Page::Button77Click}, {Button78, &Vt5340Page::Button78Click},
            {Button79, &Vt5340Page::Button79Click},
        });
    // The same handler as "SetIOG" on the VT-5120 page.
    connect(Button73, &QPushButton::clicked, this, [this] { Button72Click(m_context); });

    // The PIN read codes are also the VT-5120 line reads: the flag, not the model, tells their
    // replies apart.
    const std::array<std::pair<uint8_t, MaskEdit *>, 9> fields {{
        {cmd::cmdReadDdrB, MaskEdit7},
        {cmd::cmdReadPortB, MaskEdit8},
        {cmd::cmdReadPinB, MaskEdit9},
        {cmd::cmdReadDdrC, MaskEdit10},
        {cmd::cmdReadPortC, MaskEdit11},
        {cmd::cmdReadPinC, MaskEdit12},
        {cmd::cmdReadDdrD, MaskEdit13},
        {cmd::cmdReadPortD, MaskEdit14},
        {cmd::cmdReadPinD, MaskEdit15},
    }};
    for (const auto &[code, field] : fields) {
        RegisterReplyDecoder(
            context, code, cmd::Models::VT5340, [this, target = field] { decodeRegister(target); },
            field->objectName(), pages::describeDecoded({field}));
    }
    // The IOG time goes to the log.
    context.router.registerDecoderForAnyCode(
        PendingFlag::ExpectIogTime, [this] { decodeIogTime(); }, "Memo1");
}

Vt5340Page::Port Vt5340Page::buildPort(int port, const QString &letter, QWidget *parent)
{
    // Buttons run 38-42, 43-47, 48-52; fields 7-9, 10-12, 13-15; groups are 3, 15, 16.
    static constexpr std::array<int, 3> kGroups {3, 15, 16};
    const int button = 38 + 5 * port;
    const int field = 7 + 3 * port;

    Port p {};
    p.group = named(
        child<QGroupBox>(pages::centredGroupCaption(QStringLiteral("Port ") + letter), parent),
        numbered("GroupBox", kGroups[static_cast<std::size_t>(port)]));
    p.group->setAlignment(Qt::AlignHCenter);
    p.readDdr = makeButton(numbered("Button", button), "Read DDR", p.group);
    p.setDdr = makeButton(numbered("Button", button + 1), "Set DDR", p.group);
    p.readPort = makeButton(numbered("Button", button + 2), "Read PORT", p.group);
    p.setPort = makeButton(numbered("Button", button + 3), "Set PORT", p.group);
    p.readPin = makeButton(numbered("Button", button + 4), "Read PIN", p.group);
    p.ddr = pages::makeBinaryField(numbered("MaskEdit", field), p.group);
    p.port = pages::makeBinaryField(numbered("MaskEdit", field + 1), p.group);
    p.pin = pages::makeBinaryField(numbered("MaskEdit", field + 2), p.group);
    p.ddr->setAccessibleName(QStringLiteral("DDR"));
    p.port->setAccessibleName(QStringLiteral("PORT"));
    p.pin->setAccessibleName(QStringLiteral("PIN"));

    // Each column: its buttons, then the field they write and read. "Read PIN" spans the two
    // button rows.
    p.readPin->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *grid = child<QGridLayout>(p.group);
    grid->addWidget(p.readDdr, 0, 0);
    grid->addWidget(p.readPort, 0, 1);
    grid->addWidget(p.readPin, 0, 2, 2, 1);
    grid->addWidget(p.setDdr, 1, 0);
    grid->addWidget(p.setPort, 1, 1);
    grid->addWidget(p.ddr, 2, 0);
    grid->addWidget(p.port, 2, 1);
    grid->addWidget(p.pin, 2, 2);
    return p;
}

QLayout *Vt5340Page::buildLowerRow(QWidget *parent)
{
    Button73 = makeButton("Button73", "SetIOG", parent);
    Button78 = makeButton("Button78", "Load IOG Time", parent);
    Button79 = makeButton("Button79", "Read IOG Time", parent);
    MaskEdit17 = pages::makeHexField("MaskEdit17", pages::kHexByteMask, parent);
    Button74 = makeButton("Button74", "Set Port PG", parent);
    Button75 = makeButton("Button75", "Clear Port PG", parent);
    Button76 = makeButton("Button76", "Set DDR PG", parent);
    Button77 = makeButton("Button77", "Clear DDR PG", parent);

    auto *row = child<QGridLayout>();
    row->addWidget(Button73, 0, 0);
    row->addWidget(Button78, 0, 1);
    row->addWidget(Button79, 1, 1);
    row->addWidget(MaskEdit17, 0, 2);
    row->setColumnStretch(3, 1);
    row->addWidget(Button74, 0, 4);
    row->addWidget(Button75, 1, 4);
    row->addWidget(Button76, 0, 5);
    row->addWidget(Button77, 1, 5);
    return row;
}

// Sends two bytes, the register's code and its new value. The whole register is written at once,
// so to change a single bit, read it first, edit that digit and then press Set.
void Vt5340Page::setRegister(uint8_t code, const MaskEdit *field)
{
    if (!CheckPortOpen(m_context))
        return;
    SendCommand(m_context, {code, BinaryTextToByte(field->text())}, cmd::Models::VT5340);
}

// The code and model flag must be the pair used when the decoder was registered in the
// constructor; the reply finds its field through them.
void Vt5340Page::readRegister(uint8_t code)
{
    SendCommand(m_context, {code}, cmd::Models::VT5340);
}

// Replaces whatever the field holds, including digits typed but not yet sent with Set.
void Vt5340Page::decodeRegister(MaskEdit *field)
{
    // The conversion consumes the received byte; an IOG time decoded in the same pass reads 0.
    field->setText(ByteToBinaryText(m_context.state.RxBuf[0]));
}

void Vt5340Page::decodeIogTime()
{
    LogDecoderLine(m_context, io::iogTimeLogLine(m_context.state.RxBuf[0], QLocale()));
}

void Vt5340Page::Button38Click()
{
    readRegister(cmd::cmdReadDdrB);
}

void Vt5340Page::Button39Click()
{
    setRegister(cmd::cmdSetDdrB, MaskEdit7);
}

void Vt5340Page::Button40Click()
{
    readRegister(cmd::cmdReadPortB);
}

// Takes the text from MaskEdit8, the PORT field; MaskEdit7 next to it belongs to DDR. The other
// ports pair their codes and fields the same way.
void Vt5340Page::Button41Click()
{
    setRegister(cmd::cmdSetPortB, MaskEdit8);
}

void Vt5340Page::Button42Click()
{
    readRegister(cmd::cmdReadPinB);
}

void Vt5340Page::Button43Click()
{
    readRegister(cmd::cmdReadDdrC);
}

void Vt5340Page::Button44Click()
{
    setRegister(cmd::cmdSetDdrC, MaskEdit10);
}

void Vt5340Page::Button45Click()
{
    readRegister(cmd::cmdReadPortC);
}

void Vt5340Page::Button46Click()
{
    setRegister(cmd::cmdSetPortC, MaskEdit11);
}

void Vt5340Page::Button47Click()
{
    readRegister(cmd::cmdReadPinC);
}

void Vt5340Page::Button48Click()
{
    readRegister(cmd::cmdReadDdrD);
}

void Vt5340Page::Button49Click()
{
    setRegister(cmd::cmdSetDdrD, MaskEdit13);
}

void Vt5340Page::Button50Click()
{
    readRegister(cmd::cmdReadPortD);
}

void Vt5340Page::Button51Click()
{
    setRegister(cmd::cmdSetPortD, MaskEdit14);
}

void Vt5340Page::Button52Click()
{
    readRegister(cmd::cmdReadPinD);
}

// The four PG commands carry no argument: the second byte alone says what to do. They are sent
// without the model flag that the register commands pass.
void Vt5340Page::Button74Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPgPortSet});
}

void Vt5340Page::Button75Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPgPortClear});
}

void Vt5340Page::Button76Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPgDdrSet});
}

void Vt5340Page::Button77Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPgDdrClear});
}

// The only three-byte command on this page: the extended code, the sub-code, then the byte taken
// from the hex field. The port is checked before the field is read.
void Vt5340Page::Button78Click()
{
    if (!CheckPortOpen(m_context))
        return;
    SendCommand(m_context,
                {cmd::cmdExtended, cmd::extIogTimeSet, pages::hexFieldArgument(*MaskEdit17)});
}

// The first byte is shared with the PG and load commands, so it cannot identify the reply by
// itself; decodeIogTime is therefore registered by flag.
void Vt5340Page::Button79Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extIogTimeRead});
}

} // namespace veskor
