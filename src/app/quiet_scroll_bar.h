#pragma once

#include <QRect>
#include <QScrollBar>

namespace veskor {

// A scroll bar that repaints only when something a user can see of it changed. Views that
// grow while they follow their end (the log, the transactions) set a new range several times
// a second, yet the thumb stays where it is, a pixel high or at its least; and a scroll bar
// paint costs more than the rows. Changes are judged together once they are all made: between
// a new range and its value the bar would look moved when it is not.
class QuietScrollBar : public QScrollBar
{
public:
    explicit QuietScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Looks
    {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Looks &) const = default;
    };
    Looks looks() const;
    void repaintIfChanged();

    Looks m_painted;
    bool m_checkQueued = false;
};

} // namespace veskor
