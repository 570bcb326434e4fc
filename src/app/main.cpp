#include "main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The connection data live as long as the program; the window is built on them.
veskor::LinkState TheLinkState;

constexpr const char *kUsage = R"usage(Usage: veskor [--allow-scripts] [--help | --version]

Veskor exercises, by hand, every command of the VT-5120 and VT-5340 serial bus
gateways. Started without arguments it opens its window: pick the gateway model
in "Hardware", pick or type the port in "Select Port" and press "Connect".

Port names: COM1 to COM10 stand for /dev/ttyS0 to /dev/ttyS9; a name with a /
is a device path; any other name is looked up under /dev/ (e.g. ttyUSB0).
"Simulated gateway (built in)", the last entry, needs no hardware.

Options:
  --allow-scripts  Start with "Scripts" > "Allow Scripts" checked: scripts of
                   this user drive the window's session through its socket.
  --help           Show this text and exit.
  --version        Show the version and exit.
Qt's own options (e.g. -style NAME, -platform NAME) are also taken.

Serial ports belong to the group dialout: to open them, a user joins it once
(sudo usermod -aG dialout $USER) and logs out and in again.
See veskor(1) and vtsim(1).
)usage";

// Qt's own options, which QApplication takes out of the arguments: those of the
// application, the widgets and the X11 platform. Qt also accepts them with two dashes.
constexpr const char *kQtOptionsWithValue[]
    = {"platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
       "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
       "display",     "geometry",           "name",          "title",  "visual"};
constexpr const char *kQtFlags[]
    = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qmljsdebugger"};

// 0 when `arg` is none of Qt's options; otherwise how many arguments it takes, itself included.
int qtOption(const char *arg)
{
    if (arg[0] != '-')
        return 0;
    std::string name = arg + (arg[1] == '-' ? 2 : 1);
    const std::size_t equals = name.find('=');
    const bool valueAttached = equals != std::string::npos;
    name = name.substr(0, equals);
    for (const char *option : kQtOptionsWithValue) {
        if (name == option)
            return valueAttached ? 1 : 2;
    }
    for (const char *flag : kQtFlags) {
        if (name == flag)
            return 1;
    }
    return 0;
}

// Answered before the application object exists, so they work without a display. Returns the
// exit code to leave with, or -1 to go on; Qt's options are left to Qt and the window.
int answerCommandLine(int argc, char *argv[], bool &allowScripts)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--allow-scripts") == 0) {
            allowScripts = true;
            continue;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("veskor %s\n", VESKOR_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (const int taken = qtOption(argv[i]); taken > 0) {
            i += taken - 1;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "veskor: unknown option '%s'\n\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    return -1;
}

// The program ends right after this box, so unlike every other box it waits for the user.
void showException(const QString &message)
{
    QMessageBox::critical(nullptr, QStringLiteral("Error"), message);
}

} // namespace

int main(int argc, char *argv[])
{
    bool allowScripts = false;
    if (const int code = answerCommandLine(argc, argv, allowScripts); code >= 0)
        return code;
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VESKOR_VERSION));
    // Lets the desktop match the window to its menu entry and icon (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(VESKOR_APP_ID));
    // What the window remembers: $XDG_CONFIG_HOME/veskor/veskor.conf.
    QApplication::setOrganizationName(QStringLiteral("veskor"));
    QApplication::setApplicationName(QStringLiteral("veskor"));
    try {
        QSettings settings;
        veskor::TForm1 form(TheLinkState);
        form.placeOn(form.screen()->availableGeometry());
        form.useSettings(&settings);
        form.show();
        // Asked for on the command line only: a window starts without serving scripts.
        if (allowScripts)
            form.AllowScripts1->setChecked(true);
        QApplication::exec();
    } catch (const std::exception &e) {
        showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
