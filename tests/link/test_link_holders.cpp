// Who else has a device, and who may open it: the verdicts the port's open rests on, against a
// made-up process table, real child processes and files standing in for devices.
#include "fd/error_text.h"
#include "link/port_holders.h"
#include "link/serial_port.h"
#include "link_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veskor;
using namespace veskor::serial;

namespace {

// The user and group databases, by the reentrant calls (the link's workers may look names up
// meanwhile): the name of user or group `id`, or its number when it has none.
template<typename Entry, typename Id>
QString nameOf(int (*lookup)(Id, Entry *, char *, std::size_t, Entry **), Id id, char *Entry::*name)
{
    Entry entry {};
    Entry *found = nullptr;
    char buffer[4096];
    if (lookup(id, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(entry.*name);
    return QString::number(id);
}

std::optional<gid_t> groupNamed(const char *name)
{
    group entry {};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrnam_r(name, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return entry.gr_gid;
    return std::nullopt;
}

struct stat statOf(const std::string &path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return st;
}

// A process table of one process, as /proc shows it: its stat line and, when `holds` is not
// empty, a descriptor that has that file open.
void fakeProcess(const QString &root, long pid, const std::string &stat, const std::string &holds)
{
    const QString folder = root + "/" + QString::number(pid);
    QVERIFY(QDir().mkpath(folder + "/fd"));
    QFile file(folder + "/stat");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stat.c_str());
    file.close();
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), folder + "/fd/3"));
    if (!holds.empty())
        QVERIFY(QFile::link(QString::fromStdString(holds), folder + "/fd/0"));
}

std::string statLine(long pid, unsigned long ttyNr, long tpgid)
{
    return std::to_string(pid) + " (bash) S 1 " + std::to_string(pid) + " " + std::to_string(pid)
        + " " + std::to_string(ttyNr) + " " + std::to_string(tpgid) + " 4194560 0 0\n";
}

// How a child holds the device: shared, locked (flock, as Veskor does) or in the terminal's
// exclusive mode (TIOCEXCL, which root passes through).
enum class Hold { Shared, Locked, Exclusive };

// A child process (sleep) that has the device open as its standard input, held as asked.
// Killed when the holder goes.
class ChildHolder
{
public:
    ChildHolder(const std::string &path, Hold hold)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || (hold == Hold::Locked && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                || (hold == Hold::Exclusive && ::ioctl(fd, TIOCEXCL) != 0) || ::dup2(fd, 0) != 0)
                ::_exit(1);
            ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
            ::_exit(1);
        }
    }
    ~ChildHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

} // namespace

class TestLinkHolders : public QObject
{
    Q_OBJECT

private slots:
    void procStat_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<long>("session");
        QTest::addColumn<qulonglong>("ttyNr");
        QTest::addColumn<long>("tpgid");
        QTest::newRow("a shell") << "812 (bash) S 800 812 812 34816 901 4194560 0" << true << 812L
                                 << 34816ULL << 901L;
        QTest::newRow("no terminal")
            << "1 (init) S 0 1 1 0 -1 4194560" << true << 1L << 0ULL << -1L;
        // A program may call itself anything, parentheses and the fields' look included.
        QTest::newRow("a name made to mislead")
            << "77 (x) S 1 1 1 34817 5) S 1 77 77 0 -1 0" << true << 77L << 0ULL << -1L;
        QTest::newRow("a large device number, written as a negative int")
            << "9 (a) S 1 9 9 -2147483648 9 0" << true << 9L << 2147483648ULL << 9L;
        QTest::newRow("cut short") << "9 (a) S 1 9" << false << 0L << 0ULL << -1L;
        QTest::newRow("not a stat line") << "" << false << 0L << 0ULL << -1L;
    }
    void procStat()
    {
        QFETCH(QString, line);
        QFETCH(bool, parsed);
        QFETCH(long, session);
        QFETCH(qulonglong, ttyNr);
        QFETCH(long, tpgid);
        ProcStat stat;
        QCOMPARE(parseProcStat(line.toStdString(), stat), parsed);
        if (parsed) {
            QCOMPARE(stat.session, session);
            QCOMPARE(qulonglong(stat.ttyNr), ttyNr);
            QCOMPARE(stat.tpgid, tpgid);
        }
    }

    // The scan's verdict on one process whose terminal number is the device's: only a live
    // terminal that the process really holds is some session's.
    void sessionTerminal_data()
    {
        QTest::addColumn<bool>("sameNumber");
        QTest::addColumn<long>("tpgid");
        QTest::addColumn<QString>("holds"); // "device", "other" or "" (nothing)
        QTest::addColumn<bool>("verdict");
        QTest::newRow("a shell on it") << true << 4242L << "device" << true;
        QTest::newRow("another terminal") << false << 4242L << "device" << false;
        // The number was reused (a closed terminal's, another devpts instance's /dev/pts/N).
        QTest::newRow("same number, another device held") << true << 4242L << "other" << false;
        QTest::newRow("same number, nothing held") << true << 4242L << "" << false;
        QTest::newRow("hung up: no foreground group") << true << -1L << "device" << false;
        QTest::newRow("session ended: foreground group 0") << true << 0L << "device" << false;
    }
    void sessionTerminal()
    {
        QFETCH(bool, sameNumber);
        QFETCH(long, tpgid);
        QFETCH(QString, holds);
        QFETCH(bool, verdict);
        PtyPair pty;
        const struct stat device = statOf(pty.slavePath());
        QTemporaryDir root;
        const unsigned long number = encodeTtyNr(device.st_rdev) + (sameNumber ? 0 : 1);
        const std::string held = holds == "device" ? pty.slavePath()
            : holds == "other"                     ? std::string("/dev/tty")
                                                   : std::string();
        fakeProcess(root.path(), 4242, statLine(4242, number, tpgid), held);
        QCOMPARE(isSessionTerminal(device, root.path().toStdString()), verdict);
    }

    // Whose descriptors the user may not see cannot clear a matching number: the terminal is
    // refused rather than a session risked.
    void sessionTerminalOfAnUnseenProcess()
    {
        if (::geteuid() == 0)
            QSKIP("root sees every process's descriptors; the unprivileged run covers this");
        PtyPair pty;
        const struct stat device = statOf(pty.slavePath());
        QTemporaryDir root;
        fakeProcess(root.path(), 4242, statLine(4242, encodeTtyNr(device.st_rdev), 4242), {});
        QVERIFY(QFile::setPermissions(root.filePath("4242/fd"), QFileDevice::Permissions {}));
        QVERIFY(isSessionTerminal(device, root.path().toStdString()));
        QFile::setPermissions(root.filePath("4242/fd"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }

    // The real process table: a child that has the device open is found by its PID and
    // program, this process is not, and a device nobody else has finds no one.
    void holdersOfADevice()
    {
        PtyPair pty;
        const int own = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(own >= 0);
        const struct stat device = statOf(pty.slavePath());
        QVERIFY(findHolders(device).empty());
        ChildHolder child(pty.slavePath(), Hold::Shared);
        QVERIFY(child.pid() > 0);
        const std::string expected = "sleep (PID " + std::to_string(child.pid()) + ")";
        QTRY_COMPARE(describeHolders(findHolders(device)), expected);
        ::close(own);
    }

    void deviceIdentity()
    {
        PtyPair a;
        PtyPair b;
        const struct stat null = statOf("/dev/null");
        QVERIFY(sameDevice(null, statOf("/dev/null")));
        QVERIFY(sameDevice(statOf(a.slavePath()), statOf(a.slavePath())));
        QVERIFY(!sameDevice(statOf(a.slavePath()), statOf(b.slavePath())));
        QVERIFY(!sameDevice(null, statOf(a.slavePath())));
        // Another node of the same device number is the same device, except a pseudo-terminal,
        // whose number another devpts instance gives to a terminal of its own.
        struct stat copy = null;
        copy.st_ino += 1;
        QVERIFY(sameDevice(null, copy));
        struct stat otherInstance = statOf(a.slavePath());
        otherInstance.st_dev += 1;
        QVERIFY(!sameDevice(statOf(a.slavePath()), otherInstance));
    }

    // The advice for a refused open, from the device's owner and mode (files stand in for
    // devices: only stat is asked). A group is suggested only when it may read and write the
    // device, and never root's. %u and %g stand for the file's owner and group.
    void permissionAdvice_data()
    {
        QTest::addColumn<bool>("rootOwned");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QString>("advice");
        QTest::newRow("root:root 0600")
            << true << 0600u << "It is owned by root:root, mode 0600: only its owner can open it.";
        QTest::newRow("root:root 0660")
            << true << 0660u
            << "It is owned by root:root, mode 0660: only its owner and the group 'root' can "
               "open it.";
        QTest::newRow("the group may read and write")
            << false << 0660u
            << "Join the group that owns it ('%g') with: sudo usermod -aG %g $USER, then log out "
               "and in again.";
        QTest::newRow("only the group may")
            << false << 0060u << "Join the group that owns it ('%g') with: sudo usermod -aG %g";
        QTest::newRow("the group may only read")
            << false << 0640u << "It is owned by %u:%g, mode 0640: only its owner can open it.";
        QTest::newRow("the group may only write (a terminal)")
            << false << 0620u << "It is owned by %u:%g, mode 0620: only its owner can open it.";
        QTest::newRow("no one may")
            << false << 0000u << "It is owned by %u:%g, mode 0000: only root can open it.";
        QTest::newRow("everyone may")
            << false << 0666u
            << "It is owned by %u:%g, mode 0666: everyone may open it, so the refusal comes from "
               "elsewhere";
    }
    void permissionAdvice()
    {
        QFETCH(bool, rootOwned);
        QFETCH(uint, mode);
        QFETCH(QString, advice);
        if (rootOwned && ::geteuid() != 0)
            QSKIP("only root can give a file to root; the root run covers this");
        QTemporaryDir dir;
        const std::string path = dir.filePath("ttyUSB0").toStdString();
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (::geteuid() == 0) {
            // Root's own group is never suggested: the file goes to another group for the rows
            // that are about an ordinary one.
            const gid_t gid = rootOwned ? 0 : groupNamed("dialout").value_or(65534);
            QCOMPARE(::chown(path.c_str(), 0, gid), 0);
        }
        QCOMPARE(::chmod(path.c_str(), mode), 0);
        const struct stat st = statOf(path);
        advice.replace("%u", nameOf(::getpwuid_r, st.st_uid, &passwd::pw_name));
        advice.replace("%g", nameOf(::getgrgid_r, st.st_gid, &group::gr_name));

        PortFailure failure;
        failure.failure = Failure::PermissionDenied;
        failure.path = path;
        readAccess(path, failure);
        const QString text = QString::fromStdString(describe(failure));
        QVERIFY2(
            text.startsWith(QString::fromStdString("Cannot open " + path + ": permission denied. "))
                && text.contains(advice),
            qPrintable(text));
        if (!advice.contains("usermod"))
            QVERIFY2(!text.contains("usermod"), qPrintable(text));
    }

    // Another program that has the port open, not exclusively, gets replies meant for us: the
    // connection says so in one line naming it. One that holds it exclusively is named in the
    // refusal.
    void otherHoldersAreNamed_data()
    {
        QTest::addColumn<int>("hold");
        QTest::newRow("shared") << int(Hold::Shared);
        QTest::newRow("locked") << int(Hold::Locked);
        QTest::newRow("exclusive mode") << int(Hold::Exclusive);
    }
    void otherHoldersAreNamed()
    {
        QFETCH(int, hold);
        LinkFixture f;
        ChildHolder child(f.device.slavePath(), Hold(hold));
        QVERIFY(child.pid() > 0);
        const std::string named = "sleep (PID " + std::to_string(child.pid()) + ")";
        QTRY_COMPARE(describeHolders(findHolders(statOf(f.device.slavePath()))), named);
        // Root opens a terminal in exclusive mode all the same; a user is refused by the kernel.
        const bool refused
            = Hold(hold) == Hold::Locked || (Hold(hold) == Hold::Exclusive && ::geteuid() != 0);
        if (refused) {
            const std::string cause
                = Hold(hold) == Hold::Exclusive ? " (" + errorText(EBUSY) + ")" : std::string();
            QCOMPARE(int(f.link.OpenPort(f.device.slavePath())), int(OpenResult::CannotOpen));
            QCOMPARE(f.link.OpenFailureText(),
                     "Cannot open " + f.device.slavePath() + ": busy, held by another program"
                         + cause + ": " + named + ". Close that program or pick another port.");
            return;
        }
        QVERIFY(f.open());
        QCOMPARE(f.events.lines,
                 std::vector<std::string> {f.device.slavePath()
                                           + " is open in other programs too: " + named
                                           + "; the gateway's replies may go to them instead"});
        f.send(bytes({0x1B}));
        QVERIFY(f.waitForLines(2));
        QCOMPARE(f.events.lines.size(), std::size_t(2)); // said once, not with every frame
    }

    // The built-in gateway's pseudo-terminal is the program's own: however the process table
    // reads, it is never refused as a session's terminal.
    void ownPseudoTerminalIsNoSessionTerminal()
    {
        LinkFixture f;
        const int fd = ::open(f.device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            if (::ioctl(fd, TIOCSCTTY, 0) != 0)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(fd);
        QTRY_VERIFY([&] {
            pid_t sid = 0;
            return ::ioctl(f.device.master(), TIOCGSID, &sid) == 0 && sid == child;
        }());
        QCOMPARE(int(f.link.OpenPort(f.device.slavePath())), int(OpenResult::CannotOpen));
        QCOMPARE(int(f.link.OpenPort(f.device.slavePath(), DeviceOrigin::OwnPseudoTerminal)),
                 int(OpenResult::Opened));
        f.link.ClosePort();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // Nothing could be read about it: no advice is made up.
    void permissionAdviceWithoutStat()
    {
        PortFailure failure;
        failure.failure = Failure::PermissionDenied;
        failure.path = "/nonexistent/ttyUSB0";
        readAccess(failure.path, failure);
        QCOMPARE(describe(failure), "Cannot open /nonexistent/ttyUSB0: permission denied.");
    }
};

QTEST_APPLESS_MAIN(TestLinkHolders)
#include "test_link_holders.moc"
