#pragma once

#include <QPushButton>

namespace veskor {

// A button whose click writes a command frame. A push button repaints itself, synchronously,
// on release and only then emits clicked(); that paint stood between the hand and the byte on
// the line. This one lets the handler run first and paints straight after it.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace veskor
