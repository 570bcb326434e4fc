/*
 * Turns a hex field's text into one byte, falling back to kNoByteArgument.
 */
#include "field_bytes.h"

#include "fields/field_text.h"

namespace veskor::pages {

uint8_t oneByteArgument(const QString &fieldText)
{
    return fields::oneByteFieldToByte(fieldText).value_or(kNoByteArgument);
}

} // namespace veskor::pages
