#pragma once

#include <string>
#include <sys/types.h>

// Debian's serial port server, ser2net, run for a test on 127.0.0.1 in front of one device,
// from a configuration file written here. It listens on a port the system picks (port 0),
// read back from /proc, so that runs side by side never collide. No root needed: the device
// is the test's own pseudo-terminal, UUCP locks are off and nothing is written outside a
// temporary directory.
class Ser2net
{
public:
    enum class Kind {
        Rfc2217, // Telnet with Com Port Control: the client sets the line
        RawTcp, // bytes only: the configuration sets the line
    };

    static constexpr const char *kProgram = "/usr/sbin/ser2net";

    // Starts the server and waits until it listens. `line` is the device's line until a client
    // sets it, in ser2net's notation (e.g. "9600n81"). Throws std::runtime_error, with the
    // server's own output, when it cannot start: a missing ser2net fails the test, it never
    // skips it. `charDelay` false: the server forwards what it reads at once instead of
    // gathering it for a few character times.
    Ser2net(const std::string &devicePath, Kind kind, const std::string &line = "9600n81",
            bool charDelay = true);
    ~Ser2net(); // kills the server if it still runs
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    int port() const { return m_port; }
    // What a user types into the port selector: rfc2217://127.0.0.1:PORT or tcp://...
    std::string name() const;

    // Stops the server as its service would be stopped (SIGTERM), and waits until it has.
    void stop();
    // What the server printed, for a failing test's message.
    std::string output() const;

private:
    void kill(int signal);

    Kind m_kind;
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
