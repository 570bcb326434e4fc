/*
 * Shows the connection as one line of text in the window's status bar. changed only starts a
 * single-shot timer, so a burst of calls ends in one refresh. refresh asks m_facts for the current
 * facts, has statusText build the text and touches the label only when it differs.
 */
#include "status_bar.h"

#include <QLabel>

namespace veskor {

QString lineText(const LineSettings &line)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M'};
    // A value past the table gives its last letter: sizeof kParity - 1 is 3, so Parity 7 shows as
    // M. BaudRate 9600, ByteSize 8, Parity 0 and StopBits 1 give "9600 8N1".
    const char parity = kParity[std::min<std::size_t>(line.Parity, sizeof kParity - 1)];
    return QStringLiteral("%1 %2%3%4")
        .arg(line.BaudRate)
        .arg(line.ByteSize)
        .arg(QLatin1Char(parity))
        .arg(line.StopBits);
}

QString statusText(const ConnectionFacts &facts)
{
    using State = ConnectionFacts::State;
    QStringList parts;
    // The first two states return at once, without counts or line settings; the other two go on to
    // the parts they share below.
    switch (facts.state) {
    case State::NotConnected:
        parts << QStringLiteral("Not connected") << facts.shownModel;
        return parts.join(QStringLiteral("  ·  "));
    case State::WaitingToReconnect:
        parts << QStringLiteral("Waiting for %1 to come back").arg(facts.port) << facts.shownModel;
        return parts.join(QStringLiteral("  ·  "));
    case State::Connecting:
        parts << QStringLiteral("Connecting");
        break;
    case State::Connected:
        parts << QStringLiteral("Connected");
        break;
    }
    parts << (facts.description.isEmpty() ? facts.port
                                          : facts.port + " (" + facts.description + ")");
    if (!facts.line.isEmpty())
        parts << facts.line;
    parts << facts.model;
    // Both names go into one arg call, so a "%2" within the first would not be replaced by the
    // second.
    if (facts.model != facts.shownModel)
        parts << QStringLiteral("line set for %1, not for the %2 shown: Connect again")
                     .arg(facts.model, facts.shownModel);
    parts << QStringLiteral("sent %1 B, received %2 B, lost %3 B")
                 .arg(facts.sent)
                 .arg(facts.received)
                 .arg(facts.lost);
    return parts.join(QStringLiteral("  ·  "));
}

ConnectionStatusBar::ConnectionStatusBar(std::function<ConnectionFacts()> facts, QWidget *parent)
    : QStatusBar(parent)
    , m_facts(std::move(facts))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("StatusBar1"));
    m_label->setObjectName(QStringLiteral("StatusText"));
    // A long port name or description must never widen the window: the text is cut instead,
    // and the tooltip has it whole.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A description with "<" in it is shown as it stands and not read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setIndent(fontMetrics().averageCharWidth());
    addWidget(m_label, 1);
    setSizeGripEnabled(false);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionStatusBar::refresh);
}

void ConnectionStatusBar::changed()
{
    // A running timer is left alone: restarting it at each change would put the refresh off for as
    // long as changes keep coming.
    if (!m_timer.isActive())
        m_timer.start();
}

void ConnectionStatusBar::refresh()
{
    // When refresh is called before the timer fires, it takes the place of the one still waiting.
    m_timer.stop();
    const QString text = statusText(m_facts());
    if (text == m_label->text())
        return;
    m_label->setText(text);
    m_label->setToolTip(text);
}

QString ConnectionStatusBar::text() const
{
    return m_label->text();
}

} // namespace veskor
