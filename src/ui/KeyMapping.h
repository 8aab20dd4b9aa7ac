#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class QKeyEvent;

namespace parlor
{

// What the remote computer needs to know of one key event, read from a QKeyEvent (or built by a
// test). `scanCode` is the XKB keycode (evdev code + 8) that Qt's xcb, wayland and libinput
// platforms report as the native scan code; 0 when the platform gives none.
struct KeyStroke {
    int qtKey = 0;
    quint32 scanCode = 0;
    quint32 keysym = 0;
    QString text;
    bool keypad = false;

    static KeyStroke from(const QKeyEvent& event);
};

// The Windows virtual-key code the remote computer expects for a key, or none when the key has
// no such code (the caller then sends nothing). Control, navigation and function keys go by
// Qt key; character keys go by their physical position on a US keyboard, so the active layout
// plays no part; any other key falls back to its digit or letter. Modifiers play no part.
std::optional<int> windowsVirtualKeyCode(const KeyStroke& key);

// The modifier keys the remote computer is told about. Ctrl is the control key, Super stands for
// the left Windows key, and the two Alt keys are reported apart.
enum class ModifierKey { Shift, Control, Super, LeftAlt, RightAlt };

inline constexpr ModifierKey allModifierKeys[] = { ModifierKey::Shift, ModifierKey::Control,
    ModifierKey::Super, ModifierKey::LeftAlt, ModifierKey::RightAlt };

std::optional<ModifierKey> modifierKeyOf(const KeyStroke& key);
int modifierVirtualKeyCode(ModifierKey key);

} // namespace parlor
