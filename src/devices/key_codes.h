#pragma once
// Typed keys: the key ring's entries as 16-bit key codes, and the text the
// user's keyboard layout shows on a key.
//
// A key code is a character for printing keys and 0x100 or above for the
// others, numbered as curses numbers its keys. Scan codes are translated by
// a fixed table that ignores the user's layout (its digit row follows the
// German layout when shifted); the layout only names keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/input.h"

namespace devices {

inline constexpr uint16_t kKeyDown = 0x102;
inline constexpr uint16_t kKeyUp = 0x103;
inline constexpr uint16_t kKeyLeft = 0x104;
inline constexpr uint16_t kKeyRight = 0x105;
inline constexpr uint16_t kKeyHome = 0x106;
constexpr uint16_t KeyF(int n) { return static_cast<uint16_t>(0x108 + n); }
inline constexpr uint16_t kKeyDelete = 0x14A;
inline constexpr uint16_t kKeyInsert = 0x14B;
inline constexpr uint16_t kKeyPageDown = 0x152;
inline constexpr uint16_t kKeyPageUp = 0x153;
inline constexpr uint16_t kKeyEnd = 0x168;


// The key code of a scan code, without or with Shift; 0 for keys without
// one (the Shift keys among them).
uint16_t KeyCodeFromScanCode(uint8_t scanCode, bool shift);
// The key code of a window-message entry: a character, or a virtual key.
// Plain codes are the low byte sign-extended, so characters 0x80..0xff
// come out as 0xff80..0xffff.
uint16_t KeyCodeFromMessage(int32_t value, bool virtualKey);

// Takes the next key from the ring (with kInputNewestKeyOnly the newest,
// dropping the rest) and clears key hit; 0 when no key is waiting.
uint16_t InputGetChar(InputState& state);

// The text (UTF-8) the user's layout puts on the key that gives `code`,
// with Shift when the code needs it; nullopt for codes outside the table,
// keys without a character, or without an input system.
std::optional<std::string> KeyCharToLocal(const platform::KeyboardLayout& layout, uint16_t code);
std::optional<std::string> KeyCharToLocal(const InputState& state, uint16_t code);
// The text of the key last taken from the ring, with the Shift state of
// the last poll; nullopt before the first key, without an input-system
// keyboard, or for an entry without a scan code.
std::optional<std::string> LastKeyToLocal(const InputState& state);

// A text in the system's 8-bit code page (Windows-1252) as UTF-8; nullopt
// for null.
std::optional<std::string> AnsiToUtf8(const char* text);
// One character as UTF-8 (nothing for 0 or values beyond Unicode).
std::string Utf8FromCodePoint(char32_t c);

}  // namespace devices
