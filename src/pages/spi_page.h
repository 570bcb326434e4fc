#pragma once

#include "commands/command_context.h"
#include "tab_sheet.h"

#include <QFrame>

namespace veskor {

class SpiPage : public TabSheet
{
    Q_OBJECT

public:
    explicit SpiPage(CommandContext &context, QWidget *parent = nullptr);

    // Holds "Read Sign Paket", "Fast Read Paket" and "Fast Send Paket"; shown for VT-5340 only.
    QFrame *Panel4;

private:
    CommandContext &m_context;
};

} // namespace veskor
