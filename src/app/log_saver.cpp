#include "log_saver.h"

#include "file_saving.h"
#include "files/file_writer.h"
#include "log_store.h"

#include <QElapsedTimer>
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

// A selection is saved in slices, as many as fit in this time between two passes of the
// event loop.
constexpr int kSaveSliceMs = 10;
constexpr std::size_t kSaveSlice = std::size_t {1} << 20;

} // namespace

// Text being written to a file (see files::FileWriter): a file left incomplete goes, a file it
// was to replace stays as it was.
struct LogSaver::Saving
{
    files::FileWriter file;
    QString path;
    std::uint64_t from = 0;
    std::uint64_t position = 0;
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
{
    // A timer, not a posted call: the window's own events and timers come between two slices
    // of a selection being saved, not only after every second one.
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &LogSaver::saveSlice);
}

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
    saving->from = saving->position = from;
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
    m_timer.start();
}

void LogSaver::saveSlice()
{
    if (!m_saving)
        return;
    Saving &saving = *m_saving;
    if (saving.progress->wasCanceled()) {
        finish(SaveEnd::Cancelled);
        return;
    }
    QElapsedTimer spent;
    spent.start();
    while (saving.position < saving.to && spent.elapsed() < kSaveSliceMs) {
        if (saving.nextDay < saving.days.size()
            && saving.days[saving.nextDay].first <= saving.position) {
            const std::string &line = saving.days[saving.nextDay++].second;
            if (!saving.file.write(line.data(), line.size())) {
                finish(SaveEnd::Failed);
                return;
            }
            continue;
        }
        const std::uint64_t end
            = saving.nextDay < saving.days.size() ? saving.days[saving.nextDay].first : saving.to;
        const auto count
            = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveSlice, end - saving.position));
        bool written = true;
        const bool read = m_store.readText(
            saving.position, count,
            [&](std::string_view piece) {
                written = written && saving.file.write(piece.data(), piece.size());
            },
            saving.stamped);
        if (!written) {
            finish(SaveEnd::Failed);
            return;
        }
        if (!read) {
            finish(SaveEnd::Failed, "the log's own file could not be read back");
            return;
        }
        saving.position += count;
    }
    if (saving.position >= saving.to) {
        m_timer.stop();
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
        return;
    }
    saving.progress->setValue(
        static_cast<int>(1000 * (saving.position - saving.from) / (saving.to - saving.from)));
}

void LogSaver::finish(SaveEnd end, const std::string &why)
{
    m_timer.stop();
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
