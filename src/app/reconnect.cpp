/*
 * Spots a lost device's return by polling its path with stat() on a timer. watch() notes the node
 * at the path, and look() compares what is there now with that note. Once the node has been
 * missing or differs, the one found is offered through reappeared() until stop() is called or the
 * retry time runs out.
 */
#include "reconnect.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace veskor {

QString stableNameFor(const QString &devicePath, const QString &root)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    if (device.isEmpty())
        return devicePath;
    const QDir byId(QDir(root).filePath(QStringLiteral("dev/serial/by-id")));
    // Links to device nodes are listed only with QDir::System. Sorting by name keeps the choice
    // the same when several links lead to one device.
    for (const QFileInfo &entry : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (entry.canonicalFilePath() == device)
            return entry.filePath();
    }
    return devicePath;
}

// stat() follows a symbolic link: one left pointing at a device that went is "gone" too.
std::optional<ReconnectWatch::Node> ReconnectWatch::nodeAt(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Node {info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

ReconnectWatch::ReconnectWatch(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &ReconnectWatch::look);
}

void ReconnectWatch::watch(const QString &path)
{
    m_path = path;
    m_gone = false;
    m_retrying = false;
    m_node = nodeAt(m_path).value_or(Node {});
    m_timer.start();
    look();
}

void ReconnectWatch::stop()
{
    m_timer.stop();
    m_retrying = false;
}

void ReconnectWatch::look()
{
    const std::optional<Node> node = nodeAt(m_path);
    if (!node) {
        m_gone = true;
        m_retrying = false;
        return;
    }
    if (!m_gone && *node == m_node)
        return;
    m_gone = true;
    if (!m_retrying) {
        m_retrying = true;
        m_since.start();
    } else if (m_since.elapsed() > kRetryMs) {
        m_gone = false;
        m_retrying = false;
        // The node now there becomes the baseline, so it is offered again only after it goes or
        // changes.
        m_node = *node;
        emit gaveUp(m_path);
        return;
    }
    emit reappeared(m_path);
}

} // namespace veskor
