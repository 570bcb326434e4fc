#include "io_controls.h"

#include "commands/command_codes.h"
#include "commands/issue_command.h"
#include "fields/field_text.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"

#include <QFont>
#include <QFontMetrics>
#include <algorithm>

namespace veskor {

void Button72Click(CommandContext &context)
{
    IssueCommand(context, {cmd::cmdSetIog});
}

namespace io {

namespace {

// The window font scaled by num / den: hex fields stand out at 13 to the window's 11; the
// binary fields are set a little smaller in a serif face (any smaller than 10 to 11 and the
// eight digits become hard to tell apart on a desktop screen).
QFont scaledFont(const QWidget &widget, int num, int den)
{
    QFont font = widget.font();
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() * num / den));
    else
        font.setPointSizeF(font.pointSizeF() * num / den);
    return font;
}

// Room for the shown text and the frame.
int widthForMask(const MaskEdit &field)
{
    const QFontMetrics metrics(field.font());
    const int text = metrics.horizontalAdvance(field.displayText() + QStringLiteral("0"));
    return text + 2 * metrics.averageCharWidth() + 4;
}

} // namespace

MaskEdit *makeHexByteField(const QString &name, QWidget *parent)
{
    auto *field = named(new MaskEdit(QString::fromLatin1(kHexByteMask), parent), name);
    field->setMaxLength(4);
    fields::installHexFieldKeyHandlers(*field);
    field->setFont(scaledFont(*field, 13, 11));
    field->setFixedWidth(widthForMask(*field));
    return field;
}

MaskEdit *makeBinaryField(const QString &name, QWidget *parent)
{
    auto *field = named(new MaskEdit(QString::fromLatin1(kBinaryByteMask), parent), name);
    field->setMaxLength(10);
    fields::installHexFieldKeyHandlers(*field);
    QFont font = scaledFont(*field, 10, 11);
    font.setStyleHint(QFont::Serif);
    font.setFamily(QStringLiteral("Serif"));
    field->setFont(font);
    // As wide as the buttons above it, never narrower than its text.
    field->setMinimumWidth(widthForMask(*field));
    return field;
}

uint8_t hexFieldArgument(const MaskEdit &field)
{
    return fields::oneByteFieldToByte(field.text()).value_or(kNoByteArgument);
}

} // namespace io
} // namespace veskor
