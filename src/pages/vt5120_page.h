#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace veskor {

// "VT-5120": direction, level and read-back of the gateway's three I/O lines, and "SetIOG".
class Vt5120Page : public TabSheet
{
    Q_OBJECT

public:
    // Builds the controls and registers the decoders of the three line reads.
    explicit Vt5120Page(CommandContext &context, QWidget *parent = nullptr);

    // Per line: the line's group, its Direction and Status groups.
    QGroupBox *GroupBox4, *GroupBox5, *GroupBox6;
    QGroupBox *GroupBox7, *GroupBox8, *GroupBox9;
    QGroupBox *GroupBox10, *GroupBox11, *GroupBox12;
    // Per line: "Input", "Output", "0", "1".
    QRadioButton *RadioButton4, *RadioButton5, *RadioButton6, *RadioButton7;
    QRadioButton *RadioButton8, *RadioButton9, *RadioButton10, *RadioButton11;
    QRadioButton *RadioButton12, *RadioButton13, *RadioButton14, *RadioButton15;
    // Per line: Direction "Set", Status "Set", "Read".
    QPushButton *Button5, *Button6, *Button7;
    QPushButton *Button8, *Button9, *Button10;
    QPushButton *Button11, *Button12, *Button13;
    QPushButton *Button72;

public slots:
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();

private:
    struct Line
    {
        QGroupBox *group, *direction, *status;
        QRadioButton *input, *output, *low, *high;
        QPushButton *setDirection, *setStatus, *read;
    };

    Line buildLine(int line, QWidget *parent);
    void setDirection(int line, const QRadioButton *input);
    void setStatus(int line, const QRadioButton *low);
    void read(int line);
    void decodeRead(QRadioButton *low, QRadioButton *high);

    CommandContext &m_context;
};

} // namespace veskor
