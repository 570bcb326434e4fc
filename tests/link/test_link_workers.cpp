#include "link/worker.h"
#include "link_fixture.h"

#include <QTest>
#include <atomic>

using namespace veskor;

namespace {

// Counts its passes; each pass hands over once and then sleeps until resumed.
class CountingWorker : public Worker
{
public:
    explicit CountingWorker(HandOver &h)
        : Worker(h)
    { }
    ~CountingWorker() override { Stop(); }
    std::atomic<int> passes {0};
    int handedOver = 0; // main thread only

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++passes;
            Synchronize([this] { ++handedOver; });
            if (Terminated())
                break;
            Suspend();
        }
    }
};

} // namespace

class TestLinkWorkers : public QObject
{
    Q_OBJECT

private slots:
    void stopNeverStartedWorker()
    {
        HandOver handOver;
        CountingWorker worker(handOver);
        worker.Stop();
        QCOMPARE(worker.passes.load(), 0);
    }

    // A Resume that comes while the worker is still inside its hand-over must not be lost.
    void resumeWhileAwakeIsKept()
    {
        HandOver handOver;
        CountingWorker worker(handOver);
        worker.Resume(); // starts: pass 1, waiting in its hand-over
        QVERIFY(pumpUntil(handOver, [&] { return worker.passes.load() == 1; }));
        worker.Resume(); // arrives before the worker has suspended itself
        QVERIFY(pumpUntil(handOver, [&] { return worker.handedOver == 2; }));
        worker.Stop();
        QCOMPARE(worker.handedOver, 2);
    }

    // WaitFor runs the hand-over the worker is blocked in, so stopping it never hangs.
    void stopWhileInHandOver()
    {
        HandOver handOver;
        CountingWorker worker(handOver);
        worker.Resume();
        QTRY_COMPARE(worker.passes.load(), 1); // blocked in Synchronize, nobody draining
        worker.Stop();
        QCOMPARE(worker.handedOver, 1);
        QVERIFY(worker.Finished());
    }

    void manyStartsAndStops()
    {
        HandOver handOver;
        for (int i = 0; i < 200; ++i) {
            CountingWorker worker(handOver);
            worker.Resume();
            if (i % 2)
                worker.Resume();
            worker.Stop();
            QVERIFY(worker.Finished());
        }
    }

    // A deferred routine runs after the worker is released, so it may show a box at leisure.
    void deferredRunsAfterRelease()
    {
        HandOver handOver;
        std::atomic<bool> released {false};
        bool seenReleasedInDeferred = false;
        std::thread worker([&] {
            handOver.synchronize([&] {
                handOver.defer([&] {
                    QTRY_VERIFY(released.load());
                    seenReleasedInDeferred = true;
                });
            });
            released = true;
        });
        QVERIFY(pumpUntil(handOver, [&] { return seenReleasedInDeferred; }));
        worker.join();
    }
};

QTEST_APPLESS_MAIN(TestLinkWorkers)
#include "test_link_workers.moc"
