#include "connection/WebSocketChannel.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace parlor
{

std::shared_ptr<WebSocketChannel> WebSocketChannel::create(
    Clock& clock, const QSslConfiguration& tls, std::optional<quint64> maximumMessageSize)
{
    return std::shared_ptr<WebSocketChannel>(new WebSocketChannel(clock, tls, maximumMessageSize));
}

WebSocketChannel::WebSocketChannel(
    Clock& clock, const QSslConfiguration& tls, std::optional<quint64> maximumMessageSize)
    : m_clock(clock)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    m_socket->setSslConfiguration(tls);
    if (maximumMessageSize) {
        m_socket->setMaxAllowedIncomingMessageSize(*maximumMessageSize);
        m_socket->setMaxAllowedIncomingFrameSize(*maximumMessageSize);
        m_maximumUnreadBytes = *maximumMessageSize * unreadMessagesAllowed;
    }
    // The slots only record what happened and queue the wake-up: readers resume from the event
    // loop, never inside QWebSocket's own signal emission, so they may close or drop the socket.
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_opened = true;
        m_openTimer.reset();
        if (m_silenceSeconds > 0) {
            heard();
            scheduleSilenceCheck(m_pingAfterSeconds);
        }
        notifyWaiters();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        queueIncoming({ false, text.toUtf8() });
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        queueIncoming({ true, bytes });
    });
    // Whatever the far side sends counts as heard from: every frame (also each part of a message
    // sent in parts) and every pong.
    connect(m_socket, &QWebSocket::textFrameReceived, this, [this] { heard(); });
    connect(m_socket, &QWebSocket::binaryFrameReceived, this, [this] { heard(); });
    connect(m_socket, &QWebSocket::pong, this, [this] { heard(); });
    // Sent when either side starts the closing handshake: the far side's close frame when this
    // side has not asked for a close and the socket had not failed before (QWebSocket has answered
    // the frame by then). A connection that simply ends sends it too, after its error, with a
    // "normal" code that nobody sent.
    connect(m_socket, &QWebSocket::aboutToClose, this, [this] {
        if (!m_closeRequested && !m_failure)
            m_closeReceived = true;
    });
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] {
        ++m_writeProgress;
        notifyWaiters();
    });
    // Certificate errors come before the handshake fails; they say why it did.
    connect(m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        m_certificateErrors.clear();
        for (const QSslError& error : errors)
            m_certificateErrors << error.errorString();
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) {
            m_lastSocketError = m_socket->errorString();
            // A connection that never opened reports its end before its error, which says why.
            if (m_failure && m_failureFromEnd && !m_closeReceived)
                m_failure.reset();
            setFailure(socketFailure(error));
        });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        m_failureFromEnd = !m_failure;
        setFailure(closedFailure());
    });
}

WebSocketChannel::~WebSocketChannel()
{
    // Nobody waits any more (waiters hold the channel); stop the socket's signals before the
    // child is destroyed, so no slot runs on a half-destroyed channel.
    m_socket->disconnect(this);
    if (m_closeRequested && m_socket->state() != QAbstractSocket::UnconnectedState) {
        // The close frame may still sit in the socket's buffer: the socket outlives the channel
        // until the closing handshake is done (or the grace time runs out), so the server sees
        // the code and reason instead of a dropped connection.
        QWebSocket* socket = m_socket;
        socket->setParent(QCoreApplication::instance());
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(closeGraceMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        return;
    }
    m_socket->abort();
}

void WebSocketChannel::watchSilence(double pingAfterSeconds, double silenceSeconds)
{
    m_pingAfterSeconds = pingAfterSeconds;
    m_silenceSeconds = silenceSeconds;
    if (m_socket->state() == QAbstractSocket::ConnectedState && !m_failure) {
        heard();
        scheduleSilenceCheck(m_pingAfterSeconds);
    }
}

void WebSocketChannel::heard()
{
    m_lastHeard = Clock::system().uptimeSeconds();
}

void WebSocketChannel::scheduleSilenceCheck(double seconds)
{
    m_silenceCheckDue = Clock::system().uptimeSeconds() + seconds;
    std::weak_ptr<WebSocketChannel> weak = weak_from_this();
    m_silenceTimer = Clock::system().schedule(seconds, [weak] {
        if (auto self = weak.lock())
            self->checkSilence();
    });
}

void WebSocketChannel::checkSilence()
{
    if (m_failure || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const double now = Clock::system().uptimeSeconds();
    // A large frame on a slow link waits in the connection's own socket (QWebSocket's child)
    // until it is whole: what came of it so far counts too. So does a large send that the far
    // side goes on taking, while the ping waits behind it.
    if (const auto* transport = m_socket->findChild<QAbstractSocket*>()) {
        const qint64 buffered = transport->bytesAvailable();
        if (buffered != m_bufferedAtLastCheck)
            m_lastHeard = now;
        m_bufferedAtLastCheck = buffered;
        const qint64 unsent = transport->bytesToWrite();
        if (unsent < m_unsentAtLastCheck)
            m_lastHeard = now;
        m_unsentAtLastCheck = unsent;
    }
    // A check that comes far behind its time found this process held up, not the far side:
    // whatever the far side sent meanwhile is still unread, so the silence counts from now.
    if (now - m_silenceCheckDue > m_pingAfterSeconds)
        m_lastHeard = std::max(m_lastHeard, now - m_pingAfterSeconds);
    const double silent = now - m_lastHeard;
    if (silent >= m_silenceSeconds) {
        fail(NetworkError(NetworkError::Code::timedOut,
            QStringLiteral("Nothing came from the server for %1 s.").arg(int(silent)),
            NetworkError::Cause::wentSilent));
        return;
    }
    // The next look comes when the silence is long enough for the next ping (a ping just sent
    // waits its whole time for an answer), or when it is given up on.
    double next = m_pingAfterSeconds - silent;
    if (silent >= m_pingAfterSeconds) {
        m_socket->ping();
        next = m_pingAfterSeconds;
    }
    scheduleSilenceCheck(std::max(0.05, std::min(next, m_silenceSeconds - silent)));
}

void WebSocketChannel::open(const QNetworkRequest& request, double timeoutSeconds)
{
    std::weak_ptr<WebSocketChannel> weak = weak_from_this();
    m_openTimer = m_clock.schedule(timeoutSeconds, [weak] {
        if (auto self = weak.lock(); self && self->m_socket->state() != QAbstractSocket::ConnectedState)
            self->fail(NetworkError(NetworkError::Code::timedOut, QStringLiteral("The connection timed out."),
                NetworkError::Cause::noAnswer));
    });
    m_socket->open(request);
}

QCoro::Task<void> WebSocketChannel::waitOpen()
{
    const auto keepAlive = shared_from_this();
    for (;;) {
        if (m_failure)
            throw *m_failure;
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            co_return;
        co_await changed();
    }
}

QCoro::Task<WebSocketChannel::Incoming> WebSocketChannel::receive(std::optional<double> timeoutSeconds)
{
    const auto keepAlive = shared_from_this();
    std::unique_ptr<ClockTimer> timer;
    if (timeoutSeconds) {
        std::weak_ptr<WebSocketChannel> weak = weak_from_this();
        // The socket stays up: its owner decides how to end it (the login closes it with 1000).
        timer = m_clock.schedule(*timeoutSeconds, [weak] {
            if (auto self = weak.lock())
                self->setFailure(NetworkError(
                    NetworkError::Code::timedOut, QStringLiteral("The server did not answer in time.")));
        });
    }
    for (;;) {
        if (!m_inbox.empty()) {
            Incoming next = std::move(m_inbox.front());
            m_inbox.pop_front();
            m_unreadBytes -= quint64(next.bytes.size()) + unreadMessageOverheadBytes;
            co_return next;
        }
        if (m_failure)
            throw *m_failure;
        co_await changed();
    }
}

QCoro::Task<void> WebSocketChannel::sendText(QByteArray utf8)
{
    const auto keepAlive = shared_from_this();
    co_await waitOpen();
    // QWebSocket takes a text message only as a QString, which it turns back into UTF-8: the one
    // conversion the message goes through on its way out.
    m_socket->sendTextMessage(QString::fromUtf8(utf8));
    utf8 = QByteArray();
    // The TLS socket only encrypts and hands its buffer to the system from the event loop, behind
    // whatever else is queued there (a screen being laid out and drawn): a message the far side
    // waits for, such as the answer to its key, would wait for all of that.
    m_socket->flush();
    QTimer stall;
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, this, [this] {
        fail(NetworkError(NetworkError::Code::timedOut,
            QStringLiteral("The server stopped taking in what the viewer sends.")));
    });
    // On a slow link the socket hands the system nothing for long stretches while the system's
    // send queue drains (it takes more only once a good part of it is free): what is still on its
    // way is looked at now and then, and any of it gone counts as progress.
    QTimer look;
    look.setInterval(std::max(50, m_sendStallMs / 10));
    connect(&look, &QTimer::timeout, this, [this] { notifyWaiters(); });
    look.start();
    std::optional<quint64> progressSeen;
    quint64 onTheWay = bytesOnTheWay();
    // The failure is looked at first: a socket dropped meanwhile has nothing left to write either,
    // and what it held never went.
    for (;;) {
        if (m_failure)
            throw *m_failure;
        if (bytesHeld() == 0)
            break;
        const quint64 stillOnTheWay = bytesOnTheWay();
        if (progressSeen != m_writeProgress || stillOnTheWay < onTheWay) {
            progressSeen = m_writeProgress;
            stall.start(m_sendStallMs);
        }
        onTheWay = stillOnTheWay;
        co_await changed();
    }
}

quint64 WebSocketChannel::bytesHeld() const
{
    // Each socket layer under the WebSocket counts what it holds: over TLS the TLS socket the
    // text not yet encrypted (the WebSocket's own count is that again), the connection socket
    // below it what was encrypted and not yet taken by the system. Sent at once, a message is
    // mostly in the lower one, and it is on its way until the system has it.
    quint64 held = 0;
    for (const QAbstractSocket* socket : m_socket->findChildren<QAbstractSocket*>())
        held += quint64(std::max<qint64>(0, socket->bytesToWrite()));
    return held;
}

quint64 WebSocketChannel::bytesOnTheWay() const
{
    quint64 held = bytesHeld();
    // The connection's own socket is QWebSocket's child; the system's queue holds what it sent
    // and the far side has not acknowledged.
    if (const auto* transport = m_socket->findChild<QAbstractSocket*>()) {
        int queued = 0;
        const qintptr descriptor = transport->socketDescriptor();
        if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
            held += quint64(std::max(queued, 0));
    }
    return held;
}

void WebSocketChannel::queueIncoming(Incoming incoming)
{
    const quint64 size = quint64(incoming.bytes.size()) + unreadMessageOverheadBytes;
    if (m_maximumUnreadBytes && m_unreadBytes + size > *m_maximumUnreadBytes) {
        setFailure(NetworkError(NetworkError::Code::connectionFailed,
            QStringLiteral("The server sent more than the viewer could take in.")));
        // Dropped from the event loop, not inside the socket's own signal; whatever it still
        // hands over meanwhile is refused here as well.
        std::weak_ptr<WebSocketChannel> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (auto self = weak.lock())
                    self->m_socket->abort();
            },
            Qt::QueuedConnection);
        return;
    }
    m_unreadBytes += size;
    m_inbox.push_back(std::move(incoming));
    notifyWaiters();
}

void WebSocketChannel::close(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    setFailure(NetworkError(NetworkError::Code::closed, QStringLiteral("The connection was closed.")));
    m_openTimer.reset();
    m_silenceTimer.reset();
    m_closeRequested = true;
    m_socket->close(code, reason);
}

void WebSocketChannel::fail(const NetworkError& error)
{
    setFailure(error);
    m_openTimer.reset();
    m_silenceTimer.reset();
    m_socket->abort();
}

void WebSocketChannel::setFailure(NetworkError error)
{
    if (!m_failure)
        m_failure = std::move(error);
    notifyWaiters();
}

void WebSocketChannel::notifyWaiters()
{
    if (m_wakeQueued)
        return;
    m_wakeQueued = true;
    // Posted to the application object, not to the channel: a resumed reader may drop the
    // last reference to the channel, which must not happen inside the channel's own event.
    std::weak_ptr<WebSocketChannel> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_wakeQueued = false;
            const auto waiters = std::exchange(self->m_waiters, {});
            for (auto waiting : waiters)
                waiting.resume();
        },
        Qt::QueuedConnection);
}

NetworkError WebSocketChannel::socketFailure(QAbstractSocket::SocketError error) const
{
    using Cause = NetworkError::Cause;
    if (error == QAbstractSocket::ConnectionRefusedError)
        return NetworkError(NetworkError::Code::connectionFailed, m_lastSocketError, Cause::refused);
    if (error == QAbstractSocket::SslHandshakeFailedError && !m_certificateErrors.isEmpty())
        return NetworkError(NetworkError::Code::connectionFailed,
            m_lastSocketError + QStringLiteral(" (") + m_certificateErrors.join(QStringLiteral("; "))
                + QLatin1Char(')'),
            Cause::certificateNotTrusted);
    // The far side's close frame, when one came, says more than the socket's end does.
    if (m_closeReceived)
        return closedFailure();
    return NetworkError(NetworkError::Code::connectionFailed, m_lastSocketError);
}

NetworkError WebSocketChannel::closedFailure() const
{
    if (!m_closeReceived) {
        return NetworkError(NetworkError::Code::connectionFailed,
            m_lastSocketError.isEmpty() ? QStringLiteral("The connection ended without a close frame.")
                                        : m_lastSocketError);
    }
    const int code = int(m_socket->closeCode());
    const QString reason = m_socket->closeReason();
    return NetworkError::closedByServer(
        QStringLiteral("The server closed the connection (code %1%2).")
            .arg(code)
            .arg(reason.isEmpty() ? QString() : QStringLiteral(", ") + reason),
        code, reason);
}

} // namespace parlor
