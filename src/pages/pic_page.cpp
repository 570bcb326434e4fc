#include "pic_page.h"

#include <QVBoxLayout>

namespace veskor {

PicPage::PicPage(CommandContext &context, QWidget *parent)
    : TabSheet("TabSheet7", parent)
    , m_context(context)
{
    auto *layout = new QVBoxLayout(content());
    layout->addStretch();
}

} // namespace veskor
