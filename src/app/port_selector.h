#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace veskor {

// The port selector's entry that starts a simulated gateway inside the program.
inline constexpr char kBuiltInGatewayEntry[] = "Simulated gateway (built in)";

// The port selector: COM1 to COM10, the serial ports of the machine, the built-in gateway
// last; editable, so any name can be typed. The machine's ports are read again each time the
// list is opened, so an adapter plugged in later is there. Each is listed by its device path,
// the name Connect opens; what the device is shows beside it in the list, and as the entry's
// tooltip.
class PortSelector : public QComboBox
{
    Q_OBJECT

public:
    // The description of an entry, beside its text in the list.
    static constexpr int kDescriptionRole = Qt::UserRole + 1;

    explicit PortSelector(QWidget *parent = nullptr);

    // The folder the machine's ports are read under; "/" but in tests.
    void setSystemRoot(const QString &root);
    QString systemRoot() const { return m_root; }
    void refreshPorts();
    void showPopup() override;

    // The names typed before and kept, after the machine's ports and before the built-in
    // entry, the newest first.
    QStringList typedNames() const;
    void setTypedNames(const QStringList &names);
    // Keeps `name` among the typed ones, unless the list has it already as an entry of its own.
    void rememberTyped(const QString &name);
    // What the port list says the entry `name` is (or the port a link or stable name leads to);
    // empty for a name it does not know.
    QString descriptionOf(const QString &name) const;

private:
    int typedStart() const;

    QString m_root = "/";
    int m_portEntries = 0; // after COM10, before the typed names
    int m_typedEntries = 0; // before the built-in entry
};

} // namespace veskor
