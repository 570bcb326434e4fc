#pragma once

#include "app/main_window.h"
#include "sim/gateway.h"
#include "test_bytes.h"

#include <QStringList>
#include <QTest>
#include <cstdint>
#include <memory>
#include <vector>

class QAbstractButton;

// The real window, offscreen, connected to a simulated gateway over a real pseudo-terminal.
// Error boxes are recorded instead of shown.
class E2eFixture
{
public:
    explicit E2eFixture(vtsim::Model model = vtsim::Model::VT5340);
    ~E2eFixture();
    E2eFixture(const E2eFixture &) = delete;
    E2eFixture &operator=(const E2eFixture &) = delete;

    veskor::TForm1 &form() { return *m_form; }
    veskor::LinkState &state() { return *m_state; }
    vtsim::Gateway &sim() { return *m_sim; }

    // Types the simulator's device into the port selector and presses "Connect"; true once
    // the window reads "Disconnect". The window's model decides the line rate, as it would.
    bool connect();
    void disconnect();

    // Presses a button (found by its name) as a user would.
    void click(const char *buttonName);
    void click(QAbstractButton *button);

    template<typename T> T *find(const char *name)
    {
        return m_form->findChild<T *>(QString::fromLatin1(name));
    }

    // The log pane's lines, but for the window's own lines about connecting and disconnecting
    // (what the tests of traffic look at); allLog() has them too.
    QStringList log() const;
    QStringList allLog() const;
    // Waits until the log has at least `count` lines.
    bool waitForLog(int count, int timeoutMs = 5000);
    // Waits until the simulator has received `count` bytes since the last take, and returns
    // them (fewer on time-out).
    std::vector<uint8_t> takeReceived(std::size_t count, int timeoutMs = 5000);

    // Texts of the error boxes shown so far.
    QStringList boxes;

private:
    std::unique_ptr<veskor::LinkState> m_state;
    std::unique_ptr<vtsim::Gateway> m_sim;
    std::unique_ptr<veskor::TForm1> m_form;
    std::size_t m_taken = 0;
};
