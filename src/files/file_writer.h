#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace veskor::files {

// Writes a file the user named, so that the user's choice and the system's protections decide
// what is written, and a write that fails leaves nothing changed:
//  - The name is opened as given: the kernel follows its links, with the checks it applies
//    to every program (permissions, fs.protected_symlinks and fs.protected_regular), at the
//    moment of the writing. Nothing here resolves a link or a path first.
//  - A name that does not exist yet becomes a new file (never over a file that appears
//    meanwhile), removed again if the writing fails; so does the file a link to nothing leads
//    to, made through it as a shell would.
//  - An existing regular file of ours, once the kernel lets us open it for writing, is
//    replaced as a whole: the text goes to a new file beside it (in the folder of the file
//    opened) that takes its name and its permissions only when everything is written and on
//    disk. Until then, and for ever if anything fails, the old file stays as it was. A file
//    of another owner, one with other names (hard links), or one in a folder where no file
//    can be made beside it is written in place instead: replacing it would give it another
//    owner, part it from its other names, or not be possible at all.
//  - Anything else that can be opened for writing (a device such as /dev/null, a FIFO) is
//    written in place, as a program writing to it would.
// Whether an existing file may be replaced is the caller's question to the user; see
// hiddenFromExistenceCheck().
class FileWriter
{
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // False, with error() and errorText() saying why, when the name cannot be written.
    bool open(const std::string &path);
    // Writes all of `size` bytes; false once anything failed (later calls write nothing).
    bool write(const char *data, std::size_t size);
    // Puts what was written in place, once it is on the disk (for a large file that takes a
    // while: a gigabyte took a second here); false, and nothing changed, when that fails.
    bool commit();
    // Gives up: a new file goes, a replaced file stays as it was. Done by the destructor too.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }
    // Why it failed, in words for the user ("No space left on device").
    std::string errorText() const;
    // What is written now: the name itself, or the file beside it that is to take its name.
    enum class Mode { Closed, NewFile, Replacing, InPlace };
    Mode mode() const { return m_mode; }
    // The file written while replacing; empty otherwise.
    const std::string &temporaryPath() const { return m_temporary; }

private:
    bool fail(int error, std::string why = {});
    bool openReplacement(int target, const struct stat &opened, const std::string &path,
                         bool viaLink);
    bool writeInPlace(int target, bool truncate);
    void closeFd();

    int m_fd = -1;
    int m_folder = -1; // the folder of a file replaced, for the rename
    Mode m_mode = Mode::Closed;
    std::string m_path;
    std::string m_name; // of the file replaced, inside m_folder
    std::string m_temporary; // inside m_folder
    std::string m_temporaryName;
    unsigned m_permissions = 0; // of the file replaced, for the one that replaces it
    dev_t m_newDevice = 0; // the new file made, so that only it is ever removed
    ino_t m_newInode = 0;
    int m_error = 0;
    std::string m_why;
};

// Whether something stands at `path` that following its links cannot see: a link to nothing,
// a link the kernel refuses to follow (fs.protected_symlinks), a loop of links. A file dialog
// asks before replacing a file only when it sees one, so such a name needs a question of its
// own before it is written.
bool hiddenFromExistenceCheck(const std::string &path);

} // namespace veskor::files
