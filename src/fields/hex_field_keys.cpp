/*
 * Filters the keys of a hex field by rewriting them in place through the reference, which MaskEdit
 * reads back once the handler returns.
 */
#include "hex_field_keys.h"

#include "mask_edit.h"

void MaskEdit1KeyPress(MaskEdit & /*sender*/, QChar &key)
{
    const char16_t c = key.unicode();
    // Lower-case a to f fail here although HexPairToByte would convert them.
    const bool passes = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    if (!passes)
        key = QChar();
}

void MaskEdit1KeyDown(MaskEdit & /*sender*/, int &key, Qt::KeyboardModifiers /*shift*/)
{
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        key = Qt::Key_Left;
}

namespace veskor::fields {

void installHexFieldKeyHandlers(MaskEdit &edit)
{
    edit.setKeyPressHandler(MaskEdit1KeyPress);
    edit.setKeyDownHandler(MaskEdit1KeyDown);
}

} // namespace veskor::fields
