// A gateway on another machine: the real window, the simulated gateway on its pseudo-terminal,
// and Debian's ser2net in front of it on 127.0.0.1, reached as rfc2217://HOST:PORT (or
// tcp://HOST:PORT) typed into the port selector.

#include "app/log_view.h"
#include "e2e_fixture.h"
#include "fields/mask_edit.h"
#include "flood_server.h"
#include "loopback_socket.h"
#include "ser2net_server.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

using namespace veskor;

namespace {

// Types `name` into the port selector and presses "Connect"; true once the port has been
// reached and set (the window reads "Disconnect" from the press on).
bool connectTo(E2eFixture &f, const QString &name)
{
    f.form().ComboBox1->setEditText(name);
    QTest::mouseClick(f.form().Button1, Qt::LeftButton);
    return f.form().Button1->text() == QLatin1String("Disconnect")
        && QTest::qWaitFor([&] { return !f.form().connection().IsConnecting(); }, 15000)
        && f.form().Button1->text() == QLatin1String("Disconnect");
}

bool connectTo(E2eFixture &f, const Ser2net &server)
{
    return connectTo(f, QString::fromStdString(server.name()));
}

QString hexLine(const char *prefix, const QByteArray &bytes)
{
    return QString::fromLatin1(prefix) + ' ' + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The bytes of the log's "HEX<----:" lines, in order.
QByteArray receivedBytes(const QStringList &log)
{
    QByteArray out;
    for (const QString &line : log) {
        if (line.startsWith(QLatin1String("HEX<----:")))
            out += QByteArray::fromHex(line.mid(10).toLatin1());
    }
    return out;
}

// Follows a source's stream pattern (00 01 ... FF 00 ...) through the log as it grows: each
// byte logged must be the next of the pattern, and each "Lost N received bytes" line moves the
// pattern on by N, so that at the end every byte sent is either logged, in order, or counted.
struct StreamAccount
{
    std::size_t nextLine = 0;
    std::uint64_t accounted = 0; // logged or counted as lost
    std::uint64_t lost = 0;
    QString fault; // the first line that breaks the stream

    void update(const LogView &log)
    {
        for (; nextLine < log.lineCount(); ++nextLine) {
            const QString line = log.lineAt(nextLine);
            if (line.startsWith(QLatin1String("HEX<----: "))) {
                for (const char byte : QByteArray::fromHex(line.mid(10).toLatin1())) {
                    if (static_cast<uint8_t>(byte) != static_cast<uint8_t>(accounted)
                        && fault.isEmpty())
                        fault = QString("line %1 breaks the stream: %2").arg(nextLine).arg(line);
                    ++accounted;
                }
            } else if (line.startsWith(QLatin1String("Lost "))) {
                const std::uint64_t count = line.section(' ', 1, 1).toULongLong();
                accounted += count;
                lost += count;
            }
        }
    }
};

// How long the window's event loop takes to run a zero timer, the worst of `rounds`, in
// milliseconds; -1 when one never came.
qint64 worstZeroTimer(int rounds)
{
    qint64 worst = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        qint64 firedAfter = -1;
        QTimer::singleShot(0, [&] { firedAfter = clock.elapsed(); });
        if (!QTest::qWaitFor([&] { return firedAfter >= 0; }, 60000))
            return -1;
        worst = std::max(worst, firedAfter);
    }
    return worst;
}

} // namespace

class TestE2eNetwork : public QObject
{
    Q_OBJECT

private slots:
    // The line as the gateway behind the server sees it: set from here, as on a local port.
    void lineSettingsSeenByTheDevice_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<uint>("baud");
        QTest::newRow("VT-5120") << 1 << 115200u;
        QTest::newRow("VT-5340") << 2 << 250000u;
    }
    void lineSettingsSeenByTheDevice()
    {
        QFETCH(int, model);
        QFETCH(uint, baud);
        E2eFixture f(static_cast<vtsim::Model>(model));
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());
        const vtsim::LineSettings line = f.sim().lineSettings();
        QCOMPARE(line.baud, baud);
        QCOMPARE(line.dataBits, 8);
        QVERIFY(!line.parity);
        QVERIFY(line.twoStopBits);
        QVERIFY(!line.rtsCts);
        QVERIFY(!line.xonXoff);
        QVERIFY(f.sim().lineMatches());
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.log().isEmpty());
    }

    // Every button of the VT-5340 page through the server, in a session's order: the ports
    // set, read back and decoded into their fields (0xFF replies among them), the PG and IOG
    // commands, the IOG time read back.
    void everyCommandOfThePage()
    {
        E2eFixture f;
        for (const vtsim::PortIndex port : {vtsim::PortB, vtsim::PortC, vtsim::PortD})
            f.sim().setPortInput(port, 0x00);
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());

        struct Step
        {
            const char *button;
            const char *field; // set before the press, or decoded from the reply
            const char *text;
            QByteArray frame;
            QByteArray reply;
        };
        const Step steps[] = {
            {"Button39", "MaskEdit7", "11110000", frameBytes({0x0B, 0xF0}), {}},
            {"Button41", "MaskEdit8", "10100101", frameBytes({0x0D, 0xA5}), {}},
            {"Button44", "MaskEdit10", "11111111", frameBytes({0x0F, 0xFF}), {}},
            {"Button46", "MaskEdit11", "11111111", frameBytes({0x11, 0xFF}), {}},
            {"Button49", "MaskEdit13", "00001111", frameBytes({0x13, 0x0F}), {}},
            {"Button51", "MaskEdit14", "00111100", frameBytes({0x15, 0x3C}), {}},
            {"Button38", "MaskEdit7", "11110000", frameBytes({0x0C}), frameBytes({0xF0})},
            {"Button40", "MaskEdit8", "10100101", frameBytes({0x0E}), frameBytes({0xA5})},
            {"Button42", "MaskEdit9", "10100000", frameBytes({0x17}), frameBytes({0xA0})},
            {"Button43", "MaskEdit10", "11111111", frameBytes({0x10}), frameBytes({0xFF})},
            {"Button45", "MaskEdit11", "11111111", frameBytes({0x12}), frameBytes({0xFF})},
            {"Button47", "MaskEdit12", "11111111", frameBytes({0x18}), frameBytes({0xFF})},
            {"Button48", "MaskEdit13", "00001111", frameBytes({0x14}), frameBytes({0x0F})},
            {"Button50", "MaskEdit14", "00111100", frameBytes({0x16}), frameBytes({0x3C})},
            {"Button52", "MaskEdit15", "00001100", frameBytes({0x19}), frameBytes({0x0C})},
            {"Button73", nullptr, nullptr, frameBytes({0x1C}), {}},
            {"Button74", nullptr, nullptr, frameBytes({0x1D, 0x0A}), {}},
            {"Button75", nullptr, nullptr, frameBytes({0x1D, 0x0B}), {}},
            {"Button76", nullptr, nullptr, frameBytes({0x1D, 0x0C}), {}},
            {"Button77", nullptr, nullptr, frameBytes({0x1D, 0x0D}), {}},
            {"Button78", "MaskEdit17", "FF", frameBytes({0x1D, 0x0E, 0xFF}), {}},
            {"Button79", nullptr, nullptr, frameBytes({0x1D, 0x0F}), frameBytes({0xFF})},
        };
        QStringList expectedLog;
        for (const Step &step : steps) {
            auto *field = step.field ? f.find<MaskEdit>(step.field) : nullptr;
            if (field)
                field->setText(step.reply.isEmpty() ? QString::fromLatin1(step.text) : QString());
            f.click(step.button);
            QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(step.frame.size()))),
                     step.frame);
            expectedLog << hexLine("HEX---->:", step.frame);
            if (!step.reply.isEmpty()) {
                expectedLog << hexLine("HEX<----:", step.reply);
                if (field)
                    QTRY_COMPARE(field->text(), QString::fromLatin1(step.text));
                else
                    expectedLog << "IOG_Time is set to approximately 0.0958 us";
            }
            QVERIFY(f.waitForLog(int(expectedLog.size())));
            QCOMPARE(f.log(), expectedLog);
        }
        QCOMPARE(f.sim().state().ports[vtsim::PortD].ddr, uint8_t(0x0F));
        QVERIFY(f.boxes.isEmpty());
    }

    // Bytes of the gateway that look like the server's protocol, 0xFF among them, are data:
    // logged exactly, and decoded when they answer a read.
    void repliesWithFfBytes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("pin");
        QTest::newRow("FF") << frameBytes({0xFF}) << "11111111";
        QTest::newRow("FF FF, the first counts") << frameBytes({0xFF, 0xFF}) << "11111111";
        QTest::newRow("Telnet commands as data")
            << frameBytes({0xFF, 0xFB, 0x01, 0xFF, 0xFA, 0x2C, 0x65, 0xFF, 0xF0}) << "11111111";
        QTest::newRow("FF after another byte") << frameBytes({0x7E, 0xFF}) << "01111110";
    }
    void repliesWithFfBytes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, pin);
        E2eFixture f;
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());
        f.sim().scriptReply(std::vector<uint8_t>(reply.begin(), reply.end()));
        f.click("Button42");
        QTRY_COMPARE(receivedBytes(f.log()).toHex(' '), reply.toHex(' '));
        QCOMPARE(f.find<MaskEdit>("MaskEdit9")->text(), pin);
        QCOMPARE(toQByteArray(f.takeReceived(1)), frameBytes({0x17}));
        QCOMPARE(f.sim().received().size(), std::size_t(1)); // the command alone, undoubled
    }

    // The gateway floods; every byte it sent through the server is logged once, in order.
    void floodThroughTheServer()
    {
        E2eFixture f;
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());
        f.sim().clearSent();
        f.sim().setFlood(2'000'000);
        QVERIFY(QTest::qWaitFor([&] { return f.sim().sentCount() >= std::size_t {256} * 1024; },
                                60000));
        f.sim().setFlood(0);
        QVERIFY(QTest::qWaitFor([&] { return f.sim().unsentCount() == 0; }, 10000));
        const std::vector<uint8_t> sent = f.sim().sent();
        QTRY_COMPARE_WITH_TIMEOUT(receivedBytes(f.log()).size(), qsizetype(sent.size()), 60000);
        QCOMPARE(receivedBytes(f.log()), toQByteArray(sent));
        QVERIFY(f.boxes.isEmpty());
    }

    // The server stops mid-session: handled as a local port that went away.
    void serverStoppedMidSession()
    {
        E2eFixture f;
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());
        server.stop();
        QTRY_COMPARE(f.boxes, QStringList {"Потеряна связь с портом"});
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QCOMPARE(f.log().size(), 1);
        QVERIFY2(f.log().at(0).startsWith("Port lost: " + QString::fromStdString(server.name())),
                 qPrintable(f.log().at(0)));
    }

    // Addresses that lead nowhere: "Disconnect" while the attempt runs, then the open box,
    // "Connect" again and one log line saying why.
    void unreachableAddress_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("refused") << "refused"
                                 << "the connection was refused";
        QTest::newRow("unresolvable") << "rfc2217://vt-gateway.invalid:2217"
                                      << "the host was not found";
        QTest::newRow("not an address") << "rfc2217://vt-gateway"
                                        << "not a network port name";
    }
    void unreachableAddress()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        E2eFixture f;
        const LoopbackSocket closed(false); // nothing listens on its port
        if (name == "refused")
            name = QString("rfc2217://127.0.0.1:%1").arg(closed.port());
        QVERIFY(!connectTo(f, name));
        QTRY_COMPARE(f.boxes, QStringList {"Ошибка открытия порта"});
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QCOMPARE(f.log().size(), 1);
        QVERIFY2(f.log().at(0).startsWith("Cannot open " + name) && f.log().at(0).contains(why),
                 qPrintable(f.log().at(0)));
    }

    // While the server has not answered, each way of ending the connection ends the attempt
    // at once, with no box; after Disconnect the next Connect works.
    void endWhileConnecting_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Disconnect") << "Disconnect";
        QTest::newRow("Hardware menu") << "VT53401";
        QTest::newRow("Exit") << "Exit1";
    }
    void endWhileConnecting()
    {
        QFETCH(QString, how);
        E2eFixture f;
        const LoopbackSocket silent(true); // listens, never answers
        f.form().ComboBox1->setEditText(QString("rfc2217://127.0.0.1:%1").arg(silent.port()));
        QTest::mouseClick(f.form().Button1, Qt::LeftButton);
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
        QTRY_VERIFY(silent.clientWaiting());
        QVERIFY(f.form().connection().IsConnecting());
        f.click("Button42"); // waits for the connection, and goes nowhere
        if (how == "Disconnect")
            QTest::mouseClick(f.form().Button1, Qt::LeftButton);
        else
            f.find<QAction>(qPrintable(how))->trigger();
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().connection().IsConnecting());
        QVERIFY(!f.form().connection().WorkersRunning());
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.log().isEmpty());
        if (how != "Disconnect")
            return;
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::Rfc2217);
        QVERIFY2(connectTo(f, server), server.output().c_str());
        f.click("Button42");
        QCOMPARE(toQByteArray(f.takeReceived(1)), frameBytes({0x17}));
    }

    // rfc2217:// typed for a raw TCP port of the server: nothing reaches the gateway (the
    // Telnet requests would be commands to it, Reset Device among them), the settings box and
    // a log line that names tcp://.
    void rfc2217ForARawTcpPort()
    {
        E2eFixture f;
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::RawTcp, "250000n82");
        QVERIFY(!connectTo(f, QString("rfc2217://127.0.0.1:%1").arg(server.port())));
        QTRY_COMPARE(f.boxes, QStringList {"Ошибка получения параметров порта"});
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.log().size(), 1);
        QVERIFY2(f.log().at(0).contains("it started no Telnet negotiation within 3 s")
                     && f.log().at(0).contains("tcp://HOST:PORT"),
                 qPrintable(f.log().at(0)));
        QCOMPARE(f.sim().received().size(), std::size_t(0));
    }

    // A source on the network far faster than the log (a mistyped port on a fast host): the
    // window goes on answering, its timers run, Disconnect ends the connection at once, and
    // every byte received is logged in order or counted in a "Lost N received bytes" line.
    void fastSourceKeepsTheWindowAnswering_data()
    {
        QTest::addColumn<qulonglong>("limit"); // what the source sends in all
        QTest::newRow("Disconnect during the flood") << qulonglong(UINT64_MAX);
        QTest::newRow("the flood to its end") << qulonglong(std::uint64_t {48} << 20);
    }
    void fastSourceKeepsTheWindowAnswering()
    {
        QFETCH(qulonglong, limit);
        E2eFixture f;
        // The source's guard: short while it floods until Disconnect, long when every byte
        // must get through to a window that takes them slowly.
        FloodServer source(limit, std::chrono::seconds(limit == UINT64_MAX ? 60 : 300));
        QVERIFY(connectTo(f, QString::fromStdString(source.name())));
        f.click("Button42"); // the source starts once spoken to
        QVERIFY(
            QTest::qWaitFor([&] { return source.sent() >= (std::uint64_t {16} << 20); }, 30000));
        // The log's own budget for a stall is 10 ms; this bound only tells a window that
        // answers from one that waits for the flood to end.
        const qint64 worst = worstZeroTimer(20);
        qInfo("zero timer under the flood: worst %lld ms of 20, %llu MiB sent by then",
              static_cast<long long>(worst), static_cast<unsigned long long>(source.sent() >> 20));
        QVERIFY2(worst >= 0 && worst < 1000, qPrintable(QString::number(worst)));
        StreamAccount account;
        if (limit != UINT64_MAX) {
            QElapsedTimer flow;
            flow.start();
            const bool all = QTest::qWaitFor(
                [&] {
                    account.update(*f.form().Memo1);
                    return account.accounted >= limit;
                },
                120000);
            QVERIFY2(all,
                     qPrintable(QString("%1 of %2 bytes logged or counted, %3 of them lost; %4")
                                    .arg(account.accounted)
                                    .arg(source.sent())
                                    .arg(account.lost)
                                    .arg(account.fault)));
            QCOMPARE(account.accounted, std::uint64_t(limit));
            qInfo("the rest of the flood taken in %lld ms", static_cast<long long>(flow.elapsed()));
        }
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(f.form().Button1, Qt::LeftButton);
        const qint64 disconnectMs = clock.elapsed();
        QCOMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.state().hPort, kInvalidHandle);
        QVERIFY(!f.form().connection().WorkersRunning());
        QTRY_VERIFY(source.clientGone());
        account.update(*f.form().Memo1);
        qInfo("Disconnect took %lld ms; %llu MiB logged or counted, %llu MiB of it lost",
              static_cast<long long>(disconnectMs),
              static_cast<unsigned long long>(account.accounted >> 20),
              static_cast<unsigned long long>(account.lost >> 20));
        QVERIFY2(account.fault.isEmpty(), qPrintable(account.fault));
        QVERIFY(account.accounted > 0);
        QVERIFY(account.accounted <= source.sent());
        QVERIFY(f.boxes.isEmpty());
    }

    // A raw TCP port of the server: its configuration sets the line, the log says so once,
    // and the page works as on any port.
    void rawTcpPort()
    {
        E2eFixture f;
        f.sim().setPortInput(vtsim::PortB, 0x5A);
        Ser2net server(f.sim().devicePath(), Ser2net::Kind::RawTcp, "250000n82");
        QVERIFY2(connectTo(f, server), server.output().c_str());
        QVERIFY(f.waitForLog(1));
        QVERIFY2(f.log().at(0).startsWith(QString::fromStdString(server.name())
                                          + ": a raw TCP port, no line control"),
                 qPrintable(f.log().at(0)));
        f.click("Button42");
        QTRY_COMPARE(f.find<MaskEdit>("MaskEdit9")->text(), QString("01011010"));
        QCOMPARE(f.log().mid(1), (QStringList {"HEX---->: 17", "HEX<----: 5A"}));
        QVERIFY(f.boxes.isEmpty());
    }
};

QTEST_MAIN(TestE2eNetwork)
#include "test_e2e_network.moc"
