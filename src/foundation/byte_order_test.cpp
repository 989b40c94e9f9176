/*
 * Checks in-place byte swapping and the bounded reader against small buffers whose expected bytes
 * are written out by hand. The swap cases run a layout over counting bytes, so the result shows
 * where each byte went; the refusal cases compare the whole buffer with a fresh copy. The reader
 * cases take bytes from the matching writer or a plain vector, and check that the first failure
 * sticks.
 */
#include "foundation/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/byte_reader.h"

namespace foundation {
namespace {

// Values start at 1 and stay distinct up to n = 255, so a misplaced byte cannot pass for the right
// one.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

TEST(SwapBytesTest, LayoutsConvertAndAreTheirOwnInverse) {
  // One pass covers 4 * 4 + 2 * 2 = 20 bytes, the length of the record below; 255 moves nothing.
  const uint8_t sfxRecord[] = {4, 4, 4, 4, 2, 2, 255, 0};
  const uint8_t bitmapHeader[] = {2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 2, 2, 255, 0};
  // Codes 3 and 9 take no bytes, so a pass covers 2 + 1 = 3 bytes and the 12-byte buffer restarts
  // the layout four times.
  const uint8_t withUnknownCodes[] = {3, 2, 9, 1, 0};
  struct Case {
    const char* name;
    const uint8_t* layout;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"int32 run", kLayoutInt32, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9}},
      {"int16 run", kLayoutInt16, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11}},
      {"unknown codes move nothing", withUnknownCodes, {2, 1, 3, 5, 4, 6, 8, 7, 9, 11, 10, 12}},
  };
  for (const Case& c : cases) {
    auto buffer = Counting(12);
    ASSERT_TRUE(SwapBytes(c.layout, buffer.data(), buffer.size())) << c.name;
    EXPECT_EQ(buffer, c.expected) << c.name;
    ASSERT_TRUE(SwapBytes(c.layout, buffer.data(), buffer.size())) << c.name;
    EXPECT_EQ(buffer, Counting(12)) << c.name << ": applying twice restores the buffer";
  }

  auto record = Counting(20);
  ASSERT_TRUE(SwapBytes(sfxRecord, record.data(), record.size()));
  EXPECT_EQ(record, (std::vector<uint8_t>{4,  3, 2,  1,  8,  7,  6,  5,  12, 11,
                                          10, 9, 16, 15, 14, 13, 18, 17, 20, 19}));

  auto header = Counting(20);
  ASSERT_TRUE(SwapBytes(bitmapHeader, header.data(), header.size()));
  EXPECT_EQ(header, (std::vector<uint8_t>{2,  1,  4,  3,  6,  5,  8,  7,  9,  10,
                                          11, 12, 14, 13, 15, 16, 18, 17, 20, 19}));
}

TEST(SwapBytesTest, RefusesBadLayoutsAndLengthsWithoutTouchingMemory) {
  const uint8_t noProgress[] = {3, 0};
  const uint8_t empty[] = {0};
  struct Case {
    const char* name;
    const uint8_t* layout;
    size_t length;
  } cases[] = {
      {"field passes the end", kLayoutInt32, 6},
      {"16-bit field passes the end", kLayoutInt16, 5},
      {"layout never advances", noProgress, 8},
      {"empty layout", empty, 8},
  };
  // With 6 bytes of 32-bit fields the first field fits and the second has only 2 bytes left.
  // SwapBytes walks the whole layout before swapping, so even the first field must stay unswapped.
  for (const Case& c : cases) {
    auto buffer = Counting(c.length);
    EXPECT_FALSE(SwapBytes(c.layout, buffer.data(), buffer.size())) << c.name;
    EXPECT_EQ(buffer, Counting(c.length)) << c.name << ": a refused call changes nothing";
  }
  uint8_t untouched = 7;
  EXPECT_TRUE(SwapBytes(kLayoutInt32, &untouched, 0)) << "a length of 0 is a no-op";
  EXPECT_EQ(untouched, 7);
}

TEST(ByteReaderTest, ReadsBigEndianAndFailsStickilyAtTheEnd) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  w.tag("STO3");
  w.be32(0x01020304);
  w.be16(0xBEEF);
  w.u8(0x7F);

  ByteReader r(bytes);
  EXPECT_TRUE(r.tag("STO3"));
  EXPECT_EQ(r.be32(), 0x01020304u);
  EXPECT_EQ(r.be16(), 0xBEEF);
  // 4 + 4 + 2 of the 11 written bytes are consumed, so the next 32-bit read fails at offset 10
  // without moving the position.
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.be32("count"), 0u) << "a short read yields zero";
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.failOffset(), 10u);
  EXPECT_STREQ(r.failField(), "count");
  EXPECT_EQ(r.u8(), 0) << "a failed reader stays failed even where bytes remain";
}

TEST(ByteReaderTest, CountFitsRejectsCountsTheBytesCannotHold) {
  std::vector<uint8_t> bytes(100);
  ByteReader r(bytes);
  // 100 / 4 = 25 records fit exactly; 26 is the first count refused.
  EXPECT_TRUE(r.countFits(25, 4, "entries"));
  EXPECT_FALSE(r.countFits(26, 4, "entries"));
  EXPECT_TRUE(r.failed());
  // A new reader is needed, because the failed one would refuse any count without looking at it.
  ByteReader huge(bytes);
  EXPECT_FALSE(huge.countFits(0xFFFFFFFFull, 1, "entries"));
}

}  // namespace
}  // namespace foundation
