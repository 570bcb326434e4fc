// Receiving at the gateway's line rate: what the program costs while reports stream in, and
// whether the window stays responsive and every byte is logged.

#include "feeder.h"
#include "proc_stats.h"
#include "stats.h"
#include "window_harness.h"

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// Streams paced bursts into the window under test through two equal phases: the first yields the
// CPU figures, in total, per second and per thread, and the second adds the heartbeat to find
// stalls. The feeder is started once and runs through both, so its duration has to cover them. CPU
// figures are differences between readings taken at the phase borders, so the order of those
// readings matters. The log is checked last, after waiting for the feeder's result and for the log
// to settle.
constexpr double kLineRate = 22'727; // bytes/s at 250000 bit/s, 8N2
constexpr std::uint32_t kBurst = 64;

// Keyed by thread ID so that two snapshots can be matched; if an ID repeats, the last entry wins.
std::map<int, bench::ThreadCpu> byTid(const std::vector<bench::ThreadCpu> &threads)
{
    std::map<int, bench::ThreadCpu> map;
    for (const auto &thread : threads)
        map[thread.tid] = thread;
    return map;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::ReceiveBench run(argc, argv);
    if (!run.ready())
        return 1;
    const int seconds = run.options.shortRun ? 5 : 60;
    bench::Feeder &feeder = run.feeder;
    bench::WindowUnderTest &window = *run.window;
    bench::LogWatch &watch = *run.watch;
    bench::Heartbeat &heartbeat = *run.heartbeat;

    bench::printTitle("receive at line rate: " + bench::formatNumber(kLineRate, 0) + " B/s in "
                      + std::to_string(kBurst) + "-byte bursts, " + std::to_string(seconds)
                      + " s measuring CPU, then " + std::to_string(seconds)
                      + " s with the 1 ms heartbeat");
    const double warmUp = 0.5;
    // A full run streams for 0.5 + 2 x 60 + 0.2 = 120.7 s, a short one for 10.7 s. The extra 0.2 s
    // leaves room for phases that overrun; without it the end of the heartbeat phase could be
    // measured idle.
    feeder.startPaced(kLineRate, kBurst, warmUp + 2.0 * seconds + 0.2);
    bench::runEventLoopFor(static_cast<int>(warmUp * 1000));

    // CPU, with nothing of ours on the GUI thread but the loop the program runs anyway.
    const auto threadsBefore = byTid(bench::threadCpu());
    double cpuLast = bench::processCpuSeconds();
    double timeLast = bench::monotonicSeconds();
    const double cpuStart = cpuLast;
    const double timeStart = timeLast;
    std::vector<double> perSecond;
    for (int i = 0; i < seconds; ++i) {
        bench::runEventLoopFor(1000);
        const double cpu = bench::processCpuSeconds();
        const double time = bench::monotonicSeconds();
        // Divided by the measured time, as the loop may overrun its second: 0.02 s of CPU over
        // 1.01 s gives 1.98 %.
        perSecond.push_back(100.0 * (cpu - cpuLast) / (time - timeLast));
        cpuLast = cpu;
        timeLast = time;
    }
    const double cpuPercent = 100.0 * (cpuLast - cpuStart) / (timeLast - timeStart);
    // Read before the heartbeat starts, so that its cost is not charged to a thread.
    const auto threadsAfter = byTid(bench::threadCpu());

    // Stalls: the heartbeat costs CPU of its own, so it runs in a window of its own.
    const double hbCpuStart = bench::processCpuSeconds();
    const double hbTimeStart = bench::monotonicSeconds();
    heartbeat.start();
    bench::runEventLoopFor(seconds * 1000);
    heartbeat.stop();
    const double hbCpuPercent = 100.0 * (bench::processCpuSeconds() - hbCpuStart)
        / (bench::monotonicSeconds() - hbTimeStart);

    bench::StreamResult sent;
    if (bench::runEventLoopUntilReadable(feeder.resultFd(), 30'000))
        sent = feeder.readResult();
    const bool settled = bench::waitForLogToSettle(window, watch, 300, 30'000);
    const bench::ReceiveLogCheck check = bench::checkReceiveLog(*window.form().Memo1);

    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", "<= 3 %",
                       bench::atMost(cpuPercent, 3.0), 2);
    bench::printDistribution("program CPU per 1 s interval", bench::summarize(perSecond), "%", {},
                             {}, bench::Verdict::None, 2);
    const double window_s = timeLast - timeStart;
    for (const auto &[tid, after] : threadsAfter) {
        const auto before = threadsBefore.find(tid);
        // A thread born during the phase has no earlier reading and counts from zero.
        const double used
            = after.seconds - (before == threadsBefore.end() ? 0.0 : before->second.seconds);
        const double percent = 100.0 * used / window_s;
        // On Linux the main thread's ID equals the process ID, so the GUI thread is listed even
        // when idle; others need 0.05 %, which is 30 ms of CPU in 60 s.
        if (percent < 0.05 && tid != ::getpid())
            continue;
        const std::string label = tid == ::getpid()
            ? std::string("  GUI thread")
            : "  thread " + std::to_string(tid) + " (" + after.name + ")";
        bench::printFigure(label, percent, "%", {}, bench::Verdict::None, 2);
    }
    bench::printFigure("program CPU with the heartbeat on", hbCpuPercent, "%", {},
                       bench::Verdict::None, 2);
    const bench::Summary stalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall (1 ms heartbeat lateness)", stalls, "ms", "max",
                             "<= 10 ms", bench::atMost(stalls.max, 10.0), 3);

    bench::printReceiveLogFigures(check, sent, settled);
    window.printTransactionsFigures();

    window.disconnect();
    feeder.stop();
    return 0;
}
