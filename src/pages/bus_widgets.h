#pragma once

// Small construction helpers shared by the I2C, SPI and 1-Wire pages.

#include "fields/mask_edit.h"

#include <QFrame>
#include <QString>

class QLineEdit;
class QPushButton;

namespace veskor::bus {

template<typename T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPushButton *makeButton(const char *name, const QString &caption, QWidget *parent);

// A masked field as wide as its mask needs, no wider, so a row of controls keeps its place.
MaskEdit *makeMaskEdit(const char *name, const QString &editMask, QWidget *parent);

// A hex entry field: the shared hex key handlers, and a font a little larger than the
// window's (13 to 11) so the digits the user types over stand out from the "0x" prefixes.
MaskEdit *makeHexField(const char *name, const QString &editMask, QWidget *parent);

// A read-only field that shows a line state or "Error".
QLineEdit *makeStateField(const char *name, QWidget *parent);

// A captionless raised panel.
QFrame *makePanel(const char *name, QWidget *parent);

} // namespace veskor::bus
