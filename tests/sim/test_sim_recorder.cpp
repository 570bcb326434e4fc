// The simulated gateway's record of its traffic: what is kept, what is counted, and that a
// gateway that stops recording gives the memory back and still counts.

#include "sim/recorder.h"

#include <QTest>

using vtsim::Recorder;
using Bytes = std::vector<std::uint8_t>;

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void recordsAndCounts()
    {
        Recorder r;
        r.addReceived(Bytes {0x22, 0xA5, 0x1B});
        r.addCommand(Bytes {0x22, 0xA5});
        r.addCommand(Bytes {0x1B});
        r.addSent(Bytes {0x01, 0x00});
        QCOMPARE(r.received(), (Bytes {0x22, 0xA5, 0x1B}));
        QCOMPARE(r.commands(), (std::vector<Bytes> {{0x22, 0xA5}, {0x1B}}));
        QCOMPARE(r.sent(), (Bytes {0x01, 0x00}));
        QCOMPARE(r.receivedCount(), std::size_t(3));
        QCOMPARE(r.commandCount(), std::size_t(2));
        QCOMPARE(r.sentCount(), std::size_t(2));
    }

    // Clearing what arrived clears its commands too, and leaves what was sent.
    void clearsEachDirection()
    {
        Recorder r;
        r.addReceived(Bytes {0x1B});
        r.addCommand(Bytes {0x1B});
        r.addSent(Bytes {0x01, 0x00});
        r.clearReceived();
        QVERIFY(r.received().empty() && r.commands().empty());
        QCOMPARE(r.receivedCount(), std::size_t(0));
        QCOMPARE(r.commandCount(), std::size_t(0));
        QCOMPARE(r.sentCount(), std::size_t(2));
        r.clearSent();
        QVERIFY(r.sent().empty());
        QCOMPARE(r.sentCount(), std::size_t(0));
    }

    // Off: the records go, memory included; the counts carry on. On again: records anew.
    void recordingOff()
    {
        Recorder r;
        r.addReceived(Bytes(4096, 0x55));
        r.addCommand(Bytes {0x55});
        r.addSent(Bytes(4096, 0xAA));
        r.setRecording(false);
        QVERIFY(!r.isRecording());
        QCOMPARE(r.received().capacity(), std::size_t(0));
        QCOMPARE(r.commands().capacity(), std::size_t(0));
        QCOMPARE(r.sent().capacity(), std::size_t(0));
        r.addReceived(Bytes {0x1B});
        r.addCommand(Bytes {0x1B});
        r.addSent(Bytes {0x01, 0x00});
        QVERIFY(r.received().empty() && r.commands().empty() && r.sent().empty());
        QCOMPARE(r.receivedCount(), std::size_t(4097));
        QCOMPARE(r.commandCount(), std::size_t(2));
        QCOMPARE(r.sentCount(), std::size_t(4098));
        r.setRecording(true);
        r.addReceived(Bytes {0x04});
        QCOMPARE(r.received(), Bytes {0x04});
    }
};

QTEST_APPLESS_MAIN(TestRecorder)
#include "test_sim_recorder.moc"
