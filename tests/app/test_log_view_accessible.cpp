/*
 * Checks that the accessible text of a LogView matches the pane's own text, and that the events it
 * sends let a client keep an identical copy. A process-wide update handler appends text events to
 * one global list, and the tests either inspect that list or replay it onto a string and compare
 * the result with the pane. The handler and the active state are set once before the first test,
 * while the list and the character limit are reset before each test or data row. Offsets count
 * UTF-16 units, so an emoji takes two. Lines may reach the accessible text in batches, so checks
 * after appending often poll with QTRY_COMPARE instead of comparing at once.
 */
#include "app/log_view.h"
#include "app/log_view_accessible.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <vector>

using veskor::LogView;

// Lets QTest carry the boundary type as a data column in boundaries_data() and fetch it back in
// boundaries().
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

namespace {

// One recorded event. The position is the change position for insertions and removals, and the
// selection start for selection changes, which leave the text empty.
struct TextEvent
{
    QAccessible::Event type;
    int position;
    QString text;
};

// Global because the update handler is a plain function pointer and cannot carry a test object
// with it.
std::vector<TextEvent> recorded;

// The event type decides which subclass the cast may assume, so the type check has to come first.
// Events of other types are dropped and do not disturb the counts.
void recordTextEvents(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::TextInserted) {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        recorded.push_back({event->type(), inserted->changePosition(), inserted->textInserted()});
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        recorded.push_back({event->type(), removed->changePosition(), removed->textRemoved()});
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        const auto *selected = static_cast<QAccessibleTextSelectionEvent *>(event);
        recorded.push_back({event->type(), selected->selectionStart(), {}});
    }
}

// What a desktop's bridge does when a screen reader comes and goes. QAccessible::setActive()
// only tells observers; QAccessible::isActive() asks the platform.
void setAssistiveTechnologyActive(bool active)
{
    // This is private Qt API, so the build needs the private headers of the Qt it links to.
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(active);
}

// Null when the view has no accessible interface. Qt owns the interface, so callers must not
// delete it or use it after the view is gone.
QAccessibleTextInterface *textOf(LogView &view)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
    return accessible ? accessible->textInterface() : nullptr;
}

QString accessibleText(LogView &view)
{
    QAccessibleTextInterface *text = textOf(view);
    return text->text(0, text->characterCount());
}

// What a client that applies every change it is told of ends up with.
QString replayed(QString text = {})
{
    // Order matters: each position refers to the text as the earlier events left it. A removal
    // uses only the length of its text. The starting text must be what the client held when
    // recording began, which is empty for a view created after the list was cleared.
    for (const TextEvent &event : recorded) {
        if (event.type == QAccessible::TextInserted)
            text.insert(event.position, event.text);
        else if (event.type == QAccessible::TextRemoved)
            text.remove(event.position, event.text.size());
    }
    return text;
}

int countOf(QAccessible::Event type)
{
    return static_cast<int>(std::count_if(recorded.begin(), recorded.end(),
                                          [type](const TextEvent &e) { return e.type == type; }));
}

// A piece of text as an answer gives it, with its range; none is "" [-1, -1).
QString piece(const QString &text, int start, int end)
{
    // Joining text and range in one string lets a single comparison check both, and a failure
    // shows both.
    return QString("\"%1\" [%2, %3)").arg(text).arg(start).arg(end);
}

// Derives the end from the text's length, so "1B" at 10 becomes [10, 12) and the emoji at 45
// becomes [45, 47). A negative start means that no piece is expected.
QString expectedPiece(const QString &text, int start)
{
    return piece(text, start, start < 0 ? -1 : start + static_cast<int>(text.size()));
}

// Offsets:  0 "HEX---->: 1B 2C" 15 '\n' 16 "Ошибка посылки" 30 '\n' 31 "" '\n'
//          32 "HEX<----: 1C" 44 '\n' 45 "😀 ok" 50
void fillFixture(LogView &view)
{
    view.appendLine("HEX---->: 1B 2C");
    view.appendPlainText("Ошибка посылки");
    view.appendLine("");
    // One call yields two lines because of the embedded break. The escapes are the emoji in UTF-8,
    // and the space after the last one also ends the hex escape.
    view.appendLine("HEX<----: 1C\n\xF0\x9F\x98\x80 ok");
}

} // namespace

class TestLogViewAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QAccessible::installUpdateHandler(recordTextEvents);
        // The helper on the next line dereferences this object, so a platform without
        // accessibility support fails here instead of crashing.
        QVERIFY(QGuiApplicationPrivate::platformIntegration()->accessibility());
        setAssistiveTechnologyActive(true);
        QVERIFY(QAccessible::isActive());
    }

    // QTest runs this before every test function and every data row. Both settings outlive a test,
    // so a limit of 40 set by one test would otherwise shorten the text in the next.
    void init()
    {
        recorded.clear();
        veskor::setAccessibleLogCharacterLimit(veskor::kAccessibleLogCharacters);
    }

    void readOnlyMultiLineTextEqualToThePane()
    {
        LogView view;
        fillFixture(view);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(accessible);
        // The role alone would suggest that the text can be changed; the state flags checked next
        // are what tell a client it is read-only.
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().readOnly);
        QVERIFY(accessible->state().multiLine);
        QVERIFY(!accessible->state().editable);
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 50);
        QCOMPARE(accessibleText(view), view.toPlainText());
        QCOMPARE(text->cursorPosition(), 50);
        QCOMPARE(text->selectionCount(), 0);
    }

    void textByRange_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::newRow("inside a line") << 10 << 12 << "1B";
        QTest::newRow("across a line break") << 13 << 22 << "2C\nОшибка";
        QTest::newRow("the break alone") << 15 << 16 << "\n";
        // Covers the break at 30, the break that ends the empty line at 31, and the H at 32.
        QTest::newRow("over the empty line") << 30 << 33 << "\n\nH";
        QTest::newRow("a character outside the basic plane") << 45 << 47 << "😀";
        QTest::newRow("to the end") << 42 << 50 << "1C\n😀 ok";
        QTest::newRow("clamped to the text") << -5 << 3 << "HEX";
        QTest::newRow("past the end") << 48 << 1000 << "ok";
        QTest::newRow("empty") << 20 << 20 << "";
        // A range whose end lies before its start gives nothing; the two are not swapped.
        QTest::newRow("reversed") << 20 << 10 << "";
    }

    void textByRange()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, text);
        LogView view;
        fillFixture(view);
        QCOMPARE(textOf(view)->text(start, end), text);
    }

    // Each row gives one offset and the pieces expected at, before and after it, each as a start
    // and a text. A start of -1 means there is no such piece, while an empty text with a real
    // start is an empty line or the end of the text.
    void boundaries_data()
    {
        QTest::addColumn<QAccessible::TextBoundaryType>("type");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("atStart");
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("beforeStart");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("afterStart");
        QTest::addColumn<QString>("after");
        const auto line = QAccessible::LineBoundary;
        const auto word = QAccessible::WordBoundary;
        const auto character = QAccessible::CharBoundary;
        QTest::newRow("line, first")
            << line << 3 << 0 << "HEX---->: 1B 2C" << -1 << "" << 16 << "Ошибка посылки";
        // A break belongs to the line it ends, so offset 15 still answers with the line starting
        // at 0.
        QTest::newRow("line, at its break")
            << line << 15 << 0 << "HEX---->: 1B 2C" << -1 << "" << 16 << "Ошибка посылки";
        QTest::newRow("line, empty")
            << line << 31 << 31 << "" << 16 << "Ошибка посылки" << 32 << "HEX<----: 1C";
        QTest::newRow("line, at the end")
            << line << 50 << 45 << "😀 ok" << 32 << "HEX<----: 1C" << -1 << "";
        QTest::newRow("paragraph is a line")
            << QAccessible::ParagraphBoundary << 20 << 16 << "Ошибка посылки" << 0
            << "HEX---->: 1B 2C" << 31 << "";
        QTest::newRow("word, the prefix")
            << word << 0 << 0 << "HEX---->:" << -1 << "" << 10 << "1B";
        QTest::newRow("word, a byte") << word << 11 << 10 << "1B" << 0 << "HEX---->:" << 13 << "2C";
        // A space belongs to the word before it but is left out of the returned range: offset 12
        // gives "1B" as [10, 12).
        QTest::newRow("word, the space after a byte")
            << word << 12 << 10 << "1B" << 0 << "HEX---->:" << 13 << "2C";
        QTest::newRow("word, across a line break")
            << word << 15 << 13 << "2C" << 10 << "1B" << 16 << "Ошибка";
        // An empty line counts as a word of its own, so stepping by words stops at 31 between
        // "посылки" at 23 and the next line at 32.
        QTest::newRow("word, an empty line")
            << word << 31 << 31 << "" << 23 << "посылки" << 32 << "HEX<----:";
        QTest::newRow("word, at the end") << word << 50 << 48 << "ok" << 45 << "😀" << -1 << "";
        QTest::newRow("character, a Cyrillic one") << character << 16 << 16 << "О" << 15 << "\n"
                                                   << 17 << "ш";
        // Offset 46 is the second half of the emoji. The answer must step back to 45 and the next
        // character must start at 47, so that a pair is never split.
        QTest::newRow("character, a surrogate pair") << character << 46 << 45 << "😀" << 44 << "\n"
                                                     << 47 << " ";
        // At the end there is no character, yet the answer is the empty range [50, 50) and not -1,
        // unlike the missing piece after it.
        QTest::newRow("character, at the end")
            << character << 50 << 50 << "" << 49 << "k" << -1 << "";
        QTest::newRow("no boundary")
            << QAccessible::NoBoundary << 5 << 0
            << "HEX---->: 1B 2C\nОшибка посылки\n\nHEX<----: 1C\n😀 ok" << -1 << "" << -1 << "";
    }

    void boundaries()
    {
        QFETCH(QAccessible::TextBoundaryType, type);
        QFETCH(int, offset);
        QFETCH(int, atStart);
        QFETCH(QString, at);
        QFETCH(int, beforeStart);
        QFETCH(QString, before);
        QFETCH(int, afterStart);
        QFETCH(QString, after);
        LogView view;
        fillFixture(view);
        QAccessibleTextInterface *text = textOf(view);
        int start = 0;
        int end = 0;
        // The three calls share start and end, so an answer of "none" passes only if the call
        // itself writes -1 to both.
        QString got = text->textAtOffset(offset, type, &start, &end);
        QCOMPARE(piece(got, start, end), expectedPiece(at, atStart));
        got = text->textBeforeOffset(offset, type, &start, &end);
        QCOMPARE(piece(got, start, end), expectedPiece(before, beforeStart));
        got = text->textAfterOffset(offset, type, &start, &end);
        QCOMPARE(piece(got, start, end), expectedPiece(after, afterStart));
    }

    // Offsets are counted per group of lines: every line must start where the text of the
    // pane says, across many groups and with lines of every length.
    void offsetsAcrossManyLines()
    {
        LogView view;
        QString expected;
        for (int i = 0; i < 1000; ++i) {
            // The prefix repeats every 7 lines and the byte count every 29, so the combinations of
            // the two repeat only after 203 lines.
            QString line = i % 7 == 3 ? QString("Ответ %1").arg(i) : QString("HEX<----:");
            for (int b = 0; b < i % 29; ++b)
                line += " A5";
            view.appendPlainText(line);
            const int start = static_cast<int>(expected.size()) + (i > 0 ? 1 : 0);
            expected += (i > 0 ? "\n" : "") + line;
            int from = -1;
            int to = -1;
            // Asked as the lines arrive and again at the end: the index grows and is reused.
            if (i % 97 == 0)
                QTRY_COMPARE(
                    textOf(view)->textAtOffset(start, QAccessible::LineBoundary, &from, &to), line);
        }
        QAccessibleTextInterface *text = textOf(view);
        QTRY_COMPARE(text->characterCount(), static_cast<int>(expected.size()));
        QCOMPARE(accessibleText(view), expected);
        int start = 0;
        for (const QString &line : expected.split('\n')) {
            int from = -1;
            int to = -1;
            // Asks one character into the line, so the start has to be found and not merely
            // echoed. No line here is empty, so this offset never falls in the next line.
            QCOMPARE(text->textAtOffset(start + 1, QAccessible::LineBoundary, &from, &to), line);
            QCOMPARE(from, start);
            start += static_cast<int>(line.size()) + 1;
        }
        QCOMPARE(text->text(5000, 9000), expected.mid(5000, 4000));
    }

    // New lines reach assistive technology as insertions of just themselves at the end, in
    // batches; "Clear log" removes everything; a client that applies what it is told keeps
    // the same text.
    void insertionsCarryOnlyNewText()
    {
        LogView view;
        QAccessibleTextInterface *text = textOf(view);
        QCOMPARE(text->characterCount(), 0);

        view.appendLine("HEX---->: 1B");
        // The first line is announced at once, without waiting for the event loop; only the lines
        // that follow are gathered into batches.
        QCOMPARE(recorded.size(), std::size_t {1});
        QCOMPARE(recorded[0].type, QAccessible::TextInserted);
        QCOMPARE(recorded[0].position, 0);
        QCOMPARE(recorded[0].text, QString("HEX---->: 1B"));

        for (int i = 0; i < 50; ++i)
            view.appendLine("HEX<----: 1C");
        QTRY_COMPARE(text->characterCount(), static_cast<int>(view.toPlainText().size()));
        QCOMPARE(accessibleText(view), view.toPlainText());
        QCOMPARE(replayed(), view.toPlainText());
        QVERIFY(countOf(QAccessible::TextInserted) < 50); // batched
        // Sums the text of all recorded events, so sending a line twice, or removing and resending
        // it, would exceed the pane's size even if the replay came out right.
        qsizetype inserted = 0;
        for (const TextEvent &event : recorded)
            inserted += event.text.size();
        QCOMPARE(inserted, view.toPlainText().size());
        QCOMPARE(text->cursorPosition(), text->characterCount());

        // The copy has to be taken before the list is cleared, because the removals that follow
        // only make sense applied to it.
        const QString before = replayed();
        recorded.clear();
        view.clear();
        QCOMPARE(text->characterCount(), 0);
        QCOMPARE(countOf(QAccessible::TextInserted), 0);
        QVERIFY(countOf(QAccessible::TextRemoved) > 0);
        QCOMPARE(replayed(before), QString());

        recorded.clear();
        view.appendLine("Read");
        QTRY_COMPARE(text->characterCount(), 4);
        QCOMPARE(recorded.front().position, 0);
        QCOMPARE(recorded.front().text, QString("Read"));
        QCOMPARE(text->cursorPosition(), 4);
    }

    // Past its limit the accessible text keeps the log's end in whole lines; the lines that
    // leave are announced as removed, so a client's copy stays the same.
    void theTextKeepsTheLogsEnd()
    {
        veskor::setAccessibleLogCharacterLimit(40);
        LogView view;
        QAccessibleTextInterface *text = textOf(view);
        QStringList lines;
        for (int i = 0; i < 20; ++i) {
            // Padding to two digits makes each line exactly twelve characters, which the limit
            // arithmetic below relies on.
            lines << QString("HEX<----: %1").arg(i, 2, 10, QLatin1Char('0'));
            view.appendPlainText(lines.back());
            if (i % 3 == 0)
                QTest::qWait(LogView::kRefreshMs); // some batches alone, some together
        }
        const QString end = lines.mid(17).join('\n'); // three lines of twelve fit in forty
        QTRY_COMPARE(accessibleText(view), end);
        QCOMPARE(replayed(), end);
        int from = -1;
        int to = -1;
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &from, &to), lines[17]);

        // A line longer than the whole limit is kept alone.
        const QString longLine(100, QLatin1Char('x'));
        view.appendPlainText(longLine);
        QTRY_COMPARE(accessibleText(view), longLine);
        QCOMPARE(replayed(), longLine);
    }

    void nothingIsSentWhileInactive()
    {
        LogView view;
        // Requested before switching off, so the silence that follows comes from the inactive
        // state and not from a missing interface.
        QAccessibleTextInterface *text = textOf(view);
        // No check stands between switching off and on again, since a failing one would return
        // early and leave later tests inactive.
        setAssistiveTechnologyActive(false);
        view.appendLine("HEX---->: 1B");
        view.appendLine("HEX<----: 1C");
        QTest::qWait(2 * LogView::kRefreshMs);
        setAssistiveTechnologyActive(true);
        QVERIFY(recorded.empty());
        // Must come before the replay. The list is still empty just above, so the missed lines are
        // announced while the text is being read, and the client's copy catches up.
        QCOMPARE(accessibleText(view), view.toPlainText());
        QCOMPARE(replayed(), view.toPlainText());
        QCOMPARE(text->cursorPosition(), text->characterCount());
    }

    void selectionFollowsThePane()
    {
        LogView view;
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        fillFixture(view);
        QAccessibleTextInterface *text = textOf(view);
        QTRY_COMPARE(text->characterCount(), 50);
        // With nothing to scroll, the first line is sure to be at the top, where the click below
        // expects it.
        QTRY_COMPARE(view.verticalScrollBar()->maximum(), 0);

        // A double click on the second byte of the first line.
        const int charWidth = view.fontMetrics().horizontalAdvance(QLatin1Char('0'));
        const int rowHeight = view.fontMetrics().lineSpacing();
        // Column 14 is the second digit of "2C", so the selection has to reach back to 13.
        // Measuring with the width of one digit assumes a fixed-width font.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                           QPoint(4 + charWidth * 14, rowHeight / 2));
        QCOMPARE(view.selectedText(), QString("2C"));
        QCOMPARE(text->selectionCount(), 1);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 13);
        QCOMPARE(end, 15);
        QVERIFY(countOf(QAccessible::TextSelectionChanged) > 0);

        view.selectAll();
        text->selection(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, 50);

        // Automation selects by offsets; the pane copies what it selected.
        text->setSelection(0, 23, 47);
        QCOMPARE(view.selectedText(), QString("посылки\n\nHEX<----: 1C\n😀"));
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QVERIFY(view.selectedText().isEmpty());
    }

    void characterGeometry()
    {
        LogView view;
        view.resize(150, 300); // narrow: the lines wrap
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        fillFixture(view);
        view.appendLine("HEX<----: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
        QAccessibleTextInterface *text = textOf(view);
        QTRY_COMPARE(text->characterCount(), static_cast<int>(view.toPlainText().size()));
        QTRY_COMPARE(view.verticalScrollBar()->maximum(), 0);
        // The appended line starts at 51, so the last three offsets fall inside it, across its
        // wrapped rows. Offset 45 is the emoji, whose centre must map back to its first half.
        for (int offset : {0, 10, 17, 32, 45, 48, 60, 90, 100}) {
            const QRect cell = text->characterRect(offset);
            QVERIFY2(!cell.isEmpty(), qPrintable(QString::number(offset)));
            QCOMPARE(text->offsetAtPoint(cell.center()), offset);
        }
        // Both calls work in screen coordinates, so the point is mapped first. It lies left of the
        // viewport and must give -1, not the nearest character.
        QCOMPARE(text->offsetAtPoint(view.viewport()->mapToGlobal(QPoint(-5, 5))), -1);
    }
};

QTEST_MAIN(TestLogViewAccessible)
#include "test_log_view_accessible.moc"
