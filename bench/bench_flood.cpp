// A flood of reports, as fast as the program drains them: throughput, responsiveness, every
// byte logged in order, and what the never-trimmed log costs in memory.

#include "feeder.h"
#include "link/hand_over.h"
#include "link/hex_line.h"
#include "link/link.h"
#include "proc_stats.h"
#include "stats.h"
#include "window_harness.h"

#include <QApplication>
#include <cstdio>

namespace {

// The link's own events for the reference run: counts what would be logged and checks the
// first byte of every read against the stream, so the figure is the link's and not ours.
class CountingEvents : public veskor::LinkEvents
{
public:
    explicit CountingEvents(std::uint64_t streamPosition)
        : m_position(streamPosition)
    { }

    void logLine(const std::string &line) override
    {
        const std::size_t prefix = veskor::kRxPrefix.size();
        if (line.size() < prefix + 3 || line.compare(0, prefix, veskor::kRxPrefix) != 0)
            return;
        const auto first
            = static_cast<std::uint8_t>(std::stoi(line.substr(prefix + 1, 2), nullptr, 16));
        if (first != bench::streamByte(m_position + bytes))
            inOrder = false;
        bytes += (line.size() - prefix) / 3;
        lastAt = bench::monotonicSeconds();
    }
    void sendFailed() override { }

    std::uint64_t bytes = 0;
    bool inOrder = true;
    double lastAt = 0;

private:
    std::uint64_t m_position;
};

// The same flood into the link layer alone (reader, hand-over, hex lines), no window: the
// ceiling the window's log works under.
void linkAlone(bench::Feeder &feeder, int seconds, std::uint64_t streamPosition)
{
    bench::printTitle("reference: the same flood into the link alone (reader, hand-over, hex "
                      "lines; no window), "
                      + std::to_string(seconds) + " s");
    veskor::LinkState state;
    state.Hardware = 2;
    veskor::HandOver handOver;
    handOver.setWakeup([&handOver] {
        QMetaObject::invokeMethod(
            qApp, [&handOver] { handOver.drain(); }, Qt::QueuedConnection);
    });
    veskor::ReplyRouter router;
    CountingEvents events(streamPosition);
    veskor::Link link(state, handOver, router, events);
    if (link.OpenPort(feeder.devicePath()) != veskor::OpenResult::Opened) {
        bench::printNote("cannot open the port");
        return;
    }
    const double cpuStart = bench::processCpuSeconds();
    const double start = bench::monotonicSeconds();
    feeder.startFlood(seconds);
    bench::StreamResult sent;
    if (bench::runEventLoopUntilReadable(feeder.resultFd(), seconds * 1000 + 120'000))
        sent = feeder.readResult();
    bench::runEventLoopUntil([&] { return events.bytes >= sent.bytes; }, 60'000);
    const double cpuPercent
        = 100.0 * (bench::processCpuSeconds() - cpuStart) / (events.lastAt - start);
    const double throughput = static_cast<double>(events.bytes) / (events.lastAt - start) / 1e6;
    link.ClosePort();
    bench::printFigure("throughput (10^6 B/s)", throughput, "MB/s", {}, bench::Verdict::None, 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    bench::printNote(std::string("bytes handed over = sent, first byte of each read in order: ")
                     + (events.bytes == sent.bytes && events.inOrder ? "yes" : "NO"));
}

} // namespace

int main(int argc, char *argv[])
{
    bench::ReceiveBench run(argc, argv);
    if (!run.ready())
        return 1;
    const int seconds = run.options.shortRun ? 2 : 10;
    bench::Feeder &feeder = run.feeder;
    bench::WindowUnderTest &window = *run.window;
    bench::LogWatch &watch = *run.watch;
    bench::Heartbeat &heartbeat = *run.heartbeat;

    bench::printTitle("flood: the gateway sends as fast as the program reads, for "
                      + std::to_string(seconds) + " s");
    const std::uint64_t rssBefore = bench::residentBytes();
    const double cpuStart = bench::processCpuSeconds();
    heartbeat.start();
    const double start = bench::monotonicSeconds();
    feeder.startFlood(seconds);

    bench::StreamResult sent;
    if (bench::runEventLoopUntilReadable(feeder.resultFd(), seconds * 1000 + 120'000))
        sent = feeder.readResult();
    const bool settled = bench::waitForLogToSettle(window, watch, 200, 120'000);
    heartbeat.stop();
    const double end = watch.lastAppendSeconds();
    const double cpuPercent = 100.0 * (bench::processCpuSeconds() - cpuStart) / (end - start);
    const std::uint64_t rssAfter = bench::residentBytes();
    const std::uint64_t rssPeak = bench::peakResidentBytes();
    const bench::ReceiveLogCheck check = bench::checkReceiveLog(*window.form().Memo1);

    const double megabytesPerSecond = static_cast<double>(sent.bytes) / (end - start) / 1e6;
    bench::printFigure("throughput (10^6 B/s)", megabytesPerSecond, "MB/s", ">= 5 MB/s",
                       bench::atLeast(megabytesPerSecond, 5.0), 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    const bench::Summary stalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall (1 ms heartbeat lateness)", stalls, "ms", "max",
                             "<= 50 ms", bench::atMost(stalls.max, 50.0), 3);

    bench::printReceiveLogFigures(check, sent, settled);

    const double growth = static_cast<double>(rssAfter) - static_cast<double>(rssBefore);
    const double perByte = sent.bytes != 0 ? growth / static_cast<double>(sent.bytes) : 0.0;
    bench::printFigure("resident memory before", static_cast<double>(rssBefore) / 1048576.0, "MiB",
                       {}, bench::Verdict::None, 1);
    bench::printFigure("resident memory after", static_cast<double>(rssAfter) / 1048576.0, "MiB",
                       {}, bench::Verdict::None, 1);
    bench::printFigure("resident memory peak", static_cast<double>(rssPeak) / 1048576.0, "MiB", {},
                       bench::Verdict::None, 1);
    bench::printFigure("memory growth per byte received", perByte, "B/B", "<= 10 B/B",
                       bench::atMost(perByte, 10.0), 1);

    window.disconnect();
    linkAlone(feeder, seconds, sent.bytes);
    feeder.stop();
    return 0;
}
