// Preloaded (LD_PRELOAD) into the unmodified program by bench_startup. When the environment
// names a report descriptor, it writes the moments the probe was loaded (just before main),
// the main window was shown, and its first paint finished, plus resident memory then; and it
// ends the process, whose job is done. Without that variable it does nothing.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int reportFd = -1;
long long loadedNs = 0;
long long shownNs = 0;

long long nowNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long long statusKb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size());
    }
    return 0;
}

bool inMainWindow(QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && widget->window()->objectName() == QLatin1String("Form1");
}

[[noreturn]] void reportAndExit()
{
    const long long paintedNs = nowNs();
    char line[256];
    const int size = std::snprintf(line, sizeof line, "%lld %lld %lld %lld %lld\n", loadedNs,
                                   shownNs, paintedNs, statusKb("VmRSS"), statusKb("VmHWM"));
    if (size > 0) [[maybe_unused]]
        const ssize_t n = ::write(reportFd, line, static_cast<std::size_t>(size));
    ::_exit(0);
}

class Watcher : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && shownNs == 0 && inMainWindow(object))
            shownNs = nowNs();
        // The whole window is painted in one pass; a zero timer fires after that pass.
        if (event->type() == QEvent::Paint && !m_painted && inMainWindow(object)) {
            m_painted = true;
            QTimer::singleShot(0, [] { reportAndExit(); });
        }
        return false;
    }

private:
    bool m_painted = false;
};

void watchApplication()
{
    // As long as the program: the probe ends it with _exit once the window is painted.
    static Watcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
}

__attribute__((constructor)) void probeLoaded()
{
    // Before main(), on the program's only thread: nothing changes the environment meanwhile.
    const char *fd = std::getenv("VESKOR_BENCH_REPORT_FD"); // NOLINT(concurrency-mt-unsafe)
    if (!fd)
        return;
    reportFd = std::atoi(fd);
    loadedNs = nowNs();
    qAddPreRoutine(watchApplication);
}

} // namespace
