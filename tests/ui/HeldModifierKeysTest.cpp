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
using Sent = QList<InputPayload>;

TEST(HeldModifierKeys, APressIsHeldBackUntilSomethingItModifiesGoesOut)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Shift, leftShift, { false, false, true });
    held.press(ModifierKey::Control, leftControl, { false, true, true });
    EXPECT_EQ(held.sendPending(),
        (Sent { key("key_down", 16, { false, false, true }), key("key_down", 17, { false, true, true }) }));
    EXPECT_TRUE(held.sendPending().isEmpty()) << "each goes down once";
    EXPECT_EQ(held.release(ModifierKey::Control, leftControl, { false, true, true }),
        (Sent { key("key_up", 17, { false, false, true }) }));
    EXPECT_EQ(held.releaseAll(), (Sent { key("key_up", 16) }));
    EXPECT_TRUE(held.releaseAll().isEmpty());
    EXPECT_FALSE(held.isHeld(ModifierKey::Shift));
}

TEST(HeldModifierKeys, ALoneTapGoesOutOnItsReleaseAndAChordKeepsItsOrder)
{
    HeldModifierKeys held;
    // Some platforms report a modifier's press without its own flag, and its release with it.
    held.press(ModifierKey::Shift, leftShift, {});
    EXPECT_EQ(held.release(ModifierKey::Shift, leftShift, { false, false, true }),
        (Sent { key("key_down", 16, { false, false, true }), key("key_up", 16) }));

    held.press(ModifierKey::Control, leftControl, {});
    held.press(ModifierKey::Shift, leftShift, { false, true, false });
    EXPECT_EQ(held.release(ModifierKey::Shift, leftShift, { false, true, true }),
        (Sent { key("key_down", 17, { false, true, false }), key("key_down", 16, { false, true, true }),
            key("key_up", 16, { false, true, false }) }));
    EXPECT_EQ(held.release(ModifierKey::Control, leftControl, { false, true, false }),
        (Sent { key("key_up", 17) }));
}

// Super+R that opened the desktop's launcher: the remote computer must not see a lone Super tap
// (its Start menu), nor Alt after an Alt+Tab the window manager took.
TEST(HeldModifierKeys, ATapDuringWhichTheDesktopTookAKeySendsNothing)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Super, leftSuper, {});
    held.keyTakenLocally();
    EXPECT_TRUE(held.release(ModifierKey::Super, leftSuper, {}).isEmpty());
    EXPECT_TRUE(held.sendPending().isEmpty());

    held.press(ModifierKey::LeftAlt, leftAlt, { true, false, false });
    held.keyTakenLocally();
    EXPECT_TRUE(held.releaseAll().isEmpty()) << "what the remote never heard of is not released";

    // Still held after the taken key, it modifies the next key as usual.
    held.press(ModifierKey::Super, leftSuper, {});
    held.keyTakenLocally();
    EXPECT_EQ(held.sendPending(), (Sent { key("key_down", 91) }));
    EXPECT_EQ(held.release(ModifierKey::Super, leftSuper, {}), (Sent { key("key_up", 91) }));

    // A later press is a tap of its own again.
    held.press(ModifierKey::Super, leftSuper, {});
    EXPECT_EQ(
        held.release(ModifierKey::Super, leftSuper, {}), (Sent { key("key_down", 91), key("key_up", 91) }));
}

// While the desktop had the keyboard, the release of a modifier went to it: the next event's
// flags tell what is still down.
TEST(HeldModifierKeys, ModifiersReleasedWhileTheDesktopHadTheKeysAreCaughtUpWith)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Control, leftControl, {});
    ASSERT_EQ(held.sendPending().size(), 1);
    held.press(ModifierKey::Super, leftSuper, {});
    held.press(ModifierKey::Shift, leftShift, {});
    held.keyTakenLocally();
    EXPECT_EQ(held.releaseMissing({ false, false, true }, false), (Sent { key("key_up", 17) }));
    EXPECT_FALSE(held.isHeld(ModifierKey::Super));
    EXPECT_TRUE(held.isHeld(ModifierKey::Shift));
    EXPECT_EQ(held.sendPending(), (Sent { key("key_down", 16, { false, false, true }) }))
        << "only what is still down goes out";
}

TEST(HeldModifierKeys, BothShiftKeysAreOneModifierOnTheRemote)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Shift, leftShift, {});
    held.press(ModifierKey::Shift, rightShift, {});
    ASSERT_EQ(held.sendPending().size(), 1);
    EXPECT_TRUE(held.release(ModifierKey::Shift, leftShift, {}).isEmpty()) << "the right Shift is still down";
    EXPECT_EQ(held.release(ModifierKey::Shift, rightShift, {}), (Sent { key("key_up", 16) }));
}

TEST(HeldModifierKeys, AutoRepeatAndUnknownReleasesSendNothing)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Control, leftControl, {});
    held.press(ModifierKey::Control, leftControl, {});
    EXPECT_EQ(held.sendPending().size(), 1);
    // Pressed before the view had focus: the remote computer never saw it go down.
    EXPECT_TRUE(held.release(ModifierKey::Shift, leftShift, {}).isEmpty());
}

// The design sent "key_down" again when one Option key was released while the other was held,
// and let a held Option survive focus loss.
TEST(HeldModifierKeys, EachAltKeyIsReleasedOnItsOwnAndOnFocusLoss)
{
    HeldModifierKeys held;
    held.press(ModifierKey::RightAlt, rightAlt, {});
    EXPECT_EQ(held.release(ModifierKey::RightAlt, rightAlt, { true, false, false }),
        (Sent { key("key_down", 21, { true, false, false }), key("key_up", 21) }));

    held.press(ModifierKey::LeftAlt, leftAlt, {});
    held.press(ModifierKey::RightAlt, rightAlt, { true, false, false });
    ASSERT_EQ(held.sendPending().size(), 2);
    EXPECT_EQ(held.release(ModifierKey::LeftAlt, leftAlt, { true, false, false }),
        (Sent { key("key_up", 18, { true, false, false }) }))
        << "released left Alt goes up; the right one still holds the alt flag";
    EXPECT_EQ(held.releaseAll(), (Sent { key("key_up", 21) }));
}

TEST(HeldModifierKeys, FocusLossReleasesInAFixedOrderWithNoFlags)
{
    HeldModifierKeys held;
    held.press(ModifierKey::RightAlt, rightAlt, {});
    held.press(ModifierKey::Super, leftSuper, {});
    held.press(ModifierKey::LeftAlt, leftAlt, {});
    held.press(ModifierKey::Control, leftControl, {});
    ASSERT_EQ(held.sendPending().size(), 4);
    held.press(ModifierKey::Shift, leftShift, {}); // held back: the remote never hears of it
    EXPECT_EQ(held.releaseAll(),
        (Sent { key("key_up", 17), key("key_up", 91), key("key_up", 18), key("key_up", 21) }));
}

TEST(HeldModifierKeys, SuperIsNotTheControlFlag)
{
    HeldModifierKeys held;
    held.press(ModifierKey::Super, leftSuper, {});
    EXPECT_EQ(
        held.release(ModifierKey::Super, leftSuper, {}), (Sent { key("key_down", 91), key("key_up", 91) }));
}

} // namespace
