#include "log_replay.h"

#include <algorithm>

namespace veskor {

LogReplay::LogReplay(std::vector<replay::Step> steps, std::chrono::milliseconds wait, Hooks hooks,
                     QObject *parent)
    : QObject(parent)
    , m_steps(std::move(steps))
    , m_wait(wait)
    , m_hooks(std::move(hooks))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LogReplay::stepEnded);
}

void LogReplay::start()
{
    if (m_phase == Phase::Idle)
        sendCurrent();
}

void LogReplay::sendCurrent()
{
    if (m_current >= m_steps.size()) {
        finish({});
        return;
    }
    m_phase = Phase::Sending;
    m_row.reset();
    m_came.clear();
    // Bounds the wait for a frame the link never reports written, too.
    m_timer.start(m_wait);
    m_hooks.send(m_steps[m_current].frame);
}

void LogReplay::frameWritten(std::span<const uint8_t> frame, std::uint64_t seq)
{
    // A frame of a button pressed meanwhile is not the replay's.
    if (m_phase != Phase::Sending || !std::ranges::equal(frame, m_steps[m_current].frame))
        return;
    m_phase = Phase::AwaitingReply;
    m_row = seq;
    // The wait is the reply's, from the moment the frame was out, as the transactions judge it.
    m_timer.start(m_wait);
}

void LogReplay::bytesReceived(std::span<const uint8_t> bytes)
{
    if (m_phase != Phase::AwaitingReply)
        return;
    m_came.insert(m_came.end(), bytes.begin(), bytes.end());
    const std::vector<uint8_t> &expected = m_steps[m_current].reply;
    // A frame that expects nothing waits its whole time: bytes that come unasked are a
    // difference too. The next frame goes from the event loop, never from inside the link's
    // delivery that brought these bytes.
    if (!expected.empty() && m_came.size() >= expected.size())
        m_timer.start(0);
}

void LogReplay::stepEnded()
{
    if (m_phase != Phase::Sending && m_phase != Phase::AwaitingReply)
        return;
    const replay::Step &step = m_steps[m_current];
    if (m_phase == Phase::Sending) {
        m_hooks.log(where(step) + "NOT SENT (not written within " + std::to_string(m_wait.count())
                    + " ms)");
    } else {
        const replay::Verdict verdict = replay::compareReply(step, m_came);
        m_hooks.mark(*m_row, verdict.matches ? Match::Matches : Match::Differs,
                     verdict.matches ? std::string() : verdict.text);
        if (verdict.matches)
            ++m_matched;
        else
            m_hooks.log(where(step) + verdict.text);
    }
    ++m_current;
    sendCurrent();
}

void LogReplay::stop(const std::string &why)
{
    if (!running())
        return;
    m_timer.stop();
    finish(why);
}

void LogReplay::finish(const std::string &stoppedWhy)
{
    m_phase = Phase::Done;
    const std::string total = std::to_string(m_steps.size());
    const std::string matched = std::to_string(m_matched);
    std::string summary;
    if (!stoppedWhy.empty()) {
        summary = "Replay stopped (" + stoppedWhy + ") at frame " + std::to_string(m_current + 1)
            + " of " + total + "; " + matched + " matched.";
    } else if (m_matched == m_steps.size()) {
        summary = "Replay ended: all " + total + " frames matched.";
    } else {
        summary = "Replay ended: " + matched + " of " + total + " frames matched, "
            + std::to_string(m_steps.size() - m_matched) + " differ.";
    }
    emit finished(QString::fromStdString(summary));
}

std::string LogReplay::where(const replay::Step &step) const
{
    return "Replay, line " + std::to_string(step.line) + " (" + replay::hexBytes(step.frame)
        + "): ";
}

} // namespace veskor
