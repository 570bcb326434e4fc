#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

namespace veskor {

class Vt5120Page : public TabSheet
{
    Q_OBJECT

public:
    explicit Vt5120Page(CommandContext &context, QWidget *parent = nullptr);

private:
    CommandContext &m_context;
};

} // namespace veskor
