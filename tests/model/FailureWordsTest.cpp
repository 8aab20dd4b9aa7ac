// Failures the technician meets on the session screen against the test peer: each is said in the
// program's words in the status row (or the panel concerned), in English and Korean, and no
// progress card stays behind.
#include "model/ModelPeerFixture.h"

#include "model/Localization.h"
#include "model/RemoteFilesController.h"
#include "video/FrameMailbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace parlor::test
{
namespace
{

class FailureWordsTest : public ModelPeerFixture
{
protected:
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(receivedFolder()).constData(), MNT_DETACH);
        ModelPeerFixture::TearDown();
    }

    static void chooseLanguage(const char* language)
    {
        ModelWorld::settings().setValue(
            QString::fromLatin1(ViewerModel::viewerLanguageKey), QString::fromLatin1(language));
        Localization::viewerLanguageChanged();
    }
    QString text(const char* key) const { return model->localized(QString::fromLatin1(key)); }
    QString receiveFailed(const QString& name, const QString& reason) const
    {
        return model->localizedFormat(QStringLiteral("file.receive_failed"), { name, reason });
    }
    QString receivedFolder() const
    {
        return QDir(world.folder()).filePath(QStringLiteral("Downloads/Parlorvine"));
    }
    // Waits until the status row shows `expected`; says what it showed otherwise.
    void expectStatus(const QString& expected)
    {
        EXPECT_TRUE(waitUntil([&] { return model->session()->statusText() == expected; }, 15'000))
            << "status: " << model->session()->statusText().toStdString()
            << "\nexpected: " << expected.toStdString();
    }
    void expectNoCardAndNoPartialFile()
    {
        EXPECT_FALSE(model->fileTransfer()->fileTransferPresentation().has_value())
            << "a card stayed on a failure";
        const QStringList left = QDir(receivedFolder()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            EXPECT_FALSE(name.endsWith(QStringLiteral(".parlorpart"))) << name.toStdString();
    }
    // A small file system of its own as the received-files folder; false when this process may
    // not mount one.
    bool mountSmallDisk(const char* size)
    {
        const QByteArray folder = QFile::encodeName(receivedFolder());
        const QByteArray options = QByteArray("size=") + size;
        if (!QDir().mkpath(receivedFolder())
            || ::mount("tmpfs", folder.constData(), "tmpfs", 0, options.constData()) != 0) {
            m_mountError = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_mounted = true;
        return true;
    }
    // The peer's offer of a file, not waiting for its end (a transfer the viewer fails halfway
    // leaves the peer waiting for an acknowledgement).
    void offer(QJsonObject arguments) { peer().expectOk(QStringLiteral("offer_file"), std::move(arguments)); }

    ManualClock clock;
    bool m_mounted = false;
    QString m_mountError;
};

// Files the remote user sends that never arrive: the hash does not match, or the remote side
// cancels halfway. Only the agent used to be told.
TEST_F(FailureWordsTest, AnIncomingFileThatDoesNotArriveIsSaidWithItsName)
{
    signInToSupport();
    struct Case {
        const char* name;
        QJsonObject offer;
        const char* reasonKey;
    };
    const std::vector<Case> cases {
        { "hash mismatch", { { "name", "bad-hash.bin" }, { "size", 5000 }, { "corrupt", "hash" } },
            "file.invalid_data" },
        { "cancelled by the remote side",
            { { "name", "cancelled.bin" }, { "size", 600'000 }, { "chunkSize", 65'536 },
                { "cancelAfterChunks", 2 } },
            "file.receive_cancelled" },
    };
    for (const char* language : { "en", "ko" }) {
        chooseLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + language);
            QJsonObject offer = c.offer;
            offer.insert("wait", true);
            const QJsonObject outcome
                = peer().expectOk(QStringLiteral("offer_file"), offer).value("outcome").toObject();
            EXPECT_NE(outcome.value("result").toString(), QStringLiteral("success"));
            expectStatus(receiveFailed(offer.value("name").toString(), text(c.reasonKey)));
            expectNoCardAndNoPartialFile();
        }
    }
}

// A disk that fills up while the file arrives, and an offer larger than the free space: the
// program's words, not the system's, with the file's name.
TEST_F(FailureWordsTest, AFullDiskIsSaidInTheProgramsWords)
{
    if (!mountSmallDisk("1m"))
        GTEST_SKIP() << "no file system of 1 MiB can be mounted here: " << m_mountError.toStdString();
    signInToSupport();
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        chooseLanguage(language);

        peer().expectOk(QStringLiteral("offer_file"),
            { { "name", "too-big.bin" }, { "size", 2 * 1024 * 1024 }, { "wait", true } });
        expectStatus(receiveFailed(QStringLiteral("too-big.bin"), text("file.disk_full")));
        expectNoCardAndNoPartialFile();

        // Accepted while there was room; the disk fills before the first chunk is written.
        const QString filler = QDir(receivedFolder()).filePath(QStringLiteral("filler"));
        const QObject listening;
        QObject::connect(
            model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged, &listening, [&] {
                if (!model->fileTransfer()->fileTransferPresentation() || QFile::exists(filler))
                    return;
                QFile fill(filler);
                ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
                const QByteArray block(64 * 1024, 'x');
                while (fill.write(block) == block.size()) { }
            });
        offer({ { "name", "movie.bin" }, { "size", 600'000 }, { "chunkSize", 65'536 } });
        expectStatus(receiveFailed(QStringLiteral("movie.bin"), text("file.disk_full")));
        ASSERT_TRUE(QFile::exists(filler)) << "the offer was not accepted";
        expectNoCardAndNoPartialFile();
        QFile::remove(filler);
    }
}

// A received-files folder that cannot be made, a file holding its name: the program's words with
// the file's name, not the C library's with a path, in either language.
TEST_F(FailureWordsTest, AReceivedFilesFolderThatCannotBeMadeIsSaidInTheProgramsWords)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(receivedFolder()).absolutePath()));
    QFile blocker(receivedFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    signInToSupport();
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        chooseLanguage(language);
        SessionTestSeam::setStatusText(*model, QString());
        peer().expectOk(
            QStringLiteral("offer_file"), { { "name", "report.pdf" }, { "size", 5000 }, { "wait", true } });
        expectStatus(receiveFailed(QStringLiteral("report.pdf"), text("file.save_failed")));
        EXPECT_FALSE(model->fileTransfer()->fileTransferPresentation().has_value()) << "a card stayed";
    }
}

// Without a mount: a limit on the size of files this process writes makes the write fail too.
TEST_F(FailureWordsTest, AFileLargerThanTheDiskTakesIsSaidInTheProgramsWords)
{
    signInToSupport();
    chooseLanguage("en");
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    offer({ { "name", "archive.bin" }, { "size", 600'000 }, { "chunkSize", 65'536 } });
    expectStatus(receiveFailed(QStringLiteral("archive.bin"), text("file.too_large_for_disk")));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    expectNoCardAndNoPartialFile();
}

// The picture arrives many times a second and each arrival used to say "showing the remote
// screen" at once, over any word just said: the remote user refusing a recording, a confirmed
// power action. Now such a word stands for a while (on the model's clock), then the picture's
// word comes back.
TEST_F(FailureWordsTest, WhatHappenedStaysUpWhileThePictureArrives)
{
    model = world.makeModel(&clock, QUrl());
    signInToSupport();
    ASSERT_TRUE(waitUntil([&] { return !model->remoteFrame().isNull(); })) << "no picture";
    int arrivals = 0;
    const QObject listening;
    QObject::connect(model->frameMailbox(), &FrameMailbox::framesArrived, &listening, [&] { ++arrivals; });
    auto waitArrivals = [&](int count) {
        const int from = arrivals;
        return waitUntil([&] { return arrivals >= from + count; });
    };
    peer().expectOk(QStringLiteral("config"),
        { { "set", QJsonObject { { "recording_decision", "reject" }, { "recording_delay", 0.0 } } } });
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* key;
    };
    const std::vector<Case> cases {
        { "recording refused", [&] { model->recording()->toggleRecording(); }, "recording.denied" },
        { "power action confirmed", [&] { model->power()->sendPowerCommand(QStringLiteral("shutdown")); },
            "status.power_shutting_down" },
    };
    for (const char* language : { "en", "ko" }) {
        chooseLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + language);
            c.act();
            expectStatus(text(c.key));
            ASSERT_TRUE(waitArrivals(3)) << "the picture stopped";
            EXPECT_EQ(model->session()->statusText(), text(c.key)) << "the picture's word replaced it";
            clock.advance(ViewerModel::statusReadSeconds);
            ASSERT_TRUE(waitArrivals(3)) << "the picture stopped";
            EXPECT_EQ(model->session()->statusText(), text("legacy.08d7318ab10d1ae1"));
        }
    }
}

// A file the remote user declines: the agent's words, and the card goes, also after the session
// key was renewed and after the socket was lost and resumed.
TEST_F(FailureWordsTest, ADeclinedSendIsSaidAndItsCardGoes)
{
    signInToSupport();
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_accept", "reject" } } } });
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("reject-me.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not wanted");
    file.close();
    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const std::vector<Case> cases {
        { "plain", [] {} },
        { "after a new session key",
            [&] {
                const QString before = model->session()->securityVerificationCode();
                peer().expectOk(QStringLiteral("rekey"));
                ASSERT_TRUE(waitUntil([&] {
                    const QString code = model->session()->securityVerificationCode();
                    return !code.isEmpty() && code != before;
                })) << "the new key was not taken";
            } },
        { "after the socket was lost",
            [&] {
                peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
                ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
                ASSERT_TRUE(waitUntil([&] {
                    return model->session()->isSessionConnected()
                        && !model->session()->securityVerificationCode().isEmpty();
                })) << "the session did not resume";
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        SessionTestSeam::setStatusText(*model, QString()); // the same words as the case before
        bool carded = false;
        QStringList statuses;
        const QObject listening;
        QObject::connect(model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged,
            &listening,
            [&] { carded = carded || model->fileTransfer()->fileTransferPresentation().has_value(); });
        QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
            [&] { statuses.append(model->session()->statusText()); });
        model->fileTransfer()->sendPastedFiles({ QUrl::fromLocalFile(file.fileName()) });
        ASSERT_TRUE(
            waitUntil([&] { return statuses.contains(u"The remote user declined the file."); }, 40'000))
            << "statuses: " << statuses.join(" | ").toStdString();
        EXPECT_TRUE(carded) << "no card while the offer waited";
        EXPECT_FALSE(model->fileTransfer()->fileTransferPresentation().has_value()) << "the card stayed";
    }
}

// A file asked for in the remote browser that the agent cannot send: its reason replaces
// "Requested ...".
TEST_F(FailureWordsTest, ADownloadTheAgentCannotServeSaysWhy)
{
    signInToSupport();
    RemoteFilesController& files = *model->remoteFiles();
    files.openRemoteFileBrowser();
    ASSERT_TRUE(waitUntil([&] { return !files.isLoadingRemoteBrowser(); }));
    RemoteFileEntryPayload gone;
    gone.name = QStringLiteral("gone.txt");
    gone.fullPath = QStringLiteral("C:\\gone.txt");
    files.downloadRemoteFile(gone);
    EXPECT_EQ(files.remoteBrowserStatus(),
        model->localizedFormat(QStringLiteral("file.receive_requested"), { QStringLiteral("gone.txt") }));
    EXPECT_TRUE(waitUntil([&] { return files.remoteBrowserStatus() == u"The file does not exist."; }))
        << "status: " << files.remoteBrowserStatus().toStdString();
    EXPECT_FALSE(files.remoteBrowserEntries().isEmpty()) << "the listing shown stays";
}

} // namespace
} // namespace parlor::test
