#pragma once

#include <QTabWidget>
#include <QWidget>

namespace bench {

// Brings every page that holds `widget` to the front of its tabs, as a user would before
// clicking on it.
inline void bringPageToFront(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        auto *tabs = qobject_cast<QTabWidget *>(
            w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
        if (tabs && tabs->indexOf(w) >= 0)
            tabs->setCurrentWidget(w);
    }
}

} // namespace bench
