#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

#include <QFrame>

class MaskEdit;
class QChar;
class QPushButton;

namespace veskor {

// The "1-Wire" page: reset, byte and bit out and in, and (VT-5340) the timing table, the
// strong pull-up and the two long pulses. No reply of this page is decoded; the log shows them.
class OneWirePage : public TabSheet
{
    Q_OBJECT

public:
    explicit OneWirePage(CommandContext &context, QWidget *parent = nullptr);

    QPushButton *Button22, *Button23, *Button24, *Button25, *Button26;
    MaskEdit *MaskEdit2, *MaskEdit3;
    // Holds the 1-Wire timing and strong pull-up controls; shown for VT-5340 only.
    QFrame *Panel5;
    QPushButton *Button80, *Button81, *Button82, *Button83, *Button84, *Button85;
    MaskEdit *MaskEdit18;

    // Key handlers of the bit field.
    void MaskEdit3KeyPress(MaskEdit &sender, QChar &key);
    void MaskEdit3KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift);

public slots:
    void Button22Click();
    void Button23Click();
    void Button24Click();
    void Button25Click();
    void Button26Click();
    void Button80Click();
    void Button81Click();
    void Button82Click();
    void Button83Click();
    void Button84Click();
    void Button85Click();

private:
    void buildPanel5();
    void sendByteOfMaskEdit2(uint8_t code);

    CommandContext &m_context;
};

} // namespace veskor
