// The model's input road without a service: the send gate and which send failures are shown.
#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "model/InputSender.h"
#include "model/RemoteFileOrder.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/e2ee/E2eeError.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

namespace parlor::test
{
namespace
{

using InputTest = GuiModelTest;

// A failure stays hidden in two cases: keys that are not ready during support, and any failure
// inside the recovery window, with or without support. Hidden failures leave one log line instead
// of an alert.
TEST_F(InputTest, InputFailuresAreShownOnlyWhenUnexpected)
{
    const auto keyUnavailable = std::make_exception_ptr(E2eeError(E2eeError::Code::keyUnavailable));
    const auto otherFailure = std::make_exception_ptr(
        ParlorError(QStringLiteral("network.send_failed"), QStringLiteral("socket gone")));
    struct Case {
        const char* name;
        bool support;
        // The loop only asks whether this is positive; the power command opens the window itself.
        double recoveryFromNow; // the recovery window's end, from now
        std::exception_ptr error;
        bool shown;
    };
    const Case cases[] = {
        { "keys not ready during support", true, -1, keyUnavailable, false },
        { "keys not ready outside support", false, -1, keyUnavailable, true },
        { "other failure during support", true, -1, otherFailure, true },
        { "other failure in the recovery window", true, 10, otherFailure, false },
        { "failure outside support in the recovery window", false, 10, otherFailure, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so that neither an alert nor an open window carries over from
        // the one before.
        model = world.makeModel(&clock);
        if (c.support)
            enterSupport(*model);
        if (c.recoveryFromNow > 0) {
            SessionTestSeam::setIsSupportActive(*model, true);
            SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
            model->power()->sendPowerCommand(QStringLiteral("cad")); // opens a 45 s window
            // Support was on for the power command and now takes the value of the case. The last
            // case thus has an open window with support off.
            SessionTestSeam::setIsSupportActive(*model, c.support);
        }
        // Starts after the setup, so lines logged while the model was prepared are not counted.
        LogCapture log;
        model->input()->reportInputSendFailure(c.error, QStringLiteral("mouse_move"));
        EXPECT_EQ(model->alerts()->showsError(), c.shown);
        const QStringList lines = log.messages(QStringLiteral("SESSION_RECOVERY"));
        if (c.shown) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(
                lines.first().startsWith(QStringLiteral("input_send_interrupted event=mouse_move error=")));
        }
    }
}

// Three tries with the same move: support off, support on with five characters, then with six.
// Only the last gets past the gate.
TEST_F(InputTest, InputWaitsForSupportAndASixCharacterCode)
{
    InputPayload move;
    move.eventType = QStringLiteral("mouse_move");
    model->input()->sendInput(move);
    // A refused move is not stored either, so it cannot go out once support starts.
    EXPECT_FALSE(model->input()->inputSender().pendingMouseMove());
    SessionTestSeam::setIsSupportActive(*model, true);
    SessionTestSeam::setSessionCode(*model, QStringLiteral("12345"));
    model->input()->sendInput(move);
    EXPECT_FALSE(model->input()->inputSender().pendingMouseMove());
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    model->input()->sendInput(move);
    // Already true before the event loop runs: the sender starts within the call, and draining the
    // events lets it finish.
    EXPECT_TRUE(model->input()->inputSender().isSendingMouseMove());
    drainEvents();
    EXPECT_FALSE(model->input()->inputSender().isSendingMouseMove())
        << "the move went (to a connection without a socket)";
}

// --- file batches -------------------------------------------------------------------------------

} // namespace
} // namespace parlor::test
