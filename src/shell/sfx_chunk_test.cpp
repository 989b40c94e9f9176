/*
 * Checks the sound chunks against bytes laid out by hand, so that writer and reader cannot agree
 * on a shared mistake. Sample() gives the state and SampleByHand() the same state as bytes; the
 * tests compare the two in both directions, then damage the bytes one place at a time and expect a
 * refusal. The damage offsets are worked out from the lengths in SampleByHand(), so a change to
 * the sample moves them.
 */
#include "shell/sfx_chunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/chunk_test_support.h"

namespace shell {
namespace {

// Engine rows 0 to 7 are valid, which makes kEngines itself the first row to be refused.
constexpr int32_t kEngines = 8;

// Nearly every field differs from its default, so a swapped or skipped field shows up.
// channelCount keeps its default of 32, the one value the reader accepts.
SfxChunks Sample() {
  SfxChunks c;
  c.channels[0] = {1, 0x1234, 2500, 7, 10, 0x1};
  c.channels[1] = {0, 0, 0, -3, 0, 0};
  c.spare = {2, 9, 0, 4, 1, 0};
  c.currentModule = 2;
  c.musicVolume = 200;
  c.effectsVolume = 180;
  c.masterVolume = 255;
  c.modules = {{2, "intro", 3}};
  c.cdEngine = 1;
  c.cdTask = 77;
  c.cdTrack = 2;
  return c;
}

std::vector<uint8_t> Bytes(const SfxChunks& c) { return WrittenBytes(WriteSfxChunks, c); }

void Put(std::vector<uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
  // Stops after four characters, so the literal's terminating zero is not written.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// The chunks of Sample() as the layout gives them, written out by hand: the
// channel record is four 32-bit words and two 16-bit words (the 8-bit flag
// word with its zero pad byte), each big-endian; the module record's slot,
// name length and attributes are 16-bit, the name without terminator.
std::vector<uint8_t> SampleByHand() {
  std::vector<uint8_t> b;
  PutTag(b, "SFXA");
  // Channel 0: engine 1, task 0x1234, expiry 2500, sample 7, priority 10,
  // looping.
  Put(b, {0, 0, 0, 1, 0, 0, 0x12, 0x34, 0, 0, 0x09, 0xC4, 0, 0, 0, 7, 0, 10, 0, 1});
  // Channel 1: free, last played sample -3.
  Put(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 0});
  // Two records are written above, which leaves 30 of the 32 channels at 20 zero bytes each.
  b.insert(b.end(), 30 * 20, 0);  // channels 2..31
  // The spare: engine 2, task 9, sample 4, priority 1.
  Put(b, {0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0});
  PutTag(b, "SFXB");
  Put(b, {0, 2, 0, 200, 0, 32, 0, 180, 0, 255});
  PutTag(b, "SFXC");
  Put(b, {0, 1, 0, 2, 0, 5, 'i', 'n', 't', 'r', 'o', 0, 3});
  PutTag(b, "SFXM");
  Put(b, {0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0, 2});
  PutTag(b, "SFXD");
  return b;
}

TEST(SfxChunks, MatchTheLayoutByteForByte) {
  const std::vector<uint8_t> byHand = SampleByHand();
  EXPECT_EQ(Bytes(Sample()), byHand);
  foundation::ByteReader r(byHand);
  SfxChunks read;
  ASSERT_TRUE(ReadSfxChunks(r, kEngines, read)) << r.failField() << " at " << r.failOffset();
  EXPECT_EQ(read, Sample());
  EXPECT_EQ(r.remaining(), 0u) << "the reader stops right after SFXD";
}

TEST(SfxChunks, AnEngineWithNothingGoingOnRoundTrips) {
  const std::vector<uint8_t> bytes = Bytes(SfxChunks{});
  // Tags, channel records, settings, a module count of zero and the CD wait add up to 704 bytes.
  EXPECT_EQ(bytes.size(), 4u + 33 * 20 + 4 + 10 + 4 + 2 + 4 + 12 + 4);
  foundation::ByteReader r(bytes);
  // Starts out filled, so the comparison below proves that the reader replaces old contents.
  SfxChunks read = Sample();
  ASSERT_TRUE(ReadSfxChunks(r, kEngines, read));
  EXPECT_EQ(read, SfxChunks{});
}

TEST(SfxChunks, RefusesDamagedChunks) {
  const std::vector<uint8_t> good = SampleByHand();
  // The offsets come to 664, 678 and 695. The 13 bytes after the SFXC tag are the count (2), slot
  // (2), name length (2), "intro" (5) and attributes (2).
  constexpr size_t kB = 4 + 33 * 20;  // "SFXB"
  constexpr size_t kC = kB + 4 + 10;  // "SFXC"
  constexpr size_t kM = kC + 4 + 13;  // "SFXM"
  struct Case {
    const char* what;
    size_t offset;  // byte to overwrite, or kCutLastByte
    uint8_t value;
  };
  // Offsets pick single bytes of big-endian fields. Setting the name length's high byte to 0x7F
  // turns 5 into 0x7F05, or 32517 bytes. With a count of two, the reader takes the "SF" of the
  // SFXM tag as the second slot number, 0x5346, which is out of range.
  const Case cases[] = {
      {"wrong first tag", 0, 'X'},
      {"an engine beyond the table", 4 + 3, kEngines},
      {"a negative engine", 4, 0x80},
      {"a flag word above a byte", 4 + 18, 1},
      {"the spare's engine beyond the table", 4 + 32 * 20 + 3, 0x40},
      {"wrong SFXB tag", kB + 3, 'X'},
      {"a current slot beyond the ten", kB + 4 + 1, 11},
      {"a negative current slot", kB + 4, 0xFF},
      {"a channel count other than 32", kB + 4 + 5, 33},
      {"wrong SFXC tag", kC, 's'},
      {"more module records than slots", kC + 4 + 1, 11},
      {"a count of two with one record", kC + 4 + 1, 2},
      {"slot 0", kC + 4 + 3, 0},
      {"slot 11", kC + 4 + 3, 11},
      {"a name running past the end", kC + 4 + 4, 0x7F},
      {"a zero byte inside the name", kC + 4 + 6 + 2, 0},
      {"wrong SFXM tag", kM + 1, 'x'},
      {"a CD wait engine beyond the table", kM + 4 + 3, 0x20},
      {"wrong SFXD tag", good.size() - 1, 'd'},
      {"truncated", kCutLastByte, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Damaged(good, c.offset, c.value);
    foundation::ByteReader r(bytes);
    // Filled beforehand, so a reader that returned early without clearing it would be caught.
    SfxChunks out = Sample();
    EXPECT_FALSE(ReadSfxChunks(r, kEngines, out)) << c.what << " should be refused";
    EXPECT_TRUE(r.failed()) << c.what << " should leave the reader failed";
    EXPECT_EQ(out, SfxChunks{}) << c.what << " should leave nothing half read";
  }

  std::vector<uint8_t> twice = good;
  // A complete second record for slot 2, named "x", goes in right before the SFXM tag. Its form is
  // valid, so only the repeated slot can cause the refusal.
  twice.insert(twice.begin() + kM, {0, 2, 0, 1, 'x', 0, 0});
  // The count lies before the inserted bytes, so its offset still holds.
  twice[kC + 4 + 1] = 2;
  foundation::ByteReader r(twice);
  SfxChunks out;
  EXPECT_FALSE(ReadSfxChunks(r, kEngines, out)) << "one slot given twice";
}

}  // namespace
}  // namespace shell
