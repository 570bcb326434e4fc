// The replay's bookkeeping on a clock of the test's own: a simulated line and gateway answer
// each frame after a delay chosen per row, so late replies, stray bytes and replies that never
// come happen exactly when the row says.
#include "replay/engine.h"

#include <QTest>
#include <map>

using namespace veskor;
using namespace veskor::replay;
using namespace std::chrono_literals;

namespace {

// How the simulated gateway answers a frame: these bytes, this long after it was written.
struct Answer
{
    std::vector<uint8_t> bytes;
    std::chrono::microseconds after {};
};
using Answers = std::map<QString, Answer>; // by the frame in hex

struct Outcome
{
    QStringList verdicts; // "line N (frame): verdict", in order
    QStringList trace; // "send FRAME", "came BYTES", in the order they happened
    std::map<std::size_t, std::chrono::microseconds> settledAfter; // by line, since written
    QString summary;
};

constexpr auto kWriteTime = 5us; // from send() to the writer's word

Outcome run(const QByteArray &scriptText, const Answers &answers, EngineSettings settings)
{
    const Script script
        = readScript(std::string_view(scriptText.constData(), std::size_t(scriptText.size())));
    Engine engine(settings);
    std::size_t next = 0;
    LinkClock::time_point now {};
    struct Event
    {
        bool written = false;
        std::vector<uint8_t> bytes;
    };
    std::multimap<LinkClock::time_point, Event> events;
    std::map<std::size_t, LinkClock::time_point> writtenAt;
    Outcome outcome;
    auto takeResults = [&] {
        while (std::optional<StepResult> result = engine.takeResult()) {
            outcome.verdicts << QString("line %1 (%2): %3")
                                    .arg(result->step.line)
                                    .arg(QString::fromStdString(hexBytes(result->step.frame)),
                                         QString::fromStdString(result->verdict.text));
            outcome.settledAfter[result->step.line]
                = std::chrono::duration_cast<std::chrono::microseconds>(
                    now - writtenAt[result->step.line]);
        }
    };
    for (int guard = 0; guard < 10000 && !engine.finished(); ++guard) {
        while (engine.wantsStep()) {
            if (next == script.steps.size()) {
                engine.endOfSteps();
                break;
            }
            engine.addStep(script.steps[next++]);
        }
        while (const Step *step = engine.nextToSend(now)) {
            const QString frame = QString::fromStdString(hexBytes(step->frame));
            outcome.trace << "send " + frame;
            events.insert({now + kWriteTime, Event {true, step->frame}});
            writtenAt[step->line] = now + kWriteTime;
            if (const auto answer = answers.find(frame); answer != answers.end())
                events.insert(
                    {now + kWriteTime + answer->second.after, Event {false, answer->second.bytes}});
        }
        takeResults();
        const std::optional<LinkClock::time_point> due = engine.nextDeadline();
        if (!events.empty() && (!due || events.begin()->first <= *due)) {
            now = events.begin()->first;
            const Event event = events.begin()->second;
            events.erase(events.begin());
            if (event.written) {
                engine.frameWritten(event.bytes, now);
            } else {
                outcome.trace << "came " + QString::fromStdString(hexBytes(event.bytes));
                engine.bytesReceived(event.bytes, now);
            }
        } else if (due) {
            now = *due;
            engine.expire(now);
        }
    }
    takeResults();
    outcome.summary = QString::fromStdString(summaryText(engine.summary()));
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Answers)

class TestReplayEngine : public QObject
{
    Q_OBJECT

private slots:
    void judges_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("verdicts");
        QTest::addColumn<QString>("summary");

        const QByteArray eepromByte = "HEX---->: 20\n"
                                      "HEX---->: 22 A0\nHEX<----: 0F\n"
                                      "HEX---->: 21\n"
                                      "HEX---->: 1B\nHEX<----: 01 00\n";
        QTest::newRow("answered as saved")
            << eepromByte << Answers {{"22 A0", {{0x0F}, 100us}}, {"1B", {{0x01, 0x00}, 100us}}}
            << QStringList {"line 1 (20): OK", "line 2 (22 A0): OK", "line 4 (21): OK",
                            "line 5 (1B): OK"}
            << "frames 4, matched 4, differed 0, not answered 0";
        // The acknowledge comes 20 ms late, long after the STOP behind it went out: it is
        // still the acknowledge's.
        QTest::newRow("a late reply")
            << eepromByte << Answers {{"22 A0", {{0x0F}, 20ms}}, {"1B", {{0x01, 0x00}, 100us}}}
            << QStringList {"line 1 (20): OK", "line 2 (22 A0): OK", "line 4 (21): OK",
                            "line 5 (1B): OK"}
            << "frames 4, matched 4, differed 0, not answered 0";
        QTest::newRow("a byte where none is expected")
            << eepromByte
            << Answers {{"20", {{0x55}, 50us}},
                        {"22 A0", {{0x0F}, 100us}},
                        {"1B", {{0x01, 0x00}, 100us}}}
            << QStringList {"line 1 (20): expected no reply, came 55", "line 2 (22 A0): OK",
                            "line 4 (21): OK", "line 5 (1B): OK"}
            << "frames 4, matched 3, differed 1, not answered 0";
        QTest::newRow("a reply that never comes")
            << eepromByte << Answers {{"22 A0", {{0x0F}, 100us}}}
            << QStringList {"line 1 (20): OK", "line 2 (22 A0): OK", "line 4 (21): OK",
                            "line 5 (1B): NO REPLY (expected 01 00)"}
            << "frames 4, matched 3, differed 0, not answered 1";
        QTest::newRow("a short reply")
            << QByteArray("HEX---->: 1B\nHEX<----: 01 00\nHEX---->: 1A\nHEX<----: 00\n")
            << Answers {{"1B", {{0x01}, 100us}}, {"1A", {{0x00}, 100us}}}
            << QStringList {"line 1 (1B): expected 01 00, came 01", "line 3 (1A): OK"}
            << "frames 2, matched 1, differed 1, not answered 0";
        // The last frame's quiet time sees what follows its reply.
        QTest::newRow("bytes after the last reply")
            << QByteArray("HEX---->: 1A\nHEX<----: 00\n") << Answers {{"1A", {{0x00, 0x55}, 100us}}}
            << QStringList {"line 1 (1A): expected 00, came 00 55"}
            << "frames 1, matched 0, differed 1, not answered 0";
        // The index says 1B answers two bytes though the saved log has none: both are waited
        // for, so neither is taken for the next frame's reply.
        QTest::newRow("a reply where the log has none")
            << QByteArray("HEX---->: 1B\nHEX---->: 1A\nHEX<----: 00\n")
            << Answers {{"1B", {{0x01, 0x00}, 100us}}, {"1A", {{0x00}, 100us}}}
            << QStringList {"line 1 (1B): expected no reply, came 01 00", "line 2 (1A): OK"}
            << "frames 2, matched 1, differed 1, not answered 0";
        // A packet read answers the packet size: the saved reply says how many bytes.
        QTest::newRow("a reply of varying length")
            << QByteArray("HEX---->: 45\nHEX<----: FF 5A 40 10\nHEX---->: 1A\nHEX<----: 00\n")
            << Answers {{"45", {{0xFF, 0x5A, 0x40, 0x10}, 100us}}, {"1A", {{0x00}, 100us}}}
            << QStringList {"line 1 (45): OK", "line 3 (1A): OK"}
            << "frames 2, matched 2, differed 0, not answered 0";
        // A frame the index cannot read: what the log saved after it is its reply.
        QTest::newRow("an unknown frame")
            << QByteArray("HEX---->: 7F 01\nHEX<----: 33\n") << Answers {{"7F 01", {{0x33}, 100us}}}
            << QStringList {"line 1 (7F 01): OK"}
            << "frames 1, matched 1, differed 0, not answered 0";
    }
    void judges()
    {
        QFETCH(QByteArray, script);
        QFETCH(Answers, answers);
        QFETCH(QStringList, verdicts);
        QFETCH(QString, summary);
        EngineSettings settings;
        settings.quiet = 1ms;
        const Outcome outcome = run(script, answers, settings);
        QCOMPARE(outcome.verdicts, verdicts);
        QCOMPARE(outcome.summary, summary);
    }

    // A byte sent unasked after a START begins a turn-round after the START's last byte and is
    // read a byte time later, plus what the host adds: at either rate it is the START's, and
    // the next frame's reply is its own. At 115200 a byte takes 95.5 us, so a quiet time that
    // did not grow with the byte time took the stray for the next frame's reply.
    void strayByteStaysWithItsFrame_data()
    {
        QTest::addColumn<std::uint32_t>("baud");
        QTest::newRow("250000") << std::uint32_t(250000);
        QTest::newRow("115200") << std::uint32_t(115200);
    }
    void strayByteStaysWithItsFrame()
    {
        QFETCH(std::uint32_t, baud);
        EngineSettings settings;
        settings.byteTime = byteTimeAt(baud);
        const auto byteTime
            = std::chrono::duration_cast<std::chrono::microseconds>(settings.byteTime);
        constexpr auto kTurnRound = 20us;
        constexpr auto kHostLatency = 60us;
        const Outcome outcome
            = run("HEX---->: 20\nHEX---->: 22 A0\nHEX<----: 0F\n",
                  Answers {{"20", {{0x55}, byteTime + kTurnRound + byteTime + kHostLatency}},
                           {"22 A0", {{0x0F}, 100us}}},
                  settings);
        QCOMPARE(outcome.verdicts,
                 QStringList({"line 1 (20): expected no reply, came 55", "line 2 (22 A0): OK"}));
    }

    // Once replies have come at a wire's pace, a frame that expects a reply goes while the
    // quiet time of a START before it still runs, timed so that its reply cannot begin before
    // that quiet time ends: a stray byte within it is still the START's, the reply its own. A
    // gateway faster than a wire (simulated without its line's pace) is never overlapped.
    void overlapsTheQuietTimeOnlyAtAWiresPace_data()
    {
        QTest::addColumn<std::chrono::microseconds>("readAnswersAfter");
        QTest::addColumn<bool>("sentWithinTheQuiet");
        // 1A and its reply byte on the line, and a turn-round.
        QTest::newRow("a wire's pace") << std::chrono::microseconds(2 * 44us + 20us) << true;
        QTest::newRow("faster than a wire") << std::chrono::microseconds(10us) << false;
    }
    void overlapsTheQuietTimeOnlyAtAWiresPace()
    {
        QFETCH(std::chrono::microseconds, readAnswersAfter);
        QFETCH(bool, sentWithinTheQuiet);
        QByteArray script;
        for (int i = 0; i < 10; ++i)
            script += "HEX---->: 1A\nHEX<----: 00\n";
        script += "HEX---->: 20\nHEX---->: 22 A0\nHEX<----: 0F\n";
        const Outcome outcome = run(script,
                                    Answers {{"1A", {{0x00}, readAnswersAfter}},
                                             {"20", {{0x55}, 44us + 20us + 44us + 60us}},
                                             {"22 A0", {{0x0F}, 3 * 44us + 20us}}},
                                    EngineSettings {});
        QCOMPARE(outcome.verdicts.mid(10),
                 QStringList({"line 21 (20): expected no reply, came 55", "line 22 (22 A0): OK"}));
        QCOMPARE(outcome.trace.indexOf("send 22 A0") < outcome.trace.indexOf("came 55"),
                 sentWithinTheQuiet);
    }

    // A byte read within the quiet time but handed on after the quiet time settled its frames
    // (the deadline ran first) goes to the frame sent within it, never to a settled one.
    void byteHandedOnAfterItsQuietTimeSettled()
    {
        QByteArray text;
        for (int i = 0; i < 10; ++i)
            text += "HEX---->: 1A\nHEX<----: 00\n";
        text += "HEX---->: 20\nHEX---->: 22 A0\nHEX<----: 0F\n";
        const Script script
            = readScript(std::string_view(text.constData(), std::size_t(text.size())));
        Engine engine {EngineSettings {}};
        for (const Step &step : script.steps)
            engine.addStep(step);
        engine.endOfSteps();
        LinkClock::time_point now {};
        for (int i = 0; i < 10; ++i) { // replies at a wire's pace
            QVERIFY(engine.nextToSend(now) != nullptr);
            engine.frameWritten(std::vector<uint8_t> {0x1A}, now + kWriteTime);
            engine.bytesReceived(std::vector<uint8_t> {0x00}, now + kWriteTime + 2 * 44us + 20us);
            now += 200us;
        }
        QVERIFY(engine.nextToSend(now) != nullptr); // START
        engine.frameWritten(std::vector<uint8_t> {0x20}, now + kWriteTime);
        QVERIFY(engine.nextToSend(now) == nullptr);
        now = *engine.nextDeadline();
        QVERIFY(engine.nextToSend(now) != nullptr); // 22 A0, within the START's quiet time
        engine.frameWritten(std::vector<uint8_t> {0x22, 0xA0}, now + kWriteTime);
        const LinkClock::time_point quietEnds = *engine.nextDeadline();
        engine.expire(quietEnds);
        engine.bytesReceived(std::vector<uint8_t> {0x55}, quietEnds - 10us);
        engine.expire(quietEnds + 1s);
        QStringList verdicts;
        while (std::optional<StepResult> result = engine.takeResult())
            verdicts << QString::fromStdString(result->verdict.text);
        QCOMPARE(verdicts.mid(10), QStringList({"OK", "expected 0F, came 55"}));
    }

    // Frames that answer nothing go behind a reply still on its way; the next frame that
    // expects one waits for it.
    void sendsAheadOnlyWhatAnswersNothing()
    {
        const Outcome outcome = run("HEX---->: 22 A0\nHEX<----: 0F\nHEX---->: 21\nHEX---->: 20\n"
                                    "HEX---->: 22 A1\nHEX<----: 0F\n",
                                    Answers {{"22 A0", {{0x0F}, 20ms}}, {"22 A1", {{0x0F}, 20ms}}},
                                    EngineSettings {});
        QCOMPARE(
            outcome.trace,
            QStringList({"send 22 A0", "send 21", "send 20", "came 0F", "send 22 A1", "came 0F"}));
    }

    // A reply is waited for the whole timeout from the frame written, never less; a frame
    // that answers nothing only for its quiet time behind its bytes on the line.
    void waitsAsLongAsItMust_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<std::chrono::microseconds>("settledAfter");
        QTest::newRow("no reply") << QByteArray("HEX---->: 1B\nHEX<----: 01 00\n")
                                  << std::chrono::microseconds(500ms);
        QTest::newRow("nothing expected") << QByteArray("HEX---->: 0D 5A\n")
                                          << std::chrono::duration_cast<std::chrono::microseconds>(
                                                 3 * 44us + EngineSettings {}.quiet);
    }
    void waitsAsLongAsItMust()
    {
        QFETCH(QByteArray, script);
        QFETCH(std::chrono::microseconds, settledAfter);
        const Outcome outcome = run(script, Answers {}, EngineSettings {});
        QCOMPARE(outcome.settledAfter.at(1), settledAfter);
    }
};

QTEST_GUILESS_MAIN(TestReplayEngine)
#include "test_replay_engine.moc"
