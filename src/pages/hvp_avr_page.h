#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

namespace veskor {

class HvpAvrPage : public TabSheet
{
    Q_OBJECT

public:
    explicit HvpAvrPage(CommandContext &context, QWidget *parent = nullptr);

private:
    CommandContext &m_context;
};

} // namespace veskor
