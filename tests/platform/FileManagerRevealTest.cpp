#include "platform/FileManagerReveal.h"
#include "connection/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

using namespace parlor;

namespace
{

// A file manager on the test's own bus: it notes what it was asked to show.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// A private session bus for the whole test program: the reveal talks to the session bus, which
// Qt connects to once per process, so the address is set before the first test uses it.
class PrivateBus
{
public:
    PrivateBus()
    {
        daemon.start("dbus-daemon", { "--session", "--nofork", "--print-address" });
        if (daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

PrivateBus& privateBus()
{
    static PrivateBus bus;
    return bus;
}

TEST(FileManagerReveal, AsksTheFileManagerToShowTheItemAndOpensTheFolderWithoutOne)
{
    ASSERT_FALSE(privateBus().address.isEmpty()) << "dbus-daemon gave no address within 10 s";
    QTemporaryDir temporary;
    const QString file = temporary.path() + "/Saved recording #1.mp4";
    QStringList opened;
    const auto openFolder = [&](const QString& folder) { opened.append(folder); };

    // No file manager on the bus yet: the folder is opened instead.
    revealInFileManager(file, openFolder);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }, 10000))
        << "the folder was not opened within 10 s although no file manager answers";
    EXPECT_EQ(opened, QStringList { QDir(temporary.path()).absolutePath() });

    QDBusConnection standInBus = QDBusConnection::connectToBus(privateBus().address, "file-manager-stand-in");
    FileManagerStandIn standIn;
    ASSERT_TRUE(standInBus.registerObject(
        "/org/freedesktop/FileManager1", &standIn, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(standInBus.registerService("org.freedesktop.FileManager1"));

    opened.clear();
    revealInFileManager(file, openFolder);
    ASSERT_TRUE(test::waitUntil([&] { return !standIn.shown.isEmpty(); }, 10000))
        << "the file manager was not asked within 10 s";
    EXPECT_EQ(standIn.shown, QStringList { QUrl::fromLocalFile(file).toString() });
    test::drainEvents();
    EXPECT_TRUE(opened.isEmpty());
    standInBus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("file-manager-stand-in");
}

// The desktop's launcher, xdg-open, stands in as a script on PATH: it notes the folder it was
// given and the signals it was started with blocked, and exits as told, as xdg-open exits 3 or 4
// when no program takes folders. The script is Python's: the shell clears its blocked signals as
// it starts, and a launcher or file manager that is a program of its own would keep them.
TEST(FileManagerReveal, OpeningAFolderReportsWhetherTheLauncherOpenedIt)
{
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    for (const int exitCode : { 0, 3, 4 }) {
        SCOPED_TRACE(exitCode);
        QFile launcher(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly | QIODevice::Truncate));
        launcher.write(
            QByteArray(
                "#!/usr/bin/python3\nimport sys\nopen(sys.argv[0] + '-asked', 'w').write(sys.argv[1])\n"
                "status = open('/proc/self/status').read().splitlines()\n"
                "open(sys.argv[0] + '-blocked', 'w').write([l for l in status if "
                "l.startswith('SigBlk')][0])\nsys.exit(")
            + QByteArray::number(exitCode) + ")\n");
        launcher.close();
        launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);

        std::optional<bool> opened;
        int calls = 0;
        // The program blocks the termination signals in all its threads (one thread takes them).
        sigset_t termination;
        sigemptyset(&termination);
        sigaddset(&termination, SIGTERM);
        sigaddset(&termination, SIGINT);
        sigaddset(&termination, SIGHUP);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &termination, &before);
        openFolderWithDefaultHandler(QStringLiteral("/tmp/Some folder"), [&](bool result) {
            opened = result;
            ++calls;
        });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return opened.has_value(); }, 10000))
            << "the launcher's end was not reported within 10 s";
        EXPECT_EQ(*opened, exitCode == 0);
        EXPECT_EQ(calls, 1);
        QFile asked(bin.filePath(QStringLiteral("xdg-open-asked")));
        ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
        EXPECT_EQ(asked.readAll(), QByteArray("/tmp/Some folder"));
        QFile blocked(bin.filePath(QStringLiteral("xdg-open-blocked")));
        ASSERT_TRUE(blocked.open(QIODevice::ReadOnly));
        EXPECT_EQ(blocked.readAll().simplified().toStdString(), "SigBlk: 0000000000000000")
            << "the launcher cannot be ended as other programs are";
    }
    qputenv("PATH", oldPath);
}

} // namespace

#include "FileManagerRevealTest.moc"
