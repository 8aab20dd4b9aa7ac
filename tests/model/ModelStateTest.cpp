// The model's construction: settings with their exact keys, the device identifier of the first
// launch, the remembered sign-in, and the derived properties the screens read.
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "connection/NetworkError.h"
#include "model/Localization.h"
#include "protocol/e2ee/CryptoError.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <functional>
#include <tuple>

#include <sys/stat.h>

namespace parlor::test
{
namespace
{

// Exercises a ViewerModel from construction onward: which settings and stored credentials it picks
// up, and what its parts (sign-in, session, audio, alerts) then report. A test usually puts state
// into the settings or the credential store first, builds the model with makeModel, and reads the
// result back through the model's accessors. The stored sign-in is delivered through the event
// loop, so tests that depend on it call drainEvents after construction. Notifications are counted
// by a ChangeRecorder attached once the model exists, which keeps construction out of the counts.
class ModelStateTest : public ::testing::Test
{
protected:
    ModelWorld world;
    // Passed by pointer to makeModel. The models are locals of the test bodies, so they are
    // destroyed before this clock and the world.
    ManualClock clock;
};

TEST_F(ModelStateTest, TheFirstLaunchCreatesTheDeviceIdentifierAndLaterLaunchesKeepIt)
{
    // Guards the premise: with an identifier already stored, the first model would only show that
    // an old value is kept, not that one is created.
    ASSERT_FALSE(ModelWorld::settings().contains(ViewerModel::deviceIdKey));
    QString first;
    {
        // The inner scope destroys this model before the second is built, so the second stands for
        // a new launch and can get the identifier only from what was persisted.
        const auto model = world.makeModel(&clock);
        first = model->deviceID();
    }
    // QUuid::fromString gives a null UUID for text it cannot parse, so this checks the form and
    // not just that there is some text.
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_EQ(first, first.toUpper());
    // 32 hexadecimal digits and 4 hyphens make 36. The form with braces, which fromString accepts
    // too, would be 38 long.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(ModelWorld::settings().value(ViewerModel::deviceIdKey).toString(), first);
    const auto second = world.makeModel(&clock);
    EXPECT_EQ(second->deviceID(), first);
}

TEST_F(ModelStateTest, SettingsAreReadWithTheirDefaults)
{
    struct Case {
        const char* name;
        const char* key;
        QVariant stored; // invalid: absent
        QString quality;
        bool clipboard;
        bool listen;
    };
    // Each row stores at most one key, and the other columns then show the defaults: automatic
    // quality, clipboard on, listening off. Values must match exactly. "Maximum" with a capital
    // falls back to automatic, the text "no" does not switch the clipboard off, and the number 1
    // does not switch listening on.
    const std::vector<Case> cases {
        { "nothing stored", nullptr, {}, QStringLiteral("automatic"), true, false },
        { "maximum", ViewerModel::systemAudioQualityKey, QStringLiteral("maximum"), QStringLiteral("maximum"),
            true, false },
        { "data saver", ViewerModel::systemAudioQualityKey, QStringLiteral("data_saver"),
            QStringLiteral("data_saver"), true, false },
        { "unknown quality", ViewerModel::systemAudioQualityKey, QStringLiteral("Maximum"),
            QStringLiteral("automatic"), true, false },
        { "clipboard off", ViewerModel::bidirectionalClipboardKey, false, QStringLiteral("automatic"), false,
            false },
        { "clipboard not a Boolean", ViewerModel::bidirectionalClipboardKey, QStringLiteral("no"),
            QStringLiteral("automatic"), true, false },
        { "listen on", ViewerModel::listenSystemAudioKey, true, QStringLiteral("automatic"), true, true },
        { "listen not a Boolean", ViewerModel::listenSystemAudioKey, 1, QStringLiteral("automatic"), true,
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, because a row expects defaults for the keys it does not store
        // and must not see a value from an earlier row.
        ModelWorld fresh;
        // The first row has a null key and writes nothing. The others write before makeModel, so
        // the value is there when the model starts.
        if (c.key)
            ModelWorld::settings().setValue(QString::fromLatin1(c.key), c.stored);
        const auto model = fresh.makeModel(&clock);
        EXPECT_EQ(model->systemAudio()->systemAudioQualityRaw(), c.quality);
        EXPECT_EQ(model->clipboard()->bidirectionalClipboardEnabled(), c.clipboard);
        EXPECT_EQ(model->systemAudio()->listenSystemAudioByDefault(), c.listen);
    }
}

TEST_F(ModelStateTest, ConstructionStartsSignedOutWithItsInitialTexts)
{
    const auto model = world.makeModel(&clock);
    // The expected text comes from the model's own lookup, so the check holds in whichever
    // language is active.
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.e2caa6f33e1ad320")));
    EXPECT_EQ(model->session()->participantJoinRequester(),
        model->localized(QStringLiteral("legacy.1eaa5fdb8a4b1768")));
    EXPECT_EQ(model->drawing()->drawingTool(), QStringLiteral("pen"));
    EXPECT_FLOAT_EQ(model->drawing()->drawingThickness(), 3.0f);
    EXPECT_EQ(model->session()->participantCount(), 1);
    EXPECT_FALSE(model->signIn()->isAuthenticated());
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_EQ(model->transportPreferenceRaw(), QStringLiteral("automatic"));
    EXPECT_EQ(model->currentVoiceCall(), nullptr);
    // Building a model must not open a session connection by itself.
    EXPECT_FALSE(model->connection().hasSessionSocket());
}

TEST_F(ModelStateTest, TheRememberedSignInIsLoaded)
{
    {
        const auto model = world.makeModel(&clock);
        // Lets the load started by the construction finish. Without it the empty fields below
        // would prove nothing, since they are empty before the load as well.
        drainEvents();
        EXPECT_TRUE(model->signIn()->viewerID().isEmpty());
        EXPECT_TRUE(model->signIn()->password().isEmpty());
        EXPECT_TRUE(model->signIn()->rememberLogin());
        // Finding nothing stored must not act like switching remember off, which deletes the
        // stored sign-in.
        EXPECT_EQ(world.credentials->removeCount(), 0);
    }
    // Saved between two models, so only the next construction can pick it up. The password is
    // empty on purpose: the ID must still be restored without one.
    await(world.credentials->save(QStringLiteral("tech@example.test"), QString()));
    {
        const auto model = world.makeModel(&clock);
        drainEvents();
        EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("tech@example.test"));
        EXPECT_TRUE(model->signIn()->password().isEmpty());
        EXPECT_TRUE(model->signIn()->rememberLogin());
        EXPECT_EQ(world.credentials->removeCount(), 0);
    }
    // Text that is not JSON, an object without a password, and one whose password is null. The
    // last two hold the ID "x", yet it must not appear: an incomplete record is dropped as a
    // whole, unlike the empty password saved above.
    for (const QByteArray& damaged : { QByteArray("not json"), QByteArray(R"({"id":"x"})"),
             QByteArray(R"({"id":"x","password":null})") }) {
        world.credentials->setStoredData(damaged);
        const auto model = world.makeModel(&clock);
        drainEvents();
        EXPECT_TRUE(model->signIn()->viewerID().isEmpty()) << damaged.constData();
    }
}

// The stored sign-in arrives after construction; what the user did meanwhile stays.
TEST_F(ModelStateTest, TheRememberedSignInFillsOnlyAFormTheUserLeftAlone)
{
    // The stored sign-in is the same in every row; only the user's action differs. Typing either
    // field keeps the other one from being filled too, so a typed ID never gets paired with a
    // stored password. Typing and clearing leaves an untouched-looking form, which is filled.
    // Switching remember off counts even when it is on again by the time the load arrives.
    const struct {
        const char* name;
        // Runs after construction and before the event loop delivers the stored sign-in.
        std::function<void(ViewerModel&)> meanwhile;
        QString id;
        QString password;
        bool remember;
    } cases[] = {
        { "nothing", [](ViewerModel&) {}, QStringLiteral("tech@example.test"), QStringLiteral("pw"), true },
        { "typed an ID", [](ViewerModel& m) { m.signIn()->setViewerID(QStringLiteral("other")); },
            QStringLiteral("other"), QString(), true },
        { "typed a password", [](ViewerModel& m) { m.signIn()->setPassword(QStringLiteral("typed")); },
            QString(), QStringLiteral("typed"), true },
        { "typed and cleared",
            [](ViewerModel& m) {
                m.signIn()->setViewerID(QStringLiteral("x"));
                m.signIn()->setViewerID(QString());
            },
            QStringLiteral("tech@example.test"), QStringLiteral("pw"), true },
        { "switched remember off", [](ViewerModel& m) { m.signIn()->setRememberLogin(false); }, QString(),
            QString(), false },
        { "switched remember off and on",
            [](ViewerModel& m) {
                m.signIn()->setRememberLogin(false);
                m.signIn()->setRememberLogin(true);
            },
            QString(), QString(), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each row, because the rows that switch remember off delete what the store
        // holds.
        await(world.credentials->save(QStringLiteral("tech@example.test"), QStringLiteral("pw")));
        const auto model = world.makeModel(&clock);
        // Must come before drainEvents; afterwards the form would already be filled and the action
        // would merely edit it.
        c.meanwhile(*model);
        drainEvents();
        EXPECT_EQ(model->signIn()->viewerID(), c.id);
        EXPECT_EQ(model->signIn()->password(), c.password);
        EXPECT_EQ(model->signIn()->rememberLogin(), c.remember);
    }
}

TEST_F(ModelStateTest, AModelGoneBeforeTheStoreAnsweredIsLeftAlone)
{
    await(world.credentials->save(QStringLiteral("tech@example.test"), QStringLiteral("pw")));
    // Destroys the model at once, before the event loop has had a chance to deliver the loaded
    // sign-in.
    world.makeModel(&clock).reset();
    drainEvents(); // the detached load must not touch the destroyed model
    // Destroying a model is not signing out: the record is still in the store and no removal was
    // requested.
    EXPECT_EQ(await(world.credentials->load())->id, QStringLiteral("tech@example.test"));
    EXPECT_EQ(world.credentials->removeCount(), 0);
}

TEST_F(ModelStateTest, SwitchingRememberOffDeletesTheStoredSignInEveryTime)
{
    const auto model = world.makeModel(&clock);
    ChangeRecorder changes(*model);
    model->signIn()->setRememberLogin(false);
    // The property is already off, so this second call notifies nobody, but it must still delete.
    // That gives two removals against one notification.
    model->signIn()->setRememberLogin(false);
    EXPECT_EQ(world.credentials->removeCount(), 2);
    EXPECT_EQ(changes.count(QStringLiteral("rememberLogin")), 1);
    model->signIn()->setRememberLogin(true);
    // Switching on deletes nothing, so the count stays at 2.
    EXPECT_EQ(world.credentials->removeCount(), 2);
}

TEST_F(ModelStateTest, ListeningByDefaultIsWrittenOnEverySet)
{
    const auto model = world.makeModel(&clock);
    ChangeRecorder changes(*model);
    // False is already the default, so there is no change to notify, yet the key must appear in
    // the settings. An explicit choice is thereby stored even when it equals the default.
    model->systemAudio()->setListenSystemAudioByDefault(false);
    EXPECT_TRUE(ModelWorld::settings().contains(ViewerModel::listenSystemAudioKey));
    EXPECT_EQ(changes.count(QStringLiteral("listenSystemAudioByDefault")), 0);
    model->systemAudio()->setListenSystemAudioByDefault(true);
    EXPECT_EQ(
        ModelWorld::settings().value(ViewerModel::listenSystemAudioKey).toString(), QStringLiteral("true"));
    EXPECT_EQ(changes.count(QStringLiteral("listenSystemAudioByDefault")), 1);
}

// Each write syncs the settings file to the disk on the main thread, and every support start sets
// the listening default again: a value the file already holds as it is leaves the file alone
// (the write goes to a new file that replaces the old one, so its identity says whether it was
// written). Anything else is written, text that merely reads the same included.
TEST_F(ModelStateTest, AValueTheSettingsFileHoldsAsItIsIsNotWrittenAgain)
{
    // The comparison is with the stored form, not with its meaning. A stored 1 is replaced by
    // "true", and "no" by "false", although "no" already leaves listening off by default.
    const struct {
        const char* name;
        QVariant stored; // invalid: the key is not in the file
        bool listen;
        bool written;
    } cases[] = {
        { "not stored yet", QVariant(), false, true },
        { "false again", QStringLiteral("false"), false, false },
        { "true again", QStringLiteral("true"), true, false },
        { "true after false", QStringLiteral("false"), true, true },
        { "true over a number", 1, true, true },
        { "false over other text", QStringLiteral("no"), false, true },
    };
    // Inode and modification time together: a file system may reuse the inode number of a replaced
    // file, and the nanoseconds then still tell the two apart.
    const auto identity = [](const QString& path) {
        struct stat status {
        };
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return std::make_tuple(status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld fresh;
        const QString file = ModelWorld::settings().fileName();
        {
            // The scope ends before the model is built: the QSettings destructor writes pending
            // changes out, so the file is on disk by the time its identity is taken.
            QSettings settings = ModelWorld::settings();
            // Another key, so that the file is there also when the tested one is not.
            settings.setValue(QStringLiteral("unrelated"), QStringLiteral("kept"));
            if (c.stored.isValid())
                settings.setValue(QString::fromLatin1(ViewerModel::listenSystemAudioKey), c.stored);
        }
        const auto model = fresh.makeModel(&clock);
        // Taken after construction, because a first launch stores its device identifier and that
        // write must not be counted as the setter's.
        const auto before = identity(file);
        model->systemAudio()->setListenSystemAudioByDefault(c.listen);
        EXPECT_EQ(identity(file) != before, c.written);
        // Written or skipped, the file must end up with the value that was set.
        EXPECT_EQ(ModelWorld::settings().value(ViewerModel::listenSystemAudioKey).toString(),
            c.listen ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

TEST_F(ModelStateTest, CanLoginNeedsAnIdAPasswordAndNothingRunning)
{
    const auto model = world.makeModel(&clock);
    struct Case {
        QString id;
        QString password;
        bool busy;
        bool authenticated;
        bool expected;
    };
    // An ID of blanks and tabs counts as empty, while a password of a single space counts as a
    // password. The last two rows have complete credentials and are blocked only by the busy flag
    // or by being signed in already.
    const std::vector<Case> cases {
        { QStringLiteral("tech"), QStringLiteral("pw"), false, false, true },
        { QStringLiteral(" \t tech \t"), QStringLiteral(" "), false, false,
            true }, // the password is not trimmed
        { QStringLiteral(" \t  "), QStringLiteral("pw"), false, false, false },
        { QStringLiteral("tech"), QString(), false, false, false },
        { QStringLiteral("tech"), QStringLiteral("pw"), true, false, false },
        { QStringLiteral("tech"), QStringLiteral("pw"), false, true, false },
    };
    // One model serves all rows, so each row sets all four inputs and leaves nothing over from the
    // row before.
    for (const Case& c : cases) {
        model->signIn()->setViewerID(c.id);
        model->signIn()->setPassword(c.password);
        model->setIsBusy(c.busy);
        SignInTestSeam::setIsAuthenticated(*model, c.authenticated);
        EXPECT_EQ(model->signIn()->canLogin(), c.expected)
            << c.id.toStdString() << "/" << c.password.toStdString();
    }
    // A sign-in that cannot start changes nothing.
    SignInTestSeam::setIsAuthenticated(*model, false);
    // The last row left the ID "tech" and the busy flag off, so the missing password is now the
    // only thing that stops the sign-in.
    model->signIn()->setPassword(QString());
    // Attached after the setters above, so that their own notifications are not recorded.
    ChangeRecorder changes(*model);
    await(model->signIn()->loginTask());
    EXPECT_TRUE(changes.changes().isEmpty());
}

TEST_F(ModelStateTest, ObservablePropertiesNotifyOnlyRealChanges)
{
    const auto model = world.makeModel(&clock);
    ChangeRecorder changes(*model);
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    // A new model is not busy, so this sets the value it already has and must stay silent.
    model->setIsBusy(false);
    model->setRemoteCursorHotspot(QPointF(1, 2));
    model->setRemoteCursorHotspot(QPointF(1, 2));
    // The pixels are never filled in. Their values do not matter, because both calls pass the same
    // image and only the first may notify.
    QImage frame(4, 4, QImage::Format_RGB32);
    model->setRemoteFrame(frame);
    model->setRemoteFrame(frame);
    EXPECT_EQ(changes.count(QStringLiteral("sessionCode")), 1);
    EXPECT_EQ(changes.count(QStringLiteral("formattedSessionCode")), 1); // derived, same signal
    EXPECT_EQ(changes.count(QStringLiteral("isBusy")), 0);
    EXPECT_EQ(changes.count(QStringLiteral("remoteCursorHotspot")), 1);
    EXPECT_EQ(changes.count(QStringLiteral("remoteFrame")), 1);
}

TEST_F(ModelStateTest, LocalisedFormatsFillTheirPlaceholdersInOrder)
{
    struct Case {
        QString format;
        QVariantList arguments;
        QString expected;
    };
    // Numbered placeholders pick their argument by position, so "%2$@" takes "y". "%02ld" pads 2
    // to "02", and 19.96 with one decimal rounds to "20.0". "%%" becomes one percent sign in the
    // format only: the argument "50%%" is inserted as it is and not scanned again. A placeholder
    // without an argument stays visible, and a surplus argument is ignored.
    const std::vector<Case> cases {
        { QStringLiteral("%@ and %@"), { QStringLiteral("a"), QStringLiteral("b") },
            QStringLiteral("a and b") },
        { QStringLiteral("%ld:%02ld:%02ld"), { 1, 2, 5 }, QStringLiteral("1:02:05") },
        { QStringLiteral("%2$@ before %1$@"), { QStringLiteral("x"), QStringLiteral("y") },
            QStringLiteral("y before x") },
        { QStringLiteral("100%% of %@"), { QStringLiteral("50%%") }, QStringLiteral("100% of 50%%") },
        { QStringLiteral("%.1f fps"), { 19.96 }, QStringLiteral("20.0 fps") },
        { QStringLiteral("missing %@"), {}, QStringLiteral("missing %@") },
        { QStringLiteral("no placeholder"), { QStringLiteral("ignored") }, QStringLiteral("no placeholder") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Localization::format(c.format, c.arguments), c.expected) << c.format.toStdString();
}

TEST_F(ModelStateTest, ServerStatusesUseTheirKeyTheFallbackOrTheServersText)
{
    const auto model = world.makeModel(&clock);
    // Pins the size of the table, so adding or removing a status code has to be matched here.
    EXPECT_EQ(ViewerModel::serverStatusCodes().size(), 35);
    const QString fallback = QStringLiteral("status.request_rejected");
    // A known code wins over the text sent along with it: "Expired." is not shown.
    EXPECT_EQ(
        model->localizedStatus(QStringLiteral("support_code_expired"), QStringLiteral("Expired."), fallback),
        model->localized(QStringLiteral("status.support_code_expired")));
    EXPECT_EQ(model->localizedStatus(std::nullopt, std::nullopt, fallback), model->localized(fallback));
    // An empty text counts as no text, so an unknown code ends at the fallback instead of a blank
    // status.
    EXPECT_EQ(model->localizedStatus(QStringLiteral("unknown_code"), QString(), fallback),
        model->localized(fallback));
    EXPECT_EQ(
        model->localizedStatus(QStringLiteral("unknown_code"), QStringLiteral("Server words"), fallback),
        QStringLiteral("Server words"));
    // A text that is a status key's text in either language comes back in the chosen one.
    const QString english
        = Localization::text(QStringLiteral("status.remote_pc_connected"), {}, QStringLiteral("en"));
    // With no language stored the model uses Korean, so the English text passed in is recognised
    // and returned in Korean rather than echoed.
    EXPECT_EQ(model->localizedStatus(std::nullopt, english, fallback),
        model->localized(QStringLiteral("status.remote_pc_connected")));
}

TEST_F(ModelStateTest, TheLanguageIsEnglishOnlyWhenChosen)
{
    const auto model = world.makeModel(&clock);
    // The rows share one model and one settings store, so the row without a stored value has to
    // come first, while the key is still absent. "fr" shows that an unsupported language gives
    // Korean, not English.
    for (const auto& [stored, language] :
        std::vector<std::pair<QVariant, QString>> { { QVariant(), QStringLiteral("ko") },
            { QStringLiteral("en"), QStringLiteral("en") }, { QStringLiteral("fr"), QStringLiteral("ko") },
            { QStringLiteral("ko"), QStringLiteral("ko") } }) {
        if (stored.isValid()) {
            ModelWorld::settings().setValue(QString::fromLatin1(ViewerModel::viewerLanguageKey), stored);
            // The key was written straight to the settings, past the model, so the change is
            // announced by hand before the language is read.
            Localization::viewerLanguageChanged();
        }
        EXPECT_EQ(model->currentViewerLanguage(), language) << stored.toString().toStdString();
    }
    // A key without a text comes back as itself unless the caller supplies a default.
    EXPECT_EQ(model->localized(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    EXPECT_EQ(model->localized(QStringLiteral("no.such.key"), QStringLiteral("default")),
        QStringLiteral("default"));
}

// Network errors carry the platform's English wording; the user reads the model's own text for
// their kind, in the chosen language, and only the diagnostic log keeps the wording.
TEST_F(ModelStateTest, NetworkErrorsShowTheirKindNeverThePlatformsWording)
{
    // Two rows share connectionFailed with different wordings and expect the same key, which shows
    // that the code alone selects the text.
    const struct {
        NetworkError::Code code;
        const char* wording;
        const char* key;
    } cases[] = {
        { NetworkError::Code::connectionFailed, "The remote host closed the connection",
            "network.connection_failed" },
        { NetworkError::Code::connectionFailed,
            "SSL handshake failed: error:0A000086:SSL routines::certificate verify failed",
            "network.connection_failed" },
        { NetworkError::Code::timedOut, "Socket operation timed out", "network.timed_out" },
        { NetworkError::Code::closed, "The viewer closed.", "network.connection_closed" },
        { NetworkError::Code::notConnectedToInternet, "Network unreachable", "network.not_connected" },
    };
    const auto model = world.makeModel(&clock);
    for (const auto& c : cases) {
        // A new capture for each row, so a line logged for an earlier error cannot satisfy the
        // check below.
        LogCapture log;
        // Cleared first; otherwise the flag left by the previous row would pass the check without
        // this error being presented.
        model->alerts()->setShowsError(false);
        model->alerts()->presentError(
            std::make_exception_ptr(NetworkError(c.code, QString::fromLatin1(c.wording))));
        EXPECT_TRUE(model->alerts()->showsError());
        EXPECT_EQ(model->alerts()->errorMessage(), model->localized(QString::fromLatin1(c.key))) << c.wording;
        EXPECT_FALSE(model->alerts()->errorMessage().contains(QString::fromLatin1(c.wording)));
        // The status line shows one general text for all these kinds; only the alert tells them
        // apart.
        EXPECT_EQ(
            model->session()->statusText(), model->localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
        EXPECT_TRUE(log.lines().join(u'\n').contains(QString::fromLatin1(c.wording)))
            << "not logged: " << c.wording;
    }
}

// The same through a real socket: a refused connection (the closed local port) shows the
// model's text for a refused connection.
TEST_F(ModelStateTest, ARefusedConnectionShowsTheModelsText)
{
    // Uses the system clock instead of the manual one, since a real socket is involved and
    // waitUntil below waits for its outcome.
    const auto model = world.makeModel(&Clock::system());
    model->signIn()->setViewerID(QStringLiteral("a@example.com"));
    // Both fields must be filled, or the sign-in would not start and no connection would be tried.
    model->signIn()->setPassword(QStringLiteral("pw"));
    model->signIn()->login();
    // login does not wait for the outcome, so the failure is awaited here. Without an alert there
    // is no message to compare, hence the ASSERT.
    ASSERT_TRUE(waitUntil([&] { return model->alerts()->showsError(); })) << "the sign-in never failed";
    EXPECT_EQ(
        model->alerts()->errorMessage(), model->localized(QStringLiteral("network.connection_refused")));
}

// An encryption failure's description carries OpenSSL's reason code: the user reads the model's
// text for it, the log the reason.
TEST_F(ModelStateTest, CryptoErrorsShowTheModelsTextNeverOpenSslsReason)
{
    const auto model = world.makeModel(&clock);
    // Puts a reason on OpenSSL's error queue for this thread. It has to happen before the
    // CryptoError is constructed, so that its description can include the reason.
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    const crypto::CryptoError failure("EVP_EncryptFinal_ex");
    // Guards the premise: if the description lacked the reason, the check that the user does not
    // see it would pass without proving anything.
    ASSERT_TRUE(failure.description().contains(QStringLiteral("error:")))
        << "the fixture needs OpenSSL's reason";
    LogCapture log;
    model->alerts()->presentError(std::make_exception_ptr(failure));
    EXPECT_EQ(model->alerts()->errorMessage(), model->localized(QStringLiteral("e2ee.crypto_failed")));
    EXPECT_FALSE(model->alerts()->errorMessage().contains(QStringLiteral("error:")));
    // The log gets the whole description, so the reason withheld from the user can still be found
    // when diagnosing.
    EXPECT_TRUE(log.lines().join(u'\n').contains(failure.description()));
}

} // namespace
} // namespace parlor::test
