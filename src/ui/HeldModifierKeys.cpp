/*
 * Turns local modifier presses and releases into key events for the remote computer. A modifier
 * goes from up to pending in press, from pending to down in sendPending, and back to up through
 * release, releaseMissing or releaseAll. m_pendingOrder holds exactly the modifiers in the pending
 * state, so the two must change together. The methods only return events; the caller has to send
 * them in the order given.
 */
#include "ui/HeldModifierKeys.h"

#include <algorithm>

namespace parlor
{

void HeldModifierKeys::press(ModifierKey key, quint32 scanCode, KeyFlags eventFlags)
{
    State& state = m_keys[index(key)];
    if (std::find(state.scanCodes.begin(), state.scanCodes.end(), scanCode) != state.scanCodes.end())
        return; // auto-repeat of a key already down
    const bool wasDown = !state.scanCodes.empty();
    state.scanCodes.push_back(scanCode);
    // A second physical key, such as right Shift while left Shift is held, is only recorded; the
    // flags of the first press stay.
    if (wasDown || state.remote != Remote::up)
        return;
    state.remote = Remote::pending;
    // Needs the scan code stored above, since flagsAfterChange reads what is held now.
    state.pressFlags = flagsAfterChange(key, eventFlags);
    state.taken = false;
    m_pendingOrder.push_back(key);
}

QList<InputPayload> HeldModifierKeys::release(ModifierKey key, quint32 scanCode, KeyFlags eventFlags)
{
    State& state = m_keys[index(key)];
    const auto it = std::find(state.scanCodes.begin(), state.scanCodes.end(), scanCode);
    if (it == state.scanCodes.end())
        return {}; // went down before this view had focus: the remote never saw it
    state.scanCodes.erase(it);
    if (!state.scanCodes.empty())
        return {};
    QList<InputPayload> sent;
    // sendPending includes this key's own press. With Ctrl and then Shift held back, releasing
    // Shift gives Ctrl down, Shift down, Shift up, and Ctrl stays down on the remote.
    if (state.remote == Remote::pending) {
        if (state.taken) {
            std::erase(m_pendingOrder, key);
            state.remote = Remote::up;
            return {};
        }
        // The others held back with it go first: Ctrl+Shift is a chord, not two taps.
        sent = sendPending();
    }
    state.remote = Remote::up;
    sent.append(
        keyInput(InputEventType::keyUp, modifierVirtualKeyCode(key), flagsAfterChange(key, eventFlags)));
    return sent;
}

QList<InputPayload> HeldModifierKeys::sendPending()
{
    QList<InputPayload> sent;
    // The taken mark is not looked at here: it silences a lone tap, not a modifier that is needed
    // after all.
    for (ModifierKey key : m_pendingOrder) {
        State& state = m_keys[index(key)];
        state.remote = Remote::down;
        sent.append(keyInput(InputEventType::keyDown, modifierVirtualKeyCode(key), state.pressFlags));
    }
    m_pendingOrder.clear();
    return sent;
}

void HeldModifierKeys::keyTakenLocally()
{
    // Modifiers already down on the remote are left unmarked, as they still owe it a key_up.
    for (ModifierKey key : m_pendingOrder)
        m_keys[index(key)].taken = true;
}

QList<InputPayload> HeldModifierKeys::releaseMissing(KeyFlags down, bool superDown)
{
    QList<InputPayload> releases;
    for (ModifierKey key : allModifierKeys) {
        // One alt flag covers both Alt keys, so neither is dropped while the flag is set.
        const bool reported = key == ModifierKey::Shift ? down.shift
            : key == ModifierKey::Control               ? down.control
            : key == ModifierKey::Super                 ? superDown
                                                        : down.alt;
        State& state = m_keys[index(key)];
        if (reported || state.scanCodes.empty())
            continue;
        if (state.remote == Remote::down)
            releases.append(keyInput(InputEventType::keyUp, modifierVirtualKeyCode(key), KeyFlags {}));
        std::erase(m_pendingOrder, key);
        // Clears the scan codes too, so a late release of the same key finds nothing and sends
        // nothing.
        state = State {};
    }
    return releases;
}

QList<InputPayload> HeldModifierKeys::releaseAll()
{
    QList<InputPayload> releases;
    for (ModifierKey key : allModifierKeys) {
        State& state = m_keys[index(key)];
        if (state.remote == Remote::down)
            releases.append(keyInput(InputEventType::keyUp, modifierVirtualKeyCode(key), KeyFlags {}));
        state = State {};
    }
    m_pendingOrder.clear();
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
    // KeyFlags has no field for Super, so the flags pass unchanged.
    case ModifierKey::Super:
        break;
    }
    return flags;
}

} // namespace parlor
