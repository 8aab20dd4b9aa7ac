#include "connection/WebSocketChannel.h"

#include <QCoreApplication>
#include <QTimer>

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
        m_openTimer.reset();
        notifyWaiters();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        queueIncoming({ false, text.toUtf8() });
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        queueIncoming({ true, bytes });
    });
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] {
        ++m_writeProgress;
        notifyWaiters();
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError) {
            m_lastSocketError = m_socket->errorString();
            setFailure(NetworkError(NetworkError::Code::connectionFailed, m_lastSocketError));
        });
    connect(m_socket, &QWebSocket::disconnected, this,
        [this] { setFailure(NetworkError(NetworkError::Code::connectionFailed, closedDescription())); });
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

void WebSocketChannel::open(const QNetworkRequest& request, double timeoutSeconds)
{
    std::weak_ptr<WebSocketChannel> weak = weak_from_this();
    m_openTimer = m_clock.schedule(timeoutSeconds, [weak] {
        if (auto self = weak.lock(); self && self->m_socket->state() != QAbstractSocket::ConnectedState)
            self->fail(
                NetworkError(NetworkError::Code::timedOut, QStringLiteral("The connection timed out.")));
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
    QTimer stall;
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, this, [this] {
        fail(NetworkError(NetworkError::Code::timedOut,
            QStringLiteral("The server stopped taking in what the viewer sends.")));
    });
    std::optional<quint64> progressSeen;
    // The failure is looked at first: a socket dropped meanwhile has nothing left to write either,
    // and what it held never went.
    for (;;) {
        if (m_failure)
            throw *m_failure;
        if (m_socket->bytesToWrite() == 0)
            break;
        if (progressSeen != m_writeProgress) {
            progressSeen = m_writeProgress;
            stall.start(m_sendStallMs);
        }
        co_await changed();
    }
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
    m_closeRequested = true;
    m_socket->close(code, reason);
}

void WebSocketChannel::fail(const NetworkError& error)
{
    setFailure(error);
    m_openTimer.reset();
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

QString WebSocketChannel::closedDescription() const
{
    if (!m_lastSocketError.isEmpty())
        return m_lastSocketError;
    const QString reason = m_socket->closeReason();
    return QStringLiteral("The server closed the connection (code %1%2).")
        .arg(int(m_socket->closeCode()))
        .arg(reason.isEmpty() ? QString() : QStringLiteral(", ") + reason);
}

} // namespace parlor
