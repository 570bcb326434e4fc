#pragma once

#include <QByteArray>
#include <string>

// The program's end of the simulated gateway, reduced to what the simulator's tests need: the
// slave opened the way the program opens it, raw reads with a poll() bound, termios2 settings.
class SlavePort
{
public:
    explicit SlavePort(const std::string &path);
    ~SlavePort();
    SlavePort(const SlavePort &) = delete;
    SlavePort &operator=(const SlavePort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close();

    bool write(const QByteArray &bytes);
    // Reads until `count` bytes have arrived or `timeoutMs` has passed; returns what arrived.
    QByteArray read(int count, int timeoutMs);
    // Waits until something is readable, then returns what one read() gives.
    QByteArray readOnce(int timeoutMs);
    // One read() of one byte: 1, 0 at end of file, or minus errno.
    int readResult();
    // The poll() events of the slave within `timeoutMs` (0 when none).
    short events(int timeoutMs);

    // Applies rate (through BOTHER, or through the standard code where `standardCode` and the
    // rate has one), 8N, stop bits and flow control in raw mode, as a program would.
    bool applySettings(unsigned baud, bool standardCode, bool twoStopBits, bool rtsCts,
                       bool xonXoff);

private:
    int m_fd = -1;
};
