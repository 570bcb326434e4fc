/*
 * Holds back the repaint a slider change would cause: the first change queues one check, which
 * runs from the event loop and repaints if the looks differ from those last painted.
 */
#include "quiet_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace veskor {

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{ }

void QuietScrollBar::sliderChange(SliderChange change)
{
    // A drag is drawn as it goes; the orientation changes the whole bar.
    if (isSliderDown() || change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(this, &QuietScrollBar::repaintIfChanged, Qt::QueuedConnection);
}

void QuietScrollBar::repaintIfChanged()
{
    // Cleared first, so a later change can queue a new check.
    m_checkQueued = false;
    if (looks() != m_painted)
        update();
}

void QuietScrollBar::paintEvent(QPaintEvent *event)
{
    // Recorded at any paint, also one Qt asks for, so the comparison is with what was last drawn.
    m_painted = looks();
    QScrollBar::paintEvent(event);
}

QuietScrollBar::Looks QuietScrollBar::looks() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum()};
}

} // namespace veskor
