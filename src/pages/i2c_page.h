#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

class MaskEdit;
class QLineEdit;
class QPushButton;

namespace veskor {

// The "I2C" page: START, STOP, a byte out, a byte in with or without acknowledge, and the CS
// line. Only "Read CS" has its reply decoded; everything else the gateway answers is logged.
class I2cPage : public TabSheet
{
    Q_OBJECT

public:
    explicit I2cPage(CommandContext &context, QWidget *parent = nullptr);

    QPushButton *Button14, *Button15, *Button16, *Button17, *Button18, *Button19, *Button20,
        *Button21;
    MaskEdit *MaskEdit1;
    QLineEdit *Edit2;

public slots:
    void Button14Click();
    void Button15Click();
    void Button16Click();
    void Button17Click();
    void Button18Click();
    void Button19Click();
    void Button20Click();
    void Button21Click();

private:
    void decodeReadCs();

    CommandContext &m_context;
};

} // namespace veskor
