#include "one_wire_page.h"

#include <QVBoxLayout>

namespace veskor {

OneWirePage::OneWirePage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet3", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    Panel5 = new QFrame(content());
    Panel5->setObjectName("Panel5");
    Panel5->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(Panel5);
    layout->addStretch();
}

} // namespace veskor
