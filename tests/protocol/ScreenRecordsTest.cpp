/*
 * Checks the details of the input, screen, drawing and cursor records that depend on exact text or
 * on a single key. Input records are compared with their full JSON, alone and inside an envelope.
 * The others are mostly decoded from literal messages, where a missing key, a null list element or
 * a number out of range must reject the whole message.
 */
#include "protocol/InputPayload.h"
#include "protocol/JsonCodec.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <gtest/gtest.h>

using namespace parlor;

TEST(InputPayload, KeyAndMouseEventsEncodeExactly)
{
    // Fields left at zero or false are still written, while the optional button disappears. The
    // key code 0x41 comes out as decimal 65.
    InputPayload key;
    key.eventType = QString(InputEventType::keyDown);
    key.keyCode = 0x41;
    key.shift = true;
    EXPECT_EQ(json::encodeRecord(key),
        R"({"eventType":"key_down","x":0,"y":0,"delta":0,"keyCode":65,"alt":false,"control":false,"shift":true})");

    InputPayload move;
    move.eventType = QString(InputEventType::mouseMove);
    move.x = 0.5;
    // The shortest decimal that reads back as the same double is expected, so 0.1 must not appear
    // with a tail of extra digits.
    move.y = 0.1;
    EXPECT_EQ(json::encodeRecord(move),
        R"({"eventType":"mouse_move","x":0.5,"y":0.1,"delta":0,"keyCode":0,"alt":false,"control":false,"shift":false})");

    InputPayload wheel;
    wheel.eventType = QString(InputEventType::mouseWheel);
    // A whole number held in a double is written without a decimal point, as 1 and not 1.0.
    wheel.x = 1;
    wheel.y = 0;
    wheel.delta = -240;
    EXPECT_EQ(json::encodeRecord(wheel),
        R"({"eventType":"mouse_wheel","x":1,"y":0,"delta":-240,"keyCode":0,"alt":false,"control":false,"shift":false})");

    ParlorMessage down = ParlorMessage::outgoing(QString(MessageType::inputEvent), "482913");
    // Once the button has a value, its key appears between y and delta and not at the end.
    down.input = InputPayload { "mouse_down", 0.25, 0.75, "left", 0, 0, false, false, false };
    EXPECT_EQ(encodeParlorMessage(down),
        R"({"type":"input_event","directSequence":0,"sessionCode":"482913","input":{"eventType":"mouse_down",)"
        R"("x":0.25,"y":0.75,"button":"left","delta":0,"keyCode":0,"alt":false,"control":false,"shift":false}})");
}

TEST(ScreenInfoPayload, MonitorsMayBeEmptyButNotMissing)
{
    const auto empty = decodeParlorMessage(
        QByteArray(R"({"type":"screen_info","screenInfo":{"width":1920,"height":1080,"monitors":[]}})"));
    ASSERT_TRUE(empty);
    // An absent platform reads as nullopt. The parentheses are needed because the macro would
    // otherwise split its arguments at the commas inside the braces.
    EXPECT_EQ(empty->screenInfo, (ScreenInfoPayload { 1920, 1080, std::nullopt, {} }));
    EXPECT_FALSE(decodeParlorMessage(
        QByteArray(R"({"type":"screen_info","screenInfo":{"width":1920,"height":1080}})")));
    // A null element is not taken for an empty monitor; it rejects the message.
    EXPECT_FALSE(decodeParlorMessage(
        QByteArray(R"({"type":"screen_info","screenInfo":{"width":1920,"height":1080,"monitors":[null]}})")));
}

TEST(DrawingPayload, ThicknessIsAFloat)
{
    // Pastes the thickness in as raw text, so each case controls the exact JSON token, including a
    // quoted one.
    const auto text = [](const char* thickness) {
        return QByteArray(
                   R"({"type":"drawing","drawing":{"messageId":"m","strokeId":"s","action":"begin","tool":"pen",)"
                   R"("authorId":"a","authorDisplayName":"A","monitorIndex":0,"x":0.5,"y":0.5,"thickness":)")
            + thickness + "}}";
    };
    const auto decoded = decodeParlorMessage(text("2.5"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->drawing->thickness, 2.5f);
    // 0.1 has no exact binary form, so the expected value must be the float 0.1f; the double 0.1
    // would not compare equal.
    EXPECT_EQ(decodeParlorMessage(text("0.1"))->drawing->thickness, 0.1f);
    EXPECT_EQ(decodeParlorMessage(text("3"))->drawing->thickness, 3.0f);
    EXPECT_FALSE(decodeParlorMessage(text("\"2.5\"")));
    // 1e39 fits a double but exceeds the largest float, about 3.4e38. It must be rejected instead
    // of turning into infinity.
    EXPECT_FALSE(decodeParlorMessage(text("1e39")));
    // The float is written with its own shortest digits, not widened to a double first, which
    // would give 0.10000000149011612. The closing brace in the search text rules out such extra
    // digits.
    EXPECT_TRUE(encodeParlorMessage(*decodeParlorMessage(text("0.1")))->contains(R"("thickness":0.1})"));
}

TEST(CursorPositionPayload, ControllerNameIsRequired)
{
    // The two texts differ in the controller name alone, so the rejection can have no other cause.
    const QByteArray complete
        = R"({"type":"cursor_position","cursorPosition":{"visible":true,"monitorIndex":0,"x":0.5,"y":0.5,"origin":"client","controllerName":"Ann"}})";
    const QByteArray withoutName
        = R"({"type":"cursor_position","cursorPosition":{"visible":true,"monitorIndex":0,"x":0.5,"y":0.5,"origin":"client"}})";
    EXPECT_TRUE(decodeParlorMessage(complete));
    EXPECT_FALSE(decodeParlorMessage(withoutName));
}
