#include "bus_widgets.h"

#include "fields/hex_field_keys.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace veskor::bus {

namespace {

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

// As wide as the mask's literals plus its input positions filled with the widest character
// the fields take (decimal or hex digits), no wider.
void fitToMask(MaskEdit *edit)
{
    const QFontMetrics metrics = edit->fontMetrics();
    int widestDigit = 0;
    for (QChar c : QStringLiteral("0123456789ABCDEF"))
        widestDigit = std::max(widestDigit, metrics.horizontalAdvance(c));
    const veskor::fields::MaskDescription &mask = edit->maskDescription();
    const QString shown = veskor::fields::emptyDisplay(mask);
    int width = 0;
    for (int i = 0; i < mask.size(); ++i)
        width += mask.isInput(i) ? widestDigit : metrics.horizontalAdvance(shown.at(i));
    edit->setFixedWidth(lineEditWidthFor(edit, width));
}

} // namespace

QPushButton *makeButton(const char *name, const QString &caption, QWidget *parent)
{
    return named(new QPushButton(caption, parent), name);
}

MaskEdit *makeMaskEdit(const char *name, const QString &editMask, QWidget *parent)
{
    auto *edit = named(new MaskEdit(editMask, parent), name);
    fitToMask(edit);
    return edit;
}

MaskEdit *makeHexField(const char *name, const QString &editMask, QWidget *parent)
{
    auto *edit = named(new MaskEdit(editMask, parent), name);
    QFont larger = edit->font();
    if (larger.pixelSize() > 0)
        larger.setPixelSize(larger.pixelSize() * 13 / 11);
    else
        larger.setPointSizeF(larger.pointSizeF() * 13.0 / 11.0);
    edit->setFont(larger);
    fields::installHexFieldKeyHandlers(*edit);
    fitToMask(edit);
    return edit;
}

QLineEdit *makeStateField(const char *name, QWidget *parent)
{
    auto *edit = named(new QLineEdit(QStringLiteral("0"), parent), name);
    edit->setReadOnly(true);
    edit->setFixedWidth(lineEditWidthFor(edit, edit->fontMetrics().horizontalAdvance("Error")));
    return edit;
}

QFrame *makePanel(const char *name, QWidget *parent)
{
    auto *panel = named(new QFrame(parent), name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

} // namespace veskor::bus
