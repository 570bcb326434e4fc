#include "gateway.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vtsim {

namespace {

using Clock = std::chrono::steady_clock;

// How often the thread looks whether a program has opened the slave: rarely, as a safety net,
// when inotify tells of each open; otherwise often enough for a test not to notice.
constexpr int kHangUpSafetyMs = 250;
constexpr int kHangUpRecheckMs = 10;
// A split reply: how often to look whether the program has read the first part, and how long
// to wait at most before the rest goes out anyway (a program that stopped reading).
constexpr int kDrainRecheckMs = 1;
constexpr auto kDrainLimit = std::chrono::seconds(2);
// When the slave cannot be opened to look (held exclusively by an unprivileged program), a
// gap that a reader waiting in poll() crosses with ease.
constexpr auto kSplitGap = std::chrono::milliseconds(20);

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

int earliest(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

} // namespace

struct Gateway::DrainWait
{
    bool active = false;
    int peer = -1;
    Clock::time_point since;

    void end()
    {
        pty::closePeer(peer);
        peer = -1;
        active = false;
    }
};

Gateway::Gateway(Model model)
    : m_model(model)
{ }

Gateway::~Gateway()
{
    close();
}

bool Gateway::open(std::string *error)
{
    if (isOpen())
        return true;
    pty::Master master;
    if (!pty::openMaster(master, error))
        return false;
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        pty::closeMaster(master);
        return false;
    }
    const int opensFd = pty::watchSlaveOpens(master);
    {
        std::lock_guard lock(m_mutex);
        m_master = master;
        m_wakeFd = wakeFd;
        m_opensFd = opensFd;
        m_stopping = false;
        m_parser.reset();
        m_out.clear();
        m_outOffset = 0;
    }
    m_thread = std::thread(&Gateway::serve, this, master.fd, wakeFd, opensFd);
    return true;
}

void Gateway::close()
{
    stopServing();
}

bool Gateway::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_master.fd >= 0;
}

std::string Gateway::devicePath() const
{
    std::lock_guard lock(m_mutex);
    return m_master.fd >= 0 ? m_master.slavePath : std::string();
}

Model Gateway::model() const
{
    std::lock_guard lock(m_mutex);
    return m_model;
}

void Gateway::setModel(Model model)
{
    std::lock_guard lock(m_mutex);
    m_model = model;
}

LineSettings Gateway::lineSettings() const
{
    std::lock_guard lock(m_mutex);
    return readLineSettings(m_master.fd);
}

void Gateway::resetLineSettings()
{
    std::lock_guard lock(m_mutex);
    if (m_master.fd >= 0)
        applyDefaultLineSettings(m_master.fd);
}

std::vector<std::uint8_t> Gateway::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<std::vector<std::uint8_t>> Gateway::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::vector<std::uint8_t> Gateway::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

bool Gateway::waitForReceived(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

bool Gateway::waitForCommands(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_commands.size() >= count; });
}

bool Gateway::waitForSlaveOpen(bool open, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_slaveOpen == open; });
}

bool Gateway::waitForSent(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_sent.size() >= count; });
}

void Gateway::clearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_commands.clear();
}

void Gateway::clearSent()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
}

void Gateway::send(std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_master.fd < 0 || bytes.empty())
        return;
    m_out.push_back(Chunk {std::move(bytes), false});
    wake();
}

void Gateway::scriptReply(std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_faults.scriptReply(std::move(bytes));
}

void Gateway::setReplyEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_faults.setReplyEnabled(enabled);
}

void Gateway::splitNextReply(std::size_t firstPart)
{
    std::lock_guard lock(m_mutex);
    m_faults.splitNextReply(firstPart);
}

void Gateway::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void Gateway::unplug()
{
    stopServing();
}

std::string Gateway::replug(std::string *error)
{
    stopServing();
    return open(error) ? devicePath() : std::string();
}

DeviceState Gateway::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void Gateway::editState(const std::function<void(DeviceState &)> &edit)
{
    std::lock_guard lock(m_mutex);
    edit(m_state);
}

void Gateway::resetState()
{
    std::lock_guard lock(m_mutex);
    m_state = DeviceState {};
}

void Gateway::wake() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void Gateway::stopServing()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        wake();
    }
    m_thread.join();
    std::lock_guard lock(m_mutex);
    pty::closeMaster(m_master);
    ::close(m_wakeFd);
    m_wakeFd = -1;
    pty::closeEvents(m_opensFd);
    m_opensFd = -1;
    m_out.clear();
    m_outOffset = 0;
    m_parser.reset();
}

void Gateway::queue(Chunk chunk)
{
    // Replies that may follow at once share one write: one syscall per reply byte would hold a
    // flood of one-byte commands to a fraction of what the pty can carry.
    if (!chunk.afterDrain && !m_out.empty()) {
        auto &tail = m_out.back().bytes;
        tail.insert(tail.end(), chunk.bytes.begin(), chunk.bytes.end());
        return;
    }
    m_out.push_back(std::move(chunk));
}

void Gateway::takeInput(const std::uint8_t *bytes, std::size_t count)
{
    {
        std::lock_guard lock(m_mutex);
        m_received.insert(m_received.end(), bytes, bytes + count);
        m_parser.feed({bytes, count}, m_model, m_state,
                      [this](std::span<const std::uint8_t> frame, Reply reply) {
                          m_commands.emplace_back(frame.begin(), frame.end());
                          for (Chunk &chunk : m_faults.shape(std::move(reply)))
                              queue(std::move(chunk));
                      });
    }
    m_changed.notify_all();
}

int Gateway::writeOutput(int masterFd, bool slaveOpen, DrainWait &drain, bool &wantWrite)
{
    wantWrite = false;
    bool wrote = false;
    int timeout = -1;
    while (!m_out.empty()) {
        Chunk &chunk = m_out.front();
        if (chunk.afterDrain && m_outOffset == 0 && slaveOpen) {
            if (!drain.active) {
                drain.active = true;
                drain.since = Clock::now();
                drain.peer = pty::openPeer(m_master);
            }
            const bool ready = drain.peer >= 0
                ? !pty::peerHasUnread(drain.peer) || Clock::now() - drain.since >= kDrainLimit
                : Clock::now() - drain.since >= kSplitGap;
            if (!ready) {
                timeout = drain.peer >= 0 ? kDrainRecheckMs : msUntil(drain.since + kSplitGap);
                break;
            }
        }
        drain.end();

        const std::size_t left = chunk.bytes.size() - m_outOffset;
        const ssize_t n = ::write(masterFd, chunk.bytes.data() + m_outOffset, left);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            wantWrite = true;
            break;
        }
        if (n > 0) {
            const auto *first = chunk.bytes.data() + m_outOffset;
            m_sent.insert(m_sent.end(), first, first + n);
            m_outOffset += static_cast<std::size_t>(n);
            wrote = true;
        }
        // A failed write drops the chunk: a gateway whose line is gone loses what it sends.
        if (n < 0 || m_outOffset == chunk.bytes.size()) {
            m_out.pop_front();
            m_outOffset = 0;
        }
    }
    if (wrote)
        m_changed.notify_all();
    return timeout;
}

bool Gateway::readAll(int masterFd)
{
    std::array<std::uint8_t, 4096> buffer {};
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer.data(), buffer.size());
        if (n > 0) {
            takeInput(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A closed slave still delivers what it wrote, then EIO.
        return n < 0 && errno == EAGAIN;
    }
}

void Gateway::setSlaveOpen(bool open)
{
    {
        std::lock_guard lock(m_mutex);
        m_slaveOpen = open;
    }
    m_changed.notify_all();
}

void Gateway::serve(int masterFd, int wakeFd, int opensFd)
{
    // While nobody has the slave open the master reports POLLHUP without end and cannot be
    // waited on: the thread then sleeps until someone opens the slave (or a stop, a send).
    bool hungUp = true;
    bool lookNow = true;
    DrainWait drain;

    for (;;) {
        bool wantWrite = false;
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            timeout = writeOutput(masterFd, !hungUp, drain, wantWrite);
        }

        if (hungUp && !lookNow) {
            std::array<pollfd, 2> fds {};
            fds[0] = {wakeFd, POLLIN, 0};
            fds[1] = {opensFd, POLLIN, 0};
            const nfds_t count = opensFd >= 0 ? 2 : 1;
            const int recheck = opensFd >= 0 ? kHangUpSafetyMs : kHangUpRecheckMs;
            if (::poll(fds.data(), count, earliest(timeout, recheck)) > 0) {
                for (const pollfd &p : fds) {
                    if (p.revents & POLLIN)
                        pty::drainEvents(p.fd);
                }
            }
            lookNow = true;
            continue;
        }
        if (hungUp) {
            lookNow = false;
            pollfd master {masterFd, POLLIN, 0};
            ::poll(&master, 1, 0);
            if ((master.revents & (POLLHUP | POLLERR)) == 0) {
                hungUp = false;
                setSlaveOpen(true);
            } else if (master.revents & POLLIN) {
                readAll(masterFd); // what a program wrote just before it closed
            }
            continue;
        }

        std::array<pollfd, 2> fds {};
        fds[0] = {wakeFd, POLLIN, 0};
        fds[1] = {masterFd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            pty::drainEvents(wakeFd);
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        if (!readAll(masterFd) || (fds[1].revents & (POLLHUP | POLLERR))) {
            hungUp = true;
            setSlaveOpen(false);
        }
    }
    drain.end();
    setSlaveOpen(false);
}

} // namespace vtsim
