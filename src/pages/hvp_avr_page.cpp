#include "hvp_avr_page.h"

#include <QVBoxLayout>

namespace veskor {

HvpAvrPage::HvpAvrPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet6", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    layout->addStretch();
}

} // namespace veskor
