#include "runner.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace veskor::replay {

PreciseDeadline::PreciseDeadline(QObject *parent)
    : QObject(parent)
{
    // LinkClock is the steady clock, CLOCK_MONOTONIC on Linux: the deadlines are set on it.
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        if (::read(m_fd, &expirations, sizeof expirations) == sizeof expirations)
            emit reached();
    });
}

PreciseDeadline::~PreciseDeadline()
{
    m_notifier.reset(); // before the descriptor it watches is closed
    if (m_fd >= 0)
        ::close(m_fd);
}

void PreciseDeadline::start(LinkClock::time_point at)
{
    if (m_fd < 0)
        return;
    const auto since = at.time_since_epoch();
    itimerspec spec {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // Zero would disarm the timer: a moment already past fires at once.
    if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0)
        spec.it_value.tv_nsec = 1;
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void PreciseDeadline::stop()
{
    if (m_fd < 0)
        return;
    const itimerspec off {};
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &off, nullptr);
}

Runner::Runner(EngineSettings settings, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_engine(settings)
    , m_hooks(std::move(hooks))
{
    connect(&m_deadline, &PreciseDeadline::reached, this, [this] {
        if (!m_running)
            return;
        m_engine.expire(LinkClock::now());
        advance();
    });
}

void Runner::start()
{
    if (m_running || m_engine.finished())
        return;
    m_running = true;
    m_started = LinkClock::now();
    advance();
}

void Runner::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at)
{
    if (!m_running)
        return;
    m_engine.frameWritten(frame, at);
    advance();
}

void Runner::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    if (!m_running)
        return;
    m_engine.bytesReceived(bytes, at);
    advance();
}

void Runner::stop(const std::string &why, bool settleSent)
{
    if (!m_running)
        return;
    m_running = false;
    m_deadline.stop();
    if (settleSent) {
        m_engine.settleAll(why);
        while (std::optional<StepResult> result = m_engine.takeResult())
            m_hooks.settled(*result);
    }
    m_elapsed = LinkClock::now() - m_started;
    emit finished(QString::fromStdString(why));
}

void Runner::advance()
{
    // A hook may report back at once (a link that writes inside send()): the outer call
    // carries on with what that changed.
    if (m_advancing)
        return;
    m_advancing = true;
    for (bool progress = true; progress && m_running;) {
        progress = false;
        while (m_engine.wantsStep() && !m_readLater) {
            std::optional<Step> step = m_hooks.next();
            if (!step && m_hooks.paused && m_hooks.paused()) {
                m_readLater = true;
                QTimer::singleShot(0, this, [this] {
                    m_readLater = false;
                    advance();
                });
                break;
            }
            if (!step) {
                m_engine.endOfSteps();
                break;
            }
            m_engine.addStep(std::move(*step));
        }
        while (std::optional<StepResult> result = m_engine.takeResult()) {
            m_hooks.settled(*result);
            progress = true;
        }
        if (!m_running)
            break;
        if (const Step *step = m_engine.nextToSend(LinkClock::now())) {
            m_hooks.send(step->frame);
            progress = true;
        }
    }
    m_advancing = false;
    if (!m_running)
        return;
    if (m_engine.finished()) {
        m_running = false;
        m_deadline.stop();
        m_elapsed = LinkClock::now() - m_started;
        emit finished(QString());
        return;
    }
    if (const auto due = m_engine.nextDeadline())
        m_deadline.start(*due);
    else
        m_deadline.stop();
}

} // namespace veskor::replay
