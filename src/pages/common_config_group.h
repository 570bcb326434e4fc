#pragma once

#include "commands/command_context.h"

#include <QObject>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace veskor {

// The " Common Config " group: edits the program's copy of the configuration byte, writes it to
// the gateway, reads it back and shows it.
class CommonConfigGroup : public QObject
{
    Q_OBJECT

public:
    // Fills `group` with the controls and registers the reply decoder of "Read Common Config".
    CommonConfigGroup(CommandContext &context, QGroupBox *group);

    void ShowCommonConfig();

    QLineEdit *Edit1;
    QLabel *StaticText1;
    QLabel *Label2;
    QCheckBox *CheckBox1, *CheckBox2;
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3;
    QPushButton *Button2, *Button3, *Button4;

public slots:
    void CheckBox1Click();
    void CheckBox2Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

private:
    void buildControls(QGroupBox *group);
    void showByte();
    void chooseInterface(QRadioButton *button, uint8_t bit);
    void decodeReadConfig();

    CommandContext &m_context;
};

} // namespace veskor
