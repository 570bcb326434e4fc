#include "commands/transaction_log.h"
#include "options.h"
#include "replay/log_header.h"
#include "replay/runner.h"
#include "replay/script_reader.h"
#include "serve.h"
#include "session.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace veskor;
using namespace veskor::cli;

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

void complain(const std::string &message)
{
    std::fprintf(stderr, "veskor-cli: %s\n", message.c_str());
}

bool g_unflushed = false; // lines printed and not yet written out

void flushLines()
{
    if (!g_unflushed)
        return;
    std::fflush(stdout);
    g_unflushed = false;
}

// `now` false: the line goes out with the next flushLines().
void printLine(const std::string &line, bool now = true)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    g_unflushed = true;
    // A production line watches the frames go by, through a pipe too.
    if (now)
        flushLines();
}

// A signal to stop ends the exchange under way, so that the port is given back as it was
// found (its settings, its exclusive mode) instead of being left to the kernel.
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

class StopSignals
{
public:
    explicit StopSignals(Session &session)
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, &session] {
            unsigned char byte = 0;
            if (::read(g_signalPipe[0], &byte, 1) == 1 && m_signal == 0)
                m_signal = byte;
            session.interrupt();
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        // Output into a pipe that was closed (`| head -1`) fails quietly; the run ends as
        // usual and the port is given back.
        ::signal(SIGPIPE, SIG_IGN);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that stopped the run, 0 when none came.
    int signal() const { return m_signal; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

std::string fileMessage(const std::string &path, const replay::ScriptError &error)
{
    return (error.line == 0 ? path : path + ", line " + std::to_string(error.line)) + ": "
        + error.message;
}

// The script is read before the port is opened, so that a file that is no script sends nothing:
// a regular file once through (a step at a time held), anything else (a pipe, a device) up to
// its first step, and then on as its frames go.
struct Checked
{
    std::unique_ptr<replay::ScriptReader> reader; // a file that is not read twice
    std::optional<std::size_t> total; // steps, when the file was read through
};

void complainAbout(const std::string &path, const replay::ScriptReader &reader)
{
    complain(reader.readFailed() ? "cannot read " + path + ": " + reader.error()->message
                                 : fileMessage(path, *reader.error()));
}

// A saved log names the model it was recorded with in its first line: a recording of the other
// model may well differ, which is said before the first frame goes.
void warnOfModel(const std::string &path, const replay::ScriptReader &reader, cmd::Models model)
{
    if (const std::string warning = replay::modelWarning(reader.firstLine(), model);
        !warning.empty())
        complain("warning: " + path + ": " + warning);
}

bool checkScript(const std::string &path, Checked &checked, cmd::Models model)
{
    if (!replay::isRegularFile(path)) {
        checked.reader = std::make_unique<replay::ScriptReader>(path);
        if (std::optional<replay::Step> first = checked.reader->next()) {
            checked.reader->putBack(std::move(*first));
            warnOfModel(path, *checked.reader, model);
            return true;
        }
        complainAbout(path, *checked.reader);
        return false;
    }
    replay::ScriptReader reader(path);
    std::size_t steps = 0;
    while (reader.next())
        ++steps;
    if (reader.error()) {
        complainAbout(path, reader);
        return false;
    }
    checked.total = steps;
    warnOfModel(path, reader, model);
    return true;
}

replay::EngineSettings engineSettings(const Options &options)
{
    replay::EngineSettings settings;
    settings.timeout = std::chrono::milliseconds(options.timeoutMs);
    settings.byteTime = replay::byteTimeAt(baudRateFor(cmd::hardwareOf(options.model)));
    settings.model = options.model;
    return settings;
}

std::string seconds(std::chrono::nanoseconds elapsed)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

int replayScript(Session &session, const Options &options, Checked &checked)
{
    std::unique_ptr<replay::ScriptReader> reader = checked.reader
        ? std::move(checked.reader)
        : std::make_unique<replay::ScriptReader>(options.file);
    replay::Runner::Hooks hooks;
    // A frame's line goes out once the next frame has been handed to the link, or when the
    // replay waits (for the event loop or for the next line of the script, which may come
    // through a pipe): the lines still come as the frames go by, and the write to standard
    // output no longer stands between a reply and the next frame.
    hooks.next = [&reader] {
        flushLines();
        return reader->next();
    };
    hooks.send = [&session](std::span<const uint8_t> frame) {
        session.transmit(frame);
        flushLines();
    };
    hooks.settled = [](const replay::StepResult &result) {
        printLine("line " + std::to_string(result.step.line) + " ("
                      + replay::hexBytes(result.step.frame) + "): " + result.verdict.text,
                  false);
    };
    const QMetaObject::Connection flushing = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, flushLines);
    const auto stopFlushing = qScopeGuard([&] { QObject::disconnect(flushing); });
    replay::Runner runner(engineSettings(options), std::move(hooks));
    QString stoppedWhy;
    QObject::connect(&runner, &replay::Runner::finished,
                     [&](const QString &why) { stoppedWhy = why; });
    session.run(runner);
    bool badScript = false;
    if (reader->error()) {
        // A line found bad on the way (a pipe's), or a file changed under the replay: the
        // frames before it went, the rest do not.
        complainAbout(options.file, *reader);
        stoppedWhy = QString::fromStdString(reader->error()->message);
        badScript = !reader->readFailed();
    }
    const replay::Summary &summary = runner.summary();
    std::string line = replay::summaryText(summary) + ", time " + seconds(runner.elapsed());
    if (!stoppedWhy.isEmpty())
        line = "stopped (" + stoppedWhy.toStdString() + ") at frame "
            + std::to_string(runner.position() + 1)
            + (checked.total ? " of " + std::to_string(*checked.total) : std::string()) + "; "
            + line;
    printLine(line);
    if (!session.lostWhy().empty())
        complain(session.lostWhy());
    if (badScript)
        return kUsageError;
    const bool allMatched = stoppedWhy.isEmpty() && summary.matched == summary.frames;
    return allMatched ? 0 : kFailed;
}

std::string countOf(std::size_t bytes)
{
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// What is wrong with a reply that does not fit its command, in words; empty when it fits.
std::string misfit(const FrameDescription &command, std::size_t came)
{
    const auto expected = static_cast<std::size_t>(command.reply);
    if (came == expected)
        return {};
    if (expected == 0)
        return countOf(came) + " came where " + command.name + " answers nothing";
    if (came == 0)
        return "no reply: " + command.name + " answers " + countOf(expected);
    if (came < expected)
        return "a short reply: " + std::to_string(came) + " of the " + countOf(expected) + " "
            + command.name + " answers";
    return "a reply too long: " + countOf(came) + " where " + command.name + " answers "
        + std::to_string(expected);
}

int sendFrame(Session &session, const Options &options)
{
    replay::EngineSettings settings = engineSettings(options);
    const FrameDescription command = describeFrame(options.frame, settings.model);
    // A frame the index cannot read, or whose reply varies, may answer anything: what comes
    // within the whole time is its reply.
    const bool judged = command.known && command.reply != cmd::kReplyVaries;
    if (!judged)
        settings.quiet = settings.timeout;
    std::optional<replay::Step> step = replay::Step {0, options.frame, {}};
    replay::Runner::Hooks hooks;
    hooks.next = [&step] {
        return std::exchange(step, std::nullopt);
    };
    hooks.send = [&session](std::span<const uint8_t> frame) {
        session.transmit(frame);
    };
    std::optional<replay::StepResult> result;
    hooks.settled = [&result](const replay::StepResult &settled) {
        result = settled;
    };
    replay::Runner runner(settings, std::move(hooks));
    session.run(runner);
    if (result && !result->came.empty())
        printLine(replay::hexBytes(result->came));
    if (!result || !result->sent) {
        complain("the frame was not sent: "
                 + (!session.lostWhy().empty() ? session.lostWhy()
                        : result               ? result->verdict.text
                                               : std::string("interrupted")));
        return kFailed;
    }
    if (!session.lostWhy().empty()) {
        complain(session.lostWhy());
        return kFailed;
    }
    if (session.interrupted())
        return kFailed;
    if (const std::string wrong = judged ? misfit(command, result->came.size()) : std::string();
        !wrong.empty()) {
        complain(wrong);
        return kFailed;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const ParsedArguments parsed = parseArguments({argv + (argc > 0 ? 1 : 0), argv + argc});
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "veskor-cli: %s\nTry 'veskor-cli --help'.\n", parsed.error.c_str());
        return kUsageError;
    }
    const Options &options = parsed.options;
    switch (options.command) {
    case Command::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Command::Version:
        std::printf("veskor-cli %s\n", VESKOR_VERSION);
        return 0;
    case Command::Replay:
    case Command::Send:
    case Command::Serve:
        break;
    }
    // The file is read before the port is opened: a script that is no script sends nothing.
    Checked checked;
    if (options.command == Command::Replay && !checkScript(options.file, checked, options.model))
        return kUsageError;

    // No window, no display: only the event loop that runs the link's hand-overs.
    QCoreApplication app(argc, argv);
    Session session(options.model);
    StopSignals stop(session);
    std::string why;
    if (options.command == Command::Serve && options.port.empty()) {
        const int code = serve(session, options.wireSpeed);
        return stop.signal() != 0 ? 128 + stop.signal() : code;
    }
    if (!session.open(options.port, why, options.wireSpeed)) {
        // Stopped while the port was being reached: the signal's code, as at any other moment.
        if (stop.signal() != 0)
            return 128 + stop.signal();
        complain(why);
        return kUsageError;
    }
    const int code = options.command == Command::Replay ? replayScript(session, options, checked)
        : options.command == Command::Send              ? sendFrame(session, options)
                                                        : serve(session, options.wireSpeed);
    return stop.signal() != 0 ? 128 + stop.signal() : code;
}
