#pragma once

// The program's one way of showing an error. The box never blocks: it may be raised inside a
// hand-over from a worker thread, where waiting for the user would stall that worker. Tests
// replace the function with a recorder.

#include <QString>
#include <functional>

namespace veskor::fields {

using ErrorBoxHandler = std::function<void(const QString &text)>;

// Shows `text` in a box with the caption "Error", one OK button, no icon and no owner window;
// the main window stays usable, the box deletes itself when closed, and the call returns at
// once. Main thread only.
void ShowErrorBox(const QString &text);

// Routes every later ShowErrorBox call to `handler` (an empty handler restores the real box)
// and returns the handler that was installed before, empty for the real box.
ErrorBoxHandler setErrorBoxHandler(ErrorBoxHandler handler);

// The report of a text that is not a decimal integer: "'<text>' is not a valid integer value",
// e.g. "'' is not a valid integer value" for an empty field.
void ShowConversionError(const QString &text);

} // namespace veskor::fields
