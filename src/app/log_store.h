#pragma once

#include "line_times.h"
#include "log_block.h"
#include "row_index.h"
#include "spare_buffer.h"
#include "spill_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskor {

// One line of the log as read back. `text` stays valid while the line is kept: `pin` holds
// the block it lies in (or the line as shown with its time), even if the store lets go of
// that block meanwhile.
struct LogLine
{
    std::string_view text;
    bool ascii = true;
    std::shared_ptr<const void> pin;
};

// The log's text, kept as it will be shown: whole lines of UTF-8 in large fixed blocks so that
// neither a growing buffer's spare half nor a per-line allocation costs memory, plus a row
// index (RowIndex) that maps the wrapped rows of a given width back to lines. Appending costs
// only the copy; rows are counted lazily, and again only when the width changes.
//
// The log is never trimmed, so a session of days outgrows any memory. Beyond a memory budget
// of its own the oldest full blocks go to a temporary file, removed from its folder as soon as
// it is made (nothing is left behind even by a crash) and closed on clear() and at the end; a
// few blocks read back are cached for painting and selecting. Only a few numbers per block
// stay in memory for the blocks in the file: nothing per line, so a log of short lines costs
// no more than one of long ones. A hex line's rows depend only on its length, so each block
// keeps how many hex lines of each length it holds and a width change re-counts the rows of a
// file of hex lines without reading it.
//
// Every line's time of day is kept with it (4 bytes, in the block and in the file) so that the
// times can be shown or hidden at any moment for the whole log. Shown, they are part of the
// text in every respect: lines, rows, positions and the text read back.
//
// The file is written and read back by a thread of the store's own (SpillWorker), never the
// caller's: a block on its way to the file is read from memory meanwhile, and the few blocks
// handed over and not yet written bound what that costs. Painting asks for its rows with
// rowsReady(), which reads nothing itself: what is not in memory is read back by that thread,
// and the file's notice says when it is in. The rest (a selection's text, a width change over
// lines that are not hex) reads the file directly.
//
// When the file cannot be made or written (a full disk, an unwritable temporary folder),
// logging pauses: append() stores nothing until clear(). Nothing already logged is lost: the
// blocks that could not be written stay in memory. A write fails on the file's thread, so the
// store learns of it a little later: on a later append, or in catchUp() after the notice.
class LogStore
{
public:
    // Enough for the rows in sight and those a selection usually spans; the rest of a long
    // session is the disk's.
    static constexpr std::size_t kDefaultMemoryBudget = std::size_t {32} << 20;

    // `io` makes the calls on the file (the system's own when empty).
    explicit LogStore(std::size_t memoryBudget = kDefaultMemoryBudget,
                      std::shared_ptr<SpillIo> io = {});
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // Stores one line (without '\n'); false, storing nothing, while logging is paused.
    bool append(std::string_view utf8Line);
    // Stores one line in memory even while logging is paused: the note that says why.
    void appendNote(std::string_view utf8Line);
    // Empties the log, closes its file and resumes logging.
    void clear();

    bool paused() const { return m_pauseError != 0; }
    // errno of the failure that paused logging, and the folder the file was to be in.
    int pauseError() const { return m_pauseError; }
    const std::string &folder() const { return m_folder; }

    // Text held in memory before old blocks go to the file (blocks are 1 MiB; the block being
    // written and a few read back are held in any case).
    void setMemoryBudget(std::size_t bytes);
    std::size_t memoryBudget() const { return m_memoryBudget; }

    // Milliseconds since local midnight, asked for each line stored; the system's clock when
    // empty.
    using Clock = std::function<std::uint32_t()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The local day the lines' times belong to, with the time zone's offset, from the line it
    // began at: "2026-12-30 +0100 (CET)". A line's time of day alone is ambiguous once a log
    // crosses midnight or the clocks change; a saved log names the day wherever it changes.
    // Taken from the system's clock; with a clock of the caller's, from the day clock (none
    // when it is empty).
    struct DayStart
    {
        std::size_t line;
        std::string day;
    };
    const std::vector<DayStart> &dayStarts() const { return m_days; }
    using DayClock = std::function<std::string()>;
    void setDayClock(DayClock clock) { m_dayClock = std::move(clock); }
    // Whether each line is shown after its time. Changing it re-counts rows on demand.
    void setTimestamps(bool shown);
    bool timestamps() const { return m_timestamps; }

    std::size_t lineCount() const { return m_lineCount; }
    LogLine line(std::size_t index) const;
    // Bytes held in memory for the text and its indexes, spare room of the blocks included.
    std::size_t memoryBytes() const;
    // Called on the file's thread when blocks asked for by rowsReady() are in memory, or a
    // write failed; catchUp() then takes that in on the caller's.
    void setFileNotice(std::function<void()> notice);
    void catchUp();
    // Whether the blocks that hold `rows` rows from `row` on are in memory. Those that are not
    // are asked for from the file's thread; nothing is read here.
    bool rowsReady(std::uint64_t row, std::uint64_t rows);

    // Bytes handed to the file: the text and the lines' times.
    std::uint64_t fileBytes() const { return m_fileEnd; }

    // The whole text is the lines, each followed by '\n'. A position in it: the byte `offset`
    // into line `line` (clamped to the line's end).
    std::uint64_t textPosition(std::size_t line, std::size_t offset) const;
    std::uint64_t textBytes() const;
    // Hands `count` bytes of the text from `position` on to `sink`, a piece at a time (a piece
    // ends only at the end of a line or of the range); false on a read error. Reads the file
    // directly: the cache of blocks read back is left to painting.
    bool readText(std::uint64_t position, std::size_t count,
                  const std::function<void(std::string_view)> &sink) const;
    // The same, appended to `out`.
    bool readText(std::uint64_t position, std::size_t count, std::string &out) const;
    // The text as it is with the times shown (`stamped`) or not, whatever is shown now.
    std::uint64_t textBytes(bool stamped) const;
    bool readText(std::uint64_t position, std::size_t count,
                  const std::function<void(std::string_view)> &sink, bool stamped) const;
    // The same in two steps, for a thread of the caller's (a file being saved is written by
    // one): textRange() takes what the range is made of as it is now, reading nothing: the
    // blocks in memory are held (the last, still being added to, copied when the range is read
    // `elsewhere`), those in the file are named. readRange() reads that from any thread, the
    // file included, with `scratch` as its room; false on a read error or a range that went
    // past the end of the text.
    struct TextRange;
    TextRange textRange(std::uint64_t position, std::size_t count, bool stamped,
                        bool elsewhere) const;
    static bool readRange(const TextRange &range, const std::function<void(std::string_view)> &sink,
                          std::string &scratch);

    // Wrapping width in characters (at least 1). Changing it re-counts rows on demand.
    void setColumns(int columns) { m_rows.setColumns(columns); }
    int columns() const { return m_rows.columns(); }

    std::uint64_t rowCount();
    struct RowPosition
    {
        std::size_t line;
        std::uint32_t rowInLine;
    };
    // The line holding `row` (clamped to the last row).
    RowPosition positionOfRow(std::uint64_t row);
    std::uint64_t firstRowOf(std::size_t line);

private:
    using Block = LogBlock;
    struct BlockInfo
    {
        std::size_t firstLine = 0;
        std::uint64_t firstByte = 0;
        std::size_t lines = 0;
        std::size_t bytes = 0;
        std::shared_ptr<Block> resident; // empty once the block is in the file
        bool writing = false; // handed to the file's thread, not yet written
        std::uint64_t fileOffset = 0;
    };

    void store(std::string_view utf8Line, bool maySpill);
    // Marks where the lines' day begins, from the line about to be stored.
    void noteDay(const std::string &day);
    // The line as shown with its time, pinned by the returned line.
    LogLine stampedLine(const Block &block, std::size_t index) const;
    // The text of `range` as shown with the times, `n` bytes from `within` on, into `shown`.
    static void stampedText(const Block &block, std::size_t lines, std::size_t within,
                            std::size_t n, std::string &shown);
    std::uint64_t stampedFirstByte(std::size_t block) const;
    void spillOverBudget();
    bool spill(std::size_t block);
    bool openFile();
    void pause(int error);
    // Waits for the file's thread to report, then takes that in.
    void waitForFile();
    // A write failed: the block and those handed over after it stay in memory.
    void keepInMemoryFrom(std::size_t block);
    void requestBlock(std::size_t block);
    void cacheBlock(std::size_t block, std::shared_ptr<Block> data) const;

    std::size_t blockOfLine(std::size_t line) const;
    std::size_t blockOfByte(std::uint64_t position) const;
    std::shared_ptr<Block> blockData(std::size_t block) const;
    std::shared_ptr<Block> readBlock(const BlockInfo &info) const;
    // The block's text and times from `file`, into `block` whose text buffer is given.
    static void fillBlock(Block &block, const SpillFile &file, const BlockInfo &info);
    // Block buffers are used again (see SpareBuffer).
    std::string takeBuffer(std::size_t bytes) const;
    void recycle(std::string &&buffer) const;
    void recycle(std::shared_ptr<Block> &&block) const;

    std::vector<BlockInfo> m_blocks;
    std::size_t m_lineCount = 0;
    std::size_t m_memoryBudget;
    // Blocks before this one are all in the file.
    std::size_t m_firstResident = 0;
    // Blocks read back from the file, the last used first.
    mutable std::vector<std::pair<std::size_t, std::shared_ptr<Block>>> m_cache;
    mutable SpareBuffer m_spare;

    std::shared_ptr<SpillIo> m_io;
    std::shared_ptr<SpillFile> m_file;
    std::uint64_t m_fileEnd = 0;
    // What the file's thread reports, and the notice it gives; shared with its jobs.
    struct Mail;
    std::shared_ptr<Mail> m_mail;
    // Counts the clears: a report about blocks from before one means nothing after it.
    std::uint64_t m_generation = 0;
    std::size_t m_writesInFlight = 0;
    // Blocks asked for from the file's thread, not yet in.
    std::vector<std::size_t> m_requested;
    std::string m_folder;
    int m_pauseError = 0;

    Clock m_clock;
    LineClock m_systemClock;
    DayClock m_dayClock;
    std::vector<DayStart> m_days;
    bool m_timestamps = false;

    RowIndex m_rows {[this](std::size_t block) {
        return blockData(block);
    }};

    // Last: it is stopped before anything its jobs report to goes.
    SpillWorker m_worker;
};

struct LogStore::TextRange
{
    struct Piece
    {
        std::shared_ptr<const Block> held; // empty: read back from the file
        BlockInfo info; // without its block
        std::size_t within = 0; // into the block's text, as shown
        std::size_t count = 0;
    };
    std::shared_ptr<SpillFile> file;
    bool stamped = false;
    std::vector<Piece> pieces;
    bool complete = false; // all of the range was in the text
};

} // namespace veskor
