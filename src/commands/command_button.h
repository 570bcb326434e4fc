#pragma once

#include <QPushButton>
#include <functional>

namespace veskor {

// A button whose click writes a command frame. A push button repaints itself, synchronously,
// on release (of the mouse or of Space) and only then emits clicked(); that paint stood between
// the hand and the byte on the line. This one lets the handler run first and paints straight
// after it. It also keeps where its bevel lies: a push button asks its style for that on every
// press, release and move, a good part of what a release cost.
class CommandButton : public QPushButton
{
    Q_OBJECT

public:
    CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void changeEvent(QEvent *event) override;

private:
    void releaseBeforePaint(const std::function<void()> &release);

    // The style's bevel for the size it was taken at; taken again when the size, the style,
    // the font, the parents or the default-button state may have moved it.
    mutable QRect m_bevel;
    mutable QSize m_bevelFor; // invalid: not taken yet
    mutable bool m_bevelDefault = false;
};

} // namespace veskor
