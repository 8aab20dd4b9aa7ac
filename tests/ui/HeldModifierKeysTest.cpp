#include "ui/HeldModifierKeys.h"

#include <gtest/gtest.h>

using namespace parlor;

namespace
{

constexpr quint32 leftShift = 50, rightShift = 62, leftControl = 37, leftAlt = 64, rightAlt = 108,
                  leftSuper = 133;

InputPayload key(const char* type, int code, KeyFlags flags = {})
{
    return keyInput(QLatin1StringView(type), code, flags);
}

TEST(HeldModifierKeys, ShiftThenControlGoDownAndFocusLossReleasesBoth)
{
    HeldModifierKeys held;
    EXPECT_EQ(held.press(ModifierKey::Shift, leftShift, { false, false, true }),
        key("key_down", 16, { false, false, true }));
    EXPECT_EQ(held.press(ModifierKey::Control, leftControl, { false, true, true }),
        key("key_down", 17, { false, true, true }));
    EXPECT_EQ(held.releaseAll(), (QList<InputPayload> { key("key_up", 16), key("key_up", 17) }));
    EXPECT_TRUE(held.releaseAll().isEmpty());
    EXPECT_FALSE(held.isHeld(ModifierKey::Shift));
}

TEST(HeldModifierKeys, TheOwnFlagFollowsWhatIsHeldWhateverThePlatformReports)
{
    HeldModifierKeys held;
    // Some platforms report a modifier's press without its own flag, and its release with it.
    EXPECT_EQ(held.press(ModifierKey::Shift, leftShift, {}), key("key_down", 16, { false, false, true }));
    EXPECT_EQ(held.release(ModifierKey::Shift, leftShift, { false, false, true }), key("key_up", 16));
}

TEST(HeldModifierKeys, BothShiftKeysAreOneModifierOnTheRemote)
{
    HeldModifierKeys held;
    ASSERT_TRUE(held.press(ModifierKey::Shift, leftShift, {}));
    EXPECT_EQ(held.press(ModifierKey::Shift, rightShift, {}), std::nullopt);
    EXPECT_EQ(held.release(ModifierKey::Shift, leftShift, {}), std::nullopt)
        << "the right Shift is still down";
    EXPECT_EQ(held.release(ModifierKey::Shift, rightShift, {}), key("key_up", 16));
}

TEST(HeldModifierKeys, AutoRepeatAndUnknownReleasesSendNothing)
{
    HeldModifierKeys held;
    ASSERT_TRUE(held.press(ModifierKey::Control, leftControl, {}));
    EXPECT_EQ(held.press(ModifierKey::Control, leftControl, {}), std::nullopt);
    // Pressed before the view had focus: the remote computer never saw it go down.
    EXPECT_EQ(held.release(ModifierKey::Shift, leftShift, {}), std::nullopt);
}

// The design sent "key_down" again when one Option key was released while the other was held,
// and let a held Option survive focus loss.
TEST(HeldModifierKeys, EachAltKeyIsReleasedOnItsOwnAndOnFocusLoss)
{
    HeldModifierKeys held;
    EXPECT_EQ(held.press(ModifierKey::RightAlt, rightAlt, {}), key("key_down", 21, { true, false, false }));
    EXPECT_EQ(held.release(ModifierKey::RightAlt, rightAlt, { true, false, false }), key("key_up", 21));

    EXPECT_EQ(held.press(ModifierKey::LeftAlt, leftAlt, {}), key("key_down", 18, { true, false, false }));
    EXPECT_EQ(held.press(ModifierKey::RightAlt, rightAlt, { true, false, false }),
        key("key_down", 21, { true, false, false }));
    EXPECT_EQ(held.release(ModifierKey::LeftAlt, leftAlt, { true, false, false }),
        key("key_up", 18, { true, false, false }))
        << "released left Alt goes up; the right one still holds the alt flag";
    EXPECT_EQ(held.releaseAll(), QList<InputPayload> { key("key_up", 21) });
}

TEST(HeldModifierKeys, FocusLossReleasesInAFixedOrderWithNoFlags)
{
    HeldModifierKeys held;
    held.press(ModifierKey::RightAlt, rightAlt, {});
    held.press(ModifierKey::Super, leftSuper, {});
    held.press(ModifierKey::LeftAlt, leftAlt, {});
    held.press(ModifierKey::Control, leftControl, {});
    held.press(ModifierKey::Shift, leftShift, {});
    EXPECT_EQ(held.releaseAll(),
        (QList<InputPayload> {
            key("key_up", 16), key("key_up", 17), key("key_up", 91), key("key_up", 18), key("key_up", 21) }));
}

TEST(HeldModifierKeys, SuperIsNotTheControlFlag)
{
    HeldModifierKeys held;
    EXPECT_EQ(held.press(ModifierKey::Super, leftSuper, {}), key("key_down", 91));
    EXPECT_EQ(held.release(ModifierKey::Super, leftSuper, {}), key("key_up", 91));
}

} // namespace
