#pragma once

#include "connection/NetworkError.h"
#include "connection/SessionFixture.h"

#include "transfer/MacFileTransferEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <coroutine>
#include <utility>

namespace parlor::test
{

// A session with the peer over the sealed relay and an engine wired to it the way the model wires
// it: every "file_transfer_*" message goes into `handle`, `send` goes through the connection. The
// engine runs on a ManualClock of its own (the connection keeps the system clock), so a 30 s
// reply limit or the 1.8 s card passes only when the test says.
class TransferFixture : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_folder.isValid() && m_items.isValid());
        MacFileTransferEngine::Options options;
        options.clock = &m_clock;
        options.receivedFilesFolder = [this] { return receivedFolder(); };
        options.localize = [](const QString& key) { return testText(key); };
        options.incomingEnded = [this](const MacFileTransferEngine::IncomingEnding& ending) {
            if (!ending.reason.isEmpty())
                m_incomingFailures.push_back({ ending.storedName, ending.reason });
        };
        m_engine = std::make_unique<MacFileTransferEngine>(
            [this](QString type, FileTransferPayload payload) -> QCoro::Task<void> {
                if (m_failingReply && *m_failingReply == type)
                    throw NetworkError(
                        NetworkError::Code::connectionFailed, QStringLiteral("Socket operation timed out"));
                if (m_heldReply && *m_heldReply == type) {
                    m_heldReply.reset();
                    ++m_heldSends;
                    co_await HeldWait { &m_heldReplyWaiting };
                    throw NetworkError(
                        NetworkError::Code::connectionFailed, QStringLiteral("Socket operation timed out"));
                }
                co_await m_session->connection->sendFileTransferMessage(m_session->code, type, payload);
            },
            [this](std::optional<FileTransferPresentation> card) {
                m_cards.push_back(card);
                if (m_onCard)
                    m_onCard();
            },
            options);
        openWiredSession();
        configure({ { "file_accept", "accept" }, { "file_ack", "normal" }, { "file_result", "success" } });
    }

    void TearDown() override
    {
        // Whatever still waits (a card's 1.8 s, a reply's 30 s, a held reply) runs out now: a
        // coroutine left suspended when the engine goes would never end.
        releaseHeldReply();
        m_clock.advance(
            MacFileTransferEngine::kReplyTimeoutSeconds + MacFileTransferEngine::kCompletedCardSeconds);
        drainEvents();
        if (m_session && !m_left)
            leave(*m_session);
        m_engine.reset();
        SessionFixture::TearDown();
    }

    // The session's callbacks, wired to the engine as the model wires them: file-transfer
    // messages go into `handle`, the loss of the socket into `connectionLost`.
    SessionCallbacks wiredCallbacks()
    {
        SessionCallbacks callbacks = recordInto(m_session->record);
        callbacks.onMessage = [record = m_session->record, this](const ParlorMessage& message) {
            // Without a chunk's content: no test reads it back, and the record lasts as long as the
            // session, which would then hold 2.6 times every byte received (Base64 in UTF-16).
            ParlorMessage kept = message;
            if (kept.fileTransfer)
                kept.fileTransfer->data.reset();
            record->messages << kept;
            record->order << "message:" + message.type;
            if (message.type.startsWith(QLatin1String("file_transfer_")) && message.fileTransfer && m_engine)
                m_engine->handle(message); // runs by itself, as the model's detached task would
        };
        callbacks.onConnectionEnded = [record = m_session->record, this](const QString& text) {
            record->ended << text;
            record->order << "ended";
            if (m_engine)
                m_engine->connectionLost();
        };
        return callbacks;
    }

    // Cuts the session socket on the peer's side and waits until the connection reported it.
    void loseSocket()
    {
        const qsizetype before = m_session->record->ended.size();
        peer().expectOk("drop_socket", { { "session", m_session->code }, { "mode", "abort" } });
        ASSERT_TRUE(waitUntil([&] { return m_session->record->ended.size() > before; }))
            << "the connection did not report the lost socket";
    }

    // Resumes the session on a new socket as the model's reconnect does, and waits for its keys.
    void resumeWiredSession()
    {
        const qint64 since = peer().lastSeq();
        const qsizetype codes = m_session->record->securityCodes.size();
        await(m_session->connection->connectSession(token(), m_session->code, true, true, wiredCallbacks()));
        m_engine->connectionRestored();
        const QJsonObject resumed
            = peer().waitEvent("session_resumed", { { "session", m_session->code } }, since);
        ASSERT_FALSE(resumed.isEmpty()) << "the peer did not resume the session";
        m_session->viewer = resumed.value("viewer").toInt();
        ASSERT_TRUE(waitUntil([&] {
            return m_session->record->securityCodes.size() > codes
                && m_session->record->securityCode().size() == 4;
        })) << "no security code after the resume";
    }

    void openWiredSession()
    {
        m_session = std::make_unique<Session>();
        m_session->connection = makeConnection();
        SessionCallbacks callbacks = wiredCallbacks();
        const qint64 since = peer().lastSeq();
        await(m_session->connection->connectSession(token(), {}, false, false, std::move(callbacks)));
        const QJsonObject created = peer().waitEvent("session_created", {}, since);
        m_session->code = created.value("session").toString();
        m_session->viewer = created.value("viewer").toInt();
        ASSERT_TRUE(waitUntil([&] { return m_session->record->securityCode().size() == 4; }))
            << "no security code; messages: " << m_session->record->messageTypes().join(' ').toStdString();
    }

    void leaveSession()
    {
        leave(*m_session);
        m_left = true;
    }

    QString receivedFolder() const { return m_folder.filePath("Parlorvine"); }

    // A local item to send, with `size` bytes of content that differ from offset to offset.
    QString makeFile(const QString& name, qint64 size)
    {
        const QString path = m_items.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(65536, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((written + i) * 131 % 251);
            written += file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
        return path;
    }

    // How a started send ended. Shared with the coroutine that runs it: a send a failed test
    // gave up on still ends later (the teardown runs the clock out) and writes here.
    struct SendRun {
        bool done = false;
        QString failure;
    };

    // Starts `task`; `done` turns true when it ends, with what it threw in `failure`.
    static std::shared_ptr<SendRun> startSend(QCoro::Task<void> task)
    {
        auto run = std::make_shared<SendRun>();
        [](QCoro::Task<void> send, std::shared_ptr<SendRun> outcome) -> QCoro::Task<void> {
            try {
                co_await send;
            } catch (const std::exception& thrown) {
                outcome->failure = QString::fromUtf8(thrown.what());
                if (outcome->failure.isEmpty())
                    outcome->failure = QStringLiteral("(empty)");
            }
            outcome->done = true;
        }(std::move(task), run);
        return run;
    }

    // Runs `task` to its end, letting the finished card's 1.8 s pass on the engine's clock; true
    // when it succeeded, false with `failure` set when it threw.
    bool runSend(QCoro::Task<void> task, QString* failure = nullptr)
    {
        const std::shared_ptr<SendRun> run = startSend(std::move(task));
        const bool finished = waitUntil([&] {
            if (!run->done && lastCardCompleted())
                m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
            return run->done;
        });
        EXPECT_TRUE(finished) << "the send did not end";
        if (failure)
            *failure = run->failure;
        return finished && run->failure.isEmpty();
    }

    bool lastCardCompleted() const { return !m_cards.empty() && m_cards.back() && m_cards.back()->completed; }

    QJsonArray peerFiles(bool content = false)
    {
        return peer()
            .expectOk("received_files", { { "session", m_session->code }, { "content", content } })
            .value("files")
            .toArray();
    }

    // The one file the viewer sent since the test began, as the peer holds it.
    QJsonObject onlyPeerFile()
    {
        const QJsonArray files = peerFiles();
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QJsonObject() : files.last().toObject();
    }

    QJsonObject offerFile(QJsonObject args)
    {
        args.insert("session", m_session->code);
        args.insert("wait", true);
        return peer().expectOk("offer_file", args).value("outcome").toObject();
    }

    void configure(QJsonObject settings) { peer().expectOk("config", { { "set", settings } }); }

    // A file-transfer message from the agent, sealed, exactly as given.
    void agentSends(const QString& type, const QJsonObject& payload)
    {
        sendFromAgent(*m_session, { { "type", type }, { "fileTransfer", payload } }, true);
    }

    // The file-transfer messages of `type` the viewer sent since `since`, their payloads.
    QList<QJsonObject> viewerSent(const QString& type, qint64 since)
    {
        QList<QJsonObject> payloads;
        for (const auto& event : sent(type, since))
            payloads << event.toObject().value("message").toObject().value("fileTransfer").toObject();
        return payloads;
    }

    QStringList folderEntries() const
    {
        return QDir(receivedFolder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }

    ManualClock m_clock;
    QTemporaryDir m_folder;
    QTemporaryDir m_items;
    std::unique_ptr<MacFileTransferEngine> m_engine;
    std::unique_ptr<Session> m_session;
    std::vector<std::optional<FileTransferPresentation>> m_cards;
    // What the user was told of incoming files that did not arrive: (name, reason).
    std::vector<std::pair<QString, QString>> m_incomingFailures;
    // Messages of this type fail to go out as a socket that stopped carrying fails them.
    std::optional<QString> m_failingReply;
    // The next message of this type waits until `releaseHeldReply`, then fails as above.
    std::optional<QString> m_heldReply;
    int m_heldSends = 0;
    std::coroutine_handle<> m_heldReplyWaiting;
    // Awaited through a pointer: the task's promise may take the awaiter itself by value.
    struct HeldWait {
        std::coroutine_handle<>* waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> held) noexcept { *waiting = held; }
        void await_resume() const noexcept { }
    };
    void releaseHeldReply()
    {
        if (const std::coroutine_handle<> held = std::exchange(m_heldReplyWaiting, {}))
            held.resume();
    }
    // Runs after each card the engine shows, while the engine is in the middle of its work.
    std::function<void()> m_onCard;
    bool m_left = false;
};

} // namespace parlor::test
