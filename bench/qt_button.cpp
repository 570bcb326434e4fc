// The floor of the input path for a Qt Widgets program here: one focused push button, and the
// byte written straight to the port, on the main thread, as soon as the release reaches the
// widget (an event filter: before the button's own handling, its repaint, or any command).
// bench_xpath times it beside the bare X client and the program, which shows how much of the
// program's distance to the X floor is Qt's own path from the X server to a widget.
//
// Usage: xpath_qt_button DEVICE. Once its window is shown it reports "ready X Y WINDOW" (where
// to click, on the screen) on the descriptor VESKOR_XPATH_REPORT_FD, as the program's probe does.
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class WriteOnRelease : public QObject
{
public:
    explicit WriteOnRelease(int port)
        : m_port(port)
    { }
    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool released = event->type() == QEvent::MouseButtonRelease
            || (event->type() == QEvent::KeyRelease
                && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
                && !static_cast<QKeyEvent *>(event)->isAutoRepeat());
        if (released) {
            const unsigned char start = 0x20;
            [[maybe_unused]] const ssize_t n = ::write(m_port, &start, 1);
        }
        return false;
    }

private:
    int m_port;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const char *reportFd = std::getenv("VESKOR_XPATH_REPORT_FD");
    const int port = argc > 1 ? ::open(argv[1], O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (port < 0 || !reportFd)
        return 2;
    QPushButton button(QStringLiteral("Send START"));
    WriteOnRelease writer(port);
    button.installEventFilter(&writer);
    button.resize(200, 60);
    button.show();
    button.activateWindow();
    button.setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(300, [&button, fd = std::atoi(reportFd)] {
        const QPoint centre = button.mapToGlobal(button.rect().center());
        const std::string ready = "ready " + std::to_string(centre.x()) + " "
            + std::to_string(centre.y()) + " " + std::to_string(button.windowHandle()->winId())
            + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, ready.data(), ready.size());
    });
    return QApplication::exec();
}
