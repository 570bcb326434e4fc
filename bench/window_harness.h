#pragma once

#include "app/log_view.h"
#include "app/main_window.h"
#include "feeder.h"
#include "stall_probe.h"
#include "stats.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;

// The real main window, shown on the offscreen platform, driven the way a user would.
namespace bench {

// Starts the device side (before QApplication: it forks); says why when it cannot.
bool startFeeder(Feeder &feeder);

// Selects the offscreen platform unless the caller chose one; before QApplication.
void prepareOffscreen();

class WindowUnderTest
{
public:
    // Builds TForm1, shows it (with its transactions pane when asked) and waits until it has
    // been exposed. Error boxes are recorded.
    explicit WindowUnderTest(bool showTransactions = false);
    ~WindowUnderTest();
    WindowUnderTest(const WindowUnderTest &) = delete;
    WindowUnderTest &operator=(const WindowUnderTest &) = delete;

    veskor::TForm1 &form() { return *m_form; }
    veskor::LinkState &state() { return m_state; }

    // Types `path` into the port selector and presses "Connect"; true once the port is up.
    bool connectTo(const std::string &path);
    // Connects to the feeder's gateway; says why on standard output when it cannot.
    bool connectToFeeder(const Feeder &feeder);
    void disconnect();

    // Bytes queued in the program's port that its reader has not taken yet.
    int unreadBytes() const;
    // The rows the transactions pane holds and has dropped, when it is shown.
    void printTransactionsFigures();

    QStringList boxes;

private:
    veskor::LinkState m_state;
    std::unique_ptr<veskor::TForm1> m_form;
};

// Runs the GUI loop as the program does (a QEventLoop, no test sleeps in between).
void runEventLoopFor(int ms);
// Runs the GUI loop until `done` holds, testing it every `pollMs`; false on time-out.
bool runEventLoopUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 10);
// Runs the GUI loop until `fd` is readable; false on time-out.
bool runEventLoopUntilReadable(int fd, int timeoutMs);

// A 1 ms timer on the GUI thread; how late each tick comes is how long the thread was kept
// from its loop.
class Heartbeat
{
public:
    Heartbeat();
    void start();
    void stop();
    // Lateness of every tick after the first, in milliseconds.
    const std::vector<double> &latenessMs() const { return m_lateness; }
    const QObject *timer() const { return &m_timer; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_lateness;
};

// Follows the log pane: when its last line was appended.
class LogWatch
{
public:
    explicit LogWatch(veskor::LogView *memo);
    double lastAppendSeconds() const { return m_lastAppend; }

private:
    double m_lastAppend = 0;
};

struct ReceiveLogCheck
{
    std::uint64_t bytes = 0; // bytes in "HEX<----:" lines
    std::uint64_t lines = 0; // "HEX<----:" lines, one per read
    std::uint64_t otherLines = 0;
    std::uint64_t malformedLines = 0;
    std::uint64_t largestLine = 0; // bytes
    bool inOrder = true;
    std::uint64_t firstMismatch = 0; // stream position
};

// Reads every "HEX<----:" line of the log and compares its bytes with the stream the feeder
// sent, from position `from` on.
ReceiveLogCheck checkReceiveLog(const veskor::LogView &memo, std::uint64_t from = 0);
// What every receive benchmark reports of its log: bytes sent and logged (in order, with the
// first mismatch), the reads, and their mean and largest size.
void printReceiveLogFigures(const ReceiveLogCheck &check, const StreamResult &sent, bool settled);

// Waits, running the GUI loop, until the program has taken and logged everything queued in
// its port: nothing unread and no new line for `quietMs`.
bool waitForLogToSettle(WindowUnderTest &window, const LogWatch &watch, int quietMs, int timeoutMs);

// The start-up of the benchmarks that receive from the feeder: the options, the device side
// (first: it forks, so while the process has a single thread), the offscreen application, the
// window connected to the device, a watch on its log, a heartbeat (not started), and a short
// run of the GUI loop to settle. Made in that order and ended in the reverse one.
class ReceiveBench
{
public:
    ReceiveBench(int &argc, char **argv);
    ~ReceiveBench();
    ReceiveBench(const ReceiveBench &) = delete;
    ReceiveBench &operator=(const ReceiveBench &) = delete;

    // False, the reason printed, when the device side cannot start or the window cannot
    // connect to it.
    bool ready() const { return m_ready; }

    Options options;
    Feeder feeder;
    std::unique_ptr<ProbedApplication> app;
    std::unique_ptr<WindowUnderTest> window;
    std::unique_ptr<LogWatch> watch;
    std::unique_ptr<Heartbeat> heartbeat;

private:
    bool m_ready = false;
};

} // namespace bench
