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

// A descriptor of the slave, only to ask whether the program has read everything written to
// it; -1 when the slave cannot be opened (held exclusively by an unprivileged program).
int openPeer(const Master &master);
// True while bytes written to the master still wait in the slave's input, in-flight ones
// included.
bool peerHasUnread(int peer);
void closePeer(int peer);

} // namespace vtsim::pty
