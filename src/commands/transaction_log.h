#pragma once

#include "command_codes.h"
#include "link/link_state.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The traffic of a connection as transactions: each frame written with the reply it got, and
// the bytes that came unasked (reports and the rest). Pure bookkeeping on the moments the
// workers took; no widgets, no I/O. The transactions pane is a view over it.
namespace veskor {

// What a frame is, in the command index's words: its name, and how many bytes the gateway
// answers (cmd::kReplyVaries when that depends on its state).
struct FrameDescription
{
    std::string name;
    int reply = 0;
    bool known = true; // false: the index cannot read the frame, so what it answers is unknown
};

// A frame of one command of the index is named by it (a cmdExtended frame by its sub-command).
// A fixed frame that holds several commands is named by them in order, joined with " + ", and
// answers what they answer together. A frame the index cannot read is "unknown command".
FrameDescription describeFrame(std::span<const uint8_t> frame, cmd::Models model);

// A report: kReportMarker, the code that reads the input that changed, the new reading.
inline constexpr uint8_t kReportMarker = 0xE0;
inline constexpr std::size_t kReportSize = 3;
// Whether `code` can stand second in a report: the input reads, 0x17 to 0x19 on both models.
bool isReportCode(uint8_t code);

enum class TransactionKind { Command, Report, Unsolicited };

enum class ReplyState {
    Waiting, // a reply is expected and its wait has not ended
    Complete, // every byte expected came (or, for a reply of varying length, some came)
    NoReply, // the wait ended without a byte
    Short, // the wait ended with fewer bytes than expected
    NotExpected, // the command answers nothing
};

// Set by whoever checks the traffic against a reference (a replayed session).
enum class Match { None, Matches, Differs };

struct Transaction
{
    TransactionKind kind = TransactionKind::Command;
    LinkClock::time_point at {}; // the frame written, or the first byte read
    LinkClock::time_point lastAt {}; // the last byte added
    std::string name;
    std::vector<uint8_t> frame; // empty unless a command
    std::vector<uint8_t> reply; // the reply, the report or the unsolicited bytes
    std::string decoded; // what the reply routing made of it, and where it went
    int expected = 0; // reply bytes expected (cmd::kReplyVaries: some)
    std::optional<LinkClock::time_point> firstReplyAt;
    ReplyState state = ReplyState::NotExpected;
    Match match = Match::None;
    std::string matchDetail; // what differed, in the checker's words

    // Frame written to first reply byte, in milliseconds.
    std::optional<double> roundTripMs() const;
};

// The columns, in the order the pane and the exported text show them.
enum class TransactionColumn { Time, Command, Frame, Reply, Decoded, RoundTrip, Note, Match };
inline constexpr int kTransactionColumns = 8;
std::string_view columnTitle(TransactionColumn column);

// Turns the workers' monotonic moments into the time of day.
struct TimeBase
{
    LinkClock::time_point steady;
    std::chrono::system_clock::time_point wall;
    static TimeBase now();
};

// One cell as text. Times are local time of day, "HH:MM:SS.mmm"; round trips in milliseconds
// with two decimals, "no reply" once the wait ended without a byte.
std::string columnText(const Transaction &t, TransactionColumn column, const TimeBase &base);

class TransactionLog
{
public:
    // The newest rows are kept, at most this many and, of those, only as many as hold
    // kBytesKept bytes of frames and replies: a flood of unsolicited bytes fills rows of
    // kUnsolicitedRowBytes, and the bytes bound what it costs in memory. Older rows are dropped
    // and counted.
    static constexpr std::size_t kDefaultCapacity = 100'000;
    static constexpr std::size_t kBytesKept = std::size_t {8} << 20;
    // How long a reply is waited for, from the frame written: what the command-line tool waits
    // by default. A gateway answers within a few milliseconds; this leaves room for a slow
    // bus and for a port on another machine.
    static constexpr std::chrono::milliseconds kDefaultReplyWait {500};
    // Unsolicited bytes in a row share one row up to this many, and only while they keep
    // coming (less than the reply wait apart).
    static constexpr std::size_t kUnsolicitedRowBytes = 256;

    explicit TransactionLog(std::size_t capacity = kDefaultCapacity,
                            std::chrono::milliseconds replyWait = kDefaultReplyWait);

    // The model whose command names apply (the codes 0x0B to 0x19 differ).
    void setModel(cmd::Models model) { m_model = model; }

    // A frame written whole at `at`; `caption` names the control that sent it, as the user
    // sees it ("Port B · Read PIN"), beside the command's name.
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at,
                      std::string_view caption = {});
    // The bytes of one read, taken off the port at `at`. `decoded` (what the reply routing
    // made of them) goes to the row that got the read's first byte.
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at,
                       std::string_view decoded = {});
    // Ends the waits that were over by `now`. Bytes read later than a wait's end are never
    // its reply, whenever they are delivered.
    void expire(LinkClock::time_point now);
    // Ends every wait now (the port was closed: nothing more can come).
    void endWaits() { expire(LinkClock::time_point::max()); }
    // When the next wait ends, if one is running.
    std::optional<LinkClock::time_point> nextDeadline() const;
    std::chrono::milliseconds replyWait() const { return m_replyWait; }

    void clear();

    // Rows by sequence number: the first row ever is 0; firstSeq() is the oldest kept.
    std::uint64_t firstSeq() const { return m_firstSeq; }
    std::uint64_t endSeq() const { return m_firstSeq + m_rows.size(); }
    std::size_t size() const { return m_rows.size(); }
    const Transaction &row(std::size_t index) const { return m_rows[index]; }
    std::uint64_t dropped() const { return m_firstSeq; }
    bool anyMatchMarked() const { return m_matchMarked; }

    // Marks the row `seq` (if still kept) as matching its reference or not; `detail` says how
    // it differs. The row of the frame just written is endSeq() - 1.
    void markMatch(std::uint64_t seq, Match match, std::string detail = {});

    // The lowest sequence number of a row changed in place (a reply added, a wait ended) since
    // the last call, or endSeq() when none was; rows added since are not counted as changed.
    std::uint64_t takeLowestChanged();

    // The rows at `rows` (indexes as row() takes them) as text, a line each after a header
    // line, "\n" line ends: CSV (fields quoted where they hold a comma, a quote or a line end),
    // or tab-separated for pasting into a spreadsheet. Every row when `rows` is not given.
    enum class TextFormat { Csv, Tabs };
    std::string text(TextFormat format, const TimeBase &base,
                     std::optional<std::span<const std::size_t>> rows = std::nullopt) const;

private:
    Transaction *bySeq(std::uint64_t seq);
    Transaction &addRow(TransactionKind kind, LinkClock::time_point at);
    void changed(std::uint64_t seq);
    void endWait(Transaction &t);
    void unsolicited(std::span<const uint8_t> bytes, LinkClock::time_point at);
    void beginReport(LinkClock::time_point at);
    void addUnsolicitedBytes(std::span<const uint8_t> bytes, LinkClock::time_point at);

    std::size_t m_capacity;
    std::chrono::milliseconds m_replyWait;
    cmd::Models m_model = cmd::Models::VT5340;
    std::deque<Transaction> m_rows;
    std::uint64_t m_firstSeq = 0;
    std::size_t m_bytesHeld = 0; // frames and replies of the rows kept
    std::deque<std::uint64_t> m_waiting; // rows awaiting their reply, oldest first
    // The row unsolicited bytes go on with, while it is the newest row; a report begun there
    // waits for its code and reading.
    std::optional<std::uint64_t> m_openRow;
    // The open row ends with a report marker that the next read may prove to begin a report.
    bool m_markerPending = false;
    std::uint64_t m_lowestChanged = UINT64_MAX;
    bool m_matchMarked = false;
};

} // namespace veskor
