#include "vt5120_page.h"

#include <QVBoxLayout>

namespace veskor {

Vt5120Page::Vt5120Page(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet4", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    layout->addStretch();
}

} // namespace veskor
