// Preloaded (LD_PRELOAD) into the unmodified program by bench_xpath, on a real X server. Once the
// main window is shown it does what the user would before the timed presses: types the port
// into the selector, presses "Connect", brings the page of the command button to the front and
// gives the button the keyboard focus. Then it reports where the button is on the screen and
// leaves the program alone: nothing of it is on the path being timed.
//
// With VESKOR_XPATH_TRACE set it also stamps, for each press, when the release reached the
// button, when the button said released() (just before its clicked() handlers) and when those
// handlers had returned: the parts of the path inside the program.
//
// Environment: VESKOR_XPATH_REPORT_FD (the descriptor to report on; without it the probe does
// nothing), VESKOR_XPATH_PORT, VESKOR_XPATH_BUTTON (an objectName).

#include "page_front.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

int reportFd = -1;

long long nowNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void report(const std::string &line)
{
    [[maybe_unused]] const ssize_t n = ::write(reportFd, line.data(), line.size());
}

QWidget *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("Form1"))
            return widget;
    }
    return nullptr;
}

// Stamps the release's arrival at the button; the handler's stamp follows from clicked().
class ReleaseStamp : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease)
            m_releasedNs = nowNs();
        return false;
    }
    long long releasedNs() const { return m_releasedNs; }

private:
    long long m_releasedNs = 0;
};

void prepare(QWidget *form)
{
    auto *selector = form->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    auto *connect = form->findChild<QPushButton *>(QStringLiteral("Button1"));
    auto *button = form->findChild<QPushButton *>(
        QString::fromLocal8Bit(std::getenv("VESKOR_XPATH_BUTTON")));
    if (!selector || !connect || !button) {
        report("error: the port selector, Connect or the command button is missing\n");
        return;
    }
    selector->setEditText(QString::fromLocal8Bit(std::getenv("VESKOR_XPATH_PORT")));
    connect->click();
    if (connect->text() != QLatin1String("Disconnect")) {
        report("error: the program did not connect to the port\n");
        return;
    }
    bench::bringPageToFront(button);
    form->activateWindow();
    button->setFocus(Qt::OtherFocusReason);
    if (std::getenv("VESKOR_XPATH_TRACE")) {
        auto *stamp = new ReleaseStamp;
        button->installEventFilter(stamp);
        static long long releasedSignalNs = 0;
        QObject::connect(button, &QPushButton::released, [] { releasedSignalNs = nowNs(); });
        // Connected after the page's own handler: runs once that has returned.
        QObject::connect(button, &QPushButton::clicked, [stamp] {
            report("press " + std::to_string(stamp->releasedNs()) + " "
                   + std::to_string(releasedSignalNs) + " " + std::to_string(nowNs()) + "\n");
        });
    }
    // Reported once the page change has been laid out and painted.
    QTimer::singleShot(300, [form, button] {
        const QPoint centre = button->mapToGlobal(button->rect().center());
        report("ready " + std::to_string(centre.x()) + " " + std::to_string(centre.y()) + " "
               + std::to_string(form->windowHandle()->winId()) + "\n");
    });
}

void waitForWindow()
{
    QWidget *form = mainWindow();
    if (form && form->isVisible() && form->windowHandle() && form->windowHandle()->isExposed()) {
        prepare(form);
        return;
    }
    QTimer::singleShot(20, [] { waitForWindow(); });
}

void startWaiting()
{
    QTimer::singleShot(0, [] { waitForWindow(); });
}

__attribute__((constructor)) void probeLoaded()
{
    const char *fd = std::getenv("VESKOR_XPATH_REPORT_FD");
    if (!fd)
        return;
    reportFd = std::atoi(fd);
    qAddPreRoutine(startWaiting);
}

} // namespace
