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
    // Exit 0 with the answer on standard output; an unknown option exits 2 with the usage on
    // standard error (firstLine is then that of standard error).
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("firstLine");
        const QString version = QStringLiteral("veskor " VESKOR_VERSION);
        const QString usage
            = QStringLiteral("Usage: veskor [--allow-scripts] [--help | --version]");
        QTest::newRow("--version") << QStringList {"--version"} << 0 << version;
        QTest::newRow("--help") << QStringList {"--help"} << 0 << usage;
        QTest::newRow("-h") << QStringList {"-h"} << 0 << usage;
        QTest::newRow("after a Qt option")
            << QStringList {"-style", "fusion", "--version"} << 0 << version;
        QTest::newRow("after Qt options with two dashes and =")
            << QStringList {"--platform", "offscreen", "-stylesheet=a.qss", "-reverse", "--help"}
            << 0 << usage;
        QTest::newRow("unknown option")
            << QStringList {"--bogus"} << 2 << "veskor: unknown option '--bogus'";
        QTest::newRow("unknown short option")
            << QStringList {"-x"} << 2 << "veskor: unknown option '-x'";
        QTest::newRow("a Qt option's value is not taken for an option")
            << QStringList {"-style", "--version", "--nope"} << 2
            << "veskor: unknown option '--nope'";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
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
        QCOMPARE(veskor.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(veskor.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(veskor.readAllStandardError());
        if (exitCode == 0) {
            QCOMPARE(out.split('\n').first(), firstLine);
            QCOMPARE(err, QString());
        } else {
            QCOMPARE(err.split('\n').first(), firstLine);
            QVERIFY2(err.contains("Usage: veskor [--allow-scripts] [--help | --version]"),
                     qPrintable(err));
            QCOMPARE(out, QString());
        }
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
