// The Telnet session's part of a connection that is up, on one end of a socket pair: what the
// reader hands on as data and what it answers the server, and where it gives up on a server
// that takes none of the answers.
#include "fd/unique_fd.h"
#include "link/telnet_session.h"

#include <QTest>
#include <sys/socket.h>
#include <vector>

using namespace veskor;
using namespace veskor::net;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SocketPair
{
    UniqueFd ours; // the session's side
    UniqueFd server;
};

SocketPair socketPair()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What has reached the server so far; a socket pair delivers what was sent at once.
QByteArray drain(int fd)
{
    QByteArray out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        out.append(buffer, n);
    return out;
}

} // namespace

class TestLinkTelnetSession : public QObject
{
    Q_OBJECT

private slots:
    // Each read as the reader takes it from the socket; the data handed on and the answers
    // sent, whatever cut the server's bytes.
    void received_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("answers");
        const auto hex = [](const char *text) {
            return QByteArray::fromHex(text);
        };
        QTest::newRow("an unknown option asked of us is refused")
            << QList {hex("fffd63")} << QByteArray() << hex("fffc63");
        QTest::newRow("an unknown option offered is refused")
            << QList {hex("fffb63")} << QByteArray() << hex("fffe63");
        QTest::newRow("refusals of what is off need no answer")
            << QList {hex("fffc63fffe63")} << QByteArray() << QByteArray();
        QTest::newRow("data around a request stays data, in order")
            << QList {hex("41fffd6342")} << hex("4142") << hex("fffc63");
        QTest::newRow("a request cut between reads is answered once whole")
            << QList {hex("41ff"), hex("fd"), hex("6342")} << hex("4142") << hex("fffc63");
        QTest::newRow("a line state notification needs nothing")
            << QList {hex("fffa2c6a00fff041")} << hex("41") << QByteArray();
        QTest::newRow("a doubled ff is one data byte")
            << QList {hex("ff"), hex("ff42")} << hex("ff42") << QByteArray();
    }
    void received()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, answers);
        const SocketPair pair = socketPair();
        QVERIFY(pair.ours && pair.server);
        TelnetSession session;
        QByteArray handedOn;
        for (const QByteArray &read : reads) {
            Bytes bytes(read.begin(), read.end());
            const PortIo io = session.received(pair.ours.get(), bytes);
            QVERIFY(io.status == PortIo::Status::Moved || io.status == PortIo::Status::WouldBlock);
            handedOn.append(reinterpret_cast<const char *>(bytes.data()),
                            static_cast<qsizetype>(io.bytes));
        }
        QCOMPARE(handedOn.toHex(' '), data.toHex(' '));
        QCOMPARE(drain(pair.server.get()).toHex(' '), answers.toHex(' '));
    }

    // A socket that takes nothing: every answer stays owed, and the connection is given up
    // only once more than kMaxOwed bytes of them wait.
    void answersOwedBeyondTheBound_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("lost");
        constexpr int kWithin = static_cast<int>(TelnetSession::kMaxOwed / 3);
        QTest::newRow("just within the bound") << kWithin << false;
        QTest::newRow("one answer past it") << kWithin + 1 << true;
    }
    void answersOwedBeyondTheBound()
    {
        QFETCH(int, requests);
        QFETCH(bool, lost);
        SocketPair pair = socketPair();
        QVERIFY(pair.ours && pair.server);
        QCOMPARE(::shutdown(pair.ours.get(), SHUT_WR), 0);
        TelnetSession session;
        Bytes flood;
        for (int i = 0; i < requests; ++i)
            flood.insert(flood.end(), {0xFF, 0xFD, 0x63}); // DO an option we refuse
        const PortIo io = session.received(pair.ours.get(), flood);
        QCOMPARE(io.status == PortIo::Status::Lost, lost);
        if (lost) {
            QVERIFY2(io.why.find("reads none of the answers") != std::string::npos, io.why.c_str());
            QVERIFY2(io.why.find(std::to_string(3 * requests) + " bytes") != std::string::npos,
                     io.why.c_str());
        }
    }
};

QTEST_APPLESS_MAIN(TestLinkTelnetSession)
#include "test_link_telnet_session.moc"
