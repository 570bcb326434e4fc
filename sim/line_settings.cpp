// termios2 (rates such as 250000) lives in the kernel's header, which cannot be combined with
// <termios.h>: this file talks to the tty through ioctl only. On a pty master these calls read
// and write the slave's settings.
#include "line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vtsim {

namespace {

// Looks the B... code up in the table, since the codes are not the rates themselves. A code that
// is not listed, B0 included, gives 0.
unsigned standardRate(tcflag_t code)
{
    struct Rate
    {
        tcflag_t code;
        unsigned baud;
    };
    static constexpr Rate kRates[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000},
    };
    for (const Rate &r : kRates) {
        if (r.code == code)
            return r.baud;
    }
    return 0;
}

} // namespace

bool applyDefaultLineSettings(int masterFd)
{
    termios2 tio {};
    // The current settings are read first so that fields not set below, such as the other control
    // characters, go back unchanged.
    if (::ioctl(masterFd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    // With ECHO left on, the bytes written to the master would come back to it as if the program
    // had sent them.
    tio.c_lflag = 0;
    tio.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    tio.c_ispeed = tio.c_ospeed = kDefaultBaud;
    // In this non-canonical mode a blocking read on the slave returns once one byte is there, with
    // no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::ioctl(masterFd, TCSETS2, &tio) == 0;
}

LineSettings readLineSettings(int masterFd)
{
    termios2 tio {};
    if (masterFd < 0 || ::ioctl(masterFd, TCGETS2, &tio) != 0)
        return {};
    LineSettings s;
    const tcflag_t rate = tio.c_cflag & CBAUD;
    // BOTHER says that the rate is given as a plain number: 250000 is taken from c_ospeed, while
    // B9600 goes through the table.
    s.baud = rate == BOTHER ? tio.c_ospeed : standardRate(rate);
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    s.parity = (tio.c_cflag & PARENB) != 0;
    s.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    s.rtsCts = (tio.c_cflag & CRTSCTS) != 0;
    // Flow control in one direction is enough to count.
    s.xonXoff = (tio.c_iflag & (IXON | IXOFF)) != 0;
    return s;
}

} // namespace vtsim
