#include "link/worker.h"
#include "link_fixture.h"

#include <QTest>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

    // A Resume that comes while the worker is still awake (here: held inside its hand-over,
    // so it has certainly not suspended itself yet) must not be lost.
    void resumeWhileAwakeIsKept()
    {
        HandOver handOver;
        CountingWorker worker(handOver);
        worker.Resume(); // starts: pass 1, blocked in its hand-over until the drain below
        QTRY_VERIFY(handOver.pending());
        worker.Resume(); // the worker is awake, before its Suspend
        QVERIFY(pumpUntil(handOver, [&] { return worker.handedOver == 2; }));
        worker.Stop();
        QCOMPARE(worker.handedOver, 2);
    }

    // A routine that throws still lets its worker go, and the failure is reported once,
    // after the release, to the owner's handler.
    void throwingRoutineReleasesItsWorker()
    {
        HandOver handOver;
        std::vector<std::string> reported;
        std::atomic<bool> released {false};
        handOver.setFailureHandler([&](const std::string &what) {
            QVERIFY(released.load() || QTest::qWaitFor([&] { return released.load(); }));
            reported.push_back(what);
        });
        std::thread worker([&] {
            handOver.synchronize([] { throw std::bad_alloc(); });
            released = true;
            handOver.post([] { throw 42; }); // not even an exception class
        });
        QVERIFY(pumpUntil(handOver, [&] { return reported.size() == 2; }));
        worker.join();
        QCOMPARE(reported,
                 (std::vector<std::string> {std::bad_alloc().what(), "unknown exception"}));
    }

    // Posted routines run in order with waited-for ones and never hold their poster.
    void postedRoutinesKeepTheirPlace()
    {
        HandOver handOver;
        std::vector<int> order;
        HandOver::Slot reserved;
        handOver.reserve(reserved);
        handOver.post([&] { order.push_back(2); });
        QVERIFY(!handOver.drain()); // the reserved place holds the queue
        std::thread writer([&] { handOver.synchronize(reserved, [&] { order.push_back(1); }); });
        QVERIFY(pumpUntil(handOver, [&] { return order.size() == 2; }));
        writer.join();
        QCOMPARE(order, (std::vector<int> {1, 2}));
    }

    // Batching: a stream of posts wakes the main thread once, then waits for the owner's
    // timer; a routine that a worker waits on wakes it at once and ends the batching.
    void postsThatKeepComingAreBatched()
    {
        HandOver handOver;
        std::atomic<int> wakeups {0};
        int armed = 0;
        handOver.setWakeup([&] { ++wakeups; });
        handOver.setBatching(std::chrono::milliseconds(10),
                             [&](std::chrono::milliseconds interval) {
                                 QCOMPARE(interval.count(), 10);
                                 ++armed;
                             });
        std::vector<int> order;
        handOver.post([&] { order.push_back(1); });
        QCOMPARE(wakeups.load(), 1); // the first after a pause goes at once
        QVERIFY(handOver.drain());
        QCOMPARE(armed, 1);

        handOver.post([&] { order.push_back(2); });
        handOver.post([&] { order.push_back(3); });
        QCOMPARE(wakeups.load(), 1); // held for the timer
        handOver.releaseHeld(); // the timer fired
        QCOMPARE(order, (std::vector<int> {1, 2, 3}));
        QCOMPARE(armed, 2); // still a stream: held again

        handOver.post([&] { order.push_back(4); });
        QCOMPARE(wakeups.load(), 1);
        std::thread writer([&] { handOver.synchronize([&] { order.push_back(5); }); });
        QTRY_COMPARE(wakeups.load(), 2); // a waiting worker is never held
        QVERIFY(pumpUntil(handOver, [&] { return order.size() == 5; }));
        writer.join();
        QCOMPARE(order, (std::vector<int> {1, 2, 3, 4, 5}));

        // The waited-for routine ended the batching: the next post goes at once.
        handOver.post([&] { order.push_back(6); });
        QCOMPARE(wakeups.load(), 3);
        QCOMPARE(armed, 2);
        handOver.releaseHeld(); // a timer that finds the stream over
        QCOMPARE(order.back(), 6);
        QCOMPARE(armed, 3);
        handOver.releaseHeld();
        QCOMPARE(armed, 3); // nothing ran: nothing held any more
        handOver.post([&] { order.push_back(7); });
        QCOMPARE(wakeups.load(), 4);
    }

    // Routines that keep the main thread busy longer than a slice: a drain runs the first
    // ones, gives the event loop its turn and asks for the next drain at once; the drains
    // that follow run the rest, in order, each routine whole.
    void drainGivesTheLoopItsTurn()
    {
        HandOver handOver;
        std::atomic<int> wakeups {0};
        handOver.setWakeup([&] { ++wakeups; });
        constexpr int kRoutines = 50;
        const auto busy = HandOver::kDrainSlice / 2;
        std::vector<int> order;
        for (int i = 0; i < kRoutines; ++i) {
            handOver.post([&, i] {
                const auto end = std::chrono::steady_clock::now() + busy;
                while (std::chrono::steady_clock::now() < end) { }
                order.push_back(i);
            });
        }
        QCOMPARE(wakeups.load(), 1); // the first post
        QVERIFY(handOver.drain());
        QVERIFY2(order.size() < std::size_t(kRoutines), "one drain ran everything");
        QVERIFY(!order.empty());
        QCOMPARE(wakeups.load(), 2); // the rest is asked for
        int drains = 1;
        while (handOver.drain())
            ++drains;
        QCOMPARE(order.size(), std::size_t(kRoutines));
        for (int i = 0; i < kRoutines; ++i)
            QCOMPARE(order[std::size_t(i)], i);
        QCOMPARE(wakeups.load(), drains); // one more request per drain cut short
        // A close takes everything at once.
        for (int i = 0; i < kRoutines; ++i)
            handOver.post([&] { order.push_back(-1); });
        QVERIFY(handOver.drainAll());
        QCOMPARE(order.size(), std::size_t(2 * kRoutines));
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
