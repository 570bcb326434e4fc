#pragma once

// A temporary folder for the log's file: TMPDIR points at it while the object lives. Tells
// what of ours is left in it, by name and by open descriptor.

#include "fd/directory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <unistd.h>

class LogFolder
{
public:
    LogFolder() { pointAt(m_dir.path()); }
    ~LogFolder()
    {
        if (m_hadTmpdir)
            qputenv("TMPDIR", m_tmpdir);
        else
            qunsetenv("TMPDIR");
    }
    LogFolder(const LogFolder &) = delete;
    LogFolder &operator=(const LogFolder &) = delete;

    QString path() const { return m_dir.path(); }
    // Points TMPDIR elsewhere, e.g. at a folder that does not exist.
    void pointAt(const QString &path) { qputenv("TMPDIR", QFile::encodeName(path)); }

    QStringList entries() const
    {
        return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot);
    }

    // Descriptors of this process open on a file in the folder, removed from it or not.
    int openFiles() const
    {
        const QByteArray prefix = QFile::encodeName(path()) + '/';
        int count = 0;
        veskor::Directory fds("/proc/self/fd");
        if (!fds)
            return -1;
        while (const char *name = fds.next()) {
            char target[4096];
            const QByteArray link = QByteArray("/proc/self/fd/") + name;
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            if (n > 0 && QByteArray(target, n).startsWith(prefix))
                ++count;
        }
        return count;
    }

private:
    const bool m_hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray m_tmpdir = qgetenv("TMPDIR");
    QTemporaryDir m_dir;
};
