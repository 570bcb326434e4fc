#include "command_button.h"

namespace veskor {

CommandButton::CommandButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{ }

void CommandButton::mouseReleaseEvent(QMouseEvent *event)
{
    // With updates held, the release's repaint becomes a no-op and clicked() follows at once;
    // enabling them again schedules the paint the release would have done.
    const bool held = updatesEnabled();
    if (held)
        setUpdatesEnabled(false);
    QPushButton::mouseReleaseEvent(event);
    if (held)
        setUpdatesEnabled(true);
}

} // namespace veskor
