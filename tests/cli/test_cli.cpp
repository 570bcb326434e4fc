// veskor-cli as a user runs it, without a display: a session saved from the real window
// replayed against the built-in gateway; scripts against a simulated gateway on a pty that
// answers as before, differently or not at all; ports that cannot be opened; bad usage; send;
// and a run stopped by a signal that gives the port back.
#include "e2e_fixture.h"
#include "fields/mask_edit.h"
#include "flood_server.h"
#include "link/serial_port.h"
#include "replay/script.h"
#include "sanitizers.h"
#include "ser2net_server.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

// The tool next to this test when it was copied out of the tree (the unprivileged run of
// ./test), else the one built with it.
QString cliPath()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/veskor-cli");
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral(VESKOR_CLI_PATH);
}

constexpr int kWaitMs = 20000; // a bound for a failure, never an expected duration

struct Run
{
    int code = -1;
    QStringList out; // standard output, line by line
    QString err;
};

QProcess *startCli(QProcess &cli, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    cli.setProcessEnvironment(environment);
    cli.start(cliPath(), arguments);
    return &cli;
}

Run finish(QProcess &cli)
{
    Run run;
    if (!cli.waitForFinished(kWaitMs) || cli.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = cli.exitCode();
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    run.out = out.isEmpty() ? QStringList() : out.chopped(out.endsWith('\n') ? 1 : 0).split('\n');
    run.err = QString::fromLocal8Bit(cli.readAllStandardError());
    return run;
}

Run runCli(const QStringList &arguments)
{
    QProcess cli;
    startCli(cli, arguments);
    return finish(cli);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// Known frames of the gateway and its replies, as the log writes them.
const QByteArray kScript = "HEX---->: 1B\n"
                           "HEX<----: 01 00\n"
                           "Answer decoded\n"
                           "HEX---->: 20\n"
                           "HEX---->: 22 A0\n"
                           "HEX<----: 0F\n"
                           "HEX---->: 21\n"
                           "HEX---->: 1E\n"
                           "HEX<----: 00 00\n"
                           "HEX<----: 12 34\n";

using Prepare = std::function<void(vtsim::Gateway &)>;

// A script of kBigScriptBytes: a frame, lines the replay passes over, frames.
constexpr qint64 kBigScriptBytes = kUnderSanitizer ? qint64 {256} << 20 : qint64 {2} << 30;
constexpr int kBigScriptWaitMs = 600'000; // a bound for a failure: reading takes seconds
// The peak memory of a replay of it: that of a small script, far below the file. Under the
// sanitizers freed memory waits in quarantine and shadow memory is mapped, so the bound holds
// in the plain builds only; there the file is smaller too, as every byte costs them more.
constexpr long kBoundedKiB = 96L * 1024;

// A named pipe with a writer from the start (`keepOpen`, returned), so that a reader that
// opens it early reads on rather than meeting its end.
int makePipe(const QString &path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return -1;
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Writes the script into the pipe: a frame, kBigScriptBytes of lines the replay passes over, and
// four frames (a reader that looks two steps ahead replays the first of them before it waits
// for the end); `beforeEnd`
// runs once all is written, then the pipe and `keepOpen` are closed (the reader meets its end).
void streamBigScript(const QString &path, int keepOpen, const std::function<void()> &beforeEnd = {})
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        ::close(keepOpen);
        return;
    }
    const QByteArray filler = QByteArray(8191, 'x') + '\n';
    out.write("HEX---->: 1B\nHEX<----: 01 00\n");
    for (qint64 written = 0; written < kBigScriptBytes; written += filler.size()) {
        if (out.write(filler) != filler.size())
            break;
    }
    for (int frame = 0; frame < 4; ++frame)
        out.write("HEX---->: 1A\nHEX<----: 00\n");
    out.flush();
    if (beforeEnd)
        beforeEnd();
    out.close();
    ::close(keepOpen);
}

// The peak of a process's resident memory, from /proc/PID/status (`self` for this one).
long peakMemoryKiB(const QString &pid = "self")
{
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A replay's last line sums it up; the lines before it are the frames'. Empty when the last
// line is no summary of a run that ended.
QStringList frameLines(const Run &run, const QString &counts)
{
    const QRegularExpression summary("^" + QRegularExpression::escape(counts)
                                     + ", time \\d+\\.\\d{3} s$");
    if (run.out.isEmpty() || !summary.match(run.out.last()).hasMatch())
        return {"no summary \"" + counts + "\": " + run.out.value(run.out.size() - 1)};
    return run.out.first(run.out.size() - 1);
}

// Starts this process's peak of resident memory afresh from what is resident now.
bool resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

Q_DECLARE_METATYPE(Prepare)

class TestCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Clicks a control of the window (or triggers a menu item) and waits until the log shows
    // the frame and `replyBytes` bytes of its reply, as a user who reads each answer would.
    static bool settle(E2eFixture &f, std::size_t frames, std::size_t replyBytes)
    {
        return QTest::qWaitFor(
            [&] {
                const auto script = veskor::replay::readScript(f.log().join('\n').toStdString());
                return !script.error && script.steps.size() == frames
                    && script.steps.back().reply.size() == replyBytes;
            },
            kWaitMs);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A session of the real window, saved as its log shows it, replays against the built-in
    // gateway frame for frame; the same log with one reply changed shows that difference only.
    void replaysAWindowSession()
    {
        QString log;
        {
            E2eFixture f; // VT-5340, as the CLI's default
            QVERIFY(f.connect());
            std::size_t frames = 0;
            auto click = [&](const char *name, std::size_t reply) {
                f.click(name);
                return settle(f, ++frames, reply);
            };
            auto sendByte = [&](const char *hex) {
                f.find<MaskEdit>("MaskEdit1")->setText(hex);
                return click("Button16", 1); // acknowledged
            };
            // EEPROM: write 5A at 0x10, read it back.
            QVERIFY(click("Button14", 0));
            QVERIFY(sendByte("A0") && sendByte("10") && sendByte("5A"));
            QVERIFY(click("Button15", 0));
            QVERIFY(click("Button14", 0));
            QVERIFY(sendByte("A0") && sendByte("10"));
            QVERIFY(click("Button14", 0));
            QVERIFY(sendByte("A1"));
            QVERIFY(click("Button18", 1));
            QVERIFY(click("Button15", 0));
            f.form().Read2->trigger(); // firmware version
            QVERIFY(settle(f, ++frames, 2));
            f.form().ReadSerialNumber1->trigger();
            QVERIFY(settle(f, ++frames, 4));
            log = f.log().join('\n') + '\n';
            QVERIFY(log.contains("HEX<----: 5A\n"));
            QVERIFY(f.boxes.isEmpty());
        }
        const QString saved = writeFile(m_dir, "session.log", log.toUtf8());
        QVERIFY(!saved.isEmpty());
        const Run run = runCli({"replay", saved, "--port", "sim"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.code, 0);
        const QStringList lines
            = frameLines(run, "frames 14, matched 14, differed 0, not answered 0");
        QCOMPARE(lines.size(), 14);
        for (const QString &line : lines)
            QVERIFY2(line.endsWith("): OK"), qPrintable(line));
        QVERIFY(lines.contains(QRegularExpression("^line \\d+ \\(24\\): OK$")));

        const QString changed = writeFile(
            m_dir, "changed.log", log.replace("HEX<----: 01 00", "HEX<----: 02 00").toUtf8());
        const Run differs = runCli({"replay", changed, "--port", "sim"});
        QCOMPARE(differs.code, 1);
        QCOMPARE(frameLines(differs, "frames 14, matched 13, differed 1, not answered 0").size(),
                 14);
        const QStringList different = differs.out.filter(QRegularExpression("\\): (?!OK$)"));
        QCOMPARE(different.size(), 1);
        QVERIFY2(different.first().endsWith("(1B): expected 02 00, came 01 00"),
                 qPrintable(different.first()));
        QVERIFY(differs.out.value(13).endsWith("(1E): OK")); // went on to the end
    }

    // One session replayed by the window's "Replay Log..." and by veskor-cli, each against a
    // gateway in its power-up state: the same frames differ, in the same words.
    void windowAndCliJudgeAlike()
    {
        const QByteArray session = "HEX---->: 1B\nHEX<----: 01 00\n"
                                   "HEX---->: 1A\nHEX<----: 05\n" // differs: 00 comes
                                   "HEX---->: 20\n"
                                   "HEX---->: 22 A0\nHEX<----: 0F\n"
                                   "HEX---->: 22 10\nHEX<----: 8F\n" // differs: 0F comes
                                   "HEX---->: 22 5A\nHEX<----: 0F\n"
                                   "HEX---->: 21\n"
                                   "HEX---->: 1B\n" // differs: the version comes
                                   "HEX---->: 23\nHEX<----: FF\n"
                                   "HEX---->: 1E\nHEX<----: 00 00 12 34\n";
        const QString path = writeFile(m_dir, "alike.log", session);
        const Run cli = runCli({"replay", path, "--port", "sim"});
        QCOMPARE(cli.code, 1);
        const QStringList verdicts
            = frameLines(cli, "frames 10, matched 7, differed 3, not answered 0");
        QCOMPARE(verdicts.size(), 10);
        QStringList cliDifferences = verdicts.filter(QRegularExpression("\\): (?!OK$)"));
        QCOMPARE(cliDifferences.size(), 3);

        E2eFixture f;
        QVERIFY(f.connect());
        QVERIFY(f.form().replayLog(path));
        QVERIFY(QTest::qWaitFor([&] { return f.form().logReplay() == nullptr; }, kWaitMs));
        const QStringList log = f.log();
        QCOMPARE(log.last(), QString("Replay ended: 7 of 10 frames matched, 3 differ."));
        QStringList windowDifferences = log.filter(QRegularExpression("^Replay, line "));
        for (QString &line : windowDifferences)
            line.remove(0, QString("Replay, ").size());
        QCOMPARE(windowDifferences, cliDifferences);
    }

    // Scripts against a simulated gateway on a pseudo-terminal, as vtsim serves one.
    void replaysAgainstAGateway_data()
    {
        QTest::addColumn<vtsim::Model>("model");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<int>("code");
        const Prepare asBuilt = [](vtsim::Gateway &) {
        };
        const QStringList allOk {"line 1 (1B): OK", "line 4 (20): OK", "line 5 (22 A0): OK",
                                 "line 7 (21): OK", "line 8 (1E): OK"};
        QTest::newRow("answers as before")
            << vtsim::Model::VT5340 << QStringList() << asBuilt << allOk << 0;
        // VT-5120 has no serial number: a difference, the rest is right at the VT-5120's rate.
        QTest::newRow("VT-5120 at its rate")
            << vtsim::Model::VT5120 << QStringList {"--model", "VT-5120", "--timeout", "200"}
            << asBuilt
            << allOk.first(4) + QStringList {"line 8 (1E): NO REPLY (expected 00 00 12 34)"} << 1;
        QTest::newRow("a changed reply")
            << vtsim::Model::VT5340 << QStringList() << Prepare([](vtsim::Gateway &g) {
                   g.scriptReply({0x01, 0x01});
               })
            << QStringList {"line 1 (1B): expected 01 00, came 01 01", "line 4 (20): OK",
                            "line 5 (22 A0): OK", "line 7 (21): OK", "line 8 (1E): OK"}
            << 1;
        QTest::newRow("no reply") << vtsim::Model::VT5340 << QStringList {"--timeout", "200"}
                                  << Prepare([](vtsim::Gateway &g) { g.setReplyEnabled(false); })
                                  << QStringList {"line 1 (1B): NO REPLY (expected 01 00)",
                                                  "line 4 (20): OK",
                                                  "line 5 (22 A0): NO REPLY (expected 0F)",
                                                  "line 7 (21): OK",
                                                  "line 8 (1E): NO REPLY (expected 00 00 12 34)"}
                                  << 1;
        // The gateway cannot read a line at the other model's rate: each byte it gets is
        // answered with one garbage byte (the frame 1B gives 84, the START behind it 58, which
        // the stream gives 1B as its second byte). Later frames are left out: garbage of more
        // than one byte may come in more than one read.
        QTest::newRow("VT-5120 at the VT-5340's rate")
            << vtsim::Model::VT5120 << QStringList {"--timeout", "200"} << asBuilt
            << QStringList {"line 1 (1B): expected 01 00, came 84 58"} << 1;
    }
    void replaysAgainstAGateway()
    {
        QFETCH(vtsim::Model, model);
        QFETCH(QStringList, options);
        QFETCH(Prepare, prepare);
        QFETCH(QStringList, out);
        QFETCH(int, code);
        vtsim::Gateway gateway(model);
        QVERIFY(gateway.open());
        prepare(gateway);
        const QString script = writeFile(m_dir, "known.log", kScript);
        const Run run = runCli(
            QStringList {"replay", script, "--port", QString::fromStdString(gateway.devicePath())}
            + options);
        QCOMPARE(run.out.mid(0, out.size()), out);
        QCOMPARE(run.out.size(), 6); // a line for every frame, and the summary
        QCOMPARE(run.code, code);
        QCOMPARE(run.err, QString());
    }

    void replaysScriptsAgainstTheBuiltInGateway_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("warning");
        QTest::newRow("time stamps")
            << QByteArray("12:03:04.567 HEX---->: 1A\n12:03:04.570 HEX<----: 00\n")
            << QStringList {"line 1 (1A): OK"} << "frames 1, matched 1, differed 0, not answered 0"
            << 0 << "";
        QTest::newRow("a reply where none is expected")
            << QByteArray("HEX---->: 1B\nHEX---->: 1A\nHEX<----: 00\n")
            << QStringList {"line 1 (1B): expected no reply, came 01 00", "line 2 (1A): OK"}
            << "frames 2, matched 1, differed 1, not answered 0" << 1 << "";
        QTest::newRow("VT-5340 only on VT-5120")
            << QByteArray("HEX---->: 1E\nHEX<----: 00 00 12 34\nHEX---->: 04\nHEX<----: 01\n")
            << QStringList {"line 1 (1E): NO REPLY (expected 00 00 12 34)", "line 3 (04): OK"}
            << "frames 2, matched 1, differed 0, not answered 1" << 1 << "";
        const QByteArray header = "Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model ";
        QTest::newRow("a header of the model in use")
            << header + "VT-5340; port /dev/ttyUSB0; line 250000 8N2\nHEX---->: 1A\nHEX<----: 00\n"
            << QStringList {"line 2 (1A): OK"} << "frames 1, matched 1, differed 0, not answered 0"
            << 0 << "";
        QTest::newRow("a header of another model")
            << header + "VT-5120; port COM1; line 115200 8N2\nHEX---->: 1A\nHEX<----: 00\n"
            << QStringList {"line 2 (1A): OK"} << "frames 1, matched 1, differed 0, not answered 0"
            << 0
            << "veskor-cli: warning: %1: the log was saved with VT-5120, the model in use is "
               "VT-5340: replies may differ\n";
    }
    void replaysScriptsAgainstTheBuiltInGateway()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, out);
        QFETCH(QString, counts);
        QFETCH(int, code);
        QFETCH(QString, warning);
        const QString path = writeFile(m_dir, "script.log", script);
        QStringList arguments {"replay", path, "--port", "sim", "--timeout", "200"};
        if (QByteArray(QTest::currentDataTag()).contains("VT-5120"))
            arguments << "--model"
                      << "VT-5120";
        const Run run = runCli(arguments);
        QCOMPARE(frameLines(run, counts), out);
        QCOMPARE(run.code, code);
        if (warning.isEmpty())
            QVERIFY2(!run.err.contains("warning"), qPrintable(run.err));
        else
            QCOMPARE(run.err, warning.arg(path));
    }

    // Exit 2, the reason on standard error, nothing sent and nothing printed.
    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString script = "script.log"; // made in refuses()
        QTest::newRow("no arguments") << QStringList()
                                      << "veskor-cli: no command: replay, send or serve\n"
                                         "Try 'veskor-cli --help'.\n";
        QTest::newRow("unknown command")
            << QStringList {"play", script, "--port", "sim"}
            << "veskor-cli: unknown command 'play': replay, send or serve\n"
               "Try 'veskor-cli --help'.\n";
        QTest::newRow("no port") << QStringList {"replay", script}
                                 << "veskor-cli: --port is missing\nTry 'veskor-cli --help'.\n";
        QTest::newRow("port without name") << QStringList {"send", "1B", "--port"}
                                           << "veskor-cli: --port needs a port name\n"
                                              "Try 'veskor-cli --help'.\n";
        QTest::newRow("two files") << QStringList {"replay", script, script, "--port", "sim"}
                                   << "veskor-cli: replay takes one file\n"
                                      "Try 'veskor-cli --help'.\n";
        QTest::newRow("send nothing") << QStringList {"send", "--port", "sim"}
                                      << "veskor-cli: send needs the frame's bytes, e.g. 1B or "
                                         "\"20 A0\"\nTry 'veskor-cli --help'.\n";
        QTest::newRow("send bad hex") << QStringList {"send", "20", "A", "--port", "sim"}
                                      << "veskor-cli: not hex bytes: 'A'\n"
                                         "Try 'veskor-cli --help'.\n";
        QTest::newRow("send too much")
            << QStringList {"send", QString("00 ").repeated(1025), "--port", "sim"}
            << "veskor-cli: a frame of 1025 bytes; the longest that can be sent is 1024\n"
               "Try 'veskor-cli --help'.\n";
        QTest::newRow("unknown model")
            << QStringList {"send", "1B", "--port", "sim", "--model", "VT-9000"}
            << "veskor-cli: --model needs VT-5120 or VT-5340\n"
               "Try 'veskor-cli --help'.\n";
        QTest::newRow("zero timeout")
            << QStringList {"send", "1B", "--port", "sim", "--timeout", "0"}
            << "veskor-cli: --timeout needs milliseconds (1-600000)\n"
               "Try 'veskor-cli --help'.\n";
        QTest::newRow("timeout not a number")
            << QStringList {"send", "1B", "--port", "sim", "--timeout", "5s"}
            << "veskor-cli: --timeout needs milliseconds (1-600000)\nTry 'veskor-cli --help'.\n";
        QTest::newRow("unknown option") << QStringList {"send", "1B", "--port", "sim", "--fast"}
                                        << "veskor-cli: unknown option '--fast'\n"
                                           "Try 'veskor-cli --help'.\n";
        QTest::newRow("no such file") << QStringList {"replay", "missing.log", "--port", "sim"}
                                      << "veskor-cli: cannot read missing.log: No such file or "
                                         "directory\n";
        QTest::newRow("malformed file") << QStringList {"replay", "bad.log", "--port", "sim"}
                                        << "veskor-cli: bad.log, line 3: not a hex byte after "
                                           "\"HEX<----:\": \"0\"\n";
        QTest::newRow("no frame in it") << QStringList {"replay", "empty.log", "--port", "sim"}
                                        << "veskor-cli: empty.log: no \"HEX---->:\" line: "
                                           "nothing to send\n";
        // Files that are no script are refused at their first line, without reading on: a
        // device that never ends a line, a program.
        QTest::newRow("endless zeros") << QStringList {"replay", "/dev/zero", "--port", "sim"}
                                       << "veskor-cli: /dev/zero, line 1: a line longer than 16384 "
                                          "bytes: no line of a saved log is that long\n";
        QTest::newRow("a binary file")
            << QStringList {"replay", "binary.log", "--port", "sim"}
            << "veskor-cli: binary.log, line 1: the text before \"HEX---->:\" is not a time stamp "
               "HH:MM:SS.mmm: \"?ELF?\"\n";
        QTest::newRow("no gateway") << QStringList {"replay", script, "--port", "ttyVeskorNone"}
                                    << "veskor-cli: Cannot open /dev/ttyVeskorNone: no such "
                                       "device (No such file or directory). Check the cable or "
                                       "adapter, and the name in the port list.\n";
        QTest::newRow("not a serial port")
            << QStringList {"send", "1B", "--port", "/dev/null"}
            << "veskor-cli: Cannot open /dev/null: not a serial port (Inappropriate ioctl for "
               "device).\n";
    }
    void refuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QVERIFY(!writeFile(m_dir, "script.log", kScript).isEmpty());
        QVERIFY(!writeFile(m_dir, "bad.log", "HEX---->: 1B\n\nHEX<----: 0").isEmpty());
        QVERIFY(!writeFile(m_dir, "empty.log", "").isEmpty());
        QVERIFY(!writeFile(m_dir, "binary.log",
                           QByteArray("\x7f"
                                      "ELF\x02HEX---->: 1B\n",
                                      19)
                               + QByteArray(1 << 20, '\0'))
                     .isEmpty());
        QProcess cli;
        cli.setWorkingDirectory(m_dir.path());
        startCli(cli, arguments);
        const Run run = finish(cli);
        QCOMPARE(run.err, message);
        QCOMPARE(run.out, QStringList());
        QCOMPARE(run.code, 2);
    }

    // A script of gigabytes, streamed by the test through a pipe: two frames with a log's worth
    // of other lines between them. It is read a line at a time, so the tool's memory stays that
    // of a small script (its peak, as the kernel counted it for this test's children).
    void replaysAMultiGigabyteScriptInBoundedMemory()
    {
        const QString fifo = m_dir.filePath("big.log");
        const int keepOpen = makePipe(fifo);
        QVERIFY(keepOpen >= 0);
        QProcess cli;
        startCli(cli, {"replay", fifo, "--port", "sim"});
        // The tool's peak is read while it runs, once the frame after the gigabytes is replayed
        // (the last one goes at the end of the pipe).
        std::promise<void> measured;
        std::thread writer(
            [&] { streamBigScript(fifo, keepOpen, [&] { measured.get_future().wait(); }); });
        QByteArray out;
        while (!out.contains("(1A): OK\n") && cli.waitForReadyRead(kBigScriptWaitMs))
            out += cli.readAllStandardOutput();
        const long peak = peakMemoryKiB(QString::number(cli.processId()));
        measured.set_value();
        const bool ended = cli.waitForFinished(kWaitMs);
        writer.join();
        QVERIFY(ended);
        out += cli.readAllStandardOutput();
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(out.startsWith("line 1 (1B): OK\nline "), out.constData());
        QVERIFY2(out.contains("(1A): OK\nframes 5, matched 5, differed 0, not answered 0, time "),
                 out.constData());
        qInfo("veskor-cli's peak memory, %lld MiB streamed: %ld KiB", kBigScriptBytes >> 20, peak);
        QVERIFY(peak > 0);
        if (!kUnderSanitizer) // the sanitizer's quarantine of freed memory and its shadow
            QVERIFY2(peak < kBoundedKiB, qPrintable(QString::number(peak)));
    }

    // The same in the window, whose memory is this process's: its peak grows by less than a
    // small script's worth while the gigabytes go by, and the window is never held long.
    void windowReplaysAMultiGigabyteScriptInBoundedMemory()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        const QString fifo = m_dir.filePath("window.log");
        const int keepOpen = makePipe(fifo);
        QVERIFY(keepOpen >= 0);
        QVERIFY(resetPeakMemory());
        const long before = peakMemoryKiB();
        std::thread writer([&] { streamBigScript(fifo, keepOpen); });
        QVERIFY(f.form().replayLog(fifo));
        const bool ended
            = QTest::qWaitFor([&] { return f.form().logReplay() == nullptr; }, kBigScriptWaitMs);
        writer.join();
        QVERIFY(ended);
        QCOMPARE(f.log().last(), QString("Replay ended: all 5 frames matched."));
        QVERIFY(f.boxes.isEmpty());
        const long grew = peakMemoryKiB() - before;
        qInfo("the window's peak memory grew by %ld KiB, %lld MiB streamed", grew,
              kBigScriptBytes >> 20);
        if (!kUnderSanitizer) // as above
            QVERIFY2(grew < kBoundedKiB, qPrintable(QString::number(grew)));
    }

    // /dev/zero in the window: refused at its first line, nothing sent.
    void windowRefusesEndlessZeros()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        QVERIFY(!f.form().replayLog("/dev/zero"));
        QCOMPARE(f.boxes,
                 QStringList {QString::fromUtf8("Ошибка чтения файла\nzero: line 1: a line longer "
                                                "than 16384 bytes: no line of a saved log is that "
                                                "long")});
        QVERIFY(f.takeReceived(1, 200).empty());
    }

    // A port another program holds: the same refusal as in the window.
    void refusesAPortInUse()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        veskor::PortFailure failure;
        const int held = veskor::serial::openPort(gateway.devicePath(), failure);
        QVERIFY(held >= 0);
        const Run run
            = runCli({"send", "1B", "--port", QString::fromStdString(gateway.devicePath())});
        veskor::serial::closePort(held);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(": busy, held by another program"), qPrintable(run.err));
        QCOMPARE(gateway.receivedCount(), std::size_t(0));
    }

    void sends_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("out");
        QTest::newRow("I2C read, nobody sends") << QStringList {"23"} << QStringList {"FF"};
        QTest::newRow("firmware version") << QStringList {"1b"} << QStringList {"01 00"};
        QTest::newRow("0x before the byte") << QStringList {"0x1B"} << QStringList {"01 00"};
        // The version, then a reset that answers nothing.
        QTest::newRow("two bytes in one word") << QStringList {"1B00"} << QStringList {"01 00"};
        QTest::newRow("two bytes in words") << QStringList {"1B", "00"} << QStringList {"01 00"};
        QTest::newRow("no reply") << QStringList {"20"} << QStringList();
        // START, the EEPROM's write address and a word address, START, its read address, read
        // without ACK: three acknowledges and the erased byte.
        QTest::newRow("I2C read of the EEPROM, one frame")
            << QStringList {"20 22 A0 22 10", "20", "22", "A1", "24"}
            << QStringList {"0F 0F 0F FF"};
    }
    void sends()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, out);
        const Run run = runCli(QStringList {"send"} + arguments
                               + QStringList {"--port", "sim", "--timeout", "300"});
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.code, 0);
    }

    // A reply that does not fit its command is no success: the bytes that came are printed,
    // what is wrong with them goes to standard error, and the exit status is 1. A reply that
    // fits ends the wait as soon as its last byte came, however long the timeout: the run
    // ending at all shows it (the timeout is ten minutes).
    void sendJudgesTheReply_data()
    {
        QTest::addColumn<vtsim::Model>("model");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("code");
        const QStringList longWait {"--timeout", "600000"};
        QTest::newRow("both bytes, the second later")
            << vtsim::Model::VT5340 << longWait
            << Prepare([](vtsim::Gateway &g) { g.splitNextReply(1); }) << QStringList {"01 00"}
            << QString() << 0;
        QTest::newRow("model named in small letters")
            << vtsim::Model::VT5120 << longWait + QStringList {"--model", "vt-5120"}
            << Prepare([](vtsim::Gateway &) {}) << QStringList {"01 00"} << QString() << 0;
        QTest::newRow("a garbled byte at the wrong rate")
            << vtsim::Model::VT5120 << QStringList {"--timeout", "200"}
            << Prepare([](vtsim::Gateway &) {}) << QStringList {"84"}
            << "a short reply: 1 of the 2 bytes cmdReadVersion answers" << 1;
        QTest::newRow("a byte too many")
            << vtsim::Model::VT5340 << longWait
            << Prepare([](vtsim::Gateway &g) { g.appendToNextReply({0x55}); })
            << QStringList {"01 00 55"}
            << "a reply too long: 3 bytes where cmdReadVersion answers 2" << 1;
        QTest::newRow("no reply") << vtsim::Model::VT5340 << QStringList {"--timeout", "200"}
                                  << Prepare([](vtsim::Gateway &g) { g.setReplyEnabled(false); })
                                  << QStringList() << "no reply: cmdReadVersion answers 2 bytes"
                                  << 1;
    }
    void sendJudgesTheReply()
    {
        QFETCH(vtsim::Model, model);
        QFETCH(QStringList, options);
        QFETCH(Prepare, prepare);
        QFETCH(QStringList, out);
        QFETCH(QString, error);
        QFETCH(int, code);
        vtsim::Gateway gateway(model);
        QVERIFY(gateway.open());
        prepare(gateway);
        const Run run = runCli(
            QStringList {"send", "1B", "--port", QString::fromStdString(gateway.devicePath())}
            + options);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, error.isEmpty() ? QString() : "veskor-cli: " + error + "\n");
        QCOMPARE(run.code, code);
    }

    // A gateway on another machine: the same names as the window's port selector, through
    // Debian's ser2net in front of a simulated gateway, and an address nobody answers.
    void sendsThroughASerialServer()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        Ser2net server(gateway.devicePath(), Ser2net::Kind::Rfc2217);
        const Run run = runCli(
            {"send", "1B", "--port", QString::fromStdString(server.name()), "--timeout", "300"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, QStringList {"01 00"});
        QCOMPARE(run.code, 0);
        // The answer itself shows that the tool set the line through the server: at ser2net's
        // 9600 the gateway hears noise and answers none. The line cannot be read afterwards,
        // as ser2net puts the device's settings back when the connection closes.
    }
    void refusesAnUnreachableServer()
    {
        const Run run = runCli({"send", "1B", "--port", "rfc2217://127.0.0.1:1"});
        QCOMPARE(run.code, 2);
        QVERIFY2(!run.err.isEmpty(), "no reason given");
        QCOMPARE(run.out, QStringList());
    }

    // Frames sent by one run reach the device that the next run reads: an EEPROM written and
    // read back with two calls, as a script would.
    void sendsWriteThenRead()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        const QString port = QString::fromStdString(gateway.devicePath());
        const Run write = runCli({"send", "20 22 A0 22 10 22 5A 21", "--port", port});
        QCOMPARE(write.out, QStringList {"0F 0F 0F"});
        QCOMPARE(write.code, 0);
        const Run read = runCli({"send", "20 22 A0 22 10 20 22 A1 24 21", "--port", port});
        QCOMPARE(read.out, QStringList {"0F 0F 0F 5A"});
        QCOMPARE(read.code, 0);
    }

    // Stopped by a signal in the middle of a replay: the port is given back as it was found,
    // its settings and its exclusive mode (which a pty keeps after the last close) included.
    void stopsCleanlyOnASignal()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        const vtsim::LineSettings before = gateway.lineSettings();
        gateway.setReplyEnabled(false);
        const QString script = writeFile(m_dir, "stop.log", kScript);
        const QString port = QString::fromStdString(gateway.devicePath());
        QProcess cli;
        startCli(cli, {"replay", script, "--port", port, "--timeout", "600000"});
        QVERIFY(gateway.waitForCommands(1, kWaitMs));
        cli.terminate();
        const Run stopped = finish(cli);
        QCOMPARE(stopped.code, 128 + SIGTERM);
        QCOMPARE(stopped.out.value(0), QString("line 1 (1B): NO REPLY (expected 01 00)"));
        QVERIFY(gateway.waitForSlaveOpen(false, kWaitMs));
        QCOMPARE(gateway.lineSettings(), before);

        gateway.clearFaults();
        const Run next = runCli({"send", "1B", "--port", port});
        QCOMPARE(next.out, QStringList {"01 00"});
        QCOMPARE(next.code, 0);
    }

    // Ctrl+C while a server is being reached (it took the connection and answers nothing):
    // 128 + SIGINT, as at any other moment, and nothing on standard output.
    void interruptedWhileConnecting()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        QProcess cli;
        startCli(cli,
                 {"send", "1B", "--port",
                  QString("rfc2217://127.0.0.1:%1").arg(ntohs(address.sin_port))});
        pollfd incoming {listener, POLLIN, 0};
        QCOMPARE(::poll(&incoming, 1, kWaitMs), 1);
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(connection >= 0);
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        const Run stopped = finish(cli);
        ::close(connection);
        ::close(listener);
        QCOMPARE(stopped.code, 128 + SIGINT);
        QCOMPARE(stopped.out, QStringList());
    }

    // Another program that has the port open may take the replies: the tool says who, on
    // standard error, and still runs.
    void otherHoldersAreNamed()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        QProcess holder;
        holder.start(
            "bash", {"-c", "exec sleep 60 <>\"$0\"", QString::fromStdString(gateway.devicePath())});
        QVERIFY(holder.waitForStarted(kWaitMs));
        QVERIFY(gateway.waitForSlaveOpen(true, kWaitMs));
        const qint64 pid = holder.processId();
        const Run run
            = runCli({"send", "1B", "--port", QString::fromStdString(gateway.devicePath())});
        holder.kill();
        holder.waitForFinished(kWaitMs);
        QVERIFY2(run.err.contains(QString::fromStdString(gateway.devicePath())
                                  + " is open in other programs too: sleep (PID "
                                  + QString::number(pid) + ")"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains("the gateway's replies may go to them instead"),
                 qPrintable(run.err));
    }

    // Output into a pipe that nobody reads any more (`| head -1`): the run still ends on its
    // own and gives the port back.
    void outputClosedEarly()
    {
        vtsim::Gateway gateway;
        QVERIFY(gateway.open());
        const vtsim::LineSettings before = gateway.lineSettings();
        const QString script = writeFile(m_dir, "closed.log", kScript);
        // `true` ends at once: every line the tool prints goes into a closed pipe.
        QProcess shell;
        shell.start("bash",
                    {"-c", "\"$0\" \"$@\" | true; echo ${PIPESTATUS[0]}", cliPath(), "replay",
                     script, "--port", QString::fromStdString(gateway.devicePath())});
        QVERIFY(shell.waitForFinished(kWaitMs));
        QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray("0"));
        QVERIFY(gateway.waitForSlaveOpen(false, kWaitMs));
        QCOMPARE(gateway.lineSettings(), before);
    }

    // A source on the network far faster than the tool can take it: --timeout still ends the
    // run, and so does Ctrl+C, with the documented status.
    void fastSourceStillEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::newRow("--timeout") << "--timeout" << 0;
        QTest::newRow("SIGINT") << "SIGINT" << 128 + SIGINT;
    }
    void fastSourceStillEnds()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        FloodServer source;
        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice()); // megabytes of hex
        // "Read Packet" answers as many bytes as the packet holds, which the tool does not know:
        // it takes what comes until the timeout, whatever the flood.
        startCli(cli,
                 {"send", "45", "--port", QString::fromStdString(source.name()), "--timeout",
                  how == "SIGINT" ? "600000" : "1000"});
        if (how == "SIGINT") {
            QVERIFY(QTest::qWaitFor([&] { return source.sent() >= (std::uint64_t {16} << 20); },
                                    kWaitMs));
            ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        }
        // Far below the source's own end: a tool that waits for the flood to stop fails here.
        const Run run = finish(cli);
        QCOMPARE(run.code, code);
        QVERIFY(source.sent() >= (std::uint64_t {1} << 20)); // it was flooding meanwhile
        QTRY_VERIFY(source.clientGone());
    }

    void helpAndVersion()
    {
        const Run version = runCli({"--version"});
        QCOMPARE(version.out, QStringList {"veskor-cli " VESKOR_VERSION});
        QCOMPARE(version.code, 0);
        const Run help = runCli({"send", "--help"});
        QCOMPARE(help.code, 0);
        QCOMPARE(
            help.out.value(0),
            QString("Usage: veskor-cli replay FILE --port NAME [--model MODEL] [--timeout MS]"));
        const QString text = help.out.join('\n');
        for (const char *part : {"NO REPLY", "expected no reply", "COM1", "sim", "vtsim",
                                 "Exit status", "usermod -aG dialout"})
            QVERIFY2(text.contains(QLatin1String(part)), part);
    }
};

QTEST_MAIN(TestCli)
#include "test_cli.moc"
