// The window on the screens engineers have. CTest runs this executable at 100 %, and again with
// QT_SCALE_FACTOR at 125 %, 150 % and 200 %: every check holds at each.

#include "app/log_view.h"
#include "app/main_window.h"
#include "app/status_bar.h"
#include "app/window_placement.h"
#include "fields/error_box.h"
#include "fields/mask_edit.h"
#include "pages/common_config_group.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTest>
#include <memory>

using namespace veskor;

namespace {

// What a desktop panel takes from a screen, in the desktop's own (scaled) pixels.
constexpr int kPanel = 32;

qreal scaling()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// A screen of `physical` pixels at the current scaling, a panel along its top edge.
QRect availableArea(QSize physical)
{
    const qreal s = scaling();
    const QSize logical(qFloor(physical.width() / s), qFloor(physical.height() / s));
    return QRect(0, kPanel, logical.width(), logical.height() - kPanel);
}

// The part of the window a control belongs to, in reading order.
int areaOf(const TForm1 &form, const QWidget *w)
{
    if (w == form.ComboBox1 || form.ComboBox1->isAncestorOf(w))
        return 0;
    if (w == form.Button1)
        return 1;
    if (form.GroupBox2->isAncestorOf(w))
        return 2;
    if (form.PageControl2->isAncestorOf(w))
        return 3;
    if (form.PageControl1->isAncestorOf(w))
        return 4;
    if (w == form.Memo1 || form.Memo1->isAncestorOf(w))
        return 5;
    if (w == form.Button37)
        return 6;
    return -1;
}

// The centre of character `at` of a label's text, in `into`'s coordinates.
qreal characterCentre(const QLabel *label, qsizetype at, const QWidget *into)
{
    const QFontMetricsF metrics(label->font());
    const QString text = label->text();
    const qreal x
        = metrics.horizontalAdvance(text.left(at)) + metrics.horizontalAdvance(text.at(at)) / 2;
    return label->mapTo(into, QPoint(0, 0)).x() + label->contentsRect().left() + x;
}

// The room for text inside a line edit: its frame, the text margins and QLineEdit's own
// margin of 2 on each side.
qreal textRoom(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame()
        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
        : 0;
    const QRect contents
        = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

    WindowFixture m_window;

    TForm1 &form() { return *m_window.form; }

    void showActive()
    {
        form().show();
        QApplication::setActiveWindow(&form());
        QVERIFY(QTest::qWaitForWindowActive(&form()));
    }

private slots:
    void init() { m_window.start(); }
    void cleanup() { m_window.stop(); }

    void placement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("expected");
        const QMargins frame(4, 30, 4, 4);
        QTest::newRow("room to spare: centred, as wanted")
            << QRect(0, 32, 1366, 736) << frame << QSize(1000, 600) << QSize(900, 500)
            << QRect(183, 32 + 51 + 30, 1000, 600);
        QTest::newRow("wanted too large: the room inside the frame")
            << QRect(0, 32, 1366, 736) << frame << QSize(1400, 800) << QSize(900, 500)
            << QRect(4, 62, 1358, 702);
        QTest::newRow("panel on the left") << QRect(48, 0, 1318, 768) << frame << QSize(2000, 600)
                                           << QSize(900, 500) << QRect(52, 30 + 67, 1310, 600);
        QTest::newRow("minimum larger than the area: title bar stays on it")
            << QRect(0, 32, 800, 500) << frame << QSize(1000, 700) << QSize(900, 600)
            << QRect(4, 62, 900, 600);
        QTest::newRow("second screen")
            << QRect(1920, 0, 1920, 1040) << QMargins() << QSize(1000, 600) << QSize(900, 500)
            << QRect(2380, 220, 1000, 600);
    }
    void placement()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        QCOMPARE(placeWindow(available, frame, wanted, minimum), expected);
    }

    // At 100 % the whole window, menu bar included, goes down to 1280 by 640, with the log
    // still showing a few rows; for either model.
    void minimumSize_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("VT-5120") << 1;
        QTest::newRow("VT-5340") << 2;
    }
    void minimumSize()
    {
        QFETCH(int, model);
        form().SelectHardware(model);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        form().resize(form().minimumSize());
        QTRY_COMPARE(form().size(), form().minimumSizeHint());
        QVERIFY2(form().width() <= 1280 && form().height() <= 640,
                 qPrintable(QStringLiteral("%1x%2").arg(form().width()).arg(form().height())));
        QVERIFY(form().Memo1->viewport()->height()
                >= 3 * form().Memo1->fontMetrics().lineSpacing());
        // Nothing of the controls is hidden at the minimum.
        QCOMPARE(form().controlsArea()->verticalScrollBar()->maximum(), 0);
        QCOMPARE(form().controlsArea()->horizontalScrollBar()->maximum(), 0);
    }

    // Height the window gains goes to the log; the controls keep theirs.
    void logGrowsFirst()
    {
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        form().resize(form().minimumSize());
        QTRY_COMPARE(form().size(), form().minimumSize());
        const int controls = form().controlsArea()->height();
        const int log = form().Memo1->height();
        form().resize(form().minimumSize() + QSize(0, 200));
        QTRY_COMPARE(form().Memo1->height(), log + 200);
        QCOMPARE(form().controlsArea()->height(), controls);
    }

    // On the screens engineers have, at this run's scaling, the window opens inside the
    // available area with its frame; where the area is large enough every control is in sight,
    // elsewhere the controls scroll and the window still fits.
    void opensOnScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("whole");
        // The scalings at which the whole window is in sight on that screen.
        QTest::newRow("1366x768") << QSize(1366, 768) << "1";
        QTest::newRow("1920x1080") << QSize(1920, 1080) << "1 1.25 1.5";
        QTest::newRow("1280x720") << QSize(1280, 720) << "1";
        QTest::newRow("1024x600") << QSize(1024, 600) << "";
    }
    void opensOnScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, whole);
        const QRect available = availableArea(screen);
        form().placeOn(available);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        const QMargins frame = form().frameMargins();
        const QRect geometry = form().geometry();
        QVERIFY2(available.contains(geometry.marginsAdded(frame)),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(geometry.x())
                                .arg(geometry.y())
                                .arg(geometry.width())
                                .arg(geometry.height())));
        QVERIFY(form().minimumSize().width() <= geometry.width());
        QVERIFY(form().minimumSize().height() <= geometry.height());
        const QRect menu(form().menuBar()->mapToGlobal(QPoint(0, 0)), form().menuBar()->size());
        QVERIFY(available.contains(menu));
        QVERIFY(form().Memo1->viewport()->height()
                >= 3 * form().Memo1->fontMetrics().lineSpacing());
        // The status bar is in sight below the log, and says all of a connection's facts where
        // the whole window is.
        const QStatusBar *bar = form().statusBar();
        QVERIFY(bar->isVisible());
        QVERIFY(available.contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())));
        QVERIFY(bar->geometry().top()
                >= form().Button37->mapTo(&form(), QPoint(0, 0)).y() + form().Button37->height());
        ConnectionFacts facts;
        facts.state = ConnectionFacts::State::Connected;
        facts.port = QStringLiteral("/dev/ttyUSB0");
        facts.description = QStringLiteral("FT232R USB UART (0403:6001)");
        facts.line = QStringLiteral("250000 8N2");
        facts.model = facts.shownModel = QStringLiteral("VT-5340");
        facts.sent = facts.received = 123456789;
        const auto *label = bar->findChild<QLabel *>(QStringLiteral("StatusText"));
        QVERIFY(label);
        if (whole.split(' ').contains(QString::number(scaling())))
            QVERIFY(label->fontMetrics().horizontalAdvance(statusText(facts)) <= label->width());

        QScrollArea *controls = form().controlsArea();
        const bool expectWhole = whole.split(' ').contains(QString::number(scaling()));
        if (expectWhole) {
            QCOMPARE(controls->verticalScrollBar()->maximum(), 0);
            QCOMPARE(controls->horizontalScrollBar()->maximum(), 0);
        } else {
            // Out of sight but reachable: the scroll bar covers what the area lacks.
            const QWidget *inside = controls->widget();
            QCOMPARE(controls->verticalScrollBar()->maximum(),
                     inside->height() - controls->viewport()->height());
            QVERIFY(inside->height() >= inside->minimumSizeHint().height());
            QVERIFY(inside->width() >= inside->minimumSizeHint().width());
        }
    }

    // Placing the window again on a large screen gives the controls back their full size.
    void placedAgainOnLargerScreen()
    {
        form().placeOn(QRect(0, 0, 700, 400));
        form().placeOn(availableArea(QSize(1920, 1080) * scaling()));
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        QCOMPARE(form().controlsArea()->verticalScrollBar()->maximum(), 0);
        QVERIFY(form().minimumSize().height() <= 640);
    }

    // Each "X" of the unused bits stands under its digit of the ruler, and each control starts
    // under its bit's digit, in the fonts of this scaling.
    void rulerMarks_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<int>("mark");
        QTest::newRow("7") << 7 << 0;
        QTest::newRow("6") << 6 << 1;
        QTest::newRow("5") << 5 << 2;
    }
    void rulerMarks()
    {
        QFETCH(int, bit);
        QFETCH(int, mark);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        const CommonConfigGroup *config = form().commonConfig();
        const QLabel *ruler = config->StaticText1;
        const QLabel *marks = config->Label2;
        QWidget *group = form().GroupBox2;
        const qsizetype digitAt = ruler->text().indexOf(QChar('0' + bit));
        qsizetype markAt = -1;
        for (int i = 0; i <= mark; ++i)
            markAt = marks->text().indexOf(u'X', markAt + 1);
        QVERIFY(digitAt >= 0 && markAt >= 0);
        const qreal digitWidth = QFontMetricsF(ruler->font()).horizontalAdvance(QChar('0' + bit));
        const qreal offset
            = characterCentre(marks, markAt, group) - characterCentre(ruler, digitAt, group);
        QVERIFY2(std::abs(offset) <= digitWidth / 2, qPrintable(QString::number(offset)));
    }
    void controlsUnderDigits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bit");
        QTest::newRow("Autoload") << "CheckBox1" << 4;
        QTest::newRow("Reports") << "CheckBox2" << 3;
        QTest::newRow("1W") << "RadioButton1" << 2;
        QTest::newRow("SPI") << "RadioButton2" << 1;
        QTest::newRow("I2C") << "RadioButton3" << 0;
    }
    void controlsUnderDigits()
    {
        QFETCH(QString, name);
        QFETCH(int, bit);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        const QLabel *ruler = form().commonConfig()->StaticText1;
        auto *control = form().findChild<QWidget *>(name);
        QVERIFY(control);
        const QFontMetricsF metrics(ruler->font());
        const qsizetype at = ruler->text().indexOf(QChar('0' + bit));
        const qreal digitLeft = ruler->mapTo(form().GroupBox2, QPoint(0, 0)).x()
            + metrics.horizontalAdvance(ruler->text().left(at));
        const qreal controlLeft = control->mapTo(form().GroupBox2, QPoint(0, 0)).x();
        QVERIFY2(std::abs(controlLeft - digitLeft) <= metrics.horizontalAdvance(QChar('0' + bit)),
                 qPrintable(QString::number(controlLeft - digitLeft)));
    }

    // Every masked field has room for its whole text at its widest, in the font it is drawn with.
    void fieldsShowAllCharacters()
    {
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        const QList<MaskEdit *> edits = form().findChildren<MaskEdit *>();
        QVERIFY(edits.size() >= 15);
        for (MaskEdit *edit : edits) {
            const fields::MaskDescription &mask = edit->maskDescription();
            const QString shown = fields::emptyDisplay(mask);
            const QFontMetricsF metrics(edit->font());
            // A binary field takes only 0 and 1; the others hex digits.
            const QString digits = shown.startsWith(QStringLiteral("0b"))
                ? QStringLiteral("01")
                : QStringLiteral("0123456789ABCDEF");
            qreal widest = 0;
            for (QChar c : digits)
                widest = std::max(widest, metrics.horizontalAdvance(c));
            qreal width = 0;
            for (int i = 0; i < mask.size(); ++i)
                width += mask.isInput(i) ? widest : metrics.horizontalAdvance(shown.at(i));
            QVERIFY2(width <= textRoom(edit),
                     qPrintable(QStringLiteral("%1: %2 > %3")
                                    .arg(edit->objectName())
                                    .arg(width)
                                    .arg(textRoom(edit))));
        }
    }

    // The log's rows break where the fixed-pitch font's characters reach the right edge: the
    // last character of a full row is inside the pane and the next would not be.
    void logWrapping()
    {
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        LogView *log = form().Memo1;
        log->appendPlainText(QString(600, u'8'));
        QTRY_COMPARE(log->lineCount(), std::size_t {1});
        const int firstRow = log->characterRect({0, 0}).top();
        std::size_t last = 0;
        while (last + 1 < 600 && log->characterRect({0, last + 1}).top() == firstRow)
            ++last;
        QVERIFY(last > 10 && last + 1 < 600);
        const qreal rowWidth
            = QFontMetricsF(log->font())
                  .horizontalAdvance(QString(static_cast<qsizetype>(last + 1), u'8'));
        const int room = log->viewport()->width();
        QVERIFY2(rowWidth <= room, qPrintable(QStringLiteral("%1 > %2").arg(rowWidth).arg(room)));
        QVERIFY(log->characterRect({0, last}).right() < room);
        const qreal oneMore
            = QFontMetricsF(log->font())
                  .horizontalAdvance(QString(static_cast<qsizetype>(last + 2), u'8'));
        QVERIFY(oneMore + 2 * 4 > room);
    }

    // Tab goes through the window in reading order: port selector, Connect, the common
    // configuration, the model page, the bus page, the log, "Clear log", and back to the start;
    // for each model and each bus page.
    void tabOrder_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("busPage");
        for (int page = 0; page < 5; ++page)
            QTest::newRow(qPrintable(QStringLiteral("VT-5340, bus page %1").arg(page)))
                << 2 << page;
        for (int page = 0; page < 3; ++page)
            QTest::newRow(qPrintable(QStringLiteral("VT-5120, bus page %1").arg(page)))
                << 1 << page;
    }
    void tabOrder()
    {
        QFETCH(int, model);
        QFETCH(int, busPage);
        form().SelectHardware(model);
        form().PageControl1->setCurrentIndex(busPage);
        showActive();
        QCOMPARE(QApplication::focusWidget(), form().ComboBox1);

        QList<QWidget *> stops {QApplication::focusWidget()};
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == form().ComboBox1)
                break;
            stops << QApplication::focusWidget();
        }
        QCOMPARE(QApplication::focusWidget(), form().ComboBox1);
        QCOMPARE(stops.at(1), form().Button1);
        QCOMPARE(stops.at(stops.size() - 2), form().Memo1);
        QCOMPARE(stops.last(), form().Button37);
        int area = 0;
        QSet<int> seen;
        for (QWidget *stop : stops) {
            const int next = areaOf(form(), stop);
            QVERIFY2(next >= area, qPrintable(stop->objectName()));
            area = next;
            seen.insert(area);
        }
        QCOMPARE(seen.size(), 7);
        // The focus reaches every control of the pages in sight that takes it.
        for (QWidget *w : form().findChildren<QWidget *>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
                && !w->focusProxy() && !qobject_cast<QTabWidget *>(w) && areaOf(form(), w) >= 0)
                QVERIFY2(stops.contains(w) || stops.contains(w->parentWidget()),
                         qPrintable(w->objectName()));
        }
    }

    // Every button in sight takes Space as a press, on every page.
    void spacePressesButtons()
    {
        // Connect must fail without touching a real device.
        form().ComboBox1->setCurrentText(QStringLiteral("/nonexistent/veskor-port"));
        showActive();
        for (int model : {1, 2}) {
            form().SelectHardware(model);
            for (int page = 0; page < form().PageControl1->count(); ++page) {
                if (!form().PageControl1->isTabVisible(page))
                    continue;
                form().PageControl1->setCurrentIndex(page);
                for (QAbstractButton *button : form().findChildren<QAbstractButton *>()) {
                    if (!button->isVisible() || !button->isEnabled()
                        || !(button->focusPolicy() & Qt::TabFocus))
                        continue;
                    button->setFocus(Qt::TabFocusReason);
                    QSignalSpy clicked(button, &QAbstractButton::clicked);
                    QTest::keyClick(button, Qt::Key_Space);
                    QVERIFY2(clicked.size() == 1, qPrintable(button->objectName()));
                }
            }
        }
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
