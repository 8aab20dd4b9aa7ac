#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace parlor
{

class ClockTimer;
class ViewerModel;
struct ParlorMessage;

namespace test
{
class SessionTestSeam;
}

// The session as the screens see it: its code, the status line, the connection and support
// state, the end in progress, the security code, and the viewers in it (the count, joining by
// other viewers, a join request waiting for an answer). The model owns the session's life
// (connect, reconnect, teardown) and alone changes the state of that life; the participants
// change here, from their messages and the user's answers.
class SessionController final : public QObject
{
    Q_OBJECT
    PARLOR_STATE(QString, sessionCode, setSessionCode);
    Q_PROPERTY(QString formattedSessionCode READ formattedSessionCode NOTIFY sessionCodeChanged)
    PARLOR_QML_STATE(QString, statusText, setStatusText);
    PARLOR_QML_STATE(bool, isSessionConnected, setIsSessionConnected) = false;
    PARLOR_QML_STATE(bool, isSupportActive, setIsSupportActive) = false;
    PARLOR_QML_STATE(bool, isDirectConnected, setIsDirectConnected) = false;
    PARLOR_QML_STATE(bool, isReconnecting, setIsReconnecting) = false;
    PARLOR_QML_STATE(bool, isSessionEnded, setIsSessionEnded) = false;
    PARLOR_QML_STATE(bool, isEndingSession, setIsEndingSession) = false;
    PARLOR_QML_STATE(QString, securityVerificationCode, setSecurityVerificationCode);

    // The viewers in the session.
    PARLOR_QML_STATE(qint64, participantCount, setParticipantCount) = 1;
    PARLOR_QML_STATE(bool, participantJoinEnabled, setParticipantJoinEnabled) = false;
    PARLOR_QML_STATE(bool, joinedAsParticipant, setJoinedAsParticipant) = false;
    PARLOR_QML_STATE(bool, showsParticipantJoinRequest, setShowsParticipantJoinRequest) = false;
    PARLOR_QML_STATE(QString, participantJoinRequester, setParticipantJoinRequester);
    Q_PROPERTY(QString sessionExitLabel READ sessionExitLabel NOTIFY sessionExitLabelChanged)

public:
    // How long a status that tells what became of something (a failure, an outcome) stands before
    // a routine status may replace it.
    static constexpr double statusReadSeconds = 8.0;

    SessionController(SessionContext session, QObject* parent);
    ~SessionController() override;

    // A status the technician must be able to read: routine statuses wait behind it for
    // `statusReadSeconds`. Anything else said meanwhile replaces it at once.
    void showLastingStatus(const QString& text);
    // The session's state in passing (connecting, reconnecting, support in progress, the road,
    // the picture): shown at once, or when the lasting status standing has been up long enough.
    // Only the newest waits.
    void showRoutineStatus(const QString& text);
    // A lasting status is standing, and routine statuses wait.
    bool isHoldingStatus() const;

    // A six-character code split into two groups of three; empty for any other code.
    QString formattedSessionCode() const;
    // "Leave" while other viewers share the session, else "End".
    QString sessionExitLabel() const;
    bool hasSixCharacterCode() const { return m_sessionCode.size() == 6; }
    const QString& pendingParticipantJoinRequestId() const { return m_pendingParticipantJoinRequestId; }

    // The user opens or closes the session to other viewers; undone when the send fails.
    Q_INVOKABLE void toggleParticipantJoin();
    // The user's answer to the waiting join request.
    Q_INVOKABLE void answerParticipantJoinRequest(bool approve);

    // The viewers as "support_started" reports them.
    void startParticipants(const ParlorMessage& message);
    // A "viewer_state" message: the count, and what it says of joining.
    void handleParticipantState(const ParlorMessage& message);
    // A "viewer_join_request" message: the question shown to the user.
    void handleJoinRequest(const ParlorMessage& message);
    // Alone again, closed to others, no question waiting.
    void resetParticipants();

Q_SIGNALS:
    void sessionExitLabelChanged();

private:
    // The model drives the session's life: connect, support, reconnect, teardown.
    friend class ViewerModel;
    // The controllers write the status line through their SessionContext.
    friend class SessionContext;
    friend class test::SessionTestSeam;

    // Tells the connection the count, read when the task runs (a later message may change it).
    void startParticipantCountUpdate();

    SessionContext m_session;
    QString m_pendingParticipantJoinRequestId;
    // The lasting status standing, until its timer runs out; the routine status waiting behind it.
    QString m_lastingStatus;
    std::unique_ptr<ClockTimer> m_lastingStatusTimer;
    std::optional<QString> m_waitingRoutineStatus;
};

} // namespace parlor
