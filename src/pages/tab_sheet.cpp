#include "tab_sheet.h"

#include "fields/child.h"

#include <QVBoxLayout>

namespace veskor {

TabSheet::TabSheet(const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_content(child<QWidget>(this))
{
    setObjectName(name);
    auto *layout = child<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
}

void TabSheet::setSheetVisible(bool visible)
{
    m_sheetVisible = visible;
    m_content->setVisible(visible);
}

} // namespace veskor
