#include "pic_page.h"

#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "io_frames.h"
#include "page_widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace veskor {

using pages::makeButton;
using pages::named;

PicPage::PicPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet7", parent)
    , m_context(context)
{
    QWidget *page = content();
    Button67 = makeButton("Button67", "Set Init State", page);
    Button68 = makeButton("Button68", "Enter Program Mode Vpp-first", page);
    Button69 = makeButton("Button69", "Enter Program Mode Vdd-first", page);
    Button70 = makeButton("Button70", "Exit Program Mode Vpp-last", page);
    Button71 = makeButton("Button71", "Exit Program Mode Vdd-last", page);

    // A tall "Set Init State", then entry (Vpp-first above Vdd-first) and exit columns.
    Button67->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *modes = child<QGridLayout>();
    modes->addWidget(Button67, 0, 0, 2, 1);
    modes->addWidget(Button68, 0, 1);
    modes->addWidget(Button69, 1, 1);
    modes->addWidget(Button70, 0, 2);
    modes->addWidget(Button71, 1, 2);
    auto *row = child<QHBoxLayout>();
    row->addLayout(modes);
    row->addStretch();
    auto *column = child<QVBoxLayout>(page);
    column->addLayout(row);
    column->addStretch();

    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button67, &PicPage::Button67Click},
                           {Button68, &PicPage::Button68Click},
                           {Button69, &PicPage::Button69Click},
                           {Button70, &PicPage::Button70Click},
                           {Button71, &PicPage::Button71Click},
                       });
}

// The frame gives port C its level before its directions: 0x00 first, then 0x30, which is bits 4
// and 5. Taken in that order, the two lines are already low when they become outputs.
void PicPage::Button67Click()
{
    IssueCommand(m_context, io::kPicInitStateFrame);
}

// The four mode commands share the first byte, cmdExtended; the second byte alone tells entry from
// exit and one supply order from the other.
void PicPage::Button68Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPicEnterVppFirst});
}

void PicPage::Button69Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPicEnterVddFirst});
}

void PicPage::Button70Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPicExitVppLast});
}

void PicPage::Button71Click()
{
    SendCommand(m_context, {cmd::cmdExtended, cmd::extPicExitVddLast});
}

} // namespace veskor
