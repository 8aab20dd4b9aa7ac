/*
 * Drives an input sender through a route whose sends stay open until the test ends them, which
 * makes overlapping sends repeatable. The fixture's gate supplies the session code or nothing, and
 * calls and failures are recorded for the checks. Mouse moves go one at a time with a single
 * waiting place, while other events go out beside them. After each send or delivery the event loop
 * must be drained before the recorded calls are complete. A last, separate test checks the
 * conversion from monitor to desktop coordinates.
 */
#include "model/InputSender.h"

#include "connection/AsyncTestSupport.h"
#include "core/ParlorError.h"
#include "model/OneShot.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Coordinates are fractions of the picture, so the default is its centre.
InputPayload event(QLatin1StringView type, double x = 0.5, double y = 0.5)
{
    InputPayload input;
    input.eventType = QString(type);
    input.x = x;
    input.y = y;
    return input;
}

// A route whose sends wait until the test lets each of them finish, or fail.
class InputSenderTest : public ::testing::Test
{
protected:
    struct Call {
        InputPayload input;
        QString code;
        // Copies share one state: delivering through the copy in `calls` resumes the send that
        // waits on its own copy.
        OneShot<bool> finish; // true: the send throws
    };

    // The lambdas use members declared further down. That works because they run only on a send,
    // after the whole fixture is built.
    InputSender sender { [this](InputPayload input, QString code) -> QCoro::Task<void> {
                            const OneShot<bool> finish;
                            calls.append(Call { input, code, finish });
                            if (co_await finish)
                                throw ParlorError(QStringLiteral("e2ee.key_unavailable"));
                        },
        [this]() -> std::optional<QString> { return open ? std::optional<QString>(code) : std::nullopt; },
        [this](std::exception_ptr, QString eventType) { failures.append(eventType); } };

    // Sends still waiting at the end would leave their coroutines suspended for ever.
    void TearDown() override
    {
        // Goes over all calls, so one that the test has finished already gets a second delivery
        // here.
        for (const Call& call : std::as_const(calls))
            call.finish.deliver(false);
        // Lets the resumed sends run to their end while the members they use still exist.
        settle();
    }

    void settle() { drainEvents(); }
    void finish(qsizetype index, bool fail = false)
    {
        calls[index].finish.deliver(fail);
        settle();
    }

    // False makes the gate answer with no code, as when no session can take input.
    bool open = true;
    QString code = QStringLiteral("123456");
    QList<Call> calls;
    QStringList failures;
};

TEST_F(InputSenderTest, MovesDuringASendCollapseIntoTheNewest)
{
    sender.send(event(InputEventType::mouseMove, 0.1, 0.1));
    settle();
    ASSERT_EQ(calls.size(), 1);
    sender.send(event(InputEventType::mouseMove, 0.2, 0.2));
    sender.send(event(InputEventType::mouseMove, 0.3, 0.3));
    sender.send(event(InputEventType::mouseMove, 0.4, 0.4));
    settle();
    EXPECT_EQ(calls.size(), 1) << "one move in flight at a time";
    EXPECT_TRUE(sender.isSendingMouseMove());

    // Four moves give two sends: 0.1 goes at once, 0.2 and 0.3 are overwritten while waiting, and
    // 0.4 goes when the first send ends.
    finish(0);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].input.x, 0.4);
    EXPECT_EQ(calls[1].code, code);
    finish(1);
    EXPECT_EQ(calls.size(), 2);
    EXPECT_FALSE(sender.isSendingMouseMove());
    EXPECT_FALSE(sender.pendingMouseMove());
}

TEST_F(InputSenderTest, OtherEventsGoAtOnceBesideAMoveInFlight)
{
    sender.send(event(InputEventType::mouseMove));
    settle();
    sender.send(event(InputEventType::mouseDown));
    sender.send(event(InputEventType::keyDown));
    settle();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[1].input.eventType, InputEventType::mouseDown);
    EXPECT_EQ(calls[2].input.eventType, InputEventType::keyDown);
    // Index 2 is the key event; the move, index 0, is still waiting for its end.
    finish(2, true);
    EXPECT_EQ(failures, QStringList { QStringLiteral("key_down") });
    EXPECT_TRUE(sender.isSendingMouseMove()) << "a failed key event does not touch the move sender";
}

// The gate is asked when an event arrives. What comes while it is closed is dropped, not kept for
// later.
TEST_F(InputSenderTest, NothingIsStoredOrSentWhileTheGateIsClosed)
{
    open = false;
    sender.send(event(InputEventType::mouseMove));
    sender.send(event(InputEventType::mouseUp));
    settle();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(sender.pendingMouseMove());
    EXPECT_FALSE(sender.isSendingMouseMove());
}

TEST_F(InputSenderTest, FailedMoveEndsTheSenderAndDropsTheWaitingMove)
{
    sender.send(event(InputEventType::mouseMove, 0.1));
    settle();
    sender.send(event(InputEventType::mouseMove, 0.2));
    // The failure is reported once, for the move that was sent; the dropped 0.2 gets no report of
    // its own.
    finish(0, true);
    EXPECT_EQ(failures, QStringList { QStringLiteral("mouse_move") });
    EXPECT_FALSE(sender.isSendingMouseMove());
    EXPECT_FALSE(sender.pendingMouseMove());
    EXPECT_EQ(calls.size(), 1) << "the move that waited behind the failure is not sent";

    sender.send(event(InputEventType::mouseMove, 0.3));
    settle();
    ASSERT_EQ(calls.size(), 2) << "the next move starts a new sender";
    EXPECT_EQ(calls[1].input.x, 0.3);
    finish(1);
}

TEST_F(InputSenderTest, SessionLostDuringASendLeavesTheWaitingMoveUntilReplaced)
{
    sender.send(event(InputEventType::mouseMove, 0.1));
    settle();
    sender.send(event(InputEventType::mouseMove, 0.2));
    // Closed before the first send ends, so the sender finds no session when it turns to the
    // waiting move. It then stops but leaves that move in place, unlike after a failure, which
    // clears it.
    open = false;
    finish(0);
    EXPECT_EQ(calls.size(), 1);
    EXPECT_FALSE(sender.isSendingMouseMove());
    ASSERT_TRUE(sender.pendingMouseMove());
    EXPECT_EQ(sender.pendingMouseMove()->x, 0.2);

    open = true;
    code = QStringLiteral("654321");
    // Overwrites the leftover 0.2 before a new sender starts, so a position from the old session
    // does not go out under the new code.
    sender.send(event(InputEventType::mouseMove, 0.7));
    settle();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].input.x, 0.7) << "the stale move was replaced, never sent";
    EXPECT_EQ(calls[1].code, QStringLiteral("654321"));
    finish(1);
}

TEST(DesktopInputPayload, MonitorEventsMoveIntoDesktopCoordinates)
{
    // This monitor is 1280 x 1024 with its left edge at 1920. Its centre is at x = (1920 + 0.5 *
    // 1280) / 3200 = 0.8 and y = (0 + 0.5 * 1024) / 1080 of the desktop.
    const MonitorInfoPayload right { 1, false, 1920, 0, 1280, 1024 };
    const ScreenInfoPayload desktop { 3200, 1080, std::nullopt, {} };
    struct Case {
        QLatin1StringView type;
        std::optional<ScreenInfoPayload> screen;
        double x, y;
    };
    // Only mouse events are converted. Without a desktop size, or with a width or height of 0 that
    // cannot be divided by, both coordinates stay as they were.
    const Case cases[] = {
        { InputEventType::mouseMove, desktop, 0.8, 512.0 / 1080.0 },
        { InputEventType::mouseDown, desktop, 0.8, 512.0 / 1080.0 },
        { InputEventType::mouseWheel, desktop, 0.8, 512.0 / 1080.0 },
        { InputEventType::keyDown, desktop, 0.5, 0.5 },
        { QLatin1StringView("paste"), desktop, 0.5, 0.5 },
        { InputEventType::mouseMove, std::nullopt, 0.5, 0.5 },
        { InputEventType::mouseMove, ScreenInfoPayload { 0, 1080, std::nullopt, {} }, 0.5, 0.5 },
        { InputEventType::mouseMove, ScreenInfoPayload { 3200, 0, std::nullopt, {} }, 0.5, 0.5 },
    };
    for (const Case& c : cases) {
        InputPayload input = event(c.type);
        // Set for every type, to show that the conversion changes nothing but the coordinates.
        input.button = QStringLiteral("left");
        input.keyCode = 65;
        const InputPayload moved = desktopInputPayload(input, right, c.screen);
        EXPECT_DOUBLE_EQ(moved.x, c.x) << c.type.data();
        EXPECT_DOUBLE_EQ(moved.y, c.y) << c.type.data();
        EXPECT_EQ(moved.button, input.button);
        EXPECT_EQ(moved.keyCode, 65);
        EXPECT_EQ(moved.eventType, input.eventType);
    }
}

} // namespace
} // namespace parlor::test
