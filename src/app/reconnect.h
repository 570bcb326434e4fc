#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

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
// waits for the device to go and come back again. A node made anew in the old one's place
// between two looks counts as gone and back.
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

    // What tells one device node from another made in its place: a device that went and came
    // back between two looks is a new node.
    struct Node
    {
        unsigned long long inode = 0;
        long long changedSec = 0;
        long long changedNsec = 0;
        bool operator==(const Node &) const = default;
    };

    static std::optional<Node> nodeAt(const QString &path);

    QString m_path;
    QTimer m_timer;
    Node m_node; // the node there when the watch began, if one was
    bool m_gone = false; // the device has been away since the watch began
    bool m_retrying = false;
    QElapsedTimer m_since; // the device's return
};

} // namespace veskor
