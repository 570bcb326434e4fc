#include "e2e_fixture.h"
#include "sanitizers.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <ctime>

using namespace veskor;

namespace {

int openDescriptors()
{
    return static_cast<int>(
        QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int runningThreads()
{
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::NoDotAndDotDot | QDir::Dirs).size());
}

// Longer runs on demand: VESKOR_LONG_FAULTS=1.
int cycles(int quick, int full)
{
    return qEnvironmentVariableIntValue("VESKOR_LONG_FAULTS") ? full : quick;
}

} // namespace

// The link under faults: nothing crashes, hangs or leaks, and no byte is lost.
class TestE2eFaults : public QObject
{
    Q_OBJECT

private slots:
    // The device vanishes in the middle of a flood: the port is closed and reported once,
    // nothing spins, and a re-plugged device can be connected again.
    void unplugWhileFlooding()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.sim().setFlood(200000);
        QVERIFY(f.waitForLog(20));
        f.sim().unplug();
        QTRY_COMPARE(f.form().Button1->text(), QString("Connect"));
        QCOMPARE(f.boxes, QStringList {"Потеряна связь с портом"});
        // Once the port is gone, nothing may spin on it: over half a second the whole process
        // (window, workers and the simulator) stays far from a busy core.
        if (!kUnderSanitizer) {
            const std::clock_t before = std::clock();
            QTest::qWait(500);
            QVERIFY2(std::clock() - before < CLOCKS_PER_SEC / 5, "a thread spins after the unplug");
        }
        QCOMPARE(f.log().filter("Port lost: ").size(), 1);

        f.sim().clearFaults();
        const std::string path = f.sim().replug();
        QVERIFY(!path.empty());
        f.form().Button37Click();
        QVERIFY(f.connect());
        f.click("Button3");
        QVERIFY(f.waitForLog(2));
        QCOMPARE(f.log().at(0), QString("HEX---->: 1A"));
        QCOMPARE(f.boxes.size(), 1);
    }

    // Connect and Disconnect over and over with traffic both ways: every frame is logged
    // once, and no descriptor or thread outlives its connection.
    void connectDisconnectCycles()
    {
        E2eFixture f;
        const int rounds = cycles(100, 1000);
        QVERIFY(f.connect()); // the first connection creates Qt's own lasting resources
        f.disconnect();
        const int fds = openDescriptors();
        const int threads = runningThreads();
        for (int i = 0; i < rounds; ++i) {
            QVERIFY(f.connect());
            f.click("Button3"); // the device answers it
            if (i % 2) // half of the time the reply may still be on its way at Disconnect
                QVERIFY(
                    QTest::qWaitFor([&] { return f.log().filter("HEX<----:").size() > i / 2; }));
            f.disconnect();
            QVERIFY(!f.form().connection().WorkersRunning());
            QCOMPARE(f.log().filter("HEX---->: 1A").size(), i + 1);
        }
        QCOMPARE(f.log().filter("HEX---->: 1A").size(), rounds);
        QCOMPARE(openDescriptors(), fds);
        QTRY_COMPARE(runningThreads(), threads);
        QVERIFY(f.boxes.isEmpty());
    }
};

QTEST_MAIN(TestE2eFaults)
#include "test_e2e_faults.moc"
