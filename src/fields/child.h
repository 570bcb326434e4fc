#pragma once

#include <utility>

namespace veskor {

// The one way a widget, layout, action or other Qt object of the window is made: it belongs to
// Qt's object tree, whose parent deletes it with itself. The parent is among `args`, or the
// object is handed at once to what takes it over (a layout's addWidget/addLayout, a tab
// widget's addTab, setLayout, setStatusBar...). Objects that nothing in the tree takes over
// are held by a std::unique_ptr instead.
template<class T, class... Args> T *child(Args &&...args)
{
    // Owned by the Qt parent, not by this pointer: the owner-semantics check cannot see that.
    return new T(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
}

} // namespace veskor
