// The simulated gateway's output queue: which chunks share a write, the cap on what is held
// unwritten, and the bookkeeping of partial and failed writes.

#include "sim/output_queue.h"
#include "test_bytes.h"

#include <QTest>

using vtsim::Chunk;
using vtsim::Clock;
using vtsim::OutputQueue;

namespace {

Clock::time_point at(int ms)
{
    return Clock::time_point {} + std::chrono::milliseconds(ms);
}

} // namespace

class TestOutputQueue : public QObject
{
    Q_OBJECT

private slots:
    // A second chunk joins the last one when it may follow at once: it waits for no drain and
    // is due no later (0 ms: at once).
    void joining_data()
    {
        QTest::addColumn<bool>("firstAfterDrain");
        QTest::addColumn<int>("firstDueMs");
        QTest::addColumn<bool>("secondAfterDrain");
        QTest::addColumn<int>("secondDueMs");
        QTest::addColumn<int>("chunks");
        QTest::newRow("both at once") << false << 0 << false << 0 << 1;
        QTest::newRow("second waits for a drain") << false << 0 << true << 0 << 2;
        QTest::newRow("second due later") << false << 0 << false << 50 << 2;
        QTest::newRow("second due with the first") << false << 50 << false << 50 << 1;
        QTest::newRow("second due before a held first") << false << 50 << false << 10 << 1;
        QTest::newRow("first waits for a drain") << true << 0 << false << 0 << 1;
    }
    void joining()
    {
        QFETCH(bool, firstAfterDrain);
        QFETCH(int, firstDueMs);
        QFETCH(bool, secondAfterDrain);
        QFETCH(int, secondDueMs);
        QFETCH(int, chunks);
        OutputQueue queue(100);
        queue.queue(Chunk {{0x01, 0x02}, firstAfterDrain, at(firstDueMs)});
        queue.queue(Chunk {{0x03}, secondAfterDrain, at(secondDueMs)});
        QCOMPARE(queue.unwritten(), std::size_t(3));
        // The first write carries what joined; the rest is another chunk.
        const QByteArray first = toQByteArray(queue.frontUnwritten());
        QCOMPARE(first, chunks == 1 ? QByteArray("\x01\x02\x03") : QByteArray("\x01\x02"));
        QCOMPARE(queue.front().afterDrain, firstAfterDrain);
        queue.written(queue.frontUnwritten().size());
        QCOMPARE(queue.empty(), chunks == 1);
    }

    // Beyond the cap a made chunk is dropped whole; the test's own bytes always go.
    void capOnUnwrittenBytes()
    {
        OutputQueue queue(4);
        queue.queue(Chunk {{1, 2, 3}, false, {}});
        queue.queue(Chunk {{4, 5}, false, {}}); // 5 > 4: dropped
        QCOMPARE(queue.unwritten(), std::size_t(3));
        queue.queue(Chunk {{4}, false, {}}); // exactly 4
        QCOMPARE(queue.unwritten(), std::size_t(4));
        queue.push(Chunk {{9, 9}, false, {}});
        QCOMPARE(queue.unwritten(), std::size_t(6));
        QCOMPARE(toQByteArray(queue.frontUnwritten()), QByteArray("\x01\x02\x03\x04"));
        // What is written makes room again.
        queue.written(4);
        queue.queue(Chunk {{7}, true, {}});
        QCOMPARE(queue.unwritten(), std::size_t(3));
    }

    // A partial write leaves the rest at the front, now started (a hold no longer applies to
    // it); a failed write drops only that rest.
    void partialAndFailedWrites()
    {
        OutputQueue queue(100);
        queue.push(Chunk {{1, 2, 3, 4}, false, at(30)});
        queue.push(Chunk {{5, 6}, true, {}});
        QVERIFY(!queue.frontStarted());
        queue.written(1);
        QVERIFY(queue.frontStarted());
        QCOMPARE(toQByteArray(queue.frontUnwritten()), QByteArray("\x02\x03\x04"));
        QCOMPARE(queue.unwritten(), std::size_t(5));
        queue.dropFront();
        QVERIFY(!queue.frontStarted());
        QCOMPARE(toQByteArray(queue.frontUnwritten()), QByteArray("\x05\x06"));
        QCOMPARE(queue.unwritten(), std::size_t(2));
        queue.written(2);
        QVERIFY(queue.empty());
        QCOMPARE(queue.unwritten(), std::size_t(0));
    }

    void releaseAndClear()
    {
        OutputQueue queue(100);
        queue.push(Chunk {{1}, false, at(30)});
        queue.push(Chunk {{2}, true, at(60)});
        queue.releaseHeld();
        QCOMPARE(queue.front().notBefore, Clock::time_point {});
        queue.written(1);
        QCOMPARE(queue.front().notBefore, Clock::time_point {});
        QVERIFY(queue.front().afterDrain); // a drain is no delay: it stays
        queue.clear();
        QVERIFY(queue.empty());
        QCOMPARE(queue.unwritten(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(TestOutputQueue)
#include "test_sim_output_queue.moc"
