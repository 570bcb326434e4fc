/*
 * Keeps a bounded list of what went over the link, with rows for frames written, reports and
 * unsolicited bytes, and turns the rows into text. frameWritten describes a frame by the command
 * index and queues its row if an answer is due. bytesReceived gives incoming bytes to the queued
 * rows, oldest first, and passes the rest to unsolicited(), which tells reports from loose bytes.
 * Both first end the waits that have run out. Rows are known by sequence numbers, so the queue and
 * the open row can refer to a row that has since been dropped.
 */
#include "transaction_log.h"

#include "common_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace veskor {

namespace {

// One command found inside a frame. `length` is the number of bytes it takes there, with an index
// length of 0 already replaced by the rest of the frame.
struct Step
{
    const char *name;
    std::size_t length;
    int reply;
};

// The command that begins `rest`, as the controls of `model` send it.
std::optional<Step> commandAt(std::span<const uint8_t> rest, cmd::Models model)
{
    // `rest` must not be empty, as its first byte is read unchecked; describeFrame calls only
    // while bytes are left.
    if (rest[0] == cmd::cmdExtended) {
        const std::span<const cmd::ExtendedInfo> subs = cmd::extendedIndex();
        // A lone 0x1D has no sub-command to look up and ends as unknown, like a sub-command whose
        // frame is cut short.
        const auto sub = rest.size() < 2
            ? subs.end()
            : std::ranges::find(subs, rest[1], &cmd::ExtendedInfo::sub);
        if (sub == subs.end() || static_cast<std::size_t>(sub->length) > rest.size())
            return std::nullopt;
        return Step {sub->name, static_cast<std::size_t>(sub->length), sub->reply};
    }
    const cmd::CommandInfo *row = cmd::findCommand(rest[0], model);
    if (!row)
        return std::nullopt;
    // A length of 0 follows a field: the command takes the rest of the frame.
    const std::size_t length
        = row->length == 0 ? rest.size() : static_cast<std::size_t>(row->length);
    if (length > rest.size())
        return std::nullopt;
    return Step {row->name, length, row->reply};
}

// A varying part makes the whole sum varying. kReplyVaries is -1, so plain addition would turn 2
// bytes plus a varying reply into 1.
int addReplies(int a, int b)
{
    return a == cmd::kReplyVaries || b == cmd::kReplyVaries ? cmd::kReplyVaries : a + b;
}

// Two digits a byte with spaces between: 0x1D 0x0A gives "1D 0A".
void appendHex(std::string &out, std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
}

std::string hex(std::span<const uint8_t> bytes)
{
    std::string out;
    appendHex(out, bytes);
    return out;
}

// Places `at` on the wall clock by its distance from the two moments in `base`: 1.5 s after
// base.steady, with base.wall at 12:00:00.000 local time, gives 12:00:01.500. Rows written with
// one base keep their spacing even if the system clock is set meanwhile.
std::string timeOfDay(LinkClock::time_point at, const TimeBase &base)
{
    using namespace std::chrono;
    const system_clock::time_point wall
        = base.wall + duration_cast<system_clock::duration>(at - base.steady);
    const auto sinceEpoch = duration_cast<milliseconds>(wall.time_since_epoch());
    auto seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    auto millis = sinceEpoch.count() % 1000;
    // Division truncates toward zero, so a moment before the epoch leaves negative milliseconds:
    // -1 ms becomes second -1 and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

// A measured time goes before the state, so a reply that is short or still coming in shows the
// time to its first byte. The words appear only while no byte has come.
std::string roundTripText(const Transaction &t)
{
    if (t.kind != TransactionKind::Command)
        return {};
    if (const std::optional<double> ms = t.roundTripMs()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", *ms);
        return text;
    }
    switch (t.state) {
    case ReplyState::Waiting:
        return "waiting";
    case ReplyState::NoReply:
        return "no reply";
    case ReplyState::Complete:
    case ReplyState::Short:
    case ReplyState::NotExpected:
        break;
    }
    return {};
}

std::string noteText(const Transaction &t)
{
    switch (t.kind) {
    case TransactionKind::Report:
        return t.reply.size() < kReportSize ? "report, incomplete" : "report";
    case TransactionKind::Unsolicited:
        return "unsolicited";
    case TransactionKind::Command:
        break;
    }
    switch (t.state) {
    case ReplyState::NotExpected:
        return t.reply.empty() ? "no reply expected" : "reply not expected";
    case ReplyState::Short:
        return "short reply: " + std::to_string(t.reply.size()) + " of "
            + std::to_string(t.expected) + " bytes";
    case ReplyState::Waiting:
    case ReplyState::Complete:
    case ReplyState::NoReply:
        break;
    }
    return {};
}

// Tab-separated text has no quoting here, so tabs and line breaks inside a field become spaces.
// CSV keeps every character: a field with a comma, quote or line break is put in quotes and its
// own quotes are doubled, so a"b becomes "a""b".
void appendField(std::string &out, const std::string &field, TransactionLog::TextFormat format)
{
    if (format == TransactionLog::TextFormat::Tabs) {
        for (char c : field)
            out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
        return;
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

// Walks the frame command by command, joining the names with " + " and adding up the reply
// lengths. A single part that cannot be read makes the whole frame unknown with a reply of 0, so
// frameWritten awaits nothing for it.
FrameDescription describeFrame(std::span<const uint8_t> frame, cmd::Models model)
{
    if (frame.empty())
        return {"unknown command", 0, false};
    // Tested before the walk because the last byte of this frame is an interface number, not a
    // command: the walk would look up 0x00, no interface, as cmdReset.
    if (config::isWriteFrame(frame))
        return {"Write common config", 0};
    FrameDescription description;
    std::size_t pos = 0;
    while (pos < frame.size()) {
        const std::optional<Step> step = commandAt(frame.subspan(pos), model);
        if (!step)
            return {"unknown command", 0, false};
        if (pos != 0)
            description.name += " + ";
        description.name += step->name;
        description.reply = addReplies(description.reply, step->reply);
        // commandAt refuses a command longer than what is left, so the walk ends exactly at the
        // end of the frame.
        pos += step->length;
    }
    return description;
}

// Codes 0x17 to 0x19, which are the line or pin reads on both models, so the test needs no model.
bool isReportCode(uint8_t code)
{
    return code >= cmd::cmdIo0Read && code <= cmd::cmdIo2Read;
}

// Runs from the write to the first byte of the reply, not to its last.
std::optional<double> Transaction::roundTripMs() const
{
    if (kind != TransactionKind::Command || !firstReplyAt)
        return std::nullopt;
    // The writer takes its moment after write() returns; preempted just then, it can take it
    // after the reader took the reply's. The round trip was then too short to tell.
    return std::max(0.0, std::chrono::duration<double, std::milli>(*firstReplyAt - at).count());
}

std::string_view columnTitle(TransactionColumn column)
{
    switch (column) {
    case TransactionColumn::Time:
        return "Time";
    case TransactionColumn::Command:
        return "Command";
    case TransactionColumn::Frame:
        return "Frame";
    case TransactionColumn::Reply:
        return "Reply";
    case TransactionColumn::Decoded:
        return "Decoded";
    case TransactionColumn::RoundTrip:
        return "Round trip (ms)";
    case TransactionColumn::Note:
        return "Note";
    case TransactionColumn::Match:
        return "Match";
    }
    return {};
}

// The two clocks are read one right after the other, so the pair stands for nearly the same
// instant; timeOfDay relies on that.
TimeBase TimeBase::now()
{
    return {LinkClock::now(), std::chrono::system_clock::now()};
}

std::string columnText(const Transaction &t, TransactionColumn column, const TimeBase &base)
{
    switch (column) {
    case TransactionColumn::Time:
        return timeOfDay(t.at, base);
    case TransactionColumn::Command:
        return t.name;
    case TransactionColumn::Frame:
        return hex(t.frame);
    case TransactionColumn::Reply:
        return hex(t.reply);
    case TransactionColumn::Decoded:
        return t.decoded;
    case TransactionColumn::RoundTrip:
        return roundTripText(t);
    case TransactionColumn::Note:
        return noteText(t);
    case TransactionColumn::Match:
        if (t.match == Match::None)
            return {};
        return std::string(t.match == Match::Matches ? "match" : "differs")
            + (t.matchDetail.empty() ? "" : ": " + t.matchDetail);
    }
    return {};
}

TransactionLog::TransactionLog(std::size_t capacity, std::chrono::milliseconds replyWait)
    : m_capacity(std::max<std::size_t>(capacity, 1))
    , m_replyWait(replyWait)
{ }

// Turns a sequence number into a place in m_rows: with m_firstSeq 5, number 7 is m_rows[2]. Null
// for a row already dropped or not yet added. Use the pointer only until the next addRow, which
// may drop its row.
Transaction *TransactionLog::bySeq(std::uint64_t seq)
{
    if (seq < m_firstSeq || seq >= endSeq())
        return nullptr;
    return &m_rows[static_cast<std::size_t>(seq - m_firstSeq)];
}

// Makes room by dropping the oldest rows, then adds one. The limits are checked before the new row
// gets its bytes, so m_bytesHeld can pass kBytesKept until the next row is added.
Transaction &TransactionLog::addRow(TransactionKind kind, LinkClock::time_point at)
{
    // Rows of many bytes (a flood) are dropped by their bytes before their number counts.
    while (!m_rows.empty() && (m_rows.size() >= m_capacity || m_bytesHeld > kBytesKept)) {
        // Every place that adds or removes frame or reply bytes must keep m_bytesHeld in step, or
        // this subtraction goes wrong.
        m_bytesHeld -= m_rows.front().frame.size() + m_rows.front().reply.size();
        m_rows.pop_front();
        ++m_firstSeq;
    }
    // A new row closes the open one, so loose bytes after a command do not join those before it.
    // Callers that want their row open set m_openRow after this call.
    m_openRow.reset();
    m_markerPending = false;
    Transaction &t = m_rows.emplace_back();
    t.kind = kind;
    t.at = at;
    t.lastAt = at;
    return t;
}

// Only the lowest number is kept: changes to rows 12 and 9 are told as 9. New rows are not marked
// by addRow.
void TransactionLog::changed(std::uint64_t seq)
{
    m_lowestChanged = std::min(m_lowestChanged, seq);
}

void TransactionLog::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at,
                                  std::string_view caption)
{
    expire(at);
    // A reply of varying length that has begun ends when the next frame goes out.
    if (!m_waiting.empty()) {
        Transaction *front = bySeq(m_waiting.front());
        // One that has no bytes yet stays in the queue, since its answer may still come after this
        // frame.
        if (front && front->expected == cmd::kReplyVaries && !front->reply.empty()) {
            front->state = ReplyState::Complete;
            changed(m_waiting.front());
            m_waiting.pop_front();
        }
    }
    FrameDescription description = describeFrame(frame, m_model);
    Transaction &t = addRow(TransactionKind::Command, at);
    t.name = std::move(description.name);
    if (!caption.empty())
        t.name.append(" (").append(caption).append(")");
    t.frame.assign(frame.begin(), frame.end());
    m_bytesHeld += frame.size();
    t.expected = description.reply;
    // kReplyVaries is not 0, so a reply of unknown length is awaited too. The row was just added,
    // hence its number is endSeq() - 1.
    if (t.expected != 0) {
        t.state = ReplyState::Waiting;
        m_waiting.push_back(endSeq() - 1);
    }
}

// Shares one read out among the rows. With replies of 1 and 2 bytes awaited, a read of 4 gives 1
// to the first, 2 to the second and leaves 1 as unsolicited. The text in `decoded` goes on the row
// that took the first byte.
void TransactionLog::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at,
                                   std::string_view decoded)
{
    // Waits that have run out end first, so late bytes do not complete a command already given up.
    expire(at);
    std::optional<std::uint64_t> firstByteRow;
    std::size_t used = 0;
    // The gateway answers in order: the bytes fill the oldest reply still awaited first.
    while (used < bytes.size() && !m_waiting.empty()) {
        const std::uint64_t seq = m_waiting.front();
        Transaction *t = bySeq(seq);
        if (!t) { // dropped under a flood of rows
            m_waiting.pop_front();
            continue;
        }
        if (!firstByteRow)
            firstByteRow = seq;
        if (t->reply.empty())
            t->firstReplyAt = at;
        const std::size_t left = bytes.size() - used;
        // A varying reply has no known end, so it takes all that is left and commands queued
        // behind it get nothing from this read.
        const std::size_t take = t->expected == cmd::kReplyVaries
            ? left
            : std::min(left, static_cast<std::size_t>(t->expected) - t->reply.size());
        m_bytesHeld += take;
        t->reply.insert(t->reply.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                        bytes.begin() + static_cast<std::ptrdiff_t>(used + take));
        t->lastAt = at;
        used += take;
        changed(seq);
        // A varying reply stays at the front until the next frame goes out or its wait runs out.
        if (t->expected != cmd::kReplyVaries
            && t->reply.size() == static_cast<std::size_t>(t->expected)) {
            t->state = ReplyState::Complete;
            m_waiting.pop_front();
        }
    }
    if (used < bytes.size()) {
        // The first of them goes on the open row if it takes them, else on a new one.
        const std::uint64_t before = endSeq();
        // Copied beforehand, because unsolicited() may close or replace the open row.
        const std::optional<std::uint64_t> open = m_openRow;
        unsolicited(bytes.subspan(used), at);
        if (!firstByteRow)
            firstByteRow = endSeq() == before && open ? *open : before;
    }
    if (!decoded.empty() && firstByteRow) {
        if (Transaction *t = bySeq(*firstByteRow)) {
            if (!t->decoded.empty())
                t->decoded += "; ";
            t->decoded += decoded;
            changed(*firstByteRow);
        }
    }
}

// Sorts bytes no command awaits into reports (marker, code 0x17 to 0x19, reading) and loose bytes.
// A report may be split over reads anywhere, so m_openRow and m_markerPending carry the state from
// one call to the next.
void TransactionLog::unsolicited(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    while (!bytes.empty()) {
        // Looked up again on every turn, as the branches below add rows and close them.
        Transaction *open = m_openRow ? bySeq(*m_openRow) : nullptr;
        if (open && at - open->lastAt >= m_replyWait)
            open = nullptr; // a pause: what comes now is news of its own
        // A report begun in an earlier read takes its code and reading first.
        if (open && open->kind == TransactionKind::Report && open->reply.size() < kReportSize) {
            // A size of 1 means only the marker has come, so this byte must be the code. If it is
            // not, the row changes kind and the same byte is examined again, not yet consumed.
            if (open->reply.size() == 1 && !isReportCode(bytes[0])) {
                // Not a report after all: the marker was a byte like any other.
                open->kind = TransactionKind::Unsolicited;
                open->name = "Unsolicited";
                changed(*m_openRow);
                continue;
            }
            open->reply.push_back(bytes[0]);
            ++m_bytesHeld;
            open->lastAt = at;
            changed(*m_openRow);
            if (open->reply.size() == kReportSize) {
                // These codes have a row for each model, so the name is found only if m_model
                // names one of the two; otherwise it is "unknown".
                const cmd::CommandInfo *read = cmd::findCommand(open->reply[1], m_model);
                const std::string code = read ? read->name : "unknown";
                open->name = "Report: " + code;
                open->decoded = code + " = " + hex(std::span(open->reply).subspan(2));
                m_openRow.reset();
            }
            bytes = bytes.subspan(1);
            continue;
        }
        if (m_markerPending) {
            // The marker that ended the last read begins a report if this byte is its code.
            m_markerPending = false;
            // Moves the marker from the loose bytes to a report of its own, dated when the marker
            // came. The code byte is not consumed here: the next turn adds it to the new report.
            // The old row keeps at least one byte, as a marker is held back only on a row that
            // already had some.
            if (open && open->kind == TransactionKind::Unsolicited && isReportCode(bytes[0])) {
                open->reply.pop_back();
                --m_bytesHeld;
                changed(*m_openRow);
                beginReport(open->lastAt);
                continue;
            }
        }
        // Needs an open row with room, so that the marker lands there without a new row. Otherwise
        // the branch below starts a report with the lone marker.
        if (bytes[0] == kReportMarker && bytes.size() == 1 && open
            && open->kind == TransactionKind::Unsolicited
            && open->reply.size() < kUnsolicitedRowBytes) {
            // Whether it begins a report, the next read tells; meanwhile it is shown where it
            // would stay if not.
            addUnsolicitedBytes(bytes, at);
            // Set after the bytes are added, because addRow clears it.
            m_markerPending = true;
            return;
        }
        if (bytes[0] == kReportMarker && (bytes.size() < 2 || isReportCode(bytes[1]))) {
            beginReport(at);
            bytes = bytes.subspan(1);
            continue;
        }
        // Everything up to the next byte that may begin a report goes on one row.
        const auto *marker = static_cast<const uint8_t *>(
            std::memchr(bytes.data() + 1, kReportMarker, bytes.size() - 1));
        // The search began at the second byte, so the run is at least 1 long and the loop moves on
        // even when bytes[0] is a marker with no report code after it.
        const std::size_t run
            = marker ? static_cast<std::size_t>(marker - bytes.data()) : bytes.size();
        addUnsolicitedBytes(bytes.first(run), at);
        bytes = bytes.subspan(run);
    }
}

// Stores the marker itself, so the caller must take its own copy off the input or off the earlier
// row.
void TransactionLog::beginReport(LinkClock::time_point at)
{
    Transaction &report = addRow(TransactionKind::Report, at);
    report.name = "Report";
    report.reply.reserve(kReportSize);
    report.reply.push_back(kReportMarker);
    ++m_bytesHeld;
    m_openRow = endSeq() - 1;
}

// Appends to the open row while it is unsolicited, has room and has not paused for m_replyWait;
// otherwise it starts another, so a long run is split into rows of at most kUnsolicitedRowBytes.
void TransactionLog::addUnsolicitedBytes(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    while (!bytes.empty()) {
        Transaction *open = m_openRow ? bySeq(*m_openRow) : nullptr;
        if (open
            && (open->kind != TransactionKind::Unsolicited
                || open->reply.size() >= kUnsolicitedRowBytes || at - open->lastAt >= m_replyWait))
            open = nullptr;
        if (!open) {
            Transaction &row = addRow(TransactionKind::Unsolicited, at);
            row.name = "Unsolicited";
            // One allocation a row, whatever the reads it gathers.
            row.reply.reserve(
                std::min(kUnsolicitedRowBytes, std::max<std::size_t>(bytes.size(), 16)));
            m_openRow = endSeq() - 1;
            open = &row;
        } else {
            changed(*m_openRow);
        }
        const std::size_t take = std::min(bytes.size(), kUnsolicitedRowBytes - open->reply.size());
        // Growing straight to the full row size spares repeated reallocation as small reads add
        // up.
        if (open->reply.capacity() < open->reply.size() + take)
            open->reply.reserve(kUnsolicitedRowBytes);
        m_bytesHeld += take;
        open->reply.insert(open->reply.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(take));
        open->lastAt = at;
        bytes = bytes.subspan(take);
    }
}

// Settles a wait by what has come: nothing is NoReply, some bytes of a varying reply are Complete,
// and 1 byte of 2 is Short.
void TransactionLog::endWait(Transaction &t)
{
    if (t.reply.empty())
        t.state = ReplyState::NoReply;
    else if (t.expected == cmd::kReplyVaries)
        t.state = ReplyState::Complete;
    else
        t.state = ReplyState::Short;
}

// Ends the waits at the front of the queue that have lasted m_replyWait, counted from the write
// and not from the last byte received. Passing time_point::max() ends them all at once. Numbers of
// dropped rows are simply removed.
void TransactionLog::expire(LinkClock::time_point now)
{
    while (!m_waiting.empty()) {
        const std::uint64_t seq = m_waiting.front();
        Transaction *t = bySeq(seq);
        if (t) {
            // The waits end in the order they began: frames go out one after another.
            if (now != LinkClock::time_point::max() && now - t->at < m_replyWait)
                return;
            endWait(*t);
            changed(seq);
        }
        m_waiting.pop_front();
    }
}

// The moment the oldest wait still held runs out; expire() called at exactly that moment ends it.
// Numbers of dropped rows are skipped, not removed, as the method is const.
std::optional<LinkClock::time_point> TransactionLog::nextDeadline() const
{
    for (const std::uint64_t seq : m_waiting) {
        if (seq >= m_firstSeq)
            return m_rows[static_cast<std::size_t>(seq - m_firstSeq)].at + m_replyWait;
    }
    return std::nullopt;
}

void TransactionLog::clear()
{
    // Taken before the rows go, so numbering continues: 3 rows from number 5 leave 8 as the next.
    // Numbers handed out earlier then find no row.
    m_firstSeq = endSeq();
    m_rows.clear();
    m_bytesHeld = 0;
    m_waiting.clear();
    m_openRow.reset();
    m_markerPending = false;
    m_lowestChanged = UINT64_MAX;
    m_matchMarked = false;
}

// Does nothing for a row already dropped. Once a mark other than None is set, m_matchMarked stays
// true until clear(), even if the mark is taken back.
void TransactionLog::markMatch(std::uint64_t seq, Match match, std::string detail)
{
    if (Transaction *t = bySeq(seq)) {
        t->match = match;
        t->matchDetail = std::move(detail);
        m_matchMarked = m_matchMarked || match != Match::None;
        changed(seq);
    }
}

// Returns the lowest changed number and forgets it. With no change it returns endSeq(), which is
// past the last row; the number can also be that of a row dropped since.
std::uint64_t TransactionLog::takeLowestChanged()
{
    const std::uint64_t lowest = std::min(m_lowestChanged, endSeq());
    m_lowestChanged = UINT64_MAX;
    return lowest;
}

// Writes the title line, then one line a row. Without `rows` the whole list is written; an empty
// span gives the titles alone.
std::string TransactionLog::text(TextFormat format, const TimeBase &base,
                                 std::optional<std::span<const std::size_t>> rows) const
{
    const char separator = format == TextFormat::Csv ? ',' : '\t';
    std::string out;
    for (int c = 0; c < kTransactionColumns; ++c) {
        if (c != 0)
            out += separator;
        appendField(out, std::string(columnTitle(static_cast<TransactionColumn>(c))), format);
    }
    out += '\n';
    auto line = [&](const Transaction &t) {
        for (int c = 0; c < kTransactionColumns; ++c) {
            if (c != 0)
                out += separator;
            appendField(out, columnText(t, static_cast<TransactionColumn>(c), base), format);
        }
        out += '\n';
    };
    if (!rows) {
        for (const Transaction &t : m_rows)
            line(t);
        return out;
    }
    // These are positions in the current list, not sequence numbers, and those past its end are
    // skipped.
    for (const std::size_t r : *rows) {
        if (r < m_rows.size())
            line(m_rows[r]);
    }
    return out;
}

} // namespace veskor
