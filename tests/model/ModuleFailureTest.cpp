// The program without its modules (PARLORVINE_MODULE_DIR names an empty folder for this whole
// executable, set before main, so every module fails to load): what the user asked for is refused in the
// program's words, and every awaited operation still ends.
#include "ModelTestSupport.h"
#include "connection/LogCapture.h"

#include "archive/ArchiveModule.h"
#include "audio/AudioModule.h"
#include "core/ParlorError.h"
#include "direct/DirectTransport.h"
#include "model/KeyringCredentials.h"
#include "platform/UpdateArchive.h"
#include "transfer/FolderArchive.h"

#include <QTemporaryDir>

namespace parlor::test
{
namespace
{

// Setting the variable in this constant's initializer puts it before any test body. The value kept
// is qputenv's own success flag, which the first test asserts before it relies on the missing
// modules.
const bool noModules = qputenv("PARLORVINE_MODULE_DIR", PARLORVINE_NO_MODULES_DIR);

TEST(ModuleFailure, EveryModuleReportsWhichFileItCouldNotLoad)
{
    ASSERT_TRUE(noModules);
    struct Case {
        const char* module;
        // The four loaders return different pointer types, so each is wrapped to give a plain
        // const void*; only whether it is null matters here.
        std::function<const void*(QString*)> open;
    };
    const Case cases[] = {
        { "parlorvine_audio_io", [](QString* error) -> const void* { return audioModule(error); } },
        { "parlorvine_direct_webrtc",
            [](QString* error) -> const void* { return directTransportModule(error); } },
        { "parlorvine_keychain_store", [](QString* error) -> const void* { return keychainModule(error); } },
        { "parlorvine_archive_io", [](QString* error) -> const void* { return archiveModule(error); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        QString error;
        EXPECT_EQ(c.open(&error), nullptr);
        // The error has to carry the module's file name, so that a failure with several modules in
        // play shows which one is absent.
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.module))) << error.toStdString();
    }
}

TEST_F(ModelTest, SystemAudioWithoutItsModuleIsRefusedInTheProgramsWords)
{
    ViewerModelServices services = world.services(&clock);
    services.makeSystemAudioPlayback = nullptr; // the program's own, from the module
    // The fixture's SetUp has already made a model with a silent player. The new model is built
    // first, and the assignment then destroys the old one.
    model = std::make_unique<ViewerModel>(std::move(services));
    enterSupport(*model);
    model->systemAudio()->setSystemAudioEnabled(true);
    EXPECT_FALSE(model->systemAudio()->isSystemAudioEnabled());
    EXPECT_EQ(model->systemAudio()->systemAudioPlayback(), nullptr);
    EXPECT_TRUE(model->alerts()->showsError());
    // The text shown is the localized message for the key, not the loader's technical error with
    // the module name.
    EXPECT_EQ(model->alerts()->errorMessage(), model->localized(QString::fromLatin1(audioUnavailableKey)));
}

TEST(ModuleFailure, PackingAFolderAndUnpackingAnUpdateFailWithTheReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    // The two archive functions fail differently: zipFolder returns an empty result and fills the
    // error string, while extractUpdateArchive throws a ParlorError.
    EXPECT_TRUE(zipFolder(folder.path(), &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("parlorvine_archive_io"))) << error.toStdString();

    const QString destination = folder.filePath(QStringLiteral("staging"));
    try {
        // No update.tar.gz is ever written to the folder, so the check for the module's name in
        // the description also proves that the missing module, not the missing archive, was
        // reported.
        extractUpdateArchive(folder.filePath(QStringLiteral("update.tar.gz")), destination);
        ADD_FAILURE() << "an update was unpacked without the archive module";
    } catch (const ParlorError& failure) {
        EXPECT_EQ(failure.localizationKey(), QStringLiteral("update.failed"));
        EXPECT_TRUE(failure.description().contains(QStringLiteral("parlorvine_archive_io")));
    }
    // A refused update must not leave a staging folder behind.
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST(ModuleFailure, TheKeyringStoreWithoutItsModuleEndsEveryOperationAsIfNothingWereStored)
{
    const std::shared_ptr<CredentialStore> store = makeKeyringCredentialStore();
    EXPECT_EQ(await(store->load()), std::nullopt);
    // The save has no result to check: that the await returns is the test, and the load after it
    // shows that nothing was kept.
    await(store->save(QStringLiteral("tech"), QStringLiteral("secret")));
    EXPECT_EQ(await(store->load()), std::nullopt);
    await(store->remove());
}

TEST(ModuleFailure, TheKeyringIsOpenedOnlyOnceTheStoreIsReadyAndEveryWaitingOperationEnds)
{
    LogCapture log;
    const OneShot<bool> ready;
    const std::shared_ptr<CredentialStore> store = makeKeyringCredentialStore(ready);
    // The outer optional says whether the load has ended, the inner one what it found: empty means
    // still waiting, while a held nullopt means it ended with nothing stored.
    auto loaded = std::make_shared<std::optional<std::optional<StoredViewerCredentials>>>();
    auto saved = std::make_shared<bool>(false);
    // The coroutine outlives this statement and the lambda object, so it captures nothing and
    // takes shared pointers as parameters, which live in its own frame.
    [](std::shared_ptr<CredentialStore> store, auto loaded, auto saved) -> QCoro::Task<void> {
        // Both operations start before either is awaited, so the load and the save are waiting for
        // readiness at the same time.
        auto loading = store->load();
        auto saving = store->save(QStringLiteral("tech"), QStringLiteral("secret"));
        *loaded = co_await std::move(loading);
        co_await std::move(saving);
        *saved = true;
    }(store, loaded, saved);
    drainEvents(); // a turn of the loop in which an open store would have gone ahead
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(*saved);
    EXPECT_TRUE(log.messages(QStringLiteral("KEYCHAIN")).isEmpty());

    ready.deliver(true);
    // The flag is set after both awaits, so waiting for it covers the load as well.
    ASSERT_TRUE(waitUntil([&] { return *saved; }))
        << "the load and the save did not end after the store was ready";
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, std::nullopt);
    // Two operations waited but only one no_keyring line is logged, so the failed opening is
    // reported once and not per operation.
    EXPECT_EQ(log.messages(QStringLiteral("KEYCHAIN")).filter(QStringLiteral("no_keyring")).size(), 1);
}

} // namespace
} // namespace parlor::test
