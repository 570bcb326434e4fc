#include "command_button.h"

namespace veskor {

CommandButton::CommandButton(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{ }

void CommandButton::mouseReleaseEvent(QMouseEvent *event)
{
    releaseBeforePaint([&] { QPushButton::mouseReleaseEvent(event); });
}

// Space on a focused button acts on its release too, through the same synchronous repaint;
// under X that paint also waits on a round trip to the server.
void CommandButton::keyReleaseEvent(QKeyEvent *event)
{
    releaseBeforePaint([&] { QPushButton::keyReleaseEvent(event); });
}

void CommandButton::releaseBeforePaint(const std::function<void()> &release)
{
    // With updates held, the release's repaint becomes a no-op and clicked() follows at once;
    // enabling them again schedules the paint the release would have done.
    const bool held = updatesEnabled();
    if (held)
        setUpdatesEnabled(false);
    release();
    if (held)
        setUpdatesEnabled(true);
}

} // namespace veskor
