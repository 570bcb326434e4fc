// The vtsim tool as a user runs it: its help, its refusals, serving a program through its
// link, its trace and its standard-input commands, and a clean end on a signal; input and
// output that misbehave (a line without end, a trace nobody reads) cost neither memory nor
// service.
#include "sim/device.h"
#include "slave_port.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 5000; // a bound for a failure, never an expected duration

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

// The next line of the tool's standard output, without its end; empty on time-out.
QString nextLine(QProcess &process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(kWaitMs))
            return {};
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
qint64 statusKib(qint64 pid, const QByteArray &field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The reading end of a pipe that is full before anyone writes to it: a writer blocks at once.
struct FullPipe
{
    int readFd = -1;
    int writeFd = -1;
    qsizetype filled = 0; // bytes put in to fill it, no newline among them

    bool make()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readFd = fds[0];
        writeFd = fds[1];
        ::fcntl(writeFd, F_SETPIPE_SZ, 4096); // the smallest: a small trace fills it
        const int flags = ::fcntl(writeFd, F_GETFL);
        ::fcntl(writeFd, F_SETFL, flags | O_NONBLOCK);
        const QByteArray chunk(512, '#');
        for (ssize_t n;
             (n = ::write(writeFd, chunk.data(), static_cast<size_t>(chunk.size()))) > 0;)
            filled += n;
        const bool full = errno == EAGAIN;
        ::fcntl(writeFd, F_SETFL, flags);
        return full;
    }
    void closeWriteEnd()
    {
        if (writeFd >= 0)
            ::close(writeFd);
        writeFd = -1;
    }
    ~FullPipe()
    {
        closeWriteEnd();
        if (readFd >= 0)
            ::close(readFd);
    }
};

// Reads `fd` until `done` holds for what was read, end of file or `timeoutMs`.
QByteArray readUntil(int fd, const std::function<bool(const QByteArray &)> &done, int timeoutMs)
{
    QByteArray text;
    QDeadlineTimer deadline(timeoutMs);
    while (!done(text)) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

// Reads `fd` until a whole line holding `note` has come, end of file or `timeoutMs`.
QByteArray readUntilLineWith(int fd, const char *note, int timeoutMs)
{
    return readUntil(
        fd,
        [note](const QByteArray &t) {
            const qsizetype at = t.indexOf(note);
            return at >= 0 && t.indexOf('\n', at) >= 0;
        },
        timeoutMs);
}

// The port set to VT-5340's line, Reports on (07), and the firmware version (1B) read back.
bool reportsOn(SlavePort &port)
{
    return port.isOpen()
        && port.applySettings(vtsim::modelBaud(vtsim::Model::VT5340), false, true, false, false)
        && port.write(bytes({0x07, 0x1B})) && port.read(2, kWaitMs) == bytes({0x01, 0x00});
}

// Ended by itself on a signal: a normal exit with 0, its link removed.
bool endedCleanly(QProcess &vtsim, const QString &link)
{
    return vtsim.waitForFinished(kWaitMs) && vtsim.exitStatus() == QProcess::NormalExit
        && vtsim.exitCode() == 0 && !QFileInfo(link).isSymLink();
}

} // namespace

class TestVtsimTool : public QObject
{
    Q_OBJECT

private slots:
    // The answers that start no gateway: --version gives the project's version, as veskor's.
    void help_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("--help")
            << "--help"
            << QStringList {"Usage: vtsim", "--model",     "--link PATH",           "--trace",
                            "--no-reply",   "--delay MS",  "--flood BYTES_PER_SEC", "--garble",
                            "--version",    "/tmp/ttyVT0", "SIGHUP or SIGQUIT"};
        QTest::newRow("--version") << "--version" << QStringList {"vtsim " VESKOR_VERSION "\n"};
    }
    void help()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, parts);
        QProcess vtsim;
        vtsim.start(VTSIM_PATH, {argument});
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vtsim.exitCode(), 0);
        const QString text = QString::fromLocal8Bit(vtsim.readAllStandardOutput());
        if (argument == "--version")
            QCOMPARE(text, parts.first());
        for (const QString &part : parts)
            QVERIFY2(text.contains(part), qPrintable(part));
        QCOMPARE(vtsim.readAllStandardError(), QByteArray());
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList {"--bogus"};
        QTest::newRow("unknown model") << QStringList {"--model", "VT-9999"};
        QTest::newRow("delay not a number") << QStringList {"--delay", "soon"};
        QTest::newRow("negative flood") << QStringList {"--flood", "-5"};
        QTest::newRow("odd hex digits") << QStringList {"--extra", "5"};
        QTest::newRow("link without a path") << QStringList {"--link"};
    }
    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QProcess vtsim;
        vtsim.start(VTSIM_PATH, arguments);
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitCode(), 2);
        QVERIFY(vtsim.readAllStandardOutput().isEmpty());
        QVERIFY(vtsim.readAllStandardError().contains("Try 'vtsim --help'"));
    }

    // Started with a link: a program opens the link, talks to the gateway at the model's line,
    // the trace shows it, a typed input change is reported; a signal ends it all cleanly.
    void serves_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("signal");
        QTest::newRow("VT-5340, SIGINT") << "VT-5340"
                                         << "pin B 0F" << bytes({0xE0, 0x17, 0x0F}) << SIGINT;
        QTest::newRow("VT-5120, SIGTERM") << "5120"
                                          << "io 1 1" << bytes({0xE0, 0x18, 0x8F}) << SIGTERM;
        // A closed terminal, and Ctrl+\ (no core dump, the link removed all the same).
        QTest::newRow("VT-5340, SIGHUP") << "VT5340"
                                         << "pin D 3" << bytes({0xE0, 0x19, 0x03}) << SIGHUP;
        QTest::newRow("VT-5120, SIGQUIT") << "VT-5120"
                                          << "io 2 1" << bytes({0xE0, 0x19, 0x8F}) << SIGQUIT;
    }
    void serves()
    {
        QFETCH(QString, model);
        QFETCH(QString, input);
        QFETCH(QByteArray, report);
        QFETCH(int, signal);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVT0");
        QProcess vtsim;
        vtsim.start(VTSIM_PATH, {"--model", model, "--trace", "--link", link});
        const QString device = nextLine(vtsim);
        QVERIFY2(device.startsWith("/dev/"), qPrintable(vtsim.readAllStandardError()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), device);

        const vtsim::Model simModel
            = model.contains("5120") ? vtsim::Model::VT5120 : vtsim::Model::VT5340;
        SlavePort port(link.toStdString());
        QVERIFY(port.isOpen());
        QVERIFY(port.applySettings(vtsim::modelBaud(simModel), false, true, false, false));
        QVERIFY(port.write(bytes({0x07, 0x1B})));
        QCOMPARE(port.read(2, kWaitMs).toHex(' '), bytes({0x01, 0x00}).toHex(' '));
        vtsim.write((input + '\n').toLatin1());
        QVERIFY(vtsim.waitForBytesWritten(kWaitMs));
        QCOMPARE(port.read(3, kWaitMs).toHex(' '), report.toHex(' '));

        const QString reportLine = "report " + QString(report.toHex(' ').toUpper());
        QStringList trace;
        while (trace.isEmpty() || trace.last() != reportLine) {
            const QString line = nextLine(vtsim);
            QVERIFY2(!line.isEmpty(), qPrintable(trace.join('\n')));
            trace << line.simplified();
        }
        QCOMPARE(trace, (QStringList {"command 07", "command 1B", "reply 01 00", reportLine}));

        QCOMPARE(::kill(static_cast<pid_t>(vtsim.processId()), signal), 0);
        QVERIFY(endedCleanly(vtsim, link));
        QVERIFY(port.events(kWaitMs) & POLLHUP);
    }

    // Standard input without a newline: memory stays flat, the line is refused with one
    // message, and the line after its newline works.
    void overlongInputLine()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVT0");
        QProcess vtsim;
        vtsim.start(VTSIM_PATH, {"--link", link});
        QVERIFY2(nextLine(vtsim).startsWith("/dev/"), qPrintable(vtsim.readAllStandardError()));
        SlavePort port(link.toStdString());
        QVERIFY(reportsOn(port));
        const qint64 pid = vtsim.processId();
        const qint64 residentBefore = statusKib(pid, "VmRSS");
        QVERIFY(residentBefore > 0);

        constexpr qsizetype kJunk = qsizetype {16} * 1024 * 1024;
        vtsim.write(QByteArray(kJunk, 'x') + "\npin B 0F\n");
        while (vtsim.bytesToWrite() > 0)
            QVERIFY(vtsim.waitForBytesWritten(kWaitMs));
        QCOMPARE(port.read(3, kWaitMs).toHex(' '), bytes({0xE0, 0x17, 0x0F}).toHex(' '));
        // Holding the line would take at least kJunk; what is left is the allocator's slack.
        const qint64 peak = statusKib(pid, "VmHWM");
        QVERIFY2(peak - residentBefore < kJunk / 1024 / 2,
                 qPrintable(QString("resident %1 KiB before, peak %2 KiB after")
                                .arg(residentBefore)
                                .arg(peak)));

        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitCode(), 0);
        QCOMPARE(vtsim.readAllStandardError().count("input line longer than"), 1);
    }

    // --trace with a standard output that is full from the start: the gateway answers every
    // command all the same. Read at last, the output holds every trace line or a note that
    // counts it as dropped; never read, it does not keep vtsim from ending on a signal.
    void traceNeverStalls_data()
    {
        QTest::addColumn<bool>("readAtLast");
        QTest::newRow("output read at last") << true;
        QTest::newRow("output never read") << false;
    }
    void traceNeverStalls()
    {
        QFETCH(bool, readAtLast);
        FullPipe output;
        QVERIFY(output.make());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVT0");
        QProcess vtsim;
        vtsim.setChildProcessModifier([fd = output.writeFd] { ::dup2(fd, STDOUT_FILENO); });
        vtsim.start(VTSIM_PATH, {"--trace", "--link", link});
        QVERIFY(vtsim.waitForStarted(kWaitMs));
        output.closeWriteEnd(); // vtsim's copy is the last: its exit ends the pipe
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kWaitMs);
        SlavePort port(link.toStdString());
        QVERIFY(port.isOpen());
        QVERIFY(
            port.applySettings(vtsim::modelBaud(vtsim::Model::VT5340), false, true, false, false));

        // 100 round trips of 200 "Read Firmware Version" each: 40000 trace lines, far more than
        // vtsim holds while its output is blocked.
        constexpr int kRounds = 100;
        constexpr int kCommands = 200;
        const QByteArray commands(kCommands, '\x1B');
        QByteArray answers;
        for (int i = 0; i < kCommands; ++i)
            answers += bytes({0x01, 0x00});
        for (int round = 0; round < kRounds; ++round) {
            QVERIFY(port.write(commands));
            QCOMPARE(port.read(static_cast<int>(answers.size()), kWaitMs), answers);
        }

        const pid_t pid = static_cast<pid_t>(vtsim.processId());
        QByteArray text;
        if (readAtLast) {
            text = readUntilLineWith(output.readFd, "trace lines dropped", kWaitMs);
        }
        QCOMPARE(::kill(pid, SIGTERM), 0);
        if (readAtLast)
            text += readUntil(
                output.readFd, [](const QByteArray &) { return false; }, kWaitMs);
        QVERIFY(endedCleanly(vtsim, link));
        if (!readAtLast)
            return;

        QVERIFY(text.size() > output.filled);
        const QList<QByteArray> lines = text.mid(output.filled).split('\n');
        QVERIFY(lines.first().startsWith("/dev/"));
        QCOMPARE(lines.last(), QByteArray()); // every line ended
        qsizetype traced = 0;
        qsizetype dropped = 0;
        qsizetype notes = 0;
        for (const QByteArray &line : lines.mid(1, lines.size() - 2)) {
            const QByteArray words = line.simplified();
            if (words == "command 1B" || words == "reply 01 00") {
                ++traced;
            } else {
                QVERIFY2(words.startsWith("vtsim: ")
                             && words.endsWith("trace lines dropped: "
                                               "standard output was "
                                               "not being read"),
                         line.constData());
                dropped += words.split(' ').value(1).toLongLong();
                ++notes;
            }
        }
        QVERIFY(notes >= 1);
        QCOMPARE(traced + dropped, qsizetype(2 * kRounds * kCommands));
    }

    // Standard error full from the start (and standard output too) while typed lines keep
    // asking for messages: the gateway still answers, a signal still ends vtsim cleanly, and
    // standard error read at last holds the messages or a note that counts those dropped.
    void signalsEndItWhateverStandardErrorDoes_data()
    {
        QTest::addColumn<bool>("outputBlocked");
        QTest::addColumn<bool>("readAtLast");
        QTest::newRow("standard error never read") << false << false;
        QTest::newRow("both streams never read") << true << false;
        QTest::newRow("standard error read at last") << false << true;
    }
    void signalsEndItWhateverStandardErrorDoes()
    {
        QFETCH(bool, outputBlocked);
        QFETCH(bool, readAtLast);
        FullPipe errors;
        FullPipe output;
        QVERIFY(errors.make() && output.make());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("ttyVT0");
        QProcess vtsim;
        vtsim.setChildProcessModifier([&] {
            ::dup2(errors.writeFd, STDERR_FILENO);
            if (outputBlocked)
                ::dup2(output.writeFd, STDOUT_FILENO);
        });
        vtsim.start(VTSIM_PATH, {"--link", link});
        QVERIFY(vtsim.waitForStarted(kWaitMs));
        errors.closeWriteEnd(); // vtsim's copies are the last: its exit ends the pipes
        output.closeWriteEnd();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kWaitMs);

        // Each line asks for a message of about 50 bytes: far more than the pipe holds, and
        // more than vtsim keeps for it.
        constexpr int kLines = 20'000;
        QByteArray typed;
        for (int i = 0; i < kLines; ++i)
            typed += "bogus\n";
        typed += "pin B 0F\n";
        SlavePort port(link.toStdString());
        QVERIFY(reportsOn(port));
        vtsim.write(typed);
        while (vtsim.bytesToWrite() > 0)
            QVERIFY(vtsim.waitForBytesWritten(kWaitMs));
        // The typed lines are taken all the same: the last one changes the pins.
        QCOMPARE(port.read(3, kWaitMs).toHex(' '), bytes({0xE0, 0x17, 0x0F}).toHex(' '));

        QByteArray text;
        if (readAtLast) {
            text = readUntilLineWith(errors.readFd, "messages dropped", kWaitMs);
        }
        QCOMPARE(::kill(static_cast<pid_t>(vtsim.processId()), SIGTERM), 0);
        QVERIFY(endedCleanly(vtsim, link));
        if (!readAtLast)
            return;
        text += readUntil(
            errors.readFd, [](const QByteArray &) { return false; }, kWaitMs);
        qsizetype shown = 0;
        qsizetype dropped = 0;
        for (const QByteArray &line : text.mid(errors.filled).split('\n')) {
            if (line.startsWith("vtsim: unknown input 'bogus'"))
                ++shown;
            else if (line.endsWith("messages dropped: standard error was not being read"))
                dropped += line.split(' ').value(1).toLongLong();
        }
        QVERIFY(dropped > 0);
        QCOMPARE(shown + dropped, qsizetype(kLines));
    }

    // Whatever stands at the link's path stays as it was; nothing is served.
    void refusesToReplace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file") << "file";
        QTest::newRow("a symlink of someone else") << "symlink";
        QTest::newRow("a directory") << "directory";
    }
    void refusesToReplace()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("ttyVT0");
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        } else if (kind == "symlink") {
            QVERIFY(QFile::link("/dev/null", path));
        } else {
            QVERIFY(QDir().mkdir(path));
        }

        QProcess vtsim;
        vtsim.start(VTSIM_PATH, {"--link", path});
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitCode(), 1);
        QVERIFY(vtsim.readAllStandardOutput().isEmpty());
        QVERIFY(vtsim.readAllStandardError().contains("never replaces"));
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("precious"));
        } else if (kind == "symlink") {
            QCOMPARE(QFileInfo(path).symLinkTarget(), QString("/dev/null"));
        } else {
            QVERIFY(QFileInfo(path).isDir());
        }
    }
};

QTEST_GUILESS_MAIN(TestVtsimTool)
#include "test_vtsim_tool.moc"
