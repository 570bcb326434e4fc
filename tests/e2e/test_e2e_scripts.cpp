// "Allow Scripts": the real window serves the scripting protocol on its socket. A script's
// command goes the way a button's does (the log, the control its reply decodes into); another
// user's process is refused; the socket is there only while the item is checked.
#include "app/log_view.h"
#include "app/script_socket.h"
#include "e2e_fixture.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace veskor;

namespace {

constexpr int kWaitMs = 5000; // a bound for a failure, never an expected duration

// The answer to one request on `socket`, the window's event loop running meanwhile.
QJsonObject call(QLocalSocket &socket, const QByteArray &request)
{
    // The newline ends the request, since the protocol is one JSON object per line in each
    // direction.
    socket.write(request + '\n');
    QByteArray line;
    // The wait's outcome is dropped on purpose: after a timeout `line` is still empty, fromJson()
    // yields a null document and the caller gets an empty object, so its comparison of an expected
    // value fails.
    [[maybe_unused]] const bool came = QTest::qWaitFor(
        [&] {
            // A reply may arrive in pieces; nothing is taken until its newline is there, so the
            // parser never sees half an object.
            if (socket.canReadLine())
                line = socket.readLine();
            return !line.isEmpty();
        },
        kWaitMs);
    return QJsonDocument::fromJson(line).object();
}

} // namespace

// Each test builds its own E2eFixture, so the item starts unchecked every time and no socket is
// carried over from one test to the next.
class TestE2eScripts : public QObject
{
    Q_OBJECT

private slots:
    void itemIsOffAtStartAfterTheMenus()
    {
        E2eFixture f;
        const QList<QAction *> menus = f.form().menuBar()->actions();
        QCOMPARE(menus.size(), 5);
        QCOMPARE(menus[2]->text(), QString("Hardware"));
        QCOMPARE(menus[4]->text(), QString("Scripts"));
        QVERIFY(f.form().AllowScripts1->isCheckable());
        QVERIFY(!f.form().AllowScripts1->isChecked());
        QVERIFY(!f.form().scriptSocket());
    }

    void aScriptsCommandShowsAsAButtonsDoes()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        // Triggering the checkable item toggles it; the socket must exist as soon as trigger()
        // returns, as the next line looks without waiting.
        f.form().AllowScripts1->trigger();
        QVERIFY(f.form().scriptSocket());
        const QString path = f.form().scriptSocket()->path();
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits of st_mode and leaves the permissions: read and write
        // for the owner, nothing for group or others.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(kWaitMs));
        const QJsonObject described
            = call(socket, R"({"jsonrpc":"2.0","id":1,"method":"describe"})");
        QCOMPARE(described.value("result").toObject().value("server").toString(),
                 QString("window"));
        QVERIFY(described.value("result").toObject().value("connected").toBool());
        // The order matters: port B's direction is set, then its level, and only then are the pins
        // read. Each call() waits for its answer before the next request goes out, and the read
        // below checks the outcome of both.
        call(
            socket,
            R"({"jsonrpc":"2.0","id":2,"method":"command","params":{"name":"cmdSetDdrB","args":"FF"}})");
        call(
            socket,
            R"({"jsonrpc":"2.0","id":3,"method":"command","params":{"name":"cmdSetPortB","args":"5A"}})");
        const QJsonObject read = call(
            socket,
            R"({"jsonrpc":"2.0","id":4,"method":"command","params":{"name":"cmdReadPinB"}})");
        // Arguments travel as hex text, the decoded value as a JSON number: "5A" was written, 90
        // comes back.
        QCOMPARE(read.value("result").toObject().value("decoded"), QJsonValue(0x5A));
        // The log has the frame and its reply; the PIN field shows the byte.
        QVERIFY2(f.log().join('\n').contains("17"), qPrintable(f.log().join('\n')));
        // 0x5A is 0101 1010 in binary. The field is polled, as it need not be updated by the time
        // the script has its answer.
        QTRY_COMPARE(f.find<QLineEdit>("MaskEdit9")->text(), QString("0b01011010"));
        QVERIFY(f.boxes.isEmpty());

        f.form().AllowScripts1->trigger();
        QVERIFY(!f.form().scriptSocket());
        QVERIFY(!QFile::exists(path));
        // The client hears of the closing only through the event loop, so its state is polled.
        QTRY_VERIFY(socket.state() == QLocalSocket::UnconnectedState);
    }

    void anotherUsersProcessIsRefused()
    {
        E2eFixture f;
        f.form().AllowScripts1->trigger();
        QVERIFY(f.form().scriptSocket());
        // The peer's uid is the kernel's word (SO_PEERCRED); as every process of this test is
        // ours, the window is told to serve another user instead.
        f.form().scriptSocket()->setAllowedUid(::geteuid() + 1);
        QLocalSocket socket;
        socket.connectToServer(f.form().scriptSocket()->path());
        QVERIFY(socket.waitForConnected(kWaitMs));
        // Written directly, as call() would sit out its whole timeout for an answer that must not
        // come. The newline is a separate literal because a raw string does not process escapes.
        socket.write(R"({"jsonrpc":"2.0","id":1,"method":"describe"})"
                     "\n");
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QLocalSocket::UnconnectedState, kWaitMs);
        QVERIFY(!socket.canReadLine());
        QCOMPARE(f.form().scriptSocket()->connections(), std::size_t(0));
    }

    void theSocketsFolderMustBeOursAlone_data()
    {
        QTest::addColumn<QString>("make");
        QTest::newRow("a link") << "link";
        QTest::newRow("open to others") << "0755";
        QTest::newRow("a file") << "file";
    }

    void theSocketsFolderMustBeOursAlone()
    {
        QFETCH(QString, make);
        QTemporaryDir runtime;
        const QByteArray folder = QFile::encodeName(runtime.filePath("veskor"));
        // The link leads to a real directory of this user, so a check that followed links would
        // see nothing but a folder.
        if (make == "link")
            QCOMPARE(::symlink(QFile::encodeName(runtime.path()).constData(), folder.constData()),
                     0);
        else if (make == "0755")
            QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        else
            QVERIFY(QFile(runtime.filePath("veskor")).open(QIODevice::WriteOnly));
        // Put back before the first check that follows the change: a failing QVERIFY returns from
        // the function at once and would leave later tests with a deleted runtime folder. For the
        // same reason the outcomes are first kept in locals.
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QString why;
        const QString found = ScriptSocket::folder(why);
        E2eFixture f;
        f.form().AllowScripts1->trigger();
        const bool served = f.form().scriptSocket() != nullptr;
        const bool checked = f.form().AllowScripts1->isChecked();
        if (before.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", before);
        QVERIFY(found.isEmpty());
        QVERIFY2(why.contains("not a private folder"), qPrintable(why));
        // The item stays unchecked and the log says why.
        QVERIFY(!served);
        // trigger() had checked the item, so the window must have unchecked it again when serving
        // failed.
        QVERIFY(!checked);
        QVERIFY(f.form().Memo1->toPlainText().contains("Scripts cannot be served"));
    }

    void aClientGoneMidCallLeavesTheSession()
    {
        E2eFixture f;
        QVERIFY(f.connect());
        f.form().AllowScripts1->trigger();
        {
            // The inner scope destroys the client right after its request, without reading an
            // answer.
            QLocalSocket socket;
            socket.connectToServer(f.form().scriptSocket()->path());
            QVERIFY(socket.waitForConnected(kWaitMs));
            socket.write(
                R"({"jsonrpc":"2.0","id":1,"method":"send","params":{"frame":"FF","timeout_ms":200}})"
                "\n");
            QVERIFY(socket.waitForBytesWritten(kWaitMs));
            // Waits until the window has counted the client; otherwise the wait for 0 below could
            // succeed before the connection was even accepted.
            QTRY_VERIFY(f.form().scriptSocket()->connections() == 1);
        }
        QTRY_VERIFY(f.form().scriptSocket()->connections() == 0);
        QLocalSocket again;
        again.connectToServer(f.form().scriptSocket()->path());
        QVERIFY(again.waitForConnected(kWaitMs));
        // A second client gets a real reply from the gateway, so the departed one has blocked
        // neither the socket nor the link.
        const QJsonObject sent
            = call(again, R"({"jsonrpc":"2.0","id":2,"method":"send","params":{"frame":"1B"}})");
        QCOMPARE(sent.value("result").toObject().value("reply"), QJsonValue("01 00"));
        QCOMPARE(f.form().Button1->text(), QString("Disconnect"));
    }
};

QTEST_MAIN(TestE2eScripts)
#include "test_e2e_scripts.moc"
