// The command index: the one place the pages take a command's frame length and the flag that
// routes its reply from. Frames are written as bytes, as they go on the line.

#include "commands/command_codes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QTest>

using namespace veskor;
using cmd::Models;

// The data tables keep these types in columns, and addColumn and QFETCH pass them through Qt's
// meta-type system, which has to know them.
Q_DECLARE_METATYPE(cmd::Models)
Q_DECLARE_METATYPE(std::optional<PendingFlag>)

namespace {

// Views the bytes in place, without a copy, so `bytes` has to outlive the span. The test below
// keeps its frame in a local for the whole call.
std::span<const uint8_t> asFrame(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after, which then runs once for
// each row.
class TestCommandIndex : public QObject
{
    Q_OBJECT

private slots:
    // Length counts as much as code here: a command of fixed length is refused with a byte too few
    // or too many, just as an unknown code is.
    void commandFlag_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<Models>("model");
        QTest::addColumn<std::optional<PendingFlag>>("flag");
        // An empty optional means that the frame is not one command of this model.
        // PendingFlag::None is something else: a good frame that gets no reply.
        const std::optional<PendingFlag> refused;
        QTest::newRow("Read CS") << QByteArray("\x27") << Models::Both
                                 << std::optional(PendingFlag::ExpectValue);
        QTest::newRow("Send START")
            << QByteArray("\x20") << Models::Both << std::optional(PendingFlag::None);
        QTest::newRow("I2C Send Byte")
            << QByteArray("\x22\xA5") << Models::Both << std::optional(PendingFlag::None);
        QTest::newRow("I2C Send Byte without its byte")
            << QByteArray("\x22") << Models::Both << refused;
        // The length is given because the one-argument constructor ends at the first zero byte. It
        // would leave the single byte 27, which is the good Read CS above.
        QTest::newRow("Read CS with a byte too many")
            << QByteArray("\x27\x00", 2) << Models::Both << refused;
        // Code 17 is a different command on each model and its reply takes a different route.
        // Models::Both does not settle which one is meant, so the third of these rows is refused.
        QTest::newRow("VT-5120 line 0 read")
            << QByteArray("\x17") << Models::VT5120 << std::optional(PendingFlag::ExpectValue);
        QTest::newRow("VT-5340 PIN B read")
            << QByteArray("\x17") << Models::VT5340 << std::optional(PendingFlag::ExpectBits);
        QTest::newRow("0x17 without the model") << QByteArray("\x17") << Models::Both << refused;
        // The model decides the length too: 0B carries a byte on the VT-5340 and stands alone on
        // the VT-5120, so the same two bytes are good for one and refused for the other.
        QTest::newRow("VT-5340 Set DDR B")
            << QByteArray("\x0B\x3E") << Models::VT5340 << std::optional(PendingFlag::None);
        QTest::newRow("VT-5120 line 0 output")
            << QByteArray("\x0B") << Models::VT5120 << std::optional(PendingFlag::None);
        QTest::newRow("VT-5120 line 0 output with a byte")
            << QByteArray("\x0B\x3E") << Models::VT5120 << refused;
        QTest::newRow("Read Common Config, any model named")
            << QByteArray("\x1A") << Models::VT5120 << std::optional(PendingFlag::ExpectValue);
        // A packet has no fixed length: the code with three bytes and the code alone both pass.
        QTest::newRow("SPI Load Packet, 3 bytes")
            << QByteArray("\x44\x01\x02\x03") << Models::Both << std::optional(PendingFlag::None);
        QTest::newRow("SPI Load Packet, code alone")
            << QByteArray("\x44") << Models::Both << std::optional(PendingFlag::None);
        // Ten bytes, the code and nine times. The eighth byte is zero, so without the explicit
        // length the frame would end after seven and be refused.
        QTest::newRow("Load Times 1-Wire")
            << QByteArray("\x65\x06\x40\x3C\x0A\x09\x37\x00\x3C\x46", 10) << Models::VT5340
            << std::optional(PendingFlag::None);
        QTest::newRow("Load Times 1-Wire short")
            << QByteArray("\x65\x06\x40") << Models::VT5340 << refused;
        // After 1D the second byte picks the command, and with it the length and the flag: 0F ends
        // the frame and expects a reply, 0E needs one more byte and expects none.
        QTest::newRow("Read IOG Time") << QByteArray("\x1D\x0F") << Models::VT5340
                                       << std::optional(PendingFlag::ExpectIogTime);
        QTest::newRow("Load IOG Time")
            << QByteArray("\x1D\x0E\x10") << Models::VT5340 << std::optional(PendingFlag::None);
        QTest::newRow("Load IOG Time without its byte")
            << QByteArray("\x1D\x0E") << Models::VT5340 << refused;
        QTest::newRow("Enter Program Mode")
            << QByteArray("\x1D\x00", 2) << Models::VT5340 << std::optional(PendingFlag::None);
        QTest::newRow("0x1D alone") << QByteArray("\x1D") << Models::VT5340 << refused;
        QTest::newRow("unknown sub-command") << QByteArray("\x1D\x10") << Models::VT5340 << refused;
        QTest::newRow("unknown code") << QByteArray("\x30") << Models::Both << refused;
        QTest::newRow("empty frame") << QByteArray() << Models::Both << refused;
        // The fixed frames of several commands are sent as they stand, not as one command.
        QTest::newRow("Set Init State (PIC)")
            << QByteArray("\x11\x00\x0F\x30", 4) << Models::VT5340 << refused;
    }
    void commandFlag()
    {
        QFETCH(QByteArray, frame);
        QFETCH(Models, model);
        QFETCH(std::optional<PendingFlag>, flag);
        // Compares the optionals whole, so a refusal does not pass for PendingFlag::None.
        QCOMPARE(cmd::commandFlag(asFrame(frame), model), flag);
    }

    // A code has one row, or one row for each model; every row has a name of its own. A second
    // row for the same code and model would never be found, a name given twice would make two
    // commands one.
    void rowsAndNamesAreUnique()
    {
        // Shared by both loops: an extended command may not reuse the name of a plain one either.
        QSet<QString> names;
        QMap<int, QList<Models>> modelsOfCode;
        for (const cmd::CommandInfo &row : cmd::commandIndex()) {
            const QString name = QString::fromLatin1(row.name);
            QVERIFY2(name.startsWith("cmd") && !names.contains(name), row.name);
            names << name;
            modelsOfCode[row.code] << row.models;
        }
        for (auto it = modelsOfCode.cbegin(); it != modelsOfCode.cend(); ++it) {
            const QList<Models> &models = it.value();
            // Two rows for a code must be one for each model. A row for Models::Both next to a row
            // for one model fails here, as both would fit that model.
            QVERIFY2(models.size() == 1
                         || (models.size() == 2 && models.contains(Models::VT5120)
                             && models.contains(Models::VT5340)),
                     qPrintable(QString::number(it.key(), 16)));
        }
        // Extended rows are checked by sub-command alone, with no model beside it, so a
        // sub-command may stand just once.
        QSet<int> subs;
        for (const cmd::ExtendedInfo &row : cmd::extendedIndex()) {
            const QString name = QString::fromLatin1(row.name);
            QVERIFY2(name.startsWith("ext") && !names.contains(name), row.name);
            names << name;
            QVERIFY2(!subs.contains(row.sub), row.name);
            subs << row.sub;
        }
        QCOMPARE(subs.size(), 16);
    }

    // The names a later feature shows for the commands it sees: the row a code finds is the
    // one with the gateway's name for that command on that model.
    void namesOfCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<Models>("model");
        QTest::addColumn<QString>("name");
        QTest::newRow("0x00") << 0x00 << Models::Both << "cmdReset";
        QTest::newRow("0x0E VT-5120") << 0x0E << Models::VT5120 << "cmdIo0High";
        QTest::newRow("0x0E VT-5340") << 0x0E << Models::VT5340 << "cmdReadPortB";
        QTest::newRow("0x19 VT-5340") << 0x19 << Models::VT5340 << "cmdReadPinD";
        QTest::newRow("0x4C") << 0x4C << Models::VT5340 << "cmdSpiFastSend";
        QTest::newRow("0x6A") << 0x6A << Models::Both << "cmdOwPulse110ms";
    }
    void namesOfCodes()
    {
        QFETCH(int, code);
        QFETCH(Models, model);
        QFETCH(QString, name);
        const cmd::CommandInfo *row = cmd::findCommand(static_cast<uint8_t>(code), model);
        // Stops the test here when no row is found, before the next line reads through the
        // pointer.
        QVERIFY(row);
        QCOMPARE(QString::fromLatin1(row->name), name);
    }
};

// Plain table lookups need no event loop, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestCommandIndex)
#include "test_command_index.moc"
