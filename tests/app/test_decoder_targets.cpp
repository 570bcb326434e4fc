// Every reply decoder of the window names, as its target, controls that exist: the transactions
// pane finds the control by that name to show what the reply made of it, and a name that went
// stale (a control renamed or moved) would leave the pane's "Decoded" column silently empty.

#include "window_fixture.h"

#include <QTest>
#include <QWidget>

using namespace veskor;

class TestDecoderTargets : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_window.start(); }
    void cleanup() { m_window.stop(); }

    void everyTargetNamesAControl_data()
    {
        QTest::addColumn<PendingFlag>("flag");
        QTest::newRow("ExpectValue") << PendingFlag::ExpectValue;
        QTest::newRow("ExpectBits") << PendingFlag::ExpectBits;
        QTest::newRow("ExpectIogTime") << PendingFlag::ExpectIogTime;
    }
    void everyTargetNamesAControl()
    {
        QFETCH(PendingFlag, flag);
        TForm1 &form = *m_window.form;
        LinkState &state = form.state();
        int targets = 0;
        // Every code the last frame may have begun with: the decoders are found by routing a
        // read to each, as the link does.
        for (int code = 0; code < 256; ++code) {
            state.TxBuf[0] = static_cast<uint8_t>(code);
            state.RxBuf.fill(0);
            state.RxCount = 4;
            flagField(state, flag) = 1;
            RouteReport report;
            form.router().route(state, &report);
            for (std::size_t i = 0; i < report.count; ++i) {
                const RouteReport::Entry &entry = report.entries[i];
                if (!entry.decoded || !entry.target || entry.target->empty())
                    continue;
                ++targets;
                // A target of several controls (a pair of radio buttons) names them with "/".
                for (const QString &name : QString::fromStdString(*entry.target).split('/')) {
                    const QString where = QStringLiteral("code %1: \"%2\"")
                                              .arg(code, 2, 16, QChar('0'))
                                              .arg(QString::fromStdString(*entry.target));
                    QVERIFY2(!name.isEmpty() && form.findChild<QWidget *>(name), qPrintable(where));
                }
            }
        }
        QVERIFY2(targets > 0, "no decoder with a target was reached");
    }

private:
    WindowFixture m_window;
};

QTEST_MAIN(TestDecoderTargets)
#include "test_decoder_targets.moc"
