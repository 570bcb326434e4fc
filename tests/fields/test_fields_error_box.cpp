// The program's error box, the conversion error report and StrToInt.

#include "fields/error_box.h"
#include "fields/str_to_int.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace veskor::fields;

// QtTest keeps column values in QVariant, so this type must be declared before addColumn() and
// QFETCH can use it.
Q_DECLARE_METATYPE(std::optional<int>)

class TestFieldsErrorBox : public QObject
{
    Q_OBJECT

private slots:
    void realBoxIsNonModalAndClosesItself();
    void handlerReplacesBox();
    // QtTest runs the slot ending in _data first and then calls strToInt() once for each row it
    // made.
    void strToInt_data();
    void strToInt();
};

void TestFieldsErrorBox::realBoxIsNonModalAndClosesItself()
{
    QWidget mainWindow;
    mainWindow.show();

    ShowErrorBox(QStringLiteral("Port busy"));

    // The pointer turns null when the box is deleted, which is how the end of the test sees that
    // the box has gone.
    QPointer<QMessageBox> box;
    // ShowErrorBox() hands nothing back and the box has no parent, so it is looked up among the
    // top-level windows.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *b = qobject_cast<QMessageBox *>(w))
            box = b;
    }
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(box->text(), QStringLiteral("Port busy"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->parentWidget(), nullptr);
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->standardButton(box->buttons().constFirst()), QMessageBox::Ok);
    QVERIFY(mainWindow.isEnabled());

    box->buttons().constFirst()->click();
    // Retried because the deletion may need a turn of the event loop after the click.
    QTRY_VERIFY(box.isNull());
}

void TestFieldsErrorBox::handlerReplacesBox()
{
    QStringList first;
    QStringList second;
    const ErrorBoxHandler original
        = setErrorBoxHandler([&first](const QString &text) { first << text; });
    ShowErrorBox(QStringLiteral("one"));
    // A null string must still give a message, with nothing between the quotes.
    ShowConversionError(QString());

    const ErrorBoxHandler previous
        = setErrorBoxHandler([&second](const QString &text) { second << text; });
    ShowConversionError(QStringLiteral("1x"));
    // The returned handler stays callable after being replaced, so this text lands in `first`, not
    // in `second`.
    previous(QStringLiteral("through the returned handler"));
    // Restored before the comparisons: a failing QCOMPARE leaves the function at once, and the
    // handlers hold references to the local lists.
    setErrorBoxHandler(original);

    QCOMPARE(first,
             (QStringList {QStringLiteral("one"), QStringLiteral("'' is not a valid integer value"),
                           QStringLiteral("through the returned handler")}));
    QCOMPARE(second, QStringList {QStringLiteral("'1x' is not a valid integer value")});
    // Empty because nothing was installed before this test; a test that forgot to restore its
    // handler would show up here.
    QVERIFY(!original);
}

void TestFieldsErrorBox::strToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("packet size") << QStringLiteral("12") << std::optional<int>(12) << QStringList();
    QTest::newRow("size 00") << QStringLiteral("00") << std::optional<int>(0) << QStringList();
    QTest::newRow("gap first") << QStringLiteral(" 5") << std::optional<int>(5) << QStringList();
    QTest::newRow("empty field") << QString() << std::optional<int>()
                                 << QStringList {QStringLiteral("'' is not a valid integer value")};
    // Text that looks like a QString::arg() placeholder must reach the message unchanged.
    QTest::newRow("placeholder in the text")
        << QStringLiteral("%1") << std::optional<int>()
        << QStringList {QStringLiteral("'%1' is not a valid integer value")};
}

void TestFieldsErrorBox::strToInt()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    QFETCH(QStringList, messages);

    QStringList shown;
    const ErrorBoxHandler original
        = setErrorBoxHandler([&shown](const QString &message) { shown << message; });
    const std::optional<int> value = StrToInt(text);
    // Restored before the checks, since the handler refers to `shown` and a failed check returns
    // early.
    setErrorBoxHandler(original);

    QCOMPARE(value, expected);
    QCOMPARE(shown, messages);
}

QTEST_MAIN(TestFieldsErrorBox)
#include "test_fields_error_box.moc"
