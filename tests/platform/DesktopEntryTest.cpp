#include "platform/DesktopEntry.h"
#include "connection/AsyncTestSupport.h"
#include "platform/ApplicationBundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace parlor;

namespace
{

// desktop-file-validate's verdict: empty when the file is valid.
std::string validationErrors(const QString& path)
{
    QProcess validate;
    validate.start("desktop-file-validate", { path });
    if (!validate.waitForFinished(30000))
        return "desktop-file-validate did not finish within 30 s";
    const QString output
        = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    return validate.exitCode() == 0 && !output.contains("error:") ? std::string() : output.toStdString();
}

QString keyOf(const QString& text, const QString& key)
{
    for (const QString& line : text.split('\n')) {
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    }
    return {};
}

TEST(DesktopEntry, ExecQuotesEveryCharacterThePathMayHold)
{
    const std::pair<QString, QString> cases[] = {
        { "/home/a b/Applications/Parlorvine Viewer/bin/parlorvine-viewer",
            R"("/home/a b/Applications/Parlorvine Viewer/bin/parlorvine-viewer")" },
        { R"(/home/x/we"ird $dir `q` 100%\bin/v)", R"("/home/x/we\\"ird \\$dir \\`q\\` 100%%\\\\bin/v")" },
    };
    for (const auto& [executable, exec] : cases) {
        SCOPED_TRACE(executable.toStdString());
        const QString text = desktopEntryText(executable, "/icons/Parlorvine.png");
        EXPECT_EQ(keyOf(text, "Exec"), exec);
        QTemporaryDir temporary;
        const QString path = temporary.filePath(desktopEntryFileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        EXPECT_EQ(validationErrors(path), std::string());
    }
}

TEST(DesktopEntry, AStartFromApplicationsInstallsTheUsersEntry)
{
    QTemporaryDir temporary;
    const QString bundle = temporary.path() + "/home/Applications/Parlorvine Viewer";
    const QString dataHome = temporary.path() + "/home/.local/share";
    ASSERT_TRUE(installUserDesktopEntry(bundle, dataHome));
    const QString path = dataHome + "/applications/" + desktopEntryFileName;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(keyOf(text, "Exec"), "\"" + bundle + "/bin/parlorvine-viewer\"");
    EXPECT_EQ(keyOf(text, "Icon"), bundle + "/share/parlorvine/Parlorvine.png");
    EXPECT_EQ(validationErrors(path), std::string());
}

// `cmake --install` of this build lays out a bundle the program recognises.
TEST(InstallLayout, TheInstalledBundleHoldsEverythingTheProgramLooksFor)
{
    QTemporaryDir temporary;
    const QString prefix = temporary.path() + "/Downloads/Parlorvine Viewer";
    QProcess install;
    install.start("cmake", { "--install", PARLORVINE_BINARY_DIR, "--prefix", prefix });
    ASSERT_TRUE(install.waitForFinished(120000)) << "cmake --install did not finish within 120 s";
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    EXPECT_TRUE(QFileInfo(prefix + "/bin/parlorvine-viewer").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(prefix + "/share/parlorvine/Parlorvine.png"));
    EXPECT_TRUE(QFileInfo::exists(prefix + "/share/icons/hicolor/256x256/apps/app.parlorvine.viewer.png"));
    const auto info = readBundleInfo(prefix);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "app.parlorvine.viewer");
    EXPECT_EQ(info->version, PARLORVINE_VERSION);
    EXPECT_EQ(
        bundleRootOfExecutable(prefix + "/bin/parlorvine-viewer"), QFileInfo(prefix).canonicalFilePath());

    const QString entry = prefix + "/share/applications/app.parlorvine.viewer.desktop";
    EXPECT_EQ(validationErrors(entry), std::string());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(keyOf(QString::fromUtf8(file.readAll()), "Exec"), "\"" + prefix + "/bin/parlorvine-viewer\"");
}

} // namespace
