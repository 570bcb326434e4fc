#include "main_window.h"

#include "about_box.h"
#include "commands/command_codes.h"
#include "commands/common_config.h"
#include "commands/issue_command.h"
#include "fields/child.h"
#include "fields/error_box.h"
#include "file_saving.h"
#include "link/network_port.h"
#include "link/serial_port.h"
#include "log_replay.h"
#include "log_view.h"
#include "pages/common_config_group.h"
#include "pages/hvp_avr_page.h"
#include "pages/i2c_page.h"
#include "pages/one_wire_page.h"
#include "pages/page_widgets.h"
#include "pages/pic_page.h"
#include "pages/spi_page.h"
#include "pages/vt5120_page.h"
#include "pages/vt5340_page.h"
#include "reconnect.h"
#include "replay/engine.h"
#include "replay/log_header.h"
#include "script_socket.h"
#include "settings.h"
#include "sim/gateway.h"
#include "status_bar.h"
#include "transactions_pane.h"
#include "window_placement.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <new>

namespace veskor {

namespace {

using pages::named;

QAction *addItem(QMenu *menu, const char *name, const QString &caption)
{
    return named(menu->addAction(caption), name);
}

// A menu of the menu bar or a submenu; its action carries the name too.
template<typename Parent> QMenu *addMenu(Parent *parent, const char *name, const QString &caption)
{
    QMenu *menu = named(parent->addMenu(caption), name);
    named(menu->menuAction(), name);
    return menu;
}

// The rows of text the log keeps in sight however small the window gets.
constexpr int kLogMinimumRows = 3;

// Half the style's margins above and below: the window's height is what small screens lack.
void halveVerticalMargins(QLayout *layout)
{
    QMargins margins = layout->contentsMargins();
    margins.setTop(margins.top() / 2);
    margins.setBottom(margins.bottom() / 2);
    layout->setContentsMargins(margins);
}

} // namespace

// The controls above the log. They keep their full size while the screen has room for it; on a
// screen too small for the window, placeOn() lowers the limit and the controls scroll instead
// of falling off the screen. (A plain scroll area asks for at most 36 by 24 lines of text.)
class ControlsArea : public QScrollArea
{
public:
    explicit ControlsArea(QWidget *parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // Tab goes straight to the controls inside.
        setFocusPolicy(Qt::NoFocus);
    }

    void setMinimumLimit(QSize limit)
    {
        m_limit = limit;
        updateGeometry();
    }

    QSize sizeHint() const override { return withFrame(widget()->sizeHint()); }
    QSize minimumSizeHint() const override
    {
        return withFrame(widget()->minimumSizeHint()).boundedTo(m_limit);
    }

private:
    QSize withFrame(QSize content) const
    {
        return content + QSize(2 * frameWidth(), 2 * frameWidth());
    }

    QSize m_limit {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

TForm1::TForm1(LinkState &state, QWidget *parent)
    : QMainWindow(parent)
    , m_state(state)
    , m_connection(state, m_handOver, m_router, *this)
    , m_context {state, m_connection, m_router, [this](const QString &line) { appendLog(line); },
                 [this](std::span<const uint8_t> frame) {
                     if (m_actingButton)
                         m_captionedFrames.emplace_back(
                             std::vector<uint8_t>(frame.begin(), frame.end()), m_actingButton);
                 }}
{
    setObjectName("Form1");
    setWindowTitle("Veskor - Software for tests");

    // Workers post one event per batch of hand-overs; the GUI loop runs them in order.
    m_handOver.setWakeup([this] {
        QMetaObject::invokeMethod(
            this, [this] { m_handOver.drain(); }, Qt::QueuedConnection);
    });
    // A stream of reads (reports, a device that talks on its own) reaches the window in
    // batches, a wake-up per kHandOverBatch instead of one per read: on a machine where a
    // wake-up costs a good part of a millisecond, that is most of what receiving costs. The
    // log shows new lines only every 40 ms anyway, and replies to frames are never held.
    auto *batchTimer = child<QTimer>(this);
    batchTimer->setSingleShot(true);
    connect(batchTimer, &QTimer::timeout, this, [this] { m_handOver.releaseHeld(); });
    m_handOver.setBatching(kHandOverBatch, [batchTimer](std::chrono::milliseconds interval) {
        if (!batchTimer->isActive())
            batchTimer->start(interval);
    });

    buildMenus();
    buildWindow();
    buildTransactionsPane();
    buildStatusBar();
    m_reconnect = child<ReconnectWatch>(this);
    connect(m_reconnect, &ReconnectWatch::reappeared, this, &TForm1::reconnectIfBack);
    connect(m_reconnect, &ReconnectWatch::gaveUp, this, [this](const QString &path) {
        appendLog("Reconnect: " + path + " is back but cannot be opened: "
                  + QString::fromStdString(m_connection.OpenFailureText())
                  + " Press \"Connect\" once it can.");
    });

    m_state.hPort = kInvalidHandle;
    m_state.CommonConfig = 0;
    m_state.SpiMode = 0;
    SelectHardware(2);
    // Made last: the box has a Label1 of its own, and lookups by name should find the page's.
    AboutBox = child<TAboutBox>(this);
    trackButtonCaptions();
    // The window fits itself to its controls, for the model it starts with; placeOn() fits it
    // to a screen.
    adjustSize();
}

// A script's session is the window's own: its frames go the way a button's do (logged, paired
// in the transactions pane, the reply decoded into the controls), its Connect and Disconnect
// are the window's.
class TForm1::ScriptSession : public script::Session
{
public:
    explicit ScriptSession(TForm1 &form)
        : m_form(form)
    { }
    std::string kind() const override { return "window"; }
    bool isOpen() const override { return m_form.m_connection.IsOpen(); }
    std::string portName() const override { return m_form.m_openedPort.toStdString(); }
    int32_t hardware() const override { return m_form.m_state.Hardware; }
    bool connect(const std::string &port, std::optional<int32_t> hardware,
                 std::string &why) override
    {
        if (hardware && *hardware != m_form.m_state.Hardware)
            m_form.SelectHardware(*hardware);
        // "sim" stands for the built-in entry, as on veskor-cli's command line.
        const QString name = port == "sim" ? QString::fromUtf8(kBuiltInGatewayEntry)
                                           : QString::fromStdString(port);
        // Quiet: a box would wait for the user while the script waits for its answer.
        if (m_form.openPortNamed(name, true))
            return true;
        why = m_form.m_connection.OpenFailureText();
        if (why.empty())
            why = "cannot open " + port;
        return false;
    }
    void disconnect() override
    {
        if (m_form.m_connection.IsOpen() || m_form.m_connection.IsConnecting())
            m_form.ClosePort();
    }
    void transmit(std::span<const uint8_t> frame) override
    {
        const cmd::Models model
            = m_form.m_state.Hardware == 1 ? cmd::Models::VT5120 : cmd::Models::VT5340;
        IssueCommand(m_form.m_context, frame,
                     cmd::commandFlag(frame, model).value_or(PendingFlag::None));
    }

private:
    TForm1 &m_form;
};

void TForm1::allowScripts(bool allow)
{
    if (!allow) {
        delete m_scripts;
        m_scripts = nullptr;
        return;
    }
    if (m_scripts)
        return;
    if (!m_scriptSession)
        m_scriptSession = std::make_unique<ScriptSession>(*this);
    m_scripts = child<ScriptSocket>(*m_scriptSession, this);
    QString why;
    if (!m_scripts->start(why)) {
        delete m_scripts;
        m_scripts = nullptr;
        appendLog(QStringLiteral("Scripts cannot be served: ") + why + QStringLiteral("."));
        const QSignalBlocker blocker(AllowScripts1);
        AllowScripts1->setChecked(false);
        return;
    }
    appendLog(QStringLiteral("Scripts are served on ") + m_scripts->path() + QStringLiteral("."));
}

TForm1::~TForm1()
{
    // Scripts' calls end before the link they run on.
    delete m_scripts;
    m_scripts = nullptr;
    // Workers must not outlive the window whose hand-overs they run.
    ClosePort();
}

void TForm1::buildMenus()
{
    QMenuBar *bar = named(menuBar(), "MainMenu1");
    File1 = addMenu(bar, "File1", "File");
    SaveLog1 = addItem(File1, "SaveLog1", "Save Log...");
    SaveLog1->setShortcut(QKeySequence::Save);
    ReplayLog1 = addItem(File1, "ReplayLog1", "Replay Log...");
    Timestamps1 = addItem(File1, "Timestamps1", "Timestamps");
    Timestamps1->setCheckable(true);
    File1->addSeparator();
    Exit1 = addItem(File1, "Exit1", "Exit");
    Exit1->setShortcut(QKeySequence::Quit);

    Commands1 = addMenu(bar, "Commands1", "Commands");
    ResetDevice1 = addItem(Commands1, "ResetDevice1", "Reset Device");
    Read2 = addItem(Commands1, "Read2", "Read Firmware Version");
    ReadSerialNumber1 = addItem(Commands1, "ReadSerialNumber1", "Read Serial Number");
    ReadError1 = addItem(Commands1, "ReadError1", "Read Error");
    SavetoEEPROM1 = addMenu(Commands1, "SavetoEEPROM1", "EPROM");
    Save1 = addItem(SavetoEEPROM1, "Save1", "Save");
    Read1 = addItem(SavetoEEPROM1, "Read1", "Read");
    ReadfromEPROM1 = addMenu(Commands1, "ReadfromEPROM1", "Reports");
    Enable1 = addItem(ReadfromEPROM1, "Enable1", "Enable");
    Disable1 = addItem(ReadfromEPROM1, "Disable1", "Disable");
    EnableReports1 = addMenu(Commands1, "EnableReports1", "Autoload");
    Enable2 = addItem(EnableReports1, "Enable2", "Enable");
    Disable2 = addItem(EnableReports1, "Disable2", "Disable");

    ProgSelect1 = addMenu(bar, "ProgSelect1", "Hardware");
    VT51201 = addItem(ProgSelect1, "VT51201", "   VT-5120");
    VT53401 = addItem(ProgSelect1, "VT53401", "* VT-5340");
    ProgSelect1->addSeparator();
    Reconnect1 = addItem(ProgSelect1, "Reconnect1", "Reconnect automatically");
    Reconnect1->setCheckable(true);

    Help1 = addMenu(bar, "Help1", "Help");
    About1 = addItem(Help1, "About1", "About");

    Scripts1 = addMenu(bar, "Scripts1", "Scripts");
    AllowScripts1 = addItem(Scripts1, "AllowScripts1", "Allow Scripts");
    AllowScripts1->setCheckable(true);
    connect(AllowScripts1, &QAction::toggled, this, &TForm1::allowScripts);

    pages::connectEach(this, &QAction::triggered,
                       {
                           {SaveLog1, &TForm1::SaveLog1Click},
                           {ReplayLog1, &TForm1::ReplayLog1Click},
                           {Exit1, &TForm1::Exit1Click},
                           {About1, &TForm1::About1Click},
                           {ResetDevice1, &TForm1::ResetDevice1Click},
                           {Read2, &TForm1::Read2Click},
                           {ReadSerialNumber1, &TForm1::ReadSerialNumber1Click},
                           {ReadError1, &TForm1::ReadError1Click},
                           {Save1, &TForm1::Save1Click},
                           {Read1, &TForm1::Read1Click},
                           {Enable1, &TForm1::Enable1Click},
                           {Disable1, &TForm1::Disable1Click},
                           {Enable2, &TForm1::Enable2Click},
                           {Disable2, &TForm1::Disable2Click},
                           {VT51201, &TForm1::VT51201Click},
                           {VT53401, &TForm1::VT53401Click},
                       });
}

void TForm1::buildWindow()
{
    auto *central = child<QWidget>(this);
    setCentralWidget(central);
    auto *column = child<QVBoxLayout>(central);
    halveVerticalMargins(column);
    m_controls = child<ControlsArea>(central);
    auto *controls = child<QWidget>(m_controls);
    auto *controlsColumn = child<QVBoxLayout>(controls);
    controlsColumn->setContentsMargins(0, 0, 0, 0);

    // First row: the port selector, and the common configuration taking the rest.
    auto *row = child<QHBoxLayout>();
    GroupBox1 = named(child<QGroupBox>(" Select Port ", controls), "GroupBox1");
    auto *portColumn = child<QVBoxLayout>(GroupBox1);
    ComboBox1 = named(child<PortSelector>(GroupBox1), "ComboBox1");
    Button1 = named(child<QPushButton>("Connect", GroupBox1), "Button1");
    portColumn->addWidget(ComboBox1);
    portColumn->addWidget(Button1);
    portColumn->addStretch();
    GroupBox2 = named(child<QGroupBox>(" Common Config ", controls), "GroupBox2");
    m_commonConfig = child<CommonConfigGroup>(m_context, GroupBox2);
    row->addWidget(GroupBox1);
    row->addWidget(GroupBox2, 1);
    controlsColumn->addLayout(row);

    PageControl2 = named(child<QTabWidget>(controls), "PageControl2");
    PageControl2->setDocumentMode(true);
    TabSheet4 = child<Vt5120Page>(m_context);
    TabSheet5 = child<Vt5340Page>(m_context);
    PageControl2->addTab(TabSheet4, "VT-5120");
    PageControl2->addTab(TabSheet5, "VT-5340");
    controlsColumn->addWidget(PageControl2);

    PageControl1 = named(child<QTabWidget>(controls), "PageControl1");
    PageControl1->setDocumentMode(true);
    TabSheet1 = child<I2cPage>(m_context);
    TabSheet2 = child<SpiPage>(m_context);
    TabSheet3 = child<OneWirePage>(m_context);
    TabSheet6 = child<HvpAvrPage>(m_context);
    TabSheet7 = child<PicPage>(m_context);
    PageControl1->addTab(TabSheet1, "I2C");
    PageControl1->addTab(TabSheet2, "SPI");
    PageControl1->addTab(TabSheet3, "1-Wire");
    PageControl1->addTab(TabSheet6, "HVP_AVR");
    PageControl1->addTab(TabSheet7, "PIC");
    PageControl1->setCurrentIndex(2);
    for (TabSheet *page : std::initializer_list<TabSheet *> {
             TabSheet4, TabSheet5, TabSheet1, TabSheet2, TabSheet3, TabSheet6, TabSheet7})
        halveVerticalMargins(page->content()->layout());
    controlsColumn->addWidget(PageControl1);
    m_controls->setWidget(controls);
    column->addWidget(m_controls);

    // The log gives way first when the window is small, down to a few rows, and takes all the
    // height the window gains.
    Memo1 = named(child<LogView>(central), "Memo1");
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMinimumHeight(2 * Memo1->frameWidth()
                            + kLogMinimumRows * std::max(1, Memo1->fontMetrics().lineSpacing())
                            + Memo1->horizontalScrollBar()->sizeHint().height());
    column->addWidget(Memo1, 1);

    Button37 = named(child<QPushButton>("Clear log", central), "Button37");
    column->addWidget(Button37, 0, Qt::AlignLeft);

    pages::connectEach(this, &QAbstractButton::clicked,
                       {
                           {Button1, &TForm1::Button1Click},
                           {Button37, &TForm1::Button37Click},
                       });
    connect(Timestamps1, &QAction::toggled, Memo1, &LogView::setTimestamps);
    connect(Timestamps1, &QAction::toggled, this, [this](bool on) {
        if (m_settings)
            m_settings->setValue(settings::kTimestamps, on);
    });
    connect(Reconnect1, &QAction::toggled, this, [this](bool on) {
        if (m_settings)
            m_settings->setValue(settings::kReconnect, on);
        if (!on && m_reconnect->watching()) {
            m_reconnect->stop();
            m_status->refresh();
        }
    });
    // Enter in the port field is "Connect".
    connect(ComboBox1->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (!m_connection.IsOpen())
            Button1Click();
    });
    // The log says why and that "Clear log" resumes it; the box makes sure it is seen.
    connect(Memo1, &LogView::loggingPaused, this,
            [] { fields::ShowErrorBox(QString::fromUtf8(kLogWriteFailedMessage)); });
    // Only the user's page change selects a model; SelectHardware's own setting does not.
    connect(PageControl2, &QTabWidget::currentChanged, this, [this] {
        if (!m_settingModelPage)
            PageControl2Change();
    });
}

void TForm1::buildStatusBar()
{
    m_status = child<ConnectionStatusBar>([this] {
        ConnectionFacts facts;
        using State = ConnectionFacts::State;
        facts.shownModel = PageControl2->tabText(m_state.Hardware == 1 ? 0 : 1);
        if (m_openedPort.isEmpty()) {
            facts.state = m_reconnect->watching() ? State::WaitingToReconnect : State::NotConnected;
            facts.port = m_reconnect->path();
            return facts;
        }
        facts.state = m_connection.IsConnecting() ? State::Connecting : State::Connected;
        facts.port = m_openedPort;
        facts.description = m_openedDescription;
        if (!m_connection.IsConnecting()) {
            const auto address = net::parseAddress(m_openedPort.toStdString());
            facts.line = address && address->protocol == net::Address::Protocol::RawTcp
                ? QStringLiteral("line set by the server")
                : lineText(m_state.Dcb);
        }
        facts.model = PageControl2->tabText(m_openedModel == cmd::Models::VT5120 ? 0 : 1);
        facts.sent = m_sent;
        facts.received = m_received;
        facts.lost = m_lost;
        return facts;
    });
    setStatusBar(m_status);
    connect(PageControl2, &QTabWidget::currentChanged, m_status, &ConnectionStatusBar::refresh);
}

// Each frame a button's click issues is named after the button in its transaction. A button
// emits released() just before clicked(), and the page's handler, connected first, issues the
// frames within clicked(); the handler connected here runs after it.
void TForm1::trackButtonCaptions()
{
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        connect(button, &QAbstractButton::released, this,
                [this, button] { m_actingButton = button; });
        connect(button, &QAbstractButton::clicked, this, [this] { m_actingButton = nullptr; });
    }
}

void TForm1::useSettings(QSettings *settings)
{
    m_settings = settings;
    Memo1->useSettings(settings);
    m_transactions->useSettings(settings);
    if (!settings)
        return;
    auto *ports = static_cast<PortSelector *>(ComboBox1);
    ports->setTypedNames(settings->value(settings::kTypedPorts).toStringList());
    const QString last = settings->value(settings::kLastPort).toString();
    if (!last.isEmpty()) {
        const int at = ComboBox1->findText(last);
        if (at >= 0)
            ComboBox1->setCurrentIndex(at);
        else
            ComboBox1->setEditText(last);
    }
    Timestamps1->setChecked(settings->value(settings::kTimestamps, false).toBool());
    Reconnect1->setChecked(settings->value(settings::kReconnect, false).toBool());
    restoreState(settings->value(settings::kWindowState).toByteArray());
    // restoreGeometry keeps a window saved on a screen that is gone on one that is there.
    restoreGeometry(settings->value(settings::kGeometry).toByteArray());
}

void TForm1::saveWindowSettings()
{
    if (!m_settings)
        return;
    m_settings->setValue(settings::kGeometry, saveGeometry());
    m_settings->setValue(settings::kWindowState, saveState());
}

QScrollArea *TForm1::controlsArea() const
{
    return m_controls;
}

QMargins TForm1::frameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    if (frame != inner)
        return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                        frame.right() - inner.right(), frame.bottom() - inner.bottom());
    constexpr int kBorder = 4;
    return QMargins(kBorder, 2 * fontMetrics().height(), kBorder, kBorder);
}

// The size limits of the window follow a change of the controls' limit now, not at the next
// pass of the event loop.
void TForm1::refreshLayout()
{
    centralWidget()->layout()->invalidate();
    centralWidget()->updateGeometry();
    layout()->activate();
}

void TForm1::placeOn(const QRect &available)
{
    const QMargins frame = frameMargins();
    const QSize room = roomInside(available, frame);
    m_controls->setMinimumLimit(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    refreshLayout();
    const QSize over = (minimumSizeHint() - room).expandedTo(QSize(0, 0));
    if (!over.isNull()) {
        // The controls give up what the screen lacks; a few lines of them stay in sight.
        const int line = fontMetrics().height();
        const QSize least(8 * line, 4 * line);
        m_controls->setMinimumLimit((m_controls->minimumSizeHint() - over).expandedTo(least));
        refreshLayout();
    }
    setGeometry(placeWindow(available, frame, sizeHint(), minimumSizeHint()));
}

// Below the window, hidden at start so that the window is as it always was.
void TForm1::buildTransactionsPane()
{
    m_transactions = child<TransactionsPane>(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_transactions);
    m_transactions->hide();
    m_transactions->setBeforeExpiry([this] { m_handOver.drain(); });
    Transactions1 = named(m_transactions->toggleViewAction(), "Transactions1");
    File1->insertAction(Exit1, Transactions1);
}

void TForm1::SelectHardware(int model)
{
    m_state.Hardware = model;
    if (model != 1 && model != 2)
        return;
    const bool vt5120 = model == 1;
    m_transactions->setModel(cmd::modelOf(model));
    VT51201->setText(vt5120 ? "* VT-5120" : "   VT-5120");
    VT53401->setText(vt5120 ? "   VT-5340" : "* VT-5340");
    m_settingModelPage = true;
    PageControl2->setCurrentIndex(vt5120 ? 0 : 1);
    m_settingModelPage = false;
    TabSheet4->setSheetVisible(vt5120);
    TabSheet5->setSheetVisible(!vt5120);
    // The programming pages leave with VT-5120; the I2C page takes the front if one of them
    // had it (tested before the tabs go).
    if (vt5120 && PageControl1->currentIndex() > 2)
        PageControl1->setCurrentIndex(0);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet6), !vt5120);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet7), !vt5120);
    TabSheet2->Panel4->setVisible(!vt5120);
    TabSheet3->Panel5->setVisible(!vt5120);
    ReadSerialNumber1->setEnabled(!vt5120);
}

void TForm1::OpenPort()
{
    m_reconnect->stop();
    openPortNamed(ComboBox1->currentText(), false);
}

bool TForm1::openPortNamed(const QString &name, bool quiet)
{
    std::string portName = name.toStdString();
    const bool builtIn = portName == kBuiltInGatewayEntry;
    DeviceOrigin origin = DeviceOrigin::Named;
    if (builtIn) {
        // A gateway of the selected model on a fresh pseudo-terminal, opened like any port.
        m_builtInGateway = std::make_unique<vtsim::Gateway>(
            m_state.Hardware == 1 ? vtsim::Model::VT5120 : vtsim::Model::VT5340);
        if (!m_builtInGateway->open()) {
            m_builtInGateway.reset();
            fields::ShowErrorBox(QString::fromUtf8(kPortOpenFailedMessage));
            appendLog("Cannot start the simulated gateway: no pseudo-terminal is available.");
            return false;
        }
        // A user session can run for hours: nothing of the traffic is kept for inspection.
        m_builtInGateway->setRecording(false);
        portName = m_builtInGateway->devicePath();
        origin = DeviceOrigin::OwnPseudoTerminal;
    }
    m_sent = m_received = m_lost = 0;
    m_captionedFrames.clear();
    const OpenResult result = m_connection.OpenPort(portName, origin);
    if (result != OpenResult::Opened) {
        if (!quiet)
            reportOpenFailure(result);
        m_builtInGateway.reset();
        return false;
    }
    Button1->setText("Disconnect");
    auto *ports = static_cast<PortSelector *>(ComboBox1);
    m_openedPort = name;
    m_openedDescription = ports->descriptionOf(name);
    m_openedModel = cmd::modelOf(m_state.Hardware);
    m_connectedLogged = false;
    m_reconnectName.clear();
    if (!builtIn && !net::isNetworkName(portName)) {
        // Taken now, while the device is there to be recognised by.
        m_reconnectName = stableNameFor(QString::fromStdString(serial::devicePathFor(portName)),
                                        ports->systemRoot());
    }
    if (!quiet && !builtIn) {
        ports->rememberTyped(name);
        if (m_settings) {
            m_settings->setValue(settings::kLastPort, name);
            m_settings->setValue(settings::kTypedPorts, ports->typedNames());
        }
    } else if (!quiet && m_settings) {
        m_settings->setValue(settings::kLastPort, name);
    }
    // A port on another machine is connected once it has been reached (portReady).
    if (!m_connection.IsConnecting())
        connectionMade(quiet ? QStringLiteral("Reconnected to ") : QStringLiteral("Connected to "));
    m_status->refresh();
    return true;
}

QString TForm1::connectionText() const
{
    QString text = m_openedPort;
    if (!m_openedDescription.isEmpty())
        text += " (" + m_openedDescription + ")";
    const auto address = net::parseAddress(m_openedPort.toStdString());
    if (address && address->protocol == net::Address::Protocol::RawTcp)
        return text + ", the line as the server sets it";
    return text + ", " + lineText(m_state.Dcb);
}

void TForm1::connectionMade(const QString &how)
{
    m_connectedLogged = true;
    appendLog(how + connectionText() + ", for "
              + PageControl2->tabText(m_openedModel == cmd::Models::VT5120 ? 0 : 1) + ".");
}

void TForm1::portReady()
{
    connectionMade(QStringLiteral("Connected to "));
    m_status->refresh();
}

void TForm1::bytesLost(std::uint64_t count)
{
    m_lost += count;
    m_status->changed();
}

// The device of a lost port is there again: it is opened as the user last opened it, and
// nothing is sent on its own.
void TForm1::reconnectIfBack(const QString &path)
{
    if (m_connection.IsOpen()) {
        m_reconnect->stop();
        return;
    }
    if (!openPortNamed(path, true))
        return; // tried again at the next look, for a while
    m_reconnect->stop();
}

void TForm1::reportOpenFailure(OpenResult result)
{
    switch (result) {
    case OpenResult::Opened:
        return;
    case OpenResult::CannotOpen:
        fields::ShowErrorBox(QString::fromUtf8(kPortOpenFailedMessage));
        break;
    case OpenResult::CannotReadSettings:
        fields::ShowErrorBox(QString::fromUtf8(kPortSettingsReadFailedMessage));
        break;
    case OpenResult::CannotApplySettings:
        fields::ShowErrorBox(QString::fromUtf8(kPortSettingsApplyFailedMessage));
        break;
    }
    // The box keeps its few words; the log says why, in words the user can act on.
    appendLog(QString::fromStdString(m_connection.OpenFailureText()));
}

void TForm1::ClosePort()
{
    // Whatever closes the port by hand (Disconnect, a model chosen, Exit) ends a wait for a
    // lost one too.
    m_reconnect->stop();
    m_connection.ClosePort();
    connectionEnded();
}

void TForm1::connectionEnded(const QString &why)
{
    if (m_replay)
        m_replay->stop("the port was closed");
    m_transactions->connectionEnded();
    m_builtInGateway.reset();
    Button1->setText("Connect");
    m_captionedFrames.clear();
    if (!m_openedPort.isEmpty()) {
        appendLog(m_connectedLogged
                      ? "Disconnected from " + connectionText() + why + "."
                      : "Disconnected from " + m_openedPort + " before it was reached" + why + ".");
        m_openedPort.clear();
    }
    m_connectedLogged = false;
    m_status->refresh();
}

void TForm1::Button1Click()
{
    if (!m_connection.IsOpen())
        OpenPort();
    else
        ClosePort();
}

void TForm1::Button37Click()
{
    Memo1->clear();
    m_transactions->clear();
}

void TForm1::SaveLog1Click()
{
    const QString path = QFileDialog::getSaveFileName(
        this, "Save Log",
        QDir(settings::lastFolder(m_settings, settings::kSaveLogDialog))
            .filePath(settings::timestampedLogName(QDateTime::currentDateTime())),
        QString::fromLatin1(settings::kLogFilter));
    if (path.isEmpty())
        return;
    settings::setLastFolder(m_settings, settings::kSaveLogDialog, path);
    Memo1->saveLogTo(path, savedLogHeader(m_state, m_connection));
}

// While a replay runs, the same item stops it.
void TForm1::ReplayLog1Click()
{
    if (m_replay) {
        m_replay->stop("stopped by the user");
        return;
    }
    if (!CheckPortOpen(m_context))
        return;
    const QString path = QFileDialog::getOpenFileName(
        this, "Replay Log", settings::lastFolder(m_settings, settings::kReplayLogDialog),
        QString::fromLatin1(settings::kLogFilter));
    if (path.isEmpty())
        return;
    settings::setLastFolder(m_settings, settings::kReplayLogDialog, path);
    replayLog(path);
}

bool TForm1::replayLog(const QString &path)
{
    if (m_replay || !CheckPortOpen(m_context))
        return false;
    // A replay that cannot get the memory it needs is refused like a file that cannot be
    // read: the connection and the log stay as they were.
    try {
        return startReplay(path);
    } catch (const std::bad_alloc &) {
        delete m_replay;
        m_replay = nullptr;
        ReplayLog1->setText("Replay Log...");
        const QString why = "not enough memory";
        appendLog("Replay of " + path + " refused: " + why);
        fields::ShowErrorBox(QString::fromUtf8(kReplayReadFailedMessage) + "\n"
                             + QFileInfo(path).fileName() + ": " + why);
        return false;
    }
}

bool TForm1::startReplay(const QString &path)
{
    LogReplay::Hooks hooks;
    hooks.send = [this](std::span<const uint8_t> frame) {
        m_connection.Transmit(frame);
    };
    hooks.mark = [this](std::uint64_t seq, Match match, const std::string &detail) {
        m_transactions->markMatch(seq, match, detail);
    };
    hooks.log = [this](const std::string &line) {
        appendLog(QString::fromStdString(line));
    };
    replay::EngineSettings settings;
    settings.timeout = m_transactions->log().replyWait();
    settings.byteTime = replay::byteTimeAt(baudRateFor(m_state.Hardware));
    settings.model = cmd::modelOf(m_state.Hardware);
    m_replay
        = child<LogReplay>(QFile::encodeName(path).toStdString(), settings, std::move(hooks), this);
    connect(m_replay, &LogReplay::finished, this, [this](const QString &summary) {
        appendLog(summary);
        m_replay->deleteLater();
        m_replay = nullptr;
        ReplayLog1->setText("Replay Log...");
    });
    ReplayLog1->setText("Stop Replay");
    // The file is read through before anything is sent, a slice at a time: a log of
    // gigabytes takes seconds, and the window answers meanwhile (the item stops the reading).
    if (m_replay->check(kReplayCheckSlice))
        return checked(path);
    LogReplay *const replay = m_replay;
    auto *slices = child<QTimer>(replay);
    connect(slices, &QTimer::timeout, replay, [this, path, slices, replay] {
        // Stopped meanwhile (the item, Disconnect): it is on its way out.
        if (m_replay != replay || !replay->running()) {
            slices->stop();
            return;
        }
        if (m_replay->check(kReplayCheckSlice)) {
            slices->stop();
            checked(path);
        }
    });
    slices->start(0);
    return true;
}

bool TForm1::checked(const QString &path)
{
    if (const auto &error = m_replay->error()) {
        const QString why = m_replay->readFailed() || error->line == 0
            ? QString::fromStdString(error->message)
            : "line " + QString::number(error->line) + ": "
                + QString::fromStdString(error->message);
        // Nothing was sent: the replay ends without a word of its own.
        disconnect(m_replay, &LogReplay::finished, this, nullptr);
        m_replay->deleteLater();
        m_replay = nullptr;
        ReplayLog1->setText("Replay Log...");
        appendLog("Replay of " + path + " refused: " + why);
        fields::ShowErrorBox(QString::fromUtf8(kReplayReadFailedMessage) + "\n"
                             + QFileInfo(path).fileName() + ": " + why);
        return false;
    }
    // A recording of the other model may well differ: said before the first frame goes.
    if (const std::string warning
        = replay::modelWarning(m_replay->firstLine(), cmd::modelOf(m_state.Hardware));
        !warning.empty())
        appendLog("Replay of " + path + ": " + QString::fromStdString(warning) + ".");
    // The marks are the replay's result: the pane shows them as they come.
    m_transactions->show();
    appendLog("Replay of " + path + ": "
              + (m_replay->readThrough() ? QString::number(m_replay->steps()) + " frames."
                                         : QString("frames as they are read.")));
    m_replay->start();
    return true;
}

void TForm1::Exit1Click()
{
    if (m_connection.IsOpen())
        ClosePort();
    close();
}

void TForm1::VT51201Click()
{
    ClosePort();
    SelectHardware(1);
}

void TForm1::VT53401Click()
{
    ClosePort();
    SelectHardware(2);
}

void TForm1::PageControl2Change()
{
    const QWidget *page = PageControl2->currentWidget();
    if (page == TabSheet4)
        SelectHardware(1);
    else if (page == TabSheet5)
        SelectHardware(2);
}

// Not modal: the main window keeps working while the box is open, and a second choice of the
// item only brings the one box to the front.
void TForm1::About1Click()
{
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

// The gateway-level commands. Reset, Reports and Autoload change the program's copy of the
// configuration (and its display) before the frame goes out; nothing is read back.
void TForm1::changeConfigAndSend(uint8_t newConfig, uint8_t code)
{
    if (!CheckPortOpen(m_context))
        return;
    m_state.CommonConfig = newConfig;
    m_commonConfig->ShowCommonConfig();
    SendCommand(m_context, {code});
}

void TForm1::ResetDevice1Click()
{
    changeConfigAndSend(m_state.CommonConfig & config::kInterfaceBits, cmd::cmdReset);
}

void TForm1::Read2Click()
{
    SendCommand(m_context, {cmd::cmdReadVersion});
}

void TForm1::ReadSerialNumber1Click()
{
    SendCommand(m_context, {cmd::cmdReadSerial});
}

void TForm1::ReadError1Click()
{
    SendCommand(m_context, {cmd::cmdReadError});
}

void TForm1::Save1Click()
{
    SendCommand(m_context, {cmd::cmdEepromSave});
}

void TForm1::Read1Click()
{
    SendCommand(m_context, {cmd::cmdEepromRead});
}

void TForm1::Enable1Click()
{
    changeConfigAndSend(config::withBits(m_state.CommonConfig, config::kReports, true),
                        cmd::cmdReportsOn);
}

void TForm1::Disable1Click()
{
    changeConfigAndSend(config::withBits(m_state.CommonConfig, config::kReports, false),
                        cmd::cmdReportsOff);
}

void TForm1::Enable2Click()
{
    changeConfigAndSend(config::withBits(m_state.CommonConfig, config::kAutoload, true),
                        cmd::cmdAutoloadOn);
}

void TForm1::Disable2Click()
{
    changeConfigAndSend(config::withBits(m_state.CommonConfig, config::kAutoload, false),
                        cmd::cmdAutoloadOff);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Every way of closing the window ends the connection in order, so no worker is left
    // running a hand-over against a window that is going away.
    if (m_connection.IsOpen())
        ClosePort();
    m_reconnect->stop();
    saveWindowSettings();
    event->accept();
}

void TForm1::logLine(const std::string &line)
{
    Memo1->appendLine(line);
}

void TForm1::appendLog(const QString &line)
{
    Memo1->appendPlainText(line);
}

void TForm1::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point writtenAt)
{
    // Frames are written in the order they were issued; one issued by no button (a replay, a
    // menu item) has no caption, and a button's frame lost to a failed write never comes.
    std::string caption;
    if (!m_captionedFrames.empty()
        && std::equal(frame.begin(), frame.end(), m_captionedFrames.front().first.begin(),
                      m_captionedFrames.front().first.end())) {
        caption = pages::userCaption(m_captionedFrames.front().second).toStdString();
        m_captionedFrames.pop_front();
    }
    m_sent += frame.size();
    m_status->changed();
    m_transactions->frameWritten(frame, writtenAt, caption);
    if (m_replay)
        m_replay->frameWritten(frame, m_transactions->log().endSeq() - 1, writtenAt);
    if (m_scripts)
        m_scripts->frameWritten(frame, writtenAt);
}

void TForm1::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point readAt,
                           const RouteReport &routed)
{
    m_received += bytes.size();
    m_status->changed();
    m_transactions->bytesReceived(bytes, readAt,
                                  routed.count == 0 ? std::string() : decodedText(routed));
    if (m_replay)
        m_replay->bytesReceived(bytes, readAt);
    if (m_scripts)
        m_scripts->bytesReceived(bytes, readAt);
}

// What the decoders made of a read: each target control in the user's words with what it
// shows now, then the decoders' log lines ("Answer error", the IOG time).
std::string TForm1::decodedText(const RouteReport &routed)
{
    QStringList parts;
    for (std::size_t i = 0; i < routed.count; ++i) {
        const RouteReport::Entry &entry = routed.entries[i];
        if (!entry.decoded || !entry.describe)
            continue;
        if (const std::string shown = (*entry.describe)(); !shown.empty())
            parts << QString::fromStdString(shown);
    }
    // A few of the decoders' lines: more say nothing the log does not.
    for (std::size_t i = 0; i < std::min<std::size_t>(routed.lines.size(), 4); ++i)
        parts << QString::fromStdString(routed.lines[i]);
    return parts.join(QStringLiteral("; ")).toStdString();
}

void TForm1::sendFailed()
{
    // The frames behind the failed one are dropped by the link: none of them will be written.
    m_captionedFrames.clear();
    fields::ShowErrorBox(QString::fromUtf8(kSendFailedMessage));
}

void TForm1::portLost(const std::string &why)
{
    if (m_scripts)
        m_scripts->portLost("Port lost: " + why);
    const QString watchFor = Reconnect1->isChecked() ? m_reconnectName : QString();
    connectionEnded(watchFor.isEmpty() ? QStringLiteral(": the port was lost")
                                       : ": the port was lost; it is connected again once "
                            + watchFor + " is back");
    appendLog(QString::fromStdString("Port lost: " + why
                                     + ". The port is closed; connect again once it is back."));
    if (!watchFor.isEmpty()) {
        m_reconnect->watch(watchFor);
        m_status->refresh();
    }
    fields::ShowErrorBox(QString::fromUtf8(kPortLostMessage));
}

// A port on another machine that could not be reached or set after all: as a Connect that
// failed at once.
void TForm1::openFailed(OpenResult result)
{
    // Never connected: the failure's own line says what happened.
    m_openedPort.clear();
    connectionEnded();
    reportOpenFailure(result);
}

void TForm1::linkFailed(const std::string &what)
{
    connectionEnded();
    appendLog(QString::fromStdString("The port was closed after an internal failure: " + what));
    fields::ShowErrorBox(QString::fromUtf8(kLinkFailedMessage) + QString::fromStdString(what));
}

} // namespace veskor
