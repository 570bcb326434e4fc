/*
 * Keeps an ever-growing log in blocks of lines and moves the oldest to a temporary file once
 * memory runs over budget. Lines enter through store(), which fills the last block; opening a new
 * block runs spillOverBudget(), and spill() hands full blocks to the worker thread. Jobs do not
 * touch the store: they post reports into the shared Mail, and catchUp() applies these on the
 * caller's thread, so block state, cache and counters have no lock. Reads look in memory, then in
 * the cache, then in the file. clear() raises the generation, so late reports are ignored.
 */
#include "log_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace veskor {

namespace {

// A block holds many lines; a line longer than a block gets a block of its own size.
constexpr std::size_t kBlockBytes = std::size_t {1} << 20;

} // namespace

namespace {

// Enough for the rows in sight and a selection being dragged across a block's edge.
constexpr std::size_t kCachedBlocks = 4;
// Blocks handed to the file's thread and not yet written. Past them the caller waits for the
// disk: what a disk slower than the flood for good cannot take must not pile up in memory.
constexpr std::size_t kWritesInFlight = 4;

} // namespace

// Jobs hold this through their own shared_ptr and report into it without touching the store. The
// mutex guards both vectors and the notice; `any` is written under it too, but may be read without
// it.
struct LogStore::Mail
{
    struct Written
    {
        std::uint64_t generation;
        std::size_t block;
        int error;
    };
    struct ReadBack
    {
        std::uint64_t generation;
        std::size_t block;
        std::shared_ptr<Block> data;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    // True while a report waits in either vector. catchUp() tests it before locking, so finding no
    // news costs one atomic load.
    std::atomic<bool> any {false};
    std::vector<Written> written;
    std::vector<ReadBack> readBack;
    std::function<void()> notice;

    void post(Written report)
    {
        std::function<void()> tell;
        {
            const std::lock_guard lock(mutex);
            written.push_back(report);
            any.store(true, std::memory_order_release);
            // A write that worked waits quietly for the next catchUp(), as its block stays
            // readable from memory until then. Only a failure calls the notice.
            if (report.error != 0)
                tell = notice;
        }
        arrived.notify_all();
        // Called from a copy and after the lock is released: a notice that itself calls catchUp()
        // or setFileNotice() would otherwise lock the mutex a second time.
        if (tell)
            tell();
    }
    void post(ReadBack report)
    {
        std::function<void()> tell;
        {
            const std::lock_guard lock(mutex);
            readBack.push_back(std::move(report));
            any.store(true, std::memory_order_release);
            // Given whether or not the read worked, since fillBlock() turns a failed one into
            // empty lines and whoever asked is waiting for the block either way.
            tell = notice;
        }
        arrived.notify_all();
        if (tell)
            tell();
    }
};

LogStore::LogStore(std::size_t memoryBudget, std::shared_ptr<SpillIo> io)
    : m_memoryBudget(memoryBudget)
    // One block's worth is kept; a giant line's buffer is not.
    , m_spare(2 * kBlockBytes)
    , m_io(std::move(io))
    , m_mail(std::make_shared<Mail>())
{ }

LogStore::~LogStore() = default;

// The lock is needed because post() copies the notice on the file's thread. A job that copied the
// old notice just before may still call it after this returns.
void LogStore::setFileNotice(std::function<void()> notice)
{
    const std::lock_guard lock(m_mail->mutex);
    m_mail->notice = std::move(notice);
}

void LogStore::catchUp()
{
    if (!m_mail->any.load(std::memory_order_acquire))
        return;
    std::vector<Mail::Written> written;
    std::vector<Mail::ReadBack> readBack;
    {
        // Swapping the vectors out keeps the lock short. The flag is lowered under the same lock
        // under which post() raises it, so a report arriving meanwhile is left for the next call
        // and not lost.
        const std::lock_guard lock(m_mail->mutex);
        written.swap(m_mail->written);
        readBack.swap(m_mail->readBack);
        m_mail->any.store(false, std::memory_order_relaxed);
    }
    for (const Mail::Written &report : written) {
        // After a clear() the same block number can stand for a different block, so the generation
        // has to match before the number means anything.
        if (report.generation != m_generation || report.block >= m_blocks.size())
            continue;
        BlockInfo &info = m_blocks[report.block];
        // Not writing any more: kept in memory since a write before it failed.
        if (!info.writing)
            continue;
        if (report.error != 0) {
            keepInMemoryFrom(report.block);
            pause(report.error);
            continue;
        }
        info.writing = false;
        --m_writesInFlight;
        // From here the file is the block's home: this empties `resident`, and blockData() then
        // turns to the cache or the file.
        recycle(std::move(info.resident));
    }
    for (Mail::ReadBack &report : readBack) {
        if (report.generation != m_generation)
            continue;
        // Taken off the list so that the block can be asked for again once the cache has dropped
        // it.
        std::erase(m_requested, report.block);
        cacheBlock(report.block, std::move(report.data));
    }
}

// Returns after a report of either kind, so a caller waiting for a write must test its own
// condition again, as spill() does. It needs a job outstanding or a report already posted, or it
// would wait for good.
void LogStore::waitForFile()
{
    {
        std::unique_lock lock(m_mail->mutex);
        m_mail->arrived.wait(lock, [this] { return m_mail->any.load(std::memory_order_relaxed); });
    }
    catchUp();
}

// Undoes the hand-over of `block` and those after it; their `resident` pointers are still set, so
// no text has to be fetched. With blocks 3, 4 and 5 handed over and 3 written, a failure of 4
// clears the mark on 4 and 5, lowers the writes in flight from 2 to 0 and sets m_firstResident
// from 6 back to 4.
void LogStore::keepInMemoryFrom(std::size_t block)
{
    for (std::size_t b = block; b < m_firstResident; ++b) {
        if (m_blocks[b].writing) {
            m_blocks[b].writing = false;
            --m_writesInFlight;
        }
    }
    m_firstResident = std::min(m_firstResident, block);
}

bool LogStore::append(std::string_view utf8Line)
{
    // A failure on the file's thread counts here only after a catchUp(), which on this path runs
    // when a line opens a new block. If that very line brings the pause about, it is still stored
    // and the result is true.
    if (paused())
        return false;
    store(utf8Line, true);
    return true;
}

void LogStore::appendNote(std::string_view utf8Line)
{
    store(utf8Line, false);
}

void LogStore::store(std::string_view utf8Line, bool maySpill)
{
    // One byte more for the '\n'. A block filled to 1,048,570 of its 1,048,576 bytes still takes a
    // line of 5 bytes, but one of 6 opens a new block.
    const std::size_t need = utf8Line.size() + 1;
    if (m_blocks.empty() || m_blocks.back().bytes + need > m_blocks.back().resident->limit) {
        BlockInfo info;
        if (!m_blocks.empty()) {
            info.firstLine = m_blocks.back().firstLine + m_blocks.back().lines;
            info.firstByte = m_blocks.back().firstByte + m_blocks.back().bytes;
        }
        info.resident = std::make_shared<Block>();
        info.resident->limit = std::max(kBlockBytes, need);
        info.resident->text = takeBuffer(info.resident->limit);
        m_blocks.push_back(std::move(info));
        m_rows.addBlock();
        // Done once the new block is in place, so that the one before it is no longer the last and
        // may go. A note skips this step and so does not wait for the disk.
        if (maySpill)
            spillOverBudget();
    }
    BlockInfo &info = m_blocks.back();
    Block &block = *info.resident;
    // The line's kind shares one 32-bit word with its offset in the block; readers take the offset
    // out with kOffsetMask.
    const std::uint32_t kind = lineKind(utf8Line);
    block.starts.push_back(static_cast<std::uint32_t>(block.text.size()) | kind);
    block.times.push_back(m_clock ? m_clock() : m_systemClock.now());
    // Must come before the line count goes up: noteDay() records m_lineCount as the index of the
    // line being stored.
    if (!m_clock)
        noteDay(m_systemClock.day());
    else if (m_dayClock)
        noteDay(m_dayClock());
    block.text.append(utf8Line);
    block.text.push_back('\n');
    // Has to equal the text's size, because fillBlock() finds the times in the file at the block's
    // offset plus this number.
    info.bytes = block.text.size();
    ++info.lines;
    ++m_lineCount;
    m_rows.addLine(utf8Line.size(), kind == kHexShape);
}

void LogStore::noteDay(const std::string &day)
{
    if (m_days.empty() || m_days.back().day != day)
        m_days.push_back({m_lineCount, day});
}

// Hands over full blocks until the rest fits the budget. With a budget of 3 MiB and five blocks of
// 1 MiB each, the two oldest go. Blocks already handed over are not counted, though they stay in
// memory until their write is reported.
void LogStore::spillOverBudget()
{
    catchUp();
    if (paused())
        return;
    std::size_t held = 0;
    for (std::size_t b = m_firstResident; b < m_blocks.size(); ++b)
        held += m_blocks[b].resident->memoryBytes();
    // The oldest go first; the block being written stays.
    while (held > m_memoryBudget && m_firstResident + 1 < m_blocks.size()) {
        const std::size_t bytes = m_blocks[m_firstResident].resident->memoryBytes();
        // On false the block was not handed over, and m_firstResident may have been moved back by
        // a failed write, so it must not be advanced.
        if (!spill(m_firstResident))
            return;
        held -= bytes;
        ++m_firstResident;
    }
}

bool LogStore::openFile()
{
    // Nothing in the program sets the environment once it runs, so reading it races nothing.
    const char *folder = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    // An empty TMPDIR counts as unset. The folder is stored before the file is made, so that
    // folder() can name it when that fails.
    m_folder = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    int error = 0;
    m_file = SpillFile::make(m_folder, m_io, error);
    if (!m_file) {
        pause(error);
        return false;
    }
    m_fileEnd = 0;
    return true;
}

bool LogStore::spill(std::size_t block)
{
    if (!m_file && !openFile())
        return false;
    // Tested in a loop because a block read back also ends the wait. The wait can bring in a
    // failed write, hence the second test of paused() below.
    while (m_writesInFlight >= kWritesInFlight && !paused())
        waitForFile();
    if (paused())
        return false;
    BlockInfo &info = m_blocks[block];
    info.fileOffset = m_fileEnd;
    info.writing = true;
    // Space is set aside now, not when the write is done, so the next block's offset is known at
    // once. A block of 1,000,000 text bytes and 10,000 lines moves the end on by 1,040,000.
    ++m_writesInFlight;
    // The lines' times follow the block's text in the file.
    m_fileEnd += info.resident->text.size() + info.resident->times.size() * sizeof(std::uint32_t);
    // The job captures copies and shared pointers, not the store. The block can be read by both
    // threads meanwhile, since a block that is not the last gets no more lines.
    m_worker.write([file = m_file, mail = m_mail, data = info.resident, block,
                    generation = m_generation, offset = info.fileOffset]() mutable {
        int error = 0;
        try {
            const std::string &text = data->text;
            const std::vector<std::uint32_t> &times = data->times;
            error = file->write(offset, text.data(), text.size());
            if (error == 0)
                error = file->write(offset + text.size(),
                                    reinterpret_cast<const char *>(times.data()),
                                    times.size() * sizeof(std::uint32_t));
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
        }
        // Let go first: the buffer is used again once only the store holds it.
        data.reset();
        file.reset();
        mail->post(Mail::Written {generation, block, error});
    });
    return true;
}

std::string LogStore::takeBuffer(std::size_t bytes) const
{
    return m_spare.take(bytes);
}

void LogStore::recycle(std::string &&buffer) const
{
    m_spare.give(std::move(buffer));
}

void LogStore::recycle(std::shared_ptr<Block> &&block) const
{
    // Taking the pointer over empties the caller's, so a count of 1 means nobody else holds the
    // block. Otherwise the buffer is not reused and goes with its last holder.
    const std::shared_ptr<Block> last = std::move(block);
    // A line handed out may still look into the block, and so may a range of the text read on
    // another thread (see textRange): the fence orders that thread's reading, before it let go
    // of the block, before the buffer is written again here.
    if (last.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        recycle(std::move(last->text));
    }
}

void LogStore::pause(int error)
{
    // Zero means "not paused", so a failure that comes without an error number is stored as EIO.
    m_pauseError = error != 0 ? error : EIO;
}

// A smaller budget takes effect at once; a larger one does not bring blocks back from the file.
void LogStore::setMemoryBudget(std::size_t bytes)
{
    m_memoryBudget = bytes;
    if (!paused() && !m_blocks.empty())
        spillOverBudget();
}

void LogStore::clear()
{
    // The writes not yet begun are for a file about to go; the one under way ends on its own.
    std::vector<SpillWorker::Job> waiting = m_worker.takeWaiting();
    // From here reports of the write under way and of any reads are ignored by catchUp(), which is
    // why the counter and the request list can simply be reset.
    ++m_generation;
    m_writesInFlight = 0;
    m_requested.clear();
    std::vector<BlockInfo>().swap(m_blocks);
    m_cache.clear();
    m_lineCount = 0;
    m_firstResident = 0;
    if (m_file || !waiting.empty()) {
        // Closing a removed file frees it all at once; for gigabytes that keeps the kernel
        // busy for a second or more, which the window need not wait for. The jobs dropped
        // hold the file too.
        try {
            // If no thread can be started, the captured file and jobs are released here instead,
            // and clearing just takes longer.
            std::thread([file = std::move(m_file), jobs = std::move(waiting)]() mutable {
                jobs.clear();
                file.reset();
            }).detach();
        } catch (const std::system_error &) { }
    }
    m_file.reset();
    m_fileEnd = 0;
    m_pauseError = 0;
    m_rows.clear();
    m_days.clear();
}

std::size_t LogStore::blockOfLine(std::size_t line) const
{
    if (line >= m_blocks.back().firstLine)
        return m_blocks.size() - 1;
    const auto after = std::ranges::upper_bound(m_blocks, line, {}, &BlockInfo::firstLine);
    return static_cast<std::size_t>(after - m_blocks.begin()) - 1;
}

// Works as blockOfLine() does, on byte positions without the times. A position equal to a block's
// first byte belongs to that block.
std::size_t LogStore::blockOfByte(std::uint64_t position) const
{
    const auto after = std::ranges::upper_bound(m_blocks, position, {}, &BlockInfo::firstByte);
    return static_cast<std::size_t>(after - m_blocks.begin()) - 1;
}

// Reads the file on the calling thread if the block is neither resident nor cached, so it can wait
// for the disk. It also reorders the cache although it is const, so it belongs on the store's own
// thread.
std::shared_ptr<LogStore::Block> LogStore::blockData(std::size_t block) const
{
    const BlockInfo &info = m_blocks[block];
    if (info.resident)
        return info.resident;
    const auto cached = std::ranges::find(m_cache, block, &decltype(m_cache)::value_type::first);
    if (cached != m_cache.end()) {
        // Moves the hit to the front and shifts those before it back by one: 7, 3, 9 becomes 9, 7,
        // 3. cacheBlock() drops from the back.
        std::rotate(m_cache.begin(), cached, cached + 1);
        return m_cache.front().second;
    }
    std::shared_ptr<Block> data = readBlock(info);
    cacheBlock(block, data);
    return data;
}

std::shared_ptr<LogStore::Block> LogStore::readBlock(const BlockInfo &info) const
{
    auto block = std::make_shared<Block>();
    block->text = takeBuffer(info.bytes);
    fillBlock(*block, *m_file, info);
    return block;
}

// Works on its arguments alone, so the file's thread or a caller's thread can run it too. Line
// starts are not in the file; they are found again from the '\n' bytes.
void LogStore::fillBlock(Block &into, const SpillFile &file, const BlockInfo &info)
{
    Block *const block = &into;
    std::string &text = block->text;
    text.resize(info.bytes);
    const bool read = file.read(info.fileOffset, text.size(), text.data());
    const auto index = [&block] {
        const std::string_view all = block->text;
        block->starts.clear();
        for (std::size_t at = 0; at < all.size();) {
            // Text "ab\ncd\n" gives starts 0 and 3. A last line without its '\n' runs to the end
            // of the text.
            const std::size_t end = std::min(all.find('\n', at), all.size());
            block->starts.push_back(static_cast<std::uint32_t>(at)
                                    | lineKind(all.substr(at, end - at)));
            at = end + 1;
        }
    };
    block->starts.reserve(info.lines);
    block->times.resize(info.lines);
    const bool timesRead = read
        && file.read(info.fileOffset + info.bytes, info.lines * sizeof(std::uint32_t),
                     reinterpret_cast<char *>(block->times.data()));
    if (read)
        index();
    // A line count that differs from the recorded one is treated like a failed read, because every
    // line index into the block relies on it. Unreadable times also blank the text.
    if (!timesRead || block->starts.size() != info.lines) {
        // Lines that cannot be read back show empty; the rest of the log stays in place.
        text.assign(info.lines, '\n');
        index();
        std::ranges::fill(block->times, 0u);
    }
    block->limit = text.size();
}

void LogStore::cacheBlock(std::size_t block, std::shared_ptr<Block> data) const
{
    // The block may have been read directly through blockData() while the request for it was under
    // way; the second copy is then dropped.
    if (std::ranges::find(m_cache, block, &decltype(m_cache)::value_type::first) != m_cache.end())
        return;
    if (m_cache.size() == kCachedBlocks) {
        recycle(std::move(m_cache.back().second));
        m_cache.pop_back();
    }
    m_cache.insert(m_cache.begin(), {block, std::move(data)});
}

// Expects a block that is already in the file. The list keeps repeated paints from queueing the
// same read twice.
void LogStore::requestBlock(std::size_t block)
{
    if (std::ranges::find(m_requested, block) != m_requested.end())
        return;
    m_requested.push_back(block);
    auto data = std::make_shared<Block>();
    data->text = takeBuffer(m_blocks[block].bytes);
    // Takes a copy of the block's numbers, as m_blocks may grow or be emptied before the job runs.
    m_worker.read([file = m_file, mail = m_mail, data = std::move(data), info = m_blocks[block],
                   block, generation = m_generation]() mutable {
        info.resident.reset();
        try {
            fillBlock(*data, *file, info);
        } catch (const std::bad_alloc &) {
            // Shown empty, as a block that cannot be read back is.
            data = std::make_shared<Block>();
            data->text.assign(info.lines, '\n');
            data->starts.reserve(info.lines);
            // The text is nothing but '\n', so line i starts at byte i.
            for (std::size_t i = 0; i < info.lines; ++i)
                data->starts.push_back(static_cast<std::uint32_t>(i));
            data->times.assign(info.lines, 0);
            data->limit = info.lines;
        }
        file.reset();
        mail->post(Mail::ReadBack {generation, block, std::move(data)});
    });
}

bool LogStore::rowsReady(std::uint64_t row, std::uint64_t rows)
{
    catchUp();
    if (m_blocks.empty())
        return true;
    const std::size_t first = m_rows.blockOfRow(row);
    bool ready = true;
    // The block holding `row` is checked in any case; later ones only while their first row lies
    // before row + rows. The loop goes on after a miss so that all the missing blocks are asked
    // for in one call.
    for (std::size_t b = first;
         b < m_blocks.size() && (b == first || m_rows.firstRowOfBlock(b) < row + rows); ++b) {
        if (m_blocks[b].resident
            || std::ranges::find(m_cache, b, &decltype(m_cache)::value_type::first)
                != m_cache.end())
            continue;
        requestBlock(b);
        ready = false;
    }
    return ready;
}

LogLine LogStore::line(std::size_t index) const
{
    const std::size_t b = blockOfLine(index);
    std::shared_ptr<Block> block = blockData(b);
    const std::size_t within = index - m_blocks[b].firstLine;
    if (m_timestamps)
        return stampedLine(*block, within);
    LogLine line;
    // The view must be taken before `block` is moved into the pin; moving the pointer leaves the
    // text where it is.
    line.text = block->lineText(within);
    line.ascii = (block->starts[within] & kNonAscii) == 0;
    line.pin = std::move(block);
    return line;
}

// The shown line exists nowhere in the block, so it is built in a string of its own, and the pin
// holds that string instead of the block.
LogLine LogStore::stampedLine(const Block &block, std::size_t index) const
{
    const std::string_view text = block.lineText(index);
    auto shown = std::make_shared<std::string>(kTimestampBytes + text.size(), ' ');
    char stamp[kTimestampBytes];
    formatTimestamp(block.times[index], stamp);
    shown->replace(0, kTimestampBytes, stamp, kTimestampBytes);
    shown->replace(kTimestampBytes, text.size(), text);
    LogLine line;
    line.text = *shown;
    line.ascii = (block.starts[index] & kNonAscii) == 0;
    line.pin = std::move(shown);
    return line;
}

void LogStore::setTimestamps(bool shown)
{
    if (shown == m_timestamps)
        return;
    m_timestamps = shown;
    m_rows.setTimestamps(shown);
}

// Blocks being written are still resident and count here. Blocks kept alive only by a line's pin
// do not.
std::size_t LogStore::memoryBytes() const
{
    std::size_t bytes = m_blocks.capacity() * sizeof(BlockInfo) + m_rows.memoryBytes();
    for (const BlockInfo &info : m_blocks) {
        if (info.resident)
            bytes += info.resident->memoryBytes();
    }
    for (const auto &[block, data] : m_cache)
        bytes += data->memoryBytes();
    return bytes + m_spare.capacity();
}

std::uint64_t LogStore::textBytes() const
{
    return textBytes(m_timestamps);
}

std::uint64_t LogStore::textBytes(bool stamped) const
{
    const std::uint64_t bytes
        = m_blocks.empty() ? 0 : m_blocks.back().firstByte + m_blocks.back().bytes;
    return bytes + (stamped ? kTimestampBytes * std::uint64_t {m_lineCount} : 0);
}

// Where a block's text starts in the text shown with the times: every line before it is
// longer by its time.
std::uint64_t LogStore::stampedFirstByte(std::size_t block) const
{
    const BlockInfo &info = m_blocks[block];
    return info.firstByte + kTimestampBytes * std::uint64_t {info.firstLine};
}

// `line` counts from the start of the log, so stamp * line covers the times of all lines before
// it. The offset stops at the '\n': a line "hello" at byte 40 of a block that starts at 1000,
// without times, gives 1045 for offset 9.
std::uint64_t LogStore::textPosition(std::size_t line, std::size_t offset) const
{
    if (line >= m_lineCount)
        return textBytes();
    const std::size_t b = blockOfLine(line);
    const std::shared_ptr<Block> block = blockData(b);
    const std::size_t within = line - m_blocks[b].firstLine;
    const std::size_t stamp = m_timestamps ? kTimestampBytes : 0;
    return m_blocks[b].firstByte + (block->starts[within] & kOffsetMask) + stamp * line
        + std::min(offset, stamp + block->lineText(within).size());
}

bool LogStore::readText(std::uint64_t position, std::size_t count,
                        const std::function<void(std::string_view)> &sink) const
{
    return readText(position, count, sink, m_timestamps);
}

bool LogStore::readText(std::uint64_t position, std::size_t count,
                        const std::function<void(std::string_view)> &sink, bool stamped) const
{
    std::string scratch;
    // The range is read right here, so the last block need not be copied.
    const bool read = readRange(textRange(position, count, stamped, false), sink, scratch);
    recycle(std::move(scratch));
    return read;
}

bool LogStore::readText(std::uint64_t position, std::size_t count, std::string &out) const
{
    return readText(position, count, [&out](std::string_view piece) { out += piece; });
}

// Cuts the range at block borders. With blocks covering bytes 0 to 1000 and 1000 to 1800, 300
// bytes from 900 on become 100 bytes from byte 900 of the first and 200 from the start of the
// second.
LogStore::TextRange LogStore::textRange(std::uint64_t position, std::size_t count, bool stamped,
                                        bool elsewhere) const
{
    TextRange range;
    range.file = m_file;
    range.stamped = stamped;
    const std::uint64_t end = textBytes(stamped);
    while (count > 0) {
        // Past the end `complete` stays false: readRange() still hands over the pieces found so
        // far and then returns false.
        if (position >= end)
            return range;
        std::size_t b = 0;
        std::uint64_t first = 0;
        if (stamped) {
            const auto after = std::upper_bound(
                m_blocks.begin(), m_blocks.end(), position,
                [this](std::uint64_t at, const BlockInfo &info) {
                    // The block's index comes from its address, so the comparison must take the
                    // element by reference; a copy would give a meaningless index.
                    return at < stampedFirstByte(static_cast<std::size_t>(&info - m_blocks.data()));
                });
            b = static_cast<std::size_t>(after - m_blocks.begin()) - 1;
            first = stampedFirstByte(b);
        } else {
            b = blockOfByte(position);
            first = m_blocks[b].firstByte;
        }
        TextRange::Piece piece;
        piece.info = m_blocks[b];
        // `held` alone decides where the piece is read from; a pointer left in here would also
        // keep the live block from being recycled.
        piece.info.resident.reset();
        piece.within = static_cast<std::size_t>(position - first);
        const std::size_t blockBytes
            = piece.info.bytes + (stamped ? kTimestampBytes * piece.info.lines : 0);
        piece.count = std::min(count, blockBytes - piece.within);
        // The cache of blocks read back is left to painting.
        piece.held = m_blocks[b].resident;
        if (!piece.held) {
            const auto cached
                = std::ranges::find(m_cache, b, &decltype(m_cache)::value_type::first);
            if (cached != m_cache.end())
                piece.held = cached->second;
        } else if (elsewhere && b + 1 == m_blocks.size()) {
            // Lines are still added to the last block; another thread reads a copy of it.
            piece.held = std::make_shared<const Block>(*piece.held);
        }
        range.pieces.push_back(std::move(piece));
        position += range.pieces.back().count;
        count -= range.pieces.back().count;
    }
    range.complete = true;
    return range;
}

// Uses only the range, which holds the file and blocks itself, so a clear() of the store meanwhile
// does not take them away. Pieces before a failed one have already reached the sink. A view given
// to the sink may lie in `scratch`, which the next piece overwrites.
bool LogStore::readRange(const TextRange &range, const std::function<void(std::string_view)> &sink,
                         std::string &scratch)
{
    for (const TextRange::Piece &piece : range.pieces) {
        if (!range.stamped) {
            if (piece.held) {
                sink(std::string_view(piece.held->text).substr(piece.within, piece.count));
                continue;
            }
            scratch.resize(piece.count);
            if (!range.file
                || !range.file->read(piece.info.fileOffset + piece.within, piece.count,
                                     scratch.data()))
                return false;
            sink(scratch);
            continue;
        }
        std::shared_ptr<const Block> held = piece.held;
        if (!held) {
            if (!range.file)
                return false;
            auto block = std::make_shared<Block>();
            // The whole block is read even for a small piece, since placing the times needs the
            // start of every line in it.
            fillBlock(*block, *range.file, piece.info);
            held = std::move(block);
        }
        stampedText(*held, piece.info.lines, piece.within, piece.count, scratch);
        sink(scratch);
    }
    return range.complete;
}

void LogStore::stampedText(const Block &block, std::size_t lines, std::size_t within, std::size_t n,
                           std::string &shown)
{
    // A block's lines with their times are put together in one piece: a piece a line would
    // cost a call of the sink for every few bytes.
    // The line that holds `within`: each line starts later by the times before it.
    std::size_t line = 0;
    for (std::size_t lo = 0, hi = lines; lo < hi;) {
        const std::size_t mid = (lo + hi) / 2;
        if ((block.starts[mid] & kOffsetMask) + kTimestampBytes * mid <= within) {
            line = mid;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    shown.clear();
    shown.reserve(n);
    // Where the current line starts in the shown text of the block. The loop relies on the
    // caller's range ending within that text, as the counts made by textRange() do.
    std::size_t at = (block.starts[line] & kOffsetMask) + kTimestampBytes * line;
    for (; shown.size() < n; ++line) {
        char stamp[kTimestampBytes];
        formatTimestamp(block.times[line], stamp);
        const std::string_view text = block.lineText(line);
        // The line as shown, '\n' included, from the part of it not yet taken.
        const std::size_t length = kTimestampBytes + text.size() + 1;
        // Bytes of this line to skip: more than 0 only for the first line, as later ones begin
        // where the last ended. If it is the time's length plus 2, the whole time is passed over,
        // and of "hello" the part "llo" is taken.
        std::size_t from = within + shown.size() - at;
        const auto take = [&](std::string_view part) {
            if (from < part.size()) {
                shown.append(part.substr(from, n - shown.size()));
                from = 0;
            } else {
                from -= part.size();
            }
        };
        take(std::string_view(stamp, kTimestampBytes));
        take(text);
        take("\n");
        at += length;
    }
}

// Reports are taken in first, so finished blocks come from the cache if lines have to be counted
// again.
std::uint64_t LogStore::rowCount()
{
    catchUp();
    return m_rows.rowCount();
}

LogStore::RowPosition LogStore::positionOfRow(std::uint64_t row)
{
    // Also keeps an empty log from the lookup in m_blocks below.
    if (rowCount() == 0)
        return {0, 0};
    const RowIndex::RowPosition at = m_rows.positionOfRow(row);
    return {m_blocks[at.block].firstLine + at.line, at.rowInLine};
}

// A line past the end gives the total number of rows, one more than the last row's index. This
// also covers the empty log, for which blockOfLine() has no answer.
std::uint64_t LogStore::firstRowOf(std::size_t line)
{
    const std::uint64_t rows = rowCount();
    if (line >= m_lineCount)
        return rows;
    const std::size_t b = blockOfLine(line);
    return m_rows.firstRowOf(b, line - m_blocks[b].firstLine);
}

} // namespace veskor
