#include "feeder.h"

#include "sim/gateway.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

enum class Kind : std::int32_t { Quit = 0, Paced = 1, Flood = 2 };

struct Command
{
    Kind kind = Kind::Quit;
    std::uint32_t burst = 0;
    double bytesPerSecond = 0;
    double seconds = 0;
};

struct Report
{
    std::uint64_t bytes = 0;
    std::int32_t ok = 0;
};

bool writeAll(int fd, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void *data, std::size_t size)
{
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

timespec addSeconds(timespec t, double seconds)
{
    const auto ns = static_cast<long long>(seconds * 1e9) + t.tv_nsec;
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec now()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

class Stream
{
public:
    explicit Stream(vtsim::Gateway &gateway)
        : m_gateway(gateway)
    { }

    std::uint64_t queued() const { return m_queued; }

    void send(std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        for (auto &byte : bytes)
            byte = streamByte(m_position++);
        m_queued += count;
        m_gateway.send(std::move(bytes));
    }

    void paced(const Command &command)
    {
        // Absolute deadlines: a late wake-up is made up at the next burst, not carried on.
        const double period = command.burst / command.bytesPerSecond;
        timespec next = now();
        const timespec end = addSeconds(next, command.seconds);
        while (before(next, end)) {
            send(command.burst);
            next = addSeconds(next, period);
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
        }
    }

    void flood(const Command &command)
    {
        // Chunks well above what one read takes, and never more than a few queued in the
        // gateway: the pty's back-pressure, not our queue, sets the pace.
        constexpr std::size_t kChunk = std::size_t {64} * 1024;
        constexpr std::uint64_t kBacklog = 4 * kChunk;
        const timespec end = addSeconds(now(), command.seconds);
        while (before(now(), end)) {
            send(kChunk);
            if (m_queued > kBacklog) {
                while (!m_gateway.waitForSent(m_base + m_queued - kBacklog, 100)
                       && before(now(), end)) { }
            }
        }
    }

    bool finish() { return m_gateway.waitForSent(m_base + m_queued, 60'000); }

    void setBase(std::uint64_t base) { m_base = base; }

private:
    vtsim::Gateway &m_gateway;
    std::uint64_t m_position = 0;
    std::uint64_t m_queued = 0;
    std::uint64_t m_base = 0;
};

[[noreturn]] void childMain(int commandFd, int resultFd)
{
    vtsim::Gateway gateway;
    std::string error;
    if (!gateway.open(&error)) {
        const std::uint32_t size = 0;
        writeAll(resultFd, &size, sizeof size);
        ::_exit(1);
    }
    const std::string path = gateway.devicePath();
    const auto size = static_cast<std::uint32_t>(path.size());
    writeAll(resultFd, &size, sizeof size);
    writeAll(resultFd, path.data(), path.size());

    Stream stream(gateway);
    stream.setBase(gateway.sent().size());
    Command command;
    while (readAll(commandFd, &command, sizeof command) && command.kind != Kind::Quit) {
        gateway.waitForSlaveOpen(true, 5000);
        const std::uint64_t before = stream.queued();
        if (command.kind == Kind::Paced)
            stream.paced(command);
        else
            stream.flood(command);
        Report report;
        report.ok = stream.finish() ? 1 : 0;
        report.bytes = stream.queued() - before;
        writeAll(resultFd, &report, sizeof report);
    }
    gateway.close();
    ::_exit(0);
}

} // namespace

Feeder::~Feeder()
{
    stop();
}

bool Feeder::start(std::string *error)
{
    int commands[2];
    int results[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(results, O_CLOEXEC) != 0) {
        if (error)
            *error = "pipe failed";
        return false;
    }
    m_child = ::fork();
    if (m_child < 0) {
        if (error)
            *error = "fork failed";
        return false;
    }
    if (m_child == 0) {
        ::close(commands[1]);
        ::close(results[0]);
        childMain(commands[0], results[1]);
    }
    ::close(commands[0]);
    ::close(results[1]);
    m_commandFd = commands[1];
    m_resultFd = results[0];

    std::uint32_t size = 0;
    if (!readAll(m_resultFd, &size, sizeof size) || size == 0) {
        if (error)
            *error = "the simulated gateway could not open a pseudo-terminal";
        stop();
        return false;
    }
    m_path.resize(size);
    if (!readAll(m_resultFd, m_path.data(), size)) {
        if (error)
            *error = "the simulated gateway ended early";
        stop();
        return false;
    }
    return true;
}

void Feeder::startPaced(double bytesPerSecond, std::uint32_t burst, double seconds)
{
    Command command;
    command.kind = Kind::Paced;
    command.burst = burst;
    command.bytesPerSecond = bytesPerSecond;
    command.seconds = seconds;
    writeAll(m_commandFd, &command, sizeof command);
}

void Feeder::startFlood(double seconds)
{
    Command command;
    command.kind = Kind::Flood;
    command.seconds = seconds;
    writeAll(m_commandFd, &command, sizeof command);
}

StreamResult Feeder::readResult()
{
    Report report;
    StreamResult result;
    if (readAll(m_resultFd, &report, sizeof report)) {
        result.bytes = report.bytes;
        result.ok = report.ok != 0;
    }
    return result;
}

void Feeder::stop()
{
    if (m_commandFd >= 0) {
        Command quit;
        writeAll(m_commandFd, &quit, sizeof quit);
        ::close(m_commandFd);
        m_commandFd = -1;
    }
    if (m_child > 0) {
        int status = 0;
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) { }
        m_child = -1;
    }
    if (m_resultFd >= 0) {
        ::close(m_resultFd);
        m_resultFd = -1;
    }
}

} // namespace bench
