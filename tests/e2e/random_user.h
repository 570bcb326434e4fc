#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>
#include <random>
#include <vector>

class E2eFixture;
class QAction;
class QWidget;

inline int randomBetween(std::mt19937 &rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// A careless user at the window: each act() clicks into one enabled control in sight (a tab now
// and then, so every page has its turn) and may type at the keyboard, or chooses a command from
// the menus. Input goes through the window as a user's would, so keys reach whatever has the
// focus and Tab moves it. What would end the session or take the window away from the test is
// left alone: the port selector, Connect/Disconnect, Exit and the Hardware menu's models (they
// close the port; the model tabs do not, and are fair game). The About box, when it opens, is
// closed again at once.
class RandomUser
{
public:
    RandomUser(E2eFixture &fixture, std::mt19937 &rng);

    void act();

    // The log's lines up to each "Clear log": clearing is fair game, but the bytes it took from
    // the pane were still logged.
    const QStringList &clearedLog() const { return m_clearedLog; }

private:
    int pick(int low, int high) { return randomBetween(m_rng, low, high); }
    template<typename T> const T &pickFrom(const std::vector<T> &items)
    {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }
    bool leftAlone(const QWidget *widget) const;
    void actOn(QWidget *control);
    void clickAt(QWidget *widget, QPoint point);
    void typeKeys(int count);
    void typeRandomKey();
    QChar pickChar(const QString &from);
    QString randomText(int length);

    E2eFixture &m_fixture;
    std::mt19937 &m_rng;
    std::vector<QWidget *> m_controls;
    std::vector<QAction *> m_menuItems;
    QStringList m_clearedLog;
    QStringList m_beforeClear;
    QObject m_connections; // ends the log watch with this user
};
