#include "app/file_saving.h"
#include "app/log_replay.h"
#include "app/log_view.h"
#include "app/transactions_pane.h"
#include "e2e_fixture.h"

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using veskor::TransactionColumn;

// "File" > "Replay Log...": a saved session sent again through the real window to the
// simulated gateway, each transaction marked, each difference logged.
class TestE2eReplay : public QObject
{
    Q_OBJECT

    std::unique_ptr<E2eFixture> m_f;
    QTemporaryDir m_dir;

    veskor::TransactionsPane *pane() { return m_f->form().transactionsPane(); }
    QString cell(int row, TransactionColumn column)
    {
        return pane()->model()->index(row, static_cast<int>(column)).data().toString();
    }
    QString write(const QByteArray &text)
    {
        QString path = m_dir.filePath("script.txt");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return {};
        return path;
    }
    bool replayEnds(int timeoutMs = 10'000)
    {
        return QTest::qWaitFor([this] { return m_f->form().logReplay() == nullptr; }, timeoutMs);
    }
    QString lastLogLine() { return m_f->log().isEmpty() ? QString() : m_f->log().last(); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_f = std::make_unique<E2eFixture>();
        m_f->form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_f->form()));
        QVERIFY(m_f->connect());
    }
    void cleanup() { m_f.reset(); }

    // A session saved (with its header and the lines' times, which the replay reads past) and
    // replayed: the same frames reach the gateway in the same order, each row is marked, and
    // the log sums up.
    void savedSessionReplaysAlike()
    {
        m_f->form().Timestamps1->trigger();
        m_f->click("Button3"); // "Read Common Config": 1A, answered 00
        QVERIFY(m_f->waitForLog(2));
        m_f->click("Button14"); // I2C "Send START": 20, no reply
        QVERIFY(m_f->waitForLog(3));
        m_f->form().Read2->trigger(); // "Read Firmware Version"
        // Saved only once every reply is whole, as a user saves a finished session.
        const veskor::TransactionLog &rows = pane()->log();
        QTRY_VERIFY(rows.size() == 3 && rows.row(2).state == veskor::ReplyState::Complete);
        const std::vector<uint8_t> session = m_f->takeReceived(3);
        QCOMPARE(session.size(), std::size_t {3});

        const QString path = m_dir.filePath("session.txt");
        QSignalSpy saved(m_f->form().Memo1, &veskor::LogView::savedToFile);
        m_f->form().Memo1->saveLogTo(
            path, veskor::savedLogHeader(m_f->form().state(), m_f->form().connection()));
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(saved.first().first().toBool());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString header = QString::fromUtf8(file.readLine()).trimmed();
        QVERIFY2(
            header.startsWith("Veskor " VESKOR_VERSION " log saved ")
                && header.endsWith("; model VT-5340; port "
                                   + QString::fromStdString(m_f->form().connection().PortPath())
                                   + "; line 250000 8N2"),
            qPrintable(header));

        const int rowsBefore = int(pane()->log().size()); // the model waits for the pane shown
        QVERIFY(m_f->form().replayLog(path));
        QVERIFY(pane()->isVisible());
        QCOMPARE(m_f->form().ReplayLog1->text(), QString("Stop Replay"));
        QVERIFY(replayEnds());
        QCOMPARE(m_f->takeReceived(3), session);
        QVERIFY2(lastLogLine().endsWith(" Replay ended: all 3 frames matched."),
                 qPrintable(lastLogLine()));
        QCOMPARE(m_f->form().ReplayLog1->text(), QString("Replay Log..."));
        pane()->flush();
        QCOMPARE(pane()->model()->rowCount(), rowsBefore + 3);
        for (int row = rowsBefore; row < rowsBefore + 3; ++row)
            QCOMPARE(cell(row, TransactionColumn::Match), QString("match"));
        QVERIFY(m_f->boxes.isEmpty());
    }

    // A log saved with the other model is replayed all the same, after a log line that says so.
    void aLogOfAnotherModelIsReplayedWithAWarning()
    {
        const QString path = write("Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); "
                                   "model VT-5120; port COM1; line 115200 8N2\n"
                                   "HEX---->: 1B\n"
                                   "HEX<----: 01 00\n");
        QVERIFY(!path.isEmpty());
        QVERIFY(m_f->form().replayLog(path));
        QVERIFY(replayEnds());
        QCOMPARE(m_f->takeReceived(1), (std::vector<uint8_t> {0x1B}));
        const QStringList log = m_f->log();
        QVERIFY2(log.contains("Replay of " + path
                              + ": the log was saved with VT-5120, the model in use is VT-5340: "
                                "replies may differ."),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QString("Replay ended: all 1 frames matched."));
    }

    // An edited script: a reply that differs is reported where it is, and the frames after it
    // still go out and are judged on their own replies.
    void aDifferentReplyIsReportedAndTheReplayGoesOn()
    {
        const QString path = write("HEX---->: 1A\n"
                                   "HEX<----: 05\n"
                                   "a message the replay passes over\n"
                                   "12:00:01.250 HEX---->: 1A\n"
                                   "12:00:01.252 HEX<----: 00\n");
        QVERIFY(!path.isEmpty());
        QVERIFY(m_f->form().replayLog(path));
        QVERIFY(replayEnds());
        QCOMPARE(m_f->takeReceived(2), (std::vector<uint8_t> {0x1A, 0x1A}));
        const QStringList log = m_f->log();
        QVERIFY2(log.contains("Replay, line 1 (1A): expected 05, came 00"),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QString("Replay ended: 1 of 2 frames matched, 1 differ."));
        pane()->flush();
        const int rows = pane()->model()->rowCount();
        QCOMPARE(cell(rows - 2, TransactionColumn::Match),
                 QString("differs: expected 05, came 00"));
        QCOMPARE(cell(rows - 1, TransactionColumn::Match), QString("match"));
    }

    // A file that is no script: a box names the file and the line, nothing is sent.
    void aMalformedFileIsRefusedNamingTheLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("bad byte") << QByteArray("HEX---->: 1A\nHEX<----: 0G\n")
                                  << "script.txt: line 2: not a hex byte";
        QTest::newRow("reply first") << QByteArray("HEX<----: 00\nHEX---->: 1A\n")
                                     << "script.txt: line 1: bytes received before";
        QTest::newRow("no frame") << QByteArray("just words\n")
                                  << "script.txt: no \"HEX---->:\" line";
        QTest::newRow("cut short")
            << QByteArray("HEX---->: 1A\nHEX---->:") << "script.txt: line 2: no bytes";
    }
    void aMalformedFileIsRefusedNamingTheLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        QVERIFY(!m_f->form().replayLog(write(text)));
        QCOMPARE(m_f->boxes.size(), 1);
        QVERIFY2(m_f->boxes[0].startsWith(QString::fromUtf8("Ошибка чтения файла\n") + why),
                 qPrintable(m_f->boxes[0]));
        QVERIFY(!m_f->form().logReplay());
        QVERIFY(m_f->takeReceived(1, 200).empty());
    }

    void withoutAPortTheBoxSaysSo()
    {
        m_f->disconnect();
        QVERIFY(!m_f->form().replayLog(write("HEX---->: 1A\nHEX<----: 00\n")));
        QCOMPARE(m_f->boxes, QStringList {QString::fromUtf8("Сначала нужно открыть порт")});
    }

    // Disconnect mid-way ends the replay at once, and says where; the same item then starts
    // a new one.
    void disconnectEndsTheReplay()
    {
        // Replies that never come: each frame waits the whole reply time.
        m_f->sim().setReplyEnabled(false);
        QVERIFY(m_f->form().replayLog(write("HEX---->: 1A\nHEX<----: 00\n"
                                            "HEX---->: 1A\nHEX<----: 00\n"
                                            "HEX---->: 1A\nHEX<----: 00\n")));
        QCOMPARE(m_f->takeReceived(1), std::vector<uint8_t> {0x1A});
        m_f->disconnect();
        QVERIFY(!m_f->form().logReplay());
        QCOMPARE(m_f->log().last(),
                 QString("Replay stopped (the port was closed) at frame 1 of 3; 0 matched."));
        QCOMPARE(m_f->form().ReplayLog1->text(), QString("Replay Log..."));
        QVERIFY(m_f->boxes.isEmpty());
    }

    // A file too long to be checked at once is checked a slice at a time while the window
    // runs; Disconnect meanwhile ends it before anything was sent, and it is never resumed.
    void disconnectWhileAFileIsChecked()
    {
        QByteArray text = "HEX---->: 1A\nHEX<----: 00\n";
        const QByteArray filler = QByteArray(1023, 'x') + '\n';
        while (text.size() < (qsizetype {64} << 20))
            text += filler;
        QVERIFY(m_f->form().replayLog(write(text)));
        QVERIFY(m_f->form().logReplay());
        m_f->disconnect();
        QVERIFY(!m_f->form().logReplay());
        QVERIFY2(m_f->log().last().startsWith("Replay stopped (the port was closed) at frame 1"),
                 qPrintable(m_f->log().last()));
        QVERIFY(m_f->takeReceived(1, 200).empty()); // the event loop runs meanwhile
        QVERIFY(m_f->boxes.isEmpty());
    }

    // The item stops the replay under way.
    void theItemStopsAReplay()
    {
        m_f->sim().setReplyEnabled(false);
        QVERIFY(m_f->form().replayLog(write("HEX---->: 1A\nHEX<----: 00\nHEX---->: 20\n")));
        m_f->form().ReplayLog1->trigger();
        QVERIFY(!m_f->form().logReplay());
        QVERIFY(m_f->log().last().startsWith("Replay stopped (stopped by the user) at frame 1"));
    }
};

QTEST_MAIN(TestE2eReplay)
#include "test_e2e_replay.moc"
