#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

#include <QFrame>

class MaskEdit;
class QChar;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace veskor {

// The "SPI" page: the configuration byte SpiMode composed from three radio pairs or typed as
// a mode number, the packet size, the SS line and the packet commands.
class SpiPage : public TabSheet
{
    Q_OBJECT

public:
    explicit SpiPage(CommandContext &context, QWidget *parent = nullptr);

    // Shows the SPI mode number (SpiMode AND 3) in the mode field.
    void ShowSpiMode();

    QGroupBox *GroupBox13, *GroupBox14;
    QFrame *Panel1, *Panel2, *Panel3;
    QRadioButton *RadioButton16, *RadioButton17, *RadioButton18, *RadioButton19, *RadioButton20,
        *RadioButton21;
    MaskEdit *MaskEdit4, *MaskEdit5, *MaskEdit6;
    QPushButton *Button27, *Button28, *Button29, *Button30, *Button31, *Button32, *Button33,
        *Button34, *Button35, *Button36;
    QLineEdit *Edit3;
    // Holds "Read Sign Paket", "Fast Read Paket" and "Fast Send Paket"; shown for VT-5340 only.
    QFrame *Panel4;
    QPushButton *Button53, *Button54, *Button55;

    // Key handlers of the mode field and the size field.
    void MaskEdit4KeyPress(MaskEdit &sender, QChar &key);
    void MaskEdit4KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift);
    void MaskEdit5KeyPress(MaskEdit &sender, QChar &key);
    void MaskEdit5KeyDown(MaskEdit &sender, int &key, Qt::KeyboardModifiers shift);

public slots:
    void RadioButton16Click();
    void RadioButton17Click();
    void RadioButton18Click();
    void RadioButton19Click();
    void RadioButton20Click();
    void RadioButton21Click();
    void Button27Click();
    void Button28Click();
    void Button29Click();
    void Button30Click();
    void Button31Click();
    void Button32Click();
    void Button33Click();
    void Button34Click();
    void Button35Click();
    void Button36Click();
    void Button53Click();
    void Button54Click();
    void Button55Click();

private:
    void buildConfigGroup();
    void buildPacketControls();
    void connectHandlers();
    void sendPacket(uint8_t code);
    void decodeReadConfig();
    void decodeReadPacketSize();
    void decodeReadSs();

    CommandContext &m_context;
};

} // namespace veskor
