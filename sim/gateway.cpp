#include "gateway.h"

#include "fd/poll_timeout.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace vtsim {

namespace {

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
// The flood is made in batches this often (or once per byte at rates below 100 bytes/s), and a
// gateway that could not write for a while does not catch up by more than kFloodCatchUp.
constexpr int kFloodTickMs = 10;
constexpr double kFloodCatchUp = 0.1; // seconds

// At least a millisecond: a wait for a moment that has just come is still a wait.
int pollTimeout(Clock::time_point deadline)
{
    return std::max(veskor::msUntil(deadline), 1);
}

// Start, eight data bits, two stop bits.
std::chrono::nanoseconds lineByteTime(Model model)
{
    return std::chrono::nanoseconds(11LL * 1'000'000'000 / modelBaud(model));
}

// A negative value means "no timeout", as it does for poll(), so a plain minimum would pick the
// wrong one: -1 and 10 give 10, while two negatives stay negative.
int earliest(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// poll() for at most `timeoutMs` (-1: no limit), or until `at` to the microsecond.
int waitFor(std::array<pollfd, 2> &fds, int timeoutMs, std::optional<Clock::time_point> at)
{
    if (!at)
        return ::poll(fds.data(), fds.size(), timeoutMs);
    auto left = std::max(Clock::duration::zero(), *at - Clock::now());
    if (timeoutMs >= 0)
        left = std::min<Clock::duration>(left, std::chrono::milliseconds(timeoutMs));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait {
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    return ::ppoll(fds.data(), fds.size(), &wait, nullptr);
}

} // namespace

// The pause between the two parts of a split reply. It lives in serve() and is used by the serving
// thread alone. The peer is a second descriptor on the slave, opened when the pause starts and
// closed by end(); it is negative while there is none or when it could not be opened.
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
    // The thread runs a member function of this object, so it has to be joined before the members
    // go.
    close();
}

bool Gateway::open(std::string *error)
{
    if (isOpen())
        return true;
    pty::Master master;
    if (!pty::openMaster(master, error))
        return false;
    std::optional<veskor::EventFd> wakeEvent;
    try {
        wakeEvent.emplace();
    } catch (const std::system_error &e) {
        if (error)
            *error = e.what();
        pty::closeMaster(master);
        return false;
    }
    const int wakeFd = wakeEvent->fd();
    const int opensFd = pty::watchSlaveOpens(master);
    {
        veskor::MutexLock lock(m_mutex);
        m_master = master;
        m_wakeEvent = std::move(wakeEvent);
        m_opensFd = opensFd;
        m_stopping = false;
        m_parser.reset();
        m_out.clear();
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
    veskor::MutexLock lock(m_mutex);
    return m_master.fd >= 0;
}

std::string Gateway::devicePath() const
{
    veskor::MutexLock lock(m_mutex);
    return m_master.fd >= 0 ? m_master.slavePath : std::string();
}

Model Gateway::model() const
{
    veskor::MutexLock lock(m_mutex);
    return m_model;
}

void Gateway::setModel(Model model)
{
    veskor::MutexLock lock(m_mutex);
    m_model = model;
}

LineSettings Gateway::lineSettings() const
{
    veskor::MutexLock lock(m_mutex);
    return readLineSettings(m_master.fd);
}

bool Gateway::lineMatches() const
{
    veskor::MutexLock lock(m_mutex);
    return matches(readLineSettings(m_master.fd));
}

// The caller holds the mutex, because the model is read here. Rate and stop bits must both fit:
// 115200 baud with one stop bit does not match a VT5120.
bool Gateway::matches(const LineSettings &line) const
{
    return line.baud == modelBaud(m_model) && line.twoStopBits;
}

void Gateway::resetLineSettings()
{
    veskor::MutexLock lock(m_mutex);
    if (m_master.fd >= 0)
        applyDefaultLineSettings(m_master.fd);
}

std::vector<std::uint8_t> Gateway::received() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.received();
}

std::vector<std::vector<std::uint8_t>> Gateway::commands() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.commands();
}

std::vector<std::uint8_t> Gateway::sent() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.sent();
}

bool Gateway::waitForReceived(std::size_t count, int timeoutMs) const
{
    veskor::MutexLock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_recorder.receivedCount() >= count; });
}

bool Gateway::waitForCommands(std::size_t count, int timeoutMs) const
{
    veskor::MutexLock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_recorder.commandCount() >= count; });
}

bool Gateway::waitForSlaveOpen(bool open, int timeoutMs) const
{
    veskor::MutexLock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]() REQUIRES(m_mutex) { return m_slaveOpen == open; });
}

bool Gateway::waitForSent(std::size_t count, int timeoutMs) const
{
    veskor::MutexLock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_recorder.sentCount() >= count; });
}

void Gateway::clearReceived()
{
    veskor::MutexLock lock(m_mutex);
    m_recorder.clearReceived();
}

void Gateway::clearSent()
{
    veskor::MutexLock lock(m_mutex);
    m_recorder.clearSent();
}

void Gateway::setRecording(bool on)
{
    veskor::MutexLock lock(m_mutex);
    m_recorder.setRecording(on);
}

bool Gateway::isRecording() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.isRecording();
}

std::size_t Gateway::receivedCount() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.receivedCount();
}

std::size_t Gateway::commandCount() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.commandCount();
}

std::size_t Gateway::sentCount() const
{
    veskor::MutexLock lock(m_mutex);
    return m_recorder.sentCount();
}

std::size_t Gateway::unsentCount() const
{
    veskor::MutexLock lock(m_mutex);
    return m_out.unwritten();
}

void Gateway::send(std::vector<std::uint8_t> bytes)
{
    veskor::MutexLock lock(m_mutex);
    if (m_master.fd < 0 || bytes.empty())
        return;
    m_out.push(Chunk {std::move(bytes), false, {}});
    wake();
}

void Gateway::scriptReply(std::vector<std::uint8_t> bytes)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.scriptReply(std::move(bytes));
}

void Gateway::setReplyEnabled(bool enabled)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.setReplyEnabled(enabled);
}

void Gateway::splitNextReply(std::size_t firstPart)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.splitNextReply(firstPart);
}

void Gateway::setSplitEveryReply(std::size_t firstPart)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.setSplitEveryReply(firstPart);
}

void Gateway::appendToNextReply(std::vector<std::uint8_t> bytes)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.appendToNextReply(std::move(bytes));
}

void Gateway::setExtraBytes(std::vector<std::uint8_t> bytes)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.setExtraBytes(std::move(bytes));
}

void Gateway::setGarble(bool on)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.setGarble(on);
}

void Gateway::setReplyDelay(int ms)
{
    veskor::MutexLock lock(m_mutex);
    m_faults.setReplyDelay(std::chrono::milliseconds(std::max(ms, 0)));
}

void Gateway::setFlood(unsigned bytesPerSecond)
{
    veskor::MutexLock lock(m_mutex);
    m_floodRate = bytesPerSecond;
    m_floodLast = {};
    m_floodCredit = 0;
    if (m_wakeEvent)
        wake();
}

void Gateway::setWireSpeed(bool on)
{
    veskor::MutexLock lock(m_mutex);
    m_wireSpeed = on;
    if (m_wakeEvent)
        wake();
}

bool Gateway::wireSpeed() const
{
    veskor::MutexLock lock(m_mutex);
    return m_wireSpeed;
}

void Gateway::clearFaults()
{
    veskor::MutexLock lock(m_mutex);
    m_faults.clear();
    m_floodRate = 0;
    // Replies held by a delay go now: without faults, a gateway answers at once.
    m_out.releaseHeld();
    if (m_wakeEvent)
        wake();
}

void Gateway::unplug()
{
    stopServing();
}

// Device state, faults and recordings outlive the replug; only the parser and the output queue
// start empty. The new pseudo-terminal may have another path, so callers should use the one
// returned; it is empty on failure.
std::string Gateway::replug(std::string *error)
{
    stopServing();
    return open(error) ? devicePath() : std::string();
}

DeviceState Gateway::state() const
{
    veskor::MutexLock lock(m_mutex);
    return m_state;
}

void Gateway::editState(const std::function<void(DeviceState &)> &edit)
{
    Events events;
    bool reported = false;
    {
        veskor::MutexLock lock(m_mutex);
        const DeviceState before = m_state;
        edit(m_state);
        reported = reportChanges(before, events);
    }
    notify(events);
    // Woken only now, so that a trace shows the report before the report leaves.
    if (reported) {
        veskor::MutexLock lock(m_mutex);
        if (m_wakeEvent)
            wake();
    }
}

void Gateway::resetState()
{
    veskor::MutexLock lock(m_mutex);
    m_state = DeviceState {};
}

void Gateway::powerCycle()
{
    veskor::MutexLock lock(m_mutex);
    vtsim::powerCycle(m_state);
    m_parser.reset();
}

void Gateway::setInputLevel(std::size_t line, bool level)
{
    // Goes through editState() rather than setting the level directly, since that is where a
    // change becomes a report. A line number out of range changes nothing.
    editState([line, level](DeviceState &s) {
        if (line < s.lines.size())
            s.lines[line].input = level;
    });
}

void Gateway::setPortInput(PortIndex port, std::uint8_t levels)
{
    editState([port, levels](DeviceState &s) {
        if (static_cast<std::size_t>(port) < s.ports.size())
            s.ports[static_cast<std::size_t>(port)].input = levels;
    });
}

void Gateway::setObserver(Observer observer)
{
    veskor::MutexLock lock(m_mutex);
    m_observer = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

// Queues reports for inputs that differ between the two states and tells whether it queued any;
// the caller holds the mutex and does the waking. Nothing is reported while the Reports bit is off
// or the master is closed.
bool Gateway::reportChanges(const DeviceState &before, Events &events)
{
    const DeviceState &after = m_state;
    if ((after.commonConfig & 0x08) == 0 || m_master.fd < 0)
        return false;
    std::vector<std::uint8_t> reports;
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto code = static_cast<std::uint8_t>(0x17 + i);
        if (m_model == Model::VT5120) {
            const IoLine &was = before.lines[i];
            const IoLine &now = after.lines[i];
            if (!was.isOutput && !now.isOutput && was.level() != now.level())
                reports.insert(reports.end(),
                               {kReportMarker, code, now.level() ? kLineHigh : kLineLow});
        } else {
            const Port &was = before.ports[i];
            const Port &now = after.ports[i];
            // Only pins that are inputs both before and after count, so turning a pin round is not
            // taken for an outside change. With DDR 0xF0 in both states, just bits 0-3 can trigger
            // a report, though it carries the whole PIN byte.
            const auto inputs = static_cast<std::uint8_t>(~was.ddr & ~now.ddr);
            if (((was.pin() ^ now.pin()) & inputs) != 0)
                reports.insert(reports.end(), {kReportMarker, code, now.pin()});
        }
    }
    if (reports.empty())
        return false;
    // Copied before the scrambling below, so a trace shows the report as meant, not as garbled by
    // a wrong line rate.
    if (m_observer)
        events.push_back({TraceKind::Report, reports});
    if (!matches(readLineSettings(m_master.fd))) {
        for (std::uint8_t &byte : reports)
            byte = scramble(byte);
    }
    m_out.queue(Chunk {std::move(reports), false, {}});
    return true;
}

void Gateway::notify(Events &events)
{
    std::shared_ptr<const Observer> observer;
    {
        veskor::MutexLock lock(m_mutex);
        observer = m_observer;
    }
    if (!observer)
        return;
    for (const TraceEvent &event : events)
        (*observer)(event.kind, event.bytes);
}

void Gateway::wake() const
{
    if (m_wakeEvent)
        m_wakeEvent->signal();
}

void Gateway::stopServing()
{
    {
        veskor::MutexLock lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        wake();
    }
    m_thread.join();
    veskor::MutexLock lock(m_mutex);
    pty::closeMaster(m_master);
    m_wakeEvent.reset();
    pty::closeEvents(m_opensFd);
    m_opensFd = -1;
    m_out.clear();
    m_parser.reset();
}

Chunk Gateway::answering(Chunk chunk, Clock::time_point arrived) const
{
    // Unpaced, replies to commands in a row may share one write.
    if (m_wireSpeed)
        chunk.answers = arrived;
    return chunk;
}

void Gateway::takeInput(const std::uint8_t *bytes, std::size_t count, const LineSettings &line,
                        Clock::time_point arrived)
{
    Events events;
    {
        veskor::MutexLock lock(m_mutex);
        const std::span<const std::uint8_t> input(bytes, count);
        const bool tracing = m_observer != nullptr;
        m_recorder.addReceived(input);
        if (!matches(line)) {
            // Framing is lost at a wrong rate: what was half a frame is noise now.
            m_parser.reset();
            m_state.error = kErrorLine;
            if (tracing)
                events.push_back({TraceKind::Misread, {input.begin(), input.end()}});
            for (Chunk &chunk : m_faults.misread(input, arrived))
                m_out.queue(answering(std::move(chunk), arrived));
        } else {
            m_parser.feed(
                input, m_model, m_state,
                [&](std::span<const std::uint8_t> frame, Reply reply) REQUIRES(m_mutex) {
                    m_recorder.addCommand(frame);
                    if (tracing)
                        events.push_back({TraceKind::Command, {frame.begin(), frame.end()}});
                    std::vector<std::uint8_t> given;
                    for (Chunk &chunk : m_faults.shape(std::move(reply), arrived)) {
                        if (tracing)
                            given.insert(given.end(), chunk.bytes.begin(), chunk.bytes.end());
                        m_out.queue(answering(std::move(chunk), arrived));
                    }
                    if (!given.empty())
                        events.push_back({TraceKind::Answer, std::move(given)});
                });
        }
    }
    m_changed.notify_all();
    notify(events);
}

int Gateway::writeOutput(int masterFd, bool slaveOpen, DrainWait &drain, bool &wantWrite,
                         std::optional<Clock::time_point> &paceAt)
{
    wantWrite = false;
    bool wrote = false;
    int timeout = -1;
    while (!m_out.empty()) {
        const Chunk &chunk = m_out.front();
        if (!m_out.frontStarted() && chunk.notBefore > Clock::now()) {
            timeout = pollTimeout(chunk.notBefore);
            break;
        }
        if (chunk.afterDrain && !m_out.frontStarted() && slaveOpen) {
            if (!drain.active) {
                drain.active = true;
                drain.since = Clock::now();
                drain.peer = pty::openPeer(m_master);
            }
            const bool ready = drain.peer >= 0
                ? !pty::peerHasUnread(drain.peer) || Clock::now() - drain.since >= kDrainLimit
                : Clock::now() - drain.since >= kSplitGap;
            if (!ready) {
                timeout = drain.peer >= 0 ? kDrainRecheckMs : pollTimeout(drain.since + kSplitGap);
                break;
            }
        }
        drain.end();

        std::span<const std::uint8_t> left = m_out.frontUnwritten();
        if (m_wireSpeed) {
            const std::size_t now = pacedBytes(left.size(), chunk, paceAt);
            if (now == 0)
                break;
            left = left.first(now);
        }
        const ssize_t n = ::write(masterFd, left.data(), left.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            wantWrite = true;
            break;
        }
        // A failed write drops the chunk: a gateway whose line is gone loses what it sends.
        if (n < 0) {
            m_out.dropFront();
            continue;
        }
        const auto count = static_cast<std::size_t>(n);
        m_recorder.addSent(left.first(count));
        m_out.written(count);
        wrote = wrote || count > 0;
    }
    if (wrote)
        m_changed.notify_all();
    return timeout;
}

std::optional<Clock::time_point> Gateway::takeDueInput()
{
    const Clock::time_point now = Clock::now();
    // One byte at a time, each at the moment it came whole: a command that ends in a batch the
    // thread woke late for turns round from its own last byte, not from the batch's.
    while (!m_inbox.empty() && m_inbox.front().due <= now) {
        const Incoming carried = m_inbox.front();
        m_inbox.pop_front();
        takeInput(&carried.byte, 1, carried.line, carried.due);
    }
    if (m_inbox.empty())
        return std::nullopt;
    return m_inbox.front().due;
}

std::size_t Gateway::pacedBytes(std::size_t waiting, const Chunk &chunk,
                                std::optional<Clock::time_point> &wakeAt)
{
    const Clock::time_point now = Clock::now();
    const auto byteTime = lineByteTime(m_model);
    // The first byte of an answer starts a turnaround after its command's last byte came (the
    // bytes of the next command may be arriving meanwhile: the line is full duplex); the line
    // is free once the bytes before have gone. A line idle for longer than a byte starts afresh
    // now.
    const Clock::time_point turned
        = chunk.answers == Clock::time_point {} ? chunk.answers : chunk.answers + kTurnaround;
    Clock::time_point start = std::max({m_outFree, chunk.notBefore, turned});
    if (!m_out.frontStarted() && start + byteTime < now)
        start = now - byteTime;
    std::size_t count = 0;
    while (count < waiting && start + byteTime <= now) {
        start += byteTime;
        ++count;
    }
    if (count < waiting)
        wakeAt = start + byteTime;
    m_outFree = start;
    return count;
}

bool Gateway::readAll(int masterFd)
{
    std::array<std::uint8_t, 4096> buffer {};
    // The program applies its settings before it writes, so the settings at hand now are the
    // ones these bytes were sent with.
    const LineSettings line = readLineSettings(masterFd);
    bool paced = false;
    std::chrono::nanoseconds byteTime {};
    {
        veskor::MutexLock lock(m_mutex);
        paced = m_wireSpeed;
        byteTime = lineByteTime(m_model);
    }
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer.data(), buffer.size());
        if (n > 0)
            if (n > 0 && paced) {
                // Each byte is carried out when the line has brought it whole: a byte time after
                // the one before it, or after it was written if the line was idle.
                const Clock::time_point now = Clock::now();
                for (ssize_t i = 0; i < n; ++i) {
                    m_inFree = std::max(m_inFree, now) + byteTime;
                    m_inbox.push_back({buffer[static_cast<std::size_t>(i)], m_inFree, line});
                }
                continue;
            }
        if (n > 0) {
            takeInput(buffer.data(), static_cast<std::size_t>(n), line, Clock::now());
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
        veskor::MutexLock lock(m_mutex);
        m_slaveOpen = open;
    }
    m_changed.notify_all();
}

// Adds the flood bytes due since the last call and returns the milliseconds to the next batch, or
// -1 without a flood. The caller holds the mutex.
int Gateway::pumpFlood(bool slaveOpen)
{
    if (m_floodRate == 0 || !slaveOpen) {
        // A flood starts afresh when a program opens the port: no burst for the time it was away.
        m_floodLast = {};
        m_floodCredit = 0;
        return -1;
    }
    const Clock::time_point now = Clock::now();
    if (m_floodLast == Clock::time_point {})
        m_floodLast = now;
    const double elapsed = std::chrono::duration<double>(now - m_floodLast).count();
    m_floodLast = now;
    // Credit is counted in bytes and keeps its fraction: at 250 bytes/s, 10 ms earn 2.5, so 2 go
    // out and 0.5 stays. The cap is 25 there, but never below 1, or a rate under 10 would never
    // earn a whole byte.
    m_floodCredit = std::min(m_floodCredit + elapsed * m_floodRate,
                             std::max(1.0, kFloodCatchUp * m_floodRate));
    const auto due = static_cast<std::size_t>(std::floor(m_floodCredit));
    if (due > 0 && m_out.unwritten() < kFloodBacklog) {
        // Room in the backlog may be less than what is due; the difference is lost, since the full
        // amount is taken off the credit below.
        const std::size_t count = std::min(due, kFloodBacklog - m_out.unwritten());
        std::vector<std::uint8_t> bytes(count);
        const bool scrambled = !matches(readLineSettings(m_master.fd));
        for (std::uint8_t &byte : bytes) {
            byte = scrambled ? scramble(m_floodByte) : m_floodByte;
            // Counts up and wraps from 0xFF to 0x00, and moves only for bytes that are queued, so
            // dropped ones leave no gap in the sequence.
            m_floodByte = static_cast<std::uint8_t>(m_floodByte + 1);
        }
        m_floodCredit -= static_cast<double>(due);
        m_out.queue(Chunk {std::move(bytes), false, {}});
    } else if (due > 0) {
        m_floodCredit -= static_cast<double>(due); // the reader is behind: those bytes are lost
    }
    // At 20 bytes/s a byte is due every 50 ms, so waking every 10 ms would be wasted.
    const int tick = std::max(kFloodTickMs, static_cast<int>(std::ceil(1000.0 / m_floodRate)));
    return std::min(tick, 1000);
}

void Gateway::serve(int masterFd, int wakeFd, int opensFd)
{
    // While nobody has the slave open the master reports POLLHUP without end and cannot be
    // waited on: the thread then sleeps until someone opens the slave (or a stop, a send).
    bool hungUp = true;
    bool lookNow = true;
    DrainWait drain;

    // A paced line wakes the thread every byte time: the kernel's default slack of 50 us
    // would stretch each of those waits by more than a byte.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        bool wantWrite = false;
        int timeout = -1;
        std::optional<Clock::time_point> paceAt = takeDueInput();
        {
            veskor::MutexLock lock(m_mutex);
            if (m_stopping)
                break;
            const int floodTimeout = pumpFlood(!hungUp);
            std::optional<Clock::time_point> writeAt;
            timeout
                = earliest(writeOutput(masterFd, !hungUp, drain, wantWrite, writeAt), floodTimeout);
            if (writeAt && (!paceAt || *writeAt < *paceAt))
                paceAt = writeAt;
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
        if (waitFor(fds, timeout, paceAt) < 0 && errno != EINTR)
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
