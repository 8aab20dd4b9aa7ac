/*
 * Runs the move into Applications against real bundles in a temporary home and compares the
 * folders before and after. The fixture fills a MoveEnvironment with callbacks that record
 * prompts, failures, launches and terminations instead of acting on the desktop, so a test sets
 * the answers, calls move() and then reads the outcome, the records and a folder snapshot. The
 * tests without the fixture call the copy, the check of the copy, the relaunch script and the
 * bundle.ini reader directly. The records are shared by all moves of one test, so loops clear what
 * they check again.
 */
#include "platform/ApplicationMover.h"
#include "connection/AsyncTestSupport.h"
#include "platform/ApplicationBundle.h"
#include "platform/BundleCopy.h"

#include "platform/BundleFiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace parlor;
using parlor::test::snapshot;
using parlor::test::writeFile;

namespace
{

// An installed bundle as `cmake --install` lays it out, with a symbolic link, a read-only file
// and an empty folder, so that the copy's keeping of kinds and modes shows.
void makeBundle(const QString& root, const QString& identifier = QString::fromLatin1(bundleIdentifier),
    const QByteArray& marker = "new")
{
    // The marker goes into this file and into the notes, so an "old" and a "new" bundle give
    // different snapshots. The mode is 0750, neither the usual default nor the same for group and
    // others.
    writeFile(root + "/bin/parlorvine-viewer", "#!/bin/sh\necho " + marker + "\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    writeFile(root + "/bundle.ini", "identifier=" + identifier.toUtf8() + "\nversion=1.2.0\n");
    // The file gets mode 0404. An ordinary user cannot open it for writing again, so a bundle has
    // to be removed before makeBundle runs on the same root a second time.
    writeFile(root + "/share/parlorvine/Parlorvine.png", QByteArray(5000, 'p'),
        QFile::ReadOwner | QFile::ReadOther);
    writeFile(root + "/share/parlorvine/notes ä.txt", marker);
    QDir().mkpath(root + "/share/empty");
    // The target is relative to the link's own folder, share, so a copied link points into the
    // copy and not back to the source.
    QFile::link("parlorvine/Parlorvine.png", root + "/share/icon-link.png");
}

// Lists what a move may have left under a dot name. AllEntries returns ordinary items too, so the
// pattern drops those, and an empty result means that no such item remains.
QStringList hiddenItems(const QString& folder)
{
    return QDir(folder)
        .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^\\."));
}

// One launch the code under test asked for; it is recorded and not run.
struct StartedProcess {
    QString program;
    QStringList arguments;
};

// The surroundings of one launch, in a temporary home whose path has a blank in it.
class MoveFixture : public ::testing::Test
{
protected:
    // A fatal failure in here keeps the test body from running, so the tests need not check the
    // temporary folder again.
    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid());
        home = temporary.path() + "/home with blank";
        QDir().mkpath(home);
        environment.homeFolder = home;
        environment.identifier = QString::fromLatin1(bundleIdentifier);
        // A made-up number that no call here signals; it turns up again as text in the expected
        // relaunch arguments.
        environment.processId = 4242;
        // A coroutine lambda reads its captures through the closure object, so the closure has to
        // live until the task has ended.
        environment.askToMove = [this]() -> QCoro::Task<bool> {
            ++prompts;
            co_return acceptMove;
        };
        environment.presentMoveFailure = [this](const ParlorError& failure) -> QCoro::Task<void> {
            // The localization key comes first, so a test can tell the kind of failure with
            // startsWith and still print the description.
            failures.append(failure.localizationKey() + ": " + failure.description());
            co_return;
        };
        environment.startDetached
            = [this](const QString& program, const QStringList& arguments, QString* error) {
                  // A refusal returns before the launch is recorded, so started holds just the
                  // launches that were reported as successful.
                  if (!canStart) {
                      *error = "refused";
                      return false;
                  }
                  started.push_back({ program, arguments });
                  return true;
              };
        // Counting takes the place of quitting, which would end the test program itself.
        environment.terminate = [this] { ++terminations; };
    }

    // Waits for the whole coroutine, so the records and the folders are final when it returns.
    // What it records adds to what earlier calls in the same test left.
    MoveOutcome move(const QString& bundle)
    {
        environment.bundleRoot = bundle;
        return test::await(moveToApplications(environment));
    }

    QTemporaryDir temporary;
    QString home;
    MoveEnvironment environment;
    bool acceptMove = true;
    bool canStart = true;
    int prompts = 0;
    int terminations = 0;
    QStringList failures;
    std::vector<StartedProcess> started;
};

TEST_F(MoveFixture, WhereTheProgramRunsDecidesWhetherItOffersToMove)
{
    struct Case {
        const char* folder;
        bool accept;
        MoveOutcome outcome;
        int prompts;
    };
    // "ApplicationsOld" begins with the same letters as "Applications", so a comparison of bare
    // path prefixes would take it for the real folder and not prompt. "Applications/sub" shows
    // that a deeper folder counts as installed too.
    const Case cases[] = {
        { "Applications/sub", true, MoveOutcome::AlreadyInApplications, 0 },
        { "Applications", true, MoveOutcome::AlreadyInApplications, 0 },
        { "ApplicationsOld", false, MoveOutcome::StaysInPlace, 1 },
        { "Downloads", false, MoveOutcome::StaysInPlace, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        prompts = 0;
        const QString bundle = home + "/" + c.folder + "/Parlorvine Viewer";
        makeBundle(bundle);
        acceptMove = c.accept;
        EXPECT_EQ(move(bundle), c.outcome);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(terminations, 0);
        // The "Applications" case puts its bundle at the very path that has to be absent at the
        // end, so each round clears up after itself.
        QDir(bundle).removeRecursively();
    }
    // Declining wrote nothing: not even the Applications folder.
    EXPECT_FALSE(QFileInfo::exists(home + "/Applications/Parlorvine Viewer"));
}

TEST_F(MoveFixture, ABuildTreeWithoutBundleNeverOffers)
{
    // A null root stands for a program that runs outside a bundle; even with acceptMove true there
    // must be no prompt.
    EXPECT_EQ(move(QString()), MoveOutcome::StaysInPlace);
    EXPECT_EQ(prompts, 0);
}

TEST_F(MoveFixture, AcceptingCopiesEverythingAndRelaunchesTheCopy)
{
    const QString bundle = home + "/Downloads/Parlorvine Viewer";
    makeBundle(bundle);
    EXPECT_EQ(move(bundle), MoveOutcome::Relaunching) << failures.join("; ").toStdString();

    const QString installed = home + "/Applications/Parlorvine Viewer";
    // The source is read after the move, so this also shows that the move copies and leaves the
    // download where it was.
    EXPECT_EQ(snapshot(installed), snapshot(bundle));
    EXPECT_TRUE(QFileInfo(installed + "/share/icon-link.png").isSymLink());
    EXPECT_TRUE(hiddenItems(home + "/Applications").isEmpty());
    // Fatal, because the next checks index the first element.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "/bin/sh");
    // After `sh -c script`, the next argument becomes $0, so the process id is $1 and the
    // executable is $2. As an argument of its own, the path is not parsed as script text, and its
    // blanks need no escaping here.
    EXPECT_EQ(started[0].arguments,
        QStringList(
            { "-c", relaunchScript(), "ParlorvineRelaunch", "4242", installed + "/bin/parlorvine-viewer" }));
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(MoveFixture, AnOlderCopyOfTheSameProgramIsReplacedWithNothingLeftBehind)
{
    const QString installed = home + "/Applications/Parlorvine Viewer";
    makeBundle(installed, QString::fromLatin1(bundleIdentifier), "old");
    // The new bundle lacks this file. Had the move laid new files over the old folder, it would
    // survive and the snapshots would differ.
    writeFile(installed + "/share/only-in-old.txt", "old");
    const QString bundle = home + "/Downloads/Parlorvine Viewer";
    makeBundle(bundle);

    EXPECT_EQ(move(bundle), MoveOutcome::Relaunching);
    EXPECT_EQ(snapshot(installed), snapshot(bundle));
    EXPECT_TRUE(hiddenItems(home + "/Applications").isEmpty());
}

TEST_F(MoveFixture, AnItemOfThatNameThatIsNotOursIsNeverReplaced)
{
    const QString bundle = home + "/Downloads/Parlorvine Viewer";
    makeBundle(bundle);
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // Each entry puts something else at the target path: a bundle with a foreign identifier, a
    // folder without bundle.ini, and a file where a folder would go. The user accepts in each
    // case, so the refusal has to come from the look at the target.
    const Case cases[] = {
        { "another identifier", [](const QString& path) { makeBundle(path, "org.example.other", "other"); } },
        { "no bundle.ini",
            [](const QString& path) {
                // The identifier does not matter here, since the file that holds it is deleted
                // next.
                makeBundle(path, "x", "other");
                QFile::remove(path + "/bundle.ini");
            } },
        { "a plain file", [](const QString& path) { writeFile(path, "mine"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        const QString installed = home + "/Applications/Parlorvine Viewer";
        c.make(installed);
        // Taken of the whole Applications folder, hidden items included, so staging left beside
        // the foreign item would show as well as a change to the item.
        const auto before = snapshot(home + "/Applications");
        EXPECT_EQ(move(bundle), MoveOutcome::StaysInPlace);
        EXPECT_EQ(snapshot(home + "/Applications"), before);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].startsWith("install.error_exists")) << failures[0].toStdString();
        EXPECT_TRUE(started.empty());
        // The next case builds at the same path and could not write over the read-only image, so
        // the item goes by whichever call fits its kind.
        QFileInfo(installed).isDir() ? (void)QDir(installed).removeRecursively()
                                     : (void)QFile::remove(installed);
    }
}

TEST_F(MoveFixture, AFailureAtAnyStepKeepsTheOldCopyAndLeavesNoStaging)
{
    const QString bundle = home + "/Downloads/Parlorvine Viewer";
    makeBundle(bundle);
    struct Case {
        const char* name;
        InstallStep step;
        int onCall; // fail the n-th time the step comes
        bool withOldCopy;
    };
    // With onCall 3 two files pass and the third call throws, so the failure meets a partly filled
    // copy. The case without an old copy is the one that moves into an empty place; the others
    // start with an old copy that has to survive.
    const Case cases[] = {
        { "first file", InstallStep::CopyFile, 1, true },
        { "half-done copy", InstallStep::CopyFile, 3, true },
        { "check of the copy", InstallStep::Verify, 1, true },
        { "move into an empty place", InstallStep::MoveIntoPlace, 1, false },
        { "moving the old copy aside", InstallStep::MoveAsideOld, 1, true },
        { "replacing the old copy", InstallStep::ReplaceOld, 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        const QString installed = home + "/Applications/Parlorvine Viewer";
        // Does no harm in the first round, when the folder is not there yet. Later it clears the
        // old copy, whose read-only image makeBundle could not overwrite.
        QDir(installed).removeRecursively();
        if (c.withOldCopy)
            makeBundle(installed, QString::fromLatin1(bundleIdentifier), "old");
        else
            QDir().mkpath(home + "/Applications");
        const auto before = snapshot(home + "/Applications");
        // Atomic, so the count holds on whichever thread the hook is called.
        std::atomic<int> calls = 0;
        // The hook refers to locals of this round. That works because move() waits for the end of
        // the move and the next round sets a new hook before it moves again.
        environment.beforeStep = [&](InstallStep step) {
            // The count goes up just for the step under test. For CopyFile with onCall 3 it reads
            // 1, 2, then 3 and throws; a fourth call would pass, as the test is for equality.
            if (step == c.step && ++calls == c.onCall)
                throw ParlorError("install.error_copy", "injected");
        };
        EXPECT_EQ(move(bundle), MoveOutcome::StaysInPlace);
        EXPECT_EQ(snapshot(home + "/Applications"), before);
        EXPECT_EQ(failures.size(), 1);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(terminations, 0);
    }
}

TEST_F(MoveFixture, ARelaunchThatCannotStartKeepsTheCopyAndThisProcess)
{
    const QString bundle = home + "/Downloads/Parlorvine Viewer";
    makeBundle(bundle);
    // The copy succeeds and the launch is refused. Ending this process then would leave the user
    // with no running program, so terminations has to stay 0 while the finished copy remains.
    canStart = false;
    EXPECT_EQ(move(bundle), MoveOutcome::StaysInPlace);
    EXPECT_EQ(snapshot(home + "/Applications/Parlorvine Viewer"), snapshot(bundle));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("install.error_relaunch"));
    EXPECT_EQ(terminations, 0);
}

TEST(BundleCopy, RefusesItemsThatAreNotFilesFoldersOrLinks)
{
    QTemporaryDir temporary;
    const QString source = temporary.path() + "/bundle";
    makeBundle(source);
    // A named pipe has no content to copy, and opening it for reading would block until a writer
    // came, so the copy has to refuse it by its kind.
    ASSERT_EQ(mkfifo(QFile::encodeName(source + "/share/pipe").constData(), 0600), 0);
    EXPECT_THROW(copyBundle(source, temporary.path() + "/copy"), ParlorError);
}

TEST(BundleCopy, TheCheckSeesEveryKindOfDifference)
{
    QTemporaryDir temporary;
    const QString source = temporary.path() + "/bundle";
    makeBundle(source);
    // Each change touches one property of an otherwise exact copy, so a check that skipped that
    // property would fail under the name of its case.
    const std::pair<const char*, std::function<void(const QString&)>> changes[] = {
        { "content",
            [](const QString& copy) { writeFile(copy + "/share/parlorvine/notes ä.txt", "tampered"); } },
        { "mode",
            [](const QString& copy) {
                // Takes the mode from 0750 to 0600 and leaves the content as it was.
                QFile(copy + "/bin/parlorvine-viewer").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            } },
        { "missing", [](const QString& copy) { QFile::remove(copy + "/share/icon-link.png"); } },
        { "extra", [](const QString& copy) { writeFile(copy + "/share/extra", "x"); } },
        { "link target",
            [](const QString& copy) {
                // QFile::link does not replace an existing name, so the old link goes first. The
                // new target does not exist, so the difference lies in the link's text and not in
                // a file behind it.
                QFile::remove(copy + "/share/icon-link.png");
                QFile::link("elsewhere.png", copy + "/share/icon-link.png");
            } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const QString copy = temporary.path() + "/copy-" + name;
        copyBundle(source, copy);
        // Shows that the untouched copy passes, so the throw below can be put down to the change.
        EXPECT_NO_THROW(verifyBundleCopy(source, copy));
        change(copy);
        EXPECT_THROW(verifyBundleCopy(source, copy), ParlorError);
    }
}

// The script's waits are counted: a `sleep` first on its PATH notes each one. The copy must not
// have started after three rounds that found the old process alive.
TEST(RelaunchScript, StartsTheCopyOnlyAfterTheOldProcessHasEnded)
{
    QTemporaryDir temporary;
    const QString marker = temporary.path() + "/started marker";
    const QString copy = temporary.path() + "/copy with blank.sh";
    writeFile(copy, "#!/bin/sh\ntouch \"" + QFile::encodeName(marker) + "\"\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString tools = temporary.path() + "/tools";
    const QString rounds = temporary.path() + "/rounds";
    QDir().mkpath(tools);
    // The script logs a round, then runs the real sleep by its full path; a lookup by name would
    // find this script again and loop.
    writeFile(tools + "/sleep",
        "#!/bin/sh\necho round >> \"" + QFile::encodeName(rounds) + "\"\nexec /bin/sleep \"$@\"\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file appears with the first wait, so a failed open counts as no rounds.
    const auto roundCount = [&] {
        QFile file(rounds);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };

    QProcess standIn;
    // Thirty seconds outlast the 10 s wait below, so the process does not end by itself while the
    // rounds are counted.
    standIn.start("/bin/sleep", { "30" });
    ASSERT_TRUE(standIn.waitForStarted(10000)) << "the stand-in process did not start";
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", tools + ":/usr/bin:/bin");
    script.setProcessEnvironment(environment);
    script.setProgram("/bin/sh");
    script.setArguments(
        { "-c", relaunchScript(), "ParlorvineRelaunch", QString::number(standIn.processId()), copy });
    // The script runs on its own from here, so the test follows it through the rounds file and the
    // marker.
    ASSERT_TRUE(script.startDetached());

    // Stops on either sign, so a copy that starts too early is reported by the next check at once
    // and not as a timeout.
    ASSERT_TRUE(test::waitUntil([&] { return roundCount() >= 3 || QFileInfo::exists(marker); }, 10000))
        << "the script neither waited nor started the copy";
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the copy started while the old process was alive";
    EXPECT_GE(roundCount(), 3);

    standIn.kill();
    // waitForFinished reaps it: `kill -0` would still succeed on a zombie.
    ASSERT_TRUE(standIn.waitForFinished(10000)) << "the stand-in process did not end";
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(marker); }, 10000))
        << "the copy did not start within 10 s of the old process ending";
}

TEST(BundleInfo, ReadsTheKeysAndComparesVersionsPartByPart)
{
    QTemporaryDir temporary;
    // The blanks around the first equals sign have to be trimmed. The feed value holds a second
    // equals sign and a comma, so a reader that split at each one, or took the comma for a list,
    // would cut the address short.
    writeFile(temporary.path() + "/bundle.ini",
        "# installed bundle\n[bundle]\nidentifier = app.parlorvine.viewer\nversion=1.10.2\n"
        "feed=https://updates.example/feed.xml?a=1,2\npublicKey=AAAA\n");
    const auto info = readBundleInfo(temporary.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(*info,
        (BundleInfo { "app.parlorvine.viewer", "1.10.2", "https://updates.example/feed.xml?a=1,2", "AAAA" }));
    EXPECT_FALSE(readBundleInfo(temporary.path() + "/missing"));

    // Parts compare as numbers: 1.10 is above 1.9 because 10 > 9, though as text it would sort
    // below. A missing part counts as zero, so 1.2 equals 1.2.0.
    const std::tuple<const char*, const char*, int> versions[] = {
        { "1.10", "1.9", 1 },
        { "1.2", "1.2.0", 0 },
        { "1.2.1", "1.2", 1 },
        { "0.9.9", "1.0", -1 },
        { "2", "10", -1 },
        { "1.0.0", "1.0.0", 0 },
    };
    for (const auto& [left, right, order] : versions) {
        EXPECT_EQ(compareVersions(left, right), order) << left << " vs " << right;
        // Swapping the sides must flip the sign, which also holds the result to exactly -1, 0 or
        // 1.
        EXPECT_EQ(compareVersions(right, left), -order) << right << " vs " << left;
    }
}

TEST(BundleInfo, TheBundleIsFoundOnlyBesideBin)
{
    QTemporaryDir temporary;
    const QString root = temporary.path() + "/Parlorvine Viewer";
    makeBundle(root);
    // The result is a canonical path, so the expected one is resolved too; otherwise a link in the
    // temporary folder's path would make them differ.
    EXPECT_EQ(bundleRootOfExecutable(root + "/bin/parlorvine-viewer"), QFileInfo(root).canonicalFilePath());
    // The executable keeps its place in bin, so this shows that the folder name alone does not
    // make a bundle.
    QFile::remove(root + "/bundle.ini");
    EXPECT_FALSE(bundleRootOfExecutable(root + "/bin/parlorvine-viewer"));
    EXPECT_FALSE(bundleRootOfExecutable(temporary.path() + "/src/app/parlorvine-viewer"));
}

} // namespace
