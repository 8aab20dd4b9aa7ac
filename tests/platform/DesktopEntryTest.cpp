/*
 * Checks the desktop entries that the program writes for a user and that `cmake --install` lays
 * down. Each test produces an entry in a temporary folder, reads single keys back with keyOf and,
 * in all but one test, passes the file to desktop-file-validate. The programs
 * desktop-file-validate and cmake have to be on PATH, and the last test needs a finished build to
 * install from.
 */
#include "platform/DesktopEntry.h"
#include "connection/AsyncTestSupport.h"
#include "platform/ApplicationBundle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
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
    // Also false when the program could not be started, so a machine without the validator fails
    // the test and does not skip it.
    if (!validate.waitForFinished(30000))
        return "desktop-file-validate did not finish within 30 s";
    const QString output
        = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    // Warnings alone do not count: with exit code 0 and no "error:" in the text the result is
    // empty, whatever else was printed.
    return validate.exitCode() == 0 && !output.contains("error:") ? std::string() : output.toStdString();
}

// Returns the rest of the first line that begins with the key and an equals sign, so later equals
// signs stay in the value. A missing key gives a null string, which compares equal to an empty
// one.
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
    // Two layers of escaping apply. Inside the quotes a dollar sign gets a backslash, and the
    // entry's string rules then double that backslash, giving two before the dollar. A backslash
    // in the path becomes two and then four, and a percent sign is doubled because a single one
    // starts a field code.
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
        // The validator looks at the file's extension too, so the text is saved under the real
        // entry name.
        const QString path = temporary.filePath(desktopEntryFileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        EXPECT_EQ(validationErrors(path), std::string());
    }
}

// The desktop matches the window to the entry by the entry's name (the Wayland application id) and
// finds the icon by name in the theme, at the size it needs.
TEST(DesktopEntry, AStartFromApplicationsInstallsTheUsersEntryAndThemeIcons)
{
    QTemporaryDir temporary;
    const QString bundle = temporary.path() + "/home/Applications/Parlorvine Viewer";
    const QString dataHome = temporary.path() + "/home/.local/share";
    const QStringList sizes { "16x16", "48x48", "256x256" };
    for (const QString& size : sizes) {
        ASSERT_TRUE(QDir().mkpath(bundle + "/share/icons/hicolor/" + size + "/apps"));
        QFile icon(bundle + "/share/icons/hicolor/" + size + "/apps/app.parlorvine.viewer.png");
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        // The content is the size's name and not an image, so an icon copied into the wrong size
        // folder shows below.
        icon.write(size.toUtf8());
    }
    ASSERT_TRUE(installUserDesktopEntry(bundle, dataHome));
    const QString path = dataHome + "/applications/" + desktopEntryFileName;
    EXPECT_EQ(QString::fromLatin1(desktopEntryFileName), QString::fromLatin1(desktopEntryName) + ".desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(keyOf(text, "Exec"), "\"" + bundle + "/bin/parlorvine-viewer\"");
    EXPECT_EQ(keyOf(text, "Icon"), "app.parlorvine.viewer");
    EXPECT_EQ(keyOf(text, "StartupNotify"), "true");
    EXPECT_EQ(validationErrors(path), std::string());
    for (const QString& size : sizes) {
        QFile icon(dataHome + "/icons/hicolor/" + size + "/apps/app.parlorvine.viewer.png");
        ASSERT_TRUE(icon.open(QIODevice::ReadOnly)) << size.toStdString();
        EXPECT_EQ(icon.readAll(), size.toUtf8());
    }
}

TEST(DesktopEntry, ABundleWithoutThemeIconsNamesItsImageByPath)
{
    QTemporaryDir temporary;
    const QString bundle = temporary.path() + "/Parlorvine Viewer";
    const QString dataHome = temporary.path() + "/share";
    // The bundle folder has not been created, so there are no theme icons to find, and Icon has to
    // fall back to the image's full path.
    ASSERT_TRUE(installUserDesktopEntry(bundle, dataHome));
    QFile file(dataHome + "/applications/" + desktopEntryFileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(keyOf(QString::fromUtf8(file.readAll()), "Icon"), bundle + "/share/parlorvine/Parlorvine.png");
}

// `cmake --install` of this build lays out a bundle the program recognises.
TEST(InstallLayout, TheInstalledBundleHoldsEverythingTheProgramLooksFor)
{
    QTemporaryDir temporary;
    const QString prefix = temporary.path() + "/Downloads/Parlorvine Viewer";
    QProcess install;
    // The prefix is a fresh temporary folder, known just when the install runs, so the Exec line
    // checked below has to be written at that time.
    install.start("cmake", { "--install", PARLORVINE_BINARY_DIR, "--prefix", prefix });
    ASSERT_TRUE(install.waitForFinished(120000)) << "cmake --install did not finish within 120 s";
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    EXPECT_TRUE(QFileInfo(prefix + "/bin/parlorvine-viewer").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(prefix + "/share/parlorvine/Parlorvine.png"));
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        // One argument fills both %2 places, so 16 gives "16x16".
        const QString icon = QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/app.parlorvine.viewer.png")
                                 .arg(prefix)
                                 .arg(size);
        // An image that is missing or cannot be read has size 0x0, so this covers presence, format
        // and size together.
        EXPECT_EQ(QImage(icon).size(), QSize(size, size)) << icon.toStdString();
    }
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
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(keyOf(text, "Exec"), "\"" + prefix + "/bin/parlorvine-viewer\"");
    EXPECT_EQ(keyOf(text, "Icon"), "app.parlorvine.viewer");
}

} // namespace
