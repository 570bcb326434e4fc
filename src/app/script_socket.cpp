/*
 * Serves scripts over a Unix socket from the Qt event loop. accept gives each permitted client a
 * Connection with a script::Server of its own, all of them on one shared session. Input goes
 * through deliver, which hands over one line at a time and stops while any server is busy; new
 * input, a server's idle signal or a client coming or going starts it again. A client that leaves
 * during a call has its server moved from m_connections to m_orphans, where link traffic still
 * reaches it until the call is done.
 */
#include "script_socket.h"

#include "fd/error_text.h"
#include "fields/child.h"
#include "script/server.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace veskor {

namespace {

// How much of a connection's input is held: one message and a read's worth beyond it.
constexpr qint64 kReadBuffer = static_cast<qint64>(script::kMaxMessageBytes) + 65536;
// Notifications written to a client that does not read them, at most.
constexpr std::size_t kMaxQueuedEvents = 4096;

QString systemError(const QString &what)
{
    const int error = errno; // before anything else can change it
    return what + QStringLiteral(": ") + QString::fromStdString(errorText(error));
}

bool privateFolder(const QByteArray &path, QString &why)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        why = systemError(QString::fromLocal8Bit(path));
        return false;
    }
    struct stat info
    {
    };
    // lstat looks at the name itself, so a symbolic link fails S_ISDIR below instead of passing
    // for the folder it points to. The check is made after mkdir in either case, as EEXIST says
    // nothing of what is there.
    if (::lstat(path.constData(), &info) != 0) {
        why = systemError(QString::fromLocal8Bit(path));
        return false;
    }
    // One permission bit for group or others is enough to refuse the folder: 0700 & 077 is 0,
    // while 0750 & 077 is 050.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        why = QString::fromLocal8Bit(path)
            + QStringLiteral(" is not a private folder of ours (a link, another user's, or open "
                             "to others)");
        return false;
    }
    return true;
}

} // namespace

// One client. It is held by unique_ptr so that its address stays the same while m_connections
// grows: the callbacks made in accept keep a raw pointer to it.
struct ScriptSocket::Connection
{
    QLocalSocket *socket = nullptr;
    std::unique_ptr<script::Server> server;
    // Input taken from the socket and not yet handed to the server, at most kReadBuffer bytes; it
    // may hold several lines.
    QByteArray buffer;
    std::size_t queuedEvents = 0; // written and not yet taken by the client
    std::size_t dropped = 0;
};

ScriptSocket::ScriptSocket(script::Session &session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_allowedUid(::geteuid())
{ }

ScriptSocket::~ScriptSocket()
{
    stop();
}

QString ScriptSocket::folder(QString &why)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray path = !runtime.isEmpty()
        ? runtime + "/veskor"
        : QByteArray("/tmp/veskor-") + QByteArray::number(static_cast<qulonglong>(::geteuid()));
    return privateFolder(path, why) ? QString::fromLocal8Bit(path) : QString();
}

bool ScriptSocket::start(QString &why)
{
    if (listening())
        return true;
    const QString dir = folder(why);
    if (dir.isEmpty())
        return false;
    m_path
        = dir + QStringLiteral("/veskor-") + QString::number(::getpid()) + QStringLiteral(".sock");
    const QByteArray name = QFile::encodeName(m_path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The name has to be shorter than sun_path: the byte left over is the closing zero, already
    // there because address starts out zeroed.
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) {
        why = m_path + QStringLiteral(": the path is too long for a socket");
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = systemError(QStringLiteral("socket"));
        return false;
    }
    // A socket left by a window of ours that died with this pid's number is ours to replace.
    ::unlink(name.constData());
    // Made 0600 from the first moment: no one else ever finds it open.
    const mode_t before = ::umask(0177);
    // A new socket gets 0777 less the mask, and 0777 & ~0177 is 0600. The mask belongs to the
    // whole process, so it is put back right after bind.
    const bool bound
        = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::umask(before);
    if (!bound || ::listen(fd, 8) != 0) {
        why = systemError(m_path);
        ::close(fd);
        return false;
    }
    m_server = child<QLocalServer>(this);
    // The server takes over a descriptor that is already bound and listening. If it refuses, the
    // descriptor and the name in the folder are still ours to clear away.
    if (!m_server->listen(fd)) {
        why = m_path + QStringLiteral(": ") + m_server->errorString();
        delete m_server;
        m_server = nullptr;
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ScriptSocket::accept);
    return true;
}

void ScriptSocket::stop()
{
    // Each drop takes its entry out of the list, so the loop ends. Servers in the middle of a call
    // move to m_orphans and outlast the stop.
    while (!m_connections.empty())
        drop(m_connections.back().get());
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

bool ScriptSocket::listening() const
{
    return m_server && m_server->isListening();
}

void ScriptSocket::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        ucred peer {};
        socklen_t size = sizeof peer;
        // The kernel supplies the peer's user id, so the check depends on nothing the client
        // sends.
        const bool known = ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET,
                                        SO_PEERCRED, &peer, &size)
            == 0;
        if (!known || peer.uid != m_allowedUid) {
            // Another user's process: not a word to it.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        c->socket = socket;
        // Bounds what Qt reads ahead for this client; once that is full, the rest waits in the
        // socket and the client is slowed down.
        socket->setReadBufferSize(kReadBuffer);
        c->server = std::make_unique<script::Server>(m_session, [c](const QByteArray &line) {
            // Answers begin with "error" or "id"; only notifications begin with "jsonrpc".
            if (line.startsWith("{\"jsonrpc\"")) {
                // Only notifications are counted and dropped; answers are written whatever the
                // queue holds. If 5000 notifications come before the socket drains, 4096 are
                // written and 904 counted as dropped.
                if (c->queuedEvents >= kMaxQueuedEvents) {
                    ++c->dropped;
                    return;
                }
                ++c->queuedEvents;
            }
            c->socket->write(line);
        });
        connect(socket, &QLocalSocket::readyRead, this, &ScriptSocket::deliver);
        connect(socket, &QLocalSocket::bytesWritten, this, [c] {
            // The count starts again only when everything written has left, answers included. The
            // client then hears in one event how many notifications it missed; that event is
            // written directly and is not counted itself.
            if (c->socket->bytesToWrite() == 0) {
                c->queuedEvents = 0;
                if (c->dropped != 0) {
                    const std::size_t count = std::exchange(c->dropped, 0);
                    c->socket->write(
                        script::eventLine({{QStringLiteral("type"), QStringLiteral("dropped")},
                                           {QStringLiteral("count"), static_cast<qint64>(count)}}));
                }
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, c] { drop(c); });
        // Queued, so that deliver runs after the server has returned from emitting the signal and
        // not in the middle of its call.
        connect(c->server.get(), &script::Server::idle, this, &ScriptSocket::deliver,
                Qt::QueuedConnection);
        m_connections.push_back(std::move(connection));
    }
    // Input that came before readyRead was connected may raise no further signal, so it is looked
    // for here.
    deliver();
}

void ScriptSocket::deliver()
{
    // A call that arrives while the loop runs must not enter it a second time and take lines out
    // of turn.
    if (m_delivering)
        return;
    m_delivering = true;
    // Each pass takes at most one line from a connection: with no call left busy, two clients with
    // two lines each are served first, second, first, second. anyBusy is asked again before every
    // line, because the line before may have begun a call.
    for (bool progress = true; progress && !anyBusy();) {
        progress = false;
        for (std::size_t i = 0; i < m_connections.size() && !anyBusy(); ++i) {
            Connection *c = m_connections[i].get();
            // Reads no more than the room left, so the buffer stays within kReadBuffer. A full
            // buffer without a newline is longer than a message may be and is refused below, so it
            // can't wait forever.
            c->buffer.append(c->socket->read(kReadBuffer - c->buffer.size()));
            const qsizetype end = c->buffer.indexOf('\n');
            const qsizetype length = end < 0 ? c->buffer.size() : end;
            // Without a newline the whole buffer counts as the message so far, so an endless line
            // is refused as soon as it passes the limit.
            if (static_cast<std::size_t>(length) > script::kMaxMessageBytes) {
                c->socket->write(script::errorLine(QJsonValue::Null, script::kInvalidRequest,
                                                   QStringLiteral("message too long")));
                // Sends what it can of the answer now, as the abort in drop throws away whatever
                // is still unsent.
                c->socket->flush();
                drop(c);
                progress = true;
                // drop has changed the list that i runs over, so a new pass begins.
                break;
            }
            if (end < 0)
                continue;
            QByteArray line = c->buffer.left(end);
            c->buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.trimmed().isEmpty())
                c->server->receive(line);
            progress = true;
        }
    }
    m_delivering = false;
}

bool ScriptSocket::anyBusy()
{
    // An orphan deletes itself when idle, which makes its QPointer null. Those entries are removed
    // first, as the second search below uses the pointers without a test.
    std::erase_if(m_orphans,
                  [](const QPointer<script::Server> &server) { return server.isNull(); });
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [](const auto &c) { return c->server->busy(); })
        || std::any_of(m_orphans.begin(), m_orphans.end(),
                       [](const QPointer<script::Server> &server) { return server->busy(); });
}

void ScriptSocket::drop(Connection *connection)
{
    const auto at = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](const auto &c) { return c.get() == connection; });
    // A connection already dropped is not found, and a second call does nothing. Only the address
    // is compared.
    if (at == m_connections.end())
        return;
    // Moved out before the erase, which would otherwise destroy the Connection while the steps
    // below still need it.
    std::unique_ptr<Connection> gone = std::move(*at);
    m_connections.erase(at);
    // Comes before the abort, whose disconnected signal would call drop again.
    QObject::disconnect(gone->socket, nullptr, this, nullptr);
    gone->server->dropClient();
    gone->socket->abort();
    gone->socket->deleteLater();
    // A busy server must not be destroyed along with its Connection. It passes to this object as
    // parent and deletes itself when it becomes idle.
    if (gone->server->busy()) {
        // The call finishes on the link; its answer goes nowhere.
        script::Server *server = gone->server.release();
        server->setParent(this);
        connect(server, &script::Server::idle, server, &QObject::deleteLater);
        connect(server, &script::Server::idle, this, &ScriptSocket::deliver, Qt::QueuedConnection);
        m_orphans.emplace_back(server);
    }
    // Other clients may have been waiting for the one that left. The call is queued because drop
    // can run inside deliver, where m_delivering would turn a direct call away.
    QMetaObject::invokeMethod(this, &ScriptSocket::deliver, Qt::QueuedConnection);
}

void ScriptSocket::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at)
{
    for (const auto &c : m_connections)
        c->server->frameWritten(frame, at);
    for (const QPointer<script::Server> &server : m_orphans) {
        // Null when the orphan has deleted itself and anyBusy has not yet removed the entry.
        if (server)
            server->frameWritten(frame, at);
    }
}

void ScriptSocket::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    for (const auto &c : m_connections)
        c->server->bytesReceived(bytes, at);
    for (const QPointer<script::Server> &server : m_orphans) {
        if (server)
            server->bytesReceived(bytes, at);
    }
}

void ScriptSocket::portLost(const std::string &why)
{
    for (const auto &c : m_connections)
        c->server->portLost(why);
    for (const QPointer<script::Server> &server : m_orphans) {
        if (server)
            server->portLost(why);
    }
}

} // namespace veskor
