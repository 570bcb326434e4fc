#include "commands/command_button.h"

#include <QSignalSpy>
#include <QTest>

using veskor::CommandButton;

// The button keeps where its bevel lies; a release must click exactly where the style's bevel
// says, also after the button was resized or restyled.
class TestCommandButton : public QObject
{
    Q_OBJECT

private slots:
    void releaseClicksOnlyOnTheBevel_data()
    {
        QTest::addColumn<QSize>("resizedTo"); // after a first click, which takes the bevel
        QTest::addColumn<QPoint>("releasedAt");
        QTest::addColumn<bool>("clicks");
        QTest::newRow("inside") << QSize() << QPoint(60, 15) << true;
        QTest::newRow("past the right edge") << QSize() << QPoint(125, 15) << false;
        QTest::newRow("grown, on the new part") << QSize(200, 30) << QPoint(180, 15) << true;
        QTest::newRow("shrunk, where it was") << QSize(50, 30) << QPoint(100, 15) << false;
    }
    void releaseClicksOnlyOnTheBevel()
    {
        QFETCH(QSize, resizedTo);
        QFETCH(QPoint, releasedAt);
        QFETCH(bool, clicks);
        CommandButton button(QStringLiteral("Send START"));
        button.resize(120, 30);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 15));
        QCOMPARE(clicked.count(), 1);
        if (resizedTo.isValid())
            button.resize(resizedTo);
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 15));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, releasedAt);
        QCOMPARE(clicked.count(), clicks ? 2 : 1);
        QVERIFY(!button.isDown());
    }

    // A new style may lay the bevel out differently: the kept one is dropped.
    void restyledButtonAsksTheNewStyle()
    {
        CommandButton button(QStringLiteral("Send START"));
        button.resize(120, 30);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(clicked.count(), 1);
        // A style sheet margin moves the bevel in by 10 pixels on every side.
        button.setStyleSheet(QStringLiteral("QPushButton { margin: 10px; }"));
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(clicked.count(), 1);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 15));
        QCOMPARE(clicked.count(), 2);
    }
};

QTEST_MAIN(TestCommandButton)
#include "test_command_button.moc"
