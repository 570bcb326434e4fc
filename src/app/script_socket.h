#pragma once

#include "link/link_state.h"
#include "script/session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

class QLocalServer;

namespace veskor::script {
class Server;
}

namespace veskor {

// The window's scripting server: the protocol of veskor-cli serve on a Unix socket of the user's
// own, `$XDG_RUNTIME_DIR/veskor/veskor-<pid>.sock` (or a private folder in /tmp when that is
// unset), mode 0600, a peer of another user closed at once. Never a TCP port. Scripts take turns:
// a request waits while another script's call talks to the link, as the bytes that come back
// carry no tag saying whose they are.
class ScriptSocket : public QObject
{
    Q_OBJECT

public:
    explicit ScriptSocket(script::Session &session, QObject *parent = nullptr);
    ~ScriptSocket() override;
    ScriptSocket(const ScriptSocket &) = delete;
    ScriptSocket &operator=(const ScriptSocket &) = delete;

    // Listens; false with the reason in `why`.
    bool start(QString &why);
    // Closes every connection and removes the socket.
    void stop();
    bool listening() const;
    QString path() const { return m_path; }
    // The user whose scripts are served: ours, unless a test says otherwise.
    void setAllowedUid(uid_t uid) { m_allowedUid = uid; }
    std::size_t connections() const { return m_connections.size(); }

    // The socket's folder: $XDG_RUNTIME_DIR/veskor, else /tmp/veskor-<uid>; made 0700 when
    // missing, and refused when it is a link or not ours. Empty with the reason in `why`.
    static QString folder(QString &why);

    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at);
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at);
    void portLost(const std::string &why);

private:
    struct Connection;
    void accept();
    void deliver();
    void drop(Connection *connection);
    bool anyBusy();

    script::Session &m_session;
    QLocalServer *m_server = nullptr;
    QString m_path;
    uid_t m_allowedUid;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // Servers of clients that went away during a call: they hear the link until it is done.
    std::vector<QPointer<script::Server>> m_orphans;
    bool m_delivering = false;
};

} // namespace veskor
