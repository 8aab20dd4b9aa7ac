#pragma once

#include "connection/ReceiveFailures.h"
#include "connection/SealedMessageHold.h"
#include "connection/SessionCallbacks.h"
#include "connection/SessionTransportPreference.h"
#include "connection/TransportPolicy.h"
#include "connection/TransportPolicyHost.h"
#include "connection/WebSocketChannel.h"
#include "core/Clock.h"
#include "protocol/AccountMessages.h"
#include "protocol/LoginMessages.h"
#include "protocol/ParlorMessage.h"
#include "protocol/SystemAudioQuality.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

class AccountApi;
class DirectTransport;
class SessionE2EE;

// How a ViewerConnection is made; every member has a default for the program.
struct ViewerConnectionOptions {
    QUrl baseUrl; // empty: ServiceEndpoint::serviceUrl()
    Clock* clock = nullptr; // nullptr: Clock::system()
    // The text of a localisation key; an empty language means the one the user chose. None: the key.
    std::function<QString(const QString& key, const QString& language)> lookup;
    // Makes the direct transport of one connect; none (or a null result) means the relay only.
    std::function<std::shared_ptr<DirectTransport>()> directTransportFactory;
};

// The network side of the viewer: sign-in over the login socket, the account API, the session
// socket with its receive loop, the routing of every outgoing session message (direct channel,
// sealed relay, clear relay), the opening of encrypted traffic and the relay/direct transport
// policy. One object for the life of the program, on the main thread; its operations are
// coroutines that the model awaits, and they interleave only at their co_awaits.
class ViewerConnection final : public QObject, private TransportPolicyHost
{
    Q_OBJECT

public:
    using TextLookup = decltype(ViewerConnectionOptions::lookup);
    using DirectTransportFactory = decltype(ViewerConnectionOptions::directTransportFactory);

    // The service drops a session socket with a larger message, and so does the viewer.
    static constexpr quint64 maximumSessionMessageBytes = 32 * 1024 * 1024;
    // The opening handshake of either socket, and each login answer, gets this long.
    static constexpr double connectTimeoutSeconds = 60;
    // An open session socket is pinged once nothing came on it for this long, and given up (and
    // the session reconnected) once nothing at all came for the second time.
    static constexpr double sessionPingAfterSeconds = 3;
    static constexpr double sessionSilenceSeconds = 10;
    // At most this many voice "audio" frames are on their way at once; more are skipped.
    static constexpr int maximumVoiceFramesInFlight = 4;
    // An "error_report_collect" is answered only when none is being answered and none was
    // answered in this time; the others are dropped (counted in ReceiveFailures).
    static constexpr double errorReportRequestIntervalSeconds = 60;

    using Options = ViewerConnectionOptions;

    explicit ViewerConnection(QObject* parent = nullptr);
    explicit ViewerConnection(Options options, QObject* parent = nullptr);
    ~ViewerConnection() override;

    void setTextLookup(TextLookup lookup) { m_lookup = std::move(lookup); }
    void setDirectTransportFactory(DirectTransportFactory factory) { m_directFactory = std::move(factory); }

    // --- Error reports ---------------------------------------------------------------------
    // "error_report_submit" in clear on the session socket, carrying the diagnostic log.
    QCoro::Task<void> submitErrorReport(QString sessionCode, QString reportId, QString requestedBy,
        std::optional<QString> createdAtUtc = std::nullopt, std::optional<QString> userMemo = std::nullopt);

    // --- Sign-in (LoginExchange) and the account API, with this connection's texts ---------
    // Throws ViewerError (conflict, server text, malformed challenge, time-out), NetworkError
    // for a socket failure, json::JsonDecodeError for an unreadable challenge.
    QCoro::Task<ViewerLoginResponse> login(QString viewerId, QString password, QString deviceId, bool force);
    // The account API (registration, password reset and change), with this connection's texts.
    AccountApi& accounts() const { return *m_accounts; }

    // --- Session socket --------------------------------------------------------------------
    // Opens the session socket and returns once it is open (true) or has failed or been left
    // (false); a failure also arrives through onConnectionEnded, after this returns. Ignored
    // (false) while a socket is present.
    QCoro::Task<bool> connectSession(
        QString token, QString sessionCode, bool resume, bool active, SessionCallbacks callbacks);
    // Closes the socket and resets the session state; calls no callback.
    QCoro::Task<void> leaveSession();
    // These go out only on a socket that is open now: while none is (a reconnect still opening
    // one, or between two attempts) they throw NetworkError(closed) at once, so that leaving,
    // ending or quitting never waits on an attempt to reach the server.
    QCoro::Task<void> sendSessionEnd(QString sessionCode);
    QCoro::Task<void> sendLeave(QString sessionCode);
    // The same for a socket still opening; with no socket at all it returns (the request goes
    // nowhere, and the wait for the agent's answer runs out).
    QCoro::Task<void> requestClientRemoval(QString sessionCode);

    // --- Transport policy ------------------------------------------------------------------
    QCoro::Task<void> applyTransportPreference(SessionTransportPreference preference);
    QCoro::Task<void> updateParticipantCount(qint64 count);

    // --- Outgoing session messages ---------------------------------------------------------
    QCoro::Task<void> sendJoinAvailability(QString sessionCode, bool enabled);
    QCoro::Task<void> sendJoinDecision(QString sessionCode, QString joinRequestId, bool accepted);
    QCoro::Task<void> sendInput(QString sessionCode, InputPayload input);
    QCoro::Task<void> sendPowerCommand(QString sessionCode, QString action);
    QCoro::Task<void> sendVideoStats(QString sessionCode, VideoStatsPayload stats);
    QCoro::Task<void> subscribeSystemAudio(
        QString sessionCode, QString viewerName, bool enabled, SystemAudioQuality quality);
    QCoro::Task<void> requestSystemInfo(QString sessionCode, QString requestId);
    QCoro::Task<void> sendDrawing(QString sessionCode, DrawingPayload drawing);
    // Throws NetworkError(notConnectedToInternet) when neither road is usable.
    QCoro::Task<void> sendFileTransferMessage(QString sessionCode, QString type, FileTransferPayload payload);
    QCoro::Task<void> sendFileBrowserMessage(QString sessionCode, QString type, FileBrowserPayload payload);
    QCoro::Task<void> sendClipboard(QString sessionCode, ClipboardPayload clipboard);
    QCoro::Task<void> sendVoiceCall(QString sessionCode, QString viewerName, VoiceCallPayload voiceCall);
    QCoro::Task<void> sendRecordingMessage(QString sessionCode, QString type, QString requestId, bool active);
    // The decoder's picture cannot go on without a key frame: "keyframe_request" sealed on the
    // relay. True when sent; a skip or a failure is logged, never thrown.
    QCoro::Task<bool> requestDecoderKeyframe(QString reason)
    {
        return requestRelayKeyframe(std::move(reason));
    }

    // --- State, for the model and tests ----------------------------------------------------
    const QUrl& baseUrl() const { return m_baseUrl; }
    std::uint64_t sessionGeneration() const override { return m_sessionGeneration; }
    bool hasSessionSocket() const override { return m_sessionSocket != nullptr; }
    QString activeSessionCode() const override { return m_activeSessionCode; }
    const TransportPolicy& transportPolicy() const { return m_policy; }
    SessionTransportPreference transportPreference() const { return m_policy.preference(); }
    qint64 participantCount() const { return m_policy.participantCount(); }
    SystemAudioQuality systemAudioQuality() const { return m_systemAudioQuality; }
    bool systemAudioEnabled() const { return m_systemAudioEnabled; }
    bool hasSessionEncryption() const { return m_e2ee != nullptr; }
    // Sealed messages waiting for the handshake of a resumed socket.
    qsizetype heldMessageCount() const { return m_sealedHold.size(); }
    const ReceiveFailures& receiveFailures() const { return m_receiveFailures; }
    // A report that the service asked for is on its way.
    bool isAnsweringReportRequest() const { return m_answeringReportRequest; }
    std::shared_ptr<DirectTransport> directTransport() const override { return m_p2p; }
    // Why the last session socket that ended did (its receive failure, or none for a failed
    // hello), and whether it had opened first: read by the model when onConnectionEnded comes.
    // Nothing before the first loss.
    struct SocketLoss {
        std::exception_ptr error;
        bool opened = false;
    };
    const std::optional<SocketLoss>& lastSocketLoss() const { return m_lastSocketLoss; }

private:
    QString text(const QString& key, const QString& language = {}) const;

    // The JSON of a message to send; throws when it has none (a number JSON cannot express).
    static QByteArray sendableJson(std::optional<QByteArray> json);
    // The clear relay send of every message on a session socket.
    QCoro::Task<void> sendSessionMessage(std::shared_ptr<WebSocketChannel> socket, ParlorMessage message);
    QCoro::Task<void> sendClearSessionMessage(ParlorMessage message);
    // The same on the socket only when it is open now; throws NetworkError(closed) otherwise.
    QCoro::Task<void> sendOnOpenSocket(ParlorMessage message);
    bool trySendDirect(const ParlorMessage& message);
    // Class B and C with the socket checked first; C drops while direct is required.
    QCoro::Task<void> sendSocketFirst(
        ParlorMessage message, bool directRequired, QString blockedTag, QString blockedLine);
    // Class B that tries the direct road before looking at the socket.
    QCoro::Task<void> sendDirectFirst(ParlorMessage message);
    QCoro::Task<void> sealAndSend(std::shared_ptr<WebSocketChannel> socket, ParlorMessage message);
    // True when the message is taken by the hold of a resumed socket (kept, or dropped and logged).
    bool holdUntilResumed(ParlorMessage& message);
    // Seals what the hold kept under the confirmed keys and sends it, oldest first.
    QCoro::Task<void> releaseHeldMessages(std::shared_ptr<WebSocketChannel> socket);

    // The receive loop and its routing.
    QCoro::Task<void> receiveLoop(std::shared_ptr<WebSocketChannel> socket, std::uint64_t generation,
        std::shared_ptr<const SessionCallbacks> callbacks);
    bool isCurrent(const std::shared_ptr<WebSocketChannel>& socket, std::uint64_t generation) const;
    // The socket failed (or its hello could not be sent): the session state of that socket goes,
    // and the model hears of it.
    QCoro::Task<void> endReceiveLoop(std::shared_ptr<WebSocketChannel> socket, std::uint64_t generation,
        const SessionCallbacks& callbacks, QString errorDescription, std::exception_ptr error);
    // Decodes one text message and routes it by its type; returns the error that ends the loop
    // (a failed hello), or nothing.
    QCoro::Task<std::optional<QString>> handleText(QByteArray bytes, std::shared_ptr<WebSocketChannel> socket,
        std::uint64_t generation, std::shared_ptr<const SessionCallbacks> callbacks);
    void handleBinary(QByteArray bytes, const SessionCallbacks& callbacks);

    // The routing table of received text messages (ViewerConnectionRoutes.cpp).
    struct Incoming {
        ParlorMessage message;
        std::shared_ptr<WebSocketChannel> socket;
        std::uint64_t generation = 0;
        std::shared_ptr<const SessionCallbacks> callbacks;
    };
    // What a route decided: pass the message on to the model, or end the receive loop.
    struct Routed {
        bool toModel = false;
        std::optional<QString> endLoop;

        static Routed consumed() { return { false, std::nullopt }; }
        static Routed forModel() { return { true, std::nullopt }; }
        static Routed endingLoop(QString error) { return { false, std::move(error) }; }
    };
    using Route = QCoro::Task<Routed> (ViewerConnection::*)(const Incoming&);
    static Route routeFor(const QString& type);
    QCoro::Task<Routed> toModel(const Incoming& incoming);
    QCoro::Task<Routed> consume(const Incoming& incoming);
    QCoro::Task<Routed> dropClearFeature(const Incoming& incoming);
    QCoro::Task<Routed> routeDirectSignal(const Incoming& incoming);
    // Applies the received direct signals one at a time, in arrival order, beside the receive
    // loop: the loop never waits on the transport's negotiation.
    QCoro::Task<void> applyDirectSignals();
    QCoro::Task<Routed> routeSealedMessage(const Incoming& incoming);
    QCoro::Task<Routed> routeKeyMessage(const Incoming& incoming);
    QCoro::Task<Routed> routeReadyMessage(const Incoming& incoming);
    QCoro::Task<Routed> routeRekey(const Incoming& incoming);
    QCoro::Task<Routed> routeSupportStarted(const Incoming& incoming);
    QCoro::Task<Routed> routeParticipantState(const Incoming& incoming);
    QCoro::Task<Routed> routeSessionEnd(const Incoming& incoming);
    QCoro::Task<Routed> routeErrorReportCollect(const Incoming& incoming);
    // Sends the report a request asked for, beside the receive loop.
    QCoro::Task<void> answerReportRequest(QString sessionCode, ErrorReportPayload request);
    // The inner message of an "e2ee_data", or nothing (counted and logged) when it does not open.
    QCoro::Task<std::optional<ParlorMessage>> openSealedMessage(const Incoming& incoming);

    // The direct transport of one connect, its callbacks wired to this connection.
    std::shared_ptr<DirectTransport> makeDirectTransport(std::uint64_t generation,
        std::weak_ptr<WebSocketChannel> socket, std::shared_ptr<const SessionCallbacks> callbacks);
    QCoro::Task<void> directConnectionChanged(
        bool connected, std::uint64_t generation, std::shared_ptr<const SessionCallbacks> callbacks);

    // TransportPolicyHost
    QCoro::Task<void> sendTransportRoute(QString route, QString reason) override;
    QCoro::Task<bool> requestRelayKeyframe(QString reason) override;
    bool sendDirectKeyframeRequest() override;
    void reportTransportChange(bool direct) override;
    void resendSystemAudioSubscription() override;

    QUrl m_baseUrl;
    Clock& m_clock;
    TextLookup m_lookup;
    DirectTransportFactory m_directFactory;
    std::unique_ptr<AccountApi> m_accounts;

    std::shared_ptr<WebSocketChannel> m_sessionSocket;
    std::optional<SocketLoss> m_lastSocketLoss;
    std::optional<QCoro::Task<void>> m_receiveTask;
    std::uint64_t m_sessionGeneration = 0;
    std::unique_ptr<SessionE2EE> m_e2ee;
    std::shared_ptr<DirectTransport> m_p2p;
    struct DirectSignal {
        std::shared_ptr<DirectTransport> transport;
        ParlorMessage message;
        QString sessionCode;
    };
    std::deque<DirectSignal> m_directSignals; // received, not yet applied
    bool m_applyingDirectSignals = false;
    std::shared_ptr<const SessionCallbacks> m_callbacks; // those of the current connect
    QString m_activeSessionCode;
    bool m_systemAudioEnabled = false;
    // "viewer_leave" went out on this socket: the agent no longer counts this viewer in, so
    // nothing sealed may follow it.
    bool m_leftSession = false;
    SystemAudioQuality m_systemAudioQuality = SystemAudioQuality::automatic;
    QString m_systemAudioViewerName;
    int m_voiceFramesInFlight = 0;
    bool m_answeringReportRequest = false;
    std::optional<double> m_lastReportRequestAnswered; // m_clock's uptime when the last one began
    SealedMessageHold m_sealedHold;
    ReceiveFailures m_receiveFailures;
    TransportPolicy m_policy;
};

} // namespace parlor
