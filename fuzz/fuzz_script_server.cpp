// Fuzz target: the scripting protocol's messages and methods (src/script/), over a fake session.
//
// Input (text): one message per line, as a client sends them; a line that begins with '<' is no
// message but the bytes after it, raw, which the fake gateway answers every frame with from then
// on. The session is open at the start; a frame handed to it is written at once and answered at
// once. A call still waiting once its line is through is ended by a lost port. "replay" requests
// are left out (they would read any file of the machine). The server is held to its contract:
// - every line it writes is one JSON-RPC 2.0 object ending in "\n" with no other newline, a
//   response (with "id" and exactly one of "result" and "error") or an "event" notification;
// - each message that is not a notification gets exactly one response, in order, and nothing
//   is answered to a notification;
// - nothing is left waiting at the end.

#include "fuzz_support.h"
#include "script/server.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

using namespace veskor;
using namespace veskor::fuzz;

namespace {

class FakeSession : public script::Session
{
public:
    std::string kind() const override { return "cli"; }
    bool isOpen() const override { return open; }
    std::string portName() const override { return "fuzz"; }
    int32_t hardware() const override { return model; }
    bool connect(const std::string &port, std::optional<int32_t> hardware,
                 std::string &why) override
    {
        if (port.size() % 2 != 0) {
            why = "no such port";
            return false;
        }
        if (hardware)
            model = *hardware;
        open = true;
        return true;
    }
    void disconnect() override { open = false; }
    void transmit(std::span<const uint8_t> frame) override
    {
        server->frameWritten(frame, LinkClock::now());
        if (!reply.empty())
            server->bytesReceived(reply, LinkClock::now());
    }

    bool open = true;
    int32_t model = 2;
    std::vector<uint8_t> reply;
    script::Server *server = nullptr;
};

void checkLine(const QByteArray &line)
{
    require(line.endsWith('\n') && line.count('\n') == 1, "a line ends in its only newline");
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    require(error.error == QJsonParseError::NoError && document.isObject(), "a line is an object");
    const QJsonObject object = document.object();
    require(object.value("jsonrpc") == QJsonValue("2.0"), "every line says jsonrpc 2.0");
    if (object.contains("id"))
        require(object.contains("result") != object.contains("error"),
                "a response holds a result or an error");
    else
        require(object.value("method") == QJsonValue("event"), "a notification is an event");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_script_server";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    FakeSession session;
    std::size_t responses = 0;
    script::Server server(session, [&responses](const QByteArray &line) {
        checkLine(line);
        if (line.startsWith("{\"error\"") || line.startsWith("{\"id\""))
            ++responses;
    });
    session.server = &server;
    std::size_t expected = 0;
    for (const std::string_view line : lines(bytesOf(data, size))) {
        if (line.size() > 4096)
            continue;
        if (!line.empty() && line.front() == '<') {
            session.reply.assign(line.begin() + 1, line.end());
            continue;
        }
        const QByteArrayView message(line.data(), static_cast<qsizetype>(line.size()));
        const script::Parsed parsed = script::parseMessage(message);
        if (parsed.request && parsed.request->method == QLatin1String("replay"))
            continue;
        if (!(parsed.request && parsed.request->notification()))
            ++expected;
        server.receive(message);
        QCoreApplication::sendPostedEvents();
        if (server.busy())
            server.portLost("fuzz");
        QCoreApplication::sendPostedEvents();
        require(!server.busy(), "a lost port ends the call");
        require(responses == expected, "each request is answered once, notifications never");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
