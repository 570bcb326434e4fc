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
    for (const QFileInfo &entry : byId.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (entry.canonicalFilePath() == device)
            return entry.filePath();
    }
    return devicePath;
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
    // stat() follows a symbolic link: one left pointing at a device that went is "gone" too.
    struct stat info
    {
    };
    const QByteArray path = QFile::encodeName(m_path);
    const bool present = ::stat(path.constData(), &info) == 0;
    if (!present) {
        m_gone = true;
        m_retrying = false;
        return;
    }
    if (!m_gone)
        return;
    if (!m_retrying) {
        m_retrying = true;
        m_since.start();
    } else if (m_since.elapsed() > kRetryMs) {
        m_gone = false;
        m_retrying = false;
        emit gaveUp(m_path);
        return;
    }
    emit reappeared(m_path);
}

} // namespace veskor
