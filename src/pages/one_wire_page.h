#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

#include <QFrame>

namespace veskor {

class OneWirePage : public TabSheet
{
    Q_OBJECT

public:
    explicit OneWirePage(CommandContext &context, QWidget *parent = nullptr);

    // Holds the 1-Wire timing and strong pull-up controls; shown for VT-5340 only.
    QFrame *Panel5;

private:
    CommandContext &m_context;
};

} // namespace veskor
