#include "app/log_store.h"
#include "app/row_wrap.h"
#include "log_folder.h"
#include "recording_io.h"

#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using veskor::LogStore;

namespace {

constexpr std::size_t kMiB = std::size_t {1} << 20;

// A log as the program writes it: hex lines of many lengths in both directions, now and then
// a decoder's line, a Cyrillic message, an empty line, and one hex line longer than a block.
std::vector<std::string> sampleLog(std::size_t bytes)
{
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::uint32_t i = 0; total < bytes; ++i) {
        std::string line;
        if (i % 97 == 5) {
            line = "Ошибка посылки " + std::to_string(i);
        } else if (i % 89 == 7) {
            line = "Answer error";
        } else if (i % 83 == 11) {
            line.clear();
        } else {
            line = i % 2 != 0 ? "HEX<----:" : "HEX---->:";
            const std::uint32_t count = i == 1000 ? 400'000 : 1 + (i * 7919u) % 300;
            for (std::uint32_t b = 0; b < count; ++b) {
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02X", (i + b) & 0xFFu);
                line += hex;
            }
        }
        total += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool isAscii(const std::string &line)
{
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80u; });
}

// Every line's first and last row, as counting each line's rows from the top gives them.
void compareRows(LogStore &store, const std::vector<std::string> &lines, int columns)
{
    store.setColumns(columns);
    std::uint64_t row = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QCOMPARE(store.firstRowOf(i), row);
        const std::uint32_t rows = veskor::rowsOfLine(lines[i], columns, isAscii(lines[i]));
        const LogStore::RowPosition first = store.positionOfRow(row);
        const LogStore::RowPosition last = store.positionOfRow(row + rows - 1);
        QCOMPARE(first.line, i);
        QCOMPARE(first.rowInLine, 0u);
        QCOMPARE(last.line, i);
        QCOMPARE(last.rowInLine, rows - 1);
        row += rows;
    }
    QCOMPARE(store.rowCount(), row);
}

// The whole text, and 300 bytes from each of `starts`.
void compareText(const LogStore &store, const std::string &joined,
                 std::initializer_list<std::size_t> starts)
{
    QCOMPARE(store.textBytes(), joined.size());
    std::string text;
    QVERIFY(store.readText(0, joined.size(), text));
    QVERIFY(text == joined);
    for (std::size_t at : starts) {
        text.clear();
        QVERIFY(store.readText(at, 300, text));
        QCOMPARE(text, joined.substr(at, 300));
    }
}

} // namespace

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    // Past its memory budget the log goes to a file of ours and comes back the same: every
    // line, its rows at any width, any range of its text; memory stays near the budget; the
    // file is gone from the folder at once and closed by clear() and at the end.
    void pastTheBudgetTheLogIsKeptInAFile()
    {
        LogFolder folder;
        const std::vector<std::string> lines = sampleLog(16 * kMiB);
        std::string joined;
        std::vector<std::size_t> offsets;
        for (const std::string &line : lines) {
            offsets.push_back(joined.size());
            joined += line + '\n';
        }
        {
            LogStore store(0);
            store.append(lines[0]);
            QCOMPARE(folder.openFiles(), 0); // nothing to keep on disk yet
            for (std::size_t i = 1; i < lines.size(); ++i)
                QVERIFY(store.append(lines[i]));
            QVERIFY(!store.paused());
            QVERIFY(store.fileBytes() > 12 * kMiB);
            QCOMPARE(folder.entries(), QStringList());
            QCOMPARE(folder.openFiles(), 1);

            QCOMPARE(store.lineCount(), lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const veskor::LogLine line = store.line(i);
                QCOMPARE(line.text, std::string_view(lines[i]));
                QCOMPARE(line.ascii, isAscii(lines[i]));
            }
            for (int columns : {200, 13, 200}) {
                compareRows(store, lines, columns);
                if (QTest::currentTestFailed())
                    return;
            }

            compareText(store, joined, {0, kMiB - 100, 5 * kMiB + 7, joined.size() - 300});
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(store.textPosition(1000, 12), offsets[1000] + 12);
            QCOMPARE(store.textPosition(7, 999), offsets[7] + lines[7].size()); // clamped
            // The block being written, a few read back and a few numbers per block.
            QVERIFY(store.memoryBytes() < 8 * kMiB);

            store.clear();
            QTRY_COMPARE(folder.openFiles(), 0);
            QCOMPARE(store.lineCount(), std::size_t {0});
            QCOMPARE(store.rowCount(), std::uint64_t {0});
            QCOMPARE(store.textBytes(), std::uint64_t {0});
            for (const std::string &line : lines)
                store.append(line);
            QCOMPARE(store.line(lines.size() - 1).text, std::string_view(lines.back()));
            QCOMPARE(folder.openFiles(), 1);
        }
        QTRY_COMPARE(folder.openFiles(), 0);
        QCOMPARE(folder.entries(), QStringList());
    }

    // Past the budget the caller never writes the file, nor waits for it while the disk takes
    // its time: a block on its way is read from memory meanwhile. Rows to be painted that
    // are only in the file are read back by the store's thread too, with a notice once in.
    void theFileIsWrittenAndReadBackOffTheCallersThread()
    {
        LogFolder folder;
        const auto io = std::make_shared<RecordingIo>();
        io->setOpen(false);
        auto guard = qScopeGuard([&io] { io->setOpen(true); });
        const std::vector<std::string> lines = sampleLog(3 * kMiB);
        LogStore store(0, io);
        std::atomic<int> notices {0};
        store.setFileNotice([&notices] { ++notices; });
        for (const std::string &line : lines)
            QVERIFY(store.append(line));
        QVERIFY(store.fileBytes() > kMiB);
        QTRY_VERIFY(io->writes() > 0); // and held at the gate
        for (std::size_t i = 0; i < lines.size(); ++i)
            QCOMPARE(store.line(i).text, std::string_view(lines[i]));
        QVERIFY(store.rowsReady(0, store.rowCount()));
        QCOMPARE(io->reads(), std::size_t {0});

        io->setOpen(true);
        QTRY_COMPARE(io->written(), store.fileBytes());
        QTRY_VERIFY(!store.rowsReady(0, 10)); // once the first block is in the file alone
        QTRY_VERIFY(notices > 0);
        QVERIFY(store.rowsReady(0, 10));
        QVERIFY(io->reads() > 0);
        for (std::size_t i = 0; i < 100; ++i)
            QCOMPARE(store.line(i).text, std::string_view(lines[i]));

        const std::thread::id caller = std::this_thread::get_id();
        QCOMPARE(io->writes(caller), std::size_t {0});
        QCOMPARE(io->reads(caller), std::size_t {0});
    }

    // A budget lowered later sends what is over it to the file at once.
    void aLowerBudgetSpillsAtOnce()
    {
        LogFolder folder;
        const std::vector<std::string> lines = sampleLog(4 * kMiB);
        LogStore store;
        for (const std::string &line : lines)
            store.append(line);
        QCOMPARE(store.fileBytes(), std::uint64_t {0});
        store.setMemoryBudget(0);
        QVERIFY(store.fileBytes() > 2 * kMiB);
        QCOMPARE(store.line(0).text, std::string_view(lines[0]));
        QCOMPARE(store.line(lines.size() - 1).text, std::string_view(lines.back()));
    }

    // Shown with their times, the lines are longer by the time in every respect: in memory and
    // in the file, their text, rows and positions and any range of the text read back; hidden
    // again, the text is what it was.
    void timesShownBeforeEveryLine()
    {
        LogFolder folder;
        const std::vector<std::string> lines = sampleLog(6 * kMiB);
        std::uint32_t clock = 0;
        std::vector<std::string> stamped;
        std::string joined;
        LogStore store(2 * kMiB);
        store.setClock([&clock] { return clock; });
        for (const std::string &line : lines) {
            // Times from every part of the day, every digit of them used.
            clock = static_cast<std::uint32_t>((clock + 7'654'321u) % 86'400'000u);
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", clock / 3'600'000,
                          clock / 60'000 % 60, clock / 1000 % 60, clock % 1000);
            stamped.push_back(stamp + line);
            joined += stamped.back() + '\n';
            store.append(line);
        }
        QVERIFY(store.fileBytes() > 2 * kMiB);
        store.setColumns(31);
        const std::uint64_t rowsHidden = store.rowCount();

        store.setTimestamps(true);
        for (std::size_t i = 0; i < lines.size(); ++i)
            QCOMPARE(store.line(i).text, std::string_view(stamped[i]));
        compareRows(store, stamped, 40);
        if (QTest::currentTestFailed())
            return;
        compareRows(store, stamped, 7);
        if (QTest::currentTestFailed())
            return;
        compareText(store, joined, {5, 2 * kMiB - 9, joined.size() - 300});
        if (QTest::currentTestFailed())
            return;
        const std::size_t line1000 = joined.find(stamped[1000] + '\n');
        QCOMPARE(store.textPosition(1000, 20), line1000 + 20);
        const std::size_t line7 = joined.find(stamped[7] + '\n');
        QCOMPARE(store.textPosition(7, 999), line7 + stamped[7].size()); // clamped

        store.setTimestamps(false);
        store.setColumns(31);
        QCOMPARE(store.rowCount(), rowsHidden);
        QCOMPARE(store.line(1000).text, std::string_view(lines[1000]));
        QCOMPARE(store.textBytes(), joined.size() - lines.size() * veskor::kTimestampBytes);
        // Whatever is shown, either text can be read.
        std::string text;
        QVERIFY(store.readText(
            0, joined.size(), [&text](std::string_view piece) { text += piece; }, true));
        QVERIFY(text == joined);
    }

    // When the file cannot be made or written, logging pauses: nothing logged so far is lost,
    // nothing more is stored but the note, and clearing resumes it.
    void pausesWhenItsFileCannotBeWritten_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("error");
        QTest::newRow("folder missing") << "missing" << ENOENT;
        QTest::newRow("not a folder") << "file" << ENOTDIR;
        // A file size limit stops a write part-way, as a full disk does.
        QTest::newRow("disk full") << "limit" << EFBIG;
        if (::geteuid() != 0) // root writes to a read-only folder anyway
            QTest::newRow("read-only folder") << "read-only" << EACCES;
    }

    void pausesWhenItsFileCannotBeWritten()
    {
        QFETCH(QString, failure);
        QFETCH(int, error);
        LogFolder folder;
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit unlimited = limit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const auto undo = [&] {
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            std::signal(SIGXFSZ, oldHandler);
            QFile::setPermissions(folder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            folder.pointAt(folder.path());
        };
        auto guard = qScopeGuard(undo);
        if (failure == "missing") {
            folder.pointAt(folder.path() + "/missing");
        } else if (failure == "file") {
            QFile file(folder.path() + "/file");
            QVERIFY(file.open(QIODevice::WriteOnly));
            folder.pointAt(file.fileName());
        } else if (failure == "limit") {
            limit.rlim_cur = 2 * kMiB + kMiB / 2;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        } else {
            QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
        }

        const std::vector<std::string> lines = sampleLog(8 * kMiB);
        LogStore store(0);
        std::size_t stored = 0;
        while (stored < lines.size() && store.append(lines[stored]))
            ++stored;
        undo();
        guard.dismiss();

        QVERIFY(store.paused());
        QCOMPARE(store.pauseError(), error);
        QVERIFY(stored < lines.size());
        QCOMPARE(store.lineCount(), stored);
        for (std::size_t i = 0; i < stored; ++i)
            QCOMPARE(store.line(i).text, std::string_view(lines[i]));
        QVERIFY(!store.append("HEX<----: 00"));
        store.appendNote("paused");
        QCOMPARE(store.lineCount(), stored + 1);
        QCOMPARE(store.line(stored).text, std::string_view("paused"));

        store.clear();
        QVERIFY(!store.paused());
        for (const std::string &line : lines)
            QVERIFY(store.append(line));
        QVERIFY(store.fileBytes() > 4 * kMiB);
        QCOMPARE(store.line(lines.size() - 1).text, std::string_view(lines.back()));
    }
};

QTEST_GUILESS_MAIN(TestLogStore)
#include "test_log_store.moc"
