#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

class MaskEdit;
class QGroupBox;
class QPushButton;

namespace veskor {

// "VT-5340": the DDR, PORT and PIN registers of ports B, C and D as binary fields, and the row
// of "SetIOG", IOG time and PG line commands below them.
class Vt5340Page : public TabSheet
{
    Q_OBJECT

public:
    // Builds the controls and registers the register-read and IOG-time decoders.
    explicit Vt5340Page(CommandContext &context, QWidget *parent = nullptr);

    QGroupBox *GroupBox3, *GroupBox15, *GroupBox16;
    // Per port: "Read DDR", "Set DDR", "Read PORT", "Set PORT", "Read PIN".
    QPushButton *Button38, *Button39, *Button40, *Button41, *Button42;
    QPushButton *Button43, *Button44, *Button45, *Button46, *Button47;
    QPushButton *Button48, *Button49, *Button50, *Button51, *Button52;
    // Per port: the DDR, PORT and PIN fields.
    MaskEdit *MaskEdit7, *MaskEdit8, *MaskEdit9;
    MaskEdit *MaskEdit10, *MaskEdit11, *MaskEdit12;
    MaskEdit *MaskEdit13, *MaskEdit14, *MaskEdit15;
    // The lower row.
    QPushButton *Button73, *Button78, *Button79, *Button74, *Button75, *Button76, *Button77;
    MaskEdit *MaskEdit17;

public slots:
    void Button38Click();
    void Button39Click();
    void Button40Click();
    void Button41Click();
    void Button42Click();
    void Button43Click();
    void Button44Click();
    void Button45Click();
    void Button46Click();
    void Button47Click();
    void Button48Click();
    void Button49Click();
    void Button50Click();
    void Button51Click();
    void Button52Click();
    void Button74Click();
    void Button75Click();
    void Button76Click();
    void Button77Click();
    void Button78Click();
    void Button79Click();

private:
    struct Port
    {
        QGroupBox *group;
        QPushButton *readDdr, *setDdr, *readPort, *setPort, *readPin;
        MaskEdit *ddr, *port, *pin;
    };

    Port buildPort(int port, const QString &letter, QWidget *parent);
    QLayout *buildLowerRow(QWidget *parent);
    void setRegister(uint8_t code, const MaskEdit *field);
    void readRegister(uint8_t code);
    void decodeRegister(MaskEdit *field);
    void decodeIogTime();

    CommandContext &m_context;
};

} // namespace veskor
