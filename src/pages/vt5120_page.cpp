#include "vt5120_page.h"

#include "commands/issue_command.h"
#include "fields/child.h"
#include "io_controls.h"
#include "io_frames.h"
#include "page_widgets.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;
using pages::named;
using pages::numbered;

Vt5120Page::Vt5120Page(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet4", parent)
    , m_context(context)
{
    auto *page = child<QVBoxLayout>(content());
    auto *lines = child<QHBoxLayout>();
    page->addLayout(lines);

    const Line io0 = buildLine(0, content());
    const Line io1 = buildLine(1, content());
    const Line io2 = buildLine(2, content());
    for (const Line &l : {io0, io1, io2})
        lines->addWidget(l.group, 1);

    GroupBox4 = io0.group;
    GroupBox5 = io0.direction;
    GroupBox6 = io0.status;
    RadioButton4 = io0.input;
    RadioButton5 = io0.output;
    RadioButton6 = io0.low;
    RadioButton7 = io0.high;
    Button5 = io0.setDirection;
    Button6 = io0.setStatus;
    Button7 = io0.read;

    GroupBox7 = io1.group;
    GroupBox8 = io1.direction;
    GroupBox9 = io1.status;
    RadioButton8 = io1.input;
    RadioButton9 = io1.output;
    RadioButton10 = io1.low;
    RadioButton11 = io1.high;
    Button8 = io1.setDirection;
    Button9 = io1.setStatus;
    Button10 = io1.read;

    GroupBox10 = io2.group;
    GroupBox11 = io2.direction;
    GroupBox12 = io2.status;
    RadioButton12 = io2.input;
    RadioButton13 = io2.output;
    RadioButton14 = io2.low;
    RadioButton15 = io2.high;
    Button11 = io2.setDirection;
    Button12 = io2.setStatus;
    Button13 = io2.read;

    Button72 = makeButton("Button72", "SetIOG", content());
    page->addWidget(Button72, 0, Qt::AlignLeft);
    page->addStretch();

    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button5, &Vt5120Page::Button5Click},
                           {Button6, &Vt5120Page::Button6Click},
                           {Button7, &Vt5120Page::Button7Click},
                           {Button8, &Vt5120Page::Button8Click},
                           {Button9, &Vt5120Page::Button9Click},
                           {Button10, &Vt5120Page::Button10Click},
                           {Button11, &Vt5120Page::Button11Click},
                           {Button12, &Vt5120Page::Button12Click},
                           {Button13, &Vt5120Page::Button13Click},
                       });
    connect(Button72, &QPushButton::clicked, this, [this] { Button72Click(m_context); });

    // These codes are also the VT-5340 PIN reads: the flag, not the model, tells them apart.
    const std::array<std::pair<QRadioButton *, QRadioButton *>, 3> levels {{
        {RadioButton6, RadioButton7},
        {RadioButton10, RadioButton11},
        {RadioButton14, RadioButton15},
    }};
    for (std::size_t line = 0; line < levels.size(); ++line) {
        RegisterReplyDecoder(
            context, io::kIoLines[line].read, cmd::Models::VT5120,
            [this, level = levels[line]] { decodeRead(level.first, level.second); },
            levels[line].first->objectName() + '/' + levels[line].second->objectName(),
            pages::describeDecoded({levels[line].first, levels[line].second}));
    }
}

Vt5120Page::Line Vt5120Page::buildLine(int line, QWidget *parent)
{
    // Names run in steps per line: groups 4, 7, 10; radio buttons 4, 8, 12; buttons 5, 8, 11.
    const int group = 4 + 3 * line;
    const int radio = 4 + 4 * line;
    const int button = 5 + 3 * line;

    Line l {};
    l.group = named(
        child<QGroupBox>(pages::centredGroupCaption(QStringLiteral("I/O %1").arg(line)), parent),
        numbered("GroupBox", group));
    l.group->setAlignment(Qt::AlignHCenter);
    l.direction = named(child<QGroupBox>(" Direction ", l.group), numbered("GroupBox", group + 1));
    l.status = named(child<QGroupBox>(" Status ", l.group), numbered("GroupBox", group + 2));
    l.input = named(child<QRadioButton>("Input", l.direction), numbered("RadioButton", radio));
    l.output
        = named(child<QRadioButton>("Output", l.direction), numbered("RadioButton", radio + 1));
    l.low = named(child<QRadioButton>("0", l.status), numbered("RadioButton", radio + 2));
    l.high = named(child<QRadioButton>("1", l.status), numbered("RadioButton", radio + 3));
    l.input->setChecked(true);
    l.low->setChecked(true);
    l.setDirection = makeButton(numbered("Button", button), "Set", l.group);
    l.setStatus = makeButton(numbered("Button", button + 1), "Set", l.group);
    l.read = makeButton(numbered("Button", button + 2), "Read", l.group);

    auto *direction = child<QVBoxLayout>(l.direction);
    direction->addWidget(l.input);
    direction->addWidget(l.output);
    auto *status = child<QVBoxLayout>(l.status);
    status->addWidget(l.low);
    status->addWidget(l.high);

    // The Direction "Set" is as tall as its group; the Status "Set" stands above "Read".
    const QFontMetrics metrics(l.setDirection->font());
    const int narrow
        = metrics.horizontalAdvance(QStringLiteral("Read")) + 2 * metrics.averageCharWidth();
    for (QPushButton *b : {l.setDirection, l.setStatus, l.read})
        b->setFixedWidth(narrow);
    l.setDirection->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto *statusButtons = child<QVBoxLayout>();
    statusButtons->addWidget(l.setStatus);
    statusButtons->addWidget(l.read);

    // Kept tight so the three lines fit the window's width side by side.
    for (QBoxLayout *inner : {direction, status}) {
        inner->setContentsMargins(4, 4, 4, 4);
        inner->setSpacing(4);
    }
    auto *row = child<QHBoxLayout>(l.group);
    row->setSpacing(4);
    row->setContentsMargins(6, 4, 6, 6);
    row->addWidget(l.direction);
    row->addWidget(l.setDirection);
    row->addWidget(l.status);
    row->addLayout(statusButtons);
    return l;
}

void Vt5120Page::setDirection(int line, const QRadioButton *input)
{
    if (!CheckPortOpen(m_context))
        return;
    const io::IoLineCodes &codes = io::kIoLines[static_cast<std::size_t>(line)];
    SendCommand(m_context, {input->isChecked() ? codes.input : codes.output}, cmd::Models::VT5120);
}

void Vt5120Page::setStatus(int line, const QRadioButton *low)
{
    if (!CheckPortOpen(m_context))
        return;
    const io::IoLineCodes &codes = io::kIoLines[static_cast<std::size_t>(line)];
    SendCommand(m_context, {low->isChecked() ? codes.low : codes.high}, cmd::Models::VT5120);
}

// Sends the request only. The radio buttons change in decodeRead, which the constructor registered
// under this same code and model flag.
void Vt5120Page::read(int line)
{
    SendCommand(m_context, {io::kIoLines[static_cast<std::size_t>(line)].read},
                cmd::Models::VT5120);
}

void Vt5120Page::decodeRead(QRadioButton *low, QRadioButton *high)
{
    switch (io::lineLevelFromReply(m_context.state.RxBuf[0])) {
    case io::LineLevel::Low:
        low->setChecked(true);
        break;
    case io::LineLevel::High:
        high->setChecked(true);
        break;
    case io::LineLevel::Invalid:
        LogDecoderLine(m_context, QStringLiteral("Answer error"));
        break;
    }
}

void Vt5120Page::Button5Click()
{
    setDirection(0, RadioButton4);
}

void Vt5120Page::Button6Click()
{
    setStatus(0, RadioButton6);
}

void Vt5120Page::Button7Click()
{
    read(0);
}

void Vt5120Page::Button8Click()
{
    setDirection(1, RadioButton8);
}

void Vt5120Page::Button9Click()
{
    setStatus(1, RadioButton10);
}

void Vt5120Page::Button10Click()
{
    read(1);
}

void Vt5120Page::Button11Click()
{
    setDirection(2, RadioButton12);
}

void Vt5120Page::Button12Click()
{
    setStatus(2, RadioButton14);
}

void Vt5120Page::Button13Click()
{
    read(2);
}

} // namespace veskor
