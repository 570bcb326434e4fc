#include "window_harness.h"

#include "app/transactions_pane.h"
#include "feeder.h"
#include "fields/error_box.h"
#include "proc_stats.h"
#include "stats.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <cstdio>
#include <sys/ioctl.h>

namespace bench {

void prepareOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns about window features it lacks; not our figures.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
}

WindowUnderTest::WindowUnderTest(bool showTransactions)
{
    veskor::fields::setErrorBoxHandler([this](const QString &text) { boxes << text; });
    m_form = std::make_unique<veskor::TForm1>(m_state);
    if (showTransactions) {
        m_form->Transactions1->trigger();
        printNote("with the transactions pane shown");
    }
    m_form->show();
    if (!QTest::qWaitForWindowExposed(m_form.get()))
        qWarning("the main window was not exposed");
    runEventLoopFor(50);
}

WindowUnderTest::~WindowUnderTest()
{
    m_form.reset();
    veskor::fields::setErrorBoxHandler({});
}

void WindowUnderTest::printTransactionsFigures()
{
    const veskor::TransactionsPane *pane = m_form->transactionsPane();
    if (pane->isHidden())
        return;
    m_form->transactionsPane()->flush();
    printFigure("transactions pane: rows kept", static_cast<double>(pane->model()->rowCount()),
                "rows", {}, Verdict::None, 0);
    printFigure("transactions pane: rows dropped",
                static_cast<double>(m_form->transactionsPane()->log().dropped()), "rows", {},
                Verdict::None, 0);
}

ReceiveBench::ReceiveBench(int &argc, char **argv)
    : options(parseOptions(argc, argv))
{
    if (!startFeeder(feeder))
        return;
    prepareOffscreen();
    app = std::make_unique<ProbedApplication>(argc, argv, options.probe);
    window = std::make_unique<WindowUnderTest>(options.transactionsPane);
    if (!window->connectToFeeder(feeder))
        return;
    watch = std::make_unique<LogWatch>(window->form().Memo1);
    heartbeat = std::make_unique<Heartbeat>();
    runEventLoopFor(200);
    m_ready = true;
}

ReceiveBench::~ReceiveBench() = default;

bool startFeeder(Feeder &feeder)
{
    std::string error;
    if (feeder.start(&error))
        return true;
    std::printf("cannot start the simulated gateway: %s\n", error.c_str());
    return false;
}

bool WindowUnderTest::connectToFeeder(const Feeder &feeder)
{
    if (connectTo(feeder.devicePath()))
        return true;
    std::printf("cannot connect to the simulated gateway (%s)\n",
                qPrintable(boxes.join(QStringLiteral("; "))));
    return false;
}

bool WindowUnderTest::connectTo(const std::string &path)
{
    m_form->ComboBox1->setEditText(QString::fromStdString(path));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // A port on another machine is reached after the press, with the window running.
    return m_form->Button1->text() == QLatin1String("Disconnect")
        && runEventLoopUntil([this] { return !m_form->connection().IsConnecting(); }, 15'000)
        && m_form->Button1->text() == QLatin1String("Disconnect");
}

void WindowUnderTest::disconnect()
{
    if (m_state.hPort != veskor::kInvalidHandle)
        QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

int WindowUnderTest::unreadBytes() const
{
    int queued = 0;
    if (m_state.hPort == veskor::kInvalidHandle || ::ioctl(m_state.hPort, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventLoopUntil(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool result = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            result = true;
            loop.quit();
        } else if (clock.elapsed() >= timeoutMs) {
            loop.quit();
        }
    });
    poll.start(pollMs);
    loop.exec();
    return result;
}

bool runEventLoopUntilReadable(int fd, int timeoutMs)
{
    QEventLoop loop;
    bool readable = false;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        readable = true;
        notifier.setEnabled(false);
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return readable;
}

Heartbeat::Heartbeat()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_last >= 0)
            m_lateness.push_back(std::max(0.0, static_cast<double>(now - m_last) * 1e-6 - 1.0));
        m_last = now;
    });
}

void Heartbeat::start()
{
    m_lateness.clear();
    m_lateness.reserve(200'000);
    m_last = -1;
    m_clock.start();
    m_timer.start();
}

void Heartbeat::stop()
{
    m_timer.stop();
}

LogWatch::LogWatch(veskor::LogView *memo)
{
    QObject::connect(memo, &veskor::LogView::textChanged,
                     [this] { m_lastAppend = monotonicSeconds(); });
}

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1; // lower case is not what the log writes
}

} // namespace

ReceiveLogCheck checkReceiveLog(const veskor::LogView &memo, std::uint64_t from)
{
    static const QString kPrefix = QStringLiteral("HEX<----:");
    ReceiveLogCheck check;
    for (std::size_t index = 0; index < memo.lineCount(); ++index) {
        const QString text = memo.lineAt(index);
        if (!text.startsWith(kPrefix)) {
            if (!text.isEmpty())
                ++check.otherLines;
            continue;
        }
        const qsizetype body = text.size() - kPrefix.size();
        if (body <= 0 || body % 3 != 0) {
            ++check.malformedLines;
            continue;
        }
        ++check.lines;
        const auto count = static_cast<std::uint64_t>(body / 3);
        check.largestLine = std::max(check.largestLine, count);
        for (qsizetype i = kPrefix.size(); i < text.size(); i += 3) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (text[i] != QLatin1Char(' ') || high < 0 || low < 0) {
                ++check.malformedLines;
                break;
            }
            const auto byte = static_cast<std::uint8_t>(high * 16 + low);
            if (check.inOrder && byte != streamByte(from + check.bytes)) {
                check.inOrder = false;
                check.firstMismatch = check.bytes;
            }
            ++check.bytes;
        }
    }
    return check;
}

void printReceiveLogFigures(const ReceiveLogCheck &check, const StreamResult &sent, bool settled)
{
    bench::printFigure("bytes sent by the gateway", static_cast<double>(sent.bytes), "B", {},
                       bench::Verdict::None, 0);
    const bool allLogged = sent.ok && settled && check.bytes == sent.bytes && check.inOrder
        && check.malformedLines == 0;
    bench::printFigure("bytes in HEX<----: lines", static_cast<double>(check.bytes), "B",
                       "= sent, in order",
                       allLogged ? bench::Verdict::Within : bench::Verdict::Missed, 0);
    if (!check.inOrder)
        bench::printNote("first byte out of order at stream position "
                         + std::to_string(check.firstMismatch));
    if (check.malformedLines != 0 || check.otherLines != 0)
        bench::printNote(std::to_string(check.malformedLines) + " malformed and "
                         + std::to_string(check.otherLines) + " other lines in the log");
    bench::printFigure("reads (receive lines)", static_cast<double>(check.lines), "", {},
                       bench::Verdict::None, 0);
    if (check.lines != 0)
        bench::printFigure("bytes per read, mean / largest",
                           static_cast<double>(check.bytes) / static_cast<double>(check.lines),
                           "B / " + std::to_string(check.largestLine) + " B", {},
                           bench::Verdict::None, 1);
}

bool waitForLogToSettle(WindowUnderTest &window, const LogWatch &watch, int quietMs, int timeoutMs)
{
    const double quiet = quietMs * 1e-3;
    return runEventLoopUntil(
        [&] {
            return window.unreadBytes() == 0
                && monotonicSeconds() - watch.lastAppendSeconds() > quiet;
        },
        timeoutMs, 20);
}

} // namespace bench
