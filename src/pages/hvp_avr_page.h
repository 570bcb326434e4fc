#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

class MaskEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace veskor {

// "HVP_AVR": the lines of high-voltage parallel AVR programming, driven through VT-5340's ports
// and the programming sub-commands.
class HvpAvrPage : public TabSheet
{
    Q_OBJECT

public:
    explicit HvpAvrPage(CommandContext &context, QWidget *parent = nullptr);

    QLabel *Label1;
    QPushButton *Button56, *Button57, *Button58, *Button62, *Button63, *Button64;
    QPushButton *Button65, *Button66;
    MaskEdit *MaskEdit16;
    QPushButton *Button59, *Button60, *Button61;
    // XA1, XA0, BS2, BS1, OE, WR, each with its "0" and "1".
    QGroupBox *GroupBox17, *GroupBox18, *GroupBox19, *GroupBox20, *GroupBox21, *GroupBox22;
    QRadioButton *RadioButton22, *RadioButton23, *RadioButton24, *RadioButton25;
    QRadioButton *RadioButton26, *RadioButton27, *RadioButton28, *RadioButton29;
    QRadioButton *RadioButton30, *RadioButton31, *RadioButton32, *RadioButton33;

public slots:
    void Button56Click(); // also "Exit Program Mode" (Button58)
    void Button57Click();
    void Button59Click();
    void Button60Click();
    void Button61Click();
    void Button62Click();
    void Button63Click();
    void Button64Click();
    void Button65Click();
    void Button66Click();

private:
    QGroupBox *buildLineGroup(const char *caption, int group, int radio, QRadioButton *&low,
                              QRadioButton *&high);

    CommandContext &m_context;
};

} // namespace veskor
