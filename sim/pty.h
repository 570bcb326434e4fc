#pragma once

#include <string>

// The pseudo-terminal that stands in for the gateway's serial port: the program opens the slave
// path, the simulator serves the master.
namespace vtsim::pty {

struct Master
{
    int fd = -1;
    std::string slavePath;
};

// Opens a new pty with its master non-blocking and the line raw (the default echoes). The slave
// is not kept open here: the master must see the program's close as a hang-up.
bool openMaster(Master &master, std::string *error);
void closeMaster(Master &master);

// An inotify descriptor that becomes readable when someone opens the slave, so that a gateway
// whose master hangs up (nobody has the slave open) can sleep until then. -1 if unavailable.
int watchSlaveOpens(const Master &master);
// Empties the descriptor of watchSlaveOpens() (or an eventfd) after poll() found it readable.
void drainEvents(int fd);
void closeEvents(int fd);

// A descriptor of the slave, only to ask whether the program has read everything written to
// it; -1 when the slave cannot be opened (held exclusively by an unprivileged program).
int openPeer(const Master &master);
// True while bytes written to the master still wait in the slave's input, in-flight ones
// included.
bool peerHasUnread(int peer);
void closePeer(int peer);

} // namespace vtsim::pty
