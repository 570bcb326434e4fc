#include "../support/file_size_limit.h"
#include "app/file_saving.h"
#include "app/log_saver.h"
#include "app/log_store.h"
#include "app/log_view.h"
#include "app/row_wrap.h"
#include "fields/error_box.h"
#include "log_folder.h"
#include "recording_io.h"
#include "replay/script.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using veskor::LogStore;
using veskor::LogView;
namespace fields = veskor::fields;

namespace {

// The rows a line wraps into, as the text of each row.
QStringList wrapped(const std::string &line, int columns, bool ascii)
{
    QStringList rows;
    std::size_t begin = 0;
    for (;;) {
        const veskor::RowBreak row = veskor::nextRowBreak(line, begin, columns, ascii);
        rows << QString::fromStdString(line.substr(begin, row.end - begin));
        if (row.next >= line.size())
            break;
        begin = row.next;
    }
    return rows;
}

// Line `i` of a long log: its four bytes spell `i`, so every line can be told apart.
std::string numberedLine(std::uint32_t i)
{
    char text[32];
    std::snprintf(text, sizeof text, "HEX<----: %02X %02X %02X %02X", i >> 24, (i >> 16) & 0xFFu,
                  (i >> 8) & 0xFFu, i & 0xFFu);
    return text;
}

// Times of day and how the log shows them.
constexpr std::uint32_t kTimes[] = {0, 3'723'004, 43'200'010, 86'399'999};
const std::string kShownTimes[]
    = {"00:00:00.000 ", "01:02:03.004 ", "12:00:00.010 ", "23:59:59.999 "};

QString numberedLines(std::uint32_t from, std::uint32_t count)
{
    std::string text;
    for (std::uint32_t i = from; i < from + count; ++i)
        text += (i > from ? "\n" : "") + numberedLine(i);
    return QString::fromStdString(text);
}

// Where the pointer goes to pick the start or the end of a row in sight.
QPoint rowStart(const LogView &view, int row)
{
    const int height = view.fontMetrics().lineSpacing();
    return {4, row * height + height / 2};
}

QPoint rowEnd(const LogView &view, int row)
{
    return {view.viewport()->width() - 1, rowStart(view, row).y()};
}

qreal advanceOf(const LogView &view)
{
    return QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('0'));
}

int columnsOf(const LogView &view)
{
    return static_cast<int>((view.viewport()->width() - 8) / advanceOf(view));
}

// Handles what has been posted so far (the update requests and the paints they bring) and
// returns: a paint that is due has happened, without waiting for any timer.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    // Past the memory budget, saving reads the log's file and writes the saved one on a thread
    // of the saver's own: the window's thread does neither, and the file holds the text as
    // shown, from a range's start in one block to its end in the one still being added to.
    void savingReadsTheLogsFileOffTheWindowsThread_data()
    {
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<double>("fromShare");
        QTest::addColumn<std::uint64_t>("shortOfTheEnd");
        QTest::newRow("the whole log") << false << 0.0 << std::uint64_t {0};
        QTest::newRow("the whole log, times shown") << true << 0.0 << std::uint64_t {0};
        QTest::newRow("a selection") << false << 0.37 << std::uint64_t {5};
        QTest::newRow("a selection, times shown") << true << 0.37 << std::uint64_t {5};
    }
    void savingReadsTheLogsFileOffTheWindowsThread()
    {
        QFETCH(bool, stamped);
        QFETCH(double, fromShare);
        QFETCH(std::uint64_t, shortOfTheEnd);
        LogFolder folder;
        const auto io = std::make_shared<RecordingIo>();
        LogStore store(0, io);
        store.setClock([n = std::uint32_t {0}]() mutable { return n += 7; });
        for (int i = 0; store.fileBytes() < 3 * (std::uint64_t {1} << 20); ++i)
            QVERIFY(store.append(i % 50 == 0 ? "Answer error " + std::to_string(i)
                                             : "HEX<----: 0A 1B 2C " + std::to_string(i % 97)));
        QTRY_COMPARE(io->written(), store.fileBytes());
        store.setTimestamps(stamped);
        const std::uint64_t to = store.textBytes() - shortOfTheEnd;
        const auto from = static_cast<std::uint64_t>(fromShare * static_cast<double>(to));

        QTemporaryDir dir;
        const QString path = dir.filePath("saved.log");
        QWidget parent;
        veskor::LogSaver saver(store, &parent);
        QSignalSpy ended(&saver, &veskor::LogSaver::ended);
        saver.start(path, from, to, "Saving the log...", {});
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).value<veskor::LogSaver::SaveEnd>(),
                 veskor::LogSaver::SaveEnd::Done);
        QVERIFY(io->reads() > 0);
        QCOMPARE(io->reads(std::this_thread::get_id()), std::size_t {0});

        std::string expected;
        QVERIFY(store.readText(from, static_cast<std::size_t>(to - from), expected));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll().toStdString(), expected);
    }

    void wrapping_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("empty") << "" << 10 << QStringList {""};
        QTest::newRow("fits exactly") << "HEX<----: 1C" << 12 << QStringList {"HEX<----: 1C"};
        QTest::newRow("breaks at the space at the column")
            << "HEX<----: 1C 2D" << 12 << QStringList {"HEX<----: 1C", "2D"};
        QTest::newRow("breaks at the last space inside")
            << "HEX<----: 1C 2D 3E" << 14 << QStringList {"HEX<----: 1C", "2D 3E"};
        QTest::newRow("a word wider than the row is cut")
            << "ABCDEFGHIJ KL" << 4 << QStringList {"ABCD", "EFGH", "IJ", "KL"};
        QTest::newRow("one column") << "A B" << 1 << QStringList {"A", "B"};
        QTest::newRow("non-positive width acts as one") << "AB" << 0 << QStringList {"A", "B"};
    }

    void wrapping()
    {
        QFETCH(QString, line);
        QFETCH(int, columns);
        QFETCH(QStringList, rows);
        const std::string text = line.toStdString();
        QCOMPARE(wrapped(text, columns, true), rows);
        QCOMPARE(veskor::rowsOfLine(text, columns, true), static_cast<std::uint32_t>(rows.size()));
    }

    // Cyrillic is two bytes a character: the row holds characters, not bytes, and never
    // splits one.
    void wrappingCountsCharactersNotBytes()
    {
        const std::string line = QString("Ошибка посылки").toStdString();
        QCOMPARE(wrapped(line, 6, false), (QStringList {"Ошибка", "посылк", "и"}));
        QCOMPARE(veskor::columnsBetween(line, 0, line.size(), false), 14);
    }

    // The row index must agree with counting every line's rows from the top, across groups of
    // lines, after more lines arrive, and after the width changes.
    void rowIndexMatchesLineByLineCount()
    {
        LogStore store;
        std::vector<std::string> lines;
        for (int i = 0; i < 300; ++i) {
            std::string line = "HEX<----:";
            for (int b = 0; b < i % 37; ++b)
                line += " A5";
            lines.push_back(line);
            store.append(line);
        }
        for (int columns : {200, 13, 40}) {
            store.setColumns(columns);
            std::uint64_t row = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                QCOMPARE(store.line(i).text, std::string_view(lines[i]));
                QCOMPARE(store.firstRowOf(i), row);
                const std::uint32_t rows = veskor::rowsOfLine(lines[i], columns, true);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const LogStore::RowPosition at = store.positionOfRow(row + r);
                    QCOMPARE(at.line, i);
                    QCOMPARE(at.rowInLine, r);
                }
                row += rows;
            }
            QCOMPARE(store.rowCount(), row);
            store.append("HEX---->: 1B");
            lines.push_back("HEX---->: 1B");
            QCOMPARE(store.rowCount(), row + 1);
        }
    }

    // Lines land in large blocks: a line never straddles two, a line larger than a block is
    // kept whole, and the memory held stays near the text's own size.
    void storageKeepsLinesWholeAcrossBlocks()
    {
        LogStore store;
        const std::string big(3u << 20, 'x');
        std::string line = "HEX<----:";
        for (int b = 0; b < 1024; ++b)
            line += " 5A";
        std::size_t bytes = 0;
        for (int i = 0; i < 1000; ++i) {
            store.append(i == 500 ? std::string_view(big) : std::string_view(line));
            bytes += i == 500 ? big.size() : line.size();
        }
        for (std::size_t i = 0; i < store.lineCount(); ++i)
            QCOMPARE(store.line(i).text, std::string_view(i == 500 ? big : line));
        // At most the unused tails of the block the big line cut short and of the last one:
        // nothing like a doubling buffer's spare half.
        QVERIFY(store.memoryBytes() < bytes + (2u << 20) + 16 * store.lineCount());
        store.append("Ошибка");
        QVERIFY(!store.line(store.lineCount() - 1).ascii);
        QVERIFY(store.line(0).ascii);
        store.clear();
        QCOMPARE(store.lineCount(), std::size_t {0});
        QCOMPARE(store.rowCount(), std::uint64_t {0});
    }

    void textOfTheView()
    {
        LogView view;
        QSignalSpy changed(&view, &LogView::textChanged);
        view.appendPlainText("HEX---->: 1B");
        view.appendLine("HEX<----: 1C\nRead");
        QCOMPARE(view.toPlainText(), QString("HEX---->: 1B\nHEX<----: 1C\nRead"));
        QCOMPARE(view.lineCount(), std::size_t {3});
        QCOMPARE(view.lineAt(2), QString("Read"));
        QCOMPARE(changed.count(), 2);
        view.clear();
        QVERIFY(view.toPlainText().isEmpty());
        QCOMPARE(changed.count(), 3);
    }

    // The view follows new lines while it shows the end, and holds still once the user has
    // scrolled up to read.
    void followsTheEndUntilScrolledAway()
    {
        LogView view;
        view.resize(300, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = view.verticalScrollBar();
        for (int i = 0; i < 100; ++i)
            view.appendLine("HEX<----: 00");
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // Held still: once the refresh has taken in the new lines (the range grows), the view
        // still shows the row the user scrolled to.
        bar->setValue(5);
        const int heldMaximum = bar->maximum();
        for (int i = 0; i < 100; ++i)
            view.appendLine("HEX<----: 01");
        QTRY_VERIFY(bar->maximum() > heldMaximum);
        QCOMPARE(bar->value(), 5);

        bar->setValue(bar->maximum());
        view.appendLine("HEX<----: 02");
        const int before = bar->maximum();
        QTRY_VERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Lines streaming into a long log that follows its end leave the scroll bar's thumb where
    // it is: the bar is not painted again for them (it cost more than the rows). A thumb that
    // moves is painted at once.
    void scrollBarPaintedOnlyWhenItsThumbMoves()
    {
        LogView view;
        view.resize(300, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = view.verticalScrollBar();
        for (int i = 0; i < 5000; ++i)
            view.appendLine("HEX<----: 00");
        // The bar's last update (its own timer) has come once its range takes every line in,
        // and its paint once the events it posted are handled.
        QTRY_COMPARE(bar->maximum(), 5000 - bar->pageStep());
        QTRY_COMPARE(bar->value(), bar->maximum());
        settle();

        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } counter;
        bar->installEventFilter(&counter);
        const int before = bar->maximum();
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 20; ++i)
                view.appendLine("HEX<----: 01");
            QTRY_COMPARE(bar->maximum(), before + 20 * (round + 1)); // the range did follow
            settle();
        }
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(counter.paints, 0);

        bar->setValue(0);
        QTRY_VERIFY(counter.paints > 0);
    }

    void selectAndCopy()
    {
        LogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.appendLine("HEX---->: 1B");
        view.appendLine("HEX<----: 1C 2D");
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view.selectedText(), QString("HEX---->: 1B\nHEX<----: 1C 2D"));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), view.selectedText());

        // A double click picks the byte under the pointer.
        QTRY_VERIFY(view.verticalScrollBar()->maximum() == 0);
        const int charWidth = view.fontMetrics().horizontalAdvance(QLatin1Char('0'));
        const int rowHeight = view.fontMetrics().lineSpacing();
        const QPoint onSecondByte(4 + charWidth * 14, rowHeight + rowHeight / 2);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onSecondByte);
        QCOMPARE(view.selectedText(), QString("2D"));
    }

    // A character of the fixed-pitch font seldom advances a whole number of pixels. A row must
    // still end inside the pane, and far along it the byte under the pointer is the byte drawn
    // there.
    void columnsFollowTheFontsAdvance()
    {
        LogView view;
        view.resize(900, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        std::string line = "HEX<----:";
        for (int b = 0; b < 256; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        view.appendLine(line);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowStart(view, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowEnd(view, 0));
        const QString firstRow = view.selectedText();
        QVERIFY(firstRow.size() > 100);
        QVERIFY(4 + QFontMetricsF(view.font()).horizontalAdvance(firstRow)
                <= view.viewport()->width());

        const int column = 9 + 3 * 32 + 1; // the first digit of byte 0x20
        const QPoint onIt(4 + qRound((column + 0.5) * advanceOf(view)), rowStart(view, 0).y());
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onIt);
        QCOMPARE(view.selectedText(), QString("20"));
    }

    // The rows' height and the characters' advance are measured once per font: a new font
    // is measured anew, for the page the bar scrolls by and for the byte under the pointer.
    void aNewFontIsMeasuredAnew()
    {
        LogView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 100; ++i)
            view.appendLine("HEX<----: 00 11 22 33");
        QScrollBar *bar = view.verticalScrollBar();
        QTRY_COMPARE(bar->pageStep(), view.viewport()->height() / view.fontMetrics().lineSpacing());
        QFont bigger = view.font();
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
        view.setFont(bigger);
        QTRY_COMPARE(bar->pageStep(), view.viewport()->height() / view.fontMetrics().lineSpacing());
        QCOMPARE(bar->value(), bar->maximum()); // still at the end
        const int lastRow = bar->pageStep() - 1;
        const int column = 10 + 3 * 2; // the first digit of 22
        const QPoint onIt(4 + qRound((column + 0.5) * advanceOf(view)),
                          rowStart(view, lastRow).y());
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onIt);
        QCOMPARE(view.selectedText(), QString("22"));
    }

    // Past its memory budget the log is kept in a file: scrolling, wrapping, selecting and
    // copying still show and take the right lines, and "Clear log" closes the file.
    void pastItsMemoryBudget()
    {
        LogFolder folder;
        constexpr std::uint32_t kLines = 300'000; // 6.6 MB of text, a thousandth of it kept
        {
            LogView view;
            view.setMemoryBudget(0);
            view.resize(400, 200);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QVERIFY(columnsOf(view) >= 21); // a line a row
            for (std::uint32_t i = 0; i < kLines; ++i)
                view.appendLine(numberedLine(i));
            QCOMPARE(folder.openFiles(), 1);
            QCOMPARE(folder.entries(), QStringList());
            QScrollBar *bar = view.verticalScrollBar();
            QTRY_VERIFY(bar->maximum() > static_cast<int>(kLines) - 20);
            QTRY_COMPARE(bar->value(), bar->maximum());

            bar->setValue(150'000);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowStart(view, 0));
            QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowEnd(view, 1));
            QCOMPARE(view.selectedText(), numberedLines(150'000, 2));
            QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                               rowStart(view, 2) + QPoint(qRound(advanceOf(view) * 20), 0));
            QCOMPARE(view.selectedText(), QString::fromStdString(numberedLine(150'002).substr(19)));

            // Narrower, every line wraps; the line at the top stays there.
            view.resize(view.width() - qRound((columnsOf(view) - 15) * advanceOf(view)),
                        view.height());
            const std::uint32_t rows = veskor::rowsOfLine(numberedLine(0), columnsOf(view), true);
            QVERIFY(rows >= 2);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowStart(view, 0));
            QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              rowEnd(view, static_cast<int>(rows) - 1));
            QCOMPARE(view.selectedText(), numberedLines(150'000, 1));
            bar->setValue(0);
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowStart(view, 0));
            QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              rowEnd(view, static_cast<int>(rows)));
            const std::string second = numberedLine(1);
            const std::size_t firstRowEnd
                = veskor::nextRowBreak(second, 0, columnsOf(view), true).end;
            QCOMPARE(
                view.selectedText(),
                QString::fromStdString(numberedLine(0) + '\n' + second.substr(0, firstRowEnd)));

            QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
            const QString all = numberedLines(0, kLines);
            QVERIFY(view.selectedText() == all);
            QVERIFY(view.toPlainText() == all);
            QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
            QVERIFY(QApplication::clipboard()->text() == all);

            view.clear();
            QCOMPARE(view.lineCount(), std::size_t {0});
            QTRY_COMPARE(folder.openFiles(), 0);
            for (std::uint32_t i = 0; i < kLines; ++i)
                view.appendLine(numberedLine(i));
            QCOMPARE(view.lineAt(7), QString::fromStdString(numberedLine(7)));
            QCOMPARE(folder.openFiles(), 1);
        }
        QTRY_COMPARE(folder.openFiles(), 0);
        QCOMPARE(folder.entries(), QStringList());
    }

    // The log's file cannot be made: one note and one signal, then nothing is logged until
    // the log is cleared.
    void pausesWhenItsFileFails()
    {
        LogFolder folder;
        folder.pointAt(folder.path() + "/missing");
        LogView view;
        view.setMemoryBudget(0);
        QSignalSpy paused(&view, &LogView::loggingPaused);
        QSignalSpy changed(&view, &LogView::textChanged);
        std::uint32_t appended = 0;
        while (!view.isLoggingPaused() && appended < 1'000'000)
            view.appendLine(numberedLine(appended++));
        QVERIFY(view.isLoggingPaused());
        QCOMPARE(paused.count(), 1);
        const std::size_t lines = view.lineCount();
        QCOMPARE(lines, std::size_t {appended} + 1);
        QCOMPARE(view.lineAt(appended - 1), QString::fromStdString(numberedLine(appended - 1)));
        const QString note = view.lineAt(lines - 1);
        QVERIFY2(note.startsWith("Ошибка записи журнала на диск (" + folder.path() + "/missing: "),
                 qPrintable(note));
        QVERIFY2(note.endsWith(". Журнал приостановлен до \"Clear log\""), qPrintable(note));

        changed.clear();
        view.appendLine("HEX<----: 00\nHEX<----: 01");
        view.appendPlainText("Answer error");
        QCOMPARE(view.lineCount(), lines);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(paused.count(), 1);

        folder.pointAt(folder.path());
        view.clear();
        QVERIFY(!view.isLoggingPaused());
        view.appendLine("HEX---->: 1B");
        QCOMPARE(view.toPlainText(), QString("HEX---->: 1B"));
    }

    // A write of the log's file fails on the file's own thread after the last line came: the
    // note and the signal come all the same, after every line logged, and nothing more is
    // logged until the log is cleared.
    void pausesWhenAWriteFailsLater()
    {
        LogFolder folder;
        FileSizeLimit limit;
        LogView view;
        view.setMemoryBudget(0);
        QSignalSpy paused(&view, &LogView::loggingPaused);
        // Two blocks go to the file; the second meets the limit once nothing else comes.
        QVERIFY(limit.set(rlim_t {1536} * 1024));
        constexpr std::uint32_t kLines = 100'000;
        for (std::uint32_t i = 0; i < kLines; ++i)
            view.appendLine(numberedLine(i));
        QTRY_COMPARE(paused.count(), 1);
        QVERIFY(view.isLoggingPaused());
        QCOMPARE(view.lineCount(), std::size_t {kLines} + 1);
        for (std::uint32_t i : {0u, 50'000u, kLines - 1})
            QCOMPARE(view.lineAt(i), QString::fromStdString(numberedLine(i)));
        const QString note = view.lineAt(kLines);
        QVERIFY2(note.startsWith("Ошибка записи журнала на диск (" + folder.path() + ": "),
                 qPrintable(note));
        view.appendLine("HEX<----: 00");
        QCOMPARE(view.lineCount(), std::size_t {kLines} + 1);

        view.clear();
        QVERIFY(!view.isLoggingPaused());
        view.appendLine("HEX---->: 1B");
        QCOMPARE(view.toPlainText(), QString("HEX---->: 1B"));
    }

    // A selection too large for the clipboard goes to the file the user names, a slice at a
    // time; the clipboard keeps what it had.
    void largeSelectionIsSavedToAFile_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("clearWhileSaving");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("saved") << "selection.txt" << false << true << QStringList();
        QTest::newRow("not wanted") << "" << false << false << QStringList();
        QTest::newRow("cleared while saving") << "selection.txt" << true << false << QStringList();
        QTest::newRow("cannot be written")
            << "missing/selection.txt" << false << false << QStringList {"Ошибка записи файла"};
    }

    void largeSelectionIsSavedToAFile()
    {
        QFETCH(QString, answer);
        QFETCH(bool, clearWhileSaving);
        QFETCH(bool, saved);
        QFETCH(QStringList, boxes);
        QStringList shown;
        fields::setErrorBoxHandler([&shown](const QString &text) { shown << text; });
        const auto restore = qScopeGuard([] { fields::setErrorBoxHandler({}); });
        LogFolder folder;
        QString path = answer.isEmpty() ? QString() : folder.path() + '/' + answer;
        LogView view;
        view.setMemoryBudget(0);
        view.setClipboardLimit(1000);
        std::uint64_t asked = 0;
        view.setSaveLocationQuery([&](std::uint64_t bytes) {
            asked = bytes;
            return path;
        });
        // More than one slice of the saving.
        for (std::uint32_t i = 0; i < 600'000; ++i)
            view.appendLine(numberedLine(i));
        QApplication::clipboard()->setText("before");
        QSignalSpy done(&view, &LogView::savedToFile);
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        const QByteArray expected = view.selectedText().toUtf8();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(asked, static_cast<std::uint64_t>(expected.size()));
        if (clearWhileSaving)
            view.clear();
        if (!answer.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60'000);
        QCOMPARE(done.count(), answer.isEmpty() ? 0 : 1);
        QCOMPARE(QApplication::clipboard()->text(), QString("before"));
        QCOMPARE(shown, boxes);
        QCOMPARE(QFile::exists(path), saved);
        if (!saved)
            return;
        QCOMPARE(done.first().first().toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expected);
    }

    // "Save Log..." writes the log as shown, every line ended by '\n', with the lines' times
    // when they are shown; a log past its memory budget comes from its file.
    void savesTheLogAsShown_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<std::uint32_t>("spilled");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray lines[] = {"HEX---->: 1B", "HEX<----: 01 00", "", "Ошибка посылки данных"};
        QByteArray plain;
        QByteArray stamped;
        for (int i = 0; i < 4; ++i) {
            plain += lines[i] + '\n';
            stamped += QByteArray::fromStdString(kShownTimes[i]) + lines[i] + '\n';
        }
        QTest::newRow("as received") << false << 0u << QByteArray() << plain;
        QTest::newRow("with times") << true << 0u << QByteArray() << stamped;
        // A multiple of four lines before the four, so that these get the same times.
        QTest::newRow("from its file") << false << 300'000u << QByteArray() << plain;
        QTest::newRow("from its file, with times") << true << 300'000u << QByteArray() << stamped;
        QTest::newRow("after a header")
            << false << 0u << QByteArray("Veskor 2.1 log saved") << plain;
    }

    void savesTheLogAsShown()
    {
        QFETCH(bool, timestamps);
        QFETCH(std::uint32_t, spilled);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, expected);
        LogFolder folder;
        LogView view;
        view.setMemoryBudget(0);
        std::size_t next = 0;
        view.setClock([&next] { return kTimes[next++ % 4]; });
        QByteArray text;
        for (std::uint32_t i = 0; i < spilled; ++i) {
            text += QByteArray::fromStdString((timestamps ? kShownTimes[i % 4] : "")
                                              + numberedLine(i) + '\n');
            view.appendLine(numberedLine(i));
        }
        view.appendLine("HEX---->: 1B\nHEX<----: 01 00");
        view.appendLine("");
        view.appendPlainText("Ошибка посылки данных");
        text += expected;
        view.setTimestamps(timestamps);
        const QString path = folder.path() + "/log.txt";
        QSignalSpy done(&view, &LogView::savedToFile);
        view.saveLogTo(path, header.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60'000);
        QCOMPARE(done.first().first().toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray headerLine = header.isEmpty() ? header : header + '\n';
        const QByteArray saved = file.readAll();
        QVERIFY2(saved == headerLine + text, saved.right(200).constData());
        QVERIFY(saved == headerLine + view.toPlainText().toUtf8() + '\n');
    }

    // Saved with the times, a log names the day of its first line and every day after it, so
    // that times across midnight (or a change of the clocks) stay unambiguous; the replay
    // reads past those lines. Without the times there is nothing to date.
    void datesTheTimesWhereTheDayChanges_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("with times") << true << false
                                    << QByteArray("Date: 2026-12-29 +0100 (CET)\n"
                                                  "23:59:59.990 HEX---->: 1E\n"
                                                  "Date: 2026-12-30 +0100 (CET)\n"
                                                  "00:00:00.003 HEX<----: 00 00\n"
                                                  "00:00:00.004 HEX<----: 12 34\n"
                                                  "Date: 2026-12-31 +0100 (CET)\n"
                                                  "00:00:00.005 HEX---->: 1B\n");
        QTest::newRow("a selection from the second day")
            << true << true
            << QByteArray("Date: 2026-12-30 +0100 (CET)\n"
                          "00:00:00.004 HEX<----: 12 34\n"
                          "Date: 2026-12-31 +0100 (CET)\n"
                          "00:00:00.005 HEX---->: 1B\n");
        QTest::newRow("without times")
            << false << false
            << QByteArray("HEX---->: 1E\nHEX<----: 00 00\nHEX<----: 12 34\nHEX---->: 1B\n");
    }
    void datesTheTimesWhereTheDayChanges()
    {
        QFETCH(bool, timestamps);
        QFETCH(bool, selection);
        QFETCH(QByteArray, expected);
        LogFolder folder;
        LogView view;
        const std::uint32_t times[] = {86'399'990, 3, 4, 5};
        const char *days[] = {"2026-12-29 +0100 (CET)", "2026-12-30 +0100 (CET)",
                              "2026-12-30 +0100 (CET)", "2026-12-31 +0100 (CET)"};
        std::size_t next = 0;
        view.setClock([&] { return times[next]; });
        view.setDayClock([&] { return std::string(days[next++]); });
        for (const char *line :
             {"HEX---->: 1E", "HEX<----: 00 00", "HEX<----: 12 34", "HEX---->: 1B"})
            view.appendLine(line);
        view.setTimestamps(timestamps);
        QString path = folder.path() + "/log.txt";
        QSignalSpy done(&view, &LogView::savedToFile);
        if (selection) {
            view.setClipboardLimit(0);
            view.setSaveLocationQuery([&](std::uint64_t) { return path; });
            view.setSelection({2, 0}, {3, std::size_t(view.lineAt(3).toUtf8().size())});
            view.copy();
        } else {
            view.saveLogTo(path);
        }
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QCOMPARE(saved, selection ? expected.chopped(1) : expected);
        if (!selection) { // a whole log: the replay reads past the dates
            const veskor::replay::Script script = veskor::replay::readScript(saved.toStdString());
            QVERIFY(!script.error);
            QCOMPARE(script.steps.size(), std::size_t {2});
        }
    }

    // A save that cannot be completed says so in a box and a log line with the reason, leaves
    // no partial file behind, a file it was to replace as it was, and the log as it was; a
    // device named as the file stays what it is.
    void aFailedSaveSaysSoAndKeepsTheLog_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sizeLimit");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << "/dev/full" << false << false << "No space left on device";
        // A file size limit stops the writing part-way, as a full disk does.
        QTest::newRow("full part-way") << "log.txt" << true << false << "File too large";
        QTest::newRow("full part-way over a file") << "log.txt" << true << true << "File too large";
        QTest::newRow("no such folder")
            << "missing/log.txt" << false << false << "No such file or directory";
        if (::geteuid() != 0) // root writes to a read-only folder anyway
            QTest::newRow("read-only folder")
                << "read-only/log.txt" << false << false << "Permission denied";
    }

    void aFailedSaveSaysSoAndKeepsTheLog()
    {
        QFETCH(QString, path);
        QFETCH(bool, sizeLimit);
        QFETCH(bool, existing);
        QFETCH(QString, reason);
        QStringList shown;
        fields::setErrorBoxHandler([&shown](const QString &text) { shown << text; });
        const auto restore = qScopeGuard([] { fields::setErrorBoxHandler({}); });
        LogFolder folder;
        QDir(folder.path()).mkdir("read-only");
        QVERIFY(QFile::setPermissions(folder.path() + "/read-only",
                                      QFile::ReadOwner | QFile::ExeOwner));
        const auto writable = qScopeGuard([&folder] {
            QFile::setPermissions(folder.path() + "/read-only",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (!path.startsWith('/'))
            path = folder.path() + '/' + path;
        const QByteArray kept(qsizetype {480} * 1024, 'k');
        if (existing) {
            QFile keep(path);
            QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write(kept) == kept.size());
        }
        const QStringList entriesBefore = folder.entries();
        LogView view;
        // More than fits the buffer of the file, so that a full disk shows before the end.
        for (std::uint32_t i = 0; i < 20'000; ++i)
            view.appendLine(numberedLine(i));
        const QString before = view.toPlainText();
        QSignalSpy done(&view, &LogView::savedToFile);
        FileSizeLimit limit;
        if (sizeLimit) {
            QVERIFY(limit.set(rlim_t {64} * 1024));
        }
        view.saveLogTo(path);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), false);
        QCOMPARE(shown, QStringList {"Ошибка записи файла"});
        QVERIFY(view.toPlainText() == before + "\nSave failed: " + path + ": " + reason);
        view.appendLine("HEX---->: 1B");
        QCOMPARE(view.lineAt(view.lineCount() - 1), QString("HEX---->: 1B"));
        if (path == "/dev/full") {
            struct stat status
            {
            };
            QCOMPARE(::stat("/dev/full", &status), 0);
            QVERIFY(S_ISCHR(status.st_mode));
        } else if (existing) {
            QFile keep(path);
            QVERIFY(keep.open(QIODevice::ReadOnly));
            QVERIFY(keep.readAll() == kept);
        } else {
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(folder.entries(), entriesBefore);
    }

    // A name the file dialog could not look behind (a link it cannot follow) is written only
    // once the user has been asked and said so.
    void asksBeforeWritingWhatTheDialogCannotSee_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("not replaced") << false << QStringList();
        // Asked to, the writer follows the link as the kernel does: to a new file here.
        QTest::newRow("replaced") << true << QStringList();
    }
    void asksBeforeWritingWhatTheDialogCannotSee()
    {
        QFETCH(bool, answer);
        QFETCH(QStringList, boxes);
        QStringList shown;
        fields::setErrorBoxHandler([&shown](const QString &text) { shown << text; });
        QStringList asked;
        veskor::setReplaceQuestion([&](const QString &path) {
            asked << path;
            return answer;
        });
        const auto restore = qScopeGuard([] {
            fields::setErrorBoxHandler({});
            veskor::setReplaceQuestion({});
        });
        LogFolder folder;
        const QString path = folder.path() + "/log.txt";
        QVERIFY(QFile::link(folder.path() + "/elsewhere.txt", path));
        LogView view;
        view.appendLine("HEX---->: 1B");
        QSignalSpy done(&view, &LogView::savedToFile);
        view.saveLogTo(path);
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().first().toBool(), answer);
        QCOMPARE(asked, QStringList {path});
        QCOMPARE(shown, boxes);
        QCOMPARE(folder.entries(),
                 answer ? QStringList({"elsewhere.txt", "log.txt"}) : QStringList {"log.txt"});
        QVERIFY(QFileInfo(path).isSymLink());
        if (answer) {
            QFile file(folder.path() + "/elsewhere.txt");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("HEX---->: 1B\n"));
        }
    }

    // The times shown or hidden at any moment, for every line logged so far: the pane, its
    // text and the selection follow, the selection keeping its characters.
    void timestampsShownAndHidden()
    {
        LogView view;
        std::uint32_t clock = 3'723'004; // 01:02:03.004
        view.setClock([&clock] { return clock++; });
        view.appendLine("HEX---->: 1B\nHEX<----: 01 00");
        QSignalSpy changed(&view, &LogView::textChanged);
        view.setSelection({1, 10}, {1, 12});
        QCOMPARE(view.selectedText(), QString("01"));
        view.setTimestamps(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(view.lineAt(1), QString("01:02:03.005 HEX<----: 01 00"));
        QCOMPARE(view.toPlainText(),
                 QString("01:02:03.004 HEX---->: 1B\n01:02:03.005 HEX<----: 01 00"));
        QCOMPARE(view.selectedText(), QString("01"));
        view.appendLine("HEX---->: 1A");
        QCOMPARE(view.lineAt(2), QString("01:02:03.006 HEX---->: 1A"));
        view.setTimestamps(false);
        QCOMPARE(view.selectedText(), QString("01"));
        QCOMPARE(view.toPlainText(), QString("HEX---->: 1B\nHEX<----: 01 00\nHEX---->: 1A"));
    }
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
