#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/NetworkError.h"
#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"
#include "model/MacFileTransferEngine.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QDateTime>

#include <algorithm>

namespace parlor
{

namespace
{

const QString recoveryTag = QStringLiteral("SESSION_RECOVERY");

// A reconnect whose socket has not opened after this long is waiting on a server that does not
// answer (a handshake takes well under a second): the status says so rather than keep the
// reason of the attempt before it (refused, say) until this one times out.
constexpr double notAnsweringAfterSeconds = 5;

// Delay before reconnect attempt n (from 1): quick at first, since a desktop transition often
// takes only a moment, then every 5 s for as long as the session is held.
double reconnectDelaySeconds(int attempt)
{
    static constexpr double firstDelays[] = { 0.25, 1.0, 2.0 };
    return attempt <= 3 ? firstDelays[attempt - 1] : 5.0;
}

// Whether the loss of a session socket says more than that it ended: the server is out of reach
// (no answer, refused, a certificate not trusted) or closed the socket with its own code.
bool lossHasKnownCause(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& network) {
        return network.cause() != NetworkError::Cause::unknown
            || network.code() == NetworkError::Code::timedOut;
    } catch (...) {
    }
    return false;
}

} // namespace

void ViewerModel::connectToSession(bool resume)
{
    startDetached<ViewerModel>(this, [resume](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        co_await self->connectToSessionTask(resume);
    });
}

QCoro::Task<void> ViewerModel::connectToSessionTask(bool resume)
{
    if (!m_signIn->isAuthenticated() || m_session->isSessionConnected())
        co_return;
    // A reconnect goes on with the session whose start the log keeps.
    if (!resume)
        ViewerDiagnosticLog::shared().markBeginning(ViewerDiagnosticLog::Beginning::session);
    if (!resume && m_session->isSessionEnded())
        m_session->setIsSessionEnded(false);
    setIsBusy(true);
    if (!resume) {
        m_session->setStatusText(
            localized(hasSixCharacterCode() ? QStringLiteral("legacy.2e1ab5335e450a83")
                                            : QStringLiteral("legacy.7e816a2f6a9d3a15")));
    } else {
        m_session->setIsReconnecting(m_session->isSupportActive());
        showReconnectStatus(QStringLiteral("legacy.80f4918a5441a48d"));
    }

    // A loss or a teardown while the socket opens raises the generation: this connect must not
    // claim the session after that. (Another connect meanwhile does not raise it: the connection
    // ignores it while this socket is there.)
    const quint64 generation = m_connectGeneration;
    const QPointer<ViewerModel> self(this);
    std::unique_ptr<ClockTimer> notAnswering;
    if (resume) {
        notAnswering = m_clock.schedule(notAnsweringAfterSeconds, [self, generation] {
            if (!self || generation != self->m_connectGeneration || self->m_session->isSessionConnected())
                return;
            // The attempt before timed out the same way: its words stay.
            const QString noAnswer = self->localized(QStringLiteral("network.no_answer"));
            if (self->m_unreachableReason == noAnswer)
                return;
            diagLog(QStringLiteral("SESSION"), QStringLiteral("reconnect_not_answered_yet"));
            if (!self->m_connectionLostAt)
                self->m_connectionLostAt = QDateTime::currentDateTime();
            self->m_unreachableReason = self->localized(QStringLiteral("network.not_answering_yet"));
            self->showReconnectStatus(QStringLiteral("legacy.80f4918a5441a48d"));
        });
    }
    SessionCallbacks callbacks;
    callbacks.onMessage = [self](const ParlorMessage& message) {
        if (self)
            self->handleSessionMessage(message);
    };
    callbacks.onEncodedFrame = [self](const QByteArray& frame) {
        if (self)
            self->handleVideoPacket(frame);
    };
    callbacks.onTrackFrame = [self](const DirectVideoFrameDelivery& delivery) {
        if (self)
            self->handleDirectVideoFrame(delivery);
    };
    callbacks.onTransportChange = [self](bool direct) {
        if (self)
            self->handleDirectConnectionChange(direct);
    };
    callbacks.onSecurityCode = [self](const QString& code) {
        if (self)
            self->m_session->setSecurityVerificationCode(code);
    };
    callbacks.onConnectionEnded = [self](const QString& text) {
        if (self)
            self->handleConnectionClosed(text);
    };
    // Connected means a socket that opened: one that was refused or never answered leaves the
    // model disconnected, and its loss (reported after this returns) decides what comes next.
    const bool opened = co_await guarded(self,
        m_connection->connectSession(m_signIn->accessToken(), m_session->sessionCode(), resume,
            m_session->isSupportActive(), std::move(callbacks)));
    notAnswering.reset();

    if (generation != m_connectGeneration) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("connect_superseded"));
    } else if (opened) {
        m_connectionLostAt.reset();
        if (!std::exchange(m_unreachableReason, QString()).isEmpty())
            showReconnectStatus(QStringLiteral("legacy.80f4918a5441a48d"));
        m_session->setIsSessionConnected(true);
        if (m_session->isSupportActive())
            m_clipboard->syncClipboardSetting();
        // Chat lines typed while no socket was open go out on this one, after the announcement.
        m_chat->sendWaitingLines();
        if (m_session->sessionCode().isEmpty())
            m_session->setStatusText(localized(QStringLiteral("legacy.7e816a2f6a9d3a15")));
        // The agent learns on this socket which of its transfers ended with the last one.
        if (resume && m_fileTransfer->existingFileTransferEngine())
            co_await guarded(self, m_fileTransfer->existingFileTransferEngine()->connectionRestored());
    }
    setIsBusy(false);
}

// --- the connection's callbacks -------------------------------------------------------------

void ViewerModel::handleConnectionClosed(const QString& displayText)
{
    ++m_connectGeneration;
    if (m_fileTransfer->existingFileTransferEngine()) {
        startDetached<ViewerModel>(this, [](QPointer<ViewerModel> self) -> QCoro::Task<void> {
            co_await self->m_fileTransfer->fileTransferEngine().connectionLost();
        });
    }
    m_connectionAlertPlayer->stopConnectionChime();
    m_session->setSecurityVerificationCode(QString());
    // A socket that never opened, or one the server closed with its own code, has a reason the
    // technician should read; a socket that was simply cut has none beyond the loss itself.
    const std::optional<ViewerConnection::SocketLoss>& loss = m_connection->lastSocketLoss();
    const bool tellWhy = loss && (!loss->opened || lossHasKnownCause(loss->error));
    const QString reason = !tellWhy ? QString()
        : loss->error               ? userErrorText(loss->error)
                                    : localized(QStringLiteral("network.connection_failed"));
    if (m_signIn->isAuthenticated() && hasSixCharacterCode()) {
        if (!m_connectionLostAt)
            m_connectionLostAt = QDateTime::currentDateTime();
        m_unreachableReason = reason;
        m_session->setIsSessionConnected(false);
        m_session->setIsDirectConnected(false);
        m_session->setIsReconnecting(m_session->isSupportActive());
        showReconnectStatus(QStringLiteral("legacy.80f4918a5441a48d"));
        scheduleDesktopTransitionReconnect();
        return;
    }
    m_connectionLostAt.reset();
    m_unreachableReason.clear();
    m_session->setIsSessionConnected(false);
    m_session->setIsSupportActive(false);
    voiceCall().endCall(false, QStringLiteral("Call_Ended"));
    m_monitors->closeDetachedMonitorWindows();
    m_session->setIsDirectConnected(false);
    m_session->setIsReconnecting(false);
    m_session->resetParticipants();
    m_session->setStatusText(reason.isEmpty()
            ? displayText
            : Localization::format(localized(QStringLiteral("session.connection_ended_reason")), { reason }));
}

void ViewerModel::showReconnectStatus(const QString& activeKey)
{
    // While the server is out of reach the status says why and since when, and stays so through
    // every attempt: the texts of a reconnect in progress would hide it again each time.
    if (!m_unreachableReason.isEmpty() && m_connectionLostAt) {
        m_session->showRoutineStatus(
            Localization::format(localized(QStringLiteral("session.server_unreachable_since")),
                { m_connectionLostAt->toString(QStringLiteral("HH:mm")), m_unreachableReason }));
        return;
    }
    m_session->showRoutineStatus(
        localized(m_session->isSupportActive() ? activeKey : QStringLiteral("legacy.2fe0a7ad4d9152e2")));
}

void ViewerModel::scheduleDesktopTransitionReconnect()
{
    if (!m_signIn->isAuthenticated() || !hasSixCharacterCode() || m_reconnectTask)
        return;
    m_reconnectTask = TaskCancellation::create();
    const std::shared_ptr<TaskCancellation> cancellation = m_reconnectTask;
    startDetached<ViewerModel>(this, [cancellation](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        co_await runDesktopTransitionReconnect(self, cancellation);
    });
}

void ViewerModel::cancelReconnectTask()
{
    m_connectionLostAt.reset();
    m_unreachableReason.clear();
    if (const std::shared_ptr<TaskCancellation> task = std::exchange(m_reconnectTask, nullptr))
        task->cancel();
}

QCoro::Task<void> ViewerModel::runDesktopTransitionReconnect(
    QPointer<ViewerModel> self, std::shared_ptr<TaskCancellation> cancellation)
{
    const auto shouldGoOn = [&self, &cancellation] {
        return self && !cancellation->isCancelled() && self->m_signIn->isAuthenticated()
            && self->hasSixCharacterCode() && !self->m_session->isSessionConnected();
    };
    for (int attempt = 1; shouldGoOn(); ++attempt) {
        self->m_session->setIsReconnecting(self->m_session->isSupportActive());
        self->showReconnectStatus(QStringLiteral("status.remote_pc_reconnecting"));
        diagLog(recoveryTag, QStringLiteral("desktop_transition_reconnect attempt=%1").arg(attempt));
        co_await cancellation->sleep(self->m_clock, reconnectDelaySeconds(attempt));
        if (!shouldGoOn())
            break;
        co_await self->connectToSessionTask(true);
    }
    if (self && self->m_reconnectTask == cancellation)
        self->m_reconnectTask = nullptr;
}

void ViewerModel::handleVideoPacket(const QByteArray& frame)
{
    setReceivedVideoPacketCount(m_receivedVideoPacketCount + 1);
    m_videoStats.lastVideoPacketBytes = frame.size();
    if (m_receivedVideoPacketCount == 1)
        diagLog(QStringLiteral("VIDEO"), QStringLiteral("first_packet_received bytes=%1").arg(frame.size()));
    videoDecoder().decodeFrame(frame);
}

void ViewerModel::handleDirectVideoFrame(const DirectVideoFrameDelivery& delivery)
{
    if (!m_session->isSessionConnected() || !m_session->isSupportActive())
        return;
    const double applyMs = std::max(0.0, (m_clock.uptimeSeconds() - delivery.convertedAt) * 1000.0);
    setReceivedVideoPacketCount(m_receivedVideoPacketCount + 1);
    ++m_videoStats.receivedStandardVideoFrameCount;
    ++m_videoStats.directDeliveryCount;
    m_videoStats.directApplyTotalMs += applyMs;
    if (applyMs >= m_videoStats.directApplyMaxMs)
        m_videoStats.directApplyMaxMs = applyMs;
    m_videoStats.directConversionTotalMs += delivery.conversionMs;
    m_videoStats.lastDirectRtpTimestamp = qint32(delivery.rtpTimestamp);
    m_videoStats.lastVideoPacketBytes = 0;
    if (m_videoStats.receivedStandardVideoFrameCount == 1) {
        diagLog(QStringLiteral("VIDEO"),
            QStringLiteral("first_standard_rtp_frame_received size=%1x%2 ")
                    .arg(delivery.picture->size().width())
                    .arg(delivery.picture->size().height())
                + QString::asprintf("applyMs=%.2f", applyMs));
    }
    // The mailbox's event (on this thread, at once) shows it, sets the status and counts it.
    m_frameMailbox->post(delivery.picture);
}

void ViewerModel::handleDirectConnectionChange(bool direct)
{
    if (!m_session->isSessionConnected())
        return;
    m_session->setIsDirectConnected(direct);
    if (direct) {
        m_session->showRoutineStatus(localized(QStringLiteral("legacy.73745610cbb22e80")));
    } else {
        const bool inTransition = m_clock.uptimeSeconds() < m_desktopTransitionRecoveryUntil;
        m_session->showRoutineStatus(localized(inTransition ? QStringLiteral("legacy.4877394242f0d3ca")
                                                            : QStringLiteral("legacy.26e3817198a8be66")));
    }
    resetVideoStatistics();
    m_clipboard->syncClipboardSetting();
}

} // namespace parlor
