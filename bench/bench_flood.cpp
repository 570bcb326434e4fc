// A flood of reports, as fast as the program drains them: throughput, responsiveness, every
// byte logged in order, and what the never-trimmed log costs in memory.

#include "feeder.h"
#include "link/hand_over.h"
#include "link/hex_line.h"
#include "link/link.h"
#include "proc_stats.h"
#include "ser2net_server.h"
#include "stats.h"
#include "window_harness.h"

#include <QApplication>
#include <cstdio>
#include <memory>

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
    void portLost(const std::string &) override { }
    void linkFailed(const std::string &) override { }
    void openFailed(veskor::OpenResult) override { }

    std::uint64_t bytes = 0;
    bool inOrder = true;
    double lastAt = 0;

private:
    std::uint64_t m_position;
};

// The same flood into the link layer alone (reader, hand-over, hex lines), no window: the
// ceiling the window's log works under.
// Returns what the feeder sent.
std::uint64_t linkAlone(bench::Feeder &feeder, int seconds, std::uint64_t streamPosition)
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
        return 0;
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
    return sent.bytes;
}

// The flood into the window already connected to the feeder's gateway (directly or through a
// server): throughput, CPU, stalls and the log checked from stream position `from`. Returns
// what the feeder sent.
bench::StreamResult floodIntoWindow(bench::WindowUnderTest &window, bench::Feeder &feeder,
                                    int seconds, std::uint64_t from, bool withMemory)
{
    bench::LogWatch watch(window.form().Memo1);
    bench::Heartbeat heartbeat;
    bench::runEventLoopFor(200);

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
    const bench::ReceiveLogCheck check = bench::checkReceiveLog(*window.form().Memo1, from);

    const double megabytesPerSecond = static_cast<double>(sent.bytes) / (end - start) / 1e6;
    bench::printFigure("throughput (10^6 B/s)", megabytesPerSecond, "MB/s", ">= 5 MB/s",
                       bench::atLeast(megabytesPerSecond, 5.0), 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    const bench::Summary stalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall (1 ms heartbeat lateness)", stalls, "ms", "max",
                             "<= 50 ms", bench::atMost(stalls.max, 50.0), 3);

    bench::printReceiveLogFigures(check, sent, settled);
    if (!withMemory)
        return sent;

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
    return sent;
}

// The same flood through Debian's ser2net on 127.0.0.1 (RFC 2217), into a fresh window: what a
// gateway on another machine costs, beside the local figures.
void throughSer2net(bench::Feeder &feeder, int seconds, std::uint64_t from)
{
    bench::printTitle("flood through ser2net (rfc2217://127.0.0.1, a local TCP connection), "
                      + std::to_string(seconds) + " s; the local figures are above");
    std::unique_ptr<Ser2net> server;
    try {
        server = std::make_unique<Ser2net>(feeder.devicePath(), Ser2net::Kind::Rfc2217);
    } catch (const std::exception &e) {
        bench::printNote(std::string("cannot start ser2net: ") + e.what());
        return;
    }
    bench::WindowUnderTest window;
    if (!window.connectTo(server->name())) {
        bench::printNote("cannot connect through ser2net ("
                         + window.boxes.join(QStringLiteral("; ")).toStdString() + ")");
        return;
    }
    floodIntoWindow(window, feeder, seconds, from, false);
    window.disconnect();
}

} // namespace

int main(int argc, char *argv[])
{
    const bench::Options options = bench::parseOptions(argc, argv);
    const int seconds = options.shortRun ? 2 : 10;

    // The device side first, while this process has a single thread to fork.
    bench::Feeder feeder;
    if (!bench::startFeeder(feeder))
        return 1;
    bench::prepareOffscreen();
    QApplication app(argc, argv);
    std::uint64_t position = 0;
    {
        bench::WindowUnderTest window;
        if (!window.connectToFeeder(feeder))
            return 1;
        bench::printTitle("flood: the gateway sends as fast as the program reads, for "
                          + std::to_string(seconds) + " s");
        position += floodIntoWindow(window, feeder, seconds, 0, true).bytes;
        window.disconnect();
    }
    position += linkAlone(feeder, seconds, position);
    throughSer2net(feeder, seconds, position);
    feeder.stop();
    return 0;
}
