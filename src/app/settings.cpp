/*
 * Works out the values the window remembers or offers: the recent port names, a folder for each
 * file dialog and the name of a new log.
 */
#include "settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace veskor::settings {

namespace {

QString folderKey(const char *dialog)
{
    return QStringLiteral("folders/") + QLatin1String(dialog);
}

} // namespace

QStringList withTypedName(QStringList names, const QString &name)
{
    // Taking out earlier copies first keeps each name once: c added to a, b, c gives c, a, b. An
    // eleventh different name pushes out the last.
    names.removeAll(name);
    names.prepend(name);
    while (names.size() > kTypedPortsKept)
        names.removeLast();
    return names;
}

QString lastFolder(const QSettings *settings, const char *dialog)
{
    if (settings) {
        QString folder = settings->value(folderKey(dialog)).toString();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void setLastFolder(QSettings *settings, const char *dialog, const QString &filePath)
{
    if (settings)
        settings->setValue(folderKey(dialog), QFileInfo(filePath).absolutePath());
}

QString timestampedLogName(const QDateTime &at)
{
    return at.toString(QStringLiteral("'veskor-'yyyy-MM-dd-HHmmss'.log'"));
}

} // namespace veskor::settings
