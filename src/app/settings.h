#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class QSettings;

// What the window remembers from one run to the next, under these keys of its QSettings. The
// model is not among them: every run starts with VT-5340.
namespace veskor::settings {

inline constexpr char kLastPort[] = "port/last";
inline constexpr char kTypedPorts[] = "port/typed";
inline constexpr char kReconnect[] = "port/reconnect";
inline constexpr char kTimestamps[] = "log/timestamps";
inline constexpr char kGeometry[] = "window/geometry";
inline constexpr char kWindowState[] = "window/state";

// The file dialogs, each with a folder of its own.
inline constexpr char kSaveLogDialog[] = "SaveLog";
inline constexpr char kReplayLogDialog[] = "ReplayLog";
inline constexpr char kSaveSelectionDialog[] = "SaveSelection";
inline constexpr char kExportCsvDialog[] = "ExportCsv";

// What the log dialogs offer.
inline constexpr char kLogFilter[] = "Logs (*.log *.txt);;All files (*)";

// How many of the names typed into the port selector are kept.
inline constexpr int kTypedPortsKept = 10;

// `names` with `name` first, once, and no more than kTypedPortsKept of them.
QStringList withTypedName(QStringList names, const QString &name);

// The folder the dialog opened last from, while it still exists; the home folder otherwise.
QString lastFolder(const QSettings *settings, const char *dialog);
// Remembers the folder of `filePath` for the dialog.
void setLastFolder(QSettings *settings, const char *dialog, const QString &filePath);

// A file name that tells sessions apart: veskor-2026-12-29-184500.log.
QString timestampedLogName(const QDateTime &at);

} // namespace veskor::settings
