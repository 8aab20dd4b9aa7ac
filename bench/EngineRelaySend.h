#pragma once

// One whole send of a file through the transfer engine, every message sealed with SessionE2EE and
// encoded as the socket would carry it, with an agent double that answers every message in the
// same turn (a socket round trip minus the network): the viewer's own cost of a relay send.

#include "protocol/ParlorMessageCoding.h"
#include "protocol/e2ee/SessionE2EE.h"
#include "transfer/MacFileTransferEngine.h"

#include "connection/AsyncTestSupport.h"
#include "core/ManualClock.h"
#include "e2ee/IndependentAgent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlor::bench
{

inline const QString engineSessionCode = QStringLiteral("482913");

// A file of `size` bytes in `folder` whose content differs from offset to offset (made once).
inline QString makeBenchFile(const QString& folder, qint64 size)
{
    const QString path = QDir(folder).filePath(QStringLiteral("payload-%1.bin").arg(size));
    if (QFileInfo(path).size() == size)
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 value = quint32((written + i) * 2654435761u);
            std::memcpy(block.data() + i, &value, 4);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    return path;
}

// A viewer's session encryption keyed and confirmed by an agent, as after the handshake.
inline std::unique_ptr<SessionE2EE> keyedSession(test::IndependentAgent& agent)
{
    auto session = std::make_unique<SessionE2EE>(engineSessionCode);
    session->handleKeyMessage(agent.keyMessageFor(*session->makeHelloMessage().e2ee));
    session->verifyReadyMessage(agent.readyMessage());
    return session;
}

inline FileTransferPayload acknowledgementOf(FileTransferPayload chunk)
{
    chunk.offset += chunk.length;
    return chunk;
}

// What a send put on the wire, message by message: the sizes, and the largest message itself,
// whose bytes stand in for all of them where only the cost of carrying them is measured.
struct WireRecord {
    std::vector<qsizetype> messageBytes;
    QByteArray largest;
};

struct SendTimes {
    double sealSeconds = 0; // JSON of the inner message, AES-256-GCM, JSON of the envelope
    qint64 wireBytes = 0;
    WireRecord* record = nullptr; // filled when set
};

// Runs one whole send through the engine; the agent double answers every message in the same
// turn, the way a socket round trip would, minus the network.
inline void sendThroughEngine(const QString& path, SessionE2EE& session, SendTimes& times)
{
    ManualClock clock;
    std::unique_ptr<MacFileTransferEngine> engine;
    bool lingering = false;
    auto answer = [&](const QString& type, FileTransferPayload payload) {
        ParlorMessage reply;
        reply.type = type;
        payload.data.reset();
        payload.success = true;
        reply.fileTransfer = payload;
        engine->handle(reply);
    };
    MacFileTransferEngine::Options options;
    options.clock = &clock;
    engine = std::make_unique<MacFileTransferEngine>(
        [&](QString type, FileTransferPayload payload) -> QCoro::Task<void> {
            ParlorMessage message;
            message.type = type;
            message.fileTransfer = payload;
            const auto start = std::chrono::steady_clock::now();
            const ParlorMessage sealed = session.sealMessage(message);
            const std::optional<QByteArray> wire = encodeParlorMessage(sealed);
            times.sealSeconds
                += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            times.wireBytes += wire ? wire->size() : 0;
            if (times.record && wire) {
                times.record->messageBytes.push_back(wire->size());
                if (wire->size() > times.record->largest.size())
                    times.record->largest = *wire;
            }
            if (type == QLatin1String("file_transfer_offer"))
                answer(QStringLiteral("file_transfer_accept"), payload);
            else if (type == QLatin1String("file_transfer_chunk"))
                answer(QStringLiteral("file_transfer_ack"), acknowledgementOf(payload));
            else if (type == QLatin1String("file_transfer_complete"))
                answer(QStringLiteral("file_transfer_result"), payload);
            co_return;
        },
        [&](std::optional<FileTransferPresentation> card) { lingering = card && card->completed; }, options);
    bool done = false;
    std::string failure;
    [](QCoro::Task<void> send, bool* finished, std::string* text) -> QCoro::Task<void> {
        try {
            co_await send;
        } catch (const std::exception& error) {
            *text = error.what();
        }
        *finished = true;
    }(engine->sendFiles({ QUrl::fromLocalFile(path) }), &done, &failure);
    // Sleeps while the pool hashes the file, as the whole path's wait does.
    const bool ended = test::waitUntil(
        [&] {
            if (!done && lingering)
                clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
            return done;
        },
        3'600'000);
    if (!ended)
        throw std::runtime_error("the engine's send did not end within an hour");
    if (!failure.empty())
        throw std::runtime_error(failure);
}

} // namespace parlor::bench
