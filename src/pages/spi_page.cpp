#include "spi_page.h"

#include <QVBoxLayout>

namespace veskor {

SpiPage::SpiPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet2", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    Panel4 = new QFrame(content());
    Panel4->setObjectName("Panel4");
    Panel4->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(Panel4);
    layout->addStretch();
}

} // namespace veskor
