#pragma once

#include "link/link_state.h"

#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

class QLabel;

namespace veskor {

// What the status bar says about the connection.
struct ConnectionFacts
{
    enum class State { NotConnected, Connecting, Connected, WaitingToReconnect };
    State state = State::NotConnected;
    QString port; // the name opened (or waited for)
    QString description; // what the port list says the device is; may be empty
    QString line; // the line set on it, "250000 8N2"; empty while unknown
    QString model; // the model the line was opened for (the one shown when not connected)
    QString shownModel; // the model the tab shows
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
};

// The line as the gateway's manual writes it: rate, data bits, parity letter, stop bits.
QString lineText(const LineSettings &line);
// The bar's text: the facts in the order a user asks for them, and plainly, when the tab shows
// another model than the line was opened for, that the line is still the old model's.
QString statusText(const ConnectionFacts &facts);

// The window's status bar. Traffic changes its figures many times a second; the bar asks for
// them at most kRefreshMs apart, so a flood costs it a few label updates a second.
class ConnectionStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 250;

    ConnectionStatusBar(std::function<ConnectionFacts()> facts, QWidget *parent = nullptr);

    // Something the bar shows has changed; it looks again within kRefreshMs.
    void changed();
    // Looks again now (a connect or a disconnect should not wait).
    void refresh();
    QString text() const;

private:
    std::function<ConnectionFacts()> m_facts;
    QLabel *m_label;
    QTimer m_timer;
};

} // namespace veskor
