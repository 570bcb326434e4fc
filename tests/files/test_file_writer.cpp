// Writing a file the user named: a new name, a file replaced, a link, a device; a write that
// fails changes nothing; the kernel, not the writer, decides whether a link is followed and
// a file may be written.
#include "../support/file_size_limit.h"
#include "fd/error_text.h"
#include "files/file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using veskor::files::FileWriter;
using veskor::files::hiddenFromExistenceCheck;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool put(const QString &path, const QByteArray &text, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return permissions == QFile::Permissions {} || file.setPermissions(permissions);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

bool writeAll(FileWriter &writer, const std::string &path, const QByteArray &text)
{
    return writer.open(path) && writer.write(text.constData(), std::size_t(text.size()))
        && writer.commit();
}

mode_t umaskNow()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

constexpr uid_t kOrdinaryUser = 65534; // nobody
constexpr uid_t kOtherUser = 1; // daemon: owns the planted link

} // namespace

class TestFileWriter : public QObject
{
    Q_OBJECT

private slots:
    // What stands at the name decides how it is written; the name ends up with the text.
    void writesWhatTheNameIs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::newRow("new file") << "new" << int(FileWriter::Mode::NewFile);
        QTest::newRow("file replaced") << "file" << int(FileWriter::Mode::Replacing);
        QTest::newRow("private file replaced") << "private" << int(FileWriter::Mode::Replacing);
        QTest::newRow("link to a file") << "link" << int(FileWriter::Mode::Replacing);
        QTest::newRow("link to nothing") << "dangling" << int(FileWriter::Mode::NewFile);
        QTest::newRow("device") << "device" << int(FileWriter::Mode::InPlace);
    }
    void writesWhatTheNameIs()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QVERIFY(dir.isValid() && elsewhere.isValid());
        QString path = dir.filePath("log.txt");
        const QString target = elsewhere.filePath("target.txt");
        struct stat before
        {
        };
        if (kind == "file" || kind == "private") {
            QVERIFY(put(path, "old text, longer than the new one",
                        kind == "private" ? QFile::ReadOwner | QFile::WriteOwner
                                          : QFile::Permissions {}));
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        } else if (kind == "link") {
            QVERIFY(put(target, "old text"));
            QVERIFY(QFile::link(target, path));
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(target, path));
        } else if (kind == "device") {
            path = "/dev/null";
        }

        FileWriter writer;
        QVERIFY2(writer.open(path.toStdString()), writer.errorText().c_str());
        QCOMPARE(int(writer.mode()), mode);
        QVERIFY(writer.write("new text\n", 9));
        QVERIFY2(writer.commit(), writer.errorText().c_str());
        QVERIFY(!writer.isOpen());

        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        if (kind == "device") {
            QVERIFY(S_ISCHR(after.st_mode));
            return;
        }
        QCOMPARE(contents(path), QByteArray("new text\n"));
        QCOMPARE(entries(dir.path()), QStringList {"log.txt"});
        if (kind == "new")
            QCOMPARE(after.st_mode & 0777, 0666 & ~umaskNow());
        if (kind == "file" || kind == "private") {
            QVERIFY(after.st_ino != before.st_ino); // a new file took the name
            QCOMPARE(after.st_mode & 0777, before.st_mode & 0777);
        }
        if (kind == "link" || kind == "dangling") {
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(contents(target), QByteArray("new text\n"));
            QCOMPARE(entries(elsewhere.path()), QStringList {"target.txt"});
        }
    }

    // A write cut short (a file size limit, as a full disk would) or given up leaves the file
    // that was there as it was and nothing of ours beside it; a new file goes again.
    void aFailedWriteChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sizeLimit");
        QTest::newRow("over a file, too large") << "file" << true;
        QTest::newRow("through a link, too large") << "link" << true;
        QTest::newRow("new file, too large") << "new" << true;
        QTest::newRow("through a link to nothing, too large") << "dangling" << true;
        QTest::newRow("over a file, given up") << "file" << false;
        QTest::newRow("new file, given up") << "new" << false;
    }
    void aFailedWriteChangesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, sizeLimit);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QVERIFY(dir.isValid() && elsewhere.isValid());
        const QString path = dir.filePath("keep.txt");
        const QString target = elsewhere.filePath("target.txt");
        const QByteArray kept(qsizetype {480} * 1024, 'k');
        if (kind == "file")
            QVERIFY(put(path, kept));
        if (kind == "link") {
            QVERIFY(put(target, kept));
            QVERIFY(QFile::link(target, path));
        }
        if (kind == "dangling")
            QVERIFY(QFile::link(target, path));

        FileSizeLimit limit;
        const QByteArray text(qsizetype {1024} * 1024, 'n');
        {
            FileWriter writer;
            QVERIFY2(writer.open(path.toStdString()), writer.errorText().c_str());
            if (sizeLimit) {
                QVERIFY(limit.set(rlim_t {64} * 1024));
                QVERIFY(!writer.write(text.constData(), std::size_t(text.size())));
                QCOMPARE(writer.error(), EFBIG);
                QCOMPARE(writer.errorText(), veskor::errorText(EFBIG));
                QVERIFY(!writer.commit());
            } else {
                QVERIFY(writer.write(text.constData(), std::size_t(text.size())));
            }
        }
        if (kind == "new") {
            QVERIFY(entries(dir.path()).isEmpty());
            return;
        }
        if (kind == "dangling") { // the file made through the link goes, the link stays
            QCOMPARE(entries(dir.path()), QStringList {"keep.txt"});
            QVERIFY(entries(elsewhere.path()).isEmpty());
            return;
        }
        QVERIFY(contents(kind == "link" ? target : path) == kept);
        QCOMPARE(entries(dir.path()), QStringList {"keep.txt"});
        QCOMPARE(entries(elsewhere.path()),
                 QStringList(kind == "link" ? QStringList {"target.txt"} : QStringList {}));
        if (kind == "link")
            QVERIFY(QFileInfo(path).isSymLink());
    }

    // The writer follows a name exactly as far as the kernel lets an ordinary user's plain
    // open(2) follow it: the test's own open is the judge. A read-only file, and a link to one,
    // must not be replaced by a file renamed over it; a link planted in a sticky world-writable
    // folder by another user is refused where fs.protected_symlinks is on (and followed, as
    // the kernel does, where it is off). Run as an ordinary user: as root, in a child that
    // becomes nobody, and the planted link belongs to another user still.
    void opensAsTheKernelAllows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only file") << "read-only";
        QTest::newRow("link to a read-only file") << "link to read-only";
        QTest::newRow("link planted in a sticky folder") << "planted";
    }
    void opensAsTheKernelAllows()
    {
        QFETCH(QString, kind);
        const bool root = ::geteuid() == 0;
        const uid_t user = root ? kOrdinaryUser : ::geteuid();
        // Folders an ordinary user reaches: the shared one sticky and world-writable, as /tmp.
        QTemporaryDir base(QDir::tempPath() + "/veskor-writer-XXXXXX");
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(), QFile::Permissions(0x7755)));
        const QString shared = base.filePath("shared");
        const QString own = base.filePath("own");
        QVERIFY(QDir().mkdir(shared) && QDir().mkdir(own));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0755), 0);
        if (root)
            QCOMPARE(::chown(QFile::encodeName(own).constData(), user, user), 0);

        const QString path = shared + "/log.txt";
        const QString target = own + "/victim.txt";
        const QByteArray kept = "the victim's text\n";
        QVERIFY(put(target, kept));
        if (root)
            QCOMPARE(::chown(QFile::encodeName(target).constData(), user, user), 0);
        QString named = path;
        if (kind == "read-only") {
            named = target;
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
        } else {
            if (kind == "link to read-only")
                QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
            QVERIFY(QFile::link(target, path));
            if (root && kind == "planted")
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        }

        const std::string name = named.toStdString();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (root && (::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(3);
            const int judge = ::open(name.c_str(), O_WRONLY | O_NOCTTY);
            const int judged = errno;
            if (judge >= 0)
                ::close(judge);
            FileWriter writer;
            const bool written = writeAll(writer, name, "new text\n");
            if (judge >= 0)
                ::_exit(written ? 10 : 1);
            ::_exit(!written && writer.error() == judged ? 11 : 2);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        const int verdict = WEXITSTATUS(status);
        QVERIFY2(verdict == 10 || verdict == 11,
                 qPrintable(QString("the writer and the kernel disagree (%1)").arg(verdict)));
        if (verdict == 10) { // allowed: written through the link, the link left a link
            QCOMPARE(contents(target), QByteArray("new text\n"));
            QCOMPARE(QFileInfo(path).isSymLink(), kind != "read-only");
        } else { // refused: everything as it was
            QCOMPARE(contents(target), kept);
            QCOMPARE(entries(own), QStringList {"victim.txt"});
            QCOMPARE(entries(shared),
                     QStringList(kind == "read-only" ? QStringList {} : QStringList {"log.txt"}));
        }
        // An ordinary user may not write a read-only file: that case is always refused.
        if (kind != "planted")
            QCOMPARE(verdict, 11);
    }

    // Names a file dialog cannot see behind (it follows links) although something stands there.
    void hiddenFromExistenceCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("a link to a file") << "link" << false;
        QTest::newRow("a link to nothing") << "dangling" << true;
        QTest::newRow("a loop of links") << "loop" << true;
    }
    void hiddenFromExistenceCheck()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hidden);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("log.txt");
        if (kind == "file")
            QVERIFY(put(path, "x"));
        if (kind == "link") {
            QVERIFY(put(dir.filePath("other"), "x"));
            QVERIFY(QFile::link(dir.filePath("other"), path));
        }
        if (kind == "dangling")
            QVERIFY(QFile::link(dir.filePath("missing"), path));
        if (kind == "loop")
            QVERIFY(QFile::link(path, path));
        QCOMPARE(::veskor::files::hiddenFromExistenceCheck(path.toStdString()), hidden);
    }
};

QTEST_APPLESS_MAIN(TestFileWriter)
#include "test_file_writer.moc"
