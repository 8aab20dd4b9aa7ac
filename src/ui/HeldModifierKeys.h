#pragma once

#include "protocol/InputPayload.h"
#include "ui/InputEvents.h"
#include "ui/KeyMapping.h"

#include <QList>

#include <array>
#include <optional>
#include <vector>

namespace parlor
{

// Which modifier keys the remote computer was told are down. A modifier goes down on the remote
// with the first of its physical keys (left or right Shift, ...) and up with the last, so that
// releasing one Shift while the other is held sends nothing; the two Alt keys have codes of their
// own and each is tracked apart. Whatever is still held when the view loses focus is released,
// so no key stays stuck on the remote computer.
class HeldModifierKeys
{
public:
    // The event for a modifier key going down or up, if the remote computer's state changes.
    // `eventFlags` are the flags Qt reported with the event; the flag of the key that changed is
    // taken from what is held afterwards, because platforms differ on whether a modifier's own
    // press or release already shows in its flags.
    std::optional<InputPayload> press(ModifierKey key, quint32 scanCode, KeyFlags eventFlags);
    std::optional<InputPayload> release(ModifierKey key, quint32 scanCode, KeyFlags eventFlags);

    // "key_up" for every modifier still down, in the order Shift, Control, Super, left Alt,
    // right Alt, with all flags false; afterwards nothing is held.
    QList<InputPayload> releaseAll();

    bool isHeld(ModifierKey key) const { return !m_held[index(key)].empty(); }

private:
    static std::size_t index(ModifierKey key) { return static_cast<std::size_t>(key); }
    KeyFlags flagsAfterChange(ModifierKey key, KeyFlags eventFlags) const;

    std::array<std::vector<quint32>, std::size(allModifierKeys)> m_held; // scan codes down per key
};

} // namespace parlor
