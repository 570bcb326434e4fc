/*
 * Drives a TransactionLog with made-up times, so no device is needed and no test has to wait.
 * play() turns a one-line script into calls that write frames, receive bytes or move the time on,
 * and rowsOf() turns the resulting rows back into text to compare. The model has to be set before
 * a script is played, because it decides how codes are named. The later tests look at what rows
 * alone don't show: the next deadline, the limits on rows and bytes, the tracking of changes and
 * the exported text.
 */
#include "commands/transaction_log.h"

#include <QTest>
#include <cstdlib>
#include <ctime>

using namespace veskor;
using namespace std::chrono_literals;

namespace {

// Counts from the clock's zero. The double lets scripts use parts of a millisecond, such as 2.5;
// the cast cuts off what is finer than the clock's tick.
LinkClock::time_point ms(double m)
{
    return LinkClock::time_point {}
    + std::chrono::duration_cast<LinkClock::duration>(std::chrono::duration<double, std::milli>(m));
}

// "1D 0F" gives the two bytes 1D and 0F. A pair that is not hex gives 00, as toUInt() returns 0
// when it fails.
std::vector<uint8_t> bytesOf(const QString &hex)
{
    std::vector<uint8_t> out;
    for (const QString &pair : hex.split(' ', Qt::SkipEmptyParts))
        out.push_back(static_cast<uint8_t>(pair.toUInt(nullptr, 16)));
    return out;
}

// Plays a script on `log`: steps apart by ";", each "W <ms>: <frame>" (a frame written),
// "R <ms>: <bytes>[: <decoded>]" (a read) or "X <ms>" (the time is now <ms>).
void play(TransactionLog &log, const QString &script)
{
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        // "R 2.5: 15: Edit1 = 15" splits into "R 2.5", " 15" and " Edit1 = 15". Decoded text in a
        // script can therefore hold neither a colon nor a semicolon.
        const QStringList parts = step.trimmed().split(':');
        const QChar kind = parts[0][0];
        const LinkClock::time_point at = ms(parts[0].mid(1).trimmed().toDouble());
        if (kind == 'W') {
            const std::vector<uint8_t> frame = bytesOf(parts[1]);
            log.frameWritten(frame, at);
        } else if (kind == 'R') {
            const std::vector<uint8_t> bytes = bytesOf(parts[1]);
            // Without a third part the read is passed on with empty decoded text.
            const std::string decoded = parts.size() > 2 ? parts[2].trimmed().toStdString() : "";
            log.bytesReceived(bytes, at, decoded);
        } else {
            log.expire(at);
        }
    }
}

// Every row but its time and match, "|" between the cells, a line a row.
QString rowsOf(const TransactionLog &log)
{
    // An empty TimeBase will do, as the Time column is left out. Empty cells keep their bars, so
    // "cmdReadError|04|||waiting|" has no reply, no decoded text and no note.
    QStringList rows;
    for (std::size_t r = 0; r < log.size(); ++r) {
        QStringList cells;
        for (TransactionColumn c :
             {TransactionColumn::Command, TransactionColumn::Frame, TransactionColumn::Reply,
              TransactionColumn::Decoded, TransactionColumn::RoundTrip, TransactionColumn::Note})
            cells << QString::fromStdString(columnText(log.row(r), c, TimeBase {}));
        rows << cells.join('|');
    }
    return rows.join('\n');
}

} // namespace

class TestTransactionLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The time column is local time: the figures below are written for UTC.
        qputenv("TZ", "UTC");
        // Makes the C library take up the TZ just set; it may have read the zone before.
        tzset();
    }

    void transactions_data()
    {
        QTest::addColumn<int>("hardware"); // 1: VT-5120, 2: VT-5340
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("rows");

        QTest::newRow("read answered, decoded") << 2 << "W 0: 1A; R 2.5: 15: Edit1 = 15"
                                                << "cmdReadConfig|1A|15|Edit1 = 15|2.50|";
        // The wait is 500 ms and its end counts as over: at 499 the row is still waiting, at 500
        // it has no reply.
        QTest::newRow("read waiting") << 2 << "W 0: 04; X 499"
                                      << "cmdReadError|04|||waiting|";
        QTest::newRow("read unanswered") << 2 << "W 0: 04; X 500"
                                         << "cmdReadError|04|||no reply|";
        // No "X" step comes between: the read at 700 itself has to end the overdue wait before its
        // byte is placed, or 00 would be taken for the reply.
        QTest::newRow("a reply read after the wait is no reply")
            << 2 << "W 0: 04; R 700: 00"
            << "cmdReadError|04|||no reply|\nUnsolicited||00|||unsolicited";
        QTest::newRow("read just in time") << 2 << "W 0: 04; R 499.9: 00"
                                           << "cmdReadError|04|00||499.90|";
        QTest::newRow("no reply expected") << 2 << "W 0: 20; X 600"
                                           << "cmdI2cStart|20||||no reply expected";
        QTest::newRow("bytes after a frame that answers nothing")
            << 2 << "W 0: 21; R 1: 55"
            << "cmdI2cStop|21||||no reply expected\nUnsolicited||55|||unsolicited";
        // The round trip ends at the reply's first byte: 1.00, although the second byte comes at
        // 2.
        QTest::newRow("reply split over two reads") << 2 << "W 0: 1B; R 1: 01; R 2: 00"
                                                    << "cmdReadVersion|1B|01 00||1.00|";
        QTest::newRow("short reply") << 2 << "W 0: 1B; R 1: 01; X 600"
                                     << "cmdReadVersion|1B|01||1.00|short reply: 1 of 2 bytes";
        // The reply to 1A is one byte long. It takes 15, and what is left of the same read gets a
        // row of its own.
        QTest::newRow("more than the reply")
            << 2 << "W 0: 1A; R 1: 15 AA"
            << "cmdReadConfig|1A|15||1.00|\nUnsolicited||AA|||unsolicited";
        // One read serves both frames, the oldest first: 15 goes to the frame of 0 ms after 3.00
        // ms, 00 to the frame of 1 ms after 2.00 ms.
        QTest::newRow("two reads in flight, answered in order")
            << 2 << "W 0: 1A; W 1: 04; R 3: 15 00"
            << "cmdReadConfig|1A|15||3.00|\ncmdReadError|04|00||2.00|";
        // No length tells when the reply to 45 is complete, so it gathers bytes over several reads
        // until another frame is written.
        QTest::newRow("a reply of varying length ends with the next frame")
            << 2 << "W 0: 45; R 1: FF 5A; R 2: 40; W 10: 20"
            << "cmdSpiReadPacket|45|FF 5A 40||1.00|\ncmdI2cStart|20||||no reply expected";
        // With no length to fall short of, the end of the wait leaves no "short reply" note.
        QTest::newRow("a reply of varying length ends with its wait")
            << 2 << "W 0: 45; R 1: FF; X 500"
            << "cmdSpiReadPacket|45|FF||1.00|";
        QTest::newRow("extended sub-command")
            << 2 << "W 0: 1D 0F; R 1: 22: IOG_Time is set to approximately 12.7 us"
            << "extIogTimeRead|1D 0F|22|IOG_Time is set to approximately 12.7 us|1.00|";
        // Four commands with a byte each: 11 04, 0F 3E, 15 00 and 13 DC. The command index refuses
        // such a frame as one command, but the log still names its parts.
        QTest::newRow("fixed frame of several commands")
            << 2 << "W 0: 11 04 0F 3E 15 00 13 DC"
            << "cmdSetPortC + cmdSetDdrC + cmdSetPortD + cmdSetDdrD|11 04 0F 3E 15 00 13 DC||||"
               "no reply expected";
        QTest::newRow("write common config") << 2 << "W 0: 09 08 01"
                                             << "Write common config|09 08 01||||no reply expected";
        QTest::newRow("unknown code") << 2 << "W 0: 7F"
                                      << "unknown command|7F||||no reply expected";
        QTest::newRow("code named for the model") << 1 << "W 0: 17; R 1: 8F"
                                                  << "cmdIo0Read|17|8F||1.00|";
        // A report is E0, a read command's code and the value. It comes without a frame of ours,
        // and the model names its code.
        QTest::newRow("report, VT-5340")
            << 2 << "R 0: E0 17 5A"
            << "Report: cmdReadPinB||E0 17 5A|cmdReadPinB = 5A||report";
        QTest::newRow("report, VT-5120") << 1 << "R 0: E0 19 8F"
                                         << "Report: cmdIo2Read||E0 19 8F|cmdIo2Read = 8F||report";
        QTest::newRow("report split over reads")
            << 2 << "R 0: E0; R 1: 18; R 2: 01"
            << "Report: cmdReadPinC||E0 18 01|cmdReadPinC = 01||report";
        // An E0 at the end of a read may be the start of a report, so it must not be settled as
        // unsolicited before the next byte is known.
        QTest::newRow("a marker that ends a read and begins a report")
            << 2 << "R 0: 01 E0; R 1: 17 5A"
            << "Unsolicited||01|||unsolicited\nReport: cmdReadPinB||E0 17 5A|cmdReadPinB = "
               "5A||report";
        QTest::newRow("report cut short") << 2 << "R 0: E0 18"
                                          << "Report||E0 18|||report, incomplete";
        QTest::newRow("reports between unsolicited bytes")
            << 2 << "R 0: 01 E0 17 00 02"
            << "Unsolicited||01|||unsolicited\nReport: cmdReadPinB||E0 17 00|cmdReadPinB = "
               "00||report\n"
               "Unsolicited||02|||unsolicited";
        // Neither 55 nor E1 is a report code, so both E0 bytes stay in the run. The second one is
        // decided just when the next read brings E1.
        QTest::newRow("E0 without a report code is a byte like any other")
            << 2 << "R 0: 33 E0 55 E0; R 1: E1"
            << "Unsolicited||33 E0 55 E0 E1|||unsolicited";
        QTest::newRow("unsolicited reads in a row share a row")
            << 2 << "R 0: 01 02; R 1: 03"
            << "Unsolicited||01 02 03|||unsolicited";
        QTest::newRow("unsolicited after a pause start a row")
            << 2 << "R 0: 01; R 600: 02"
            << "Unsolicited||01|||unsolicited\nUnsolicited||02|||unsolicited";
        QTest::newRow("a frame ends the unsolicited row")
            << 2 << "R 0: 01; W 1: 20; R 2: 02"
            << "Unsolicited||01|||unsolicited\ncmdI2cStart|20||||no reply expected\n"
               "Unsolicited||02|||unsolicited";
        // The decoded text stays with the bytes it came with: it goes to the unsolicited row, not
        // to the read that gave up waiting.
        QTest::newRow("decoded on a reply that came late")
            << 2 << "W 0: 1A; X 600; R 601: 15: Edit1 = 15"
            << "cmdReadConfig|1A|||no reply|\nUnsolicited||15|Edit1 = 15||unsolicited";
    }
    void transactions()
    {
        QFETCH(int, hardware);
        QFETCH(QString, script);
        QFETCH(QString, rows);
        TransactionLog log;
        // Set before the script plays: code 17, for one, is cmdIo0Read on the VT-5120 and
        // cmdReadPinB on the VT-5340.
        log.setModel(hardware == 1 ? cmd::Models::VT5120 : cmd::Models::VT5340);
        play(log, script);
        QCOMPARE(rowsOf(log), rows);
    }

    // The wait is measured from the frame written; the next one to end is the oldest.
    void deadline()
    {
        TransactionLog log(10, 500ms);
        QVERIFY(!log.nextDeadline());
        // The frame 20 expects no reply and so has no deadline. The first one is that of 04, 10 +
        // 500 = 510; once it is answered, 1A is next with 20 + 500 = 520.
        play(log, "W 0: 20; W 10: 04; W 20: 1A");
        QCOMPARE(log.nextDeadline(), std::optional(ms(510)));
        play(log, "R 30: 00");
        QCOMPARE(log.nextDeadline(), std::optional(ms(520)));
        // Ends the wait of 1A without any time passing; its row then reads as if the wait had run
        // out.
        log.endWaits();
        QVERIFY(!log.nextDeadline());
        QCOMPARE(QString::fromStdString(columnText(log.row(2), TransactionColumn::RoundTrip, {})),
                 QString("no reply"));
    }

    void longUnsolicitedRunsAreCut()
    {
        TransactionLog log;
        std::vector<uint8_t> bytes(600, 0x55);
        // A single read is enough to fill several rows: two full ones and a third with the rest.
        log.bytesReceived(bytes, ms(0));
        QCOMPARE(log.size(), std::size_t(3));
        QCOMPARE(log.row(0).reply.size(), TransactionLog::kUnsolicitedRowBytes);
        QCOMPARE(log.row(1).reply.size(), TransactionLog::kUnsolicitedRowBytes);
        QCOMPARE(log.row(2).reply.size(),
                 std::size_t(600 - 2 * TransactionLog::kUnsolicitedRowBytes));
    }

    // The newest rows stay; the dropped ones are counted, and a reply still finds its frame
    // by its sequence number.
    void capacity()
    {
        // Room for three rows: the fourth frame pushes out the first, which has sequence number 0,
        // so the rows held begin at 1.
        TransactionLog log(3);
        play(log, "W 0: 04; W 1: 20; W 2: 20; W 3: 20");
        QCOMPARE(log.size(), std::size_t(3));
        QCOMPARE(log.dropped(), std::uint64_t(1));
        QCOMPARE(log.firstSeq(), std::uint64_t(1));
        // The read's frame was dropped: its reply is unsolicited now, and takes a row.
        play(log, "R 4: 00");
        QCOMPARE(log.dropped(), std::uint64_t(2));
        // row() counts from the oldest row held, not by sequence number: this is the newest row,
        // although its number is 4.
        QCOMPARE(log.row(2).kind, TransactionKind::Unsolicited);
    }

    // A flood fills rows of many bytes: they are dropped by their bytes, long before their
    // number counts.
    void floodIsBoundByItsBytes()
    {
        TransactionLog log;
        const std::vector<uint8_t> read(1000, 0x55);
        // The reads come 1 ms apart, so they make one long run, cut into rows by size and not by
        // pauses.
        for (int i = 0; i < 10'000; ++i)
            log.bytesReceived(read, ms(i));
        std::size_t held = 0;
        for (std::size_t r = 0; r < log.size(); ++r)
            held += log.row(r).reply.size();
        // Whole rows are dropped, so the bytes held may miss the limit by up to one row either
        // way.
        QVERIFY(held <= TransactionLog::kBytesKept + TransactionLog::kUnsolicitedRowBytes);
        QVERIFY(held >= TransactionLog::kBytesKept - TransactionLog::kUnsolicitedRowBytes);
        // Ten thousand reads of 1000 bytes. The sum comes out just when the dropped rows were full
        // ones and no byte was lost or counted twice.
        QCOMPARE(log.dropped() * TransactionLog::kUnsolicitedRowBytes + held,
                 std::uint64_t(10'000'000));
    }

    // Rows changed in place are told apart from rows added, for the view to repaint them.
    void changes()
    {
        TransactionLog log;
        play(log, "W 0: 1A; W 1: 20");
        // Added rows don't count as changed. With nothing changed the answer is endSeq(), one past
        // the newest row.
        QCOMPARE(log.takeLowestChanged(), log.endSeq());
        play(log, "R 2: 15");
        // The reply went into the row of 1A, number 0. Taking the answer also resets it, as the
        // next line checks.
        QCOMPARE(log.takeLowestChanged(), std::uint64_t(0));
        QCOMPARE(log.takeLowestChanged(), log.endSeq());
        // Takes a sequence number, which is the same as the row's index here because no row was
        // dropped.
        log.markMatch(1, Match::Differs, "expected 01");
        QVERIFY(log.anyMatchMarked());
        QCOMPARE(log.takeLowestChanged(), std::uint64_t(1));
        QCOMPARE(QString::fromStdString(columnText(log.row(1), TransactionColumn::Match, {})),
                 QString("differs: expected 01"));
        // Drops the match marks together with the rows.
        log.clear();
        QCOMPARE(log.size(), std::size_t(0));
        QVERIFY(!log.anyMatchMarked());
    }

    void csvText()
    {
        TransactionLog log;
        // The decoded text holds quotes and a comma on purpose. 01 comes after the one-byte reply
        // is complete, so it makes a second, unsolicited row.
        play(log, "W 0: 1D 0F; R 1.234: 22: IOG_Time is set to \"about\" 1,5 us; R 2000: 01");
        // 2024-01-02 03:04:05.678 UTC stands at the steady clock's zero.
        const TimeBase base {LinkClock::time_point {},
                             std::chrono::system_clock::time_point {1704164645678ms}};
        // A cell with a comma or quotes is put in quotes, and its own quotes are doubled. The
        // times are the base plus the script's: 05.678 plus 2000 ms gives 07.678.
        QCOMPARE(QString::fromStdString(log.text(TransactionLog::TextFormat::Csv, base)),
                 QString("Time,Command,Frame,Reply,Decoded,Round trip (ms),Note,Match\n"
                         "03:04:05.678,extIogTimeRead,1D 0F,22,\"IOG_Time is set to \"\"about\"\" "
                         "1,5 us\",1.23,,\n"
                         "03:04:07.678,Unsolicited,,01,,,unsolicited,\n"));
        // Picks out the second row alone; the header line is still written.
        const std::size_t second[] = {1};
        QCOMPARE(QString::fromStdString(log.text(TransactionLog::TextFormat::Tabs, base, second)),
                 QString("Time\tCommand\tFrame\tReply\tDecoded\tRound trip (ms)\tNote\tMatch\n"
                         "03:04:07.678\tUnsolicited\t\t01\t\t\tunsolicited\t\n"));
    }
};

// Nothing here needs an event loop: the time comes in as an argument, so no application object is
// made.
QTEST_APPLESS_MAIN(TestTransactionLog)
#include "test_transaction_log.moc"
