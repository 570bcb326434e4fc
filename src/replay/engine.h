#pragma once

#include "commands/command_codes.h"
#include "link/link_state.h"
#include "script.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A replay's bookkeeping, without I/O or timers: which frame may go now, which bytes belong to
// which frame, and when each frame is settled. The caller sends the frames it is given, hands
// on what the link did with the moments the workers took, and calls expire() at nextDeadline().
//
// The bytes received are one stream, compared in order with the replies the frames expect: a
// frame that expects n bytes takes the next n bytes that come, however late, so a slow reply
// never shifts onto the next frame. How many bytes a frame gets comes from the command index
// (and from the saved reply, for the commands whose reply varies and the frames the index
// cannot read). A frame that answers nothing is not waited for: it is settled after a quiet
// time in which any byte that comes is its own ("expected no reply, came ..."). Frames that
// answer nothing go back to back, behind a frame whose reply is still on its way too, a bounded
// number of bytes ahead of the gateway, and share one quiet time; a frame that expects a reply
// goes once every frame before it is settled.
namespace veskor::replay {

struct EngineSettings
{
    // How long a frame's reply is waited for, from the moment the frame was written (and how
    // long a frame may take to be written at all).
    std::chrono::nanoseconds timeout = std::chrono::milliseconds(500);
    // After a frame that answers nothing, and after the last frame: the gateway turns round in
    // tens of microseconds, so a byte it sends unasked has begun within this, and is read a
    // byte time later (the engine adds that: at 115200 a byte takes twice what it does at
    // 250000).
    std::chrono::nanoseconds quiet = std::chrono::microseconds(106);
    // One byte on the line (the model's rate, 8N2): a frame's bytes are still on their way
    // this long per byte after write() handed them over.
    std::chrono::nanoseconds byteTime = std::chrono::microseconds(44);
    cmd::Models model = cmd::Models::VT5340;
    // Frame bytes of frames that answer nothing sent ahead of the gateway, at most.
    std::size_t bytesAhead = 64;
};

// The byte time of a line at `baud` bit/s with 8 data bits, no parity and two stop bits.
std::chrono::nanoseconds byteTimeAt(std::uint32_t baud);

// How many bytes the gateway answers `step`: what the index says the command answers, or what
// the saved log holds when that is more (the comparison then says what differs), or, for a
// reply of varying length and a frame the index cannot read, what the saved log holds.
std::size_t replyBytes(const Step &step, cmd::Models model);

struct StepResult
{
    std::size_t index = 0; // of the step, counted from 0 in the order given
    Step step;
    std::vector<uint8_t> came;
    bool sent = false; // the link reported the frame written
    Verdict verdict;
};

struct Summary
{
    std::size_t frames = 0;
    std::size_t matched = 0;
    std::size_t differed = 0;
    std::size_t notAnswered = 0; // a reply was expected and no byte came, or the frame did not go
};

class Engine
{
public:
    explicit Engine(EngineSettings settings);

    // Steps are given in order, a few ahead of what is sent (wantsStep()); endOfSteps() after
    // the last.
    void addStep(Step step);
    void endOfSteps();
    bool wantsStep() const;

    // The frame to send now, if one may go; the caller hands it to the link at once and asks
    // again until nothing is given.
    const Step *nextToSend(LinkClock::time_point now);
    // What the link did. A frame written that the replay did not send (a button pressed
    // meanwhile) is left out.
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at);
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at);
    // Settles what is due by `now`.
    void expire(LinkClock::time_point now);
    // Settles every frame sent, with what it has got (a stop); a frame not written is "NOT
    // SENT (why)". The frames not sent are left out.
    void settleAll(const std::string &why);
    std::optional<LinkClock::time_point> nextDeadline() const;

    // Settled steps, in order.
    std::optional<StepResult> takeResult();
    // Every step was given, sent and settled.
    bool finished() const;
    const Summary &summary() const { return m_summary; }
    // The step that would be sent or settled next, counted from 0 (for a stop's report).
    std::size_t position() const { return m_settled; }
    // Bytes that came after every frame was settled.
    std::size_t bytesAfterEnd() const { return m_bytesAfterEnd; }

private:
    struct Outstanding
    {
        std::size_t index = 0;
        Step step;
        std::size_t expected = 0; // reply bytes this frame takes from the stream
        std::vector<uint8_t> came;
        LinkClock::time_point sentAt {};
        std::optional<LinkClock::time_point> writtenAt;
        bool full = false; // every byte it takes has come
        std::optional<LinkClock::time_point> quietUntil; // a full reply's own quiet time
        // Sent while the quiet time of the frames before it ran: a byte read before this is
        // theirs, for its own reply cannot have begun yet.
        std::optional<LinkClock::time_point> opensAt;
    };

    std::size_t bytesAheadNow() const;
    std::optional<LinkClock::time_point> silentRunEnds() const;
    std::optional<LinkClock::time_point> settleDeadline() const;
    // The least time from sending `frame` to its reply's first byte read on a line of the
    // byte time set: the frame's bytes, the gateway's turn-round and one byte back, less the
    // slack of a UART's clock.
    LinkClock::duration earliestReply(std::size_t frameBytes) const;
    // When the next frame, which expects a reply, may go while the frames before it, which
    // answer nothing, wait out their quiet time: early enough that its reply comes just after.
    std::optional<LinkClock::time_point> earlySendAt() const;
    void noteReplyPace(const Outstanding &o, LinkClock::time_point firstByteAt);
    // How long after the line fell silent a byte the gateway sends unasked has been read.
    LinkClock::duration quietSpell() const;
    void settleFront(const std::string &notSentWhy = {});

    EngineSettings m_settings;
    std::deque<Step> m_pending; // given, not sent
    bool m_ended = false;
    std::deque<Outstanding> m_out; // sent, not settled
    std::deque<StepResult> m_results;
    std::size_t m_given = 0;
    std::size_t m_settled = 0;
    std::size_t m_bytesAfterEnd = 0;
    LinkClock::time_point m_lastReplyAt {}; // the last byte of the last reply taken whole
    // Whether the line keeps a wire's pace: a frame may overlap the quiet time before it only
    // once replies have been seen no earlier than the line allows, and never again after one
    // came sooner (a gateway simulated without its line's pace answers at once).
    std::size_t m_repliesAtWirePace = 0;
    bool m_fasterThanWire = false;
    Summary m_summary;
};

// "frames 12, matched 11, differed 1, not answered 0"
std::string summaryText(const Summary &summary);

} // namespace veskor::replay
