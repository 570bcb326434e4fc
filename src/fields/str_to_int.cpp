/*
 * Parses through parseDecimal and reports a failure here, so a caller need only stop.
 */
#include "str_to_int.h"

#include "error_box.h"
#include "field_text.h"

namespace veskor::fields {

std::optional<int> StrToInt(const QString &text)
{
    const std::optional<int> value = parseDecimal(text);
    if (!value)
        ShowConversionError(text);
    return value;
}

} // namespace veskor::fields
