#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

namespace veskor {

class I2cPage : public TabSheet
{
    Q_OBJECT

public:
    explicit I2cPage(CommandContext &context, QWidget *parent = nullptr);

private:
    CommandContext &m_context;
};

} // namespace veskor
