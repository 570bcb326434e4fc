// The About box: non-modal, closed by "OK" or Enter, its links open their pages.

#include "app/about_box.h"
#include "fields/child.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace veskor;

// Stands in for the desktop's browser: records what the box asks to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Addresses in the order they were asked for, repeats kept, so a test can compare the whole
    // list.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name as a string, so it must remain a slot taking one
    // QUrl; a rename has to be repeated in init().
    void open(const QUrl &url) { opened << url; }
};

// Each test builds its own box on the stack or under its own window; what the tests share is the
// recorder, and init() empties it.
class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before each data row, so no row sees
    // an address opened by an earlier one.
    void init()
    {
        m_recorder.opened.clear();
        // The handler covers the "https" scheme alone; a link with another scheme would bypass the
        // recorder and go to the desktop.
        QDesktopServices::setUrlHandler("https", &m_recorder, "open");
    }
    // The registration is global to the process and refers to m_recorder, so it is taken back
    // after each test.
    void cleanup() { QDesktopServices::unsetUrlHandler("https"); }

    void texts()
    {
        TAboutBox box;
        QCOMPARE(box.windowTitle(), QString("About Veskor"));
        QCOMPARE(box.Label1->text(), QString("Бесплатная программа, демонстрирующая общие"));
        QCOMPARE(box.Label2->text(), QString("возможности шлюзов"));
        QCOMPARE(box.Label3->text(), QString("VT-5120"));
        QCOMPARE(box.Label7->text(), QString("и"));
        QCOMPARE(box.Label8->text(), QString("VT-5340"));
        QCOMPARE(box.Label5->text(), QString("www.veskor.example"));
        QCOMPARE(box.Label6->text(), QString("v.2.1.Duo"));
        QCOMPARE(box.OKButton->text(), QString("OK"));
        QVERIFY(box.OKButton->isDefault());
        // The same three labels that linksOpenTheirPages() clicks.
        for (QLabel *link : {box.Label3, box.Label8, box.Label5}) {
            QVERIFY(link->font().underline());
            QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    // Shown without being modal; the window behind it keeps taking input.
    void nonModal()
    {
        QWidget mainWindow;
        auto *button = child<QPushButton>("Send", &mainWindow);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        auto *box = child<TAboutBox>(&mainWindow);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(!box->isModal());
        // Checked for the whole application: no other widget may be modal either.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QVERIFY(box->isVisible());
    }

    // Shown again while open: still the one box. "OK" hides it, it can be shown again.
    void okHidesAndShowsAgain()
    {
        QWidget mainWindow;
        auto *box = child<TAboutBox>(&mainWindow);
        box->show();
        box->show();
        // The box is a child of the window, so a second one made by show() would be counted here.
        QCOMPARE(mainWindow.findChildren<TAboutBox *>().size(), 1);
        QTest::mouseClick(box->OKButton, Qt::LeftButton);
        QVERIFY(box->isHidden());
        box->show();
        QVERIFY(box->isVisible());
    }

    void enterCloses_data()
    {
        QTest::addColumn<int>("key");
        // Return is the main key and Enter the one on the keypad; Qt gives them different codes.
        // The cast matches the column's int, which QFETCH requires.
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void enterCloses()
    {
        QFETCH(int, key);
        TAboutBox box;
        box.show();
        box.activateWindow();
        // Activation is only a request to the window system, so the key waits until it is granted.
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QTest::keyClick(&box, Qt::Key(key));
        QVERIFY(box.isHidden());
    }

    void linksOpenTheirPages_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        QTest::newRow("VT-5120") << "Label3"
                                 << "https://veskor.example/gateways/vt-5120";
        QTest::newRow("VT-5340") << "Label8"
                                 << "https://veskor.example/gateways/vt-5340";
        QTest::newRow("home page") << "Label5"
                                   << "https://veskor.example/";
    }
    void linksOpenTheirPages()
    {
        QFETCH(QString, label);
        QFETCH(QString, url);
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Found by object name, so the row's first column must match the label's objectName, not
        // its text.
        QTest::mouseClick(box.findChild<QLabel *>(label), Qt::LeftButton);
        // Comparing the whole list also fails when one click opens a page twice.
        QCOMPARE(m_recorder.opened, QList<QUrl> {QUrl(url)});
        QVERIFY(box.isVisible());
    }

    // A plain label is no link.
    void textLabelsOpenNothing()
    {
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::mouseClick(box.Label7, Qt::LeftButton);
        QTest::mouseClick(box.Label2, Qt::LeftButton);
        QVERIFY(m_recorder.opened.isEmpty());
    }

private:
    UrlRecorder m_recorder;
};

QTEST_MAIN(TestAboutBox)
#include "test_about_box.moc"
