#include "app/log_store.h"
#include "app/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <string>

using veskor::LogStore;
using veskor::LogView;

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
                QCOMPARE(store.line(i), std::string_view(lines[i]));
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
            QCOMPARE(store.line(i), std::string_view(i == 500 ? big : line));
        // At most the unused tails of the block the big line cut short and of the last one:
        // nothing like a doubling buffer's spare half.
        QVERIFY(store.memoryBytes() < bytes + (2u << 20) + 16 * store.lineCount());
        store.append("Ошибка");
        QVERIFY(!store.isAscii(store.lineCount() - 1));
        QVERIFY(store.isAscii(0));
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
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
