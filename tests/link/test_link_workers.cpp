#include "fd/event_fd.h"
#include "link/read_thread.h"
#include "link/worker.h"
#include "link/write_thread.h"
#include "link_fixture.h"

#include <QTest>
#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace veskor;

namespace {

// Worker side: hands `routine` to the main thread and waits until it has run.
void synchronize(HandOver &handOver, HandOver::Routine routine)
{
    HandOver::Reservation place(handOver);
    place.synchronize(std::move(routine));
}

// Counts its passes; each pass hands over once and then sleeps until resumed.
class CountingWorker
{
public:
    explicit CountingWorker(HandOver &h)
        : worker(h, [this](const std::stop_token &stop) { execute(stop); })
    { }
    std::atomic<int> passes {0};
    int handedOver = 0; // main thread only
    Worker worker; // last

private:
    void execute(const std::stop_token &stop)
    {
        while (!stop.stop_requested()) {
            ++passes;
            synchronize(worker.handOver(), [this] { ++handedOver; });
            if (stop.stop_requested())
                break;
            worker.Suspend(stop);
        }
    }
};

// A port with nothing behind it but an event for its descriptor (writable; readable once
// signalled); what it reads and writes is the test's.
class EventPort : public Port
{
public:
    bool open(const std::string &, PortFailure &) override { return true; }
    bool connect(int, PortFailure &) override { return true; }
    int descriptor() const override { return m_event.fd(); }
    bool readSettings(LineSettings &, int, PortFailure &) override { return true; }
    bool applySettings(const LineSettings &, int, PortFailure &) override { return true; }
    void setModemLinesInactive(int) override { }
    void purge(int) override { }
    void close(bool) override { }

protected:
    EventFd m_event;
};

// A port whose every read throws, as a reader out of memory would; its descriptor is always
// readable.
class ThrowingPort final : public EventPort
{
public:
    ThrowingPort() { m_event.signal(); }
    PortIo read(std::span<std::uint8_t>) override { throw std::bad_alloc(); }
    PortIo write(std::span<const std::uint8_t>) override { return {}; }
};

// A port that takes what a script says, one step per write: `n` bytes at most (0: all), or
// "would block", "lost", "failed". Its descriptor is always writable. The first bytes it
// takes are answered at once through the hand-over, as by a device that echoes before the
// writer has been heard from.
class ScriptedPort final : public EventPort
{
public:
    enum Step { All = 0, WouldBlock = -1, Lost = -2, Failed = -3 };

    ScriptedPort(HandOver &handOver, std::vector<int> script, std::vector<std::string> &order)
        : m_handOver(handOver)
        , m_script(std::move(script))
        , m_order(order)
    { }
    PortIo read(std::span<std::uint8_t>) override { return {}; }
    // On the main thread or the writer, one after the other.
    PortIo write(std::span<const std::uint8_t> bytes) override
    {
        const int step = m_next < m_script.size() ? m_script[m_next++] : All;
        if (step == WouldBlock)
            return {};
        if (step == Lost)
            return {PortIo::Status::Lost, 0, "gone"};
        if (step == Failed)
            return {PortIo::Status::Failed, 0, {}};
        const std::size_t taken
            = step == All ? bytes.size() : std::min(bytes.size(), static_cast<std::size_t>(step));
        if (taken > 0 && m_taken.empty())
            m_handOver.post([this] { m_order.push_back("echo"); });
        const std::span<const std::uint8_t> took = bytes.first(taken);
        m_taken.insert(m_taken.end(), took.begin(), took.end());
        return {PortIo::Status::Moved, taken, {}};
    }

    // Read once the frame's hand-over has run.
    const std::vector<std::uint8_t> &taken() const { return m_taken; }

private:
    HandOver &m_handOver;
    const std::vector<int> m_script;
    std::size_t m_next = 0;
    std::vector<std::string> &m_order;
    std::vector<std::uint8_t> m_taken;
};

// The byte at `position` of a chunked port's stream: its period (251) divides no read's size,
// so bytes left over from an earlier read never pass for the right ones.
std::uint8_t chunkByte(std::size_t position)
{
    return static_cast<std::uint8_t>(position % 251);
}

// A port that has one read of each of `sizes` bytes for its reader, then nothing; its
// descriptor is readable until the last one was taken.
class ChunkPort final : public EventPort
{
public:
    explicit ChunkPort(std::vector<std::size_t> sizes)
        : m_sizes(std::move(sizes))
    {
        if (!m_sizes.empty())
            m_event.signal();
    }
    // Reader thread.
    PortIo read(std::span<std::uint8_t> into) override
    {
        const std::size_t next = m_served.load(std::memory_order_relaxed);
        if (next == m_sizes.size())
            return {};
        const std::size_t count = std::min(m_sizes[next], into.size());
        for (std::size_t i = 0; i < count; ++i)
            into[i] = chunkByte(m_position++);
        if (next + 1 == m_sizes.size())
            m_event.clear();
        m_served.store(next + 1, std::memory_order_release);
        return {PortIo::Status::Moved, count, {}};
    }
    PortIo write(std::span<const std::uint8_t>) override { return {}; }
    // Any thread: how many reads were taken.
    std::size_t served() const { return m_served.load(std::memory_order_acquire); }

private:
    const std::vector<std::size_t> m_sizes;
    std::size_t m_position = 0; // reader thread
    std::atomic<std::size_t> m_served {0};
};

} // namespace

class TestLinkWorkers : public QObject
{
    Q_OBJECT

private slots:
    void stopNeverStartedWorker()
    {
        HandOver handOver;
        CountingWorker counting(handOver);
        counting.worker.Stop();
        QCOMPARE(counting.passes.load(), 0);
    }

    // A Resume that comes while the worker is still awake (here: held inside its hand-over,
    // so it has certainly not suspended itself yet) must not be lost.
    void resumeWhileAwakeIsKept()
    {
        HandOver handOver;
        CountingWorker counting(handOver);
        counting.worker.Resume(); // starts: pass 1, blocked in its hand-over until the drain below
        QTRY_VERIFY(handOver.pending());
        counting.worker.Resume(); // the worker is awake, before its Suspend
        QVERIFY(pumpUntil(handOver, [&] { return counting.handedOver == 2; }));
        counting.worker.Stop();
        QCOMPARE(counting.handedOver, 2);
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
            synchronize(handOver, [] { throw std::bad_alloc(); });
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
        std::optional<HandOver::Reservation> reserved;
        reserved.emplace(handOver);
        handOver.post([&] { order.push_back(2); });
        QVERIFY(!handOver.drain()); // the reserved place holds the queue
        std::thread writer([&] { reserved->synchronize([&] { order.push_back(1); }); });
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
        std::thread writer([&] { synchronize(handOver, [&] { order.push_back(5); }); });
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

    // Posts that find the queue empty while a drain runs are run by that drain: they ask for
    // one more drain between them, not one each, so drains never queue up back to back
    // without the event loop's turn.
    void oneDrainIsAskedForAtATime()
    {
        HandOver handOver;
        int wakeups = 0;
        handOver.setWakeup([&] { ++wakeups; });
        std::vector<int> order;
        handOver.post([&] {
            order.push_back(1);
            handOver.post([&] {
                order.push_back(2);
                handOver.post([&] { order.push_back(3); });
            });
        });
        QCOMPARE(wakeups, 1);
        QVERIFY(handOver.drain());
        QCOMPARE(order, (std::vector<int> {1, 2, 3}));
        QCOMPARE(wakeups, 2); // asked for once the drain had begun, and not again
        QVERIFY(!handOver.drain()); // the one asked for
        handOver.post([&] { order.push_back(4); });
        QCOMPARE(wakeups, 3);
    }

    // WaitFor runs the hand-over the worker is blocked in, so stopping it never hangs.
    void stopWhileInHandOver()
    {
        HandOver handOver;
        CountingWorker counting(handOver);
        counting.worker.Resume();
        QTRY_COMPARE(counting.passes.load(), 1); // blocked in its hand-over, nobody draining
        counting.worker.Stop();
        QCOMPARE(counting.handedOver, 1);
        QVERIFY(counting.worker.Finished());
    }

    void manyStartsAndStops()
    {
        HandOver handOver;
        for (int i = 0; i < 200; ++i) {
            CountingWorker counting(handOver);
            counting.worker.Resume();
            if (i % 2)
                counting.worker.Resume();
            counting.worker.Stop();
            QVERIFY(counting.worker.Finished());
        }
    }

    // A place taken for a routine that comes later holds what is posted behind it; filled
    // (from any thread) it runs first, at once even while posts are batched, and a withdrawn
    // one lets the queue go.
    void placeKeepsItsTurn()
    {
        HandOver handOver;
        std::atomic<int> wakeups {0};
        handOver.setWakeup([&] { ++wakeups; });
        handOver.setBatching(std::chrono::milliseconds(10), [](std::chrono::milliseconds) {});
        std::vector<int> order;
        handOver.post([&] { order.push_back(0); });
        QVERIFY(handOver.drain()); // posts are held from here on
        const int before = wakeups.load();

        HandOver::Place place = handOver.reserve();
        QVERIFY(place.taken());
        handOver.post([&] { order.push_back(2); });
        QVERIFY(!handOver.drain()); // the place holds the queue
        std::thread writer([&] { handOver.fill(place, [&] { order.push_back(1); }); });
        writer.join();
        QVERIFY(!place.taken());
        QCOMPARE(wakeups.load(), before + 1); // never held for the batch timer
        QVERIFY(handOver.drain());
        QCOMPARE(order, (std::vector<int> {0, 1, 2}));

        HandOver::Place dropped = handOver.reserve();
        handOver.post([&] { order.push_back(3); });
        handOver.withdraw(dropped);
        QVERIFY(handOver.drain());
        QCOMPARE(order, (std::vector<int> {0, 1, 2, 3}));

        {
            HandOver::Place gone = handOver.reserve();
            HandOver::Place movedTo = std::move(gone);
            handOver.post([&] { order.push_back(4); });
        } // let go of unfilled
        QVERIFY(handOver.drain());
        QCOMPARE(order, (std::vector<int> {0, 1, 2, 3, 4}));
        QVERIFY(!handOver.pending());
    }

    // A frame the port takes whole is written by StartFrame itself, and the writer's thread is
    // never woken; what the port does not take at once is finished by the writer, every byte
    // in order. Either way OnWriteDone runs once, with the outcome, before a reply read after
    // the first byte left.
    void frameIsFinishedWhereThePortLetsIt_data()
    {
        QTest::addColumn<QList<int>>("script");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("onTheWriter");
        QTest::addColumn<QString>("lostWhy");
        QTest::newRow("taken whole") << QList<int> {} << true << false << QString();
        QTest::newRow("taken in parts at once")
            << QList<int> {3, 2, 7} << true << false << QString();
        QTest::newRow("rest on the writer")
            << QList<int> {5, ScriptedPort::WouldBlock, 4, ScriptedPort::WouldBlock} << true << true
            << QString();
        QTest::newRow("all on the writer")
            << QList<int> {ScriptedPort::WouldBlock, 1} << true << true << QString();
        QTest::newRow("lost at once")
            << QList<int> {ScriptedPort::Lost} << false << false << QString("gone");
        QTest::newRow("lost on the writer")
            << QList<int> {6, ScriptedPort::WouldBlock, ScriptedPort::Lost} << false << true
            << QString("gone");
        QTest::newRow("failed at once")
            << QList<int> {ScriptedPort::Failed} << false << false << QString();
    }
    void frameIsFinishedWhereThePortLetsIt()
    {
        QFETCH(QList<int>, script);
        QFETCH(bool, written);
        QFETCH(bool, onTheWriter);
        QFETCH(QString, lostWhy);
        HandOver handOver;
        LinkState state;
        std::vector<std::string> order;
        ScriptedPort port(handOver, {script.begin(), script.end()}, order);
        state.hPort = port.descriptor();
        const std::vector<uint8_t> frame = stream(0x40, 20);
        std::copy(frame.begin(), frame.end(), state.TxBuf.begin());
        state.TxCount = static_cast<int32_t>(frame.size());
        int done = 0;
        std::optional<WriteThread> writer;
        writer.emplace(handOver, state, port, [&] {
            ++done;
            order.push_back("frame");
            QCOMPARE(state.TxOk, written ? 1 : 0);
            QCOMPARE(QString::fromStdString(writer->LostWhy()), lostWhy);
        });
        writer->StartFrame();
        QCOMPARE(done, 0); // from the hand-over, after StartFrame returned
        QVERIFY(pumpUntil(handOver, [&] { return done == 1; }));
        QCOMPARE(writer->worker().Started(), onTheWriter);
        handOver.drain();
        if (written)
            QCOMPARE(port.taken(), frame);
        const std::vector<std::string> frameFirst {"frame", "echo"};
        QCOMPARE(order, port.taken().empty() ? std::vector<std::string> {"frame"} : frameFirst);
        writer.reset();
        QCOMPARE(done, 1);
    }

    // A place that its worker never fills (it threw on the way) leaves the queue with its
    // guard: what was posted behind it runs, in order.
    void abandonedPlaceLetsTheQueueGo()
    {
        HandOver handOver;
        std::atomic<int> wakeups {0};
        handOver.setWakeup([&] { ++wakeups; });
        std::vector<int> order;
        std::thread worker([&] {
            try {
                HandOver::Reservation place(handOver);
                handOver.post([&] { order.push_back(1); });
                throw std::runtime_error("the write failed");
            } catch (const std::runtime_error &) { }
            handOver.post([&] { order.push_back(2); });
        });
        worker.join();
        QVERIFY(wakeups.load() >= 1); // the post that stood behind the place is asked for
        QVERIFY(handOver.drain());
        QCOMPARE(order, (std::vector<int> {1, 2}));
        QVERIFY(!handOver.pending());
    }

    // What a worker's work throws ends that worker, never the program, and is reported: to
    // the worker's own handler when it has one, else on the main thread to the hand-over's.
    void throwingWorkIsReported_data()
    {
        QTest::addColumn<bool>("ownHandler");
        QTest::newRow("worker's handler") << true;
        QTest::newRow("hand-over's handler") << false;
    }
    void throwingWorkIsReported()
    {
        QFETCH(bool, ownHandler);
        HandOver handOver;
        std::vector<std::string> mainReports;
        handOver.setFailureHandler([&](const std::string &what) { mainReports.push_back(what); });
        std::atomic<int> ownReports {0};
        Worker::Failed own;
        if (ownHandler)
            own = [&](const std::string &what) {
                if (what == std::bad_alloc().what())
                    ++ownReports;
            };
        Worker worker(
            handOver, [](const std::stop_token &) { throw std::bad_alloc(); }, own);
        worker.Resume();
        QTRY_VERIFY(worker.Finished());
        worker.Stop();
        handOver.drainAll();
        QCOMPARE(ownReports.load(), ownHandler ? 1 : 0);
        QCOMPARE(mainReports,
                 ownHandler ? std::vector<std::string> {}
                            : std::vector<std::string> {std::bad_alloc().what()});
    }

    // A reader whose read throws reports the port lost, saying why, and ends.
    void throwingReadIsAPortLost()
    {
        HandOver handOver;
        LinkState state;
        ThrowingPort port;
        state.hPort = port.descriptor();
        std::vector<std::string> lost;
        ReadThread reader(
            handOver, state, port,
            [](std::span<const uint8_t>, std::uint64_t, LinkClock::time_point) {},
            [&](const std::string &why) { lost.push_back(why); });
        reader.Start();
        QVERIFY(pumpUntil(handOver, [&] { return !lost.empty(); }));
        QTRY_VERIFY(reader.worker().Finished());
        QVERIFY(reader.PortLost());
        QCOMPARE(lost,
                 (std::vector<std::string> {std::string("the receive worker failed: ")
                                            + std::bad_alloc().what()}));
        reader.Stop();
    }

    // Reads of every size, small after large and large after small, reach the main thread
    // each as read and all in order, with nothing left over from a buffer an earlier read
    // used: delivered as they come, all at once after a backlog of them, after their reader is
    // gone, or when the last one ends its reader.
    void readsArriveWholeAndInOrder_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("as they come") << QString("as read");
        QTest::newRow("after a backlog") << QString("after all read");
        QTest::newRow("after the reader ended") << QString("after the reader");
        // A close on what was read: the reader goes while its queue is delivering.
        QTest::newRow("the last ending the reader") << QString("ending the reader");
    }
    void readsArriveWholeAndInOrder()
    {
        QFETCH(QString, when);
        const std::vector<std::size_t> pattern {1, kBufferSize, 7, 513, kBufferSize, 2, 300};
        // Far more reads than the reader keeps room or buffers for when nothing backs up.
        std::vector<std::size_t> sizes(3000);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sizes[i] = pattern[i % pattern.size()];
        std::vector<std::uint8_t> expected;
        for (std::size_t size : sizes) {
            for (std::size_t i = 0; i < size; ++i)
                expected.push_back(chunkByte(expected.size()));
        }

        HandOver handOver;
        LinkState state;
        ChunkPort port(sizes);
        state.hPort = port.descriptor();
        std::vector<std::uint8_t> received;
        std::vector<std::size_t> receivedSizes;
        std::uint64_t lost = 0;
        // Holds every delivery behind it, even while the reader's stop runs the hand-overs.
        HandOver::Place hold;
        if (when == "after all read" || when == "after the reader")
            hold = handOver.reserve();
        std::optional<ReadThread> reader;
        reader.emplace(
            handOver, state, port,
            [&](std::span<const uint8_t> bytes, std::uint64_t lostBefore, LinkClock::time_point) {
                received.insert(received.end(), bytes.begin(), bytes.end());
                if (!bytes.empty())
                    receivedSizes.push_back(bytes.size());
                lost += lostBefore;
                if (when == "ending the reader" && received.size() == expected.size())
                    reader.reset();
            },
            [](const std::string &) {});
        reader->Start();
        if (when == "as read" || when == "ending the reader") {
            QVERIFY(pumpUntil(handOver, [&] { return received.size() == expected.size(); }));
        } else {
            QTRY_COMPARE(port.served(), sizes.size());
            if (when == "after the reader")
                reader.reset();
            handOver.withdraw(hold);
            QVERIFY(handOver.drainAll());
        }
        QCOMPARE(received, expected);
        QCOMPARE(receivedSizes, sizes);
        QCOMPARE(lost, std::uint64_t {0});
    }

    // A deferred routine runs after the worker is released, so it may show a box at leisure.
    void deferredRunsAfterRelease()
    {
        HandOver handOver;
        std::atomic<bool> released {false};
        bool seenReleasedInDeferred = false;
        std::thread worker([&] {
            synchronize(handOver, [&] {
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
