#pragma once
// Virtual-key codes: the numbers the window procedure, the key ring and the
// key bindings use for keys, with the SDL key that gives each.

#include <cstdint>

namespace platform {

inline constexpr uint32_t kVkBack = 0x08;
inline constexpr uint32_t kVkTab = 0x09;
inline constexpr uint32_t kVkReturn = 0x0D;
inline constexpr uint32_t kVkShift = 0x10;
inline constexpr uint32_t kVkControl = 0x11;
inline constexpr uint32_t kVkMenu = 0x12;  // Alt
inline constexpr uint32_t kVkPause = 0x13;
inline constexpr uint32_t kVkCapital = 0x14;
inline constexpr uint32_t kVkEscape = 0x1B;
inline constexpr uint32_t kVkSpace = 0x20;
inline constexpr uint32_t kVkPrior = 0x21;
inline constexpr uint32_t kVkNext = 0x22;
inline constexpr uint32_t kVkEnd = 0x23;
inline constexpr uint32_t kVkHome = 0x24;
inline constexpr uint32_t kVkLeft = 0x25;
inline constexpr uint32_t kVkUp = 0x26;
inline constexpr uint32_t kVkRight = 0x27;
inline constexpr uint32_t kVkDown = 0x28;
inline constexpr uint32_t kVkPrint = 0x2A;
inline constexpr uint32_t kVkSnapshot = 0x2C;
inline constexpr uint32_t kVkInsert = 0x2D;
inline constexpr uint32_t kVkDelete = 0x2E;
inline constexpr uint32_t kVkHelp = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' 0x41..0x5A.
inline constexpr uint32_t kVkLWin = 0x5B;
inline constexpr uint32_t kVkRWin = 0x5C;
inline constexpr uint32_t kVkApps = 0x5D;
inline constexpr uint32_t kVkNumpad0 = 0x60;  // ..0x69
inline constexpr uint32_t kVkMultiply = 0x6A;
inline constexpr uint32_t kVkAdd = 0x6B;
inline constexpr uint32_t kVkSubtract = 0x6D;
inline constexpr uint32_t kVkDecimal = 0x6E;
inline constexpr uint32_t kVkDivide = 0x6F;
inline constexpr uint32_t kVkF1 = 0x70;  // ..F24 0x87
inline constexpr uint32_t kVkF10 = 0x79;
inline constexpr uint32_t kVkF12 = 0x7B;
inline constexpr uint32_t kVkNumLock = 0x90;
inline constexpr uint32_t kVkScroll = 0x91;
inline constexpr uint32_t kVkOem1 = 0xBA;  // ;
inline constexpr uint32_t kVkOemPlus = 0xBB;
inline constexpr uint32_t kVkOemComma = 0xBC;
inline constexpr uint32_t kVkOemMinus = 0xBD;
inline constexpr uint32_t kVkOemPeriod = 0xBE;
inline constexpr uint32_t kVkOem2 = 0xBF;    // /
inline constexpr uint32_t kVkOem3 = 0xC0;    // `
inline constexpr uint32_t kVkOem4 = 0xDB;    // [
inline constexpr uint32_t kVkOem5 = 0xDC;    // backslash
inline constexpr uint32_t kVkOem6 = 0xDD;    // ]
inline constexpr uint32_t kVkOem7 = 0xDE;    // '
inline constexpr uint32_t kVkOem102 = 0xE2;  // the extra key of ISO keyboards

// The virtual-key code of an SDL key code (SDL_Keycode); 0 for keys that
// have none.
uint32_t VirtualKeyFromSdl(int32_t sdlKeycode);

}  // namespace platform
