#pragma once

#include <QtGlobal>

namespace veskor {

// Installs, once, the factory that gives every LogView an accessible interface: the log as a
// read-only, multi-line text that screen readers and desktop automation read as they read a
// text editor's, with each batch of new lines announced as an insertion at the end.
void installLogViewAccessibility();

// Accessible text offsets are ints, and a log can outgrow them many times over: assistive
// technology sees at most this many characters of the log's end. Tests lower it.
constexpr qsizetype kAccessibleLogCharacters = qsizetype {1} << 24;
void setAccessibleLogCharacterLimit(qsizetype characters);

} // namespace veskor
