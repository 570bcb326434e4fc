#pragma once

// What the window asks before it writes a file the user picked in a file dialog.

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace veskor {

class Link;
struct LinkState;

// The first line of a saved log (replay::LogHeader): this program's version, the moment, the
// model selected, and the port and line of the open connection ("none" when none is open).
std::string savedLogHeader(const LinkState &state, const Link &link);

// A file dialog asks before a file is replaced only when it sees one, following links; a link
// it cannot follow (to nothing, or refused by fs.protected_symlinks) hides what stands there.
// For such a name this asks the user whether to replace it; true when the name may be written
// (nothing hidden there, or the user said so).
bool confirmHiddenReplace(QWidget *parent, const QString &path);

// Routes the question to `handler` (tests answer it; an empty handler restores the real box)
// and returns the handler installed before.
using ReplaceQuestion = std::function<bool(const QString &path)>;
ReplaceQuestion setReplaceQuestion(ReplaceQuestion handler);

// The log line of a file that could not be written: "Save failed: PATH: REASON".
QString saveFailedLine(const QString &path, const std::string &reason);

} // namespace veskor
