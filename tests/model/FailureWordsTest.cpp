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
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>

namespace parlor::test
{
namespace
{

class FailureWordsTest : public ModelPeerFixture
{
protected:
    void TearDown() override
    {
        ModelPeerFixture::TearDown();
        // Its input closed, the holder ends, and its namespaces and the disk with it.
        if (m_diskHolder.state() != QProcess::NotRunning) {
            m_diskHolder.closeWriteChannel();
            if (!m_diskHolder.waitForFinished(10'000))
                m_diskHolder.kill();
        }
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
    // The card says the failure, not the progress, and the partial file is gone.
    void expectFailedCardAndNoPartialFile(const QString& name, const QString& reason)
    {
        const auto card = model->fileTransfer()->fileTransferPresentation();
        ASSERT_TRUE(card.has_value()) << "the card went before its failure could be read";
        EXPECT_EQ(card->name, name);
        EXPECT_EQ(card->failure, reason);
        const QStringList left = QDir(receivedFolder()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            EXPECT_FALSE(name.endsWith(QStringLiteral(".parlorpart"))) << name.toStdString();
    }
    // A small file system of its own as the received-files folder, also without root: a child
    // mounts a tmpfs in mount and user namespaces of its own (which any user may make), and the
    // folder is a link to that mount as the child sees it. False when namespaces are not allowed.
    bool mountSmallDisk(const char* size)
    {
        if (!m_diskMount.isValid() || !QDir().mkpath(QFileInfo(receivedFolder()).absolutePath())) {
            m_mountError = QStringLiteral("no folders");
            return false;
        }
        m_diskHolder.start(QStringLiteral("unshare"),
            { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && echo mounted && exec cat"),
                QStringLiteral("sh"), QString::fromLatin1(size), m_diskMount.path() });
        const bool mounted = m_diskHolder.waitForStarted(10'000)
            && waitUntil(
                [&] { return m_diskHolder.canReadLine() || m_diskHolder.state() == QProcess::NotRunning; },
                10'000)
            && m_diskHolder.readLine().trimmed() == "mounted";
        if (!mounted) {
            m_mountError = QString::fromLocal8Bit(m_diskHolder.readAllStandardError()).trimmed();
            return false;
        }
        const QString seen
            = QStringLiteral("/proc/%1/root%2").arg(m_diskHolder.processId()).arg(m_diskMount.path());
        if (!QFile::link(seen, receivedFolder())) {
            m_mountError = QStringLiteral("no link to ") + seen;
            return false;
        }
        return true;
    }
    // The peer's offer of a file, not waiting for its end (a transfer the viewer fails halfway
    // leaves the peer waiting for an acknowledgement).
    void offer(QJsonObject arguments) { peer().expectOk(QStringLiteral("offer_file"), std::move(arguments)); }

    // How long a failure's card and status stand before the session's own word comes back.
    static constexpr double failureStands = 8.0;
    // Just short of that: what stands is looked at here.
    static constexpr double justBefore = 0.1;

    ManualClock clock;
    QTemporaryDir m_diskMount;
    QProcess m_diskHolder;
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
            expectFailedCardAndNoPartialFile(offer.value("name").toString(), text(c.reasonKey));
        }
    }
}

// A disk that fills up while the file arrives, and an offer larger than the free space: the
// program's words, not the system's, with the file's name, for the user and the agent alike.
TEST_F(FailureWordsTest, AFullDiskIsSaidInTheProgramsWords)
{
    if (!mountSmallDisk("1m"))
        GTEST_SKIP() << "no file system of 1 MiB can be mounted here: " << m_mountError.toStdString();
    // On the model's clock: a failed card goes only when the test lets its time pass.
    model = world.makeModel(&clock, QUrl());
    signInToSupport();
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        chooseLanguage(language);

        const QJsonObject refused
            = peer()
                  .expectOk(QStringLiteral("offer_file"),
                      { { "name", "too-big.bin" }, { "size", 2 * 1024 * 1024 }, { "wait", true } })
                  .value("outcome")
                  .toObject();
        EXPECT_EQ(refused.value("result").toString(), QStringLiteral("refused"));
        EXPECT_EQ(refused.value("error").toString(), text("file.disk_full")) << "the agent's words";
        expectStatus(receiveFailed(QStringLiteral("too-big.bin"), text("file.disk_full")));
        expectFailedCardAndNoPartialFile(QStringLiteral("too-big.bin"), text("file.disk_full"));
        clock.advance(failureStands - justBefore);
        ASSERT_TRUE(model->fileTransfer()->fileTransferPresentation().has_value())
            << "the failed card went before its time";
        clock.advance(justBefore);
        ASSERT_FALSE(model->fileTransfer()->fileTransferPresentation().has_value())
            << "the failed card stayed";

        // Accepted while there was room; the disk fills before the first chunk is written.
        const QString filler = QDir(receivedFolder()).filePath(QStringLiteral("filler"));
        const QObject listening;
        QObject::connect(
            model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged, &listening, [&] {
                const auto card = model->fileTransfer()->fileTransferPresentation();
                if (!card || !card->failure.isEmpty() || QFile::exists(filler))
                    return;
                QFile fill(filler);
                ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
                const QByteArray block(64 * 1024, 'x');
                while (fill.write(block) == block.size()) { }
            });
        const qint64 since = peer().lastSeq();
        offer({ { "name", "movie.bin" }, { "size", 600'000 }, { "chunkSize", 65'536 } });
        expectStatus(receiveFailed(QStringLiteral("movie.bin"), text("file.disk_full")));
        ASSERT_TRUE(QFile::exists(filler)) << "the offer was not accepted";
        expectFailedCardAndNoPartialFile(QStringLiteral("movie.bin"), text("file.disk_full"));
        const QJsonObject done = peer().waitEvent(QStringLiteral("file_offer_done"), {}, since);
        EXPECT_EQ(done.value("result").toString(), QStringLiteral("failed"));
        EXPECT_EQ(done.value("error").toString(), text("file.disk_full")) << "the agent's words";
        // The failed result speaks of the file, not of the chunk it failed on.
        const QJsonObject result = viewerMessage(QStringLiteral("file_transfer_result"), since)
                                       .value("message")
                                       .toObject()
                                       .value("fileTransfer")
                                       .toObject();
        EXPECT_EQ(result.value("length").toInteger(), 600'000);
        EXPECT_EQ(result.value("offset").toInteger(), 0) << "nothing was written";
        EXPECT_FALSE(result.contains(QStringLiteral("data")));
        QFile::remove(filler);
        clock.advance(failureStands);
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
        expectFailedCardAndNoPartialFile(QStringLiteral("report.pdf"), text("file.save_failed"));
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
    expectFailedCardAndNoPartialFile(QStringLiteral("archive.bin"), text("file.too_large_for_disk"));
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
            clock.advance(failureStands - justBefore);
            ASSERT_TRUE(waitArrivals(3)) << "the picture stopped";
            EXPECT_EQ(model->session()->statusText(), text(c.key)) << "replaced before its time";
            clock.advance(justBefore);
            ASSERT_TRUE(waitArrivals(3)) << "the picture stopped";
            EXPECT_EQ(model->session()->statusText(), text("legacy.08d7318ab10d1ae1"));
        }
    }
}

// A socket that drops under a transfer, either way, ends it: the card keeps the failure and its
// reason, and so does the status line, while the session reconnects, resumes and shows the
// picture again, until both have stood for the time a status is read (on the model's clock).
TEST_F(FailureWordsTest, ATransferCutByALostSocketStaysSaidThroughTheReconnect)
{
    model = world.makeModel(&clock, QUrl());
    signInToSupport();
    chooseLanguage("en");
    QTemporaryDir items;
    QFile outgoing(items.filePath(QStringLiteral("outgoing.bin")));
    ASSERT_TRUE(outgoing.open(QIODevice::WriteOnly));
    outgoing.write(QByteArray(2'000'000, 'o'));
    outgoing.close();
    int arrivals = 0;
    const QObject listening;
    QObject::connect(model->frameMailbox(), &FrameMailbox::framesArrived, &listening, [&] { ++arrivals; });
    const QString lost = text("session.connection_ended");
    struct Case {
        const char* name;
        std::function<void()> start;
        // Waits until the agent holds part of the file.
        std::function<bool(qint64 since)> running;
        QString cardName;
        QString status;
    };
    const std::vector<Case> cases {
        { "receiving",
            [&] {
                offer({ { "name", "incoming.bin" }, { "size", 2'000'000 }, { "chunkSize", 65'536 },
                    { "stallAfterChunks", 2 } });
            },
            [&](qint64 since) {
                return !peer().waitEvent(QStringLiteral("file_offer_stalled"), {}, since).isEmpty();
            },
            QStringLiteral("incoming.bin"), receiveFailed(QStringLiteral("incoming.bin"), lost) },
        { "sending",
            [&] {
                peer().expectOk(
                    QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "none" } } } });
                model->fileTransfer()->beginSendingFiles({ QUrl::fromLocalFile(outgoing.fileName()) }, false);
            },
            [&](qint64 since) {
                return !waitViewerMessage(QStringLiteral("file_transfer_chunk"), since).isEmpty();
            },
            QStringLiteral("outgoing.bin"), lost },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 since = peer().lastSeq();
        c.start();
        ASSERT_TRUE(c.running(since)) << "the transfer did not start";
        ASSERT_TRUE(waitUntil([&] { return model->fileTransfer()->fileTransferPresentation().has_value(); }))
            << "no card";
        peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
        expectStatus(c.status);
        const auto card = [&] { return model->fileTransfer()->fileTransferPresentation(); };
        ASSERT_TRUE(waitUntil([&] { return card() && !card()->failure.isEmpty(); })) << "the card went";
        EXPECT_EQ(card()->name, c.cardName);
        EXPECT_EQ(card()->failure, lost);

        // The reconnect's first attempt comes after a quarter of a second on the model's clock.
        const double reconnectAfter = 0.3;
        clock.advance(reconnectAfter);
        ASSERT_TRUE(waitUntil([&] {
            return model->session()->isSessionConnected()
                && !model->session()->securityVerificationCode().isEmpty();
        })) << "the session did not resume";
        const int resumedAt = arrivals;
        ASSERT_TRUE(waitUntil([&] { return arrivals >= resumedAt + 3; })) << "no picture after the resume";
        EXPECT_EQ(model->session()->statusText(), c.status) << "a routine status replaced the failure";
        ASSERT_TRUE(card().has_value()) << "the card went";
        EXPECT_EQ(card()->failure, lost);

        clock.advance(failureStands - reconnectAfter - justBefore);
        const int standingAt = arrivals;
        ASSERT_TRUE(waitUntil([&] { return arrivals >= standingAt + 3; })) << "the picture stopped";
        EXPECT_EQ(model->session()->statusText(), c.status) << "replaced before its time";
        ASSERT_TRUE(card().has_value()) << "the card went before its time";
        clock.advance(2 * justBefore);
        EXPECT_NE(model->session()->statusText(), c.status) << "the session's own status did not come back";
        EXPECT_FALSE(card().has_value()) << "the failed card stayed";
        peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "normal" } } } });
    }
}

// Leaving while a file goes out: the agent hears the transfer cancelled, at the bytes it was
// sent, before the viewer's leave, instead of waiting for chunks until its limit; the send reads no
// more, and no failure is said for what the user asked for.
TEST_F(FailureWordsTest, LeavingDuringASendTellsTheAgentBeforeTheLeave)
{
    signInToSupport();
    QTemporaryDir items;
    QFile outgoing(items.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(outgoing.open(QIODevice::WriteOnly));
    outgoing.write(QByteArray(8 * 393'216, 'l'));
    outgoing.close();
    // The agent takes the chunks and acknowledges none: the send waits after its first.
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "none" } } } });
    const qint64 since = peer().lastSeq();
    model->fileTransfer()->beginSendingFiles({ QUrl::fromLocalFile(outgoing.fileName()) }, false);
    const QJsonObject offer = viewerMessage(QStringLiteral("file_transfer_offer"), since);
    ASSERT_FALSE(viewerMessage(QStringLiteral("file_transfer_chunk"), since).isEmpty())
        << "no chunk went out";

    QStringList statuses;
    const QObject listening;
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses << model->session()->statusText(); });
    await(model->leaveSessionTask(false));
    const QJsonObject leave = viewerMessage(QStringLiteral("viewer_leave"), since);
    const QJsonObject cancel = viewerMessage(QStringLiteral("file_transfer_cancel"), since);
    ASSERT_FALSE(cancel.isEmpty()) << "the agent was not told";
    EXPECT_LT(cancel.value("seq").toInteger(), leave.value("seq").toInteger()) << "told after the leave";
    const QJsonObject told = cancel.value("message").toObject().value("fileTransfer").toObject();
    const QJsonObject offered = offer.value("message").toObject().value("fileTransfer").toObject();
    EXPECT_EQ(told.value("transferId"), offered.value("transferId"));
    EXPECT_EQ(told.value("length").toInteger(), 8 * 393'216) << "the file's length, not a chunk's";
    EXPECT_EQ(told.value("offset").toInteger(), 393'216) << "the bytes sent so far";
    EXPECT_EQ(told.value("sha256"), offered.value("sha256"));
    EXPECT_FALSE(told.contains(QStringLiteral("data")));
    const QJsonArray files = peer().expectOk(QStringLiteral("received_files")).value("files").toArray();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.last().toObject().value("status").toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(viewerMessages(QStringLiteral("file_transfer_chunk"), since).size(), 1)
        << "the send went on reading";
    drainEvents();
    EXPECT_FALSE(statuses.contains(text("file.send_cancelled"))) << "the leave was said as a failure";
    EXPECT_EQ(model->session()->statusText(), text("legacy.d98adb3d86dd7902"))
        << "the session's end was not said";
    EXPECT_FALSE(model->fileTransfer()->fileTransferPresentation().has_value()) << "a card stayed";
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "file_ack", "normal" } } } });
}

// A file that shrinks while it is sent (a log rotated, a download restarted) has nothing more to
// read before its offered length: the send ends, said to the user, and the agent is told with a
// cancel instead of getting empty chunks for ever.
TEST_F(FailureWordsTest, AFileThatShrinksWhileItIsSentEndsTheSend)
{
    signInToSupport();
    chooseLanguage("en");
    QTemporaryDir items;
    QFile file(items.filePath(QStringLiteral("shrinking.log")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 393'216, 's'));
    file.close();
    bool shrunk = false;
    const QObject listening;
    QObject::connect(
        model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged, &listening, [&] {
            const auto card = model->fileTransfer()->fileTransferPresentation();
            // The first chunk was acknowledged; the second is read next.
            if (!shrunk && card && card->failure.isEmpty() && card->progress > 0)
                shrunk = file.resize(1000);
        });
    const qint64 since = peer().lastSeq();
    model->fileTransfer()->beginSendingFiles({ QUrl::fromLocalFile(file.fileName()) }, false);
    expectStatus(text("file.invalid_data"));
    EXPECT_TRUE(shrunk) << "the file was not cut short";
    const auto card = model->fileTransfer()->fileTransferPresentation();
    ASSERT_TRUE(card.has_value()) << "the card went before the failure could be read";
    EXPECT_EQ(card->name, QStringLiteral("shrinking.log"));
    EXPECT_EQ(card->failure, text("file.invalid_data"));

    const QJsonObject cancel = viewerMessage(QStringLiteral("file_transfer_cancel"), since)
                                   .value("message")
                                   .toObject()
                                   .value("fileTransfer")
                                   .toObject();
    EXPECT_EQ(cancel.value("offset").toInteger(), 393'216) << "the agent was not told";
    ASSERT_TRUE(peer().sync());
    const QJsonArray chunks = viewerMessages(QStringLiteral("file_transfer_chunk"), since);
    EXPECT_EQ(chunks.size(), 1) << "chunks after the file ran out";
    const QJsonArray files = peer().expectOk(QStringLiteral("received_files")).value("files").toArray();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.last().toObject().value("status").toString(), QStringLiteral("cancelled"));
}

// A file the remote user declines: the agent's words, on the status line and on the card in
// place of the progress, also after the session key was renewed and after the socket was lost and
// resumed (each new send takes the card over from the failure before it).
TEST_F(FailureWordsTest, ADeclinedSendIsSaidAndItsCardSaysWhy)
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
        const auto card = model->fileTransfer()->fileTransferPresentation();
        ASSERT_TRUE(card.has_value()) << "the card went before its failure could be read";
        EXPECT_EQ(card->name, QStringLiteral("reject-me.txt"));
        EXPECT_EQ(card->failure, QStringLiteral("The remote user declined the file."));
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
