#include "options.h"
#include "replay/log_header.h"
#include "replay/script.h"
#include "session.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace veskor;
using namespace veskor::cli;

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

void complain(const std::string &message)
{
    std::fprintf(stderr, "veskor-cli: %s\n", message.c_str());
}

void printLine(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // A production line watches the frames go by, through a pipe too.
    std::fflush(stdout);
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
        m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this, &session] {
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
    ~StopSignals() { delete m_notifier; }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that stopped the run, 0 when none came.
    int signal() const { return m_signal; }

private:
    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
};

std::string verdict(const replay::Step &step, const Session::Answer &answer)
{
    if (!answer.sent)
        return "NOT SENT ("
            + (answer.failure.empty() ? std::string("still being written when the time was up")
                                      : answer.failure)
            + ")";
    return replay::compareReply(step, answer.bytes).text;
}

bool readFile(const std::string &path, QByteArray &text)
{
    QFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        complain("cannot read " + path + ": " + file.errorString().toStdString());
        return false;
    }
    text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        complain("cannot read " + path + ": " + file.errorString().toStdString());
        return false;
    }
    return true;
}

// The script of the file; false, with the reason told, when it cannot be read or is none.
bool loadScript(const std::string &path, replay::Script &script, int32_t hardware)
{
    QByteArray text;
    if (!readFile(path, text))
        return false;
    if (const std::string warning = replay::modelWarning(
            std::string_view(text.constData(), std::size_t(text.size())), hardware);
        !warning.empty())
        complain("warning: " + path + ": " + warning);
    script = replay::readScript(std::string_view(text.constData(), std::size_t(text.size())));
    if (!script.error)
        return true;
    const std::string where
        = script.error->line == 0 ? path : path + ", line " + std::to_string(script.error->line);
    complain(where + ": " + script.error->message);
    return false;
}

int replaySteps(Session &session, const std::vector<replay::Step> &steps, int timeoutMs)
{
    bool allMatched = true;
    for (const replay::Step &step : steps) {
        const Session::Answer answer = session.exchange(step.frame, step.reply.size(), timeoutMs);
        const std::string result = verdict(step, answer);
        allMatched = allMatched && result == "OK";
        printLine("line " + std::to_string(step.line) + " (" + replay::hexBytes(step.frame)
                  + "): " + result);
    }
    if (!session.lostWhy().empty())
        complain(session.lostWhy());
    return allMatched ? 0 : kFailed;
}

int sendFrame(Session &session, const std::vector<uint8_t> &frame, int timeoutMs)
{
    const Session::Answer answer = session.exchange(frame, 0, timeoutMs);
    if (!answer.bytes.empty())
        printLine(replay::hexBytes(answer.bytes));
    if (!answer.sent) {
        complain("the frame was not sent: "
                 + (answer.failure.empty() ? std::string("still being written when the time was up")
                                           : answer.failure));
        return kFailed;
    }
    if (!session.lostWhy().empty()) {
        complain(session.lostWhy());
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
        break;
    }
    // The file is read before the port is opened: a script that is no script sends nothing.
    replay::Script script;
    if (options.command == Command::Replay && !loadScript(options.file, script, options.hardware))
        return kUsageError;

    // No window, no display: only the event loop that runs the link's hand-overs.
    QCoreApplication app(argc, argv);
    Session session(options.hardware);
    StopSignals stop(session);
    std::string why;
    if (!session.open(options.port, why)) {
        complain(why);
        return kUsageError;
    }
    const int code = options.command == Command::Replay
        ? replaySteps(session, script.steps, options.timeoutMs)
        : sendFrame(session, options.frame, options.timeoutMs);
    return stop.signal() != 0 ? 128 + stop.signal() : code;
}
