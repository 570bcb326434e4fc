#include "port_selector.h"

#include "fields/child.h"
#include "link/port_list.h"
#include "settings.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QStyledItemDelegate>

namespace veskor {

namespace {

constexpr int kComEntries = 10;

// Paints an entry's description after its text, in the list only: the text stays the name.
class DescribedEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(PortSelector::kDescriptionRole).toString();
        if (!description.isEmpty())
            option->text += "    " + description;
    }
};

} // namespace

PortSelector::PortSelector(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    setItemDelegate(child<DescribedEntryDelegate>(this));
    view()->setTextElideMode(Qt::ElideNone);
    for (int i = 1; i <= kComEntries; ++i)
        addItem(QString("COM%1").arg(i));
    addItem(QString::fromLatin1(kBuiltInGatewayEntry));
    refreshPorts();
    setCurrentIndex(0);
    setInsertPolicy(QComboBox::NoInsert);
    // The long stable names must not widen the window: the selector is as wide as its
    // longest entry of its own.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(static_cast<int>(sizeof kBuiltInGatewayEntry) - 1);
}

void PortSelector::setSystemRoot(const QString &root)
{
    m_root = root;
}

void PortSelector::refreshPorts()
{
    // Whatever the selector shows or the user typed stays as it is.
    const QString text = currentText();
    const bool typed = currentIndex() < 0 || itemText(currentIndex()) != text;
    for (; m_portEntries > 0; --m_portEntries)
        removeItem(kComEntries);
    for (const PortEntry &port : listSerialPorts(m_root.toStdString())) {
        const int at = kComEntries + m_portEntries++;
        const QString description = QString::fromStdString(port.description);
        insertItem(at, QString::fromStdString(port.path));
        setItemData(at, description, kDescriptionRole);
        setItemData(at, description, Qt::ToolTipRole);
    }
    if (!typed && findText(text) >= 0)
        setCurrentIndex(findText(text));
    if (currentText() != text)
        setEditText(text);
    // Wide enough for the descriptions in the list, and tall enough for all of it.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth());
    setMaxVisibleItems(count());
}

int PortSelector::typedStart() const
{
    return kComEntries + m_portEntries;
}

QStringList PortSelector::typedNames() const
{
    QStringList names;
    for (int i = 0; i < m_typedEntries; ++i)
        names << itemText(typedStart() + i);
    return names;
}

void PortSelector::setTypedNames(const QStringList &names)
{
    const QString text = currentText();
    for (; m_typedEntries > 0; --m_typedEntries)
        removeItem(typedStart());
    for (const QString &name : names) {
        if (name.isEmpty() || findText(name) >= 0)
            continue;
        insertItem(typedStart() + m_typedEntries++, name);
    }
    if (currentText() != text)
        setEditText(text);
    setMaxVisibleItems(count());
}

void PortSelector::rememberTyped(const QString &name)
{
    const int at = findText(name);
    if (at >= 0 && (at < typedStart() || at >= typedStart() + m_typedEntries))
        return;
    setTypedNames(settings::withTypedName(typedNames(), name));
}

QString PortSelector::descriptionOf(const QString &name) const
{
    if (const int at = findText(name); at >= 0)
        return itemData(at, kDescriptionRole).toString();
    // A stable name or a link to one of the machine's ports is that port.
    const QString device = QFileInfo(name).canonicalFilePath();
    for (int i = 0; !device.isEmpty() && i < m_portEntries; ++i) {
        if (QFileInfo(itemText(kComEntries + i)).canonicalFilePath() == device)
            return itemData(kComEntries + i, kDescriptionRole).toString();
    }
    return {};
}

void PortSelector::showPopup()
{
    refreshPorts();
    QComboBox::showPopup();
}

} // namespace veskor
