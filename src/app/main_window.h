#pragma once

#include "commands/command_context.h"
#include "link/hand_over.h"
#include "link/link.h"
#include "link/reply_router.h"
#include "port_selector.h"

#include <QMainWindow>
#include <QStringList>
#include <chrono>
#include <deque>
#include <memory>

namespace vtsim {
class Gateway;
}

class QAbstractButton;
class QAction;
class QComboBox;
class QSettings;
class QGroupBox;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace veskor {

class CommonConfigGroup;
class ConnectionStatusBar;
class ControlsArea;
class ReconnectWatch;
class TAboutBox;
class TransactionsPane;
class LogReplay;
class HvpAvrPage;
class I2cPage;
class LogView;
class ScriptSocket;
class OneWirePage;
class PicPage;
class SpiPage;
class Vt5120Page;
class Vt5340Page;

// The main window: every control of the utility, the connection, and the model arrangement.
class TForm1 : public QMainWindow, private LinkEvents
{
    Q_OBJECT

public:
    // How long reads that keep coming may wait to reach the window together: less than the
    // log's own refresh (40 ms), so nothing shows later for it.
    static constexpr std::chrono::milliseconds kHandOverBatch {25};

    explicit TForm1(LinkState &state, QWidget *parent = nullptr);
    ~TForm1() override;

    void SelectHardware(int model);
    void OpenPort();
    void ClosePort();

    // Sizes and places the window on `available`, a screen's area not covered by panels (see
    // placeWindow). On an area too small for the window's minimum the controls scroll.
    void placeOn(const QRect &available);
    // The frame the window manager puts around the window: the real one once the window has
    // it, else room for a title bar of two lines of text and thin borders.
    QMargins frameMargins() const;
    // The controls above the log, in the part that scrolls when the screen is too small.
    QScrollArea *controlsArea() const;

    // What the window remembers between runs is read from `settings` now (after placeOn: a
    // size and place saved are taken over the ones it chose) and written there as it changes.
    // Without this call the window remembers nothing, as in the tests.
    void useSettings(QSettings *settings);
    // Writes what is only taken at the end (size, place, panes) to the settings now.
    void saveWindowSettings();

    LinkState &state() { return m_state; }
    Link &connection() { return m_connection; }

    // Menus and their items.
    QMenu *File1, *Commands1, *SavetoEEPROM1, *ReadfromEPROM1, *EnableReports1, *ProgSelect1,
        *Help1;
    QAction *SaveLog1, *ReplayLog1, *Timestamps1, *Exit1, *ResetDevice1, *Read2, *ReadSerialNumber1,
        *ReadError1, *Save1, *Read1, *Enable1, *Disable1, *Enable2, *Disable2, *VT51201, *VT53401,
        *About1;

    QGroupBox *GroupBox1, *GroupBox2;
    CommonConfigGroup *commonConfig() const { return m_commonConfig; }
    QComboBox *ComboBox1;
    QPushButton *Button1, *Button37;
    QTabWidget *PageControl2, *PageControl1;
    Vt5120Page *TabSheet4;
    Vt5340Page *TabSheet5;
    I2cPage *TabSheet1;
    SpiPage *TabSheet2;
    OneWirePage *TabSheet3;
    HvpAvrPage *TabSheet6;
    PicPage *TabSheet7;
    LogView *Memo1;
    TAboutBox *AboutBox = nullptr;
    // "File" > "Transactions" shows and hides the pane.
    QAction *Transactions1 = nullptr;
    // "Hardware" > "Reconnect automatically": a port lost is opened again once it is back.
    QAction *Reconnect1 = nullptr;
    // "Scripts" > "Allow Scripts": the scripting protocol is served on a socket of the user's
    // own while it is checked (off at start).
    QMenu *Scripts1 = nullptr;
    QAction *AllowScripts1 = nullptr;
    ScriptSocket *scriptSocket() const { return m_scripts; }
    ConnectionStatusBar *statusBarWidget() const { return m_status; }
    ReconnectWatch *reconnectWatch() const { return m_reconnect; }
    TransactionsPane *transactionsPane() const { return m_transactions; }

    // "File" > "Replay Log..." without its file dialog: sends the frames of the saved log at
    // `path` on the open port and marks each transaction. False, after a box that says why,
    // when no port is open or the file is no script. A file larger than a slice of reading is
    // checked on while the window runs: then true, and a box may follow.
    bool replayLog(const QString &path);
    // The replay under way; nullptr when none is.
    LogReplay *logReplay() const { return m_replay; }

public slots:
    void Button1Click();
    void Button37Click();
    void SaveLog1Click();
    void ReplayLog1Click();
    void Exit1Click();
    void VT51201Click();
    void VT53401Click();
    void PageControl2Change();
    void About1Click();
    void ResetDevice1Click();
    void Read2Click();
    void ReadSerialNumber1Click();
    void ReadError1Click();
    void Save1Click();
    void Read1Click();
    void Enable1Click();
    void Disable1Click();
    void Enable2Click();
    void Disable2Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool startReplay(const QString &path);
    // The replay's file has been read through: starts it, or refuses the file.
    bool checked(const QString &path);
    static constexpr std::chrono::milliseconds kReplayCheckSlice {8};
    void buildMenus();
    void buildWindow();
    void logLine(const std::string &line) override;
    void sendFailed() override;
    void portLost(const std::string &why) override;
    void linkFailed(const std::string &what) override;
    void openFailed(OpenResult result) override;
    void portReady() override;
    void bytesLost(std::uint64_t count) override;
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point writtenAt) override;
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point readAt,
                       const RouteReport &routed) override;
    void buildTransactionsPane();
    std::string decodedText(const RouteReport &routed);
    // `why` ends the log line of a connection that had been made ("" for a Disconnect).
    void connectionEnded(const QString &why = {});
    // Opens `portName` (the selector's text unless given); true when it opened or is being
    // reached. `quiet`: a failure shows no box and logs nothing (an attempt to reconnect).
    bool openPortNamed(const QString &portName, bool quiet);
    void connectionMade(const QString &how);
    QString connectionText() const;
    void reconnectIfBack(const QString &path);
    void buildStatusBar();
    void trackButtonCaptions();
    // The box of a Connect that failed, and the log line that says why.
    void reportOpenFailure(OpenResult result);
    void appendLog(const QString &line);
    void changeConfigAndSend(uint8_t newConfig, uint8_t code);
    void refreshLayout();

    LinkState &m_state;
    HandOver m_handOver;
    ReplyRouter m_router;
    Link m_connection;
    CommandContext m_context;
    CommonConfigGroup *m_commonConfig = nullptr;
    ControlsArea *m_controls = nullptr;
    bool m_settingModelPage = false;
    // Serves the built-in entry while connected to it; on a thread of its own.
    std::unique_ptr<vtsim::Gateway> m_builtInGateway;
    TransactionsPane *m_transactions = nullptr;
    LogReplay *m_replay = nullptr;
    class ScriptSession;
    std::unique_ptr<ScriptSession> m_scriptSession;
    ScriptSocket *m_scripts = nullptr;
    void allowScripts(bool allow);
    // What the decoders of the read being routed wrote to the log.
    QStringList m_decoderLines;

    QSettings *m_settings = nullptr;
    ConnectionStatusBar *m_status = nullptr;
    ReconnectWatch *m_reconnect = nullptr;
    // The connection as the user knows it: the name opened, the model its line is for, and
    // whether its "Connected" line has been logged.
    QString m_openedPort;
    QString m_openedDescription; // what the port list says it is
    int m_openedModel = 0;
    bool m_connectedLogged = false;
    QString m_reconnectName; // what to watch for once the port is lost
    std::uint64_t m_sent = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_lost = 0;
    // The button being clicked, while its handler runs, and the frames it issued that are
    // still to be written, each with the button, whose caption names its transaction.
    const QAbstractButton *m_actingButton = nullptr;
    // The caption is only made once the frame is written, off the path from click to wire.
    std::deque<std::pair<std::vector<uint8_t>, const QAbstractButton *>> m_captionedFrames;
};

} // namespace veskor
