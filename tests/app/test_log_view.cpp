#include "app/log_store.h"
#include "app/log_view.h"
#include "fields/error_box.h"
#include "log_folder.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <string>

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

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT

private slots:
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
        QSignalSpy done(&view, &LogView::selectionSaved);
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
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
