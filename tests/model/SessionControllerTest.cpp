// The session's state as the screens read it and the viewers in it, without a service.
#include "model/ModelTestSupport.h"

#include "protocol/ParlorMessage.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

using SessionControllerTest = ModelTest;

ParlorMessage joinRequest()
{
    ParlorMessage m;
    m.type = QStringLiteral("viewer_join_request");
    return m;
}

TEST_F(SessionControllerTest, FormattedSessionCodeSplitsOnlySixCharacters)
{
    const std::vector<std::pair<QString, QString>> cases { { QStringLiteral("123456"),
                                                               QStringLiteral("123 456") },
        { QStringLiteral("ab1cd2"), QStringLiteral("ab1 cd2") }, { QStringLiteral("12345"), QString() },
        { QStringLiteral("1234567"), QString() }, { QString(), QString() } };
    for (const auto& [code, formatted] : cases) {
        SessionTestSeam::setSessionCode(*model, code);
        EXPECT_EQ(model->session()->formattedSessionCode(), formatted) << code.toStdString();
    }
}

// A failure on the status line stands while it is read: the session's routine statuses wait
// behind it and the newest of them comes when its time is up; anything else said replaces it at
// once, and a waiting routine status does not replace that later.
TEST_F(SessionControllerTest, ALastingStatusHoldsRoutineStatusesForItsTime)
{
    SessionController& session = *model->session();
    const QString failure = QStringLiteral("Could not receive the file.");
    const double read = 8.0; // how long a failure stands, as the technician meets it
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        double after; // seconds after the failure when the line is looked at
        QString shown;
    };
    const std::vector<Case> cases {
        { "routine statuses wait", [&] { session.showRoutineStatus(QStringLiteral("Reconnecting")); },
            read - 0.01, failure },
        { "the newest comes when the time is up",
            [&] {
                session.showRoutineStatus(QStringLiteral("Reconnecting"));
                session.showRoutineStatus(QStringLiteral("Support in progress"));
            },
            read, QStringLiteral("Support in progress") },
        { "nothing waiting leaves the failure", [] {}, read + 1, failure },
        { "something else said replaces it",
            [&] {
                SessionTestSeam::setStatusText(*model, QStringLiteral("Signed out"));
                session.showRoutineStatus(QStringLiteral("Reconnecting"));
            },
            0, QStringLiteral("Reconnecting") },
        { "and is not replaced by a status that waited",
            [&] {
                session.showRoutineStatus(QStringLiteral("Reconnecting"));
                SessionTestSeam::setStatusText(*model, QStringLiteral("Signed out"));
            },
            read + 1, QStringLiteral("Signed out") },
        { "a second failure starts the time again",
            [&] {
                clock.advance(read - 1);
                session.showLastingStatus(failure);
                session.showRoutineStatus(QStringLiteral("Reconnecting"));
            },
            read - 0.01, failure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.showLastingStatus(failure);
        c.meanwhile();
        clock.advance(c.after);
        EXPECT_EQ(session.statusText(), c.shown);
        clock.advance(read); // whatever waited is gone before the next case
        SessionTestSeam::setStatusText(*model, QString());
    }
    session.showRoutineStatus(QStringLiteral("Showing the remote screen"));
    EXPECT_EQ(session.statusText(), QStringLiteral("Showing the remote screen")) << "nothing holds it";
}

TEST_F(SessionControllerTest, JoinRequestsNeedAnIdAndShowTheRequester)
{
    enterSupport(*model);
    ParlorMessage request = joinRequest();
    request.joinRequestId = QString();
    request.viewerName = QStringLiteral("Bob");
    model->handleSessionMessage(request);
    EXPECT_FALSE(model->session()->showsParticipantJoinRequest());
    request.joinRequestId = QStringLiteral("j1");
    request.viewerName = QStringLiteral(" \n ");
    model->handleSessionMessage(request);
    EXPECT_TRUE(model->session()->showsParticipantJoinRequest());
    EXPECT_EQ(model->session()->pendingParticipantJoinRequestId(), QStringLiteral("j1"));
    EXPECT_EQ(model->session()->participantJoinRequester(),
        model->localized(QStringLiteral("legacy.1eaa5fdb8a4b1768")));
    model->session()->answerParticipantJoinRequest(false);
    EXPECT_TRUE(model->session()->pendingParticipantJoinRequestId().isEmpty());
    EXPECT_FALSE(model->session()->showsParticipantJoinRequest());
}

TEST_F(SessionControllerTest, TheParticipantsButtonIsTheFirstViewersOnly)
{
    enterSupport(*model);
    SessionTestSeam::setJoinedAsParticipant(*model, true);
    model->session()->toggleParticipantJoin();
    EXPECT_FALSE(model->session()->participantJoinEnabled());
    SessionTestSeam::setJoinedAsParticipant(*model, false);
    model->session()->toggleParticipantJoin();
    EXPECT_TRUE(model->session()->participantJoinEnabled());
    drainEvents();
    EXPECT_TRUE(
        model->session()->participantJoinEnabled()); // without a socket nothing is sent, nothing fails
}

} // namespace
} // namespace parlor::test
