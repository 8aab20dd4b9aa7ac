/*
 * Holds back passing status texts while an important one is being read, and keeps the participant
 * state in step with the server's messages and the user's choices. Setters change the observable
 * state at once; whatever must reach the connection then goes out in a detached task. Those tasks
 * carry copies of the code and request id, and the two that send a user's choice report a failure
 * through the session context. The lasting text, its timer and one waiting slot together decide
 * who owns the status line.
 */
#include "model/SessionController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "core/ShownText.h"
#include "model/DetachedTask.h"
#include "model/Localization.h"
#include "protocol/ParlorMessage.h"

#include <algorithm>

namespace parlor
{

namespace
{

// The name of a viewer asking to join, shown in the question on one line.
constexpr qsizetype maximumRequesterNameCharacters = 128;

// An absent flag counts as off, which suits the start of support; handleParticipantState instead
// leaves an absent flag as it was.
bool isTrue(const std::optional<bool>& value)
{
    return value.value_or(false);
}

} // namespace

SessionController::SessionController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
    m_statusText = Localization::text(QStringLiteral("legacy.e2caa6f33e1ad320"));
    m_participantJoinRequester = Localization::text(QStringLiteral("legacy.1eaa5fdb8a4b1768"));
    // The exit label is computed on reading and not stored, so a change of either value it depends
    // on must announce the label too.
    connect(this, &SessionController::joinedAsParticipantChanged, this,
        &SessionController::sessionExitLabelChanged);
    connect(
        this, &SessionController::participantCountChanged, this, &SessionController::sessionExitLabelChanged);
}

SessionController::~SessionController() = default;

void SessionController::showLastingStatus(const QString& text)
{
    setStatusText(text);
    m_lastingStatus = text;
    // A routine status left waiting behind an earlier lasting one is dropped, so it cannot surface
    // after this newer text.
    m_waitingRoutineStatus.reset();
    m_lastingStatusTimer = m_session.clock().schedule(statusReadSeconds, [this] {
        // Destroying the timer from its own call is allowed.
        m_lastingStatusTimer.reset();
        // The slot is emptied even when the text is not shown: if something else has taken the
        // line meanwhile, the waiting status is out of date and is discarded.
        const std::optional<QString> waiting = std::exchange(m_waitingRoutineStatus, std::nullopt);
        if (waiting && m_statusText == m_lastingStatus)
            setStatusText(*waiting);
    });
}

bool SessionController::isHoldingStatus() const
{
    // Something else said since then has taken the line, and nothing holds it any more.
    return m_lastingStatusTimer && m_statusText == m_lastingStatus;
}

void SessionController::showRoutineStatus(const QString& text)
{
    if (isHoldingStatus())
        m_waitingRoutineStatus = text;
    else
        setStatusText(text);
}

QString SessionController::formattedSessionCode() const
{
    if (!hasSixCharacterCode())
        return {};
    // "ABC123" becomes "ABC 123"; the size check above keeps the two halves from overlapping or
    // losing characters.
    return m_sessionCode.left(3) + u' ' + m_sessionCode.right(3);
}

QString SessionController::sessionExitLabel() const
{
    // The count includes this viewer, so 1 means alone and 2 or more means shared. Someone who
    // joined as a participant gets the first label whatever the count.
    return Localization::text(m_joinedAsParticipant || m_participantCount >= 2
            ? QStringLiteral("legacy.f5dd865e9b6593d3")
            : QStringLiteral("legacy.20c3c8a6adff49f5"));
}

void SessionController::startParticipants(const ParlorMessage& message)
{
    // A missing count, 0 or a negative number all become 1, since this viewer is always in the
    // session.
    setParticipantCount(std::max<qint64>(1, message.participantCount.value_or(1)));
    setParticipantJoinEnabled(isTrue(message.joinEnabled));
    setJoinedAsParticipant(isTrue(message.isParticipant));
    startParticipantCountUpdate();
}

void SessionController::startParticipantCountUpdate()
{
    startDetached<SessionController>(this, [](QPointer<SessionController> self) -> QCoro::Task<void> {
        co_await self->m_session.connection().updateParticipantCount(self->m_participantCount);
    });
}

void SessionController::handleParticipantState(const ParlorMessage& message)
{
    // Without a count in the message the current one stands: 3 stays 3, while a reported 0 becomes
    // 1.
    setParticipantCount(std::max<qint64>(1, message.participantCount.value_or(m_participantCount)));
    if (message.joinEnabled)
        setParticipantJoinEnabled(*message.joinEnabled);
    if (message.isParticipant)
        setJoinedAsParticipant(*message.isParticipant);
    startParticipantCountUpdate();
}

void SessionController::handleJoinRequest(const ParlorMessage& message)
{
    // An answer is sent with the request's id, so a request without one could never be answered
    // and is not shown.
    if (!message.joinRequestId || message.joinRequestId->isEmpty())
        return;
    m_pendingParticipantJoinRequestId = *message.joinRequestId;
    const QString name = boundedDisplayText(
        message.viewerName.value_or(QString()).trimmed(), maximumRequesterNameCharacters);
    setParticipantJoinRequester(name.isEmpty() ? Localization::text(QStringLiteral("legacy.1eaa5fdb8a4b1768"))
                                               : QStringLiteral("ID ") + name);
    // Raised last, so that the id and the name are already in place when the question appears.
    setShowsParticipantJoinRequest(true);
}

void SessionController::resetParticipants()
{
    setParticipantCount(1);
    setParticipantJoinEnabled(false);
    setJoinedAsParticipant(false);
    m_pendingParticipantJoinRequestId.clear();
    setShowsParticipantJoinRequest(false);
}

void SessionController::answerParticipantJoinRequest(bool approve)
{
    // Taking the id out leaves nothing for a second answer to the same question to send. The
    // question closes even if the checks below stop the send.
    const QString requestId = std::exchange(m_pendingParticipantJoinRequestId, QString());
    setShowsParticipantJoinRequest(false);
    if (requestId.isEmpty() || !hasSixCharacterCode())
        return;
    // Copied now, so the decision goes to the session in which it was made even if the code
    // changes before the task sends it.
    const QString code = m_sessionCode;
    startDetached<SessionController>(
        this, [code, requestId, approve](QPointer<SessionController> self) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await self->m_session.connection().sendJoinDecision(code, requestId, approve);
            } catch (...) {
                failure = std::current_exception();
            }
            // The controller may have been destroyed during the send, so the pointer is checked
            // before the error is shown.
            if (self && failure)
                self->m_session.presentError(failure);
        });
}

void SessionController::toggleParticipantJoin()
{
    if (!m_session.featureGateOpen() || m_joinedAsParticipant)
        return;
    const bool enabled = !m_participantJoinEnabled;
    // Switched before the send, so the screen responds without waiting for the network; a failed
    // send flips it back below.
    setParticipantJoinEnabled(enabled);
    const QString code = m_sessionCode;
    startDetached<SessionController>(
        this, [code, enabled](QPointer<SessionController> self) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await self->m_session.connection().sendJoinAvailability(code, enabled);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self || !failure)
                co_return;
            self->setParticipantJoinEnabled(!self->m_participantJoinEnabled);
            self->m_session.presentError(failure);
        });
}

} // namespace parlor
