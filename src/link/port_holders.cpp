#include "port_holders.h"

#include "fd/directory.h"
#include "fd/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace veskor::serial {

unsigned long encodeTtyNr(dev_t device)
{
    const unsigned long major = ::major(device);
    const unsigned long minor = ::minor(device);
    return (minor & 0xffUL) | (major << 8) | ((minor & ~0xffUL) << 12);
}

bool parseProcStat(std::string_view line, ProcStat &stat)
{
    // "pid (comm) state ppid pgrp session tty_nr tpgid ...": comm may hold anything, spaces and
    // parentheses included, so the fields after it are counted from its last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos)
        return false;
    const std::string head(line.substr(0, close));
    const std::string rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    long long ttyNr = 0; // written as a signed int
    long tpgid = 0;
    if (std::sscanf(head.c_str(), "%ld (", &stat.pid) != 1
        || std::sscanf(rest.c_str(), " %c %ld %ld %ld %lld %ld", &state, &ppid, &pgrp, &session,
                       &ttyNr, &tpgid)
            != 6)
        return false;
    stat.session = session;
    stat.ttyNr = static_cast<unsigned int>(ttyNr);
    stat.tpgid = tpgid;
    return true;
}

bool sameDevice(const struct stat &a, const struct stat &b)
{
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    if (!S_ISCHR(a.st_mode) || !S_ISCHR(b.st_mode) || a.st_rdev != b.st_rdev)
        return false;
    // The majors of pseudo-terminal slaves (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
    const unsigned int major = ::major(a.st_rdev);
    return major < 136 || major > 143;
}

namespace {

bool isProcessFolder(const char *name)
{
    if (name[0] < '1' || name[0] > '9')
        return false;
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

std::string readSmallFile(const std::string &path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    char buffer[1024];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Calls `visit` with each process folder's name (its pid) until it returns true.
template<typename Visit> bool anyProcess(const std::string &procRoot, Visit visit)
{
    Directory proc(procRoot);
    bool found = false;
    while (!found) {
        const char *name = proc.next();
        if (name == nullptr)
            break;
        if (isProcessFolder(name))
            found = visit(std::string(name));
    }
    return found;
}

enum class Holds { Yes, No, Unknown };

// Whether the process has the device open, from its descriptors in <root>/<pid>/fd. Unknown
// when the user may not look at them (another user's process, unless root).
Holds holdsOpen(const std::string &procRoot, const std::string &pid, const struct stat &device)
{
    Directory fds(procRoot + "/" + pid + "/fd");
    if (!fds)
        return errno == EACCES || errno == EPERM ? Holds::Unknown : Holds::No;
    Holds holds = Holds::No;
    while (holds == Holds::No) {
        const char *name = fds.next();
        if (name == nullptr)
            break;
        struct stat held
        {
        };
        // Following the descriptor's link gives the file it has open, whatever its name.
        if (name[0] != '.' && ::fstatat(fds.fd(), name, &held, 0) == 0 && sameDevice(held, device))
            holds = Holds::Yes;
    }
    return holds;
}

} // namespace

bool isSessionTerminal(const struct stat &device, const std::string &procRoot)
{
    if (!S_ISCHR(device.st_mode))
        return false;
    const unsigned long ttyNr = encodeTtyNr(device.st_rdev);
    const std::string self = std::to_string(::getpid());
    return anyProcess(procRoot, [&](const std::string &pid) {
        if (pid == self)
            return false;
        ProcStat stat;
        if (!parseProcStat(readSmallFile(procRoot + "/" + pid + "/stat"), stat)
            || stat.ttyNr != ttyNr)
            return false;
        // tty_nr is only a device number, and numbers are reused: a terminal that was closed
        // while some process still pointed at it, or a pseudo-terminal of another devpts
        // instance (a container's /dev/pts/N), gives the same number as this device. Two
        // things tell them apart. A live controlling terminal has a foreground process group
        // (tpgid > 0); one that was hung up or whose session ended has none. And the session
        // of a terminal someone works in holds it open: a shell has it as its standard input,
        // output and error, so the process must have this very node open among its
        // descriptors. Where the user may not look at a process's descriptors (another
        // user's, when not root), the number alone has to decide: refusing a terminal by
        // mistake costs a retry on another port, taking over a shell costs that session.
        if (stat.tpgid <= 0)
            return false;
        return holdsOpen(procRoot, pid, device) != Holds::No;
    });
}

std::vector<Holder> findHolders(const struct stat &device, const std::string &procRoot)
{
    std::vector<Holder> holders;
    const std::string self = std::to_string(::getpid());
    anyProcess(procRoot, [&](const std::string &pid) {
        if (pid != self && holdsOpen(procRoot, pid, device) == Holds::Yes) {
            std::string program = readSmallFile(procRoot + "/" + pid + "/comm");
            while (!program.empty() && (program.back() == '\n' || program.back() == '\0'))
                program.pop_back();
            // A program names itself: what it chose goes into a log line, so only printable
            // characters are kept as they are.
            for (char &c : program) {
                if (c < 0x20 || c > 0x7e)
                    c = '?';
            }
            holders.push_back({std::strtol(pid.c_str(), nullptr, 10), std::move(program)});
        }
        return false;
    });
    return holders;
}

std::string describeHolders(const std::vector<Holder> &holders)
{
    std::string text;
    for (const Holder &holder : holders) {
        if (!text.empty())
            text += ", ";
        text += (holder.program.empty() ? std::string("a program") : holder.program) + " (PID "
            + std::to_string(holder.pid) + ")";
    }
    return text;
}

} // namespace veskor::serial
