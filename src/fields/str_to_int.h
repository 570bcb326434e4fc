#pragma once

#include <QString>
#include <optional>

namespace veskor::fields {

// The decimal conversion of a field's text for a command handler. Where the text is not a
// decimal integer (see parseDecimal: leading spaces and a sign are allowed, nothing else), the
// conversion error "'<text>' is not a valid integer value" is shown through ShowErrorBox and
// nothing is returned; the caller then stops and sends nothing.
std::optional<int> StrToInt(const QString &text);

} // namespace veskor::fields
