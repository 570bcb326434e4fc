// The input path as a user's key and click travel it: X server -> Qt's platform layer -> the
// window -> the port. Runs its own Xvfb, starts the real program on the xcb platform and, beside
// it, a bare X client (xkey_floor: Xlib, no toolkit, no threads), the floor of that path.
// Presses are injected through XTest at the command button's own screen position, held as a
// hand holds them, and timed from the release to the byte read at the device side of the pty.
// All are measured in the same run, in alternating blocks, so the figures are read
// as differences to the floor whatever the machine's load.
//
// Beside them, a bare Qt button (qt_button: one push button, the byte written as soon as the
// release reaches it) shows the part of the path that is Qt's own, from the X server to a
// widget.
//
// Also: start-up to the window mapped, and resident memory then, against a bare Qt window
// (qt_hello) on the same server.
//
// Options: --short (one block of 100 presses per method instead of 3 of 300), --trace (the
// program also stamps the release's arrival at the button and its click handler: the parts),
// --also PROGRAM (another build of the program measured in the same blocks: an A/B of a change).

#include "proc_stats.h"
#include "sim/pty.h"
#include "stats.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's None would take the name of the figures' Verdict::None; 0 stands for it here.
#undef None
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kHoldMs = 30; // how long a finger holds the key or the mouse button
constexpr int kGapMs = 40; // between a byte and the next press: the window has repainted
constexpr const char *kButton = "Button14"; // "Send START": a frame with no reply
constexpr const char *kByteMissing = "no byte within 1 s";

void sleepMs(int ms)
{
    timespec t {ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) { }
}

// A child process; ended (SIGTERM, then SIGKILL) and reaped when this goes.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // `extraEnv` entries replace the same names of this process's environment. `keepFd` stays
    // open in the child (a report pipe), -1 for none.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv)
    {
        std::vector<std::string> settings;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced
                = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string &x) {
                      return x.substr(0, x.find('=')) == name;
                  });
            if (!replaced)
                settings.push_back(entry);
        }
        settings.insert(settings.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char *> env;
        for (auto &entry : settings)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char *> arg;
        for (auto &a : args)
            arg.push_back(a.data());
        arg.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        startedNs = bench::monotonicNanoseconds();
        const int spawned = ::posix_spawnp(&pid, arg[0], &actions, nullptr, arg.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            pid = -1;
        return spawned == 0;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            sleepMs(20);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    pid_t pid = -1;
    std::int64_t startedNs = 0;
};

// A virtual X server of our own, on the first free display.
class XServer
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const bool started
            = m_process.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                              {});
        ::close(fds[1]);
        std::string text;
        pollfd readable {fds[0], POLLIN, 0};
        while (started && text.find('\n') == std::string::npos
               && ::poll(&readable, 1, 10'000) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (text.find('\n') == std::string::npos)
            return false;
        name = ":" + text.substr(0, text.find('\n'));
        return true;
    }

    std::string name;

private:
    Child m_process;
};

double rssMB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) * 1024.0 / 1e6;
    }
    return 0;
}

class XConnection
{
public:
    explicit XConnection(const std::string &name)
        : dpy(XOpenDisplay(name.c_str()))
    {
        if (!dpy)
            return;
        root = DefaultRootWindow(dpy);
        m_pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
        XSelectInput(dpy, root, SubstructureNotifyMask);
    }
    ~XConnection()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    long windowPid(Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(dpy, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data)
                == Success
            && data && count == 1 && format == 32)
            pid = *reinterpret_cast<long *>(data);
        if (data)
            XFree(data);
        return pid;
    }

    // Waits for a top-level window of `pid` to be mapped; returns it (0 on time-out) and the
    // moment the bench saw it.
    Window waitForMap(pid_t pid, int timeoutMs, std::int64_t *mappedNs)
    {
        const std::int64_t deadline = bench::monotonicNanoseconds() + timeoutMs * 1'000'000LL;
        const int fd = ConnectionNumber(dpy);
        while (bench::monotonicNanoseconds() < deadline) {
            while (XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == MapNotify && windowPid(event.xmap.window) == pid) {
                    if (mappedNs)
                        *mappedNs = bench::monotonicNanoseconds();
                    return event.xmap.window;
                }
            }
            pollfd readable {fd, POLLIN, 0};
            ::poll(&readable, 1, 50);
        }
        return 0;
    }

    void discardEvents()
    {
        XSync(dpy, False);
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
        }
    }

    ::Display *dpy = nullptr;
    Window root = 0;

private:
    Atom m_pidAtom = 0;
};

// The device side of a pseudo-terminal: the simulator's pty, read by this thread directly, so
// that nothing but the kernel stands between the program's write() and our stamp.
class DeviceSide
{
public:
    bool open()
    {
        std::string error;
        return vtsim::pty::openMaster(m_master, &error);
    }
    ~DeviceSide() { vtsim::pty::closeMaster(m_master); }
    std::string path() const { return m_master.slavePath; }

    void drain()
    {
        std::uint8_t buffer[256];
        while (::read(m_master.fd, buffer, sizeof buffer) > 0) { }
    }

    // The moment the first byte can be read, or 0 after `timeoutMs`.
    std::int64_t waitForByte(int timeoutMs)
    {
        pollfd readable {m_master.fd, POLLIN, 0};
        for (;;) {
            const int n = ::poll(&readable, 1, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || (readable.revents & POLLIN) == 0)
                return 0;
            return bench::monotonicNanoseconds();
        }
    }

private:
    vtsim::pty::Master m_master;
};

enum class Method { Key, Mouse };

struct Target
{
    std::string name;
    Window window = 0;
    int x = 0; // where to click, on the screen
    int y = 0;
    DeviceSide *device = nullptr;
    int traceFd = -1; // the program's stamps, with --trace
    std::string tracePending; // read from traceFd, not yet a whole line
    std::vector<double> toByte[2]; // ms, per method
    std::vector<double> toButton[2], toReleased[2], toHandler[2], handlerToByte[2];
    int missing = 0;
};

class Presser
{
public:
    explicit Presser(XConnection &display)
        : m_display(display)
        , m_space(XKeysymToKeycode(display.dpy, XK_space))
    { }

    void focus(const Target &target)
    {
        XRaiseWindow(m_display.dpy, target.window);
        XSetInputFocus(m_display.dpy, target.window, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(m_display.dpy, -1, target.x, target.y, CurrentTime);
        XSync(m_display.dpy, False);
        sleepMs(200); // focus-in, hover: painted before the first press
        target.device->drain();
    }

    // One press held for kHoldMs; returns the release -> byte time in ms (negative: no byte).
    double press(Target &target, Method method, std::int64_t *releasedNs)
    {
        fake(method, true);
        sleepMs(kHoldMs);
        target.device->drain();
        const std::int64_t released = bench::monotonicNanoseconds();
        fake(method, false);
        const std::int64_t arrived = target.device->waitForByte(1000);
        *releasedNs = released;
        sleepMs(kGapMs);
        target.device->drain();
        if (arrived == 0)
            return -1;
        return static_cast<double>(arrived - released) * 1e-6;
    }

private:
    void fake(Method method, bool down)
    {
        if (method == Method::Key)
            XTestFakeKeyEvent(m_display.dpy, m_space, down ? True : False, CurrentTime);
        else
            XTestFakeButtonEvent(m_display.dpy, 1, down ? True : False, CurrentTime);
        XFlush(m_display.dpy);
    }

    XConnection &m_display;
    KeyCode m_space;
};

// The program's stamps of one press, read from its report pipe: release at the button, handler.
bool readStamps(int fd, std::string &pending, long long *releaseNs, long long *releasedNs,
                long long *handlerNs)
{
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (std::sscanf(line.c_str(), "press %lld %lld %lld", releaseNs, releasedNs, handlerNs)
                == 3)
                return true;
            continue;
        }
        pollfd readable {fd, POLLIN, 0};
        if (::poll(&readable, 1, 200) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void runBlock(Presser &presser, Target &target, Method method, int presses, int warmUp)
{
    presser.focus(target);
    const auto m = static_cast<std::size_t>(method);
    for (int i = 0; i < warmUp + presses; ++i) {
        std::int64_t releasedNs = 0;
        const double ms = presser.press(target, method, &releasedNs);
        long long atButton = 0;
        long long atReleased = 0;
        long long atHandler = 0;
        const bool stamped = target.traceFd >= 0
            && readStamps(target.traceFd, target.tracePending, &atButton, &atReleased, &atHandler);
        if (i < warmUp)
            continue;
        if (ms < 0) {
            ++target.missing;
            continue;
        }
        target.toByte[m].push_back(ms);
        if (stamped) {
            const double arrivedNs = static_cast<double>(releasedNs) + ms * 1e6;
            target.toButton[m].push_back(static_cast<double>(atButton - releasedNs) * 1e-6);
            target.toReleased[m].push_back(static_cast<double>(atReleased - atButton) * 1e-6);
            target.toHandler[m].push_back(static_cast<double>(atHandler - atReleased) * 1e-6);
            target.handlerToByte[m].push_back((arrivedNs - static_cast<double>(atHandler)) * 1e-6);
        }
    }
}

std::string readLine(int fd, int timeoutMs)
{
    std::string text;
    pollfd readable {fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&readable, 1, timeoutMs) > 0) {
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            break;
        text.push_back(c);
    }
    return text;
}

// Starts `path` and fills in where its button is. The program is started with the probe, which
// connects it to `target`'s device and focuses the button; the bare Qt button (`bare`) is given
// the device and does that itself.
bool startProgram(const std::string &path, const std::vector<std::string> &xEnv, bool trace,
                  Child &process, Target &target, bool bare = false)
{
    int report[2];
    if (::pipe(report) != 0)
        return false;
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env;
    for (const std::string &entry : xEnv) {
        if (bare || entry.rfind("LD_PRELOAD=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("VESKOR_XPATH_REPORT_FD=" + std::to_string(report[1]));
    if (!bare) {
        env.push_back(std::string("LD_PRELOAD=") + VESKOR_XPATH_PROBE);
        env.push_back("VESKOR_XPATH_PORT=" + target.device->path());
        env.push_back(std::string("VESKOR_XPATH_BUTTON=") + kButton);
        if (trace)
            env.push_back("VESKOR_XPATH_TRACE=1");
    }
    const std::vector<std::string> argv
        = bare ? std::vector<std::string> {path, target.device->path()} : std::vector {path};
    const bool spawned = process.start(argv, env);
    ::close(report[1]);
    const std::string ready = spawned ? readLine(report[0], 30'000) : std::string();
    unsigned long windowId = 0;
    if (std::sscanf(ready.c_str(), "ready %d %d %lu", &target.x, &target.y, &windowId) != 3) {
        std::printf("%s did not get ready: %s\n", path.c_str(),
                    ready.empty() ? "no report within 30 s" : ready.c_str());
        ::close(report[0]);
        return false;
    }
    target.window = static_cast<Window>(windowId);
    if (trace && !bare)
        target.traceFd = report[0]; // left open for the run
    else
        ::close(report[0]);
    return true;
}

// A program timed on a pseudo-terminal of its own.
struct Measured
{
    DeviceSide device;
    Target target;
    Child process;
};

// Opens `into`'s device and starts `path` on it (see startProgram).
bool startMeasured(Measured &into, const std::string &name, const std::string &path,
                   const std::vector<std::string> &xEnv, bool trace, bool bare = false)
{
    into.target.name = name;
    into.target.device = &into.device;
    return into.device.open() && startProgram(path, xEnv, trace, into.process, into.target, bare);
}

void printLatency(const char *label, const Target &floor, const Target &qtButton,
                  const std::vector<Target *> &programs, Method method)
{
    const auto m = static_cast<std::size_t>(method);
    const bench::Summary f = bench::summarize(floor.toByte[m]);
    std::printf("\n   %s, release -> byte at the device (%zu presses each)\n", label, f.count);
    bench::printDistribution("floor: bare X client", f, "ms");
    // What any Qt Widgets program pays above the X floor before one of its widgets sees the
    // release.
    const bench::Summary q = bench::summarize(qtButton.toByte[m]);
    bench::printDistribution("reference: bare Qt button (writes as the release reaches it)", q,
                             "ms");
    bench::printFigure("  bare Qt button - floor, median", q.median - f.median, "ms", {},
                       bench::Verdict::None);
    for (const Target *program : programs) {
        const bench::Summary p = bench::summarize(program->toByte[m]);
        bench::printDistribution(program->name + ": command button", p, "ms");
        const double medianAbove = p.median - f.median;
        const double p99Above = p.p99 - f.p99;
        bench::printFigure("  " + program->name + " - floor, median", medianAbove, "ms",
                           "<= 0.15 ms", bench::atMost(medianAbove, 0.15));
        bench::printFigure("  " + program->name + " - floor, p99", p99Above, "ms", "<= 2 ms",
                           bench::atMost(p99Above, 2.0));
        bench::printFigure("  " + program->name + " - bare Qt button, median", p.median - q.median,
                           "ms", {}, bench::Verdict::None);
        if (program->toButton[m].empty())
            continue;
        bench::printDistribution("  part: release -> event at the button (X, Qt's platform)",
                                 bench::summarize(program->toButton[m]), "ms");
        bench::printDistribution("  part: event at the button -> released() (the button's own)",
                                 bench::summarize(program->toReleased[m]), "ms");
        bench::printDistribution("  part: released() -> clicked() handlers done (the command)",
                                 bench::summarize(program->toHandler[m]), "ms");
        bench::printDistribution("  part: handlers done -> byte at the device (link, pty)",
                                 bench::summarize(program->handlerToByte[m]), "ms");
    }
}

struct StartUp
{
    std::vector<double> mappedMs, rss;
};

bool startOnce(XConnection &display, const std::vector<std::string> &argv,
               const std::vector<std::string> &env, StartUp &into)
{
    display.discardEvents();
    Child child;
    if (!child.start(argv, env))
        return false;
    std::int64_t mappedNs = 0;
    if (display.waitForMap(child.pid, 20'000, &mappedNs) == 0)
        return false;
    into.mappedMs.push_back(static_cast<double>(mappedNs - child.startedNs) * 1e-6);
    into.rss.push_back(rssMB(child.pid));
    return true;
}

void measureStartUp(XConnection &display, const std::vector<std::string> &env, int runs)
{
    bench::printTitle("start-up on the X server: spawn -> main window mapped, "
                      + std::to_string(runs) + " runs each after one warm-up, alternating");
    StartUp hello, program;
    StartUp discard;
    bool ok = startOnce(display, {VESKOR_QT_HELLO}, env, discard)
        && startOnce(display, {VESKOR_PROGRAM}, env, discard);
    for (int i = 0; ok && i < runs; ++i) {
        ok = startOnce(display, {VESKOR_QT_HELLO}, env, hello)
            && startOnce(display, {VESKOR_PROGRAM}, env, program);
    }
    if (!ok) {
        bench::printNote("a program did not map its window within 20 s");
        return;
    }
    const bench::Summary h = bench::summarize(hello.mappedMs);
    const bench::Summary p = bench::summarize(program.mappedMs);
    bench::printDistribution("floor: bare Qt window (qt_hello)", h, "ms", {}, {},
                             bench::Verdict::None, 1);
    bench::printDistribution("Veskor", p, "ms", {}, {}, bench::Verdict::None, 1);
    bench::printFigure("Veskor - floor, median", p.median - h.median, "ms", "<= 15 ms",
                       bench::atMost(p.median - h.median, 15.0), 1);
    const bench::Summary hr = bench::summarize(hello.rss);
    const bench::Summary pr = bench::summarize(program.rss);
    bench::printFigure("resident memory when mapped, floor (median)", hr.median, "MB", {},
                       bench::Verdict::None, 1);
    bench::printFigure("resident memory when mapped, Veskor (median)", pr.median, "MB", {},
                       bench::Verdict::None, 1);
    bench::printFigure("Veskor - floor, resident memory", pr.median - hr.median, "MB", "<= 10 MB",
                       bench::atMost(pr.median - hr.median, 10.0), 1);
}

} // namespace

int main(int argc, char *argv[])
{
    const bench::Options options = bench::parseOptions(argc, argv);
    bool trace = false;
    std::string also;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0)
            trace = true;
        else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc)
            also = argv[++i];
    }
    const int blocks = options.shortRun ? 1 : 3;
    const int presses = options.shortRun ? 100 : 300;
    const int warmUp = 10;
    std::signal(SIGPIPE, SIG_IGN);

    XServer server;
    if (!server.start()) {
        std::printf("cannot start Xvfb (scripts/install-deps.sh bench installs it)\n");
        return 1;
    }
    XConnection display(server.name);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!display.dpy || !XTestQueryExtension(display.dpy, &eventBase, &errorBase, &major, &minor)) {
        std::printf("cannot open the display %s with XTest\n", server.name.c_str());
        return 1;
    }
    const std::vector<std::string> xEnv
        = {"DISPLAY=" + server.name, "QT_QPA_PLATFORM=xcb", "LD_PRELOAD="};

    DeviceSide floorDevice;
    if (!floorDevice.open()) {
        std::printf("cannot open a pseudo-terminal\n");
        return 1;
    }

    // The floor, at the top left; it takes the focus itself once mapped.
    Child floorProcess;
    Target floor;
    floor.name = "floor";
    floor.device = &floorDevice;
    if (!floorProcess.start({VESKOR_XKEY_FLOOR, floorDevice.path()}, xEnv)
        || (floor.window = display.waitForMap(floorProcess.pid, 10'000, nullptr)) == 0) {
        std::printf("the bare X client did not start\n");
        return 1;
    }
    floor.x = 100;
    floor.y = 50;

    // Qt's own share of the path, measured the same way.
    Measured qtButton;
    if (!startMeasured(qtButton, "bare Qt button", VESKOR_QT_BUTTON, xEnv, false, true))
        return 1;
    Measured program;
    if (!startMeasured(program, "Veskor", VESKOR_PROGRAM, xEnv, trace))
        return 1;
    // Another build, measured in the same blocks.
    Measured other;
    if (!also.empty() && !startMeasured(other, "Veskor B", also, xEnv, trace))
        return 1;

    bench::printTitle("key or click -> byte on the wire through the X server (Xvfb " + server.name
                      + ", XTest), \"Send START\" (" + kButton + "), " + std::to_string(blocks)
                      + " x " + std::to_string(presses) + " presses per method, held "
                      + std::to_string(kHoldMs) + " ms");
    std::vector<Target *> programs = {&program.target};
    if (!also.empty()) {
        programs.push_back(&other.target);
        bench::printNote("Veskor is " + std::string(VESKOR_PROGRAM) + ", Veskor B " + also);
    }
    Presser presser(display);
    for (int block = 0; block < blocks; ++block) {
        const int warm = block == 0 ? warmUp : 0;
        for (const Method method : {Method::Key, Method::Mouse}) {
            runBlock(presser, floor, method, presses, warm);
            runBlock(presser, qtButton.target, method, presses, warm);
            for (Target *target : programs)
                runBlock(presser, *target, method, presses, warm);
        }
    }
    printLatency("Space on the focused button (key release)", floor, qtButton.target, programs,
                 Method::Key);
    printLatency("left click on the button (mouse release)", floor, qtButton.target, programs,
                 Method::Mouse);
    for (const Target *target : programs) {
        if (floor.missing + target->missing != 0)
            bench::printNote(std::string(kByteMissing) + ": " + std::to_string(floor.missing)
                             + " presses of the floor, " + std::to_string(target->missing) + " of "
                             + target->name);
    }
    other.process.stop();
    program.process.stop();
    qtButton.process.stop();
    floorProcess.stop();

    measureStartUp(display, xEnv, options.shortRun ? 5 : 10);
    return 0;
}
