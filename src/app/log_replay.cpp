#include "log_replay.h"

#include <algorithm>

namespace veskor {

LogReplay::LogReplay(const std::string &path, replay::EngineSettings settings, Hooks hooks,
                     QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_regular(replay::isRegularFile(path))
    , m_check(m_regular ? path : std::string())
    , m_read(path)
    , m_runner(settings,
               replay::Runner::Hooks {
                   [this] { return m_read.next(); },
                   [this] { return m_read.paused(); },
                   [this](std::span<const uint8_t> frame) {
                       m_unwritten.emplace_back(m_sent++,
                                                std::vector<uint8_t>(frame.begin(), frame.end()));
                       m_hooks.send(frame);
                   },
                   [this](const replay::StepResult &result) { settled(result); },
               })
{
    // The window's thread reads a long stretch of lines between two frames in slices.
    m_check.setSliceBytes(kSliceBytes);
    m_read.setSliceBytes(kSliceBytes);
    connect(&m_runner, &replay::Runner::finished, this, &LogReplay::finish);
}

bool LogReplay::check(std::chrono::milliseconds budget)
{
    const auto until = LinkClock::now() + budget;
    replay::ScriptReader &reader = m_regular ? m_check : m_read;
    for (std::size_t steps = 1;; ++steps) {
        std::optional<replay::Step> step = reader.next();
        if (!step && !reader.paused())
            return true;
        if (step && !m_regular) {
            // A file read once: its first step, read to see that it is a script, is sent.
            reader.putBack(std::move(*step));
            return true;
        }
        if (step)
            ++m_steps;
        // The clock is read every few hundred steps: the steps are small.
        if ((steps % 256 == 0 || !step) && LinkClock::now() >= until)
            return false;
    }
}

void LogReplay::start()
{
    if (error() || m_done)
        return;
    m_runner.start();
}

void LogReplay::frameWritten(std::span<const uint8_t> frame, std::uint64_t seq,
                             LinkClock::time_point at)
{
    // A frame of a button pressed meanwhile is not the replay's.
    if (!m_unwritten.empty() && std::ranges::equal(frame, m_unwritten.front().second)) {
        m_rows[m_unwritten.front().first] = seq;
        m_unwritten.pop_front();
    }
    m_runner.frameWritten(frame, at);
}

void LogReplay::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    m_runner.bytesReceived(bytes, at);
}

void LogReplay::settled(const replay::StepResult &result)
{
    const auto row = m_rows.find(result.index);
    if (row == m_rows.end()) {
        m_hooks.log(where(result.step) + result.verdict.text);
        return;
    }
    m_hooks.mark(row->second, result.verdict.matches ? Match::Matches : Match::Differs,
                 result.verdict.matches ? std::string() : result.verdict.text);
    if (!result.verdict.matches)
        m_hooks.log(where(result.step) + result.verdict.text);
    m_rows.erase(row);
}

void LogReplay::stop(const std::string &why)
{
    if (m_done)
        return;
    if (m_runner.running())
        m_runner.stop(why, false);
    else
        finish(QString::fromStdString(why));
}

void LogReplay::finish(const QString &stopped)
{
    if (m_done)
        return;
    m_done = true;
    QString stoppedWhy = stopped;
    if (m_read.error() && stoppedWhy.isEmpty()) {
        // The file changed under the replay: what was checked is not what was read.
        const replay::ScriptError &error = *m_read.error();
        stoppedWhy = QString::fromStdString(
            (error.line == 0 ? std::string() : "line " + std::to_string(error.line) + ": ")
            + error.message);
    }
    const replay::Summary &summary = m_runner.summary();
    const std::size_t steps = this->steps();
    const std::string total = std::to_string(steps);
    const std::string matched = std::to_string(summary.matched);
    std::string text;
    if (!stoppedWhy.isEmpty()) {
        text = "Replay stopped (" + stoppedWhy.toStdString() + ") at frame "
            + std::to_string(m_runner.position() + 1) + " of " + total + "; " + matched
            + " matched.";
    } else if (summary.matched == steps) {
        text = "Replay ended: all " + total + " frames matched.";
    } else {
        text = "Replay ended: " + matched + " of " + total + " frames matched, "
            + std::to_string(steps - summary.matched) + " differ.";
    }
    emit finished(QString::fromStdString(text));
}

std::string LogReplay::where(const replay::Step &step)
{
    return "Replay, line " + std::to_string(step.line) + " (" + replay::hexBytes(step.frame)
        + "): ";
}

} // namespace veskor
