/*
 * Runs the scripting server on standard input and output. Input cuts the incoming bytes into lines
 * and hands them to the server one at a time; the server acts on the port through CliSession and
 * answers through writeOut. What the link reports goes the other way, from the session's listener
 * into the server. Everything is driven by the application's event loop, which ends when input is
 * used up, a message is too long or the session is interrupted.
 */
#include "serve.h"

#include "options.h"
#include "script/server.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace veskor::cli {

namespace {

constexpr int kMessageTooLong = 2;

class CliSession : public script::Session
{
public:
    CliSession(cli::Session &session, bool wireSpeed)
        : m_session(session)
        , m_wireSpeed(wireSpeed)
    { }

    std::string kind() const override { return "cli"; }
    bool isOpen() const override { return m_session.isOpen(); }
    std::string portName() const override { return m_session.portName(); }
    int32_t hardware() const override { return m_session.hardware(); }
    bool connect(const std::string &port, std::optional<int32_t> hardware,
                 std::string &why) override
    {
        // The model has to be set before open(), which picks the simulated gateway's model from
        // it. Without one, the model set last stays in force.
        if (hardware)
            m_session.setHardware(*hardware);
        return m_session.open(port, why, m_wireSpeed && port == kBuiltInPort);
    }
    void disconnect() override { m_session.close(); }
    void transmit(std::span<const uint8_t> frame) override { m_session.transmit(frame); }

private:
    cli::Session &m_session;
    bool m_wireSpeed;
};

void writeOut(const QByteArray &line)
{
    // A client that went away makes this fail quietly (SIGPIPE is ignored): its answers go
    // nowhere and the end of standard input ends the server.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush a client could wait
    // for an answer that is still held here.
    std::fflush(stdout);
}

// Standard input cut into messages. It is read only while no request waits, so a client that
// floods requests waits in the pipe, and memory holds one message at most.
class Input
{
public:
    Input(script::Server &server)
        : m_server(server)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readSome(); });
        QObject::connect(&server, &script::Server::idle, [this] { deliver(); });
    }

    int code() const { return m_code; }

private:
    void readSome()
    {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // Zero means the end of input; a read error other than the two above is treated the same
        // way.
        if (got <= 0)
            m_ended = true;
        else
            m_buffer.append(chunk, got);
        deliver();
    }

    void deliver()
    {
        while (!m_server.busy() && m_code < 0) {
            const qsizetype end = m_buffer.indexOf('\n', m_begin);
            // A line without its newline yet counts with all that has come, so an endless line is
            // refused before it ends. For "ab\ncd\n" the first length is 2 and m_begin moves to 3.
            const qsizetype length = (end < 0 ? m_buffer.size() : end) - m_begin;
            if (static_cast<std::size_t>(length) > script::kMaxMessageBytes) {
                writeOut(script::errorLine(QJsonValue::Null, script::kInvalidRequest,
                                           QStringLiteral("message too long")));
                std::fputs("veskor-cli: a message over 1 MiB: the connection is closed\n", stderr);
                stop(kMessageTooLong);
                return;
            }
            if (end < 0 && !(m_ended && length > 0))
                break;
            QByteArrayView line(m_buffer.constData() + m_begin, length);
            m_begin += length + (end < 0 ? 0 : 1);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.trimmed().isEmpty())
                m_server.receive(line);
        }
        // Used bytes are dropped when nothing is left or over 64 KiB have piled up, which spares
        // moving the rest after every short message.
        if (m_begin > 0 && (m_begin == m_buffer.size() || m_begin > 65536)) {
            m_buffer.remove(0, m_begin);
            m_begin = 0;
        }
        if (m_code >= 0)
            return;
        if (m_ended && !m_server.busy()) {
            stop(0);
            return;
        }
        // At its end standard input stays readable, so a notifier left on would fire without
        // pause.
        m_notifier.setEnabled(!m_ended && !m_server.busy());
    }

    void stop(int code)
    {
        m_code = code;
        m_notifier.setEnabled(false);
        QCoreApplication::exit(code);
    }

    script::Server &m_server;
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
    qsizetype m_begin = 0;
    bool m_ended = false;
    int m_code = -1;
};

} // namespace

int serve(Session &session, bool wireSpeed)
{
    CliSession adapter(session, wireSpeed);
    script::Server server(adapter, writeOut);
    // The functions are matched by position to Listener's fields: written, read, lost,
    // interrupted. Only the last ends the loop; after a lost port the server goes on.
    session.setListener({
        [&server](std::span<const uint8_t> frame, LinkClock::time_point at) {
            server.frameWritten(frame, at);
        },
        [&server](std::span<const uint8_t> bytes, LinkClock::time_point at) {
            server.bytesReceived(bytes, at);
        },
        [&server](const std::string &why) { server.portLost(why); },
        [] { QCoreApplication::exit(1); },
    });
    Input input(server);
    const int code = QCoreApplication::exec();
    // The session outlives this function, but the functions above refer to the local server, so
    // they must go before it does.
    session.setListener({});
    return input.code() >= 0 ? input.code() : code;
}

} // namespace veskor::cli
