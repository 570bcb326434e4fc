#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace veskor {

// Where a window goes on a screen, given the screen's available area (the part no panel
// covers), the frame the window manager puts around the window, and the size the window wants
// and cannot go below. Returns the window's own geometry, inside its frame.
//
// The window gets the size it wants as far as the area allows, never less than its minimum,
// and is centred. Should even the minimum not fit, the frame's top left corner stays on the
// area: the title bar and the menu bar are what a user needs to reach to move or shrink it.
QRect placeWindow(const QRect &available, const QMargins &frame, const QSize &wanted,
                  const QSize &minimum);

// The room for a window's own area on `available` once its frame is around it.
QSize roomInside(const QRect &available, const QMargins &frame);

} // namespace veskor
