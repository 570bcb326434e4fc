// The version a user sees: `veskor --version` gives the project's version (CMakeLists.txt) and
// the About box shows the same one; --help answers too. Both answers need no display.
#include "app/about_box.h"

#include <QLabel>
#include <QProcess>
#include <QTest>

namespace {

constexpr int kWaitMs = 10000; // a bound for a failure, never an expected duration

} // namespace

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        const QString version = QStringLiteral("veskor " VESKOR_VERSION);
        const QString usage = QStringLiteral("Usage: veskor [--help | --version]");
        QTest::newRow("--version") << QStringList {"--version"} << version;
        QTest::newRow("--help") << QStringList {"--help"} << usage;
        QTest::newRow("-h") << QStringList {"-h"} << usage;
        QTest::newRow("after a Qt option")
            << QStringList {"-style", "fusion", "--version"} << version;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);
        QProcess veskor;
        // With no display at all: a window that were opened first would end the program.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        veskor.setProcessEnvironment(environment);
        veskor.start(VESKOR_PATH, arguments);
        QVERIFY(veskor.waitForFinished(kWaitMs));
        QCOMPARE(veskor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(veskor.exitCode(), 0);
        const QStringList lines
            = QString::fromLocal8Bit(veskor.readAllStandardOutput()).split('\n');
        QCOMPARE(lines.first(), firstLine);
        QCOMPARE(veskor.readAllStandardError(), QByteArray());
    }

    void helpSaysHowToReachThePorts()
    {
        QProcess veskor;
        veskor.start(VESKOR_PATH, {"--help"});
        QVERIFY(veskor.waitForFinished(kWaitMs));
        const QString text = QString::fromLocal8Bit(veskor.readAllStandardOutput());
        for (const char *part : {"--version", "COM1", "/dev/ttyS0", "ttyUSB0",
                                 "Simulated gateway (built in)", "sudo usermod -aG dialout $USER"})
            QVERIFY2(text.contains(QLatin1String(part)), part);
    }

    void aboutBoxShowsTheSameVersion()
    {
        veskor::TAboutBox box;
        QCOMPARE(box.Label6->text(), QStringLiteral("v." VESKOR_VERSION ".Duo"));
    }
};

QTEST_MAIN(TestVersion)
#include "test_version.moc"
