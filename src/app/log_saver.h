#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace veskor {

class LogStore;

// Writes a range of the log's text as shown to a file the user named, on a thread of its own
// a slice at a time so that the window goes on, with a progress dialog and its Cancel. A file there
// is replaced only by the complete text (see files::FileWriter); one that fails stays as it was.
class LogSaver : public QObject
{
    Q_OBJECT

public:
    enum class SaveEnd { Done, Failed, Cancelled };

    // `dialogParent` holds the progress dialog and the questions asked; it owns the saver.
    LogSaver(const LogStore &store, QWidget *dialogParent);
    ~LogSaver() override;
    LogSaver(const LogSaver &) = delete;
    LogSaver &operator=(const LogSaver &) = delete;

    // Saves [from, to) of the text, after `header` as a line of its own when one is given; a
    // save under way is cancelled first. ended() tells how it went.
    void start(const QString &path, std::uint64_t from, std::uint64_t to,
               const QString &progressText, const std::string &header);
    // Ends a save under way, if any, as cancelled (complete, once its file is being put in
    // place).
    void cancel();

signals:
    // `reason` says why a save failed.
    void ended(veskor::LogSaver::SaveEnd end, const QString &path, const std::string &reason);

private:
    struct Saving;

    // Hands slices of the text to the saving thread while it is not far enough ahead, and puts
    // the file in place once everything is written.
    void handOver();
    // A slice is written (or not): from the saving thread, for saving number `savings`.
    void saved(std::uint64_t savings, std::size_t count, bool read, bool written);
    void commit();
    // `why` when the fault is not the file's (the writer's reason is taken otherwise).
    void finish(SaveEnd end, const std::string &why = {});

    const LogStore &m_store;
    QWidget *m_dialogParent;
    std::unique_ptr<Saving> m_saving;
    // Counts the savings begun: a slice of one that ended reports to nobody.
    std::uint64_t m_savings = 0;
};

} // namespace veskor
