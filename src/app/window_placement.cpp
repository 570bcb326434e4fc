#include "window_placement.h"

#include <algorithm>

namespace veskor {

QSize roomInside(const QRect &available, const QMargins &frame)
{
    return available.marginsRemoved(frame).size().expandedTo(QSize(0, 0));
}

QRect placeWindow(const QRect &available, const QMargins &frame, const QSize &wanted,
                  const QSize &minimum)
{
    const QSize size = wanted.boundedTo(roomInside(available, frame)).expandedTo(minimum);
    const QSize outer = size.grownBy(frame);
    // Centred on the area; a window larger than the area starts at its top left corner.
    const int left = available.left() + std::max(0, (available.width() - outer.width()) / 2);
    const int top = available.top() + std::max(0, (available.height() - outer.height()) / 2);
    return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

} // namespace veskor
