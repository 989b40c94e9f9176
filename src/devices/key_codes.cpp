/*
 * Translates key presses into 16-bit key codes and key codes back into the text the user's
 * keyboard layout gives them. A constant table indexed by scan code holds one code without and one
 * with Shift. InputGetChar takes an entry from the key ring and uses that table when the keyboard
 * device is open, or the message rules when keys come from window messages. The way back searches
 * the table for a key that gives the code, asks the layout for that key's character and encodes it
 * as UTF-8.
 */
#include "devices/key_codes.h"

#include <array>

#include "platform/dik_codes.h"
#include "platform/virtual_keys.h"

namespace devices {
namespace {

using namespace platform;  // scan codes and virtual keys

// A code of 0 means that the key has none; scan codes that BuildTable does not list keep it.
struct KeyCodes {
  uint16_t plain = 0;
  uint16_t shifted = 0;
};

constexpr std::array<KeyCodes, 256> BuildTable() {
  std::array<KeyCodes, 256> t{};
  auto both = [&t](uint8_t dik, uint16_t code) { t[dik] = {code, code}; };
  auto pair = [&t](uint8_t dik, uint16_t plain, uint16_t shifted) { t[dik] = {plain, shifted}; };
  both(0x01, 0x1b);
  // The zero comes last because the scan codes 0x02 to 0x0b follow the keyboard row, 1 to 9 and
  // then 0. Shift with 2 gives a double quote and Shift with 0 an equals sign; 0xa7 is the section
  // sign.
  const char digits[] = "1234567890";
  const uint16_t digitsShifted[] = {'!', '"', 0xa7, '$', '%', '&', '/', '(', ')', '='};
  for (int i = 0; i < 10; ++i)
    pair(static_cast<uint8_t>(0x02 + i), static_cast<uint16_t>(digits[i]), digitsShifted[i]);
  both(0x0c, '-');
  both(0x0d, '=');
  both(0x0e, 0x08);
  both(0x0f, 0x09);
  both(0x1c, 0x0d);
  // Fills a run of neighbouring keys from a string that must hold lower-case letters only, as the
  // shifted code is computed from the distance to 'a'. For the first row, scan code 0x10 gets 'q'
  // and 'Q'.
  auto letters = [&pair](uint8_t first, const char* row) {
    for (int i = 0; row[i]; ++i) {
      pair(static_cast<uint8_t>(first + i), static_cast<uint16_t>(row[i]),
           static_cast<uint16_t>(row[i] - 'a' + 'A'));
    }
  };
  letters(0x10, "qwertyuiop");
  letters(0x1e, "asdfghjkl");
  letters(0x2c, "zxcvbnm");
  both(0x1a, '(');
  both(0x1b, ')');
  both(0x27, ';');
  both(0x28, '"');
  both(0x29, '\'');
  both(0x2b, '\\');
  both(platform::kDikComma, ',');
  both(platform::kDikPeriod, '.');
  both(platform::kDikSlash, '/');
  both(platform::kDikMultiply, '*');
  both(platform::kDikSpace, ' ');
  // F1 to F10 take 0x109 to 0x112. F11 and F12 lie elsewhere among the scan codes but continue the
  // same run of key codes.
  for (int i = 0; i < 10; ++i)
    both(static_cast<uint8_t>(0x3b + i), static_cast<uint16_t>(0x109 + i));
  both(0x57, 0x113);
  both(0x58, 0x114);
  both(0x64, 0x115);
  both(0x65, 0x116);
  both(0x66, 0x117);
  both(0xc8, kKeyUp);
  both(0xd0, kKeyDown);
  both(0xcb, kKeyLeft);
  both(0xcd, kKeyRight);
  both(0xc7, kKeyHome);
  both(0xcf, kKeyEnd);
  both(0xc9, kKeyPageUp);
  both(0xd1, kKeyPageDown);
  both(0xd2, kKeyInsert);
  both(0xd3, kKeyDelete);
  both(0x38, 0x199);
  both(0xb8, 0x19a);
  both(0x1d, 0x19b);
  both(0x9d, 0x19c);
  both(0x3a, 0x19f);
  both(0x45, 0x1a0);
  both(0x46, 0x1a1);
  // Scan codes 0x47 to 0x53 become 0x1a2 to 0x1ae, and the next entry carries on with 0x1af.
  for (int i = 0; i < 13; ++i)
    both(static_cast<uint8_t>(0x47 + i), static_cast<uint16_t>(0x1a2 + i));
  both(0x9c, 0x1af);
  both(0xb5, 0x1b0);
  both(0xb7, 0x1b1);
  both(0xc5, 0x1b5);
  both(0xdb, 0x1b2);
  both(0xdc, 0x1b3);
  both(0xdd, 0x1b4);
  return t;
}

constexpr std::array<KeyCodes, 256> kTable = BuildTable();

// Bytes from 0x80 up turn into 0xFF80 to 0xFFFF: 0x41 stays 0x0041, but 0xE4 becomes 0xFFE4.
uint16_t SignExtendedLowByte(int32_t value) {
  return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(value & 0xFF)));
}

struct KeyPosition {
  uint8_t scanCode;
  bool shift;
};

// The key and Shift state that give `code`. Where two keys give the same
// code the shifted digit key is the one named.
std::optional<KeyPosition> FindKey(uint16_t code) {
  // Searched first because some codes have two keys: '/' is found as Shift with 7 rather than as
  // the slash key.
  for (uint8_t dik = platform::kDik1; dik <= platform::kDik0; ++dik) {
    if (kTable[dik].shifted == code) return KeyPosition{dik, true};
  }
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  // Unshifted keys come before shifted ones, so a code that is the same with and without Shift is
  // reported without it.
  for (int dik = 1; dik < 256; ++dik) {
    if (kTable[dik].plain == code) return KeyPosition{static_cast<uint8_t>(dik), false};
  }
  for (int dik = 1; dik < 256; ++dik) {
    if (kTable[dik].shifted == code) return KeyPosition{static_cast<uint8_t>(dik), true};
  }
  return std::nullopt;
}

std::optional<std::string> TextAt(const platform::KeyboardLayout& layout, uint8_t scanCode,
                                  bool shift) {
  const char32_t c = layout.characterAt(scanCode, shift);
  // The layout returns 0 for a key without a character. A value that is no valid code point gives
  // an empty string instead of nullopt.
  if (c == 0) return std::nullopt;
  return Utf8FromCodePoint(c);
}

}  // namespace

uint16_t KeyCodeFromScanCode(uint8_t scanCode, bool shift) {
  return shift ? kTable[scanCode].shifted : kTable[scanCode].plain;
}

// A value that is no virtual key is a character, of which only the low byte counts. Several
// virtual keys share the code 0x100 and cannot be told apart afterwards.
uint16_t KeyCodeFromMessage(int32_t value, bool virtualKey) {
  if (!virtualKey) return SignExtendedLowByte(value);
  switch (value) {
    case kVkPause:
    case kVkPrint:
    case kVkSnapshot:
    case kVkHelp:
    case kVkNumLock:
    case kVkScroll:
      return 0x100;
    case kVkPrior:
      return kKeyPageUp;
    case kVkNext:
      return kKeyPageDown;
    case kVkEnd:
      return kKeyEnd;
    case kVkHome:
      return kKeyHome;
    case kVkLeft:
      return kKeyLeft;
    case kVkUp:
      return kKeyUp;
    case kVkRight:
      return kKeyRight;
    case kVkDown:
      return kKeyDown;
    case kVkInsert:
      return kKeyInsert;
    case kVkDelete:
      return kKeyDelete;
    default:
      break;
  }
  // As an unsigned number a negative value is far above kVkF12 and fails the range check. F5 is
  // four above F1 and so gives KeyF(1) + 4.
  const auto key = static_cast<uint32_t>(value);
  if (key >= kVkF1 && key <= kVkF12) return static_cast<uint16_t>(KeyF(1) + (key - kVkF1));
  return SignExtendedLowByte(value);
}

uint16_t InputGetChar(InputState& s) {
  // Both flags are cleared even if the ring turns out to be empty.
  s.keyHit = 0;
  s.messages.keyHit = 0;
  const platform::KeyRingEntry* e =
      platform::KeyRingTake(*s.keyRing, s.flags & kInputNewestKeyOnly);
  if (!e) return 0;
  // Shift is taken as it is now, not as it was when the key was written to the ring. A key without
  // a table entry gives 0, the same result as an empty ring.
  if (s.directInput && s.keyboard) return KeyCodeFromScanCode(e->code, s.shiftHeld != 0);
  return KeyCodeFromMessage(e->value, e->keyFlag != 0);
}

std::optional<std::string> KeyCharToLocal(const platform::KeyboardLayout& layout, uint16_t code) {
  // 0 has to be turned away here, since FindKey would match it with the first scan code that has
  // no entry.
  if (code == 0) return std::nullopt;
  const std::optional<KeyPosition> key = FindKey(code);
  if (!key) return std::nullopt;
  return TextAt(layout, key->scanCode, key->shift);
}

std::optional<std::string> KeyCharToLocal(const InputState& s, uint16_t code) {
  if (!s.directInput) return std::nullopt;
  return KeyCharToLocal(s.directInput->keyboardLayout(), code);
}

std::optional<std::string> LastKeyToLocal(const InputState& s) {
  const platform::KeyRing& ring = *s.keyRing;
  // Looks at the entry at readIndex without taking it, so the ring is unchanged. A negative index
  // means there is no entry to look at.
  if (ring.readIndex < 0 || !s.directInput || !s.keyboard) return std::nullopt;
  const uint8_t scanCode = ring.entries[static_cast<size_t>(ring.readIndex)].code;
  if (scanCode == 0) return std::nullopt;
  return TextAt(s.directInput->keyboardLayout(), scanCode, s.shiftHeld != 0);
}

std::string Utf8FromCodePoint(char32_t c) {
  std::string out;
  // Zero, surrogates and values above 0x10FFFF have no encoding here and give an empty string.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::optional<std::string> AnsiToUtf8(const char* text) {
  if (!text) return std::nullopt;
  // Windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 value.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string out;
  for (const char* p = text; *p; ++p) {
    // char may be signed, and a negative value would miss the range check below and become a huge
    // code point.
    const auto b = static_cast<uint8_t>(*p);
    // Outside 0x80 to 0x9F a Windows-1252 byte equals its code point, so 0xE4 passes through as it
    // is, while 0x80 is looked up and becomes 0x20AC.
    out += Utf8FromCodePoint(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

}  // namespace devices
