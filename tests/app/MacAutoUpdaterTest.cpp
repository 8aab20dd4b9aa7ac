/*
 * Starts the updater on bundles whose update feed or key cannot be used, and checks that it logs
 * the reason and begins no check. Each case builds a new updater over one shared model, captures
 * the log while it starts, and then looks for the lock file beside the bundle.
 */
#include "MacAutoUpdater.h"
#include "connection/AsyncTestSupport.h"
#include "connection/LogCapture.h"
#include "model/StoredViewerCredentials.h"
#include "model/TestSettings.h"
#include "model/ViewerModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace parlor;
using namespace parlor::test;

namespace
{

TEST(MacAutoUpdaterStart, ABundleWithoutAUsableFeedOrKeyLogsWhyAndChecksNothing)
{
    isolateSettings();
    QTemporaryDir applications;
    ASSERT_TRUE(applications.isValid());
    const QString bundleRoot = applications.filePath("Parlorvine Viewer");
    ViewerModelServices services;
    services.credentials = std::make_shared<MemoryCredentialStore>();
    services.serviceUrl = QUrl("wss://127.0.0.1:9/parlorvine/ws");
    auto model = std::make_unique<ViewerModel>(services);

    const QString goodKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const struct {
        QString feed;
        QString key;
        QString logged;
    } cases[] = {
        { "http://127.0.0.1:9/feed.xml", goodKey, "start_failed=the update feed is not an https URL" },
        { "https://", goodKey, "start_failed=the update feed is not an https URL" },
        { "https://127.0.0.1:9/feed.xml", "AAECAw==", "start_failed=the update key is not an Ed25519 key" },
        { "https://127.0.0.1:9/feed.xml", "not base64!",
            "start_failed=the update key is not an Ed25519 key" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE((item.feed + " / " + item.key).toStdString());
        // The capture is set up before the updater, so messages from its construction would be
        // seen too.
        LogCapture log;
        MacAutoUpdater updater(
            bundleRoot, BundleInfo { "app.parlorvine.viewer", "1.0.0", item.feed, item.key }, *model);
        updater.startUpdater();
        // The whole list is compared, so a second message would fail the case as well.
        EXPECT_EQ(log.messages("UPDATE"), QStringList { item.logged });
        // A check takes the bundle's update lock before anything else; none was begun.
        EXPECT_FALSE(QFileInfo::exists(applications.filePath(".Parlorvine Viewer.update.lock")));
    }
    model.reset();
    drainEvents();
}

} // namespace
