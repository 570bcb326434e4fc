// The vtsim tool as a user runs it: its help, its refusals, serving a program through its
// link, its trace and its standard-input commands, and a clean end on a signal.
#include "sim/device.h"
#include "slave_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <poll.h>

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

} // namespace

class TestVtsimTool : public QObject
{
    Q_OBJECT

private slots:
    void help()
    {
        QProcess vtsim;
        vtsim.start(VTSIM_PATH, {"--help"});
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vtsim.exitCode(), 0);
        const QString text = QString::fromLocal8Bit(vtsim.readAllStandardOutput());
        for (const char *part : {"Usage: vtsim", "--model", "--link PATH", "--trace", "--no-reply",
                                 "--delay MS", "--flood BYTES_PER_SEC", "--garble", "/tmp/ttyVT0"})
            QVERIFY2(text.contains(QLatin1String(part)), part);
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
        QVERIFY(vtsim.waitForFinished(kWaitMs));
        QCOMPARE(vtsim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vtsim.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(port.events(kWaitMs) & POLLHUP);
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
