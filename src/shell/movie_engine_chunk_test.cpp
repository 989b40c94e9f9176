/*
 * Checks the saved movie record by writing chunks to bytes, reading them back and then damaging
 * single bytes. The damage offsets are computed from the sample's layout, so changing the sample's
 * counts or the node size means recomputing them.
 */
#include "shell/movie_engine_chunk.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/chunk_test_support.h"

namespace shell {
namespace {

// Negative values and numbers in unsorted order make lost signs or reordering show up in the
// comparison.
MovieChunk Sample() {
  MovieChunk c;
  c.nodes.push_back({7, 12, 3, -1, 0x2 | 0x4, 5, 0, 0, 0});
  c.nodes.push_back({-9, 0, 0, 61000, 0x1 | 0x80, 0, 4, 17, 33});
  c.voiceInfoNumbers = {4, 1, 998};
  return c;
}

std::vector<uint8_t> Bytes(const MovieChunk& c) { return WrittenBytes(WriteMovieChunk, c); }

TEST(MovieChunk, RoundTripKeepsOrderAndSignedFields) {
  MovieChunk in = Sample();
  std::vector<uint8_t> bytes = Bytes(in);
  // Opening tag, node count, two nodes of nine words, voice count, three numbers, closing tag: 100
  // bytes.
  ASSERT_EQ(bytes.size(), 4u + 4 + 2 * 36 + 4 + 3 * 4 + 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MOVI");
  EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "/MOV");
  // Big-endian: the first node's id (7) is in the low byte of the second word.
  EXPECT_EQ(bytes[4 + 4 + 3], 7);
  foundation::ByteReader r(bytes);
  MovieChunk out;
  ASSERT_TRUE(ReadMovieChunk(r, out));
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.remaining(), 0u) << "the reader should stop right after /MOV";
}

TEST(MovieChunk, EmptyChunkRoundTrips) {
  std::vector<uint8_t> bytes = Bytes(MovieChunk{});
  // Two tags and two zero counts, four bytes each.
  EXPECT_EQ(bytes.size(), 16u);
  foundation::ByteReader r(bytes);
  MovieChunk out;
  EXPECT_TRUE(ReadMovieChunk(r, out));
  EXPECT_TRUE(out.nodes.empty() && out.voiceInfoNumbers.empty());
}

TEST(MovieChunk, RefusesDamagedChunks) {
  const std::vector<uint8_t> good = Bytes(Sample());
  struct Case {
    const char* what;
    size_t offset;  // byte to overwrite, or kCutLastByte
    uint8_t value;
  };
  // Offset 4 is the top byte of the node count, so 0x80 makes it negative. Offset 6 turns 2 into
  // 0x1002, or 4098 nodes. The voice count starts at 80, after two 36-byte nodes; a 1 at offset 82
  // turns 3 into 259 numbers where only 16 bytes follow.
  const Case cases[] = {
      {"wrong opening tag", 0, 'X'},
      {"negative node count", 4, 0x80},
      {"node count beyond the data", 6, 0x10},
      {"negative voice count", 4 + 4 + 72, 0xff},
      {"voice count beyond the data", 4 + 4 + 72 + 2, 0x01},
      {"wrong closing tag", good.size() - 1, 'X'},
      {"truncated", kCutLastByte, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Damaged(good, c.offset, c.value);
    foundation::ByteReader r(bytes);
    // Starts filled, so the emptiness check below proves that a refusal clears old contents.
    MovieChunk out = Sample();
    EXPECT_FALSE(ReadMovieChunk(r, out)) << c.what << " should be refused";
    EXPECT_TRUE(r.failed()) << c.what << " should leave the reader failed";
    EXPECT_TRUE(out.nodes.empty() && out.voiceInfoNumbers.empty())
        << c.what << " should leave no partial chunk behind";
  }
}

}  // namespace
}  // namespace shell
