#include "ui/KeyMapping.h"

#include <QKeyEvent>

#include <algorithm>
#include <array>
#include <utility>

namespace parlor
{

namespace
{

// Return, Tab, editing, navigation and function keys; Qt names them the same on every layout.
// Keypad Enter (Qt::Key_Enter), Insert, Help and F13 and above have no entry and send nothing.
constexpr std::array<std::pair<int, int>, 27> controlKeys { {
    { Qt::Key_Return, 0x0D },
    { Qt::Key_Tab, 0x09 },
    { Qt::Key_Backtab, 0x09 }, // Shift+Tab
    { Qt::Key_Backspace, 0x08 },
    { Qt::Key_Escape, 0x1B },
    { Qt::Key_Space, 0x20 },
    { Qt::Key_Delete, 0x2E },
    { Qt::Key_Left, 0x25 },
    { Qt::Key_Right, 0x27 },
    { Qt::Key_Down, 0x28 },
    { Qt::Key_Up, 0x26 },
    { Qt::Key_Home, 0x24 },
    { Qt::Key_End, 0x23 },
    { Qt::Key_PageUp, 0x21 },
    { Qt::Key_PageDown, 0x22 },
    { Qt::Key_F1, 0x70 },
    { Qt::Key_F2, 0x71 },
    { Qt::Key_F3, 0x72 },
    { Qt::Key_F4, 0x73 },
    { Qt::Key_F5, 0x74 },
    { Qt::Key_F6, 0x75 },
    { Qt::Key_F7, 0x76 },
    { Qt::Key_F8, 0x77 },
    { Qt::Key_F9, 0x78 },
    { Qt::Key_F10, 0x79 },
    { Qt::Key_F11, 0x7A },
    { Qt::Key_F12, 0x7B },
} };

// The 47 character keys by physical position (XKB keycodes of a pc105 keyboard), so that the key
// beside Caps Lock is A (0x41) whatever layout is active.
constexpr std::array<std::pair<quint32, int>, 47> characterKeysByPosition { {
    { 38, 0x41 }, { 39, 0x53 }, { 40, 0x44 }, { 41, 0x46 }, { 43, 0x48 }, { 42, 0x47 }, { 52, 0x5A },
    { 53, 0x58 }, { 54, 0x43 }, { 55, 0x56 }, { 56, 0x42 }, { 24, 0x51 }, { 25, 0x57 }, { 26, 0x45 },
    { 27, 0x52 }, { 29, 0x59 }, { 28, 0x54 }, { 32, 0x4F }, { 30, 0x55 }, { 31, 0x49 }, { 33, 0x50 },
    { 46, 0x4C }, { 44, 0x4A }, { 45, 0x4B }, { 57, 0x4E }, { 58, 0x4D }, // A..M
    { 10, 0x31 }, { 11, 0x32 }, { 12, 0x33 }, { 13, 0x34 }, { 14, 0x35 }, { 15, 0x36 }, { 16, 0x37 },
    { 17, 0x38 }, { 18, 0x39 }, { 19, 0x30 }, // 1..0
    { 21, 0xBB }, { 20, 0xBD }, { 35, 0xDD }, { 34, 0xDB }, { 48, 0xDE }, { 47, 0xBA }, { 51, 0xDC },
    { 59, 0xBC }, { 61, 0xBF }, { 60, 0xBE }, { 49, 0xC0 }, // = - ] [ ' ; \ , / . `
} };

// Where a platform reports no physical key, the punctuation keys are read by the symbol a US
// layout gives them, shifted or not (letters and digits are covered by the last fallback).
constexpr std::array<std::pair<int, int>, 32> punctuationBySymbol { {
    { Qt::Key_Equal, 0xBB },
    { Qt::Key_Plus, 0xBB },
    { Qt::Key_Minus, 0xBD },
    { Qt::Key_Underscore, 0xBD },
    { Qt::Key_BracketRight, 0xDD },
    { Qt::Key_BraceRight, 0xDD },
    { Qt::Key_BracketLeft, 0xDB },
    { Qt::Key_BraceLeft, 0xDB },
    { Qt::Key_Apostrophe, 0xDE },
    { Qt::Key_QuoteDbl, 0xDE },
    { Qt::Key_Semicolon, 0xBA },
    { Qt::Key_Colon, 0xBA },
    { Qt::Key_Backslash, 0xDC },
    { Qt::Key_Bar, 0xDC },
    { Qt::Key_Comma, 0xBC },
    { Qt::Key_Less, 0xBC },
    { Qt::Key_Slash, 0xBF },
    { Qt::Key_Question, 0xBF },
    { Qt::Key_Period, 0xBE },
    { Qt::Key_Greater, 0xBE },
    { Qt::Key_QuoteLeft, 0xC0 },
    { Qt::Key_AsciiTilde, 0xC0 },
    { Qt::Key_Exclam, 0x31 },
    { Qt::Key_At, 0x32 },
    { Qt::Key_NumberSign, 0x33 },
    { Qt::Key_Dollar, 0x34 },
    { Qt::Key_Percent, 0x35 },
    { Qt::Key_AsciiCircum, 0x36 },
    { Qt::Key_Ampersand, 0x37 },
    { Qt::Key_Asterisk, 0x38 },
    { Qt::Key_ParenLeft, 0x39 },
    { Qt::Key_ParenRight, 0x30 },
} };

template <typename Table, typename Key> std::optional<int> lookUp(const Table& table, Key key)
{
    const auto hit
        = std::find_if(table.begin(), table.end(), [key](const auto& entry) { return entry.first == key; });
    if (hit == table.end())
        return std::nullopt;
    return hit->second;
}

bool isDigitOrCapital(int unit)
{
    return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z');
}

constexpr quint32 rightAltScanCode = 108;
constexpr quint32 rightAltKeysym = 0xffea; // XK_Alt_R

} // namespace

KeyStroke KeyStroke::from(const QKeyEvent& event)
{
    return KeyStroke { event.key(), event.nativeScanCode(), event.nativeVirtualKey(), event.text(),
        event.modifiers().testFlag(Qt::KeypadModifier) };
}

std::optional<int> windowsVirtualKeyCode(const KeyStroke& key)
{
    if (auto code = lookUp(controlKeys, key.qtKey))
        return code;
    if (key.scanCode != 0) {
        if (auto code = lookUp(characterKeysByPosition, key.scanCode))
            return code;
    } else if (!key.keypad) {
        if (auto code = lookUp(punctuationBySymbol, key.qtKey))
            return code;
    }
    // Qt names letter keys by their capital whatever the Shift state, like the text of the key
    // read without modifiers; the text covers keys Qt has no name for.
    if (isDigitOrCapital(key.qtKey))
        return key.qtKey;
    const QString upper = key.text.toUpper();
    if (!upper.isEmpty() && isDigitOrCapital(upper.front().unicode()))
        return upper.front().unicode();
    return std::nullopt;
}

std::optional<ModifierKey> modifierKeyOf(const KeyStroke& key)
{
    switch (key.qtKey) {
    case Qt::Key_Shift:
        return ModifierKey::Shift;
    case Qt::Key_Control:
        return ModifierKey::Control;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return ModifierKey::Super;
    case Qt::Key_Alt:
        if (key.scanCode == rightAltScanCode || key.keysym == rightAltKeysym)
            return ModifierKey::RightAlt;
        return ModifierKey::LeftAlt;
    case Qt::Key_AltGr: // the right Alt key of layouts that make it a third-level shift
        return ModifierKey::RightAlt;
    default:
        return std::nullopt;
    }
}

int modifierVirtualKeyCode(ModifierKey key)
{
    switch (key) {
    case ModifierKey::Shift:
        return 16;
    case ModifierKey::Control:
        return 17;
    case ModifierKey::Super:
        return 91;
    case ModifierKey::LeftAlt:
        return 18;
    case ModifierKey::RightAlt:
        return 21;
    }
    return 0;
}

} // namespace parlor
