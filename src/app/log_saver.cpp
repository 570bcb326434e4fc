#include "log_saver.h"

#include "file_saving.h"
#include "files/file_writer.h"
#include "log_store.h"
#include "spill_file.h"

#include <QFile>
#include <QProgressDialog>
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace veskor {

namespace {

// The text goes to the saving thread a slice at a time, so that a cancel or a clear does not
// wait for much; a couple of slices ahead keep it busy while the next is taken.
constexpr std::size_t kSaveSlice = std::size_t {1} << 20;
constexpr int kSlicesAhead = 2;

} // namespace

// Text being written to a file (see files::FileWriter): a file left incomplete goes, a file it
// was to replace stays as it was.
struct LogSaver::Saving
{
    files::FileWriter file;
    QString path;
    std::uint64_t from = 0;
    std::uint64_t position = 0; // written
    std::uint64_t planned = 0; // handed to the saving thread
    int slicesAhead = 0;
    std::uint64_t to = 0;
    // Whether the text is saved with the times, as it was shown when the saving began.
    bool stamped = false;
    // With the times: where the lines' day begins in the text, and the line that names it
    // there, the day of the first line saved included.
    std::vector<std::pair<std::uint64_t, std::string>> days;
    std::size_t nextDay = 0;
    std::unique_ptr<QProgressDialog> progress;
    // Putting the file in place waits for the disk (a gigabyte took a second here): that is
    // done by a thread of its own, which alone touches `file` until it is joined.
    std::thread committing;
    std::atomic<bool> committed {false};
    // Reading the log's file and writing this one wait for the disk, which on a disk that
    // throttles write-back stalls whoever does it for tens of milliseconds at a time: both are
    // done by a thread of the saving's own, which alone touches `file` and `scratch` while it
    // runs. Last: stopped before what its jobs use goes.
    std::string scratch;
    std::unique_ptr<SpillWorker> worker = std::make_unique<SpillWorker>();

    Saving() = default;
    Saving(const Saving &) = delete;
    Saving &operator=(const Saving &) = delete;
    ~Saving()
    {
        if (committing.joinable())
            committing.join();
    }
};

LogSaver::LogSaver(const LogStore &store, QWidget *dialogParent)
    : QObject(dialogParent)
    , m_store(store)
    , m_dialogParent(dialogParent)
{ }

LogSaver::~LogSaver() = default;

void LogSaver::cancel()
{
    if (m_saving)
        finish(SaveEnd::Cancelled);
}

void LogSaver::start(const QString &path, std::uint64_t from, std::uint64_t to,
                     const QString &progressText, const std::string &header)
{
    cancel();
    if (!confirmHiddenReplace(m_dialogParent, path)) {
        emit ended(SaveEnd::Cancelled, path, {});
        return;
    }
    auto saving = std::make_unique<Saving>();
    saving->path = path;
    // The name as the user picked it: the kernel follows its links, with its protections.
    const std::string headerLine = header.empty() ? header : header + '\n';
    if (!saving->file.open(QFile::encodeName(path).toStdString())
        || !saving->file.write(headerLine.data(), headerLine.size())) {
        m_saving = std::move(saving);
        finish(SaveEnd::Failed);
        return;
    }
    saving->from = saving->position = saving->planned = from;
    saving->to = to;
    saving->stamped = m_store.timestamps();
    if (saving->stamped) {
        for (const LogStore::DayStart &day : m_store.dayStarts()) {
            const std::uint64_t at = std::max(from, m_store.textPosition(day.line, 0));
            if (at >= to)
                break;
            // A day that began before the text saved is its first line's day.
            if (!saving->days.empty() && saving->days.back().first == at)
                saving->days.pop_back();
            saving->days.emplace_back(at, "Date: " + day.day + '\n');
        }
    }
    saving->progress
        = std::make_unique<QProgressDialog>(progressText, "Cancel", 0, 1000, m_dialogParent);
    saving->progress->setMinimumDuration(500);
    saving->progress->setValue(0);
    m_saving = std::move(saving);
    ++m_savings;
    handOver();
}

void LogSaver::handOver()
{
    Saving &saving = *m_saving;
    while (saving.slicesAhead < kSlicesAhead && saving.planned < saving.to) {
        std::string dayLine;
        if (saving.nextDay < saving.days.size()
            && saving.days[saving.nextDay].first <= saving.planned)
            dayLine = saving.days[saving.nextDay++].second;
        const std::uint64_t end
            = saving.nextDay < saving.days.size() ? saving.days[saving.nextDay].first : saving.to;
        const auto count
            = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveSlice, end - saving.planned));
        LogStore::TextRange range = m_store.textRange(saving.planned, count, saving.stamped, true);
        saving.planned += count;
        ++saving.slicesAhead;
        saving.worker->write([this, &saving, range = std::move(range), dayLine = std::move(dayLine),
                              count, savings = m_savings] {
            bool written = saving.file.write(dayLine.data(), dayLine.size());
            const bool read
                = written
                && LogStore::readRange(
                      range,
                      [&](std::string_view piece) {
                          written = written && saving.file.write(piece.data(), piece.size());
                      },
                      saving.scratch);
            QMetaObject::invokeMethod(
                this,
                [this, savings, count, read, written] { saved(savings, count, read, written); },
                Qt::QueuedConnection);
        });
    }
    if (saving.slicesAhead == 0 && saving.position >= saving.to)
        commit();
}

void LogSaver::saved(std::uint64_t savings, std::size_t count, bool read, bool written)
{
    if (!m_saving || savings != m_savings)
        return;
    Saving &saving = *m_saving;
    --saving.slicesAhead;
    if (!written) {
        finish(SaveEnd::Failed);
        return;
    }
    if (!read) {
        finish(SaveEnd::Failed, "the log's own file could not be read back");
        return;
    }
    if (saving.progress->wasCanceled()) {
        finish(SaveEnd::Cancelled);
        return;
    }
    saving.position += count;
    if (saving.to > saving.from)
        saving.progress->setValue(
            static_cast<int>(1000 * (saving.position - saving.from) / (saving.to - saving.from)));
    handOver();
}

void LogSaver::commit()
{
    Saving &saving = *m_saving;
    saving.progress->setCancelButton(nullptr); // what is written is kept from here on
    try {
        saving.committing = std::thread([this, &saving] {
            saving.committed = saving.file.commit();
            QMetaObject::invokeMethod(
                this,
                [this, &saving] {
                    if (m_saving.get() == &saving)
                        finish(SaveEnd::Done);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        saving.committed = saving.file.commit();
        finish(SaveEnd::Done);
    }
}

void LogSaver::finish(SaveEnd end, const std::string &why)
{
    // The slice being written ends first; those not yet begun are dropped.
    m_saving->worker.reset();
    if (m_saving->committing.joinable()) {
        // Complete once its commit has begun: a cancel, a clear or a new save comes too late
        // to change what the file is.
        m_saving->committing.join();
        end = SaveEnd::Done;
    }
    if (end == SaveEnd::Done && !m_saving->committed)
        end = SaveEnd::Failed;
    const QString path = m_saving->path;
    const std::string reason = why.empty() ? m_saving->file.errorText() : why;
    m_saving.reset(); // an incomplete file goes, a file it was to replace stays
    emit ended(end, path, reason);
}

} // namespace veskor
