// The status bar's words: the line as the manual writes it, and the facts of a connection.

#include "app/status_bar.h"

#include <QTest>

using namespace veskor;

Q_DECLARE_METATYPE(veskor::LineSettings)
Q_DECLARE_METATYPE(veskor::ConnectionFacts)

namespace {

// A complete connection for the rows to copy and alter. The lost count is left at its default,
// which the expected texts show as 0.
ConnectionFacts connected()
{
    ConnectionFacts facts;
    facts.state = ConnectionFacts::State::Connected;
    facts.port = QStringLiteral("/dev/ttyUSB0");
    facts.description = QStringLiteral("FT232R USB UART");
    facts.line = QStringLiteral("250000 8N2");
    // Both models are the same here, which keeps the warning about another model out of the text.
    facts.model = facts.shownModel = QStringLiteral("VT-5340");
    facts.sent = 3;
    facts.received = 5;
    return facts;
}

} // namespace

class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    // The values are speed, data bits, parity and stop bits. Parity 0, 1 and 2 give N, O and E, so
    // {9600, 7, 1, 1} reads 9600 7O1.
    void line_data()
    {
        QTest::addColumn<LineSettings>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("VT-5340") << LineSettings {250000, 8, 0, 2} << "250000 8N2";
        QTest::newRow("VT-5120") << LineSettings {115200, 8, 0, 2} << "115200 8N2";
        QTest::newRow("odd, one stop bit") << LineSettings {9600, 7, 1, 1} << "9600 7O1";
        QTest::newRow("even") << LineSettings {9600, 8, 2, 1} << "9600 8E1";
        QTest::newRow("mark or space") << LineSettings {9600, 8, 3, 1} << "9600 8M1";
        // A parity past the known ones ends up as M, just as 3 does, so lineText can't use the
        // number as an unchecked index.
        QTest::newRow("out of range") << LineSettings {9600, 8, 200, 1} << "9600 8M1";
    }
    void line()
    {
        QFETCH(LineSettings, line);
        QFETCH(QString, text);
        QCOMPARE(lineText(line), text);
    }

    void text_data()
    {
        QTest::addColumn<ConnectionFacts>("facts");
        QTest::addColumn<QString>("text");
        // Stands between parts only: a part with nothing to say is dropped together with its
        // separator.
        const QString dot = QStringLiteral("  ·  ");
        QTest::newRow("connected") << connected()
                                   << "Connected" + dot + "/dev/ttyUSB0 (FT232R USB UART)" + dot
                + "250000 8N2" + dot + "VT-5340" + dot + "sent 3 B, received 5 B, lost 0 B";
        // The warning comes as a part of its own between the model and the byte counts. The model
        // part still names the one connected, not the one shown.
        ConnectionFacts other = connected();
        other.shownModel = QStringLiteral("VT-5120");
        QTest::newRow("the tab shows another model")
            << other
            << "Connected" + dot + "/dev/ttyUSB0 (FT232R USB UART)" + dot + "250000 8N2" + dot
                + "VT-5340" + dot + "line set for VT-5340, not for the VT-5120 shown: Connect again"
                + dot + "sent 3 B, received 5 B, lost 0 B";
        // With no description the brackets go too, and with no line its part is left out. The byte
        // counts are shown in this state as well.
        ConnectionFacts reaching = connected();
        reaching.state = ConnectionFacts::State::Connecting;
        reaching.port = QStringLiteral("rfc2217://host:2217");
        reaching.description.clear();
        reaching.line.clear();
        reaching.lost = 7;
        QTest::newRow("being reached, no line yet") << reaching
                                                    << "Connecting" + dot + "rfc2217://host:2217"
                + dot + "VT-5340" + dot + "sent 3 B, received 5 B, lost 7 B";
        // Only the shown model is set, so that is the one the text falls back to; there are no
        // byte counts without a connection.
        ConnectionFacts none;
        none.shownModel = QStringLiteral("VT-5340");
        QTest::newRow("not connected") << none << "Not connected" + dot + "VT-5340";
        // The port moves into the opening words and gets no part of its own.
        ConnectionFacts waiting = none;
        waiting.state = ConnectionFacts::State::WaitingToReconnect;
        waiting.port = QStringLiteral("/dev/serial/by-id/usb-FTDI");
        QTest::newRow("waiting to reconnect")
            << waiting << "Waiting for /dev/serial/by-id/usb-FTDI to come back" + dot + "VT-5340";
    }
    void text()
    {
        QFETCH(ConnectionFacts, facts);
        QFETCH(QString, text);
        QCOMPARE(statusText(facts), text);
    }

    // A flood changes the figures thousands of times a second; the bar takes them in once
    // per refresh.
    void refreshesInBatches()
    {
        // Counts the reads of the facts and doubles as the received figure, so the bar's text
        // tells which read it came from.
        int asked = 0;
        ConnectionStatusBar bar([&] {
            ++asked;
            ConnectionFacts facts = connected();
            facts.received = static_cast<std::uint64_t>(asked);
            return facts;
        });
        for (int i = 0; i < 10000; ++i)
            bar.changed();
        // No event loop has run yet, so 0 means that neither the constructor nor changed() reads
        // the facts on the spot.
        QCOMPARE(asked, 0);
        // Runs the event loop until the delayed refresh comes: 10000 changes end in one read.
        QTRY_COMPARE(asked, 1);
        QVERIFY(bar.text().contains("received 1 B"));
        bar.refresh(); // at once, for a connect or a disconnect
        // No events are handled since the check for 1, so the second read can only be the direct
        // call's.
        QCOMPARE(asked, 2);
    }
};

QTEST_MAIN(TestStatusBar)
#include "test_status_bar.moc"
