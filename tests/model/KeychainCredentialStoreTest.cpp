// The remembered sign-in against a real Secret Service (gnome-keyring on a private session bus,
// started by run-with-keyring.sh around this executable).
#include "model/KeychainCredentialStore.h"

#include "core/ManualClock.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <csignal>

#include <signal.h>

namespace parlor
{
// Readable failures instead of the bytes of the record.
void PrintTo(const StoredViewerCredentials& record, std::ostream* out)
{
    *out << '{' << record.id.toStdString() << ", " << record.password.toStdString() << '}';
}
} // namespace parlor

namespace parlor::test
{
namespace
{

// Each test uses a service name of its own, so no test sees another's item.
class KeychainCredentialStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run this test through tests/model/run-with-keyring.sh";
    }
    void TearDown() override { await(store.remove()); }

    // How many items the keyring holds for the account under this test's service, counted by
    // the keyring itself rather than through the store.
    int itemCount()
    {
        QProcess search;
        search.start(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                QStringLiteral("dict:string:string:user,viewer-login,server,") + service });
        if (!search.waitForFinished(10'000) || search.exitStatus() != QProcess::NormalExit
            || search.exitCode() != 0) {
            // What went wrong with the query itself, so that a failure says more than "-1".
            ADD_FAILURE() << "dbus-send SearchItems failed: " << search.errorString().toStdString() << " / "
                          << search.readAllStandardError().toStdString();
            return -1;
        }
        return int(
            search.readAllStandardOutput().count("object path \"/org/freedesktop/secrets/collection/"));
    }

    QString service = QStringLiteral("app.parlorvine.test.") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainCredentialStore store { service };
};

TEST_F(KeychainCredentialStoreTest, NothingStoredLoadsAsNothing)
{
    EXPECT_EQ(await(store.load()), std::nullopt);
    await(store.remove()); // deleting a missing item is silent
    EXPECT_EQ(await(store.load()), std::nullopt);
}

TEST_F(KeychainCredentialStoreTest, SavedPairComesBackAsJsonWithIdAndPassword)
{
    await(store.save(QStringLiteral("viewer@example.test"), QStringLiteral("pa\"ss wörd")));
    EXPECT_EQ(await(store.load()),
        (StoredViewerCredentials { QStringLiteral("viewer@example.test"), QStringLiteral("pa\"ss wörd") }));
    EXPECT_EQ(
        await(store.readData()), QByteArray(R"({"id":"viewer@example.test","password":"pa\"ss wörd"})"));
    // A second store with the same service (the next start of the program) finds it too.
    KeychainCredentialStore later(service);
    EXPECT_EQ(await(later.load())->id, QStringLiteral("viewer@example.test"));
}

TEST_F(KeychainCredentialStoreTest, SavingTwiceLeavesOneItemWithTheSecondPair)
{
    await(store.save(QStringLiteral("first"), QStringLiteral("one")));
    await(store.save(QStringLiteral("second"), QStringLiteral("two")));
    EXPECT_EQ(
        await(store.load()), (StoredViewerCredentials { QStringLiteral("second"), QStringLiteral("two") }));
    EXPECT_EQ(itemCount(), 1);
    await(store.remove());
    EXPECT_EQ(await(store.load()), std::nullopt);
    EXPECT_EQ(itemCount(), 0);
}

TEST_F(KeychainCredentialStoreTest, EmptyPasswordIsKeptAsEmpty)
{
    await(store.save(QStringLiteral("id-only"), QString()));
    const std::optional<StoredViewerCredentials> loaded = await(store.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, QString());
}

TEST_F(KeychainCredentialStoreTest, ItemThatIsNoCredentialRecordLoadsAsNothing)
{
    const QByteArray broken[] = {
        "not json at all",
        R"({"id":"x"})",
        R"({"password":"y"})",
        R"({"id":"x","password":null})",
        R"({"id":1,"password":"y"})",
        R"(["x","y"])",
        "",
    };
    for (const QByteArray& data : broken) {
        ASSERT_TRUE(await(store.writeData(data))) << data.constData();
        EXPECT_EQ(await(store.load()), std::nullopt) << data.constData();
    }
}

// Operations issued one after another without waiting take effect in that order, also across
// stores (each model makes its own) and when the store that issued them is gone.
TEST_F(KeychainCredentialStoreTest, OperationsIssuedWithoutWaitingTakeEffectInCallOrder)
{
    const StoredViewerCredentials first { QStringLiteral("first"), QStringLiteral("one") };
    const StoredViewerCredentials second { QStringLiteral("second"), QStringLiteral("two") };
    enum class Op { saveFirst, saveSecond, remove };
    const struct {
        const char* name;
        QList<Op> ops;
        std::optional<StoredViewerCredentials> left;
    } cases[] = {
        { "save then delete", { Op::saveFirst, Op::remove }, std::nullopt },
        { "delete then save", { Op::remove, Op::saveFirst }, first },
        { "two saves", { Op::saveFirst, Op::saveSecond }, second },
        { "save, delete, save", { Op::saveFirst, Op::remove, Op::saveSecond }, second },
        { "save, save, delete", { Op::saveFirst, Op::saveSecond, Op::remove }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        await(store.remove());
        // Each operation from a store of its own that is gone before the operation ends.
        for (const Op op : c.ops) {
            KeychainCredentialStore issuer(service);
            if (op == Op::remove) {
                issuer.remove();
            } else {
                const StoredViewerCredentials& pair = op == Op::saveFirst ? first : second;
                issuer.save(pair.id, pair.password);
            }
        }
        // Queued behind all of them.
        EXPECT_EQ(await(store.load()), c.left);
        EXPECT_EQ(itemCount(), c.left ? 1 : 0);
    }
}

TEST_F(KeychainCredentialStoreTest, ReadIssuedBeforeASaveSeesTheOldItem)
{
    await(store.save(QStringLiteral("old"), QStringLiteral("1")));
    QCoro::Task<std::optional<StoredViewerCredentials>> before = store.load();
    QCoro::Task<void> saving = store.save(QStringLiteral("new"), QStringLiteral("2"));
    QCoro::Task<std::optional<StoredViewerCredentials>> after = store.load();
    EXPECT_EQ(await(std::move(before))->id, QStringLiteral("old"));
    await(std::move(saving));
    EXPECT_EQ(await(std::move(after))->id, QStringLiteral("new"));
}

// A model made with the program's own services keeps its sign-in in the keyring.
TEST_F(KeychainCredentialStoreTest, ModelStartsWithTheSignInOfTheKeyring)
{
    KeychainCredentialStore programStore;
    await(programStore.save(QStringLiteral("stored@example.test"), QStringLiteral("secret")));
    ModelWorld world;
    ManualClock clock;
    ViewerModelServices services = world.services(&clock);
    services.credentials = nullptr; // the program's default
    {
        ViewerModel model(services);
        ASSERT_TRUE(waitUntil([&] { return !model.signIn()->viewerID().isEmpty(); }));
        EXPECT_EQ(model.signIn()->viewerID(), QStringLiteral("stored@example.test"));
        EXPECT_EQ(model.signIn()->password(), QStringLiteral("secret"));
        EXPECT_TRUE(model.signIn()->rememberLogin());
        model.signIn()->setRememberLogin(false); // forgetting the sign-in removes the item
    }
    // In line behind the delete of the model that is gone.
    EXPECT_EQ(await(programStore.load()), std::nullopt);
    ViewerModel fresh(services);
    await(programStore.load()); // in line behind the model's own read
    drainEvents();
    EXPECT_TRUE(fresh.signIn()->viewerID().isEmpty());
}

// What the user does before the keyring has answered wins over the stored sign-in.
TEST_F(KeychainCredentialStoreTest, ModelKeepsWhatTheUserDidBeforeTheKeyringAnswered)
{
    KeychainCredentialStore programStore;
    ModelWorld world;
    ManualClock clock;
    ViewerModelServices services = world.services(&clock);
    services.credentials = nullptr;
    {
        await(programStore.save(QStringLiteral("stored@example.test"), QStringLiteral("secret")));
        ViewerModel model(services);
        model.signIn()->setViewerID(QStringLiteral("typed@example.test"));
        await(programStore.load()); // the model's read has been answered
        drainEvents();
        EXPECT_EQ(model.signIn()->viewerID(), QStringLiteral("typed@example.test"));
        EXPECT_TRUE(model.signIn()->password().isEmpty());
    }
    {
        ViewerModel model(services);
        model.signIn()->setRememberLogin(false);
        model.signIn()->setRememberLogin(true);
        await(programStore.load());
        drainEvents();
        EXPECT_TRUE(model.signIn()->viewerID().isEmpty()) << "the record read was deleted after it was read";
        EXPECT_TRUE(model.signIn()->password().isEmpty());
        EXPECT_TRUE(model.signIn()->rememberLogin());
    }
    EXPECT_EQ(await(programStore.load()), std::nullopt);
}

// The process of the Secret Service this test's keyring runs as, asked of the bus.
qint64 secretServicePid()
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
            QStringLiteral("string:org.freedesktop.secrets") });
    if (!ask.waitForFinished(10'000) || ask.exitCode() != 0)
        return -1;
    const QByteArray reply = ask.readAllStandardOutput();
    const qsizetype at = reply.indexOf("uint32 ");
    return at < 0 ? -1 : reply.mid(at + 7).trimmed().toLongLong();
}

// Every keychain job is gone; deleted jobs go through deleteLater, which a loop driven by
// processEvents never runs by itself.
bool noJobsLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return KeychainCredentialStore::jobsInFlight() == 0;
}

bool signalProcess(qint64 pid, int signal)
{
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

// Each test runs in a process of its own with a keyring of its own, so a test may break it.
class KeychainFailureTest : public KeychainCredentialStoreTest
{
protected:
    void TearDown() override
    {
        if (stopped)
            signalProcess(pid, SIGCONT);
        // Jobs given up on are let go; their late answers must have come and deleted them.
        EXPECT_TRUE(waitUntil(noJobsLeft))
            << KeychainCredentialStore::jobsInFlight() << " keychain jobs never answered";
    }

    qint64 pid = secretServicePid();
    bool stopped = false;
    static constexpr int shortTimeoutMs = 1'000;
    KeychainCredentialStore impatient { service, shortTimeoutMs };
};

// A hung service: the operations give up after their time-out, the next ones in line still run,
// and the late answers to the jobs given up on land on live jobs (no use after free).
TEST_F(KeychainFailureTest, HungServiceTimesOutAndItsLateAnswersLandSafely)
{
    await(impatient.save(QStringLiteral("before"), QStringLiteral("1")));
    ASSERT_TRUE(signalProcess(pid, SIGSTOP)) << "could not stop the Secret Service, pid " << pid;
    stopped = true;
    QCoro::Task<void> saving = impatient.save(QStringLiteral("during"), QStringLiteral("2"));
    QCoro::Task<std::optional<StoredViewerCredentials>> reading = impatient.load();
    await(std::move(saving), 10'000);
    EXPECT_EQ(await(std::move(reading), 10'000), std::nullopt);
    EXPECT_GT(KeychainCredentialStore::jobsInFlight(), 0);
    ASSERT_TRUE(signalProcess(pid, SIGCONT));
    stopped = false;
    ASSERT_TRUE(waitUntil(noJobsLeft)) << "the late answers never came";
    await(impatient.save(QStringLiteral("after"), QStringLiteral("3")));
    EXPECT_EQ(
        await(impatient.load()), (StoredViewerCredentials { QStringLiteral("after"), QStringLiteral("3") }));
}

// No service on the bus any more: every operation ends at once as a failure.
TEST_F(KeychainFailureTest, StoppedServiceLoadsAsNothingAndSavesNothing)
{
    await(impatient.save(QStringLiteral("before"), QStringLiteral("1")));
    ASSERT_TRUE(signalProcess(pid, SIGTERM)) << "could not end the Secret Service, pid " << pid;
    ASSERT_TRUE(waitUntil([this] { return !signalProcess(pid, 0); })) << "the Secret Service did not end";
    await(impatient.save(QStringLiteral("during"), QStringLiteral("2")), 10'000);
    EXPECT_EQ(await(impatient.load(), 10'000), std::nullopt);
}

// A locked login keyring: this one has no password, so the service unlocks it without a prompt;
// the operations wait for that and go on.
TEST_F(KeychainFailureTest, LockedCollectionIsUnlockedAndTheLineGoesOn)
{
    await(impatient.save(QStringLiteral("before"), QStringLiteral("1")));
    QProcess lock;
    lock.start(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service.Lock"),
            QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") });
    ASSERT_TRUE(lock.waitForFinished(10'000) && lock.exitCode() == 0)
        << "could not lock the keyring: " << lock.readAllStandardError().toStdString();
    await(impatient.save(QStringLiteral("during"), QStringLiteral("2")), 10'000);
    EXPECT_EQ(await(impatient.load(), 10'000),
        (StoredViewerCredentials { QStringLiteral("during"), QStringLiteral("2") }));
}

} // namespace
} // namespace parlor::test
