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
