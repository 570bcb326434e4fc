// `veskor-cli serve` as a script's client runs it: JSON-RPC on its standard input and output,
// against the built-in gateway and against a simulated gateway on a pseudo-terminal of the
// test's own (reports, a port lost); every method, every error, and input that is no message.
#include "sim/gateway.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

// Prefers the binary that lies beside the test executable and falls back to the path compiled in
// as VESKOR_CLI_PATH. isExecutable() is also false for a file that does not exist, so a missing
// neighbour takes the fallback too.
QString cliPath()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/veskor-cli");
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral(VESKOR_CLI_PATH);
}

constexpr int kWaitMs = 20000; // a bound for a failure, never an expected duration

// Text that is not JSON, or is JSON but no object, comes back as an empty object. A bad line from
// the process therefore shows up as missing values in a test, not as a failure here.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// One serve process and its lines: answers by id, notifications in order.
class Served
{
public:
    // Does not wait for the process to start. If it cannot start, next() returns nullopt and the
    // first lookup in an answer fails the test.
    explicit Served(const QStringList &arguments)
    {
        m_cli.start(cliPath(), QStringList {QStringLiteral("serve")} + arguments);
    }
    // Closing standard input is what asks the process to end, as endsAtTheEndOfInput() checks.
    // kill() is for a process that does not leave by itself, so that a hung one does not outlive
    // its test.
    ~Served()
    {
        m_cli.closeWriteChannel();
        if (!m_cli.waitForFinished(kWaitMs))
            m_cli.kill();
    }

    // Adds the newline that ends a message, so `line` must hold none of its own. Tests that need
    // an unfinished line write through process() instead.
    void write(const QByteArray &line)
    {
        m_cli.write(line + '\n');
        m_cli.waitForBytesWritten(kWaitMs);
    }

    // The answer to a request of `method` with `params`.
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        // Ids count up from 1 within one process. Rows that write raw lines use id 1 as well, so
        // their answer has to be read before the first call().
        const int id = ++m_id;
        QJsonObject request {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        // Without parameters the key is left out altogether, so calls such as describe and
        // disconnect also exercise a request that has no "params".
        if (!params.isEmpty())
            request.insert("params", params);
        write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        return answerTo(id);
    }

    // Reads until the answer with this id comes, and returns an empty object if the process ends
    // or stays silent. The id is a QJsonValue because JSON-RPC allows strings too, as "lost" in
    // aPortLostDuringACallIsSaid().
    QJsonObject answerTo(const QJsonValue &id)
    {
        while (true) {
            const std::optional<QJsonObject> message = next();
            if (!message)
                return {};
            // An answer with a different id is dropped, not kept: requests whose answers matter
            // must be awaited in the order they are answered.
            if (message->contains("id") && message->value("id") == id)
                return *message;
            // Notifications that arrive ahead of the answer are kept for event(), so a test may
            // make the call first and ask for its events afterwards.
            if (!message->contains("id"))
                m_events.append(message->value("params").toObject());
        }
    }

    // The next notification of `type`.
    QJsonObject event(const QString &type)
    {
        while (true) {
            // Looks through the kept notifications before reading more, since answerTo() may
            // already have taken the wanted one off the pipe.
            for (qsizetype i = 0; i < m_events.size(); ++i) {
                // Taking it out makes a second request for the same type return the following one.
                // Notifications of other types stay where they are, so a test can ask for types in
                // a different order than they came.
                if (m_events[i].value("type") == type)
                    return m_events.takeAt(i);
            }
            const std::optional<QJsonObject> message = next();
            if (!message)
                return {};
            m_events.append(message->value("params").toObject());
        }
    }

    // Returns the next line of any kind, answer or notification, or nullopt when the process has
    // ended or nothing came within kWaitMs. Tests use it directly where the answer may carry no
    // usable id, or where the order of the answers is itself under test.
    std::optional<QJsonObject> next()
    {
        // A read may bring only part of a line, hence the loop. Asking canReadLine() before the
        // state lets lines still buffered be read after the process has exited, which the tests of
        // its ending rely on.
        while (!m_cli.canReadLine()) {
            if (m_cli.state() == QProcess::NotRunning || !m_cli.waitForReadyRead(kWaitMs))
                return std::nullopt;
        }
        return parse(QString::fromUtf8(m_cli.readLine()));
    }

    // For what the helpers do not offer: writing without a newline, closing the input, and reading
    // the exit code.
    QProcess &process() { return m_cli; }

private:
    QProcess m_cli;
    int m_id = 0;
    // The "params" of notifications already read but not yet asked for, oldest first.
    QList<QJsonObject> m_events;
};

// Gives 0 when the answer has no error, because missing keys read as empty objects. A request that
// wrongly succeeds, or gets no answer, thus fails a comparison with one of the negative codes.
int errorCode(const QJsonObject &answer)
{
    return answer.value("error").toObject().value("code").toInt();
}

QString errorMessage(const QJsonObject &answer)
{
    return answer.value("error").toObject().value("message").toString();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test, and each row, starts a serve process of its own, so neither a
// connection nor a subscription carries over.
class TestCliServe : public QObject
{
    Q_OBJECT

private slots:
    void describesTheSession()
    {
        // No --model is given, so the VT-5340 checked below is what the session takes by default.
        Served served({"--port", "sim"});
        const QJsonObject result = served.call("describe").value("result").toObject();
        QCOMPARE(result.value("model").toString(), QString("VT-5340"));
        QCOMPARE(result.value("line").toString(), QString("250000 8N2"));
        QCOMPARE(result.value("port").toString(), QString("sim"));
        QCOMPARE(result.value("connected").toBool(), true);
        QCOMPARE(result.value("server").toString(), QString("cli"));
        QVERIFY(!result.value("version").toString().isEmpty());
    }

    void sendsAFrame_data()
    {
        QTest::addColumn<QJsonValue>("frame");
        QTest::addColumn<QString>("reply");
        // The number of reply bytes expected for the frame: "01 00" is 2, and a frame that gets no
        // answer has 0.
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("hex") << QJsonValue("1B") << "01 00" << QJsonValue(2);
        QTest::newRow("0x, lower case") << QJsonValue("0x1b") << "01 00" << QJsonValue(2);
        // The same single byte as the two rows above, this time as a list of numbers: 0x1B is 27
        // in the JSON.
        QTest::newRow("array") << QJsonValue(QJsonArray {0x1B}) << "01 00" << QJsonValue(2);
        QTest::newRow("answers nothing") << QJsonValue("0B FF") << "" << QJsonValue(0);
    }

    void sendsAFrame()
    {
        QFETCH(QJsonValue, frame);
        QFETCH(QString, reply);
        QFETCH(QJsonValue, expected);
        Served served({"--port", "sim"});
        const QJsonObject result
            = served.call("send", {{"frame", frame}}).value("result").toObject();
        QCOMPARE(result.value("reply").toString(), reply);
        QCOMPARE(result.value("expected_reply_bytes"), expected);
        // A frame that expects no reply counts as complete as well, and still reports a round trip
        // above zero.
        QCOMPARE(result.value("complete").toBool(), true);
        QVERIFY(result.value("round_trip_ms").toDouble() > 0);
    }

    void commandsAreDecodedAsTheWindowDecodes_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QJsonValue>("decoded");
        // The register written before it reads back as its byte.
        QTest::newRow("register") << "VT-5340"
                                  << "cmdReadPortB"
                                  << "0E" << QJsonValue(0x5A);
        QTest::newRow("IOG time") << "VT-5340"
                                  << "extIogTimeRead"
                                  << "1D 0F" << QJsonValue(0);
        QTest::newRow("line state") << "VT-5120"
                                    << "cmdIo0Read"
                                    << "17" << QJsonValue(0);
        QTest::newRow("answers nothing") << "VT-5340"
                                         << "cmdReportsOff"
                                         << "08" << QJsonValue(QJsonValue::Null);
        QTest::newRow("other reply") << "VT-5340"
                                     << "cmdReadVersion"
                                     << "1B" << QJsonValue("01 00");
    }

    // Checks both directions of a named command: the frame built from its name, and the value read
    // out of the reply. `decoded` is a number, null where no reply belongs to the command, or the
    // reply as hex text.
    void commandsAreDecodedAsTheWindowDecodes()
    {
        QFETCH(QString, model);
        QFETCH(QString, name);
        QFETCH(QString, frame);
        QFETCH(QJsonValue, decoded);
        Served served({"--port", "sim", "--model", model});
        // Puts 0x5A into the register before the command under test, so the "register" row has a
        // value other than zero to read back. The frame shows the layout too: command byte 0D,
        // then the argument.
        if (model == "VT-5340") {
            QCOMPARE(served.call("command", {{"name", "cmdSetPortB"}, {"args", QJsonArray {0x5A}}})
                         .value("result")
                         .toObject()
                         .value("frame")
                         .toString(),
                     QString("0D 5A"));
        }
        const QJsonObject result
            = served.call("command", {{"name", name}}).value("result").toObject();
        QCOMPARE(result.value("frame").toString(), frame);
        // Compared as QJsonValue so that null and a missing key stay different: a result without
        // "decoded" is undefined and fails the row that expects null.
        QCOMPARE(result.value("decoded"), decoded);
    }

    void runsASequenceWithADifference()
    {
        Served served({"--port", "sim"});
        // The first two steps send the same frame and differ only in what they expect, so the
        // second has to fail. The third expects null, meaning no reply at all. That it still gets
        // a verdict shows that a difference does not stop the run.
        const QJsonArray steps {QJsonObject {{"frame", "1B"}, {"expect", "01 00"}},
                                QJsonObject {{"frame", "1B"}, {"expect", "01 01"}},
                                QJsonObject {{"frame", "08"}, {"expect", QJsonValue::Null}}};
        const QJsonObject result
            = served.call("sequence", {{"steps", steps}}).value("result").toObject();
        const QJsonArray results = result.value("results").toArray();
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].toObject().value("verdict").toString(), QString("match"));
        QCOMPARE(results[1].toObject().value("verdict").toString(), QString("differs"));
        QCOMPARE(results[1].toObject().value("came").toString(), QString("01 00"));
        QCOMPARE(results[2].toObject().value("verdict").toString(), QString("match"));
        const QJsonObject summary = result.value("summary").toObject();
        QCOMPARE(summary.value("frames").toInt(), 3);
        QCOMPARE(summary.value("matched").toInt(), 2);
        QCOMPARE(summary.value("differed").toInt(), 1);
    }

    void replaysASavedLog()
    {
        QTemporaryDir dir;
        QFile log(dir.filePath("session.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("VT-5340 log\nHEX---->: 1B\nHEX<----: 01 00\n\nHEX---->: 23\nHEX<----: 5A\n");
        // Closing flushes the text to disk before the other process opens the file.
        log.close();
        QFile bad(dir.filePath("bad.log"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("HEX---->: 1B\nHEX<----: zz\n");
        bad.close();
        Served served({"--port", "sim"});
        const QJsonObject result
            = served.call("replay", {{"path", log.fileName()}}).value("result").toObject();
        const QJsonArray results = result.value("results").toArray();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].toObject().value("line").toInt(), 2);
        QCOMPARE(results[0].toObject().value("verdict").toString(), QString("match"));
        QCOMPARE(results[1].toObject().value("line").toInt(), 5);
        QCOMPARE(results[1].toObject().value("verdict").toString(), QString("differs"));
        const QJsonObject refused = served.call("replay", {{"path", bad.fileName()}});
        QCOMPARE(errorCode(refused), -32003);
        QVERIFY2(errorMessage(refused).contains("line 2"), qPrintable(errorMessage(refused)));
        // A directory and a missing file get the same code as a log that cannot be read as one.
        QCOMPARE(errorCode(served.call("replay", {{"path", dir.path()}})), -32003);
        QCOMPARE(errorCode(served.call("replay", {{"path", dir.filePath("none")}})), -32003);
    }

    // Each row is one raw line, the error code it must get, and a piece of text the message must
    // contain. The piece names the offending part, so a row cannot pass on the right code given
    // for another reason.
    void refusesBadRequests_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed JSON") << QByteArray("{\"jsonrpc\":") << -32700 << "parse error";
        // Valid JSON, but no request: this separates -32600 from the -32700 of text that does not
        // parse.
        QTest::newRow("a bare value") << QByteArray("42") << -32600 << "not a JSON object";
        QTest::newRow("batch") << QByteArray(
            "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"describe\"}]")
                               << -32600 << "batch";
        QTest::newRow("no version")
            << QByteArray("{\"id\":1,\"method\":\"describe\"}") << -32600 << "jsonrpc";
        QTest::newRow("method not a string")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":7}") << -32600 << "method";
        QTest::newRow("unknown method")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"jump\"}") << -32601 << "jump";
        QTest::newRow("params not an object")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"send\",\"params\":[1]}")
            << -32602 << "params";
        // Wraps the parameters in an otherwise valid request, so that they are the one thing wrong
        // with the line.
        const auto send = [](const char *params) {
            return QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"send\",\"params\":")
                + params + "}";
        };
        QTest::newRow("frame not hex") << send("{\"frame\":\"1G\"}") << -32602 << "frame";
        QTest::newRow("frame odd digits") << send("{\"frame\":\"1B0\"}") << -32602 << "frame";
        QTest::newRow("frame empty") << send("{\"frame\":\"\"}") << -32602 << "frame";
        QTest::newRow("frame a number") << send("{\"frame\":27}") << -32602 << "frame";
        QTest::newRow("frame byte over 255") << send("{\"frame\":[256]}") << -32602 << "frame";
        // 1025 times two hex digits make 2050 characters, or 1025 bytes: one more than the limit
        // of 1024 named in the message. The digits themselves are valid, so the length alone is
        // refused.
        QTest::newRow("frame too long")
            << send(("{\"frame\":\"" + QByteArray(qsizetype {1025} * 2, 'A') + "\"}").constData())
            << -32602 << "1024";
        QTest::newRow("timeout a string")
            << send("{\"frame\":\"1B\",\"timeout_ms\":\"5\"}") << -32602 << "timeout_ms";
        QTest::newRow("timeout zero")
            << send("{\"frame\":\"1B\",\"timeout_ms\":0}") << -32602 << "timeout_ms";
        const auto command = [](const char *params) {
            return QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"command\",\"params\":")
                + params + "}";
        };
        QTest::newRow("unknown command")
            << command("{\"name\":\"cmdFly\"}") << -32602 << "unknown command: cmdFly";
        // cmdIo0Read works under --model VT-5120 in the decoding test. Here the session runs the
        // default model, for which the name is unknown.
        QTest::newRow("the other model's command")
            << command("{\"name\":\"cmdIo0Read\"}") << -32602 << "unknown command: cmdIo0Read";
        QTest::newRow("missing argument")
            << command("{\"name\":\"cmdSetPortB\"}") << -32602 << "cmdSetPortB takes 1";
        // Arguments may also be given as hex text. "00" is one byte, and one is already too many
        // for a command that takes none.
        QTest::newRow("argument too many")
            << command("{\"name\":\"cmdReadPinB\",\"args\":\"00\"}") << -32602 << "takes 0";
        QTest::newRow("name not a string") << command("{\"name\":5}") << -32602 << "name";
        QTest::newRow("steps not a list")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"sequence\",\"params\":"
                          "{\"steps\":{}}}")
            << -32602 << "steps";
        // The message gives the position of the faulty step, counted from 0.
        QTest::newRow("step without frame")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"sequence\",\"params\":"
                          "{\"steps\":[{\"expect\":\"01\"}]}}")
            << -32602 << "steps\"[0]";
        QTest::newRow("unknown event")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"subscribe\",\"params\":"
                          "{\"events\":[\"sunrise\"]}}")
            << -32602 << "events";
        QTest::newRow("connect without port")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"connect\",\"params\":{}}")
            << -32602 << "port";
        // Refused because the test starts the process with --port sim, so a port is open before
        // this line arrives.
        QTest::newRow("already connected")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"connect\",\"params\":"
                          "{\"port\":\"sim\"}}")
            << -32001 << "already connected";
    }

    void refusesBadRequests()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, code);
        QFETCH(QString, message);
        Served served({"--port", "sim"});
        served.write(line);
        // Read with next() because a malformed line has no id to wait for. It also takes the
        // answer off the pipe before call() below uses id 1, the id most rows carry.
        const std::optional<QJsonObject> answer = served.next();
        QVERIFY(answer);
        QCOMPARE(errorCode(*answer), code);
        QVERIFY2(errorMessage(*answer).contains(message), qPrintable(errorMessage(*answer)));
        // The session is as it was: the next request is served on the same port.
        QCOMPARE(served.call("send", {{"frame", "1B"}}).value("result").toObject().value("reply"),
                 QJsonValue("01 00"));
    }

    void connectsAndDisconnects()
    {
        // Started without a port, the session runs but is not connected: describe is answered,
        // while send is refused with -32004.
        Served served({});
        QCOMPARE(served.call("describe").value("result").toObject().value("connected"),
                 QJsonValue(false));
        QCOMPARE(errorCode(served.call("send", {{"frame", "1B"}})), -32004);
        QCOMPARE(errorCode(served.call("connect", {{"port", "/nonexistent/tty"}})), -32001);
        // Neither failed connect may leave a port open, or the valid connect that follows would be
        // refused as already connected.
        QCOMPARE(errorCode(served.call("connect", {{"port", "sim"}, {"model", "VT-9"}})), -32602);
        const QJsonObject connected
            = served.call("connect", {{"port", "sim"}, {"model", "VT-5120"}})
                  .value("result")
                  .toObject();
        QCOMPARE(connected.value("connected"), QJsonValue(true));
        QCOMPARE(connected.value("line"), QJsonValue("115200 8N2"));
        QCOMPARE(served.call("disconnect").value("result").toObject().value("connected"),
                 QJsonValue(false));
        // Disconnecting again is not an error; it reports the same state.
        QCOMPARE(served.call("disconnect").value("result").toObject().value("connected"),
                 QJsonValue(false));
        QCOMPARE(errorCode(served.call("command", {{"name", "cmdReadVersion"}})), -32004);
    }

    void timesOutWithWhatCame()
    {
        // Declared before Served, so it is destroyed after it: the process is gone before its
        // pseudo-terminal is.
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        Served served({"--port", QString::fromStdString(gateway.devicePath())});
        // The answer shows that the port is open before the gateway is silenced, so the error
        // below comes from the send and not from connecting.
        QVERIFY(served.call("describe").value("result").toObject().value("connected").toBool());
        gateway.setReplyEnabled(false);
        const QJsonObject answer = served.call("send", {{"frame", "1B"}, {"timeout_ms", 50}});
        QCOMPARE(errorCode(answer), -32002);
        QCOMPARE(answer.value("error").toObject().value("data").toObject().value("reply"),
                 QJsonValue(""));
    }

    void notifiesFramesReportsAndALostPort()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        Served served({"--port", QString::fromStdString(gateway.devicePath())});
        const QJsonObject subscribed = served.call(
            "subscribe", {{"events", QJsonArray {"frame", "read", "report", "port_lost"}}});
        QCOMPARE(subscribed.value("result").toObject().value("events").toArray().size(), 4);
        served.call("send", {{"frame", "1B"}});
        QCOMPARE(served.event("frame").value("bytes"), QJsonValue("1B"));
        QCOMPARE(served.event("read").value("bytes"), QJsonValue("01 00"));
        // A report nobody asked for: E0 leads, then the code 17 and the value 5A. The notification
        // splits them and adds the name of the command the code belongs to.
        gateway.send({0xE0, 0x17, 0x5A});
        const QJsonObject report = served.event("report");
        QCOMPARE(report.value("code"), QJsonValue("17"));
        QCOMPARE(report.value("value"), QJsonValue("5A"));
        QCOMPARE(report.value("name"), QJsonValue("cmdReadPinB"));
        gateway.unplug();
        // Waiting for port_lost first makes the send below find no open port, hence -32004. A send
        // already under way when the port goes gets -32005 instead, as the next test shows.
        QVERIFY(!served.event("port_lost").value("reason").toString().isEmpty());
        QCOMPARE(errorCode(served.call("send", {{"frame", "1B"}})), -32004);
    }

    void aPortLostDuringACallIsSaid()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        Served served({"--port", QString::fromStdString(gateway.devicePath())});
        QVERIFY(served.call("describe").value("result").toObject().value("connected").toBool());
        gateway.setReplyEnabled(false);
        // Written raw because call() would block until the answer, and the port has to be lost in
        // between. The timeout of 600000 ms is ten minutes, far beyond kWaitMs, so the answer
        // cannot be a timeout.
        served.write(
            R"({"jsonrpc":"2.0","id":"lost","method":"send","params":{"frame":"1B","timeout_ms":600000}})");
        // Unplugging before the frame has arrived could lose the port ahead of the call instead of
        // during it.
        QVERIFY(gateway.waitForReceived(1, kWaitMs));
        gateway.unplug();
        const QJsonObject answer = served.answerTo("lost");
        QCOMPARE(errorCode(answer), -32005);
        QVERIFY2(errorMessage(answer).contains("Port lost"), qPrintable(errorMessage(answer)));
        QCOMPARE(served.call("describe").value("result").toObject().value("connected"),
                 QJsonValue(false));
    }

    void endsAtTheEndOfInput()
    {
        Served served({"--port", "sim"});
        // A last message without its newline is served too.
        served.process().write(
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"send\",\"params\":{\"frame\":\"1B\"}}");
        served.process().closeWriteChannel();
        QVERIFY(served.answerTo(1).contains("result"));
        QVERIFY(served.process().waitForFinished(kWaitMs));
        QCOMPARE(served.process().exitCode(), 0);
    }

    void closesOnAMessageTooLong()
    {
        Served served({"--port", "sim"});
        // One byte more than 1024 * 1024, and no newline. The refusal therefore has to come while
        // the line is still unfinished.
        served.process().write(QByteArray(1048577, ' '));
        const std::optional<QJsonObject> answer = served.next();
        QVERIFY(answer);
        QCOMPARE(errorCode(*answer), -32600);
        QCOMPARE(errorMessage(*answer), QString("message too long"));
        // The input is still open here, so the process must end by itself, and with 2 instead of
        // the 0 of a normal end of input.
        QVERIFY(served.process().waitForFinished(kWaitMs));
        QCOMPARE(served.process().exitCode(), 2);
    }

    void answersAFloodInOrder()
    {
        Served served({"--port", "sim"});
        constexpr int kRequests = 2000;
        QByteArray flood;
        for (int id = 1; id <= kRequests; ++id)
            flood += "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id)
                + ",\"method\":\"send\",\"params\":{\"frame\":\"1B\"}}\n";
        // This only queues the bytes. They go out while next() waits, so answers are read as later
        // requests are still being written and neither pipe can fill up and block both sides.
        served.process().write(flood);
        for (int id = 1; id <= kRequests; ++id) {
            const std::optional<QJsonObject> answer = served.next();
            QVERIFY(answer);
            // next() takes the lines as they come, so the id has to match the position. answerTo()
            // would skip over answers out of turn and hide a wrong order.
            QCOMPARE(answer->value("id").toInt(), id);
            QCOMPARE(answer->value("result").toObject().value("reply"), QJsonValue("01 00"));
        }
    }
};

// Creates a QCoreApplication without a GUI, so no display is needed; cliPath() needs the
// application object for its directory.
QTEST_GUILESS_MAIN(TestCliServe)
#include "test_cli_serve.moc"
