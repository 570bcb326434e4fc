// Button to frame at the device, and a read command's round trip to its field: the latency an
// engineer feels on every click.

#include "page_front.h"
#include "proc_stats.h"
#include "ser2net_server.h"
#include "sim/gateway.h"
#include "stats.h"
#include "window_harness.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Stamps when each of a run's frames has reached the simulated gateway. The gateway records a
// byte as soon as it has read it from the pty; this thread wakes on that record.
class ArrivalClock
{
public:
    ArrivalClock(vtsim::Gateway &gateway, std::size_t frameBytes, std::size_t presses,
                 std::function<void()> arrived)
        : m_gateway(gateway)
        , m_frameBytes(frameBytes)
        , m_arrivals(presses, 0.0)
        , m_arrived(std::move(arrived))
    {
        const std::size_t base = gateway.received().size();
        m_thread = std::thread([this, base] {
            for (std::size_t i = 0; i < m_arrivals.size() && !m_quit.load(); ++i) {
                while (!m_gateway.waitForReceived(base + (i + 1) * m_frameBytes, 200)) {
                    if (m_quit.load())
                        return;
                }
                m_arrivals[i] = bench::monotonicSeconds();
                m_count.store(i + 1, std::memory_order_release);
                m_arrived();
            }
        });
    }

    ~ArrivalClock()
    {
        m_quit.store(true);
        m_thread.join();
    }

    std::size_t count() const { return m_count.load(std::memory_order_acquire); }
    double at(std::size_t i) const { return m_arrivals[i]; }

private:
    vtsim::Gateway &m_gateway;
    std::size_t m_frameBytes;
    std::vector<double> m_arrivals;
    std::function<void()> m_arrived;
    std::atomic<std::size_t> m_count {0};
    std::atomic<bool> m_quit {false};
    std::thread m_thread;
};

constexpr int kGapMs = 3;
// How long the button is held down. A button acts on its release; a hand holds it for tens of
// milliseconds, in which the pressed look has long been painted.
constexpr int kHoldMs = 5;

struct PressRun
{
    std::vector<double> toDevice; // ms, click (or release) to the byte at the gateway
    // Where the time before the frame is handed over goes, in ms: the press event (up to
    // pressed(); only when press and release come together), the release event (up to
    // released(), just before clicked()), the handler.
    std::vector<double> pressPart, releasePart, handlerPart, writerPart;
    std::vector<double> toField; // ms, click to the field updated (read commands)
    std::size_t fieldErrors = 0;
    bool completed = false;
};

// Runs `trigger` `presses` times (a click or a release on `button`, or a write of our own),
// each after `holdDown` if there is one (the press of a held button, not timed). Each time it
// waits until the frame has reached the device, the program's OnWriteDone has run and (for a
// read) `field` has been updated: presses never overlap.
PressRun press(bench::WindowUnderTest &window, vtsim::Gateway &gateway,
               const std::function<void()> &trigger, QPushButton *button, QLineEdit *field,
               std::size_t presses, const std::function<void()> &holdDown = {})
{
    PressRun run;
    veskor::TForm1 &form = window.form();
    QEventLoop loop;
    std::size_t current = 0;
    bool fieldUpdated = field == nullptr;
    double fieldAt = 0;
    bool armed = false;

    std::function<void()> check;
    ArrivalClock arrivals(gateway, 1, presses, [&] {
        QMetaObject::invokeMethod(
            &loop, [&] { check(); }, Qt::QueuedConnection);
    });
    check = [&] {
        if (!armed || current >= presses)
            return;
        // The field's decoder runs in the read's hand-over, OnWriteDone in the write's; they
        // and the gateway's read of the frame may come in any order.
        if (arrivals.count() > current && fieldUpdated && !form.connection().FrameInFlight()) {
            armed = false;
            loop.quit();
        }
    };
    QMetaObject::Connection logged
        = QObject::connect(form.Memo1, &veskor::LogView::textChanged, &loop, [&] {
              QMetaObject::invokeMethod(
                  &loop, [&] { check(); }, Qt::QueuedConnection);
          });
    QMetaObject::Connection decoded;
    if (field) {
        decoded = QObject::connect(field, &QLineEdit::textChanged, &loop, [&](const QString &text) {
            if (!armed || text.isEmpty())
                return;
            fieldAt = bench::monotonicSeconds();
            fieldUpdated = true;
            if (text == QLatin1String("Error"))
                ++run.fieldErrors;
        });
    }
    // Connected after the page's own handler, so it runs when that handler has returned.
    double issuedAt = 0;
    double pressedAt = 0;
    double releasedAt = 0;
    QMetaObject::Connection issued, pressed, released;
    if (button) {
        issued = QObject::connect(button, &QPushButton::clicked, &loop,
                                  [&] { issuedAt = bench::monotonicSeconds(); });
        pressed = QObject::connect(button, &QPushButton::pressed, &loop,
                                   [&] { pressedAt = bench::monotonicSeconds(); });
        released = QObject::connect(button, &QPushButton::released, &loop,
                                    [&] { releasedAt = bench::monotonicSeconds(); });
    }
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] { loop.exit(1); });

    for (current = 0; current < presses; ++current) {
        if (field) {
            field->setText(QString()); // a decoder writing the same text must still be seen
            fieldUpdated = false;
        }
        // A user's clicks are far apart: the window has repainted what the last command
        // logged (and the field just cleared) before the next press. Without the gap the
        // press's synchronous repaint of the button would paint those too and charge them to
        // the click.
        bench::runEventLoopFor(kGapMs);
        if (holdDown) {
            holdDown();
            bench::runEventLoopFor(kHoldMs);
        }
        armed = true;
        const double clicked = bench::monotonicSeconds();
        trigger();
        watchdog.start(5000);
        const bool timedOut = loop.exec() != 0;
        watchdog.stop();
        if (timedOut || arrivals.count() <= current) {
            std::printf("   press %zu did not complete (frame at device: %s)\n", current,
                        arrivals.count() > current ? "yes" : "no");
            break;
        }
        run.toDevice.push_back((arrivals.at(current) - clicked) * 1e3);
        if (button) {
            if (!holdDown)
                run.pressPart.push_back((pressedAt - clicked) * 1e3);
            run.releasePart.push_back((releasedAt - std::max(pressedAt, clicked)) * 1e3);
            run.handlerPart.push_back((issuedAt - releasedAt) * 1e3);
            run.writerPart.push_back((arrivals.at(current) - issuedAt) * 1e3);
        }
        if (field)
            run.toField.push_back((fieldAt - clicked) * 1e3);
    }
    run.completed = current == presses;
    QObject::disconnect(logged);
    QObject::disconnect(decoded);
    QObject::disconnect(issued);
    QObject::disconnect(pressed);
    QObject::disconnect(released);
    return run;
}

void printParts(const PressRun &run)
{
    if (!run.pressPart.empty())
        bench::printDistribution("part: click -> pressed() (press event)",
                                 bench::summarize(run.pressPart), "ms");
    bench::printDistribution("part: release event, up to clicked()",
                             bench::summarize(run.releasePart), "ms");
    bench::printDistribution("part: clicked() handler (command issued, writer woken)",
                             bench::summarize(run.handlerPart), "ms");
    bench::printDistribution("part: handler returned -> byte read by the gateway",
                             bench::summarize(run.writerPart), "ms");
}

std::function<void()> clickOn(QPushButton *button)
{
    return [button] {
        QTest::mouseClick(button, Qt::LeftButton);
    };
}

std::function<void()> pressOn(QPushButton *button)
{
    return [button] {
        QTest::mousePress(button, Qt::LeftButton);
    };
}

std::function<void()> releaseOn(QPushButton *button)
{
    return [button] {
        QTest::mouseRelease(button, Qt::LeftButton);
    };
}

// Press and release at once, as a test tool clicks: the press's synchronous repaint of the
// button then lands on the path to the frame, which a hand's click never sees.
void printBackToBack(bench::WindowUnderTest &window, vtsim::Gateway &gateway, QPushButton *button,
                     QLineEdit *field, std::size_t presses)
{
    const PressRun run = press(window, gateway, clickOn(button), button, field, presses);
    bench::printDistribution("reference: press and release together -> frame at the device",
                             bench::summarize(run.toDevice), "ms");
    bench::printDistribution("  of which the press event and its repaint",
                             bench::summarize(run.pressPart), "ms");
}

QPushButton *findButton(veskor::TForm1 &form, const char *name)
{
    return form.findChild<QPushButton *>(QString::fromLatin1(name));
}

void bringToFront(QWidget *widget)
{
    bench::bringPageToFront(widget);
    bench::runEventLoopFor(20);
}

} // namespace

int main(int argc, char *argv[])
{
    const bench::Options options = bench::parseOptions(argc, argv);
    const std::size_t presses = options.shortRun ? 1000 : 10'000;
    const std::size_t warmUp = 100;

    vtsim::Gateway gateway;
    std::string error;
    if (!gateway.open(&error)) {
        std::printf("cannot start the simulated gateway: %s\n", error.c_str());
        return 1;
    }
    bench::prepareOffscreen();
    QApplication app(argc, argv);
    bench::WindowUnderTest window(options.transactionsPane);
    veskor::TForm1 &form = window.form();
    if (!window.connectTo(gateway.devicePath()) || !gateway.waitForSlaveOpen(true, 5000)) {
        std::printf("cannot connect to the simulated gateway (%s)\n",
                    qPrintable(window.boxes.join(QStringLiteral("; "))));
        return 1;
    }

    // 1. A command without a reply.
    const char *sendName = "Button14";
    QPushButton *send = findButton(form, sendName);
    if (!send) {
        sendName = "Button3";
        send = findButton(form, sendName);
    }
    if (!send) {
        std::printf("neither Button14 nor Button3 exists\n");
        return 1;
    }
    bringToFront(send);
    bench::printTitle(std::string("button -> frame at the device: \"") + qPrintable(send->text())
                      + "\" (" + sendName + "), " + std::to_string(presses) + " presses");
    press(window, gateway, releaseOn(send), send, nullptr, warmUp, pressOn(send));
    const PressRun sendRun
        = press(window, gateway, releaseOn(send), send, nullptr, presses, pressOn(send));
    const bench::Summary toDevice = bench::summarize(sendRun.toDevice);
    bench::printDistribution("click (release) -> byte read by the simulated gateway", toDevice,
                             "ms", "median", "<= 0.3 ms", bench::atMost(toDevice.median, 0.3));
    printParts(sendRun);
    printBackToBack(window, gateway, send, nullptr, presses / 10);
    // What the pty, the gateway's thread and our stamping add without the program: the same
    // byte written on the program's own port descriptor by this thread.
    const int port = window.state().hPort;
    const std::uint8_t code = static_cast<std::uint8_t>(form.state().TxBuf[0]);
    const PressRun baseline = press(
        window, gateway,
        [port, code] { [[maybe_unused]] const ssize_t n = ::write(port, &code, 1); }, nullptr,
        nullptr, presses);
    bench::printDistribution("reference: write() on the port -> byte read by the gateway "
                             "(measuring path alone)",
                             bench::summarize(baseline.toDevice), "ms");
    if (!sendRun.completed)
        bench::printNote("not every press completed: figures cover the presses that did");

    // 2. A read command's round trip, to the field its decoder fills.
    const char *readName = "Button21";
    const char *fieldName = "Edit2";
    QPushButton *read = findButton(form, readName);
    if (!read) {
        readName = "Button3";
        fieldName = "Edit1";
        read = findButton(form, readName);
    }
    auto *field = form.findChild<QLineEdit *>(QString::fromLatin1(fieldName));
    if (!read || !field) {
        std::printf("no read button with its field found\n");
        return 1;
    }
    bringToFront(read);
    bench::printTitle(std::string("\"") + qPrintable(read->text()) + "\" (" + readName + ") -> "
                      + fieldName + " updated, immediate reply, " + std::to_string(presses)
                      + " presses");
    press(window, gateway, releaseOn(read), read, field, warmUp, pressOn(read));
    const PressRun readRun
        = press(window, gateway, releaseOn(read), read, field, presses, pressOn(read));
    const bench::Summary roundTrip = bench::summarize(readRun.toField);
    const bench::Summary readToDevice = bench::summarize(readRun.toDevice);
    bench::printDistribution("click (release) -> frame at the device", readToDevice, "ms", "median",
                             "<= 0.3 ms", bench::atMost(readToDevice.median, 0.3));
    bench::printDistribution(std::string("click (release) -> ") + fieldName
                                 + " updated (round trip)",
                             roundTrip, "ms", "median", "none set", bench::Verdict::None);
    printParts(readRun);
    std::vector<double> replyPart;
    for (std::size_t i = 0; i < readRun.toField.size() && i < readRun.toDevice.size(); ++i)
        replyPart.push_back(readRun.toField[i] - readRun.toDevice[i]);
    bench::printDistribution(std::string("part: frame at the device -> ") + fieldName
                                 + " updated (reply, reader, hand-over, decoder)",
                             bench::summarize(replyPart), "ms");
    printBackToBack(window, gateway, read, field, presses / 10);
    if (readRun.fieldErrors != 0)
        bench::printNote(std::to_string(readRun.fieldErrors) + " replies decoded as an error");
    if (!readRun.completed)
        bench::printNote("not every press completed: figures cover the presses that did");
    if (!window.boxes.isEmpty())
        bench::printNote("error boxes: " + window.boxes.join(QStringLiteral("; ")).toStdString());
    window.printTransactionsFigures();
    window.disconnect();

    // 3. The click of the first measurement through Debian's ser2net on 127.0.0.1 (RFC 2217):
    // what reaching the gateway over a network connection adds, beside the local figure.
    bench::printTitle(std::string("button -> frame at the device through ser2net "
                                  "(rfc2217://127.0.0.1): \"")
                      + qPrintable(send->text()) + "\" (" + sendName + "), "
                      + std::to_string(presses) + " presses");
    try {
        Ser2net server(gateway.devicePath(), Ser2net::Kind::Rfc2217);
        if (!window.connectTo(server.name())) {
            bench::printNote("cannot connect through ser2net ("
                             + window.boxes.join(QStringLiteral("; ")).toStdString() + ")");
            return 0;
        }
        bringToFront(send);
        press(window, gateway, releaseOn(send), send, nullptr, warmUp, pressOn(send));
        const PressRun remote
            = press(window, gateway, releaseOn(send), send, nullptr, presses, pressOn(send));
        bench::printDistribution("click (release) -> byte read by the simulated gateway",
                                 bench::summarize(remote.toDevice), "ms");
        bench::printFigure("the same, local (the first figure), median", toDevice.median, "ms");
        printParts(remote);
        if (!remote.completed)
            bench::printNote("not every press completed: figures cover the presses that did");
        window.disconnect();
    } catch (const std::exception &e) {
        bench::printNote(std::string("cannot start ser2net: ") + e.what());
    }
    return 0;
}
