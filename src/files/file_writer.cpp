#include "file_writer.h"

#include "fd/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace veskor::files {

namespace {

constexpr int kWriteFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
// Read and write for all, less the umask: the mode every new file of a program gets.
constexpr mode_t kNewFileMode = 0666;

std::string randomSuffix()
{
    static constexpr char kLetters[]
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 generator {std::random_device {}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(8, ' ');
    for (char &c : suffix)
        c = kLetters[pick(generator)];
    return suffix;
}

// The name the kernel knows an open file by, its links followed.
std::optional<std::string> openedName(int fd)
{
    char name[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), name, sizeof name);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name || name[0] != '/')
        return std::nullopt;
    return std::string(name, static_cast<std::size_t>(n));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FileWriter::~FileWriter()
{
    discard();
}

bool FileWriter::fail(int error, std::string why)
{
    discard();
    m_error = error;
    m_why = std::move(why);
    return false;
}

std::string FileWriter::errorText() const
{
    if (m_error == 0)
        return {};
    std::string text = veskor::errorText(m_error);
    if (!m_why.empty())
        text += " (" + m_why + ")";
    return text;
}

bool FileWriter::open(const std::string &path)
{
    discard();
    m_error = 0;
    m_why.clear();
    m_path = path;
    struct stat entry
    {
    };
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno != ENOENT)
            return fail(errno);
        // O_EXCL: never through a link, never over a file made meanwhile.
        const int fd = ::open(path.c_str(), kWriteFlags | O_CREAT | O_EXCL, kNewFileMode);
        if (fd < 0) {
            const int error = errno;
            return fail(error, error == EEXIST ? "made by another program meanwhile" : "");
        }
        struct stat made
        {
        };
        ::fstat(fd, &made);
        m_fd = fd;
        m_newDevice = made.st_dev;
        m_newInode = made.st_ino;
        m_mode = Mode::NewFile;
        return true;
    }
    // Opened as a shell's "> NAME" opens it: the kernel follows the links and checks that we
    // may write, with its protections for shared folders (fs.protected_symlinks, and for
    // O_CREAT fs.protected_regular and fs.protected_fifos). Not blocking: a FIFO without a
    // reader is refused rather than waited for.
    struct stat linked
    {
    };
    const bool dangling
        = S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &linked) != 0 && errno == ENOENT;
    const int target = ::open(path.c_str(), kWriteFlags | O_CREAT | O_NONBLOCK, kNewFileMode);
    if (target < 0) {
        const int error = errno;
        if (error == ENXIO && S_ISFIFO(entry.st_mode))
            return fail(error, "a FIFO that no program reads");
        return fail(error);
    }
    struct stat opened
    {
    };
    if (::fstat(target, &opened) != 0) {
        const int error = errno;
        ::close(target);
        return fail(error);
    }
    if (!S_ISREG(opened.st_mode))
        return writeInPlace(target, false);
    if (dangling) {
        // Made here, through a link to nothing: a new file, which goes again if the writing
        // fails.
        m_path = openedName(target).value_or(path);
        m_fd = target;
        m_newDevice = opened.st_dev;
        m_newInode = opened.st_ino;
        m_mode = Mode::NewFile;
        return true;
    }
    // Replacing would give the file another owner, or part it from its other names.
    if (opened.st_uid != ::geteuid() || opened.st_nlink != 1)
        return writeInPlace(target, true);
    return openReplacement(target, opened, path, S_ISLNK(entry.st_mode));
}

bool FileWriter::writeInPlace(int target, bool truncate)
{
    if (truncate && ::ftruncate(target, 0) != 0) {
        const int error = errno;
        ::close(target);
        return fail(error);
    }
    const int flags = ::fcntl(target, F_GETFL);
    if (flags >= 0)
        ::fcntl(target, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = target;
    m_mode = Mode::InPlace;
    return true;
}

bool FileWriter::openReplacement(int target, const struct stat &opened, const std::string &path,
                                 bool viaLink)
{
    // The file the kernel opened, by the name the kernel knows it by: through a link, the
    // new file must stand beside the file linked to, so the link keeps leading to the log.
    std::string file = path;
    if (viaLink) {
        const std::optional<std::string> name = openedName(target);
        if (!name)
            return writeInPlace(target, true);
        file = *name;
    }
    const std::size_t slash = file.rfind('/');
    const std::string folder
        = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat there
    {
    };
    // The folder must hold the very file opened: the name is renamed over by folder and name,
    // so a folder swapped meanwhile must not send the new file elsewhere.
    if (dir < 0 || ::fstatat(dir, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(there, opened)) {
        if (dir >= 0)
            ::close(dir);
        return writeInPlace(target, true);
    }
    const bool shortName = base.size() + 10 <= NAME_MAX;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name
            = (shortName ? "." + base + "." : std::string(".veskor-save.")) + randomSuffix();
        // Readable by no one more than the file it replaces, while it is being written.
        const int fd = ::openat(dir, name.c_str(), kWriteFlags | O_CREAT | O_EXCL,
                                opened.st_mode & kNewFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            // No file can be made beside it (a folder we may not write): as a program
            // writing to it would.
            ::close(dir);
            return writeInPlace(target, true);
        }
        ::close(target);
        m_fd = fd;
        m_folder = dir;
        m_name = base;
        m_temporaryName = name;
        m_temporary = (folder == "/" ? "" : folder) + "/" + name;
        m_permissions = static_cast<unsigned>(opened.st_mode & 07777);
        m_mode = Mode::Replacing;
        return true;
    }
    ::close(dir);
    ::close(target);
    return fail(EEXIST, "no free name for a file beside it");
}

bool FileWriter::write(const char *data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            return fail(error);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileWriter::commit()
{
    if (m_fd < 0)
        return false;
    // A file must be on disk before it takes the old one's name, and a full disk may show only
    // here; a device or a FIFO has nothing to flush.
    if (::fsync(m_fd) != 0 && (m_mode != Mode::InPlace || (errno != EINVAL && errno != EROFS)))
        return fail(errno);
    if (m_mode == Mode::Replacing) {
        // The old file's permissions before its name: its readers stay who they were.
        if (::fchmod(m_fd, static_cast<mode_t>(m_permissions)) != 0)
            return fail(errno);
        if (::renameat(m_folder, m_temporaryName.c_str(), m_folder, m_name.c_str()) != 0)
            return fail(errno);
        m_temporaryName.clear();
    }
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0 && m_mode != Mode::Replacing)
        return fail(errno);
    closeFd();
    return true;
}

void FileWriter::closeFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    m_temporary.clear();
    m_temporaryName.clear();
    m_mode = Mode::Closed;
}

void FileWriter::discard()
{
    if (m_mode == Mode::Replacing && !m_temporaryName.empty())
        ::unlinkat(m_folder, m_temporaryName.c_str(), 0);
    if (m_mode == Mode::NewFile) {
        // Only the file made here: whatever took its name meanwhile stays.
        struct stat there
        {
        };
        if (::lstat(m_path.c_str(), &there) == 0 && there.st_dev == m_newDevice
            && there.st_ino == m_newInode)
            ::unlink(m_path.c_str());
    }
    closeFd();
}

bool hiddenFromExistenceCheck(const std::string &path)
{
    struct stat entry
    {
    };
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return false;
    return ::stat(path.c_str(), &entry) != 0;
}

} // namespace veskor::files
