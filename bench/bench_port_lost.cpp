// An adapter pulled while the program only listens: from the device vanishing to the user
// being told (the box), with the port closed and "Connect" on the button again.

#include "fields/error_box.h"
#include "proc_stats.h"
#include "stats.h"
#include "window_harness.h"

#include <QApplication>
#include <QPushButton>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// Repeats one loss many times: open a pseudo-terminal, connect the window to it, close the master,
// and time how long the error box takes to come. The box handler and the loop share two variables,
// the moment of the box and whether the button read "Connect" just then. Each round uses a new
// pseudo-terminal but the same window, so a round also depends on the window having recovered from
// the one before. A round that cannot connect, or gets no box, ends the run.
int main(int argc, char *argv[])
{
    const bench::Options options = bench::parseOptions(argc, argv);
    const int rounds = options.shortRun ? 10 : 100;

    bench::prepareOffscreen();
    QApplication app(argc, argv);
    bench::WindowUnderTest window;
    double toldAt = 0;
    bool connectShown = false;
    // Installed after the window's own recorder, so this one sees the boxes.
    veskor::fields::setErrorBoxHandler([&](const QString &) {
        toldAt = bench::monotonicSeconds();
        connectShown = window.form().Button1->text() == QLatin1String("Connect");
    });

    bench::printTitle("port lost while listening: the device vanishes (pty master closed) -> "
                      "box shown, port closed, \"Connect\"; "
                      + std::to_string(rounds) + " rounds");
    std::vector<double> latencies;
    int notClosed = 0;
    for (int i = 0; i < rounds; ++i) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            bench::printNote("no pseudo-terminal");
            return 1;
        }
        ::close(slave);
        if (!window.connectTo(name)) {
            bench::printNote("cannot connect");
            return 1;
        }
        bench::runEventLoopFor(20);
        // Zero means "no box yet". It is cleared after the 20 ms of settling, so a box raised
        // while connecting is not taken for the loss.
        toldAt = 0;
        const double start = bench::monotonicSeconds();
        ::close(master);
        // The latency uses the handler's own stamp, so the time this wait takes to notice it adds
        // nothing.
        if (!bench::runEventLoopUntil([&] { return toldAt != 0; }, 5000, 1)) {
            bench::printNote("the loss was not reported within 5 s");
            return 1;
        }
        latencies.push_back(1000.0 * (toldAt - start));
        if (!connectShown || window.state().hPort != veskor::kInvalidHandle)
            ++notClosed;
    }
    const bench::Summary summary = bench::summarize(latencies);
    // Judged by the maximum: one round above 100 ms misses the target.
    bench::printDistribution("device gone -> box, port closed, \"Connect\"", summary, "ms", "max",
                             "<= 100 ms", bench::atMost(summary.max, 100.0), 2);
    bench::printNote(std::string("port closed and \"Connect\" shown when the box came: ")
                     + (notClosed == 0 ? "yes, every round" : "NO"));
    return 0;
}
