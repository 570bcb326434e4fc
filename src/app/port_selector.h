#pragma once

#include <QComboBox>
#include <QString>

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
    void refreshPorts();
    void showPopup() override;

private:
    QString m_root = "/";
    int m_portEntries = 0; // after COM10, before the built-in entry
};

} // namespace veskor
