#include "ui/KeyMapping.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

using namespace parlor;

namespace
{

struct KeyCase {
    const char* name;
    KeyStroke key;
    std::optional<int> expected;
};

// XKB keycodes of a pc105 keyboard, as Qt's xcb and wayland platforms report them.
constexpr quint32 scanA = 38, scanQ = 24, scanMinus = 20, scanGrave = 49, scanKeypad1 = 87,
                  scanKeypadEnter = 104, scanKeypadDecimal = 91, scanKeypadPlus = 86;

KeyStroke key(int qtKey, quint32 scan = 0, QString text = {}, bool keypad = false)
{
    return KeyStroke { qtKey, scan, 0, std::move(text), keypad };
}

class WindowsVirtualKeyCode : public testing::TestWithParam<KeyCase>
{
};

TEST_P(WindowsVirtualKeyCode, MapsTheKey)
{
    EXPECT_EQ(windowsVirtualKeyCode(GetParam().key), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowsVirtualKeyCode,
    testing::Values(
        // control, navigation and function keys
        KeyCase { "return", key(Qt::Key_Return, 36, "\r"), 0x0D },
        KeyCase { "forward delete", key(Qt::Key_Delete, 119), 0x2E },
        KeyCase { "page up", key(Qt::Key_PageUp, 112), 0x21 }, KeyCase { "F12", key(Qt::Key_F12, 96), 0x7B },
        KeyCase { "F1", key(Qt::Key_F1, 67), 0x70 }, KeyCase { "left", key(Qt::Key_Left, 113), 0x25 },
        KeyCase { "space", key(Qt::Key_Space, 65, " "), 0x20 },
        KeyCase { "shift+tab arrives as backtab", key(Qt::Key_Backtab, 23), 0x09 },
        KeyCase { "backspace", key(Qt::Key_Backspace, 22, "\b"), 0x08 },
        // physical position wins over the layout: the A key of an AZERTY layout is Q
        KeyCase { "A position, US layout", key(Qt::Key_A, scanA, "a"), 0x41 },
        KeyCase { "A position, AZERTY layout (Q)", key(Qt::Key_Q, scanA, "q"), 0x41 },
        KeyCase { "Q position, AZERTY layout (A)", key(Qt::Key_A, scanQ, "a"), 0x51 },
        KeyCase { "A position, Cyrillic layout", key(0x0444, scanA, QString(QChar(0x0444))), 0x41 },
        KeyCase { "minus", key(Qt::Key_Minus, scanMinus, "-"), 0xBD },
        KeyCase { "grave accent", key(Qt::Key_QuoteLeft, scanGrave, "`"), 0xC0 },
        // keypad digits fall back to the main-row digit; Enter, operators and the point give none
        KeyCase { "keypad 1", key(Qt::Key_1, scanKeypad1, "1", true), 0x31 },
        KeyCase { "keypad Enter", key(Qt::Key_Enter, scanKeypadEnter, "\r", true), std::nullopt },
        KeyCase { "keypad decimal point", key(Qt::Key_Period, scanKeypadDecimal, ".", true), std::nullopt },
        KeyCase { "keypad plus", key(Qt::Key_Plus, scanKeypadPlus, "+", true), std::nullopt },
        KeyCase { "keypad plus without scan code", key(Qt::Key_Plus, 0, "+", true), std::nullopt },
        KeyCase { "F13", key(Qt::Key_F13, 191), std::nullopt },
        KeyCase { "insert (help)", key(Qt::Key_Insert, 118), std::nullopt },
        KeyCase { "caps lock", key(Qt::Key_CapsLock, 66), std::nullopt },
        // outside both tables: the digit or capital letter of the key, the text upper-cased
        KeyCase { "unknown key with a lower-case letter", key(0, 200, "q"), 0x51 },
        KeyCase { "unknown key with a symbol", key(0, 200, "%"), std::nullopt },
        KeyCase { "unknown key without text", key(0, 200), std::nullopt },
        // a platform without physical key codes
        KeyCase { "letter without scan code", key(Qt::Key_M, 0, "m"), 0x4D },
        KeyCase { "digit without scan code", key(Qt::Key_7, 0, "7"), 0x37 },
        KeyCase { "slash without scan code", key(Qt::Key_Slash, 0, "/"), 0xBF },
        KeyCase { "shifted minus without scan code", key(Qt::Key_Underscore, 0, "_"), 0xBD },
        KeyCase { "shifted 1 without scan code", key(Qt::Key_Exclam, 0, "!"), 0x31 }),
    // Named after the case: the default name prints the parameter's bytes, pointers included, so it
    // would differ between the run that lists the tests and the run that executes one.
    [](const testing::TestParamInfo<KeyCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name + '_' + std::to_string(info.index);
    });

TEST(CharacterKeyTable, EveryPositionHasItsOwnCode)
{
    // The 47 character keys of a US keyboard: rows of digits, QWERTY, ASDF and ZXCV by position.
    const std::pair<quint32, int> expected[]
        = { { 10, '1' }, { 11, '2' }, { 12, '3' }, { 13, '4' }, { 14, '5' }, { 15, '6' }, { 16, '7' },
              { 17, '8' }, { 18, '9' }, { 19, '0' }, { 20, 0xBD }, { 21, 0xBB }, { 24, 'Q' }, { 25, 'W' },
              { 26, 'E' }, { 27, 'R' }, { 28, 'T' }, { 29, 'Y' }, { 30, 'U' }, { 31, 'I' }, { 32, 'O' },
              { 33, 'P' }, { 34, 0xDB }, { 35, 0xDD }, { 38, 'A' }, { 39, 'S' }, { 40, 'D' }, { 41, 'F' },
              { 42, 'G' }, { 43, 'H' }, { 44, 'J' }, { 45, 'K' }, { 46, 'L' }, { 47, 0xBA }, { 48, 0xDE },
              { 49, 0xC0 }, { 51, 0xDC }, { 52, 'Z' }, { 53, 'X' }, { 54, 'C' }, { 55, 'V' }, { 56, 'B' },
              { 57, 'N' }, { 58, 'M' }, { 59, 0xBC }, { 60, 0xBE }, { 61, 0xBF } };
    for (const auto& [scan, code] : expected)
        EXPECT_EQ(
            windowsVirtualKeyCode(key(0x20AC /* a layout's euro sign */, scan, QStringLiteral("€"))), code)
            << "scan code " << scan;
}

TEST(ModifierKeys, LinuxKeysTakeTheirRemoteCodes)
{
    struct Case {
        KeyStroke key;
        std::optional<ModifierKey> modifier;
        int code;
    };
    const Case cases[] = {
        { key(Qt::Key_Shift, 50), ModifierKey::Shift, 16 },
        { key(Qt::Key_Shift, 62), ModifierKey::Shift, 16 },
        { key(Qt::Key_Control, 37), ModifierKey::Control, 17 },
        { key(Qt::Key_Control, 105), ModifierKey::Control, 17 },
        { key(Qt::Key_Super_L, 133), ModifierKey::Super, 91 },
        { key(Qt::Key_Super_R, 134), ModifierKey::Super, 91 },
        { key(Qt::Key_Meta, 133), ModifierKey::Super, 91 },
        { key(Qt::Key_Alt, 64), ModifierKey::LeftAlt, 18 },
        { key(Qt::Key_Alt, 108), ModifierKey::RightAlt, 21 },
        { KeyStroke { Qt::Key_Alt, 0, 0xffea, {}, false }, ModifierKey::RightAlt, 21 },
        { key(Qt::Key_AltGr, 108), ModifierKey::RightAlt, 21 },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(modifierKeyOf(c.key), c.modifier) << c.key.qtKey << "/" << c.key.scanCode;
        EXPECT_EQ(modifierVirtualKeyCode(*c.modifier), c.code);
    }
    EXPECT_EQ(modifierKeyOf(key(Qt::Key_CapsLock, 66)), std::nullopt);
    EXPECT_EQ(modifierKeyOf(key(Qt::Key_A, scanA)), std::nullopt);
}

} // namespace
