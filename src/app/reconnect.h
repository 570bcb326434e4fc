#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace veskor {

// The name to find a device by again once it is back. A device with a stable name under
// /dev/serial/by-id (an adapter's make and serial number) is found by that name even when it
// comes back as another /dev/ttyUSBn; any other device by the path it was opened by. `root`
// is "/" but in tests.
QString stableNameFor(const QString &devicePath, const QString &root = QStringLiteral("/"));

// Waits for a lost port's device to come back. The path is looked at (one stat) every kPollMs,
// which costs nothing worth counting and needs no watch on folders that come and go with the
// device (/dev/serial/by-id goes with the last adapter). The port is offered for reopening once
// it has been gone and is there again: a device node that never went away is no device come
// back. udev gives a new node its group a moment after it appears, so for kRetryMs after it
// reappears reappeared() comes on every look until stop(); then gaveUp() once, and the watch
// waits for the device to go and come back again.
class ReconnectWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 250;
    static constexpr int kRetryMs = 3000;

    explicit ReconnectWatch(QObject *parent = nullptr);

    void watch(const QString &path);
    void stop();
    bool watching() const { return m_timer.isActive(); }
    // The device has been seen away since the watch began (or since it last gave up).
    bool deviceGone() const { return m_gone; }
    QString path() const { return m_path; }

signals:
    void reappeared(const QString &path);
    void gaveUp(const QString &path);

private:
    void look();

    QString m_path;
    QTimer m_timer;
    bool m_gone = false; // the device has been away since the watch began
    bool m_retrying = false;
    QElapsedTimer m_since; // the device's return
};

} // namespace veskor
