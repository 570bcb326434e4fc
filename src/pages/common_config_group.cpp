/*
 * Keeps one configuration byte, `m_context.state.CommonConfig`, in step with two check boxes,
 * three radio buttons and a hex display. A user's change goes from a control's toggled signal into
 * the byte and on to Edit1. A read reply takes the opposite way, from RxBuf into the byte and
 * through ShowCommonConfig to the controls, whose toggled handlers then run as well. Those
 * handlers must therefore give the same byte when run again. Edits stay in the shared state until
 * Button2 sends them, and a reply that arrives earlier replaces them.
 */
#include "common_config_group.h"

#include "commands/command_button.h"
#include "commands/command_codes.h"
#include "commands/common_config.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "page_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace veskor {

using pages::named;

namespace {

// The bit ruler: each digit stands above the control of its bit.
const QString kRuler
    = QStringLiteral("7          6          5                 4                     "
                     "    3                       2              1              0");
// Placed as one label at bit 7, so only the first X is aligned by measurement; the other two reach
// bits 6 and 5 through the spaces in this text.
const QString kUnusedBits = QStringLiteral("X          X         X");

// Radio buttons of one exclusive group that the program can also clear entirely.
void setRadioChecked(QRadioButton *button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    // An exclusive QButtonGroup refuses to uncheck its checked button, so setChecked(false) would
    // do nothing. Exclusivity is lifted just for that call. Checking needs no such step, since the
    // group then unchecks the previous button itself.
    QButtonGroup *group = button->group();
    const bool exclusive = group && group->exclusive();
    if (!checked && exclusive)
        group->setExclusive(false);
    button->setChecked(checked);
    if (!checked && exclusive)
        group->setExclusive(true);
}

} // namespace

CommonConfigGroup::CommonConfigGroup(CommandContext &context, QGroupBox *group)
    : QObject(group)
    , m_context(context)
{
    // Must come first: the connections, and the objectName call at the end, use the pointers it
    // sets.
    buildControls(group);
    // A change of state, by the user or by the program, runs the handler once; setting the
    // state a control already has runs nothing.
    pages::connectEach(this, &QAbstractButton::toggled,
                       {
                           {CheckBox1, &CommonConfigGroup::CheckBox1Click},
                           {CheckBox2, &CommonConfigGroup::CheckBox2Click},
                           {RadioButton1, &CommonConfigGroup::RadioButton1Click},
                           {RadioButton2, &CommonConfigGroup::RadioButton2Click},
                           {RadioButton3, &CommonConfigGroup::RadioButton3Click},
                       });
    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button2, &CommonConfigGroup::Button2Click},
                           {Button3, &CommonConfigGroup::Button3Click},
                           {Button4, &CommonConfigGroup::Button4Click},
                       });
    // The decoder captures `this`, so this object has to exist whenever a reply is decoded.
    RegisterReplyDecoder(
        context, cmd::cmdReadConfig, cmd::Models::Both, [this] { decodeReadConfig(); },
        Edit1->objectName(), pages::describeDecoded({Edit1}));
}

void CommonConfigGroup::buildControls(QGroupBox *group)
{
    Edit1 = named(child<QLineEdit>("00", group), "Edit1");
    Edit1->setReadOnly(true);
    Edit1->setFixedWidth(Edit1->fontMetrics().horizontalAdvance("WWWW"));
    StaticText1 = named(child<QLabel>(kRuler, group), "StaticText1");
    Label2 = named(child<QLabel>(kUnusedBits, group), "Label2");
    CheckBox1 = named(child<QCheckBox>("Autoload En", group), "CheckBox1");
    CheckBox2 = named(child<QCheckBox>("Reports En", group), "CheckBox2");
    RadioButton1 = named(child<QRadioButton>("1W", group), "RadioButton1");
    RadioButton2 = named(child<QRadioButton>("SPI", group), "RadioButton2");
    RadioButton3 = named(child<QRadioButton>("I2C", group), "RadioButton3");
    auto *interfaces = child<QButtonGroup>(this);
    for (QRadioButton *b : {RadioButton1, RadioButton2, RadioButton3}) {
        // Radio buttons are auto-exclusive among siblings by default. Here the button group alone
        // decides, because setRadioChecked switches exclusivity off and on through it.
        b->setAutoExclusive(false);
        interfaces->addButton(b);
    }
    Button2 = named(child<CommandButton>("Write common config", group), "Button2");
    Button3 = named(child<CommandButton>("Read Common Config", group), "Button3");
    Button4 = named(child<CommandButton>("Clear interface choice", group), "Button4");

    // Under the ruler, each control starts below its bit's digit: the offsets come from the
    // ruler's own text in the font it is drawn with.
    auto *bits = child<QWidget>(group);
    StaticText1->setParent(bits);
    const QFontMetrics metrics(StaticText1->font());
    // Measures the text left of the digit. Each digit occurs once in the ruler, so indexOf finds
    // the right one: bit 7 is at index 0 and gives x = 0, while bit 6 gives the width of the 7 and
    // the spaces after it.
    auto digitX = [&](int bit) {
        const qsizetype at = kRuler.indexOf(QChar('0' + bit));
        return metrics.horizontalAdvance(kRuler.left(at));
    };
    StaticText1->move(0, 0);
    const int rowY = metrics.height() + 2;
    int width = metrics.horizontalAdvance(kRuler);
    // No layout manages these widgets, so each is sized here before its width is read. The move
    // follows setParent, which puts a widget back at (0, 0). A control at a low bit can reach past
    // the end of the ruler, hence the growing width.
    auto place = [&](QWidget *w, int bit) {
        w->setParent(bits);
        w->adjustSize();
        w->move(digitX(bit), rowY);
        width = std::max(width, digitX(bit) + w->width());
    };
    place(Label2, 7);
    place(CheckBox1, 4);
    place(CheckBox2, 3);
    place(RadioButton1, 2);
    place(RadioButton2, 1);
    place(RadioButton3, 0);
    // Children placed by hand give their parent no size hint, so the grid needs this fixed size to
    // leave room for them.
    bits->setFixedSize(width, rowY + CheckBox1->height());

    auto *grid = child<QGridLayout>(group);
    grid->addWidget(Edit1, 0, 0, Qt::AlignTop);
    grid->addWidget(bits, 0, 1, 1, 3, Qt::AlignLeft | Qt::AlignTop);
    auto *buttons = child<QHBoxLayout>();
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addStretch();
    buttons->addWidget(Button4);
    grid->addLayout(buttons, 1, 0, 1, 4);
}

void CommonConfigGroup::showByte()
{
    // Two upper-case hex digits with a leading zero: 5 shows as "05", 26 as "1A".
    Edit1->setText(
        QStringLiteral("%1").arg(m_context.state.CommonConfig, 2, 16, QChar('0')).toUpper());
}

void CommonConfigGroup::ShowCommonConfig()
{
    // Written here as well as in the handlers: a byte that leaves every control as it was emits no
    // toggled signal, and Edit1 would keep the old text.
    showByte();
    // Each test reads the byte as it stands then: a handler run by a change of state may have
    // rewritten it (to the same value, for every byte the controls can show).
    CheckBox1->setChecked(m_context.state.CommonConfig & config::kAutoload);
    CheckBox2->setChecked(m_context.state.CommonConfig & config::kReports);
    // A byte naming more than one bus cannot be shown by the radio group: none is checked, and
    // the byte stays as the gateway gave it.
    const auto single = [this](uint8_t bit) {
        return config::hasSingleInterface(m_context.state.CommonConfig)
            && (m_context.state.CommonConfig & bit) != 0;
    };
    setRadioChecked(RadioButton1, single(config::kOneWire));
    setRadioChecked(RadioButton2, single(config::kSpi));
    setRadioChecked(RadioButton3, single(config::kI2c));
}

// Runs for program changes too, so it copies the box's state into the bit instead of flipping the
// bit; a repeated run changes nothing.
void CommonConfigGroup::CheckBox1Click()
{
    uint8_t &cc = m_context.state.CommonConfig;
    cc = config::withBits(cc, config::kAutoload, CheckBox1->isChecked());
    showByte();
}

void CommonConfigGroup::CheckBox2Click()
{
    uint8_t &cc = m_context.state.CommonConfig;
    cc = config::withBits(cc, config::kReports, CheckBox2->isChecked());
    showByte();
}

// Switching buses runs this twice, for the button going off and the one going on, and only the
// checked one writes the byte. That also lets ShowCommonConfig clear all three buttons for a byte
// naming several buses without altering it.
void CommonConfigGroup::chooseInterface(QRadioButton *button, uint8_t bit)
{
    if (button->isChecked())
        m_context.state.CommonConfig = config::withInterface(m_context.state.CommonConfig, bit);
    showByte();
}

void CommonConfigGroup::RadioButton1Click()
{
    chooseInterface(RadioButton1, config::kOneWire);
}

void CommonConfigGroup::RadioButton2Click()
{
    chooseInterface(RadioButton2, config::kSpi);
}

void CommonConfigGroup::RadioButton3Click()
{
    chooseInterface(RadioButton3, config::kI2c);
}

void CommonConfigGroup::Button4Click()
{
    setRadioChecked(RadioButton1, false);
    setRadioChecked(RadioButton2, false);
    setRadioChecked(RadioButton3, false);
    // Unchecking the buttons does not touch the byte, so the interface bits are removed here. This
    // also covers a byte naming several buses, where no button was checked and no handler ran.
    m_context.state.CommonConfig = config::withInterface(m_context.state.CommonConfig, 0);
    showByte();
}

void CommonConfigGroup::Button2Click()
{
    if (!CheckPortOpen(m_context))
        return;
    // Built from the shared byte, not from the controls, which cannot show every value the byte
    // can hold.
    const auto frame = config::writeFrame(m_context.state.CommonConfig);
    IssueCommand(m_context, frame);
}

// Only sends the request; the display changes later, when the decoder registered in the
// constructor runs decodeReadConfig.
void CommonConfigGroup::Button3Click()
{
    SendCommand(m_context, {cmd::cmdReadConfig});
}

void CommonConfigGroup::decodeReadConfig()
{
    // Stored before showing, because ShowCommonConfig and the handlers it sets off read the byte
    // from the shared state.
    m_context.state.CommonConfig = m_context.state.RxBuf[0];
    ShowCommonConfig();
}

} // namespace veskor
