// Random clicks and keys on the window while the simulated gateway answers, splits, delays and
// garbles at random. Nothing may crash or hang, and the log must hold every byte that crossed
// the line: the "HEX---->:" lines the bytes the gateway received, the "HEX<----:" lines the
// bytes it sent, each direction in order.
//
// Every run prints its seed; VESKOR_RANDOM_SEED=<seed> replays its inputs. A run lasts
// VESKOR_RANDOM_SECONDS per model, 5 by default; VESKOR_RANDOM_SECONDS=600 for a long one.
#include "e2e_fixture.h"
#include "link/hex_line.h"
#include "random_user.h"

#include <QElapsedTimer>
#include <QPushButton>

using namespace veskor;

namespace {

constexpr int kQuickSeconds = 5;
// A bound for a failure, never an expected time: the last replies and their hand-overs.
constexpr int kSettleMs = 30000;
const QString kSendFailed = QStringLiteral("Ошибка посылки данных");

struct ModelRow
{
    const char *name;
    vtsim::Model model;
};
constexpr ModelRow kModels[]
    = {{"VT-5120", vtsim::Model::VT5120}, {"VT-5340", vtsim::Model::VT5340}};

int secondsPerModel()
{
    const int seconds = qEnvironmentVariableIntValue("VESKOR_RANDOM_SECONDS");
    return seconds > 0 ? seconds : kQuickSeconds;
}

std::uint32_t runSeed()
{
    static const std::uint32_t seed = [] {
        bool given = false;
        const uint value = qEnvironmentVariable("VESKOR_RANDOM_SEED").toUInt(&given);
        return given ? value : std::random_device {}();
    }();
    return seed;
}

// QtTest ends a test function, all its rows together, after five minutes; a long run gets its
// own time on top.
[[maybe_unused]] const bool kWatchdogFitsTheRun = [] {
    const qint64 seconds = static_cast<qint64>(std::size(kModels)) * secondsPerModel() + 300;
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(seconds * 1000));
    return true;
}();

// The offscreen platform says so every time a shown window's size hints change or a window is
// raised: thousands of times a run, and nothing to do with the program.
QtMessageHandler testlibHandler = nullptr;

void dropPlatformNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        testlibHandler(type, context, message);
}

std::vector<std::uint8_t> randomBytes(std::mt19937 &rng, int fewest, int most)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(randomBetween(rng, fewest, most)));
    for (std::uint8_t &byte : bytes)
        byte = static_cast<std::uint8_t>(randomBetween(rng, 0, 255));
    return bytes;
}

// The gateway turns to another way of answering. Each of them writes what it records, so the
// log can still be held to every byte.
void changeFaults(vtsim::Gateway &sim, std::mt19937 &rng)
{
    sim.clearFaults();
    switch (randomBetween(rng, 0, 8)) {
    case 0: // plain answers
        break;
    case 1:
        sim.setSplitEveryReply(static_cast<std::size_t>(randomBetween(rng, 1, 3)));
        break;
    case 2:
        sim.setReplyDelay(randomBetween(rng, 1, 100));
        break;
    case 3:
        sim.setGarble(true);
        break;
    case 4:
        sim.setExtraBytes(randomBytes(rng, 1, 4));
        break;
    case 5:
        sim.setReplyEnabled(false);
        break;
    case 6: // answers that belong to no command, or are missing
        for (int i = randomBetween(rng, 1, 5); i > 0; --i)
            sim.scriptReply(randomBytes(rng, 0, 8));
        break;
    case 7:
        sim.setSplitEveryReply(1);
        sim.setReplyDelay(randomBetween(rng, 1, 30));
        sim.setGarble(true);
        sim.setExtraBytes(randomBytes(rng, 1, 2));
        break;
    case 8:
        sim.setFlood(static_cast<unsigned>(randomBetween(rng, 100, 2000)));
        break;
    }
}

// The world outside the gateway: stray bytes, and inputs that change (reported while Reports
// is on).
void disturb(vtsim::Gateway &sim, std::mt19937 &rng)
{
    if (randomBetween(rng, 0, 1) == 0) {
        sim.send(randomBytes(rng, 1, 8));
    } else if (sim.model() == vtsim::Model::VT5120) {
        sim.setInputLevel(static_cast<std::size_t>(randomBetween(rng, 0, 2)),
                          randomBetween(rng, 0, 1) == 1);
    } else {
        sim.setPortInput(static_cast<vtsim::PortIndex>(randomBetween(rng, 0, 2)),
                         static_cast<std::uint8_t>(randomBetween(rng, 0, 255)));
    }
}

// The bytes of the log's hex lines, one run per direction, in order.
struct LoggedTraffic
{
    QByteArray written;
    QByteArray read;
    QStringList malformed;
};

bool parseHexBytes(QStringView text, QByteArray &out)
{
    // " XX" per byte in upper-case hex, at least one.
    static const QString kDigits = QStringLiteral("0123456789ABCDEF");
    if (text.isEmpty() || text.size() % 3 != 0)
        return false;
    for (qsizetype i = 0; i < text.size(); i += 3) {
        const auto high = kDigits.indexOf(text[i + 1]);
        const auto low = kDigits.indexOf(text[i + 2]);
        if (text[i] != u' ' || high < 0 || low < 0)
            return false;
        out.append(static_cast<char>(high * 16 + low));
    }
    return true;
}

LoggedTraffic trafficOf(const QStringList &lines)
{
    static_assert(kTxPrefix.size() == kRxPrefix.size());
    const QString tx
        = QString::fromLatin1(kTxPrefix.data(), static_cast<qsizetype>(kTxPrefix.size()));
    const QString rx
        = QString::fromLatin1(kRxPrefix.data(), static_cast<qsizetype>(kRxPrefix.size()));
    LoggedTraffic traffic;
    for (const QString &line : lines) {
        QByteArray *into = nullptr;
        if (line.startsWith(tx))
            into = &traffic.written;
        else if (line.startsWith(rx))
            into = &traffic.read;
        else
            continue; // a decoder's message
        if (!parseHexBytes(QStringView(line).mid(tx.size()), *into))
            traffic.malformed << line;
    }
    return traffic;
}

// Empty when the log shows exactly the gateway's bytes, else where they part.
QString mismatch(const char *what, const QByteArray &logged, const std::vector<uint8_t> &gateway)
{
    const QByteArray expected = toQByteArray(gateway);
    if (logged == expected)
        return {};
    qsizetype at = 0;
    while (at < logged.size() && at < expected.size() && logged[at] == expected[at])
        ++at;
    const auto byteAt = [at](const QByteArray &bytes) {
        return at < bytes.size() ? bytes.mid(at, 8).toHex(' ') : QByteArray("(end)");
    };
    return QStringLiteral("seed %1: %2 differ from the log at byte %3 (log %4 bytes, gateway %5): "
                          "log %6, gateway %7")
        .arg(runSeed())
        .arg(QLatin1String(what))
        .arg(at)
        .arg(logged.size())
        .arg(expected.size())
        .arg(QLatin1String(byteAt(logged)), QLatin1String(byteAt(expected)));
}

} // namespace

class TestE2eRandom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testlibHandler = qInstallMessageHandler(dropPlatformNotes);
        qInfo("seed %u, %d s per model (replay: VESKOR_RANDOM_SEED=%u)", runSeed(),
              secondsPerModel(), runSeed());
    }

    void cleanupTestCase() { qInstallMessageHandler(testlibHandler); }

    void randomInput_data()
    {
        QTest::addColumn<int>("model");
        for (const ModelRow &row : kModels)
            QTest::newRow(row.name) << static_cast<int>(row.model);
    }
    void randomInput()
    {
        QFETCH(int, model);
        std::seed_seq seeds {runSeed(), static_cast<std::uint32_t>(model)};
        std::mt19937 rng(seeds);
        E2eFixture f(static_cast<vtsim::Model>(model));
        QVERIFY(f.connect());
        f.form().show();
        f.form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.form()));

        RandomUser user(f, rng);
        QElapsedTimer clock;
        clock.start();
        int actions = 0;
        for (; clock.elapsed() < secondsPerModel() * 1000LL; ++actions) {
            const int roll = randomBetween(rng, 0, 99);
            if (roll < 3)
                changeFaults(f.sim(), rng);
            else if (roll < 4)
                disturb(f.sim(), rng);
            user.act();
            QTest::qWait(randomBetween(rng, 0, 3));
        }

        // Everything the gateway still holds goes now; then the program has the last word.
        f.sim().clearFaults();
        Link &link = f.form().connection();
        LoggedTraffic logged;
        const bool settled = QTest::qWaitFor(
            [&] {
                if (link.FrameInFlight() || link.FramesWaiting() != 0 || f.sim().unsentCount() != 0)
                    return false;
                logged = trafficOf(user.clearedLog() + f.log());
                return static_cast<std::size_t>(logged.written.size()) == f.sim().receivedCount()
                    && static_cast<std::size_t>(logged.read.size()) == f.sim().sentCount();
            },
            kSettleMs);
        if (!settled)
            logged = trafficOf(user.clearedLog() + f.log());
        qInfo("%d actions, %lld bytes written and %lld read, %lld error boxes", actions,
              logged.written.size(), logged.read.size(), f.boxes.size());

        QVERIFY2(logged.malformed.isEmpty(), qPrintable(logged.malformed.join('\n')));
        const QString written = mismatch("bytes received", logged.written, f.sim().received());
        QVERIFY2(written.isEmpty(), qPrintable(written));
        const QString read = mismatch("bytes sent", logged.read, f.sim().sent());
        QVERIFY2(read.isEmpty(), qPrintable(read));
        QVERIFY2(settled,
                 qPrintable(QStringLiteral("seed %1: the link never went idle").arg(runSeed())));
        QVERIFY(!f.boxes.contains(kSendFailed));
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
    }
};

QTEST_MAIN(TestE2eRandom)
#include "test_e2e_random.moc"
