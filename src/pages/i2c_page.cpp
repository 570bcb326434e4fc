#include "i2c_page.h"

#include <QVBoxLayout>

namespace veskor {

I2cPage::I2cPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet1", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    layout->addStretch();
}

} // namespace veskor
