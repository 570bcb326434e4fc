#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

class QPushButton;

namespace veskor {

// "PIC": VT-5340's lines for PIC programming-mode entry and exit, in either supply order.
class PicPage : public TabSheet
{
    Q_OBJECT

public:
    explicit PicPage(CommandContext &context, QWidget *parent = nullptr);

    QPushButton *Button67, *Button68, *Button69, *Button70, *Button71;

public slots:
    void Button67Click();
    void Button68Click();
    void Button69Click();
    void Button70Click();
    void Button71Click();

private:
    CommandContext &m_context;
};

} // namespace veskor
