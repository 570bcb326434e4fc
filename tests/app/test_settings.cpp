// What the window remembers, and how a lost device is found again: the pure rules and the
// watch, on files of a temporary folder.

#include "app/port_selector.h"
#include "app/reconnect.h"
#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veskor;

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void typedNames_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first") << QStringList {} << "/tmp/ttyVT0" << QStringList {"/tmp/ttyVT0"};
        QTest::newRow("newest first") << QStringList {"a"} << "b" << QStringList {"b", "a"};
        QTest::newRow("typed again moves up, once")
            << QStringList {"a", "b", "c"} << "c" << QStringList {"c", "a", "b"};
        QStringList full;
        for (int i = 0; i < settings::kTypedPortsKept; ++i)
            full << QString::number(i);
        QStringList expected = full;
        expected.prepend("new");
        expected.removeLast();
        QTest::newRow("the oldest goes") << full << "new" << expected;
    }
    void typedNames()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(QStringList, after);
        QCOMPARE(settings::withTypedName(before, name), after);
    }

    void logName()
    {
        const QDateTime at(QDate(2026, 12, 29), QTime(18, 45, 0));
        QCOMPARE(settings::timestampedLogName(at), QString("veskor-2026-12-29-184500.log"));
    }

    // The folder of the file picked last, while it exists; home without one.
    void lastFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSettings store(dir.filePath("veskor.conf"), QSettings::IniFormat);
        QCOMPARE(settings::lastFolder(&store, settings::kSaveLogDialog), QDir::homePath());
        QCOMPARE(settings::lastFolder(nullptr, settings::kSaveLogDialog), QDir::homePath());
        QVERIFY(QDir(dir.path()).mkdir("logs"));
        settings::setLastFolder(&store, settings::kSaveLogDialog, dir.filePath("logs/a.log"));
        QCOMPARE(settings::lastFolder(&store, settings::kSaveLogDialog), dir.filePath("logs"));
        // Each dialog has its own.
        QCOMPARE(settings::lastFolder(&store, settings::kReplayLogDialog), QDir::homePath());
        QVERIFY(QDir(dir.filePath("logs")).removeRecursively());
        QCOMPARE(settings::lastFolder(&store, settings::kSaveLogDialog), QDir::homePath());
    }

    // Typed names stay in the list after the machine's ports, the built-in entry last; the
    // selector's own entries are not repeated.
    void selectorKeepsTypedNames()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        PortSelector ports;
        ports.setSystemRoot(root.path());
        ports.refreshPorts();
        const int entries = ports.count();
        ports.setTypedNames({"/tmp/a", "COM3", "/tmp/b"});
        QCOMPARE(ports.typedNames(), QStringList({"/tmp/a", "/tmp/b"}));
        ports.rememberTyped("/tmp/b");
        ports.rememberTyped(kBuiltInGatewayEntry);
        QCOMPARE(ports.typedNames(), QStringList({"/tmp/b", "/tmp/a"}));
        QCOMPARE(ports.count(), entries + 2);
        QCOMPARE(ports.itemText(ports.count() - 1), QString(kBuiltInGatewayEntry));
        QCOMPARE(ports.maxVisibleItems(), ports.count());
        ports.refreshPorts(); // a new look at the machine keeps them
        QCOMPARE(ports.typedNames(), QStringList({"/tmp/b", "/tmp/a"}));
    }

    // A device with a name under /dev/serial/by-id is known by it; any other by its path.
    void stableName()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir dir(root.path());
        QVERIFY(dir.mkpath("dev/serial/by-id"));
        QFile device(dir.filePath("dev/ttyUSB0"));
        QVERIFY(device.open(QIODevice::WriteOnly));
        device.close();
        QFile other(dir.filePath("dev/ttyUSB1"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        const QString byId = dir.filePath("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
        QVERIFY(QFile::link("../../ttyUSB0", byId));
        QCOMPARE(stableNameFor(dir.filePath("dev/ttyUSB0"), root.path()), byId);
        QCOMPARE(stableNameFor(dir.filePath("dev/ttyUSB1"), root.path()),
                 dir.filePath("dev/ttyUSB1"));
        QCOMPARE(stableNameFor("/no/such/device", root.path()), QString("/no/such/device"));
    }

    // The device is offered again once it has gone and come back, for a while, then the watch
    // gives up until it goes and comes back again. A node that never went is no device back.
    void watchWaitsForReturn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("device");
        const QString link = dir.filePath("link");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(target, link));

        ReconnectWatch watch;
        QSignalSpy back(&watch, &ReconnectWatch::reappeared);
        QSignalSpy gaveUp(&watch, &ReconnectWatch::gaveUp);
        watch.watch(link);
        QVERIFY(watch.watching());
        QVERIFY(!back.wait(3 * ReconnectWatch::kPollMs));

        QVERIFY(QFile::remove(target)); // the link is left pointing at nothing
        QVERIFY(!back.wait(3 * ReconnectWatch::kPollMs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(back.wait());
        QCOMPARE(back.first().first().toString(), link);
        QVERIFY(gaveUp.wait(2 * ReconnectWatch::kRetryMs));
        const auto offered = back.size();
        QVERIFY(!back.wait(3 * ReconnectWatch::kPollMs));
        QCOMPARE(back.size(), offered);

        watch.stop();
        QVERIFY(!watch.watching());
    }

    // A device that goes and comes back between two looks is a new node in the old one's
    // place: that is a return too.
    void watchSeesNodeMadeAnew()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("device");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ReconnectWatch watch;
        QSignalSpy back(&watch, &ReconnectWatch::reappeared);
        watch.watch(path);
        QVERIFY(QFile::rename(path, dir.filePath("old")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(back.wait());
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
