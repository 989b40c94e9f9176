#pragma once
// The ring of typed keys between the keyboard and whoever takes keys.
//
// There is one ring for the whole program: the input device's keyboard read
// writes scan codes into it, and when the input device has no keyboard of
// its own the window's event handling writes characters and virtual keys
// instead (KeyRingPutMessageKey). The input engine takes keys out and turns
// them into key codes. Main thread only.
//
// The ring holds the four newest unread keys: a fifth write drops the
// oldest unread one, so keys held together are never all lost.

#include <array>
#include <cstdint>

namespace platform {

struct KeyRingEntry {
  uint8_t code = 0;     // scan code, from the keyboard read
  int32_t value = 0;    // character or virtual key, from window messages
  int32_t keyFlag = 0;  // 1: value is a virtual key; 0: a character
};

inline constexpr int kKeyRingSize = 4;

struct KeyRing {
  std::array<KeyRingEntry, kKeyRingSize> entries{};
  int16_t writeIndex = -1;  // entry last written, -1 before the first write
  int16_t readIndex = -1;   // entry last taken, -1 before the first read
  uint8_t unread = 0;       // 0..4
  // Cleared by the input device while it reads a keyboard of its own, which
  // already reports every key; window messages are ignored then.
  bool acceptMessageKeys = true;
};

// The program-wide ring.
KeyRing& TheKeyRing();
// Empties the program-wide ring and accepts message keys again (tests).
void ResetKeyRingForTests();

void KeyRingPutScanCode(KeyRing& ring, uint8_t code);
// A character message (virtualKey false) or a key-down message with its
// virtual-key code (virtualKey true); ignored unless acceptMessageKeys.
void KeyRingPutMessageKey(KeyRing& ring, int32_t value, bool virtualKey);
// Same, on the program-wide ring, shaped for the window procedure's key-ring
// hook: keyFlag 1 for a virtual key, 0 for a character.
void PutMessageKey(uint32_t value, uint8_t keyFlag);

// The oldest unread entry, or with `newestOnly` the newest one, dropping
// the others; nullptr when nothing is unread. The entry stays valid until
// the next write.
const KeyRingEntry* KeyRingTake(KeyRing& ring, bool newestOnly);

}  // namespace platform
