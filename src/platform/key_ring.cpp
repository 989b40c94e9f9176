/*
 * Keeps typed keys in a small ring: both kinds of write go through Advance, which moves the write
 * index and counts unread entries, and KeyRingTake works out from these two where the oldest or
 * newest unread key lies.
 */
#include "platform/key_ring.h"

#include <cstddef>

namespace platform {
namespace {

KeyRing theRing;

KeyRingEntry& Advance(KeyRing& ring) {
  // The mask needs a power-of-two size; from the initial -1 it gives slot 0.
  ring.writeIndex = static_cast<int16_t>((ring.writeIndex + 1) & (kKeyRingSize - 1));
  // Stopping at four is what drops the oldest key: the fifth write reuses its slot.
  if (ring.unread < kKeyRingSize) ++ring.unread;
  return ring.entries[static_cast<size_t>(ring.writeIndex)];
}

}  // namespace

KeyRing& TheKeyRing() { return theRing; }

void ResetKeyRingForTests() { theRing = KeyRing{}; }

void KeyRingPutScanCode(KeyRing& ring, uint8_t code) {
  KeyRingEntry& e = Advance(ring);
  e = KeyRingEntry{code, 0, 0};
}

void KeyRingPutMessageKey(KeyRing& ring, int32_t value, bool virtualKey) {
  if (!ring.acceptMessageKeys) return;
  KeyRingEntry& e = Advance(ring);
  e = KeyRingEntry{0, value, virtualKey ? 1 : 0};
}

void PutMessageKey(uint32_t value, uint8_t keyFlag) {
  KeyRingPutMessageKey(theRing, static_cast<int32_t>(value), keyFlag != 0);
}

const KeyRingEntry* KeyRingTake(KeyRing& ring, bool newestOnly) {
  if (ring.unread == 0) return nullptr;
  if (newestOnly) {
    ring.readIndex = ring.writeIndex;
    ring.unread = 0;
  } else {
    // After six writes with none taken, writeIndex is 1 and unread 4: 1 - 4 + 1 = -2, and -2 & 3
    // is slot 2, the third key written.
    ring.readIndex = static_cast<int16_t>((ring.writeIndex - ring.unread + 1) & (kKeyRingSize - 1));
    --ring.unread;
  }
  return &ring.entries[static_cast<size_t>(ring.readIndex)];
}

}  // namespace platform
