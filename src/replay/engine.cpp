#include "engine.h"

#include "commands/transaction_log.h"

#include <algorithm>

namespace veskor::replay {

std::chrono::nanoseconds byteTimeAt(std::uint32_t baud)
{
    // A start bit, eight data bits, two stop bits.
    constexpr std::int64_t kBitsPerByte = 11;
    if (baud == 0)
        return {};
    return std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000 / baud);
}

std::size_t replyBytes(const Step &step, cmd::Models model)
{
    const FrameDescription description = describeFrame(step.frame, model);
    if (!description.known || description.reply == cmd::kReplyVaries)
        return step.reply.size();
    return std::max(static_cast<std::size_t>(description.reply), step.reply.size());
}

Engine::Engine(EngineSettings settings)
    : m_settings(settings)
{ }

void Engine::addStep(Step step)
{
    m_pending.push_back(std::move(step));
}

void Engine::endOfSteps()
{
    m_ended = true;
}

bool Engine::wantsStep() const
{
    // One step beyond the next is enough to know whether frames may go back to back.
    return !m_ended && m_pending.size() < 2;
}

std::size_t Engine::bytesAheadNow() const
{
    std::size_t bytes = 0;
    for (const Outstanding &o : m_out)
        bytes += o.step.frame.size();
    return bytes;
}

const Step *Engine::nextToSend(LinkClock::time_point now)
{
    if (m_pending.empty())
        return nullptr;
    const std::size_t expected = replyBytes(m_pending.front(), m_settings.model);
    std::optional<LinkClock::time_point> opensAt;
    if (!m_out.empty()) {
        // A frame that expects a reply waits until every frame before it is settled, so that a
        // byte is told from its reply by the frame it came after; on a line that keeps a
        // wire's pace it may go a little sooner, so that its reply cannot begin before their
        // quiet time ends. A frame that answers nothing may follow at once: the gateway
        // answers in order, so the reply still on its way is the first thing to come.
        const bool joins = expected == 0
            && bytesAheadNow() + m_pending.front().frame.size() <= m_settings.bytesAhead;
        if (!joins) {
            const std::optional<LinkClock::time_point> early = earlySendAt();
            if (!early || now < *early)
                return nullptr;
            opensAt = silentRunEnds();
        }
    }
    Outstanding o;
    o.opensAt = opensAt;
    o.index = m_given++;
    o.step = std::move(m_pending.front());
    m_pending.pop_front();
    o.expected = expected;
    o.sentAt = now;
    m_out.push_back(std::move(o));
    return &m_out.back().step;
}

void Engine::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at)
{
    for (Outstanding &o : m_out) {
        if (!o.writtenAt) {
            if (std::ranges::equal(o.step.frame, frame))
                o.writtenAt = at;
            return;
        }
    }
}

void Engine::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    // What was due before these bytes were read is settled first, whenever they are delivered.
    expire(at);
    for (const uint8_t byte : bytes) {
        const auto taking = std::ranges::find_if(
            m_out, [](const Outstanding &o) { return o.expected != 0 && !o.full; });
        if (taking != m_out.end() && taking != m_out.begin() && taking->opensAt
            && at < *taking->opensAt) {
            // Within the quiet time of the frames before it: theirs, unless they were settled
            // before this byte was handed on.
            std::prev(taking)->came.push_back(byte);
        } else if (taking != m_out.end()) {
            if (taking->came.empty() && !taking->opensAt)
                noteReplyPace(*taking, at);
            taking->came.push_back(byte);
            if (taking->came.size() == taking->expected) {
                taking->full = true;
                m_lastReplyAt = at;
                // The last frame keeps a quiet time for bytes beyond its reply; any other is
                // settled by the next frame going.
                if (m_ended && m_pending.empty() && std::next(taking) == m_out.end())
                    taking->quietUntil = at + quietSpell();
            }
        } else if (!m_out.empty()) {
            // A byte where none is expected belongs to the frame it came after.
            m_out.back().came.push_back(byte);
        } else {
            ++m_bytesAfterEnd;
        }
    }
    while (!m_out.empty() && m_out.front().full && !m_out.front().quietUntil)
        settleFront();
}

std::optional<LinkClock::time_point> Engine::silentRunEnds() const
{
    // The line carries the frames one after the other; the gateway has the last byte a byte
    // time after it left, and its answer, if any, follows within the quiet time (after the
    // reply it was still sending, if any).
    LinkClock::time_point lineFree {};
    for (const Outstanding &o : m_out) {
        if (o.expected != 0)
            break; // sent within this quiet time, to be answered after it
        if (!o.writtenAt)
            return std::nullopt;
        lineFree = std::max(lineFree, *o.writtenAt)
            + std::chrono::duration_cast<LinkClock::duration>(m_settings.byteTime
                                                              * o.step.frame.size());
    }
    return std::max(lineFree, m_lastReplyAt) + quietSpell();
}

LinkClock::duration Engine::quietSpell() const
{
    // The gateway's turn-round, then the unasked byte's own time on the line.
    return std::chrono::duration_cast<LinkClock::duration>(m_settings.quiet + m_settings.byteTime);
}

std::optional<LinkClock::time_point> Engine::nextDeadline() const
{
    const std::optional<LinkClock::time_point> settle = settleDeadline();
    const std::optional<LinkClock::time_point> early = earlySendAt();
    if (settle && early)
        return std::min(*settle, *early);
    return settle ? settle : early;
}

LinkClock::duration Engine::earliestReply(std::size_t frameBytes) const
{
    // A UART's clock may run a few per cent fast.
    return std::chrono::duration_cast<LinkClock::duration>(m_settings.byteTime * (frameBytes + 1)
                                                           * 9 / 10);
}

void Engine::noteReplyPace(const Outstanding &o, LinkClock::time_point firstByteAt)
{
    if (firstByteAt - o.sentAt < earliestReply(o.step.frame.size()))
        m_fasterThanWire = true;
    else
        ++m_repliesAtWirePace;
}

std::optional<LinkClock::time_point> Engine::earlySendAt() const
{
    constexpr std::size_t kRepliesToTrust = 8;
    if (m_fasterThanWire || m_repliesAtWirePace < kRepliesToTrust || m_pending.empty()
        || m_out.empty())
        return std::nullopt;
    // Only behind frames that answer nothing, every one of them written.
    if (std::ranges::any_of(m_out, [](const Outstanding &o) { return o.expected != 0; }))
        return std::nullopt;
    if (replyBytes(m_pending.front(), m_settings.model) == 0)
        return std::nullopt;
    const std::optional<LinkClock::time_point> ends = silentRunEnds();
    if (!ends)
        return std::nullopt;
    return *ends - earliestReply(m_pending.front().frame.size());
}

std::optional<LinkClock::time_point> Engine::settleDeadline() const
{
    if (m_out.empty())
        return std::nullopt;
    const auto timeout = std::chrono::duration_cast<LinkClock::duration>(m_settings.timeout);
    const Outstanding &front = m_out.front();
    if (front.expected != 0) {
        if (front.quietUntil)
            return front.quietUntil;
        return front.writtenAt.value_or(front.sentAt) + timeout;
    }
    if (const auto ends = silentRunEnds())
        return ends;
    const auto unwritten
        = std::ranges::find_if(m_out, [](const Outstanding &o) { return !o.writtenAt; });
    return unwritten->sentAt + timeout;
}

void Engine::expire(LinkClock::time_point now)
{
    while (!m_out.empty()) {
        const std::optional<LinkClock::time_point> due = settleDeadline();
        if (!due || now < *due)
            return;
        if (m_out.front().expected != 0) {
            settleFront();
            continue;
        }
        // The quiet time of a run of frames that answer nothing settles the whole run (not a
        // frame sent within it to be answered after it).
        while (!m_out.empty() && m_out.front().expected == 0)
            settleFront();
    }
}

void Engine::settleAll(const std::string &why)
{
    while (!m_out.empty())
        settleFront(why);
}

void Engine::settleFront(const std::string &notSentWhy)
{
    Outstanding o = std::move(m_out.front());
    m_out.pop_front();
    StepResult result;
    result.index = o.index;
    result.sent = o.writtenAt.has_value();
    result.came = std::move(o.came);
    result.step = std::move(o.step);
    if (!result.sent) {
        const auto limit
            = std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.timeout);
        result.verdict = {false,
                          "NOT SENT ("
                              + (notSentWhy.empty()
                                     ? "not written within " + std::to_string(limit.count()) + " ms"
                                     : notSentWhy)
                              + ")"};
    } else {
        result.verdict = compareReply(result.step, result.came);
    }
    ++m_summary.frames;
    if (result.verdict.matches)
        ++m_summary.matched;
    else if (!result.sent || (result.came.empty() && !result.step.reply.empty()))
        ++m_summary.notAnswered;
    else
        ++m_summary.differed;
    ++m_settled;
    m_results.push_back(std::move(result));
}

std::optional<StepResult> Engine::takeResult()
{
    if (m_results.empty())
        return std::nullopt;
    StepResult result = std::move(m_results.front());
    m_results.pop_front();
    return result;
}

bool Engine::finished() const
{
    return m_ended && m_pending.empty() && m_out.empty();
}

std::string summaryText(const Summary &summary)
{
    return "frames " + std::to_string(summary.frames) + ", matched "
        + std::to_string(summary.matched) + ", differed " + std::to_string(summary.differed)
        + ", not answered " + std::to_string(summary.notAnswered);
}

} // namespace veskor::replay
