#include "vt5340_page.h"

#include <QVBoxLayout>

namespace veskor {

Vt5340Page::Vt5340Page(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet5", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    layout->addStretch();
}

} // namespace veskor
