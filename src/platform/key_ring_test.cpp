/*
 * Tests the ring through writes followed by takes: which keys survive, how the indices wrap and
 * when message keys are accepted. Most tests use a local KeyRing, so nothing carries over. The
 * last one works on the program-wide ring and has to reset it.
 */
#include "platform/key_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Takes every unread code.
std::vector<int> Drain(KeyRing& ring, bool newestOnly) {
  // With newestOnly the first take empties the ring, so the result has at most one code.
  std::vector<int> codes;
  while (const KeyRingEntry* e = KeyRingTake(ring, newestOnly)) codes.push_back(e->code);
  return codes;
}

TEST(KeyRingTest, KeepsTheNewestFourUnreadKeys) {
  struct {
    const char* what;
    std::vector<int> written;
    bool newestOnly;
    std::vector<int> read;
  } cases[] = {
      {"empty", {}, false, {}},
      {"one", {5}, false, {5}},
      {"three in order", {5, 6, 7}, false, {5, 6, 7}},
      {"four held keys are all kept", {5, 6, 7, 8}, false, {5, 6, 7, 8}},
      {"a fifth drops the oldest", {5, 6, 7, 8, 9}, false, {6, 7, 8, 9}},
      {"newest only of three", {5, 6, 7}, true, {7}},
      {"newest only of four held keys", {5, 6, 7, 8}, true, {8}},
      {"newest only of six", {1, 2, 3, 4, 5, 6}, true, {6}},
  };
  for (const auto& c : cases) {
    KeyRing ring;
    // Everything is written before the first take, so more than four codes overrun the ring.
    for (int code : c.written) KeyRingPutScanCode(ring, static_cast<uint8_t>(code));
    EXPECT_EQ(Drain(ring, c.newestOnly), c.read) << c.what;
  }
}

TEST(KeyRingTest, IndicesMoveOnFromMinusOneAndWrap) {
  KeyRing ring;
  EXPECT_EQ(ring.writeIndex, -1);
  EXPECT_EQ(ring.readIndex, -1);
  // Six rounds go past the four slots: at i = 4 both indices are back at 0.
  for (int i = 0; i < 6; ++i) {
    KeyRingPutScanCode(ring, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(ring.writeIndex, i % 4);
    EXPECT_EQ(KeyRingTake(ring, false)->code, i + 1);
    EXPECT_EQ(ring.readIndex, i % 4) << "reading follows writing one by one";
  }
  EXPECT_EQ(KeyRingTake(ring, false), nullptr);
}

TEST(KeyRingTest, MessageKeysOnlyWhileAccepted) {
  KeyRing ring;
  ring.acceptMessageKeys = false;
  KeyRingPutMessageKey(ring, 'a', false);
  EXPECT_EQ(KeyRingTake(ring, false), nullptr) << "a device keyboard already reports the key";
  ring.acceptMessageKeys = true;
  KeyRingPutScanCode(ring, 0x1e);
  KeyRingPutMessageKey(ring, 0x25, true);
  // Both takes follow the last write, so `first` and `second` stay valid together.
  const KeyRingEntry* first = KeyRingTake(ring, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, 0x1e);
  const KeyRingEntry* second = KeyRingTake(ring, false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->value, 0x25);
  EXPECT_EQ(second->keyFlag, 1);
  EXPECT_EQ(second->code, 0) << "a message entry carries no stale scan code";
}

TEST(KeyRingTest, ProgramWideRingResets) {
  // Another test in the same process may have left keys in the shared ring.
  ResetKeyRingForTests();
  PutMessageKey('x', 0);
  EXPECT_EQ(KeyRingTake(TheKeyRing(), false)->value, 'x');
  // Changed from its default so that the check below proves the reset restores it.
  TheKeyRing().acceptMessageKeys = false;
  ResetKeyRingForTests();
  EXPECT_TRUE(TheKeyRing().acceptMessageKeys);
  EXPECT_EQ(TheKeyRing().writeIndex, -1);
}

}  // namespace
}  // namespace platform
