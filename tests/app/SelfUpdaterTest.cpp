/*
 * Runs SelfUpdater against a peer process that publishes releases, with a scripted user driver in
 * place of dialogs and with relaunch and termination replaced by callbacks that only record. A
 * fixture test calls publish to build a release and get its feed and key, then run, which writes
 * the installed bundle, notes its contents and waits for one check to finish. The test then
 * compares the bundle on disk, the driver's calls and the recorded relaunches. These records add
 * up over several runs within a test. The last test needs no peer and looks only at what start
 * refuses.
 */
#include "platform/SelfUpdater.h"
#include "connection/AsyncTestSupport.h"
#include "connection/PeerProcess.h"
#include "connection/ServiceEndpoint.h"

#include "platform/BundleFiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

using namespace parlor;
using namespace parlor::test;

namespace
{

// The version goes into all three files, so a swapped bundle can be told from the old one by its
// bundle.ini as well as by its notes. Only run passes a feed and key.
void makeBundle(
    const QString& root, const QString& version, const QByteArray& feed = {}, const QByteArray& key = {})
{
    writeFile(root + "/bin/parlorvine-viewer", "#!/bin/sh\necho " + version.toUtf8() + "\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(root + "/bundle.ini",
        "identifier=app.parlorvine.viewer\nversion=" + version.toUtf8() + "\nfeed=" + feed
            + "\npublicKey=" + key + "\n");
    writeFile(root + "/share/parlorvine/notes.txt", "release " + version.toUtf8());
}

// Gives paths relative to the folder, hidden entries and subfolders included. They are sorted
// because QDirIterator promises no order. Only names are compared, so the tests read the version
// separately to notice changed contents.
QStringList listing(const QString& folder)
{
    QStringList names;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// A user driver that answers at once, as a user who lets the countdown run out would.
class AutomaticDriver : public UpdateUserDriver
{
public:
    // The sequence the tests compare against. It grows until a test clears it, so loops with
    // several runs empty it first.
    QStringList calls;
    quint64 received = 0;
    void showUpdateFound(const UpdateItem& item, std::function<void(UpdateChoice)> reply) override
    {
        calls << "found " + item.version;
        // The reply is given from inside the callback, so the updater must cope with an answer
        // that arrives before showUpdateFound returns.
        reply(item.informationOnly ? UpdateChoice::Dismiss : UpdateChoice::Install);
    }
    void showUpdateNotFound(std::function<void()> acknowledgement) override
    {
        calls << "not found";
        acknowledgement();
    }
    void showUpdaterError(const QString& error, std::function<void()> acknowledgement) override
    {
        calls << "error " + error;
        acknowledgement();
    }
    void showDownloadInitiated(std::function<void()>) override { calls << "download"; }
    // Progress calls leave no entry in calls, so the expected lists do not depend on how many
    // pieces a download arrives in.
    void showDownloadDidReceiveExpectedContentLength(quint64) override { }
    void showDownloadDidReceiveDataOfLength(quint64 length) override { received += length; }
    void showDownloadDidStartExtractingUpdate() override { calls << "extracting"; }
    void showExtractionReceivedProgress(double) override { }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override
    {
        calls << "ready";
        reply(UpdateChoice::Install);
    }
    void showInstallingUpdate(bool) override { calls << "installing"; }
    void showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement) override
    {
        acknowledgement();
    }
    void dismissUpdateInstallation() override { calls << "dismissed"; }
    void showUpdateInFocus() override { }
};

class SelfUpdaterFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.lastError().toStdString();
        // Set before run asks ServiceEndpoint for its TLS configuration. The variable belongs to
        // the whole process and stays set after the test.
        qputenv("PARLORVINE_EXTRA_CA", peer.caPath().toUtf8());
        ASSERT_TRUE(temporary.isValid());
        // This folder holds nothing but the installed bundle, while releases are built outside it,
        // so anything an update leaves behind shows up as a second entry.
        applications = temporary.path() + "/Applications";
        bundle = applications + "/Parlorvine Viewer";
    }

    // Publishes a release built from a bundle of `version`, changed by `alter` before it is packed
    // and signed, and returns the feed and key.
    QJsonObject publish(
        const QString& version, QJsonObject cue = {}, const std::function<void(const QString&)>& alter = {})
    {
        // The counter keeps folders apart even when a version is published twice: the first
        // release of 1.2.0 in a test goes to release-1.2.0-1.
        const QString source = temporary.path() + "/release-" + version + "-" + QString::number(++releases);
        makeBundle(source, version);
        if (alter)
            alter(source);
        cue["version"] = version;
        cue["bundle"] = source;
        return peer.expectOk("publish_update", cue);
    }

    // Overwrites the bundle's files but removes nothing else, so a test that runs repeatedly
    // deletes the applications folder first to start from a known state.
    void run(const QJsonObject& published, const QString& installedVersion = "1.0.0",
        std::function<QCoro::Task<void>()> waitUntilIdle = {})
    {
        makeBundle(bundle, installedVersion, published["feed"].toString().toUtf8(),
            published["publicKey"].toString().toUtf8());
        // Taken after the bundle is written and before the check starts, so a refused update must
        // leave exactly this listing.
        before = listing(bundle);
        UpdaterEnvironment environment;
        environment.bundleRoot = bundle;
        environment.bundle = *readBundleInfo(bundle);
        environment.processId = 4242;
        environment.tls = ServiceEndpoint::tlsConfiguration();
        // Reports success without starting anything. Only the program and the last argument are
        // kept, so arguments in between are not compared.
        environment.startDetached = [this](const QString& program, const QStringList& arguments, QString*) {
            relaunches.append(program + " " + arguments.last());
            return true;
        };
        // The test process carries on after the updater asks for termination, which lets the
        // assertions run.
        environment.terminate = [this] { ++terminations; };
        environment.waitUntilIdle = std::move(waitUntilIdle);
        SelfUpdater updater(environment, driver);
        updater.start();
        // Returns only once the check has finished, so the updater and its environment outlive the
        // work that uses them and tests can assert straight after run.
        await(updater.checkForUpdates());
    }

    PeerProcess peer;
    QTemporaryDir temporary;
    QString applications;
    QString bundle;
    QStringList before;
    AutomaticDriver driver;
    QStringList relaunches;
    int terminations = 0;
    int releases = 0;
};

TEST_F(SelfUpdaterFixture, AGoodlySignedReleaseReplacesTheBundleAndRelaunches)
{
    const QJsonObject published = publish("1.2.0");
    // The older release is published second, so an updater that took the latest publication
    // instead of the highest version would install 1.1.0.
    publish("1.1.0");
    run(published);

    EXPECT_EQ(readBundleInfo(bundle)->version, "1.2.0");
    QFile notes(bundle + "/share/parlorvine/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "release 1.2.0");
    // The execute permission has to survive packing and unpacking.
    EXPECT_TRUE(QFileInfo(bundle + "/bin/parlorvine-viewer").isExecutable());
    EXPECT_EQ(relaunches, QStringList { "/bin/sh " + bundle + "/bin/parlorvine-viewer" });
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(driver.calls, QStringList({ "found 1.2.0", "download", "extracting", "ready", "installing" }));
    // Nothing of the download, the staging or the backup is left beside the bundle.
    EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "Parlorvine Viewer" });
}

TEST_F(SelfUpdaterFixture, ABadOrShortDownloadLeavesTheBundleAsItWas)
{
    // Each cue spoils the published release in one way and is paired with a word that the reported
    // error must contain.
    const std::pair<const char*, const char*> cues[] = {
        { "corruptSignature", "signature" },
        { "truncate", "bytes" },
    };
    for (const auto& [cue, reason] : cues) {
        SCOPED_TRACE(cue);
        driver.calls.clear();
        QDir(applications).removeRecursively();
        // publish raises the counter only after this argument is computed, so the rounds offer
        // 2.0.1 and then 2.0.2, each newer than the last.
        const QJsonObject published = publish(QString("2.0.%1").arg(releases + 1), { { cue, true } });
        run(published);
        EXPECT_EQ(listing(bundle), before);
        EXPECT_EQ(readBundleInfo(bundle)->version, "1.0.0");
        EXPECT_TRUE(relaunches.isEmpty());
        EXPECT_EQ(terminations, 0);
        // Guards the index below, which reads the entry before the last: the error comes first and
        // the dismissal closes the sequence.
        ASSERT_GE(driver.calls.size(), 2);
        EXPECT_TRUE(driver.calls[driver.calls.size() - 2].startsWith("error "))
            << driver.calls.join(", ").toStdString();
        EXPECT_TRUE(driver.calls[driver.calls.size() - 2].contains(reason))
            << driver.calls.join(", ").toStdString();
        EXPECT_EQ(driver.calls.last(), "dismissed");
        EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "Parlorvine Viewer" });
    }
}

// The alterations are made before signing, so the signature matches and the refusal has to come
// from looking at the unpacked contents.
TEST_F(SelfUpdaterFixture, ASignedArchiveOfAnotherProgramOrVersionOrWithoutAnExecutableIsRefused)
{
    // Each alteration gets the release's folder and the version the feed gives for it.
    using Alteration = std::function<void(const QString& source, const QByteArray& version)>;
    // Captures by value, because the parameters are references to temporaries that are gone by the
    // time the alteration runs.
    const auto info = [](const QByteArray& identifier, const QByteArray& versionSuffix) -> Alteration {
        return [=](const QString& source, const QByteArray& version) {
            // Replaces the whole file. In the second case the feed gives 4.0.2 while the suffix
            // makes the bundle claim 4.0.2.1.
            writeFile(source + "/bundle.ini",
                (identifier.isEmpty() ? "" : "identifier=" + identifier + "\n") + "version=" + version
                    + versionSuffix + "\n");
        };
    };
    // Turns a change to one path into an alteration of the release, aimed at its executable.
    const auto executable = [](const std::function<void(const QString&)>& change) -> Alteration {
        return [=](const QString& source, const QByteArray&) { change(source + "/bin/parlorvine-viewer"); };
    };
    const struct {
        const char* what;
        Alteration alter;
        const char* reason;
    } cases[] = {
        { "another identifier", info("app.parlorvine.other", ""), "another program or version" },
        { "a newer version than the feed's", info("app.parlorvine.viewer", ".1"),
            "another program or version" },
        { "no identifier", info("", ""), "another program or version" },
        { "no bundle.ini",
            [](const QString& source, const QByteArray&) { QFile::remove(source + "/bundle.ini"); },
            "another program or version" },
        { "an executable without execute permission", executable([](const QString& path) {
             QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         }),
            "no executable" },
        { "no executable", executable([](const QString& path) { QFile::remove(path); }), "no executable" },
        { "a folder in place of the executable", executable([](const QString& path) {
             // The file must go first, since mkpath cannot create a folder where a file has the
             // same name.
             QFile::remove(path);
             // Folders normally carry execute permission too, so testing that permission alone
             // would let this case through.
             QDir().mkpath(path);
         }),
            "no executable" },
    };
    int release = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        driver.calls.clear();
        QDir(applications).removeRecursively();
        // Each release is newer than the one before, so that it is the one offered.
        const QString version = QString("4.0.%1").arg(++release);
        const QJsonObject published
            = publish(version, {}, [&](const QString& source) { item.alter(source, version.toUtf8()); });
        run(published);
        EXPECT_EQ(listing(bundle), before);
        EXPECT_EQ(readBundleInfo(bundle)->version, "1.0.0");
        EXPECT_TRUE(QFileInfo(bundle + "/bin/parlorvine-viewer").isExecutable());
        EXPECT_TRUE(relaunches.isEmpty());
        EXPECT_EQ(terminations, 0);
        // Refused before the user is asked to install.
        ASSERT_EQ(driver.calls.size(), 5) << driver.calls.join(", ").toStdString();
        EXPECT_EQ(driver.calls.mid(0, 3), QStringList({ "found " + version, "download", "extracting" }));
        EXPECT_TRUE(driver.calls[3].startsWith("error ") && driver.calls[3].contains(item.reason))
            << driver.calls[3].toStdString();
        EXPECT_EQ(driver.calls[4], "dismissed");
        EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "Parlorvine Viewer" });
    }
}

TEST_F(SelfUpdaterFixture, NothingNewerMeansNoAlertAndNoDownload)
{
    // Taken before publishing, so the event queries below see only what this test causes.
    const qint64 since = peer.lastSeq();
    const QJsonObject published = publish("0.9.0");
    // Equal to the installed version, which must not count as newer.
    publish("1.0.0");
    run(published);
    EXPECT_EQ(driver.calls, QStringList { "not found" });
    EXPECT_TRUE(peer.events("update_archive_fetched", {}, since).isEmpty());
    // Shows that the check really reached the feed, so the absence of a download is a decision and
    // not a check that never ran.
    EXPECT_EQ(peer.events("update_feed_fetched", {}, since).size(), 1);
    EXPECT_EQ(listing(bundle), before);
}

TEST_F(SelfUpdaterFixture, AnInformationOnlyReleaseDownloadsNothing)
{
    const qint64 since = peer.lastSeq();
    const QJsonObject published = publish("3.0.0", { { "informationOnly", true } });
    run(published);
    EXPECT_EQ(driver.calls, QStringList({ "found 3.0.0", "dismissed" }));
    EXPECT_TRUE(peer.events("update_archive_fetched", {}, since).isEmpty());
}

TEST_F(SelfUpdaterFixture, TheSwapWaitsUntilNoSessionRuns)
{
    const QJsonObject published = publish("1.5.0");
    bool sessionRunning = true;
    bool swappedWhileRunning = false;
    // Fires while run is waiting for the check. It reads the installed version before clearing the
    // flag, so a swap made too early is seen as 1.5.0 and noted.
    QTimer::singleShot(300, [&] {
        swappedWhileRunning = readBundleInfo(bundle)->version != "1.0.0";
        sessionRunning = false;
    });
    run(published, "1.0.0", [&]() -> QCoro::Task<void> {
        // Sleeping through co_await gives control back to the event loop; a blocking wait would
        // keep the timer from ever clearing the flag.
        while (sessionRunning)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    });
    EXPECT_FALSE(swappedWhileRunning);
    EXPECT_EQ(readBundleInfo(bundle)->version, "1.5.0");
    EXPECT_EQ(terminations, 1);
}

TEST_F(SelfUpdaterFixture, AnotherCopyHoldingTheLockMeansNoCheck)
{
    // The lock file lies beside the bundle, and QLockFile does not create missing folders. The
    // folder would otherwise first appear in run.
    QDir().mkpath(applications);
    QLockFile otherCopy(applications + "/.Parlorvine Viewer.update.lock");
    ASSERT_TRUE(otherCopy.tryLock(0));
    const qint64 since = peer.lastSeq();
    run(publish("1.6.0"));
    EXPECT_TRUE(driver.calls.isEmpty());
    EXPECT_TRUE(peer.events("update_feed_fetched", {}, since).isEmpty());
    otherCopy.unlock();
    // With the lock released the same steps succeed, which shows that the lock was what held back
    // the first run.
    run(publish("1.7.0"));
    EXPECT_EQ(readBundleInfo(bundle)->version, "1.7.0");
}

TEST(SelfUpdaterStart, RefusesAFeedThatIsNotHttpsOrAKeyThatIsNotEd25519)
{
    AutomaticDriver driver;
    // The first two rows vary the feed under one key, the last two vary the key under one https
    // feed.
    const std::pair<const char*, const char*> settings[] = {
        { "", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=" },
        { "http://127.0.0.1/feed.xml", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=" },
        { "https://127.0.0.1/feed.xml", "" },
        { "https://127.0.0.1/feed.xml", "AAECAw==" },
    };
    for (const auto& [feed, key] : settings) {
        SCOPED_TRACE(std::string(feed) + " / " + key);
        UpdaterEnvironment environment;
        environment.bundle = BundleInfo { "app.parlorvine.viewer", "1.0.0", feed, key };
        SelfUpdater updater(environment, driver);
        // Only start is expected to throw. The constructor stands outside the check, so an
        // exception from it would fail the test.
        EXPECT_THROW(updater.start(), ParlorError);
    }
}

} // namespace
