// The Telnet and Com Port Control codec on byte tables: what a serial port server sends, cut
// into reads every way it can be, and what this client sends and answers.
#include "link/telnet.h"

#include <QTest>
#include <vector>

using namespace veskor;
using namespace veskor::telnet;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Char may be signed, but the conversion to uint8_t wraps modulo 256, so a stored 0xff comes out
// as 255 whatever the platform.
Bytes bytes(const QByteArray &array)
{
    return Bytes(array.begin(), array.end());
}

// Copies the bytes, so the result outlives the vector. An empty vector gives an empty array, which
// compares equal to the QByteArray() used in the tables.
QByteArray array(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// An event as a short text, without its offset (which depends on how the input was cut).
QString text(const Event &event)
{
    // The table is indexed by distance from kWill, so it must stay in the order of the Telnet
    // codes: 0xfd - 0xfb = 2 gives "DO".
    if (event.kind == Event::Kind::Negotiation) {
        const char *verbs[] = {"WILL", "WONT", "DO", "DONT"};
        return QString("%1 %2").arg(verbs[event.verb - kWill]).arg(event.option);
    }
    // The option is written in decimal and the payload in upper-case hex, so 2c 65 00 becomes "SB
    // 44: 65 00".
    QString out = QString("SB %1:").arg(event.option);
    for (const std::uint8_t byte : event.payload)
        out += QString(" %1").arg(byte, 2, 16, QChar('0')).toUpper();
    return out;
}

// Joins the results of all the reads of one input, in order, so that differently cut runs can be
// compared directly.
struct Decoded
{
    QByteArray data;
    QStringList events;
};

// Decodes `input` cut before each offset of `cuts`, each read decoded in its own buffer.
Decoded decodeCut(const QByteArray &input, const std::vector<qsizetype> &cuts)
{
    // One decoder serves all the reads: it carries an escape or a subnegotiation left open at a
    // cut into the next read.
    Decoder decoder;
    Decoded out;
    qsizetype from = 0;
    // The input's size closes the last read, so an empty `cuts` means one read of everything. Cuts
    // must ascend: {2} on six bytes gives the reads 0..2 and 2..6.
    std::vector<qsizetype> ends = cuts;
    ends.push_back(input.size());
    for (const qsizetype end : ends) {
        Bytes read = bytes(input.mid(from, end - from));
        std::vector<Event> events;
        // In place, as the port decodes: data bytes overwrite the read itself.
        const std::size_t count = decoder.decode(read, read.data(), events);
        // Only the first `count` bytes are decoded data; what lies behind them is left over from
        // the raw read and must not be compared.
        out.data += array(Bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(count)));
        for (const Event &event : events)
            out.events << text(event);
        from = end;
    }
    return out;
}

// fromHex skips characters that are not hex digits, so the spaces in the tables only group bytes
// for the reader.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Qt Test runs each private slot as a test, and runs one that has a matching _data slot once per
// row. Columns are fetched by name and type, so both must agree between the two slots.
class TestLinkTelnet : public QObject
{
    Q_OBJECT

private slots:
    // What the server sends, as data and protocol; every cut into two reads, and the bytes
    // one read each, give the same.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("plain data") << hex("0001027f80fe") << hex("0001027f80fe") << QStringList();
        QTest::newRow("escaped FF") << hex("ffff") << hex("ff") << QStringList();
        // Each pair of FF stands for one data byte: 01, ff ff, 02, ff ff, ff ff, 03 decodes to 01
        // ff 02 ff ff 03.
        QTest::newRow("FF among data")
            << hex("01ffff02ffffffff03") << hex("01ff02ffff03") << QStringList();
        QTest::newRow("negotiation between data")
            << hex("0aff fb00 0b") << hex("0a0b") << QStringList {"WILL 0"};
        QTest::newRow("ser2net's greeting")
            << hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c") << QByteArray()
            << QStringList {"WILL 3", "DO 3", "WILL 1", "DONT 1", "DO 0", "WILL 0", "DO 44"};
        // The payload starts with the command code, 0x65, and then holds the rate with its high
        // byte first: 0x0003d090 is 250000.
        QTest::newRow("rate answer")
            << hex("fffa2c650003d090fff0") << QByteArray() << QStringList {"SB 44: 65 00 03 D0 90"};
        // The doubled FF is undone inside a payload too. The four FF give two value bytes, the
        // following ff f0 ends the subnegotiation, and e0 is data again.
        QTest::newRow("answer with an escaped FF in its value")
            << hex("fffa2c650000ffffffff fff0 e0") << hex("e0")
            << QStringList {"SB 44: 65 00 00 FF FF"};
        QTest::newRow("modem state notification amid a reply")
            << hex("0f fffa2c6b00fff0 8f") << hex("0f8f") << QStringList {"SB 44: 6B 00"};
        // These commands are two bytes long and leave neither data nor event. Taking a third byte
        // as an option would swallow the 02 here.
        QTest::newRow("commands without option (NOP, GA, data mark)")
            << hex("01fff1fff9fff202") << hex("0102") << QStringList();
        QTest::newRow("SE outside a subnegotiation")
            << hex("fff0 55") << hex("55") << QStringList();
        // The unfinished payload is dropped without an event, while the command that interrupts it
        // still counts and the data after it gets through.
        QTest::newRow("subnegotiation broken off by a command")
            << hex("fffa2c6501fffb00 77") << hex("77") << QStringList {"WILL 0"};
        QTest::newRow("subnegotiation broken off by another subnegotiation")
            << hex("fffa2c6501fffa2c7003fff0") << QByteArray() << QStringList {"SB 44: 70 03"};
    }
    void decode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, events);
        // The uncut run comes first, with comparisons that print both values, so a plain decoding
        // error shows up before the cuts are tried.
        const Decoded whole = decodeCut(input, {});
        QCOMPARE(whole.data.toHex(' '), data.toHex(' '));
        QCOMPARE(whole.events, events);
        // Starting at 1 and stopping before the size leaves both reads non-empty. For ff ff the
        // only cut falls between the two bytes, where the decoder must remember the first.
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            const Decoded split = decodeCut(input, {cut});
            QVERIFY2(split.data == data && split.events == events,
                     qPrintable(QString("cut at %1").arg(cut)));
        }
        std::vector<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < input.size(); ++cut)
            everyByte.push_back(cut);
        const Decoded single = decodeCut(input, everyByte);
        QCOMPARE(single.data.toHex(' '), data.toHex(' '));
        QCOMPARE(single.events, events);
    }

    // Each event says where it ends in the read that completed it: the opening steps take the
    // bytes up to there and leave the rest queued.
    void eventEnds()
    {
        Decoder decoder;
        std::vector<Event> events;
        Bytes first = bytes(hex("fffa2c70"));
        // The subnegotiation has no end yet, so this read yields no data and no event, and the
        // decoder is not at a data boundary.
        QCOMPARE(decoder.decode(first, first.data(), events), std::size_t(0));
        QVERIFY(events.empty());
        QVERIFY(!decoder.atDataBoundary());
        Bytes second = bytes(hex("03fff0 aa fffd00 bb"));
        QCOMPARE(decoder.decode(second, second.data(), events), std::size_t(2));
        QCOMPARE(events.size(), std::size_t(2));
        // Ends count raw bytes of this read, just past the event: 03 ff f0 ends at 3, then aa and
        // ff fd 00 bring the second to 7. They don't count decoded data, which is two bytes here.
        QCOMPARE(events[0].end, std::size_t(3));
        QCOMPARE(events[1].end, std::size_t(7));
        QVERIFY(decoder.atDataBoundary());
        // In-place decoding moves data to the front: aa from offset 3 and bb from offset 7 land at
        // 0 and 1.
        QCOMPARE(second[0], std::uint8_t(0xaa));
        QCOMPARE(second[1], std::uint8_t(0xbb));
    }

    // A subnegotiation longer than anything the option needs is consumed whole and kept short;
    // the data after it is untouched.
    void longSubnegotiationIsBounded()
    {
        Bytes input = bytes(hex("fffa2c64"));
        input.insert(input.end(), 10000, 'x');
        const Bytes tail = bytes(hex("fff0 01 02"));
        input.insert(input.end(), tail.begin(), tail.end());
        Decoder decoder;
        std::vector<Event> events;
        const std::size_t count = decoder.decode(input, input.data(), events);
        QCOMPARE(count, std::size_t(2));
        QCOMPARE(input[0], std::uint8_t(1));
        QCOMPARE(events.size(), std::size_t(1));
        // The event is still delivered, with its payload cut at the limit, and the end mark is
        // still recognised after the 10000 surplus bytes.
        QCOMPARE(events[0].payload.size(), Decoder::kMaxPayload);
    }

    void escape_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("no FF") << hex("00011bfe") << hex("00011bfe");
        QTest::newRow("one FF") << hex("ff") << hex("ffff");
        QTest::newRow("FF between") << hex("22ff23") << hex("22ffff23");
        QTest::newRow("FF FF") << hex("ffff") << hex("ffffffff");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escape()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, sent);
        Bytes out;
        // The qualifier is needed: inside this slot the plain name would find the slot itself,
        // which takes no arguments.
        telnet::escape(bytes(data), out);
        QCOMPARE(array(out).toHex(' '), sent.toHex(' '));
        // And back: the receiving side un-doubles exactly.
        QCOMPARE(decodeCut(array(out), {}).data.toHex(' '), data.toHex(' '));
    }

    // The requests that set the line, byte for byte.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("rate 250000") << array(setBaudRate(250000)) << hex("fffa2c010003d090fff0");
        QTest::newRow("rate 115200") << array(setBaudRate(115200)) << hex("fffa2c010001c200fff0");
        QTest::newRow("rate query") << array(setBaudRate(0)) << hex("fffa2c0100000000fff0");
        // Doubling applies to the value as well: the four bytes 00 ff ff 01 take six on the wire.
        // A single FF there would read as the start of a command.
        QTest::newRow("rate with FF bytes")
            << array(setBaudRate(0x00ffff01)) << hex("fffa2c0100ffffffff01fff0");
        QTest::newRow("8 data bits")
            << array(comPortRequest(ComPort::SetDataSize, 8)) << hex("fffa2c0208fff0");
        QTest::newRow("no parity")
            << array(comPortRequest(ComPort::SetParity, kParityNone)) << hex("fffa2c0301fff0");
        QTest::newRow("2 stop bits")
            << array(comPortRequest(ComPort::SetStopSize, kStopBits2)) << hex("fffa2c0402fff0");
        QTest::newRow("no flow control")
            << array(comPortRequest(ComPort::SetControl, kFlowNone)) << hex("fffa2c0501fff0");
        // DTR and RTS share the SetControl command with flow control; only the value byte tells
        // these requests apart.
        QTest::newRow("DTR off") << array(comPortRequest(ComPort::SetControl, kDtrOff))
                                 << hex("fffa2c0509fff0");
        QTest::newRow("RTS off") << array(comPortRequest(ComPort::SetControl, kRtsOff))
                                 << hex("fffa2c050cfff0");
        QTest::newRow("purge both")
            << array(comPortRequest(ComPort::PurgeData, kPurgeBoth)) << hex("fffa2c0c03fff0");
    }
    void requests()
    {
        QFETCH(QByteArray, request);
        // This local hides the helper function of the same name for the rest of the slot.
        QFETCH(QByteArray, bytes);
        QCOMPARE(request.toHex(' '), bytes.toHex(' '));
    }

    // An answer carries the request's code plus 100: 0x68 is 104, so command 4, the stop size. The
    // signature's 0x64 gives command 0, which is why "not an answer" is -1 and the check below is
    // `>= 0`.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("command"); // -1: not an answer
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("rate") << hex("fffa2c650003d090fff0") << int(ComPort::SetBaudRate)
                              << hex("0003d090");
        QTest::newRow("stop size")
            << hex("fffa2c6802fff0") << int(ComPort::SetStopSize) << hex("02");
        QTest::newRow("purge") << hex("fffa2c7003fff0") << int(ComPort::PurgeData) << hex("03");
        QTest::newRow("signature") << hex("fffa2c6461fff0") << int(ComPort::Signature) << hex("61");
        QTest::newRow("a client's request, not an answer")
            << hex("fffa2c0108fff0") << -1 << QByteArray();
        QTest::newRow("code past the last command") << hex("fffa2c7101fff0") << -1 << QByteArray();
        QTest::newRow("another option") << hex("fffa1865fff0") << -1 << QByteArray();
        // The decoder still reports an event with an empty payload, so comPortAnswer has to cope
        // with a missing command byte.
        QTest::newRow("empty") << hex("fffa2cfff0") << -1 << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, command);
        QFETCH(QByteArray, value);
        Decoder decoder;
        std::vector<Event> events;
        Bytes read = bytes(input);
        decoder.decode(read, read.data(), events);
        QCOMPARE(events.size(), std::size_t(1));
        const std::optional<ComPortAnswer> answer = comPortAnswer(events[0]);
        QCOMPARE(answer.has_value(), command >= 0);
        if (answer) {
            QCOMPARE(int(answer->command), command);
            QCOMPARE(array(answer->value).toHex(' '), value.toHex(' '));
        }
    }

    // A rate needs all four bytes; three give no value rather than a smaller number.
    void baudRateValue()
    {
        QCOMPARE(baudRateOf(bytes(hex("0003d090"))), std::optional<std::uint32_t>(250000));
        QCOMPARE(baudRateOf(bytes(hex("0001c2"))), std::optional<std::uint32_t>());
    }

    // The option talk: what the client asks first, and how it answers the server's verbs.
    void negotiation_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("comPort"); // in force on our side afterwards
        QTest::addColumn<bool>("comPortSettled");
        // Only WILL 1 draws a reply, DONT 1. The other offers and requests confirm what start()
        // already asked for, and DONT 1 concerns something that is off already.
        QTest::newRow("ser2net's greeting after our requests")
            << true << hex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c") << hex("fffe01") << true
            << true;
        QTest::newRow("server refuses the com port option")
            << true << hex("fffe2c") << QByteArray() << false << true;
        QTest::newRow("no answer yet") << true << QByteArray() << QByteArray() << false << false;
        QTest::newRow("server speaks first") << false << hex("fffb00fffd00fffd2cfffd18")
                                             << hex("fffd00fffb00fffb2cfffc18") << true << true;
        // Nothing was asked here, so the com port option counts as settled although it was never
        // mentioned. After start() it stays unsettled until the server answers.
        QTest::newRow("repeated offers get one answer")
            << false << hex("fffb00fffb00") << hex("fffd00") << false << true;
        QTest::newRow("unwanted options are refused")
            << true << hex("fffb01fffd01fffb05") << hex("fffe01fffc01fffe05") << false << false;
        QTest::newRow("refusals of what is off need no answer")
            << true << hex("fffc01fffe01") << QByteArray() << false << false;
        // WILL 0 and DO 44 confirm our requests silently; the later WONT 0 and DONT 44 change a
        // state in force, so they are answered with DONT 0 and WONT 44.
        QTest::newRow("an option switched off later is acknowledged")
            << true << hex("fffb00fffc00fffd2cfffe2c") << hex("fffe00fffc2c") << false << true;
    }
    void negotiation()
    {
        QFETCH(bool, started);
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, reply);
        QFETCH(bool, comPort);
        QFETCH(bool, comPortSettled);
        Negotiation options;
        // start() has to come before any receive(): the outstanding requests decide whether a
        // server's verb is a confirmation or a new offer needing an answer.
        if (started)
            QCOMPARE(array(options.start()).toHex(' '),
                     hex("fffb00fffd00fffb03fffd03fffb2c").toHex(' '));
        Decoder decoder;
        std::vector<Event> events;
        Bytes read = bytes(server);
        decoder.decode(read, read.data(), events);
        Bytes answers;
        for (const Event &event : events)
            options.receive(event.verb, event.option, answers);
        QCOMPARE(array(answers).toHex(' '), reply.toHex(' '));
        QCOMPARE(options.local(kComPortOption), comPort);
        QCOMPARE(options.localSettled(kComPortOption), comPortSettled);
    }
};

// Runs without an application object. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_APPLESS_MAIN(TestLinkTelnet)
#include "test_link_telnet.moc"
