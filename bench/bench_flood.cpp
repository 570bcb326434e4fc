// A flood of reports, as fast as the program drains them: throughput, responsiveness, every
// byte logged in order, and what the never-trimmed log costs in memory. The full run goes on
// until 1 GB has been received, far past the log's memory budget, and then pages the log back
// from its file: resident memory, a width change, scrolling, reading and copying it all.

#include "fd/directory.h"
#include "feeder.h"
#include "link/hand_over.h"
#include "link/hex_line.h"
#include "link/link.h"
#include "proc_stats.h"
#include "ser2net_server.h"
#include "stats.h"
#include "window_harness.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link's own events for the reference run: counts what would be logged and checks the
// first byte of every read against the stream, so the figure is the link's and not ours.
class CountingEvents : public veskor::LinkEvents
{
public:
    // The feeder's stream runs on from one flood to the next, so a run that is not the first must
    // be told how many bytes went before it. Starting from zero would compare the first read with
    // the wrong byte and report a broken order.
    explicit CountingEvents(std::uint64_t streamPosition)
        : m_position(streamPosition)
    { }

    void logLine(const std::string &line) override
    {
        // A received line is the prefix followed by a space and two hex digits for each byte, so
        // prefix + 3 is the shortest line that carries data. Other lines the link logs are passed
        // over and count neither as bytes nor as disorder.
        const std::size_t prefix = veskor::kRxPrefix.size();
        if (line.size() < prefix + 3 || line.compare(0, prefix, veskor::kRxPrefix) != 0)
            return;
        // Skips the space after the prefix and takes the two digits behind it: in a line that goes
        // on with " 3F 00" this reads "3F", which is 63.
        const auto first
            = static_cast<std::uint8_t>(std::stoi(line.substr(prefix + 1, 2), nullptr, 16));
        // Must come before bytes is increased: m_position + bytes is at this point the stream
        // index of the line's first byte. Bytes lost in an earlier line shift that index, so they
        // show up here too.
        if (first != bench::streamByte(m_position + bytes))
            inOrder = false;
        // Three characters stand for one byte, so 3072 characters after the prefix are 1024 bytes.
        bytes += (line.size() - prefix) / 3;
        // The figures end at the last received line, so the time spent waiting afterwards does not
        // lower the throughput.
        lastAt = bench::monotonicSeconds();
    }
    // Failures are not reported from here. Bytes that go missing because of one show in the
    // comparison with what the feeder sent.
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
std::uint64_t linkAlone(bench::Feeder &feeder, int seconds, std::uint64_t streamPosition)
{
    bench::printTitle("reference: the same flood into the link alone (reader, hand-over, hex "
                      "lines; no window), "
                      + std::to_string(seconds) + " s");
    veskor::LinkState state;
    state.Hardware = 2;
    veskor::HandOver handOver;
    // The queued call makes drain() run in the application's thread, whichever thread asks for the
    // wakeup. It runs only while an event loop does, which the two waits further down provide.
    handOver.setWakeup([&handOver] {
        QMetaObject::invokeMethod(
            qApp, [&handOver] { handOver.drain(); }, Qt::QueuedConnection);
    });
    veskor::ReplyRouter router;
    CountingEvents events(streamPosition);
    // Declared last, so it is destroyed first, while the state, hand-over, router and events it
    // was given still exist.
    veskor::Link link(state, handOver, router, events);
    // The feeder's pseudo-terminal is the benchmark's own: no session can have it.
    if (link.OpenPort(feeder.devicePath(), veskor::DeviceOrigin::OwnPseudoTerminal)
        != veskor::OpenResult::Opened) {
        bench::printNote("cannot open the port");
        // No flood was started, so the stream has not moved: the caller adds zero and its position
        // stays right for the next run.
        return 0;
    }
    const double cpuStart = bench::processCpuSeconds();
    const double start = bench::monotonicSeconds();
    feeder.startFlood(seconds);
    bench::StreamResult sent;
    if (bench::runEventLoopUntilReadable(feeder.resultFd(), seconds * 1000 + 120'000))
        sent = feeder.readResult();
    // The feeder's result says that it has finished sending, not that the last bytes have passed
    // the reader and the hand-over. Without this wait they would be counted as lost.
    bench::runEventLoopUntil([&] { return events.bytes >= sent.bytes; }, 60'000);
    const double cpuPercent
        = 100.0 * (bench::processCpuSeconds() - cpuStart) / (events.lastAt - start);
    const double throughput = static_cast<double>(events.bytes) / (events.lastAt - start) / 1e6;
    link.ClosePort();
    bench::printFigure("throughput (10^6 B/s)", throughput, "MB/s", {}, bench::Verdict::None, 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    bench::printNote(std::string("bytes handed over = sent, first byte of each read in order: ")
                     + (events.bytes == sent.bytes && events.inOrder ? "yes" : "NO"));
    // The bytes sent, not those received: the next run has to start where the feeder's stream
    // stands, even if some bytes never arrived here.
    return sent.bytes;
}

// The same flood through Debian's ser2net on 127.0.0.1 (RFC 2217), into a fresh window: what a
// gateway on another machine costs, beside the local figures.
void throughSer2net(bench::Feeder &feeder, int seconds, std::uint64_t from)
{
    bench::printTitle("flood through ser2net (rfc2217://127.0.0.1, a local TCP connection), "
                      + std::to_string(seconds) + " s; the local figures are above");
    // Declared outside the try block so that the server lives to the end of the function, and
    // before the window so that the window is destroyed first, while the other end of its
    // connection still exists.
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
    bench::LogWatch watch(window.form().Memo1);
    bench::Heartbeat heartbeat;
    bench::runEventLoopFor(200);
    const double cpuStart = bench::processCpuSeconds();
    heartbeat.start();
    const double start = bench::monotonicSeconds();
    feeder.startFlood(seconds);
    bench::StreamResult sent;
    if (bench::runEventLoopUntilReadable(feeder.resultFd(), seconds * 1000 + 120'000))
        sent = feeder.readResult();
    // After the feeder has finished, bytes can still be on their way through ser2net and the TCP
    // connection, so the log is given time to come to rest before it is measured and checked.
    const bool settled = bench::waitForLogToSettle(window, watch, 200, 120'000);
    heartbeat.stop();
    const double end = watch.lastAppendSeconds();
    const double cpuPercent = 100.0 * (bench::processCpuSeconds() - cpuStart) / (end - start);
    // The window's log is new and empty, but the stream is not at its beginning: the first byte in
    // this log is number `from`, counted over all the earlier floods.
    const bench::ReceiveLogCheck check = bench::checkReceiveLog(*window.form().Memo1, from);
    const double megabytesPerSecond = static_cast<double>(sent.bytes) / (end - start) / 1e6;
    bench::printFigure("throughput (10^6 B/s)", megabytesPerSecond, "MB/s", ">= 5 MB/s",
                       bench::atLeast(megabytesPerSecond, 5.0), 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    const bench::Summary stalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall (1 ms heartbeat lateness)", stalls, "ms", "max",
                             "<= 50 ms", bench::atMost(stalls.max, 50.0), 3);
    bench::printReceiveLogFigures(check, sent, settled);
    window.disconnect();
}

constexpr std::uint64_t kGigabyte = 1'000'000'000;

// Times the call alone. Events that the work merely posts are left out, unless the work runs an
// event loop itself or forces them, as the repaint and the wait for the file do below.
double secondsOf(const std::function<void()> &work)
{
    const double start = bench::monotonicSeconds();
    work();
    return bench::monotonicSeconds() - start;
}

double megabytes(std::uint64_t bytes)
{
    // Decimal megabytes, as the limits in MB are meant: 150 MB is 150,000,000 bytes, about 143
    // MiB. The memory figures printed by main() divide by 1048576 instead and are labelled MiB.
    return static_cast<double>(bytes) / 1e6;
}

using FileStatus = struct stat;

// Size of the log's files this process holds open (they have no name left in their folder).
std::uint64_t logFileBytes(int *files)
{
    std::uint64_t bytes = 0;
    *files = 0;
    veskor::Directory fds("/proc/self/fd");
    if (!fds)
        return 0;
    while (const char *name = fds.next()) {
        const std::string link = std::string("/proc/self/fd/") + name;
        // readlink() writes no terminating zero, so the string below is built from the length it
        // returns.
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        FileStatus status {};
        // The length is tested first, because a failed readlink() returns -1, which would become a
        // huge size in the cast. stat() goes through the /proc entry and not through the path read
        // from it, so it reaches the open file even though its name has been removed.
        if (n > 0
            && std::string(target, static_cast<std::size_t>(n)).find("/veskor-log-")
                != std::string::npos
            && ::stat(link.c_str(), &status) == 0) {
            ++*files;
            bytes += static_cast<std::uint64_t>(status.st_size);
        }
    }
    return bytes;
}

// A hex line of the largest read, as the flood logs them.
std::string largestReceiveLine(std::uint64_t seed)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line(veskor::kRxPrefix);
    for (int i = 0; i < 1024; ++i) {
        // Each seed takes the next 1024 bytes of the stream: seed 2 covers bytes 2048 to 3071, so
        // lines appended with rising seeds continue one another.
        const auto byte = bench::streamByte(seed * 1024 + static_cast<std::uint64_t>(i));
        line += ' ';
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
    return line;
}

// The flood goes on into the same log until 1 GB has been received, then the log is paged back
// from its file in every way a user can. Returns the bytes sent in all.
std::uint64_t logPastItsBudget(bench::Feeder &feeder, bench::WindowUnderTest &window,
                               const bench::LogWatch &watch, std::uint64_t alreadySent,
                               bench::ProbedApplication &app)
{
    bench::printTitle("the log past its memory budget: the flood goes on until 1 GB has been "
                      "received, then the log is read back");
    veskor::LogView &log = *window.form().Memo1;
    // The log still holds the first flood, so the count goes on from there. The total is what the
    // check of the whole log is later compared with.
    std::uint64_t sent = alreadySent;
    bool sentAll = true;
    bench::Heartbeat heartbeat;
    const double cpuStart = bench::processCpuSeconds();
    app.watchHeartbeat(heartbeat.timer());
    heartbeat.start();
    const double start = bench::monotonicSeconds();
    // The total is looked at only between rounds of 20 s, so the run ends somewhat past the goal:
    // with 300 MB already sent and 600 MB a round, it takes two rounds and ends at 1500 MB. A
    // round that times out or fails ends the loop, and sentAll carries that into the final check.
    while (sentAll && sent < kGigabyte) {
        feeder.startFlood(20);
        sentAll = bench::runEventLoopUntilReadable(feeder.resultFd(), 140'000);
        if (sentAll) {
            const bench::StreamResult part = feeder.readResult();
            sentAll = part.ok;
            sent += part.bytes;
        }
    }
    const bool settled = bench::waitForLogToSettle(window, watch, 200, 120'000);
    heartbeat.stop();
    app.report("the 1 GB flood");
    const double end = watch.lastAppendSeconds();
    const double cpuPercent = 100.0 * (bench::processCpuSeconds() - cpuStart) / (end - start);
    // Read before anything pages the log back, so it shows what the flood itself left in memory.
    // The same limit is applied again after the whole log has been read.
    const std::uint64_t rss = bench::residentBytes();
    int files = 0;
    const std::uint64_t onDisk = logFileBytes(&files);

    // Only the bytes of this function's own rounds, since the clock started with them. Using the
    // full total would credit the first flood to this time.
    const double throughput = megabytes(sent - alreadySent) / (end - start);
    bench::printFigure("bytes received in all", static_cast<double>(sent), "B", {},
                       bench::Verdict::None, 0);
    bench::printFigure("throughput (10^6 B/s)", throughput, "MB/s", ">= 5 MB/s",
                       bench::atLeast(throughput, 5.0), 2);
    bench::printFigure("program CPU (% of one core)", cpuPercent, "%", {}, bench::Verdict::None, 1);
    const bench::Summary stalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall (1 ms heartbeat lateness)", stalls, "ms", "max",
                             "<= 50 ms", bench::atMost(stalls.max, 50.0), 3);
    bench::printFigure("log text in its file (" + std::to_string(files) + " file)",
                       megabytes(onDisk), "MB", {}, bench::Verdict::None, 1);
    bench::printFigure("resident memory after 1 GB received (10^6 B)", megabytes(rss), "MB",
                       "< 150 MB", bench::atMost(megabytes(rss), 150.0), 1);

    // Every row is counted again at the new width; a hex line's rows follow from its length.
    const QSize size = log.size();
    const double narrower = secondsOf([&] { log.resize(size.width() - 97, size.height()); });
    const double wider = secondsOf([&] { log.resize(size); });
    bench::printFigure("width change: rows of the whole log counted again",
                       1e3 * std::max(narrower, wider), "ms", {}, bench::Verdict::None, 1);
    // Moving the scroll bar would by itself only schedule a paint for later. repaint() paints
    // before it returns, so reading the top lines back from the file falls inside the measured
    // time.
    const double top = secondsOf([&] {
        log.verticalScrollBar()->setValue(0);
        log.viewport()->repaint();
    });
    bench::printFigure("scroll to the top and paint it (read back from the file)", 1e3 * top, "ms",
                       {}, bench::Verdict::None, 1);

    bench::ReceiveLogCheck check;
    const double reading = secondsOf([&] { check = bench::checkReceiveLog(log); });
    bench::printFigure("reading every line back to check it", reading, "s", {},
                       bench::Verdict::None, 1);
    bench::StreamResult all;
    all.bytes = sent;
    all.ok = sentAll;
    bench::printReceiveLogFigures(check, all, settled);
    bench::printFigure("resident memory after reading it all back (10^6 B)",
                       megabytes(bench::residentBytes()), "MB", "< 150 MB",
                       bench::atMost(megabytes(bench::residentBytes()), 150.0), 1);

    // Ctrl+C on everything: far too much for the clipboard, it goes to a file a slice at a time
    // while the window goes on.
    QTemporaryDir folder;
    QString path = folder.filePath("selection.txt");
    // Answers the log's question for a place to save with a path in the temporary folder, so the
    // copy can go on without a user.
    log.setSaveLocationQuery([&path](std::uint64_t) { return path; });
    bool saved = false;
    bool finished = false;
    // Connected before copy() is called, so that the signal cannot be missed however early it
    // comes. The handler writes to local variables, which is why it is disconnected once the wait
    // is over.
    const QMetaObject::Connection connection
        = QObject::connect(&log, &veskor::LogView::savedToFile, [&](bool ok) {
              saved = ok;
              finished = true;
          });
    log.selectAll();
    app.watchHeartbeat(heartbeat.timer());
    heartbeat.start();
    const double savingStart = bench::monotonicSeconds();
    // Timed apart from the saving as a whole: while this call runs, the GUI thread cannot serve
    // the heartbeat. The verdict takes the worse of the two, so a call of 60 ms misses the 50 ms
    // limit even if the heartbeat was never more than 20 ms late.
    const double copyCall = secondsOf([&] { log.copy(); });
    bench::runEventLoopUntil([&] { return finished; }, 900'000);
    const double saving = bench::monotonicSeconds() - savingStart;
    heartbeat.stop();
    app.report("saving the selection");
    QObject::disconnect(connection);
    const qint64 savedBytes = QFile(path).size();
    QFile::remove(path);
    bench::printFigure("Ctrl+C on it all: saved to a file (" + std::to_string(savedBytes) + " B)",
                       saving, "s", {}, bench::Verdict::None, 1);
    if (!saved)
        bench::printNote("the selection was NOT saved");
    const bench::Summary savingStalls = bench::summarize(heartbeat.latenessMs());
    bench::printDistribution("GUI thread stall while saving (Ctrl+C returned in "
                                 + bench::formatNumber(1e3 * copyCall, 1) + " ms)",
                             savingStalls, "ms", "max", "<= 50 ms",
                             bench::atMost(std::max(savingStalls.max, 1e3 * copyCall), 50.0), 1);

    const double clearing
        = secondsOf([&] { QTest::mouseClick(window.form().Button37, Qt::LeftButton); });
    bench::printFigure("\"Clear log\"", 1e3 * clearing, "ms", {}, bench::Verdict::None, 1);
    // The file is closed by a thread of its own: freeing gigabytes keeps the kernel busy.
    const double closing = secondsOf([&] {
        // Each pass counts the open files anew. The last count stays in `files` and decides below
        // whether a time or a note is printed.
        bench::runEventLoopUntil(
            [&] {
                logFileBytes(&files);
                return files == 0;
            },
            60'000);
    });
    if (files == 0)
        bench::printFigure("the log's file closed and freed after \"Clear log\"", closing, "s", {},
                           bench::Verdict::None, 2);
    else
        bench::printNote("the log's file is still open a minute after \"Clear log\"");

    // The largest selection the clipboard takes, copied in one go.
    const std::uint64_t clipboardBytes = veskor::LogView::kClipboardLimit;
    // Appends a line only while one more of 3082 characters still fits, so the text stays within
    // the limit and copy() takes the clipboard path rather than saving to a file. The log has just
    // been cleared; lines left in it would be counted at this length too.
    for (std::uint64_t i = 0; log.lineCount() * 3082 + 3082 <= clipboardBytes; ++i)
        log.appendLine(largestReceiveLine(i));
    log.selectAll();
    const double clipboard = secondsOf([&] { log.copy(); });
    bench::printFigure("Ctrl+C of " + bench::formatNumber(megabytes(log.lineCount() * 3082), 1)
                           + " MB to the clipboard",
                       1e3 * clipboard, "ms", "<= 250 ms", bench::atMost(1e3 * clipboard, 250.0),
                       1);
    QTest::mouseClick(window.form().Button37, Qt::LeftButton);
    return sent;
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
    // Taken before the flood starts, as the base for the growth per byte.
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
    // Both memory figures are read before checkReceiveLog() goes through the log, so that what the
    // check itself needs is not charged to the flood.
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

    // Subtracted as floating point, because the difference of two unsigned values would wrap to a
    // huge number if memory had shrunk. A growth of 400 MB for 100 MB received gives 4 B/B; with
    // nothing received the figure is set to zero instead of dividing by it.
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
    window.printTransactionsFigures();

    // The number of bytes the feeder has sent so far. logPastItsBudget() returns a total that
    // already includes the first flood, so nothing is added to it, whereas linkAlone() below
    // returns only its own bytes and is added.
    const std::uint64_t streamPosition = run.options.shortRun
        ? sent.bytes
        : logPastItsBudget(feeder, window, watch, sent.bytes, *run.app);
    window.printTransactionsFigures();
    window.disconnect();
    if (run.options.transactionsPane) {
        // The link alone and ser2net have no window: their figures come from the first run.
        feeder.stop();
        return 0;
    }
    const std::uint64_t afterLinkAlone
        = streamPosition + linkAlone(feeder, seconds, streamPosition);
    throughSer2net(feeder, seconds, afterLinkAlone);
    feeder.stop();
    return 0;
}
