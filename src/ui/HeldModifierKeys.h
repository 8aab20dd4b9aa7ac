#pragma once

#include "protocol/InputPayload.h"
#include "ui/InputEvents.h"
#include "ui/KeyMapping.h"

#include <QList>

#include <array>
#include <vector>

namespace parlor
{

// Which modifier keys are down here and what the remote computer was told of them. A modifier
// goes down on the remote with the first of its physical keys (left or right Shift, ...) and up
// with the last, so that releasing one Shift while the other is held sends nothing; the two Alt
// keys have codes of their own and each is tracked apart.
//
// A modifier's press is held back until something it modifies goes out (`sendPending`, before
// any key, button or wheel event), or until its release, which then sends it as a tap. A tap
// during which the local desktop (or the viewer itself) took a key is not the remote computer's
// and sends nothing: a Super+R that opened the local launcher must not open the remote Start menu.
// Whatever is still down on the remote when the view loses focus is released, so no key stays
// stuck there.
class HeldModifierKeys
{
public:
    // `eventFlags` are the flags Qt reported with the event; the flag of the key that changed is
    // taken from what is held afterwards, because platforms differ on whether a modifier's own
    // press or release already shows in its flags.
    void press(ModifierKey key, quint32 scanCode, KeyFlags eventFlags);
    // "key_up" when the remote computer had the modifier down; a tap (what is held back, then
    // "key_up") when it had not heard of it yet; nothing when another physical key of it is still
    // down, when the key went down before this view had focus, or when the tap was taken locally.
    QList<InputPayload> release(ModifierKey key, quint32 scanCode, KeyFlags eventFlags);

    // "key_down" for each modifier held back, in the order pressed, with the flags of its press.
    QList<InputPayload> sendPending();
    // A key pressed while the held-back modifiers were down went to someone else here.
    void keyTakenLocally();
    // After the desktop had the keyboard: the modifiers an event no longer reports as down were
    // released while someone else had the keys. "key_up" for those the remote computer has down;
    // those held back are forgotten.
    QList<InputPayload> releaseMissing(KeyFlags down, bool superDown);

    // "key_up" for every modifier down on the remote computer, in the order Shift, Control,
    // Super, left Alt, right Alt, with all flags false; what was held back is forgotten.
    // Afterwards nothing is held.
    QList<InputPayload> releaseAll();

    bool isHeld(ModifierKey key) const { return !m_keys[index(key)].scanCodes.empty(); }

private:
    enum class Remote { up, pending, down };
    struct State {
        std::vector<quint32> scanCodes; // physical keys down
        Remote remote = Remote::up;
        KeyFlags pressFlags;
        bool taken = false;
    };

    static std::size_t index(ModifierKey key) { return static_cast<std::size_t>(key); }
    KeyFlags flagsAfterChange(ModifierKey key, KeyFlags eventFlags) const;

    std::array<State, std::size(allModifierKeys)> m_keys;
    std::vector<ModifierKey> m_pendingOrder;
};

} // namespace parlor
