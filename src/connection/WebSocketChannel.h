#pragma once

#include "connection/NetworkError.h"
#include "core/Clock.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QWebSocket>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace parlor
{

// One client WebSocket with awaitable open, receive and send. Incoming messages are queued in
// socket order and handed out one at a time, so a reader that suspends while it handles one
// never sees the next before it asks. Once the socket closes or fails, the messages already
// queued are still handed out, and every later receive or send throws the failure.
//
// With a maximum message size, the queue holds at most `unreadMessagesAllowed` times that many
// bytes: QWebSocket reads whatever arrives, and a reader held up (by a send the far side never
// takes in, or a far side that sends faster than anything is handled) would otherwise let the
// queue grow for as long as the far side goes on. Past that the socket is dropped and the reader
// sees the failure once it has taken what was queued.
//
// Owned through std::shared_ptr (`create`); a coroutine that awaits the channel keeps a
// shared_ptr to it across the wait.
class WebSocketChannel final : public QObject, public std::enable_shared_from_this<WebSocketChannel>
{
    Q_OBJECT

public:
    struct Incoming {
        bool binary = false;
        QByteArray bytes; // binary payload, or the UTF-8 of a text message
    };

    // Four of the largest messages: far more than a reader that keeps up ever leaves waiting.
    static constexpr quint64 unreadMessagesAllowed = 4;
    // What each waiting message counts for besides its bytes (its place in the queue and its
    // buffer's header), so that a flood of empty messages is bounded too.
    static constexpr quint64 unreadMessageOverheadBytes = 256;

    static std::shared_ptr<WebSocketChannel> create(
        Clock& clock, const QSslConfiguration& tls, std::optional<quint64> maximumMessageSize = std::nullopt);
    ~WebSocketChannel() override;

    // Starts the opening handshake; a failure or an elapsed `timeoutSeconds` shows in the next
    // wait, receive or send.
    void open(const QNetworkRequest& request, double timeoutSeconds);

    // Returns once the socket is open; throws NetworkError when it failed or closed first.
    QCoro::Task<void> waitOpen();

    // The next message. With a time-out the channel fails (timedOut) when no message came in
    // that time; the socket itself is left for the owner to close. Throws NetworkError once the
    // channel has failed and no queued message is left.
    QCoro::Task<Incoming> receive(std::optional<double> timeoutSeconds = std::nullopt);

    // Sends one text message, given as its UTF-8 bytes, once the socket is open and returns when
    // the socket has written it out; throws NetworkError when the socket fails before that. When
    // nothing of what the socket and the system hold for the far side goes out for the stall time
    // while the message waits, the far side no longer takes in what is sent: the channel fails
    // (timedOut) and the socket is dropped, so that neither this send nor any behind it waits for
    // good. A slow link that still takes a little at a time is no stall.
    QCoro::Task<void> sendText(QByteArray utf8);
    // The stall time is measured on the steady clock, not on the channel's `Clock`: it watches
    // the socket's writes, which happen in real time whatever the clock says.
    static constexpr double defaultSendStallSeconds = 30;
    void setSendStallSeconds(double seconds) { m_sendStallMs = int(seconds * 1000); }

    // Once open, pings the far side whenever nothing came from it for `pingAfterSeconds`, and
    // fails the channel (timedOut, the far side went silent) and drops the socket when nothing at
    // all came for `silenceSeconds`: a connection that stays up while every byte is lost ends no
    // other way. Every server answers a ping with a pong, so a quiet session is heard too. Like
    // the send stall, timed on the steady clock: it watches what the socket reads in real time.
    void watchSilence(double pingAfterSeconds, double silenceSeconds);

    // Closing handshake with code and reason; waiting readers and senders see `closed`.
    void close(QWebSocketProtocol::CloseCode code, const QString& reason = {});
    // Drops the connection at once; waiting readers and senders see `error`.
    void fail(const NetworkError& error);

    // Bytes received and not yet handed out, each message with its overhead.
    quint64 unreadBytes() const { return m_unreadBytes; }

    bool isOpen() const { return !m_failure && m_socket->state() == QAbstractSocket::ConnectedState; }
    const std::optional<NetworkError>& failure() const { return m_failure; }
    // The opening handshake completed at some point.
    bool hasOpened() const { return m_opened; }

private:
    // How long a closing socket may outlive its channel while the server answers the close.
    static constexpr int closeGraceMs = 5000;

    WebSocketChannel(Clock& clock, const QSslConfiguration& tls, std::optional<quint64> maximumMessageSize);

    struct ChangeAwaiter {
        WebSocketChannel& channel;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { channel.m_waiters.push_back(waiting); }
        void await_resume() const noexcept { }
    };
    ChangeAwaiter changed() { return ChangeAwaiter { *this }; }
    void notifyWaiters();
    void queueIncoming(Incoming incoming);
    void setFailure(NetworkError error);
    NetworkError socketFailure(QAbstractSocket::SocketError error) const;
    // What the sockets still hold of what was sent, and that with what the system holds.
    quint64 bytesHeld() const;
    quint64 bytesOnTheWay() const;
    NetworkError closedFailure() const;
    void heard();
    void scheduleSilenceCheck(double seconds);
    void checkSilence();

    Clock& m_clock;
    QWebSocket* m_socket; // child
    std::deque<Incoming> m_inbox;
    quint64 m_unreadBytes = 0;
    std::optional<quint64> m_maximumUnreadBytes;
    std::optional<NetworkError> m_failure;
    QString m_lastSocketError;
    QStringList m_certificateErrors; // why the server's certificate was refused
    bool m_closeReceived = false; // the far side sent a close frame
    bool m_failureFromEnd = false; // the failure is the socket's end, with nothing known of why
    bool m_opened = false;
    std::unique_ptr<ClockTimer> m_openTimer;
    quint64 m_writeProgress = 0; // counts the socket's writes
    int m_sendStallMs = int(defaultSendStallSeconds * 1000);
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_wakeQueued = false;
    bool m_closeRequested = false;
    // The silence watch: off while m_silenceSeconds is 0.
    double m_pingAfterSeconds = 0;
    double m_silenceSeconds = 0;
    double m_lastHeard = 0; // Clock::system() uptime of the last frame or pong from the far side
    double m_silenceCheckDue = 0;
    qint64 m_bufferedAtLastCheck = 0; // bytes of an incomplete frame the socket held then
    qint64 m_unsentAtLastCheck = 0; // bytes the socket still had to send then
    std::unique_ptr<ClockTimer> m_silenceTimer;
};

} // namespace parlor
