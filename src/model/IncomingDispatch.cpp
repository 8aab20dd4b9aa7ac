/*
 * Sorts the messages of a session by type and either changes the model's state on the spot or
 * passes the message to the controller in charge of the matter. handleSessionMessage is the way
 * in, and several cases have handlers of their own further down. Voice call payloads are taken
 * first and go no further; for the rest, the remote machine's name is picked up before the chain
 * of types is run. Payloads are optional: some are tested here before use, others are handed on as
 * they are, present or not.
 */
#include "model/ViewerModel.h"

#include "audio/VoiceCallController.h"
#include "connection/ViewerConnection.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/CursorImage.h"
#include "model/DetachedMonitorWindow.h"
#include "model/DetachedTask.h"
#include "model/DrawingController.h"
#include "model/ErrorDescription.h"
#include "model/MacFileTransferEngine.h"
#include "model/RecordingController.h"
#include "model/RemoteFileOrder.h"
#include "model/ScreenLayout.h"
#include "protocol/MessageType.h"

#include <algorithm>

namespace parlor
{

namespace
{

// An absent flag counts as false, so a reply that leaves the field out reads as a refusal.
bool isTrue(const std::optional<bool>& value)
{
    return value.value_or(false);
}

} // namespace

// At most one branch of the chain runs for a message. A type that matches none of them is dropped
// without a word, though a machine name it carried has been taken by then.
void ViewerModel::handleSessionMessage(const ParlorMessage& message)
{
    const QString& type = message.type;
    // Returns before the machine name is read. A voice call message without its payload falls
    // through instead, and then only its machine name can have an effect.
    if (type == MessageType::voiceCall && message.voiceCall) {
        voiceCall().handleVoiceCallPayload(*message.voiceCall, message.viewerName, true);
        return;
    }
    // An absent or empty name leaves the one already known in place.
    if (message.machineName && !message.machineName->isEmpty())
        setRemoteMachineName(*message.machineName);

    if (type == MessageType::clientRemovalStatus) {
        const bool accepted = isTrue(message.accepted);
        diagLog(QStringLiteral("SESSION"),
            QStringLiteral("client_removal_status accepted=")
                + (accepted ? QStringLiteral("true") : QStringLiteral("false")));
        // Reached whether or not the service agreed: a missing answer ends the wait too, with
        // false.
        finishClientRemovalWait(std::nullopt, accepted);
    } else if (type == MessageType::powerStatus) {
        showLastingStatus(
            localizedStatus(message.statusCode, message.text, QStringLiteral("status.power_command_failed")));
        // The word "missing" in the log tells a field that was not sent from one that was sent
        // empty.
        diagLog(QStringLiteral("POWER"),
            QStringLiteral("status action=") + message.powerAction.value_or(QStringLiteral("missing"))
                + QStringLiteral(" code=") + message.statusCode.value_or(QStringLiteral("missing")));
    } else if (type == MessageType::errorReportAccepted) {
        handleErrorReportAccepted(message);
    } else if (type == MessageType::sessionCreated) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("session_created"));
        // Without a code in the message the current one stays; the ended flag and the status line
        // change either way.
        if (message.sessionCode)
            m_session->setSessionCode(*message.sessionCode);
        m_session->setIsSessionEnded(false);
        m_session->setStatusText(localized(QStringLiteral("legacy.6b65ad0a523c44b4")));
    } else if (type == MessageType::waitingApproval) {
        m_session->setStatusText(localized(QStringLiteral("legacy.8bf8326858aeef70")));
    } else if (type == MessageType::clientApproval) {
        // Only an explicit false is a refusal here. An absent flag gets the same text as true, the
        // opposite of what isTrue would make of it.
        const bool refused = message.accepted.has_value() && !*message.accepted;
        m_session->setStatusText(localized(
            refused ? QStringLiteral("legacy.2ae733d75249d048") : QStringLiteral("legacy.e0e2441767712610")));
    } else if (type == MessageType::supportStarted) {
        handleSupportStarted(message);
    } else if (type == MessageType::peerReconnecting) {
        diagLog(QStringLiteral("SESSION_RECOVERY"), QStringLiteral("peer_reconnecting"));
        m_session->setIsReconnecting(true);
        m_session->showRoutineStatus(localized(QStringLiteral("legacy.80f4918a5441a48d")));
    } else if (type == MessageType::viewerParticipantState) {
        m_session->handleParticipantState(message);
    } else if (type == MessageType::viewerJoinRequest) {
        m_session->handleJoinRequest(message);
    } else if (type == MessageType::screenInfo) {
        handleScreenInfo(message);
    } else if (type == MessageType::cursorShape) {
        handleCursorShape(message);
    } else if (type == MessageType::cursorPosition) {
        // A copy, since the message is const and the name is trimmed and shortened below. The
        // setter is called even when no position came, and then receives none.
        std::optional<CursorPositionPayload> cursor = message.cursorPosition;
        // The controller's name rides beside the pointer.
        if (cursor)
            cursor->controllerName
                = boundedDisplayText(cursor->controllerName.trimmed(), maximumOneLineNameCharacters);
        setRemoteCursorPosition(std::move(cursor));
    } else if (type == MessageType::audioFrame) {
        m_systemAudio->handleAudioFrame(message);
    } else if (type == MessageType::fileTransferOffer || type == MessageType::fileTransferAccept
        || type == MessageType::fileTransferChunk || type == MessageType::fileTransferAck
        || type == MessageType::fileTransferComplete || type == MessageType::fileTransferCancel
        || type == MessageType::fileTransferResult) {
        // The seven kinds share one handler, which gets the whole message so that it can tell them
        // apart by type.
        m_fileTransfer->handleFileTransferMessage(message);
    } else if (type == MessageType::fileBrowseResponse) {
        m_remoteFiles->handleFileBrowseResponse(message.fileBrowser);
    } else if (type == MessageType::systemInfoResponse) {
        m_systemInformation->handleSystemInfoResponse(message.systemInfo);
    } else if (type == MessageType::drawing) {
        // applyRemoteDrawing takes the drawing itself, not an optional, so a message without one
        // has to stop here.
        if (message.drawing)
            m_drawing->applyRemoteDrawing(*message.drawing);
    } else if (type == MessageType::clipboard) {
        handleClipboardPayload(message.clipboard);
    } else if (type == MessageType::chatMessage) {
        m_chat->handleChatPayload(message.chat);
    } else if (type == MessageType::recordingStopRequest) {
        m_recording->handleRecordingStopRequest(message);
    } else if (type == MessageType::recordingDecision) {
        m_recording->handleRecordingDecision(message);
    } else if (type == MessageType::supportRejected || type == MessageType::error) {
        handleRejection(message);
    } else if (type == MessageType::sessionEnd) {
        handleServerSessionEnd(message);
    }
}

void ViewerModel::handleErrorReportAccepted(const ParlorMessage& message)
{
    // Puts the acceptance in three places: the log, the notice text with the status line, and, for
    // a report the user sent, the alert.
    diagLog(QStringLiteral("ERROR_REPORT"), QStringLiteral("accepted"));
    // The alert answers the user's own report. One the service collected by itself was never the
    // user's doing: an alert over the remote screen would only stop the work there, so the
    // status line says it.
    const bool usersReport = m_errorReport->isSubmittingErrorReport();
    // Called only after isSubmittingErrorReport() has been read, because the choice of alert
    // depends on the state before the acceptance is recorded.
    m_errorReport->reportAccepted();
    // The service's word for the report, shown in the notice: an id, never a long text.
    const QString reportId
        = message.errorReport ? boundedDisplayText(message.errorReport->reportId, 128) : QString();
    // With the id "42" the text is built from the format that has a place for it; with an absent
    // or empty id the plain sentence is used, so the notice never shows a gap.
    const QString text = reportId.isEmpty()
        ? localized(QStringLiteral("error_report.accepted"))
        : localizedFormat(QStringLiteral("error_report.accepted_with_id"), { reportId });
    setReportAcceptedMessage(text);
    m_session->setStatusText(localized(QStringLiteral("legacy.1fe28e8a937b2915")));
    // The text is set before the alert is raised, so the alert does not open with the words of an
    // earlier report.
    if (usersReport)
        setShowsReportAccepted(true);
}

void ViewerModel::handleScreenInfo(const ParlorMessage& message)
{
    // The monitors are asked first, even when the payload is absent. If they do not accept the
    // layout, the platform is left alone as well; the second test protects the dereference below.
    if (!m_monitors->applyScreenInfo(message.screenInfo) || !message.screenInfo)
        return;
    const ScreenInfoPayload& screen = *message.screenInfo;
    // Stored in lower case, so "Windows" and "windows" become the same value. An absent or empty
    // platform keeps the earlier one.
    if (screen.platform && !screen.platform->toLower().isEmpty())
        setRemotePlatform(screen.platform->toLower());
}

void ViewerModel::handleCursorShape(const ParlorMessage& message)
{
    // Without a shape both the hotspot and the image stay as they are.
    if (!message.cursorShape)
        return;
    const CursorShapePayload& shape = *message.cursorShape;
    setRemoteCursorHotspot(QPointF(double(shape.hotspotX), double(shape.hotspotY)));
    // Applied once decoded; an image that does not decode leaves the old one.
    m_cursorImages->decode(shape.pngData);
}

bool ViewerModel::isDecodingCursorImage() const
{
    // Asks the decoder itself, so the model has no second flag to keep in step with it.
    return m_cursorImages->isBusy();
}

void ViewerModel::handleClipboardPayload(const std::optional<ClipboardPayload>& payload)
{
    // The chat is offered the payload first and a true from it ends the matter, so content it has
    // claimed does not reach the clipboard too. The order of the two tests matters: the chat is
    // asked about an absent payload as well, and only then does the missing payload end the call.
    if (m_chat->handleChatClipboardPayload(payload) || !payload)
        return;
    m_clipboard->handleClipboardPayload(*payload);
}

} // namespace parlor
