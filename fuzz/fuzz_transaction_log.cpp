// Fuzz target: the pairing of frames with their replies (src/commands/transaction_log.h).
//
// Input (bytes): the model (even: VT-5340, odd: VT-5120), then steps, each an opcode byte
// (modulo 4) and its operands: a frame written (a command of the index, picked by the next
// byte, its remaining bytes from the input; past the index's end, 1 to 4 bytes of any value);
// a read (1 to 16 bytes); time going on (the next byte times 4 ms, so across the 500 ms wait);
// the waits that are over ended. The traffic ends with every wait ended, as a port closed.
// Held to the log's documented rules:
// - nothing is lost, doubled or reordered: the replies of all rows, in row order, are the
//   bytes read, in order; the command rows hold the frames written, in order;
// - a command's row expects what the index says the frame answers; a fixed-length reply never
//   gets more bytes than that; a reply's bytes were all read before its wait ended;
// - once every wait ended, no row waits and no deadline is left; a row is NotExpected only when
//   nothing is expected, Complete with a fixed length only when every byte came, Short only with
//   some but not all, NoReply only with none;
// - an unsolicited row holds at most kUnsolicitedRowBytes; a report row begins with the report
//   marker, and a whole one has a report code second; rows are in the order of their moments.

#include "commands/command_codes.h"
#include "commands/transaction_log.h"
#include "fuzz_support.h"

#include <vector>

using namespace veskor;
using namespace veskor::fuzz;

namespace {

struct Reader
{
    const uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

std::vector<uint8_t> frameFrom(Reader &in, cmd::Models model)
{
    const std::span<const cmd::CommandInfo> index = cmd::commandIndex();
    const std::size_t pick = in.next();
    std::vector<uint8_t> frame;
    if (pick >= index.size()) {
        const std::size_t length = 1 + in.next() % 4;
        for (std::size_t i = 0; i < length; ++i)
            frame.push_back(in.next());
        return frame;
    }
    const cmd::CommandInfo &info = index[pick];
    if (info.models != cmd::Models::Both && info.models != model)
        return {info.code}; // the other model's command: a frame of one byte all the same
    frame.push_back(info.code);
    // A frame that follows a field (length 0) takes 1 to 8 bytes of it.
    const std::size_t length
        = info.length > 0 ? static_cast<std::size_t>(info.length) : std::size_t {2} + in.next() % 8;
    if (info.code == cmd::cmdExtended && length > 1) {
        const std::span<const cmd::ExtendedInfo> extended = cmd::extendedIndex();
        const cmd::ExtendedInfo &sub = extended[in.next() % extended.size()];
        frame.push_back(sub.sub);
        for (std::size_t i = 2; i < static_cast<std::size_t>(sub.length); ++i)
            frame.push_back(in.next());
        return frame;
    }
    for (std::size_t i = 1; i < length; ++i)
        frame.push_back(in.next());
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Reader in {data, size};
    const cmd::Models model = in.next() % 2 == 0 ? cmd::Models::VT5340 : cmd::Models::VT5120;
    TransactionLog log;
    log.setModel(model);
    LinkClock::time_point now {std::chrono::hours(1)};
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> received;
    while (!in.done()) {
        switch (in.next() % 4) {
        case 0: {
            std::vector<uint8_t> frame = frameFrom(in, model);
            log.frameWritten(frame, now);
            frames.push_back(std::move(frame));
            break;
        }
        case 1: {
            std::vector<uint8_t> bytes(1 + in.next() % 16);
            for (uint8_t &byte : bytes)
                byte = in.next();
            log.bytesReceived(bytes, now);
            received.insert(received.end(), bytes.begin(), bytes.end());
            break;
        }
        case 2:
            now += std::chrono::milliseconds(4 * in.next());
            break;
        default:
            log.expire(now);
            break;
        }
        const std::uint64_t lowest = log.takeLowestChanged();
        require(lowest >= log.firstSeq() && lowest <= log.endSeq(),
                "a changed row is one that is kept");
    }
    log.endWaits();
    require(!log.nextDeadline(), "no deadline is left once every wait ended");
    require(log.dropped() == 0, "an input this small drops no row");

    std::vector<uint8_t> replies;
    std::size_t frame = 0;
    LinkClock::time_point previous {};
    for (std::size_t i = 0; i < log.size(); ++i) {
        const Transaction &t = log.row(i);
        replies.insert(replies.end(), t.reply.begin(), t.reply.end());
        require(t.at >= previous, "rows are in the order of their moments");
        previous = t.at;
        require(t.state != ReplyState::Waiting, "no row waits once every wait ended");
        switch (t.kind) {
        case TransactionKind::Command: {
            require(frame < frames.size() && t.frame == frames[frame],
                    "the command rows hold the frames written, in order");
            ++frame;
            require(t.expected == describeFrame(t.frame, model).reply,
                    "a row expects what the index says its frame answers");
            if (t.expected != cmd::kReplyVaries)
                require(t.reply.size() <= static_cast<std::size_t>(t.expected),
                        "a fixed-length reply gets no more bytes than it answers");
            if (!t.reply.empty())
                require(t.firstReplyAt && *t.firstReplyAt >= t.at
                            && t.lastAt - t.at < log.replyWait(),
                        "a reply's bytes were read before its wait ended");
            switch (t.state) {
            case ReplyState::NotExpected:
                require(t.expected == 0 && t.reply.empty(), "NotExpected: nothing expected");
                break;
            case ReplyState::Complete:
                require(!t.reply.empty()
                            && (t.expected == cmd::kReplyVaries
                                || t.reply.size() == static_cast<std::size_t>(t.expected)),
                        "Complete: every byte came");
                break;
            case ReplyState::Short:
                require(t.expected > 0 && !t.reply.empty()
                            && t.reply.size() < static_cast<std::size_t>(t.expected),
                        "Short: some bytes but not all");
                break;
            case ReplyState::NoReply:
                require(t.expected != 0 && t.reply.empty(), "NoReply: an awaited reply, none");
                break;
            case ReplyState::Waiting:
                break;
            }
            break;
        }
        case TransactionKind::Report:
            require(!t.reply.empty() && t.reply[0] == kReportMarker
                        && t.reply.size() <= kReportSize,
                    "a report begins with the marker");
            if (t.reply.size() == kReportSize)
                require(isReportCode(t.reply[1]), "a whole report has a report code second");
            break;
        case TransactionKind::Unsolicited:
            require(!t.reply.empty() && t.reply.size() <= TransactionLog::kUnsolicitedRowBytes,
                    "an unsolicited row holds 1 to kUnsolicitedRowBytes bytes");
            break;
        }
    }
    require(frame == frames.size(), "every frame written has its row");
    require(replies == received, "the rows' replies are the bytes read, in order");
    return 0;
}
