#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Who else has a device: the processes that hold it open, and whether it is some session's
// controlling terminal. Both are read from /proc; the folder is a parameter so that the verdicts
// can be checked against a made-up process table.
namespace veskor::serial {

inline constexpr char kProcRoot[] = "/proc";

// A device number as /proc/<pid>/stat writes a process's terminal (tty_nr).
unsigned long encodeTtyNr(dev_t device);

// The fields of a /proc/<pid>/stat line that tell about its terminal.
struct ProcStat
{
    long pid = 0;
    long session = 0;
    unsigned long ttyNr = 0; // 0: no controlling terminal
    long tpgid = -1; // the terminal's foreground process group; 0 or -1 when there is none
};
// False when the line is not one of a process's stat.
bool parseProcStat(std::string_view line, ProcStat &stat);

// Whether two stat results name the same device. Device nodes made elsewhere for the same
// device number are the same device, except pseudo-terminals: each devpts instance (a
// container's, say) numbers its own from 0, so only the very same node is the same terminal.
bool sameDevice(const struct stat &a, const struct stat &b);

// Whether `device` is the controlling terminal of some process's session, that process not
// being this one (the caller asks the kernel about its own terminal).
bool isSessionTerminal(const struct stat &device, const std::string &procRoot = kProcRoot);

// A process that has the device open.
struct Holder
{
    long pid = 0;
    std::string program; // its command name, empty when it could not be read
};

// The other processes that have `device` open, among those whose open files the user may see;
// this process is left out.
std::vector<Holder> findHolders(const struct stat &device, const std::string &procRoot = kProcRoot);

// "cat (PID 1234), minicom (PID 5678)".
std::string describeHolders(const std::vector<Holder> &holders);

} // namespace veskor::serial
