// The launch step in the program's own process: the launch probe runs from the build tree, from a
// bundle in ~/Applications and from one elsewhere (the move declined, and accepted, which
// relaunches the installed copy), with a home and data folders of the test's own.
#include "connection/AsyncTestSupport.h"
#include "platform/ApplicationBundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Each run gets a home inside a temporary folder, and the probes leave their results there as JSON
// files. These files are the only way the test learns what a probe did, including one it did not
// start itself.
class LaunchStepTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // A bundle at `root` whose executable is the probe.
    void makeBundle(const QString& root)
    {
        ASSERT_TRUE(QDir().mkpath(root + "/bin"));
        ASSERT_TRUE(QDir().mkpath(root + "/share/parlorvine"));
        const QString executable = root + "/" + QString::fromLatin1(bundleExecutablePath);
        // QFile::copy does not overwrite an existing file, so callers remove an old bundle before
        // they build it again.
        ASSERT_TRUE(QFile::copy(QStringLiteral(PARLORVINE_LAUNCH_PROBE), executable));
        // The permissions are set outright, so the copy can be run whatever mode the build gave
        // the probe.
        ASSERT_TRUE(QFile::setPermissions(executable,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PARLORVINE_SOURCE_DIR "/resources/Parlorvine.png"),
            root + "/share/parlorvine/Parlorvine.png"));
        QFile info(root + "/" + QString::fromLatin1(bundleInfoFileName));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("identifier=app.parlorvine.viewer\nversion=1.0.0\n");
    }

    // Runs `program` to its end with the alert answering `answer`; the reports written so far, by
    // the bundle they ran from ("" for none).
    std::map<QString, QJsonObject> run(const QString& program, int answer)
    {
        QProcess probe;
        // The probe starts from the test's own environment, and the entries below replace what
        // would lead it to the user's real home, data, settings and cache.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", path(".local/share"));
        environment.insert("XDG_CONFIG_HOME", path(".config"));
        environment.insert("XDG_CACHE_HOME", path(".cache"));
        environment.insert("PARLORVINE_LAUNCH_REPORTS", reports());
        environment.insert("PARLORVINE_LAUNCH_ANSWER", QString::number(answer));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(program, {});
        // The probe gives up by itself after 60 s with exit code 2 and a message, so a stuck step
        // is reported by the probe before this longer wait runs out.
        EXPECT_TRUE(probe.waitForFinished(90'000)) << "the probe did not end within 90 s";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        // Only the started process has ended here. A copy that it relaunched may still be running,
        // and its report can come later.
        return readReports();
    }

    std::map<QString, QJsonObject> readReports() const
    {
        std::map<QString, QJsonObject> found;
        // The probe writes through QSaveFile, which renames the finished file into place, so a
        // name ending in .json is a complete report.
        for (const QFileInfo& file :
            QDir(reports()).entryInfoList({ QStringLiteral("*.json") }, QDir::Files)) {
            QFile in(file.filePath());
            if (!in.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject report = QJsonDocument::fromJson(in.readAll()).object();
            // A null bundle turns into an empty string, the key of a probe outside any bundle. A
            // second report from the same bundle would replace the first.
            found[report.value("bundle").toString()] = report;
        }
        return found;
    }

    QString reports() const { return path("reports"); }
    // Links in the path are resolved, so that it can be compared with the path the probe reports.
    // The result is empty while the folder does not exist.
    static QString canonical(const QString& folder) { return QFileInfo(folder).canonicalFilePath(); }

    QTemporaryDir home;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(reports()));
    }
};

// The table runs the three cases that end in one process. The accepted move comes after it, since
// it needs two reports from two processes.
TEST_F(LaunchStepTest, OnlyACopyInApplicationsStartsTheUpdaterAndAMoveDoesNothingElseBeforeItsRelaunch)
{
    const QString applications = path("Applications/Parlorvine Viewer");
    const QString downloads = path("Downloads/Parlorvine Viewer");
    const QString movePrompt = QStringLiteral("install.move_prompt_title");
    struct Case {
        const char* name;
        QString bundle; // empty: the probe runs from the build tree
        int answer;
        bool asked;
        bool entry;
        bool updater;
    };
    // Answer 1 presses the second button, which declines the move; the first two cases show no
    // alert, so their answer is not used.
    const Case cases[] = {
        { "build tree", QString(), 1, false, false, false },
        { "in Applications", applications, 1, false, true, true },
        { "elsewhere, the move declined", downloads, 1, true, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder is cleared for each case, otherwise the desktop entry made by the run in
        // Applications would still be there when the declined move expects none.
        QDir(path(".local")).removeRecursively();
        QDir(reports()).removeRecursively();
        QDir().mkpath(reports());
        QString program = QStringLiteral(PARLORVINE_LAUNCH_PROBE);
        if (!c.bundle.isEmpty()) {
            QDir(c.bundle).removeRecursively();
            ASSERT_NO_FATAL_FAILURE(makeBundle(c.bundle));
            program = c.bundle + "/" + QString::fromLatin1(bundleExecutablePath);
        }
        const auto found = run(program, c.answer);
        const QString key = c.bundle.isEmpty() ? QString() : canonical(c.bundle);
        // Exactly one report also shows that no second copy had reported by then.
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(found.count(key)) << "no report from " << key.toStdString();
        const QJsonObject report = found.at(key);
        EXPECT_EQ(report.value("alerts").toArray().size(), c.asked ? 1 : 0);
        EXPECT_TRUE(report.value("icon").toBool()) << "no application icon";
        EXPECT_EQ(report.value("desktopEntry").toBool(), c.entry);
        if (c.updater) {
            EXPECT_EQ(report.value("updater").toObject().value("bundle").toString(), key);
            EXPECT_EQ(
                report.value("updater").toObject().value("identifier").toString(), "app.parlorvine.viewer");
        } else {
            EXPECT_TRUE(report.value("updater").isNull()) << "the updater started outside ~/Applications";
        }
        // A title equal to its key would mean that the text had not been looked up.
        if (c.asked)
            EXPECT_NE(report.value("alerts").toArray().first().toString(), movePrompt)
                << "the alert's title is a key, not its text";
    }

    // The move accepted: the bundle is copied into ~/Applications and relaunched from there; the
    // first process sets nothing up, the relaunched copy does it all.
    QDir(path(".local")).removeRecursively();
    // The table left a bundle in Applications. It has to go, so that a report from there can come
    // only from the copy made by the move.
    QDir(applications).removeRecursively();
    QDir(reports()).removeRecursively();
    QDir().mkpath(reports());
    QDir(downloads).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeBundle(downloads));
    // Answer 0 presses the first button, which accepts the move.
    auto found = run(downloads + "/" + QString::fromLatin1(bundleExecutablePath), 0);
    ASSERT_TRUE(found.count(canonical(downloads))) << "no report from the first process";
    const QJsonObject first = found.at(canonical(downloads));
    EXPECT_EQ(first.value("alerts").toArray().size(), 1);
    EXPECT_FALSE(first.value("icon").toBool()) << "the icon was set by a process about to relaunch";
    EXPECT_FALSE(first.value("desktopEntry").toBool()) << "a desktop entry before the relaunch";
    EXPECT_TRUE(first.value("updater").isNull()) << "the updater started before the relaunch";

    // The relaunched copy is not the process that run() waited for, so its report is polled for.
    // The canonical path is worked out on each try, because it is empty until the bundle has been
    // copied.
    ASSERT_TRUE(waitUntil(
        [&] {
            found = readReports();
            return found.count(canonical(applications)) > 0;
        },
        90'000))
        << "awaited the report of the copy relaunched from ~/Applications";
    const QJsonObject relaunched = found.at(canonical(applications));
    // The copy already runs from Applications, so it must not ask again.
    EXPECT_EQ(relaunched.value("alerts").toArray().size(), 0);
    EXPECT_TRUE(relaunched.value("icon").toBool());
    EXPECT_TRUE(relaunched.value("desktopEntry").toBool());
    EXPECT_EQ(relaunched.value("updater").toObject().value("bundle").toString(), canonical(applications));
}

} // namespace
