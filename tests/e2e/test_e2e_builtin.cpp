#include "app/log_view.h"
#include "e2e_fixture.h"
#include "fields/error_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace veskor;

// The port selector's built-in gateway: a new user presses buttons and sees real answers.
class TestE2eBuiltIn : public QObject
{
    Q_OBJECT

    QStringList m_boxes;

private slots:
    void init()
    {
        m_boxes.clear();
        fields::setErrorBoxHandler([this](const QString &text) { m_boxes << text; });
    }
    void cleanup() { fields::setErrorBoxHandler({}); }

    void entryComesLast()
    {
        LinkState state;
        TForm1 form(state);
        QCOMPARE(form.ComboBox1->itemText(form.ComboBox1->count() - 1),
                 QString(kBuiltInGatewayEntry));
    }

    void connectWriteAndReadBack_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("VT-5120") << 1;
        QTest::newRow("VT-5340") << 2;
    }
    void connectWriteAndReadBack()
    {
        QFETCH(int, model);
        LinkState state;
        TForm1 form(state);
        form.SelectHardware(model);
        form.ComboBox1->setCurrentText(kBuiltInGatewayEntry);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.Button1->text(), QString("Disconnect"));
        QVERIFY(m_boxes.isEmpty());

        state.CommonConfig = 0x1C;
        form.findChild<QPushButton *>("Button2")->click(); // write 09 07 03
        state.CommonConfig = 0x00;
        form.findChild<QPushButton *>("Button3")->click(); // read it back
        auto *edit1 = form.findChild<QLineEdit *>("Edit1");
        QTRY_COMPARE(edit1->text(), QString("1C"));
        // The log's first line says what was connected, with the line set for the model.
        const QStringList log = form.Memo1->toPlainText().split('\n');
        QCOMPARE(
            log.value(0),
            QString("Connected to Simulated gateway (built in), %1, for %2.")
                .arg(model == 1 ? "115200 8N2" : "250000 8N2", model == 1 ? "VT-5120" : "VT-5340"));
        QTRY_COMPARE(form.Memo1->toPlainText().split('\n').value(3), QString("HEX<----: 1C"));

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.Button1->text(), QString("Connect"));
        // A new Connect starts a new simulated gateway: nothing of the old one is left over.
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.Button1->text(), QString("Disconnect"));
        QVERIFY(m_boxes.isEmpty());
    }
};

QTEST_MAIN(TestE2eBuiltIn)
#include "test_e2e_builtin.moc"
