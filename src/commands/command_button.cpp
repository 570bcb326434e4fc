#include "command_button.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionButton>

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

bool CommandButton::hitButton(const QPoint &pos) const
{
    // The style may inset the bevel for a default button's frame, so that state is part of the
    // key; whether the button is an auto-default one follows from its parents (see changeEvent).
    if (m_bevelFor != size() || m_bevelDefault != isDefault()) {
        QStyleOptionButton option;
        initStyleOption(&option);
        m_bevel = style()->subElementRect(QStyle::SE_PushButtonBevel, &option, this);
        m_bevelFor = size();
        m_bevelDefault = isDefault();
    }
    return m_bevel.contains(pos);
}

void CommandButton::changeEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::StyleChange || type == QEvent::FontChange
        || type == QEvent::LayoutDirectionChange || type == QEvent::ParentChange)
        m_bevelFor = QSize();
    QPushButton::changeEvent(event);
}

} // namespace veskor
