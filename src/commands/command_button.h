#pragma once

#include <QPushButton>
#include <functional>

namespace veskor {

// A button whose click writes a command frame. A push button repaints itself, synchronously,
// on release (of the mouse or of Space) and only then emits clicked(); that paint stood between
// the hand and the byte on the line. This one lets the handler run first and paints straight
// after it.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void releaseBeforePaint(const std::function<void()> &release);
};

} // namespace veskor
