// The first line of a saved log: written and read back, passed over by the script reader,
// and the model warning a replay gives from it.
#include "replay/log_header.h"
#include "replay/script.h"

#include <QTest>
#include <cstdlib>
#include <ctime>

using namespace veskor;
using namespace veskor::replay;

// Qt 5 cannot use std::string as a test data column without this declaration, which has to stand
// at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::string)

namespace {

LogHeader header(std::string port, std::string line = "250000 8N2")
{
    // The values are positional: version, time saved, model, port, line. They are all given as
    // text, so a changed field order in LogHeader could still compile and put them in the wrong
    // fields.
    return {"2.1", "2026-12-29 18:45:29 +0000 (UTC)", "VT-5340", std::move(port), std::move(line)};
}

} // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data added;
// formatsItsFields has no such partner and runs once.
class TestLogHeader : public QObject
{
    Q_OBJECT

private slots:
    // Written, then read back field by field; the script reader skips the line.
    void readsBackWhatItWrote_data()
    {
        // Rows wrap their text in std::string because a bare literal streamed into a row becomes a
        // QString, which does not match this column's type.
        QTest::addColumn<std::string>("port");
        QTest::addColumn<std::string>("line");
        QTest::addColumn<QByteArray>("written");
        // Differs from the port given only where the writer replaced characters: in the last row
        // the line end and the '>' each come back as '?'.
        QTest::addColumn<std::string>("portRead");
        QTest::newRow("a device")
            << std::string("/dev/ttyUSB0") << std::string("250000 8N2")
            << QByteArray("Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model VT-5340; "
                          "port /dev/ttyUSB0; line 250000 8N2")
            << std::string("/dev/ttyUSB0");
        QTest::newRow("no port open")
            << std::string("none") << std::string("none")
            << QByteArray("Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model VT-5340; "
                          "port none; line none")
            << std::string("none");
        QTest::newRow("a name holding the separators")
            << std::string("/tmp/a; model VT-5120; line 9600 8N1") << std::string("115200 8N2")
            << QByteArray("Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model VT-5340; "
                          "port /tmp/a; model VT-5120; line 9600 8N1; line 115200 8N2")
            << std::string("/tmp/a; model VT-5120; line 9600 8N1");
        // A line end or a log prefix in a name would make a line the script reader reads.
        QTest::newRow("a name holding a line end and a prefix")
            << std::string("/tmp/x\nHEX---->: 00") << std::string("250000 8N2")
            << QByteArray("Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); model VT-5340; "
                          "port /tmp/x?HEX----?: 00; line 250000 8N2")
            << std::string("/tmp/x?HEX----?: 00");
    }
    void readsBackWhatItWrote()
    {
        QFETCH(std::string, port);
        QFETCH(std::string, line);
        QFETCH(QByteArray, written);
        QFETCH(std::string, portRead);
        const std::string text = logHeaderLine(header(port, line));
        QCOMPARE(QByteArray::fromStdString(text), written);
        const std::optional<LogHeader> read = parseLogHeader(text);
        // QVERIFY leaves the slot on failure, so the empty optional is never dereferenced below.
        QVERIFY(read);
        QCOMPARE(read->version, std::string("2.1"));
        QCOMPARE(read->savedAt, std::string("2026-12-29 18:45:29 +0000 (UTC)"));
        QCOMPARE(read->model, std::string("VT-5340"));
        QCOMPARE(read->port, portRead);
        QCOMPARE(read->line, line);
        const ScriptLine scriptLine = readLine(text);
        QCOMPARE(scriptLine.kind, LineKind::Other);
        QCOMPARE(scriptLine.error, std::string());
        // The header adds no step but still counts as a line, so the single step, 1B with its
        // reply, is numbered 2, as in the saved file.
        const Script script = readScript(text + "\nHEX---->: 1B\nHEX<----: 01 00\n");
        QVERIFY(!script.error);
        QCOMPARE(script.steps.size(), std::size_t {1});
        QCOMPARE(script.steps[0].line, std::size_t {2});
    }

    void refusesOtherLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a frame") << QByteArray("HEX---->: 1B");
        QTest::newRow("the name alone") << QByteArray("Veskor 2.1");
        QTest::newRow("fields out of order")
            << QByteArray("Veskor 2.1 log saved x; port p; model VT-5340; line l");
        // Every separator is there and in order; the empty model alone makes the line refused.
        QTest::newRow("no model") << QByteArray("Veskor 2.1 log saved x; model ; port p; line l");
    }
    void refusesOtherLines()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!parseLogHeader(line.toStdString()));
    }

    // A replay warns when the log names another model than the one in use, and only then.
    void warnsOfAnotherModel_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<cmd::Models>("model");
        QTest::addColumn<QString>("warning");
        // Has no line end of its own, so each row picks one: "\n", "\r\n", or none where the text
        // stops after the header.
        const QByteArray saved5120 = "Veskor 2.1 log saved 2026-12-29 18:45:29 +0000 (UTC); "
                                     "model VT-5120; port COM1; line 115200 8N2";
        // An empty text stands for no warning.
        QTest::newRow("the same model") << saved5120 + "\nHEX---->: 1B\n"
                                        << cmd::Models::VT5120 << "";
        QTest::newRow("another model")
            << saved5120 + "\r\nHEX---->: 1B\n"
            << cmd::Models::VT5340
            << "the log was saved with VT-5120, the model in use is VT-5340: replies may differ";
        QTest::newRow("after a byte-order mark")
            << "\xEF\xBB\xBF" + saved5120 << cmd::Models::VT5340
            << "the log was saved with VT-5120, the model in use is VT-5340: replies may differ";
        QTest::newRow("no header") << QByteArray("HEX---->: 1B\n") << cmd::Models::VT5340 << "";
        // Names another model than the one in use, yet gives no warning, since only the first line
        // counts as the header.
        QTest::newRow("a header not first")
            << "HEX---->: 1B\n" + saved5120 << cmd::Models::VT5340 << "";
    }
    void warnsOfAnotherModel()
    {
        QFETCH(QByteArray, text);
        QFETCH(cmd::Models, model);
        QFETCH(QString, warning);
        QCOMPARE(QString::fromStdString(modelWarning(text.toStdString(), model)), warning);
    }

    void formatsItsFields()
    {
        QCOMPARE(std::string(cmd::modelName(cmd::modelOf(1))), std::string("VT-5120"));
        QCOMPARE(std::string(cmd::modelName(cmd::modelOf(0))), std::string("VT-5340"));
        // Parity is left at its default here, which has to print as N; 2 prints as E below.
        LineSettings line;
        line.BaudRate = 250000;
        line.ByteSize = 8;
        line.StopBits = 2;
        QCOMPARE(lineText(line), std::string("250000 8N2"));
        line.Parity = 2;
        line.StopBits = 1;
        QCOMPARE(lineText(line), std::string("250000 8E1"));

        // TZ belongs to the whole process, so it is put back at the end. qgetenv gives a null
        // array for an unset variable and an empty one for a variable set to nothing, which isNull
        // tells apart.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "UTC");
        ::tzset();
        QCOMPARE(savedAtText(1798569929), std::string("2026-12-29 18:45:29 +0000 (UTC)"));
        // The same instant has to read one hour later, 19:45:29 with +0100, as Berlin is on winter
        // time then. tzset makes the C library take up the new TZ.
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        QCOMPARE(savedAtText(1798569929), std::string("2026-12-29 19:45:29 +0100 (CET)"));
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        ::tzset();
    }
};

// Creates no application object: these tests need no event loop.
QTEST_APPLESS_MAIN(TestLogHeader)
#include "test_log_header.moc"
