// The session socket's receive loop: the only reader of the socket. It takes one message at a
// time, in socket order: video frames are opened here, text messages decoded and handed to the
// route of their type (ViewerConnectionRoutes.cpp), which decides what happens before (or instead
// of) handing them to the model.
#include "connection/ViewerConnection.h"

#include "connection/ErrorText.h"
#include "connection/PooledDecode.h"
#include "core/GuardedAwait.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "direct/DirectTransport.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/e2ee/SessionE2EE.h"

#include <QCoreApplication>
#include <QThread>

namespace parlor
{

namespace
{

const QString e2eeTag = QStringLiteral("E2EE");

// Localised formats carry one string argument as "%@" (the tables' convention) or "%1".
QString fillFormat(QString format, const QString& argument)
{
    if (format.contains(QLatin1String("%@")))
        return format.replace(format.indexOf(QLatin1String("%@")), 2, argument);
    if (format.contains(QLatin1String("%1")))
        return format.arg(argument);
    return format;
}

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

bool ViewerConnection::isCurrent(
    const std::shared_ptr<WebSocketChannel>& socket, std::uint64_t generation) const
{
    return m_sessionGeneration == generation && m_sessionSocket == socket;
}

QCoro::Task<void> ViewerConnection::receiveLoop(std::shared_ptr<WebSocketChannel> socket,
    std::uint64_t generation, std::shared_ptr<const SessionCallbacks> callbacks)
{
    QPointer<ViewerConnection> self(this);
    QString failure;
    std::exception_ptr failureError;
    for (;;) {
        if (!isCurrent(socket, generation))
            co_return;
        WebSocketChannel::Incoming incoming;
        try {
            incoming = co_await guarded(self, socket->receive());
        } catch (const std::exception& error) {
            failure = errorText(error);
            failureError = std::current_exception();
            break;
        }
        if (!isCurrent(socket, generation))
            co_return;
        assertMainThread();
        if (incoming.binary) {
            handleBinary(std::move(incoming.bytes), *callbacks);
            continue;
        }
        const std::optional<QString> helloFailure
            = co_await guarded(self, handleText(std::move(incoming.bytes), socket, generation, callbacks));
        if (helloFailure) {
            failure = *helloFailure;
            break;
        }
    }
    ensureAlive(self);
    co_await endReceiveLoop(socket, generation, *callbacks, failure, failureError);
}

QCoro::Task<void> ViewerConnection::endReceiveLoop(std::shared_ptr<WebSocketChannel> socket,
    std::uint64_t generation, const SessionCallbacks& callbacks, QString errorDescription,
    std::exception_ptr error)
{
    QPointer<ViewerConnection> self(this);
    if (!isCurrent(socket, generation)) {
        diagLog(QStringLiteral("SESSION"),
            QStringLiteral("stale_receive_loop_ended generation=%1").arg(generation));
        co_return;
    }
    m_policy.cancelRetry();
    m_activeSessionCode.clear();
    if (callbacks.onSecurityCode)
        callbacks.onSecurityCode(QString());
    ensureAlive(self);
    if (m_sessionSocket == socket) {
        m_sessionSocket.reset();
        // This very coroutine runs inside the stored task; dropping the handle lets it finish
        // on its own.
        m_receiveTask.reset();
    }
    // The agent forgets this viewer's keys with the socket; the resumed socket starts a handshake
    // of its own, and sealed messages wait for it.
    if (m_e2ee) {
        m_e2ee.reset();
        m_sealedHold.start();
    }
    m_directSignals.clear(); // those of the socket that ended
    if (auto p2p = m_p2p) {
        co_await guarded(self, p2p->reset());
    }
    if (callbacks.onTransportChange)
        callbacks.onTransportChange(false);
    const QString ended
        = fillFormat(text(QStringLiteral("network.websocket_receive_ended")), errorDescription);
    diagLog(QStringLiteral("ERROR"), ended);
    qWarning("Parlorvine Viewer %s", qUtf8Printable(ended));
    m_lastSocketLoss = SocketLoss { std::move(error), socket->hasOpened() };
    if (callbacks.onConnectionEnded)
        callbacks.onConnectionEnded(text(QStringLiteral("session.connection_ended")));
}

void ViewerConnection::handleBinary(QByteArray bytes, const SessionCallbacks& callbacks)
{
    // While the direct road carries the video (or is required with one viewer), relay frames
    // are dropped, not queued.
    if (m_policy.isDirectPromoted())
        return;
    if (m_policy.preference() == SessionTransportPreference::direct && m_policy.isSingleViewer())
        return;
    // Clear, tampered, replayed or before the group key: never shown.
    const auto notOpened = [this](const QString& reason) {
        const qint64 count = ++m_receiveFailures.unopenedFrames;
        if (ReceiveFailures::worthLogging(count))
            diagLog(
                e2eeTag, QStringLiteral("video_frame_not_opened reason=%1 count=%2").arg(reason).arg(count));
    };
    if (!m_e2ee) {
        notOpened(QStringLiteral("no_session_keys"));
        return;
    }
    QByteArray opened;
    try {
        opened = m_e2ee->openVideoFrame(std::move(bytes));
    } catch (const std::exception& error) {
        notOpened(QStringLiteral("open error=") + errorText(error));
        return;
    }
    if (callbacks.onEncodedFrame)
        callbacks.onEncodedFrame(opened);
}

QCoro::Task<std::optional<QString>> ViewerConnection::handleText(QByteArray bytes,
    std::shared_ptr<WebSocketChannel> socket, std::uint64_t generation,
    std::shared_ptr<const SessionCallbacks> callbacks)
{
    QPointer<ViewerConnection> self(this);
    const qsizetype length = bytes.size();
    std::optional<ParlorMessage> decoded = co_await guarded(self, decodeMessageText(std::move(bytes)));
    // A leave while a long text was decoded makes it stale.
    if (!isCurrent(socket, generation))
        co_return std::nullopt;
    if (!decoded) {
        const qint64 count = ++m_receiveFailures.undecodableMessages;
        if (ReceiveFailures::worthLogging(count))
            diagLog(QStringLiteral("SESSION"),
                QStringLiteral("message_undecodable bytes=%1 count=%2").arg(length).arg(count));
        co_return std::nullopt;
    }
    const Incoming incoming { std::move(*decoded), std::move(socket), generation, std::move(callbacks) };
    const QString& type = incoming.message.type;
    Routed routed;
    try {
        routed = co_await guarded(self, (this->*routeFor(type))(incoming));
    } catch (const std::exception& error) {
        // A message that cannot be acted on is dropped; the session goes on.
        const bool encryption = type.startsWith(QLatin1String("e2ee_"));
        diagLog(encryption ? e2eeTag : QStringLiteral("SESSION"),
            QStringLiteral("%1 type=%2 error=%3")
                .arg(encryption ? QStringLiteral("event_rejected") : QStringLiteral("route_failed"), type,
                    errorText(error)));
        co_return std::nullopt;
    }
    if (routed.endLoop)
        co_return routed.endLoop;
    // A leave while this message was handled makes it stale: the model no longer wants it.
    if (!routed.toModel || !isCurrent(incoming.socket, generation))
        co_return std::nullopt;
    if (incoming.callbacks->onMessage)
        incoming.callbacks->onMessage(incoming.message);
    co_return std::nullopt;
}

} // namespace parlor
