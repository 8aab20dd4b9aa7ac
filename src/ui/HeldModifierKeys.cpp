#include "ui/HeldModifierKeys.h"

#include <algorithm>

namespace parlor
{

std::optional<InputPayload> HeldModifierKeys::press(ModifierKey key, quint32 scanCode, KeyFlags eventFlags)
{
    auto& held = m_held[index(key)];
    if (std::find(held.begin(), held.end(), scanCode) != held.end())
        return std::nullopt; // auto-repeat of a key already down
    const bool wasDown = !held.empty();
    held.push_back(scanCode);
    if (wasDown)
        return std::nullopt;
    return keyInput(InputEventType::keyDown, modifierVirtualKeyCode(key), flagsAfterChange(key, eventFlags));
}

std::optional<InputPayload> HeldModifierKeys::release(ModifierKey key, quint32 scanCode, KeyFlags eventFlags)
{
    auto& held = m_held[index(key)];
    const auto it = std::find(held.begin(), held.end(), scanCode);
    if (it == held.end())
        return std::nullopt; // went down before this view had focus: the remote never saw it
    held.erase(it);
    if (!held.empty())
        return std::nullopt;
    return keyInput(InputEventType::keyUp, modifierVirtualKeyCode(key), flagsAfterChange(key, eventFlags));
}

QList<InputPayload> HeldModifierKeys::releaseAll()
{
    QList<InputPayload> releases;
    for (ModifierKey key : allModifierKeys) {
        if (isHeld(key))
            releases.append(keyInput(InputEventType::keyUp, modifierVirtualKeyCode(key), KeyFlags {}));
        m_held[index(key)].clear();
    }
    return releases;
}

KeyFlags HeldModifierKeys::flagsAfterChange(ModifierKey key, KeyFlags flags) const
{
    switch (key) {
    case ModifierKey::Shift:
        flags.shift = isHeld(ModifierKey::Shift);
        break;
    case ModifierKey::Control:
        flags.control = isHeld(ModifierKey::Control);
        break;
    case ModifierKey::LeftAlt:
    case ModifierKey::RightAlt:
        flags.alt = isHeld(ModifierKey::LeftAlt) || isHeld(ModifierKey::RightAlt);
        break;
    case ModifierKey::Super:
        break;
    }
    return flags;
}

} // namespace parlor
