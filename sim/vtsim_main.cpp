// vtsim: a simulated gateway on a pseudo-terminal, for use with the program (or any serial
// tool) when no hardware is at hand. Plain C++ and POSIX; see --help.
#include "fd/error_text.h"
#include "sim/gateway.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kUsage = R"(Usage: vtsim [options]

Starts a simulated VT-5120 or VT-5340 gateway on a new pseudo-terminal, prints the
device path on the first line of standard output, and serves it until interrupted
(Ctrl+C, SIGINT, SIGTERM, SIGHUP or SIGQUIT).

Options:
  --model MODEL          VT-5120 or VT-5340 (default VT-5340; "5120" and "5340" will do).
                         The model sets the line the gateway expects: 115200 bit/s for
                         VT-5120, 250000 bit/s for VT-5340, 8 data bits, no parity, two stop
                         bits. A program that opens the port otherwise gets garbage back.
  --link PATH            Also make a symbolic link PATH to the device, so that the port has
                         a name that stays the same from run to run. PATH must not exist:
                         vtsim never replaces a file. The link is removed on exit.
  --trace                Print every command received, every reply, report and misread
                         byte, as hex, on standard output. Output that is not being read
                         (a stopped terminal, a full pipe) never holds the gateway up: up
                         to 256 KiB of lines wait for it, the rest are dropped, and a line
                         "vtsim: N trace lines dropped: ..." stands where they were.
  --wire-speed           Keep the pace of a real line: each byte takes the byte time of
                         the model's line (44 us at 250000 bit/s, 95.5 us at 115200) on
                         its way in and out, and a reply starts 20 us after its command.
                         Without it the gateway answers as fast as the pseudo-terminal goes.
  --no-reply             Carry commands out, but answer nothing.
  --delay MS             Hold every reply MS milliseconds.
  --split N              Send every reply longer than N bytes in two parts.
  --extra HEX            Append these bytes to every reply, e.g. --extra "55 AA".
  --garble               Scramble every byte of every reply.
  --flood BYTES_PER_SEC  Send unsolicited bytes 00 01 02 ... FF 00 ... at this rate while
                         a program has the port open.
  --help                 Show this text.
  --version              Show the version.

While it runs, lines typed on standard input change the world outside the gateway:
  io N 0|1               VT-5120: the level driven onto I/O line N (0-2)
  pin B|C|D HEX          VT-5340: the levels driven onto the pins of port B, C or D
  temp DEGREES           the temperature that the 1-Wire sensor measures, e.g. temp 23.5
  sensor on|off          put the 1-Wire sensor on the bus or take it off
A line longer than 4096 bytes is ignored whole, with one message.
With "Reports" enabled in the gateway, a change that it sees on an input sends a report.

With Veskor:
  vtsim --link /tmp/ttyVT0
then type /tmp/ttyVT0 into the port selector and press Connect (pick the same model
in the "Hardware" menu).
)";

struct Options
{
    vtsim::Model model = vtsim::Model::VT5340;
    std::string link;
    bool trace = false;
    bool noReply = false;
    bool wireSpeed = false;
    int delayMs = 0;
    std::size_t split = 0;
    std::vector<std::uint8_t> extra;
    bool garble = false;
    unsigned flood = 0;
};

std::optional<unsigned long> number(const char *text, unsigned long max)
{
    if (!text || !*text)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> hexBytes(const std::string &text)
{
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':')
            continue;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        char *end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0')
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Returns the exit code to leave with, or -1 to go on.
int parse(int argc, char **argv, Options &options)
{
    auto fail = [](const std::string &message) {
        std::fprintf(stderr, "vtsim: %s\nTry 'vtsim --help'.\n", message.c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needsValue = [&]() -> bool {
            if (!value)
                return false;
            ++i;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("vtsim %s\n", VESKOR_VERSION);
            return 0;
        } else if (arg == "--model") {
            if (!needsValue())
                return fail("--model needs VT-5120 or VT-5340");
            const std::string m = value;
            if (m == "VT-5120" || m == "VT5120" || m == "5120")
                options.model = vtsim::Model::VT5120;
            else if (m == "VT-5340" || m == "VT5340" || m == "5340")
                options.model = vtsim::Model::VT5340;
            else
                return fail("unknown model '" + m + "'");
        } else if (arg == "--link") {
            if (!needsValue() || !*value)
                return fail("--link needs a path");
            options.link = value;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--no-reply") {
            options.noReply = true;
        } else if (arg == "--wire-speed") {
            options.wireSpeed = true;
        } else if (arg == "--garble") {
            options.garble = true;
        } else if (arg == "--delay") {
            const auto ms = needsValue() ? number(value, 600'000) : std::nullopt;
            if (!ms)
                return fail("--delay needs milliseconds (0-600000)");
            options.delayMs = static_cast<int>(*ms);
        } else if (arg == "--split") {
            const auto n = needsValue() ? number(value, 1024) : std::nullopt;
            if (!n || *n == 0)
                return fail("--split needs a byte count (1-1024)");
            options.split = *n;
        } else if (arg == "--flood") {
            const auto rate = needsValue() ? number(value, 100'000'000) : std::nullopt;
            if (!rate)
                return fail("--flood needs bytes per second (0-100000000)");
            options.flood = static_cast<unsigned>(*rate);
        } else if (arg == "--extra") {
            const auto bytes = needsValue() ? hexBytes(value) : std::nullopt;
            if (!bytes)
                return fail("--extra needs hex bytes, e.g. \"55 AA\"");
            options.extra = *bytes;
        } else {
            return fail("unknown option '" + arg + "'");
        }
    }
    return -1;
}

// Standard output or standard error, written by a thread of its own. A terminal stopped with
// Ctrl+S or a pipe that nobody reads blocks write(): only that thread waits then, never the
// gateway's serving thread (whose observer prints the trace) nor the loop that takes signals
// and input. While output is blocked, lines that would take the queue beyond kMaxQueued bytes
// are dropped, and so is every line after them until the writer takes what is queued: then a
// note with their count goes out exactly where they were lost.
class Output
{
public:
    static constexpr std::size_t kMaxQueued = std::size_t {256} * 1024;
    // How long the end waits for output that is still queued: vtsim ends within a second of a
    // signal whatever its output streams do.
    static constexpr std::chrono::milliseconds kExitLimit {500};

    // `dropped` ends the note about lines lost, e.g. "trace lines dropped: ...". Throws
    // std::system_error when the thread cannot be made.
    Output(int fd, std::string dropped)
        : m_shared(std::make_shared<Shared>(fd, std::move(dropped)))
        , m_thread(&Output::run, m_shared)
    { }
    ~Output()
    {
        if (m_thread.joinable()) {
            close();
            finish(std::chrono::steady_clock::now() + kExitLimit);
        }
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void print(std::string line)
    {
        Shared &s = *m_shared;
        std::lock_guard lock(s.mutex);
        if (s.broken)
            return;
        line += '\n';
        if (s.dropped > 0 || s.queued + line.size() > kMaxQueued) {
            ++s.dropped;
            return;
        }
        s.queued += line.size();
        s.lines.push_back(std::move(line));
        s.work.notify_one();
    }

    // The writer ends once what is queued is written.
    void close()
    {
        Shared &s = *m_shared;
        std::lock_guard lock(s.mutex);
        s.closing = true;
        s.work.notify_one();
    }

    // Waits for the writer until `deadline`, then leaves it blocked in write() to end with the
    // process.
    void finish(std::chrono::steady_clock::time_point deadline)
    {
        Shared &s = *m_shared;
        std::unique_lock lock(s.mutex);
        const bool done = s.moved.wait_until(lock, deadline, [&] { return s.done; });
        lock.unlock();
        if (done)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    // Shared with the writer, which may outlive this object when output never moves again.
    struct Shared
    {
        Shared(int outputFd, std::string note)
            : fd(outputFd)
            , droppedNote(std::move(note))
        { }
        const int fd;
        const std::string droppedNote;
        std::mutex mutex;
        std::condition_variable work; // lines queued, or closing
        std::condition_variable moved; // done
        std::deque<std::string> lines;
        std::size_t queued = 0; // bytes queued and not written yet, those in hand included
        std::size_t dropped = 0; // lines dropped since the writer last took the queue
        bool closing = false;
        bool done = false;
        bool broken = false; // the output failed for good (closed, hung up)
    };

    static bool writeAll(int fd, const std::string &text)
    {
        for (std::size_t offset = 0; offset < text.size();) {
            const ssize_t n = ::write(fd, text.data() + offset, text.size() - offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // Output handed over non-blocking: wait as a blocking write would.
                pollfd out {fd, POLLOUT, 0};
                ::poll(&out, 1, -1);
                continue;
            }
            if (n <= 0)
                return false;
            offset += static_cast<std::size_t>(n);
        }
        return true;
    }

    static void run(const std::shared_ptr<Shared> &shared)
    {
        Shared &s = *shared;
        for (;;) {
            std::deque<std::string> batch;
            std::size_t lost = 0;
            {
                std::unique_lock lock(s.mutex);
                s.work.wait(lock, [&] { return !s.lines.empty() || s.dropped > 0 || s.closing; });
                if (s.lines.empty() && s.dropped == 0) {
                    s.done = true;
                    s.moved.notify_all();
                    return;
                }
                batch.swap(s.lines);
                lost = s.dropped;
                s.dropped = 0;
            }
            bool written = true;
            for (const std::string &line : batch) {
                written = writeAll(s.fd, line);
                std::lock_guard lock(s.mutex);
                s.queued -= line.size();
                if (!written)
                    break;
            }
            if (written && lost > 0)
                written
                    = writeAll(s.fd, "vtsim: " + std::to_string(lost) + " " + s.droppedNote + "\n");
            if (!written) {
                // Nothing can be shown any more: take no more lines.
                std::lock_guard lock(s.mutex);
                s.broken = true;
                s.lines.clear();
                s.queued = 0;
                s.dropped = 0;
            }
        }
    }

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

std::string hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    char pair[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, " %02X", byte);
        text += pair;
    }
    return text;
}

// The link is ours only while it still points at our device: whatever else stands at PATH by
// then was put there by someone else and stays.
void removeLink(const std::string &link, const std::string &target)
{
    if (link.empty())
        return;
    struct stat st
    {
    };
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n > 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

void handleInput(vtsim::Gateway &gateway, const std::string &line, Output &messages)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word))
        return;
    auto complain = [&](const char *usage) {
        messages.print(std::string("vtsim: usage: ") + usage);
    };
    if (word == "io") {
        unsigned n = 0;
        unsigned level = 0;
        if (!(in >> n >> level) || n > 2 || level > 1)
            return complain("io N 0|1 (N 0-2)");
        if (gateway.model() != vtsim::Model::VT5120)
            messages.print("vtsim: note: I/O lines belong to VT-5120");
        gateway.setInputLevel(n, level == 1);
    } else if (word == "pin") {
        std::string port;
        std::string value;
        if (!(in >> port >> value) || port.size() != 1)
            return complain("pin B|C|D HEX");
        const char p = static_cast<char>(port[0] & ~0x20);
        const auto bytes = hexBytes(value.size() == 1 ? "0" + value : value);
        if ((p != 'B' && p != 'C' && p != 'D') || !bytes || bytes->size() != 1)
            return complain("pin B|C|D HEX");
        if (gateway.model() != vtsim::Model::VT5340)
            messages.print("vtsim: note: ports B, C, D belong to VT-5340");
        gateway.setPortInput(static_cast<vtsim::PortIndex>(p - 'B'), (*bytes)[0]);
    } else if (word == "temp") {
        double degrees = 0;
        if (!(in >> degrees) || degrees < -55 || degrees > 125)
            return complain("temp DEGREES (-55 to 125)");
        const auto sixteenths = static_cast<std::int16_t>(degrees * 16.0);
        gateway.editState(
            [sixteenths](vtsim::DeviceState &s) { s.sensor.temperature = sixteenths; });
    } else if (word == "sensor") {
        std::string state;
        if (!(in >> state) || (state != "on" && state != "off"))
            return complain("sensor on|off");
        gateway.editState([on = state == "on"](vtsim::DeviceState &s) { s.sensor.present = on; });
    } else {
        messages.print("vtsim: unknown input '" + word + "' (io, pin, temp, sensor)");
    }
}

// Lines typed on standard input. At most kMaxLine bytes of a line are held: the rest of a longer
// line is skipped up to its newline, so input without newlines cannot grow memory.
class InputLines
{
public:
    static constexpr std::size_t kMaxLine = 4096;

    // Calls onLine with each complete line of `bytes`, without its newline.
    template<class OnLine>
    void take(const char *bytes, std::size_t count, Output &messages, OnLine &&onLine)
    {
        while (count > 0) {
            const auto *newline = static_cast<const char *>(std::memchr(bytes, '\n', count));
            const std::size_t length = newline ? static_cast<std::size_t>(newline - bytes) : count;
            if (!m_skipping && m_pending.size() + length > kMaxLine) {
                messages.print("vtsim: input line longer than " + std::to_string(kMaxLine)
                               + " bytes ignored");
                m_skipping = true;
                m_pending.clear();
            }
            if (!m_skipping)
                m_pending.append(bytes, length);
            if (!newline)
                return;
            if (!m_skipping)
                onLine(m_pending);
            m_pending.clear();
            m_skipping = false;
            bytes += length + 1;
            count -= length + 1;
        }
    }

private:
    std::string m_pending;
    bool m_skipping = false;
};

const char *traceWord(vtsim::Gateway::TraceKind kind)
{
    switch (kind) {
    case vtsim::Gateway::TraceKind::Command:
        return "command";
    case vtsim::Gateway::TraceKind::Answer:
        return "reply  ";
    case vtsim::Gateway::TraceKind::Report:
        return "report ";
    case vtsim::Gateway::TraceKind::Misread:
        return "misread";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (const int code = parse(argc, argv, options); code >= 0)
        return code;

    // Signals are taken by a descriptor in the loop below, never by a handler: every thread,
    // the gateway's included, inherits this mask, so none of them is interrupted. Each of them
    // ends vtsim the same clean way, the link removed: Ctrl+C, kill, a closed terminal, Ctrl+\.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGQUIT);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::perror("vtsim: sigprocmask");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, a read of the terminal would stop the whole process
    // and with it the gateway; ignored, the read fails instead and the input is left alone.
    std::signal(SIGTTIN, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vtsim: signalfd");
        return 1;
    }

    // Both streams are written by threads of their own, so that neither a stalled trace nor a
    // stalled standard error keeps the loop below from taking a signal.
    std::optional<Output> output;
    std::optional<Output> messages;
    try {
        output.emplace(STDOUT_FILENO, "trace lines dropped: standard output was not being read");
        messages.emplace(STDERR_FILENO, "messages dropped: standard error was not being read");
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "vtsim: cannot start the output thread: %s\n", e.what());
        return 1;
    }

    vtsim::Gateway gateway(options.model);
    // A long session or a flood must not grow memory; the trace needs no records either.
    gateway.setRecording(false);
    gateway.setReplyEnabled(!options.noReply);
    gateway.setWireSpeed(options.wireSpeed);
    gateway.setReplyDelay(options.delayMs);
    gateway.setSplitEveryReply(options.split);
    gateway.setExtraBytes(options.extra);
    gateway.setGarble(options.garble);
    if (options.trace) {
        gateway.setObserver([&gateway, &output](vtsim::Gateway::TraceKind kind,
                                                std::span<const std::uint8_t> bytes) {
            std::string line = std::string(traceWord(kind)) + hex(bytes);
            if (kind == vtsim::Gateway::TraceKind::Misread) {
                const vtsim::LineSettings s = gateway.lineSettings();
                line += "  (line " + std::to_string(s.baud) + (s.twoStopBits ? " 8N2" : " 8N1")
                    + ", expected " + std::to_string(vtsim::modelBaud(gateway.model())) + " 8N2)";
            }
            output->print(std::move(line));
        });
    }

    std::string error;
    if (!gateway.open(&error)) {
        messages->print("vtsim: cannot open a pseudo-terminal: " + error);
        return 1;
    }
    const std::string device = gateway.devicePath();
    if (!options.link.empty() && ::symlink(device.c_str(), options.link.c_str()) != 0) {
        const int err = errno;
        messages->print("vtsim: cannot make the link " + options.link + ": "
                        + veskor::errorText(err)
                        + (err == EEXIST ? " (vtsim never replaces a file; remove it or pick "
                                           "another path)"
                                         : ""));
        gateway.close();
        return 1;
    }
    output->print(device);
    messages->print(std::string("vtsim: ")
                    + (options.model == vtsim::Model::VT5120 ? "VT-5120" : "VT-5340") + " on "
                    + device + (options.link.empty() ? "" : ", linked as " + options.link)
                    + "; Ctrl+C to stop");
    gateway.setFlood(options.flood);

    InputLines input;
    bool stdinOpen = true;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, stdinOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            messages->print(std::string("vtsim: poll: ") + veskor::errorText(errno));
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinOpen = false; // no more input: keep serving until a signal
                continue;
            }
            input.take(buffer, static_cast<std::size_t>(n), *messages,
                       [&](const std::string &line) { handleInput(gateway, line, *messages); });
        }
    }

    gateway.setObserver({});
    gateway.close();
    removeLink(options.link, device);
    ::close(signalFd);
    // One deadline for both streams: what is left goes out while they move, and vtsim ends
    // within a second whatever they do.
    const auto deadline = std::chrono::steady_clock::now() + Output::kExitLimit;
    output->close();
    messages->close();
    output->finish(deadline);
    messages->finish(deadline);
    return 0;
}
