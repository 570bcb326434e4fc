/*
 * Runs a ser2net process for the lifetime of one object. The constructor writes a configuration
 * into a fresh temporary directory, spawns the server with its output going to a file there, and
 * polls /proc until the child owns a listening socket, whose port it keeps for name(). Both stop()
 * and the destructor end the child through kill(), which also reaps it. m_pid is above zero only
 * while there is a child left to reap, and the signalling relies on that.
 */
#include "ser2net_server.h"

#include "fd/directory.h"
#include "fd/error_text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The inodes of the sockets process `pid` holds.
std::set<unsigned long> socketInodes(pid_t pid)
{
    std::set<unsigned long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    veskor::Directory fds(dir);
    while (const char *name = fds.next()) {
        char target[64] = {};
        const std::string link = dir + "/" + name;
        unsigned long inode = 0;
        // readlink adds no terminating zero; the zeroed buffer and the byte held back supply it
        // for sscanf. Descriptors that are not sockets fail the match and are passed over.
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0
            && std::sscanf(target, "socket:[%lu]", &inode) == 1)
            out.insert(inode);
    }
    return out;
}

// The port of the IPv4 TCP socket among `inodes` that listens; 0 while there is none.
int listeningPort(const std::set<unsigned long> &inodes)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
            >> timeout >> inode;
        const std::size_t colon = local.find(':');
        // State 0A is LISTEN, and the inode tells this server's socket from other listeners on the
        // machine. The port is in hexadecimal: a local address of 0100007F:1F90 gives 8080.
        if (state == "0A" && inodes.count(inode) != 0 && colon != std::string::npos)
            return std::stoi(local.substr(colon + 1), nullptr, 16);
    }
    return 0;
}

} // namespace

Ser2net::Ser2net(const std::string &devicePath, Kind kind, const std::string &line, bool charDelay)
    : m_kind(kind)
{
    if (::access(kProgram, X_OK) != 0)
        throw std::runtime_error(std::string(kProgram)
                                 + " is missing: scripts/install-deps.sh installs ser2net");
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/veskor-ser2net-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp: " + veskor::errorText(errno));
    m_dir = pattern;
    const std::string config = m_dir + "/ser2net.yaml";
    {
        // The enclosing block closes the stream, which flushes the file before the server is
        // started to read it.
        std::ofstream out(config);
        const std::string tcp = charDelay ? "tcp" : "tcp(nodelay)";
        out << "%YAML 1.1\n---\nconnection: &gateway\n  accepter: "
            << (kind == Kind::Rfc2217 ? "telnet(rfc2217)," + tcp : tcp) << ",127.0.0.1,0\n"
            << "  connector: serialdev," << devicePath << "," << line << ",local\n";
        if (!charDelay)
            out << "  options:\n    chardelay: false\n";
    }
    const std::string outputPath = m_dir + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error joins the file opened as descriptor 1, so this action has to follow that one.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -d: in the foreground, its messages on standard output; -u: no UUCP lock files, which
    // live in a system directory an ordinary user cannot write.
    std::vector<std::string> args {kProgram, "-d", "-u", "-c", config};
    std::vector<char *> argv;
    // argv holds pointers into the strings of args, which must stay unchanged until the spawn has
    // returned.
    argv.reserve(args.size() + 1);
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number, so the check below uses that and not errno.
    const int error = ::posix_spawn(&m_pid, kProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start ser2net: " + veskor::errorText(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The sockets are listed anew in each round, as the child opens its listener some time after
    // the spawn.
    while ((m_port = listeningPort(socketInodes(m_pid))) == 0) {
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            // waitpid has already reaped the child here. Its number may be given to another
            // process, so it is forgotten before kill() runs.
            if (ended)
                m_pid = -1;
            const std::string why = output();
            kill(SIGKILL);
            throw std::runtime_error("ser2net did not start listening: " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Ser2net::~Ser2net()
{
    kill(SIGKILL);
    if (!m_dir.empty()) {
        // rmdir removes only an empty directory, so both files go first.
        std::remove((m_dir + "/ser2net.yaml").c_str());
        std::remove((m_dir + "/output.txt").c_str());
        ::rmdir(m_dir.c_str());
    }
}

std::string Ser2net::name() const
{
    return std::string(m_kind == Kind::Rfc2217 ? "rfc2217://" : "tcp://")
        + "127.0.0.1:" + std::to_string(m_port);
}

void Ser2net::stop()
{
    kill(SIGTERM);
}

std::string Ser2net::output() const
{
    return readFile(m_dir + "/output.txt");
}

void Ser2net::kill(int signal)
{
    // Passed on to the system call, -1 would signal every process the user may signal. This return
    // also lets the destructor follow stop() without effect.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, signal);
    // A server that ignores the polite request is ended after a while all the same.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child still runs. Its PID ends the loop and reaps it, and so does -1, when
    // there is no such child to wait for.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_pid = -1;
}
