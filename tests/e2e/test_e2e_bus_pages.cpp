// The I2C, SPI and 1-Wire pages as the user sees them: captions and start texts, typing into
// their fields, the SPI configuration controls kept in step, the arrangement, and the VT-5340
// panels.

#include "e2e_fixture.h"
#include "fields/mask_edit.h"
#include "pages/one_wire_page.h"
#include "pages/spi_page.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

using namespace veskor;

namespace {

// Keys as the user types them: characters, or "<BS>" and "<Del>" for Backspace and Delete.
void typeKeys(QWidget *field, const QString &keys)
{
    // The script is eaten from the front, one token per pass, so the loop ends when nothing is
    // left: "12<BS>5" becomes the keys 1, 2, Backspace and 5.
    QString rest = keys;
    while (!rest.isEmpty()) {
        // The two marker tests must come before the single-character branch, or "<BS>" would be
        // typed as four separate characters. The count passed to remove() is the length of the
        // marker.
        if (rest.startsWith("<BS>")) {
            QTest::keyClick(field, Qt::Key_Backspace);
            rest.remove(0, 4);
        } else if (rest.startsWith("<Del>")) {
            QTest::keyClick(field, Qt::Key_Delete);
            rest.remove(0, 5);
        } else {
            // The case of the character is kept, which the hex rows rely on: "F" and "f" are
            // expected to give different results.
            QTest::keyClick(field, rest.at(0).toLatin1());
            rest.remove(0, 1);
        }
    }
}

// Position and size of w in the coordinates of window. Widgets being compared may have different
// parents, so their own pos() values would not share an origin.
QRect rectIn(QWidget *window, QWidget *w)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

// Each test function builds its own E2eFixture, so every data row starts from a fresh form and no
// row can lean on what an earlier one left behind. Qt Test pairs a function with its rows by name,
// so X and X_data have to be renamed together.
class TestE2eBusPages : public QObject
{
    Q_OBJECT

private slots:
    // Captions, and what each field shows right after start.
    void startState_data()
    {
        // The column names and types must match the QFETCH lines in the test function; a mismatch
        // shows up only at run time.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        const std::pair<const char *, const char *> rows[] = {
            // I2C
            {"Button14", "Send START"},
            {"Button15", "Send STOP"},
            {"Button16", "Send Byte"},
            {"MaskEdit1", "0x00"},
            {"Button17", "Read Byte with ACK"},
            {"Button18", "Read Byte without ACK"},
            {"Button19", "Set CS"},
            {"Button20", "Clear CS"},
            {"Button21", "Read CS"},
            {"Edit2", "0"},
            // SPI
            {"GroupBox13", " SPI Config "},
            {"RadioButton16", "Low bit first"},
            {"RadioButton17", "High bit first"},
            {"RadioButton18", "CPOL=0"},
            {"RadioButton19", "CPOL=1"},
            {"RadioButton20", "CPHA=0"},
            {"RadioButton21", "CPHA=1"},
            {"MaskEdit4", "Mode:0"},
            {"Button27", "Load"},
            {"Button28", "Read"},
            {"GroupBox14", " Packet Size "},
            {"MaskEdit5", "01"},
            {"Button29", "Load"},
            {"Button30", "Read"},
            {"Button31", "Set SS"},
            {"Button32", "Clear SS"},
            {"Button33", "Read SS"},
            {"Edit3", "0"},
            {"Button34", "Load Packet"},
            {"MaskEdit6", "0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00"},
            {"Button35", "Read Packet"},
            {"Button36", "Start Change"},
            {"Button53", "Read Sign Paket"},
            {"Button54", "Fast Read Paket"},
            {"Button55", "Fast Send Paket"},
            // 1-Wire
            {"Button22", "Send RESET"},
            {"Button23", "Send Byte"},
            {"MaskEdit2", "0x00"},
            {"Button24", "Read Byte"},
            {"Button25", "Send Bit"},
            {"MaskEdit3", "0"},
            {"Button26", "Read Bit"},
            {"Button80", "Load Times 1-Wire"},
            {"MaskEdit18", "0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__ 0x__"},
            {"Button81", "Read Times 1-Wire"},
            {"Button82", "Send Byte with Strong Pull-Up"},
            {"Button83", "Clear Strong Pull-Up"},
            {"Button84", "Get 580 us Pulse"},
            {"Button85", "Get 110 ms Pulse"},
        };
        // The control's name doubles as the row tag, so a failure report says which control is
        // wrong.
        for (const auto &[control, shown] : rows)
            QTest::newRow(control) << control << shown;
    }
    // Looks the control up as a plain QObject and lets its class decide which text is compared, so
    // one table can mix buttons, fields and group boxes. A kind with no branch fails the row
    // instead of passing unseen.
    void startState()
    {
        QFETCH(QString, control);
        QFETCH(QString, shown);
        E2eFixture f;
        QObject *object = f.form().findChild<QObject *>(control);
        QVERIFY(object);
        // QAbstractButton covers push buttons and radio buttons alike. Fields are compared by
        // displayText(), which includes the mask's literals and blanks: MaskEdit4 displays
        // "Mode:0" here, while the typing tests read just the digit through text().
        if (auto *button = qobject_cast<QAbstractButton *>(object))
            QCOMPARE(button->text(), shown);
        else if (auto *edit = qobject_cast<QLineEdit *>(object))
            QCOMPARE(edit->displayText(), shown);
        else if (auto *group = qobject_cast<QGroupBox *>(object))
            QCOMPARE(group->title(), shown);
        else
            QFAIL("unexpected control kind");
    }

    void startSelectionAndReadOnlyFields()
    {
        E2eFixture f;
        QStringList selected;
        // The six buttons form three pairs, 16/17, 18/19 and 20/21. Collecting the checked names
        // in number order gives a fixed string to compare and also catches a pair with both or
        // neither selected.
        for (int i = 16; i <= 21; ++i) {
            const QString name = QStringLiteral("RadioButton%1").arg(i);
            if (f.find<QRadioButton>(qPrintable(name))->isChecked())
                selected << name;
        }
        QCOMPARE(selected.join(' '), QString("RadioButton16 RadioButton18 RadioButton20"));
        // The state byte has to agree with the first button of each pair being selected, as each
        // of the second buttons stands for a set bit.
        QCOMPARE(f.state().SpiMode, uint8_t(0));
        QVERIFY(f.find<QLineEdit>("Edit2")->isReadOnly());
        QVERIFY(f.find<QLineEdit>("Edit3")->isReadOnly());
        // The form opens on the 1-Wire page, so tests that need another page on screen must switch
        // to it first.
        QCOMPARE(f.form().PageControl1->currentWidget()->objectName(), QString("TabSheet3"));
    }

    // Each choice changes its own bit of SpiMode; only CPOL and CPHA rewrite the mode field.
    void spiConfigChoices_data()
    {
        // RadioButton17 sets bit 2 of SpiMode (4), RadioButton19 bit 1 (2) and RadioButton21 bit 0
        // (1); the first button of each pair clears the same bit. The mode column is the low two
        // bits alone, and the loaded frame is 0x40 followed by the whole byte.
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<int>("spiMode");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("loaded");
        QTest::newRow("all ones") << "RadioButton17 RadioButton19 RadioButton21" << 7 << "3"
                                  << frameBytes({0x40, 0x07});
        // Starts from 7 and clears the bit-order bit: 7 - 4 = 3. The mode stays 3 because bit
        // order is no part of it.
        QTest::newRow("low bit first from 7")
            << "RadioButton17 RadioButton19 RadioButton21 RadioButton16" << 3 << "3"
            << frameBytes({0x40, 0x03});
        // 7 - 2 = 5, which is bit order 4 plus CPHA 1, so the mode field shows 1.
        QTest::newRow("CPOL=0 keeps bit order and CPHA")
            << "RadioButton17 RadioButton19 RadioButton21 RadioButton18" << 5 << "1"
            << frameBytes({0x40, 0x05});
        // 7 - 1 = 6, which is bit order 4 plus CPOL 2, so the mode field shows 2.
        QTest::newRow("CPHA=0 keeps bit order and CPOL")
            << "RadioButton17 RadioButton19 RadioButton21 RadioButton20" << 6 << "2"
            << frameBytes({0x40, 0x06});
        // Clicking a button that is already selected must leave its bit alone; a handler that
        // flipped the bit would give 6 here instead of 0.
        QTest::newRow("selected one clicked again")
            << "RadioButton16 RadioButton18" << 0 << "0" << frameBytes({0x40, 0x00});
    }
    void spiConfigChoices()
    {
        QFETCH(QString, clicks);
        QFETCH(int, spiMode);
        QFETCH(QString, mode);
        QFETCH(QByteArray, loaded);
        E2eFixture f;
        // The clicks are real mouse events, so the SPI page has to be the current tab and the
        // window on screen before they are sent.
        f.form().show();
        f.form().PageControl1->setCurrentWidget(f.form().TabSheet2);
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        QVERIFY(f.connect());
        for (const QString &name : clicks.split(' '))
            QTest::mouseClick(f.find<QRadioButton>(qPrintable(name)), Qt::LeftButton);
        QCOMPARE(f.state().SpiMode, uint8_t(spiMode));
        QCOMPARE(f.find<MaskEdit>("MaskEdit4")->text(), mode);
        // With the port open, choosing options must still send nothing. The configuration goes out
        // when Button27 is clicked, as the two bytes taken below.
        QVERIFY(f.sim().received().empty());
        f.click("Button27");
        QCOMPARE(toQByteArray(f.takeReceived(2)), loaded);
    }

    // A digit 0-3 typed into the mode field selects CPOL, then CPHA, through their click
    // handlers: the field passes through the intermediate mode, bit order stays as it was.
    void modeFieldTyping_data()
    {
        // modesShown lists, in order, each new text the field takes while the keys are typed;
        // toggles counts the toggled() signals of all six radio buttons in that time.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("modesShown");
        QTest::addColumn<int>("spiMode");
        QTest::addColumn<int>("toggles");
        // From CPOL=0, CPHA=1 the digit 2 first sets CPOL, giving mode 3, and then clears CPHA,
        // giving mode 2. Each change switches one button on and its partner off, so two changes
        // make four toggles.
        QTest::newRow("2 from mode 1") << "RadioButton21"
                                       << "2"
                                       << "3 2" << 2 << 4;
        // Same path as the row above with the bit-order bit set throughout, so SpiMode ends at 4 +
        // 2 = 6 while the field still shows 2.
        QTest::newRow("2 from mode 1, high bit first") << "RadioButton17 RadioButton21"
                                                       << "2"
                                                       << "3 2" << 6 << 4;
        QTest::newRow("3 from mode 0") << ""
                                       << "3"
                                       << "2 3" << 3 << 4;
        // CPOL is cleared first, 3 to 1, then CPHA, 1 to 0. The bit-order bit survives, which
        // leaves SpiMode at 4.
        QTest::newRow("0 from mode 3, high bit first")
            << "RadioButton17 RadioButton19 RadioButton21"
            << "0"
            << "1 0" << 4 << 4;
        // Only CPOL differs between modes 3 and 1, so there is no intermediate text and just one
        // pair toggles.
        QTest::newRow("1 from mode 3") << "RadioButton19 RadioButton21"
                                       << "1"
                                       << "1" << 1 << 2;
        // Typing the digit already shown must not run the handlers at all: no new text and no
        // toggles.
        QTest::newRow("digit shown runs nothing") << "RadioButton21"
                                                  << "1"
                                                  << "" << 1 << 0;
        // Digits above 3 are refused, as are the letters and the space below; the field, the state
        // and the buttons keep mode 1.
        QTest::newRow("4") << "RadioButton21"
                           << "4"
                           << "" << 1 << 0;
        QTest::newRow("9") << "RadioButton21"
                           << "9"
                           << "" << 1 << 0;
        QTest::newRow("b") << "RadioButton21"
                           << "b"
                           << "" << 1 << 0;
        QTest::newRow("x") << "RadioButton21"
                           << "x"
                           << "" << 1 << 0;
        QTest::newRow("space") << "RadioButton21"
                               << " "
                               << "" << 1 << 0;
        // Backspace and Delete must not empty the field, since it has to show a valid mode at any
        // time.
        QTest::newRow("Backspace") << "RadioButton21"
                                   << "<BS>"
                                   << "" << 1 << 0;
        QTest::newRow("Delete") << "RadioButton21"
                                << "<Del>"
                                << "" << 1 << 0;
    }
    void modeFieldTyping()
    {
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, modesShown);
        QFETCH(int, spiMode);
        QFETCH(int, toggles);
        // Declared before the window so the recorders outlive every signal it sends.
        QStringList shown;
        int toggled = 0;
        E2eFixture f;
        // SkipEmptyParts matters for the row with an empty start, which would otherwise look up a
        // button with an empty name. The buttons are set without a click, so the refused-key rows,
        // which expect SpiMode 1, also require setChecked() alone to update the state.
        for (const QString &name : start.split(' ', Qt::SkipEmptyParts))
            f.find<QRadioButton>(qPrintable(name))->setChecked(true);
        // Taken after the start selection and before typing, to prove at the end that the mode
        // field leaves bit order alone.
        const bool highBitFirst = f.find<QRadioButton>("RadioButton17")->isChecked();
        auto *field = f.find<MaskEdit>("MaskEdit4");
        const QString before = field->text();

        // Connected after the start selection so that setting it up is not recorded. A signal that
        // leaves the text as it was last seen is dropped, so the list holds real changes only;
        // before stands in for the last entry while the list is empty.
        connect(field, &QLineEdit::textChanged, this, [&shown, field, before] {
            if ((shown.isEmpty() ? before : shown.last()) != field->text())
                shown << field->text();
        });
        // Both buttons of a pair report, one going off and one coming on, so a single changed
        // option adds 2 to the count.
        for (int i = 16; i <= 21; ++i)
            connect(f.find<QRadioButton>(qPrintable(QStringLiteral("RadioButton%1").arg(i))),
                    &QRadioButton::toggled, this, [&toggled] { ++toggled; });

        typeKeys(field, keys);
        QCOMPARE(shown.join(' '), modesShown);
        QCOMPARE(f.state().SpiMode, uint8_t(spiMode));
        QCOMPARE(toggled, toggles);
        // The last character of modesShown is the mode the field must settle on; an empty list
        // means the text from before the typing must still be there.
        QCOMPARE(field->text(), modesShown.isEmpty() ? before : modesShown.right(1));
        QCOMPARE(f.find<QRadioButton>("RadioButton17")->isChecked(), highBitFirst);
    }

    // The size and bit fields take only their digits and are edited by typing over.
    void digitFieldTyping_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("size 12") << "MaskEdit5"
                                 << "12"
                                 << "12";
        // Starting from "01", the keys 1 and 2 give "12". Backspace only steps back onto the 2,
        // and 5 then replaces it, giving "15".
        QTest::newRow("size: Backspace moves left") << "MaskEdit5"
                                                    << "12<BS>5"
                                                    << "15";
        // The cursor starts on the first digit. Delete neither erases nor moves it, so 7 replaces
        // the 0 of "01" and the result is "71".
        QTest::newRow("size: Delete erases nothing") << "MaskEdit5"
                                                     << "<Del>7"
                                                     << "71";
        QTest::newRow("size: letter") << "MaskEdit5"
                                      << "a"
                                      << "01";
        QTest::newRow("size: upper-case letter") << "MaskEdit5"
                                                 << "A"
                                                 << "01";
        QTest::newRow("size: space") << "MaskEdit5"
                                     << " "
                                     << "01";
        QTest::newRow("bit 1") << "MaskEdit3"
                               << "1"
                               << "1";
        // The bit field accepts only 0 and 1, so a 2 is dropped and the start value 0 remains.
        QTest::newRow("bit 2") << "MaskEdit3"
                               << "2"
                               << "0";
        QTest::newRow("bit letter") << "MaskEdit3"
                                    << "a"
                                    << "0";
        QTest::newRow("bit: Backspace keeps the digit") << "MaskEdit3"
                                                        << "1<BS>"
                                                        << "1";
        // Backspace puts the cursor back on the single digit without clearing it, which lets the
        // next key overwrite the 1.
        QTest::newRow("bit: typed over") << "MaskEdit3"
                                         << "1<BS>0"
                                         << "0";
    }
    void digitFieldTyping()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        E2eFixture f;
        auto *edit = f.find<MaskEdit>(qPrintable(field));
        // The keys go to the field while the form is not shown, so these rows test the field's own
        // key handling without focus or window activation.
        typeKeys(edit, keys);
        QCOMPARE(edit->text(), text);
    }

    // What the user types into a hex field is what goes out, the literals skipped.
    void typedHexFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("I2C byte 3F") << "MaskEdit1"
                                     << "3F"
                                     << "Button16" << frameBytes({0x22, 0x3F});
        // The 3 replaces the first zero and the lower-case f is refused, so the second zero stays
        // and the byte sent is 0x30.
        QTest::newRow("I2C byte, lower case refused") << "MaskEdit1"
                                                      << "3f"
                                                      << "Button16" << frameBytes({0x22, 0x30});
        QTest::newRow("1-Wire byte 3C with pull-up") << "MaskEdit2"
                                                     << "3C"
                                                     << "Button82" << frameBytes({0x67, 0x3C});
        // The four digits fill the first two groups, 0xAB and 0xCD, but the expected frame has one
        // data byte after 0x44. The packet size field is untouched here and still holds its start
        // value 01.
        QTest::newRow("packet, first groups") << "MaskEdit6"
                                              << "ABCD"
                                              << "Button34" << frameBytes({0x44, 0xAB});
        // This field starts with blank groups, so the row fills all nine: 18 digits make nine
        // bytes, and with the leading 0x65 the frame is ten bytes long.
        QTest::newRow("timing table")
            << "MaskEdit18"
            << "010203040506070809"
            << "Button80"
            << frameBytes({0x65, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    }
    void typedHexFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, keys);
        QFETCH(QString, button);
        QFETCH(QByteArray, frame);
        E2eFixture f;
        QVERIFY(f.connect());
        typeKeys(f.find<MaskEdit>(qPrintable(field)), keys);
        f.click(qPrintable(button));
        // The number of bytes to take comes from the expected frame, so a row of any length needs
        // no separate count.
        QCOMPARE(toQByteArray(f.takeReceived(static_cast<std::size_t>(frame.size()))), frame);
    }

    // The fast packet panel and the 1-Wire timing panel are VT-5340 controls; hiding them
    // keeps what they hold.
    void panelsFollowModel()
    {
        E2eFixture f;
        f.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        auto *panel4 = f.find<QFrame>("Panel4");
        auto *panel5 = f.find<QFrame>("Panel5");
        // isHidden() reports whether the panel itself was hidden. isVisible() would not do for
        // Panel4, because its page is not the current tab and everything on it is invisible
        // anyway.
        QVERIFY(!panel4->isHidden());
        QVERIFY(!panel5->isHidden());
        QCOMPARE(panel4, f.form().TabSheet2->Panel4);
        QCOMPARE(panel5, f.form().TabSheet3->Panel5);
        // Being children of the panel is what makes these buttons vanish and return with it; one
        // placed directly on the page would stay on screen for the other model.
        for (const char *name : {"Button53", "Button54", "Button55"})
            QCOMPARE(f.find<QWidget>(name)->parentWidget(), panel4);
        for (const char *name :
             {"Button80", "MaskEdit18", "Button81", "Button82", "Button83", "Button84", "Button85"})
            QCOMPARE(f.find<QWidget>(name)->parentWidget(), panel5);

        // Only two of the nine groups are filled, so the check at the end also shows that a partly
        // filled field survives being hidden.
        f.find<MaskEdit>("MaskEdit18")->setText("0102");
        f.form().VT51201->trigger();
        QVERIFY(panel4->isHidden());
        QVERIFY(panel5->isHidden());
        // Button22 sits on the same page but outside Panel5. Its being visible shows that the
        // panel went away and not the whole page.
        QVERIFY(f.find<QWidget>("Button22")->isVisible());
        f.form().VT53401->trigger();
        QVERIFY(!panel4->isHidden());
        QVERIFY(!panel5->isHidden());
        QCOMPARE(f.find<MaskEdit>("MaskEdit18")->text(), QString("0102"));
    }

    // The arrangement of each page: "a above b" shares a column, "a left of b" a row.
    void arrangement_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("relation");
        QTest::addColumn<QString>("b");
        // Builds the row tag from the relation itself, for example "Button14 above Button15", so a
        // failure reads as the broken rule.
        const auto row = [](int page, const char *a, const char *relation, const char *b) {
            QTest::addRow("%s %s %s", a, relation, b) << page << a << relation << b;
        };
        // I2C: two rows, five columns
        row(0, "Button14", "above", "Button15");
        row(0, "Button16", "above", "MaskEdit1");
        row(0, "Button17", "above", "Button18");
        row(0, "Button19", "above", "Button20");
        row(0, "Button21", "above", "Edit2");
        row(0, "Button14", "left of", "Button16");
        row(0, "Button16", "left of", "Button17");
        row(0, "Button17", "left of", "Button19");
        row(0, "Button19", "left of", "Button21");
        // "narrower than" compares widths only and says nothing about where the two controls
        // stand.
        row(0, "Button16", "narrower than", "Button17");
        row(0, "Button21", "narrower than", "Button18");
        // SPI: configuration group, packet size group, SS columns; packet row below;
        // the fast panel at the right edge beside both rows
        row(1, "RadioButton16", "above", "RadioButton17");
        row(1, "RadioButton18", "above", "RadioButton19");
        row(1, "RadioButton20", "above", "RadioButton21");
        row(1, "Panel1", "left of", "Panel2");
        row(1, "Panel2", "left of", "Panel3");
        row(1, "Panel3", "left of", "MaskEdit4");
        row(1, "MaskEdit4", "above", "Button27");
        row(1, "Button27", "left of", "Button28");
        row(1, "GroupBox13", "left of", "GroupBox14");
        row(1, "MaskEdit5", "above", "Button29");
        row(1, "Button29", "left of", "Button30");
        row(1, "GroupBox14", "left of", "Button31");
        row(1, "Button31", "above", "Button32");
        row(1, "Button31", "left of", "Button33");
        row(1, "Button33", "above", "Edit3");
        row(1, "GroupBox13", "above", "Button34");
        row(1, "Button34", "left of", "MaskEdit6");
        row(1, "MaskEdit6", "left of", "Button35");
        row(1, "Button35", "left of", "Button36");
        row(1, "Button33", "left of", "Panel4");
        row(1, "Button36", "left of", "Panel4");
        row(1, "Button53", "above", "Button54");
        row(1, "Button54", "above", "Button55");
        // 1-Wire: one row, the panel below with two rows
        row(2, "Button22", "left of", "Button23");
        row(2, "Button23", "left of", "MaskEdit2");
        row(2, "MaskEdit2", "left of", "Button24");
        row(2, "Button24", "left of", "Button25");
        row(2, "Button25", "left of", "MaskEdit3");
        row(2, "MaskEdit3", "left of", "Button26");
        row(2, "Button22", "above", "Panel5");
        row(2, "Button80", "left of", "MaskEdit18");
        row(2, "MaskEdit18", "left of", "Button81");
        row(2, "Button80", "above", "Button82");
        row(2, "Button82", "left of", "Button83");
        row(2, "Button83", "left of", "Button84");
        row(2, "Button84", "left of", "Button85");
    }
    void arrangement()
    {
        QFETCH(int, page);
        QFETCH(QString, a);
        QFETCH(QString, relation);
        QFETCH(QString, b);
        E2eFixture f;
        // The page is chosen before the window is shown, and rectangles are read only once it is
        // exposed; before that the layout may not have given the controls their final geometry.
        f.form().PageControl1->setCurrentIndex(page);
        f.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        QWidget *window = &f.form();
        const QRect ra = rectIn(window, f.find<QWidget>(qPrintable(a)));
        const QRect rb = rectIn(window, f.find<QWidget>(qPrintable(b)));
        QVERIFY(ra.isValid() && rb.isValid());
        if (relation == "above") {
            // QRect::bottom() is top + height - 1, so controls that touch still pass: top 10 and
            // height 20 give bottom 29, which is less than a neighbour's top of 30. One pixel of
            // overlap fails.
            QVERIFY2(ra.bottom() < rb.top(), "not above");
            // The horizontal spans must overlap, not line up exactly. Spans 0-99 and 50-149 share
            // a column; 0-99 and 120-219 do not.
            QVERIFY2(ra.left() < rb.right() && rb.left() < ra.right(), "not in one column");
        } else if (relation == "left of") {
            // The same two tests with the axes swapped: no horizontal overlap, but a shared
            // vertical span.
            QVERIFY2(ra.right() < rb.left(), "not left of");
            QVERIFY2(ra.top() < rb.bottom() && rb.top() < ra.bottom(), "not in one row");
        } else {
            // Every relation other than the two named above lands here, so a new kind of relation
            // needs its own branch or it would be checked as a width.
            QVERIFY2(ra.width() < rb.width(), "not narrower");
        }
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include after it must stay,
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestE2eBusPages)
#include "test_e2e_bus_pages.moc"
