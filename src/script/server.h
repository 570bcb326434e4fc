#pragma once

#include "link/link_state.h"
#include "message.h"
#include "replay/runner.h"
#include "session.h"

#include <QObject>
#include <QSet>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veskor::script {

// The methods of the scripting protocol for one client, over a session. Requests are answered
// one at a time in order; one that talks to the link is answered when its replies came, from the
// event loop, so that nothing ever blocks the thread it runs on (the window's). The session's
// owner hands on what the link does (frameWritten and the rest).
class Server : public QObject
{
    Q_OBJECT

public:
    using Write = std::function<void(const QByteArray &line)>;

    Server(Session &session, Write write, QObject *parent = nullptr);
    ~Server() override;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // One message, without its "\n". One that comes while a request waits is kept for later;
    // a transport reads on only when the server is idle, so that a client that floods requests
    // waits in its own buffers, not in ours.
    void receive(QByteArrayView line);
    bool busy() const { return m_call != nullptr || !m_waiting.empty(); }
    // The client went away: a call under way finishes on the link, its answer and every later
    // line go nowhere.
    void dropClient();

    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at);
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at);
    void portLost(const std::string &why);

signals:
    // Every request received has been answered.
    void idle();

private:
    struct Call;
    enum class Kind { Send, Command, Sequence, Replay };

    void take(QByteArrayView line);
    void handle(const Request &request);
    void answer(const QByteArray &line);
    void notify(QJsonObject params);
    bool wants(const QString &type) const { return m_subscribed.contains(type); }

    QJsonObject describe() const;
    void connectPort(const Request &request);
    void subscribe(const Request &request, bool on);
    void send(const Request &request, Kind kind);
    void sequence(const Request &request);
    void replay(const Request &request);
    // Starts `steps` on the link; the call is answered when they are settled.
    void start(std::unique_ptr<Call> call, replay::EngineSettings settings);
    void finish();
    std::optional<replay::EngineSettings> settingsFor(const Request &request);

    Session &m_session;
    Write m_write;
    bool m_clientGone = false;
    QSet<QString> m_subscribed;
    std::deque<QByteArray> m_waiting; // received while a call was under way
    std::unique_ptr<Call> m_call;
    LinkClock::time_point m_started;
};

} // namespace veskor::script
