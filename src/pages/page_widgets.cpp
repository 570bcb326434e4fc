#include "page_widgets.h"

#include "commands/command_button.h"
#include "fields/child.h"
#include "fields/hex_field_keys.h"
#include "fields/mask_edit.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <vector>

namespace veskor::pages {

namespace {

// The widget's font scaled by num / den. Any smaller than 10 to 11 and the eight digits of a
// binary field become hard to tell apart on a desktop screen.
QFont scaledFont(const QWidget &widget, int num, int den)
{
    QFont font = widget.font();
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() * num / den));
    else
        font.setPointSizeF(font.pointSizeF() * num / den);
    return font;
}

// Room for `textWidth` pixels of text in a line edit with the widget's own frame and margins.
int lineEditWidthFor(const QLineEdit *edit, int textWidth)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
        : 0;
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps a small margin on each side of the text and room for the caret.
    const int content = textWidth + margins.left() + margins.right() + 2 * 2 + 2;
    const QSize size = edit->style()->sizeFromContents(
        QStyle::CT_LineEdit, &option, QSize(content, edit->sizeHint().height()), edit);
    return size.width();
}

// The mask's literals plus its input positions filled with the widest of `digits`, the
// characters the field takes, in its own frame.
int widthForMask(const MaskEdit *edit, const QString &digits)
{
    const QFontMetrics metrics = edit->fontMetrics();
    int widestDigit = 0;
    for (QChar c : digits)
        widestDigit = std::max(widestDigit, metrics.horizontalAdvance(c));
    const veskor::fields::MaskDescription &mask = edit->maskDescription();
    const QString shown = veskor::fields::emptyDisplay(mask);
    int width = 0;
    for (int i = 0; i < mask.size(); ++i)
        width += mask.isInput(i) ? widestDigit : metrics.horizontalAdvance(shown.at(i));
    return lineEditWidthFor(edit, width);
}

// Decimal and hex fields alike: one digit set keeps fields of equal masks equally wide.
void fitToMask(MaskEdit *edit)
{
    edit->setFixedWidth(widthForMask(edit, QStringLiteral("0123456789ABCDEF")));
}

} // namespace

QString numbered(const char *kind, int number)
{
    return QString::fromLatin1(kind) + QString::number(number);
}

QString centredGroupCaption(const QString &name)
{
    return (QString(26, u' ') + name).leftJustified(56, u' ');
}

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent)
{
    return named(child<CommandButton>(caption, parent), name);
}

MaskEdit *makeMaskEdit(const QString &name, const QString &editMask, QWidget *parent)
{
    auto *edit = named(child<MaskEdit>(editMask, parent), name);
    fitToMask(edit);
    return edit;
}

MaskEdit *makeHexField(const QString &name, const QString &editMask, QWidget *parent)
{
    auto *edit = named(child<MaskEdit>(editMask, parent), name);
    edit->setFont(scaledFont(*edit, 13, 11));
    fields::installHexFieldKeyHandlers(*edit);
    fitToMask(edit);
    return edit;
}

MaskEdit *makeBinaryField(const QString &name, QWidget *parent)
{
    auto *edit = named(child<MaskEdit>(QString::fromLatin1(kBinaryByteMask), parent), name);
    fields::installHexFieldKeyHandlers(*edit);
    QFont font = scaledFont(*edit, 10, 11);
    font.setStyleHint(QFont::Serif);
    font.setFamily(QStringLiteral("Serif"));
    edit->setFont(font);
    edit->setMinimumWidth(widthForMask(edit, QStringLiteral("01")));
    return edit;
}

ReplyRouter::Describe describeDecoded(std::initializer_list<const QWidget *> controls)
{
    return [controls = std::vector<const QWidget *>(controls)] {
        const auto captionOr = [](const QWidget *control, const QWidget *named) {
            const QString caption = control ? userCaption(control) : QString();
            return caption.isEmpty() ? named->objectName() : caption;
        };
        QStringList parts;
        for (const QWidget *control : controls) {
            if (const auto *edit = qobject_cast<const QLineEdit *>(control))
                parts << captionOr(edit, edit) + " = " + edit->text();
            else if (const auto *button = qobject_cast<const QAbstractButton *>(control);
                     button && button->isChecked())
                parts << captionOr(button->parentWidget(), button) + " = " + button->text();
        }
        return parts.join(QStringLiteral("; ")).toStdString();
    };
}

QString userCaption(const QWidget *control)
{
    QStringList parts;
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        parts << button->text().remove(QLatin1Char('&'));
    else if (!control->accessibleName().isEmpty())
        parts << control->accessibleName();
    // A group whose title the caption already says ("Read Common Config" in " Common Config ")
    // adds nothing.
    const QString own = parts.value(0);
    for (const QWidget *w = control; w; w = w->parentWidget()) {
        const auto *group = qobject_cast<const QGroupBox *>(w);
        const QString title = group ? group->title().trimmed() : QString();
        if (!title.isEmpty() && !own.contains(title))
            parts.prepend(title);
    }
    return parts.join(QStringLiteral(" · "));
}

QLineEdit *makeStateField(const QString &name, QWidget *parent)
{
    auto *edit = named(child<QLineEdit>(QStringLiteral("0"), parent), name);
    edit->setReadOnly(true);
    edit->setFixedWidth(lineEditWidthFor(edit, edit->fontMetrics().horizontalAdvance("Error")));
    return edit;
}

QFrame *makePanel(const QString &name, QWidget *parent)
{
    auto *panel = named(child<QFrame>(parent), name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

uint8_t hexFieldArgument(const MaskEdit &field)
{
    return oneByteArgument(field.text());
}

} // namespace veskor::pages
