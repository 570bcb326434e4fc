#include "e2e_fixture.h"

#include "app/log_view.h"
#include "fields/error_box.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <stdexcept>

E2eFixture::E2eFixture(vtsim::Model model)
    : m_state(std::make_unique<veskor::LinkState>())
    , m_sim(std::make_unique<vtsim::Gateway>(model))
{
    // Set before the window is built, so a box raised during construction is recorded too.
    veskor::fields::setErrorBoxHandler([this](const QString &text) { boxes << text; });
    std::string error;
    // The fixture fails, never skips, when no pseudo-terminal can be had.
    if (!m_sim->open(&error))
        throw std::runtime_error("simulated gateway: " + error);
    m_form = std::make_unique<veskor::TForm1>(*m_state);
    if (model == vtsim::Model::VT5120)
        m_form->SelectHardware(1);
}

E2eFixture::~E2eFixture()
{
    // The window works on *m_state, so it goes first, while the state and the error handler still
    // exist.
    m_form.reset();
    m_sim.reset();
    // The handler captures `this` and must not outlive the fixture.
    veskor::fields::setErrorBoxHandler({});
}

bool E2eFixture::connect()
{
    m_form->ComboBox1->setEditText(QString::fromStdString(m_sim->devicePath()));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // Read at once, without waiting: the click's handler must already have changed the caption.
    return m_form->Button1->text() == QLatin1String("Disconnect");
}

void E2eFixture::disconnect()
{
    if (m_form->connection().IsOpen())
        QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

void E2eFixture::click(const char *buttonName)
{
    auto *button = find<QAbstractButton>(buttonName);
    if (!button)
        throw std::runtime_error(std::string("no button ") + buttonName);
    click(button);
}

void E2eFixture::click(QAbstractButton *button)
{
    // A hidden page's button cannot take a mouse click; click() runs the same handler.
    if (button->isVisible())
        QTest::mouseClick(button, Qt::LeftButton);
    else
        button->click();
}

QStringList E2eFixture::allLog() const
{
    const QString text = m_form->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

QStringList E2eFixture::log() const
{
    QStringList lines = allLog();
    lines.removeIf([](const QString &line) {
        // With "Timestamps" on, each line begins with its time: HH:MM:SS.mmm and a space.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        const QString text = QString(line).remove(stamp);
        return text.startsWith(QLatin1String("Connected to "))
            || text.startsWith(QLatin1String("Reconnected to "))
            || text.startsWith(QLatin1String("Disconnected from "));
    });
    return lines;
}

bool E2eFixture::waitForLog(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return log().size() >= count; }, timeoutMs);
}

std::vector<uint8_t> E2eFixture::takeReceived(std::size_t count, int timeoutMs)
{
    // The GUI loop keeps running meanwhile: a frame queued behind another is only loaded by
    // the previous frame's hand-over.
    [[maybe_unused]] const bool arrived
        = QTest::qWaitFor([&] { return m_sim->received().size() >= m_taken + count; }, timeoutMs);
    const std::vector<uint8_t> all = m_sim->received();
    // With 3 bytes taken, 5 received and `count` 4, end is min(5, 7) = 5: two bytes are returned.
    // Bytes beyond `count` stay for the next call.
    const std::size_t end = std::min(all.size(), m_taken + count);
    std::vector<uint8_t> out(all.begin() + static_cast<std::ptrdiff_t>(m_taken),
                             all.begin() + static_cast<std::ptrdiff_t>(end));
    m_taken = end;
    return out;
}
