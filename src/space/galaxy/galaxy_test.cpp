/*
 * Exercises the galaxy through its natives and its direct functions: routes, refused gates and the
 * saved chunk. The fixture gives each test a script heap and an initialised galaxy; Native packs
 * integers as script values, calls GS_Dispatch and unpacks the answer, and the short wrappers
 * build on it. Some tests look into the route cache directly, where an answer alone would not show
 * what was remembered. The load tests take their bytes from HandMadeChunk instead of the writer,
 * so a layout mistake shared by reader and writer would still show.
 */
#include "space/galaxy/galaxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "script/heap.h"
#include "script/value_ops.h"

namespace space {
namespace {

using Gate = std::array<int32_t, 3>;

class GalaxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script::HeapInit(heap_));
    // Needed even for a new galaxy: its cache starts as zeros, which mean "same sector" and not
    // "not computed".
    GS_InitGalaxy(*galaxy_);
  }
  void TearDown() override { script::HeapFree(heap_); }

  // Runs native `index` as a script would and returns its integer.
  int32_t Native(int index, std::initializer_list<int32_t> args) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    shell::NativeCall call(heap_, 1, values);
    EXPECT_EQ(GS_Dispatch(*galaxy_, index, call), 1);
    EXPECT_EQ(call.resultKind(), shell::NativeCall::kValue);
    script::ScriptValue v = call.takeResult();
    return v.asInt();
  }
  int32_t Route(int32_t fx, int32_t fy, int32_t tx, int32_t ty) {
    return Native(kGSRoute, {fx, fy, tx, ty});
  }
  int32_t Len(int32_t fx, int32_t fy, int32_t tx, int32_t ty) {
    return Native(kGSRouteLen, {fx, fy, tx, ty});
  }
  // The native answers 0 for refused gates too, so this does not prove that the gate was stored;
  // tests check that through routes or saved bytes.
  void Add(int32_t x, int32_t y, int32_t g, int32_t dx, int32_t dy, int32_t dg) {
    EXPECT_EQ(Native(kGSAddGate, {x, y, g, dx, dy, dg}), 0);
  }
  // Both directions of a gate pair.
  void Pair(int32_t x, int32_t y, int32_t g, int32_t dx, int32_t dy, int32_t dg) {
    Add(x, y, g, dx, dy, dg);
    Add(dx, dy, dg, x, y, g);
  }
  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    foundation::ByteWriter out(bytes);
    EXPECT_EQ(GS_SaveChunk(*galaxy_, out), 1);
    return bytes;
  }
  // Compares gates alone; search scratch and cached routes may differ between equal graphs.
  bool SameGates(const Galaxy& a, const Galaxy& b) {
    for (int s = 0; s < kSectorCount; ++s)
      for (int g = 0; g < kGatesPerSector; ++g) {
        const GalaxyGate& p = a.sectors[static_cast<size_t>(s)].gates[static_cast<size_t>(g)];
        const GalaxyGate& q = b.sectors[static_cast<size_t>(s)].gates[static_cast<size_t>(g)];
        if (p.destX != q.destX || p.destY != q.destY || p.destGate != q.destGate) return false;
      }
    return true;
  }

  script::ScriptHeap heap_;
  // Kept off the stack: the route cache alone takes 300 * 300 * 2 = 180,000 bytes.
  std::unique_ptr<Galaxy> galaxy_ = std::make_unique<Galaxy>();
};

TEST_F(GalaxyTest, NameListInOrder) {
  const char* const* names = GS_GetNameList();
  EXPECT_STREQ(names[0], "GS_Route");
  EXPECT_STREQ(names[1], "GS_RouteLen");
  EXPECT_STREQ(names[2], "GS_AddGate");
  EXPECT_STREQ(names[3], "GS_RemoveGate");
  // 4 and -1 are the rows just outside the list on either side.
  EXPECT_EQ(Native(4, {1, 2, 3, 4}), 0);
  EXPECT_EQ(Native(-1, {}), 0);
}

TEST_F(GalaxyTest, SameSectorAndEmptyGalaxy) {
  EXPECT_EQ(Route(3, 4, 3, 4), -1);
  EXPECT_EQ(Len(3, 4, 3, 4), 0);
  // Sector (3,4) is 3 * 15 + 4 = 49, so this is entry 49 * 300 + 49 = 14749.
  EXPECT_EQ(galaxy_->routeCache[SectorIndex(3, 4) * 300 + SectorIndex(3, 4)], kRouteSameSector);
  for (auto [fx, fy, tx, ty] : {std::array{0, 0, 0, 1}, std::array{19, 14, 0, 0},
                                std::array{5, 5, 6, 6}}) {
    EXPECT_EQ(Route(fx, fy, tx, ty), -2);
    EXPECT_EQ(Len(fx, fy, tx, ty), -2);
    EXPECT_EQ(Len(tx, ty, fx, fy), -2) << "the length alone runs the search";
  }
}

TEST_F(GalaxyTest, OneWayGateIsWalkedBackwards) {
  Add(0, 0, 2, 0, 1, 5);
  EXPECT_EQ(Route(0, 1, 0, 0), 5);
  EXPECT_EQ(Len(0, 1, 0, 0), 1);
  // (0,1) is sector 1 and (0,0) sector 0. The search starts at sector 0, whose gate 2 names gate 5
  // of sector 1, so sector 1 gets one jump and first hop 5.
  EXPECT_EQ(galaxy_->routeCache[1 * 300 + 0], 5 << 12 | 1);
  // The search now starts at (0,1), which has no gates, and ends after one pass without reaching
  // (0,0).
  EXPECT_EQ(Route(0, 0, 0, 1), -2);
  EXPECT_EQ(Len(0, 0, 0, 1), -2);
}

TEST_F(GalaxyTest, LongerWaysAndTheFirstFoundAmongEqualOnes) {
  // A chain (0,0) - (1,0) - (2,0) - (3,0).
  Pair(0, 0, 0, 1, 0, 1);
  Pair(1, 0, 2, 2, 0, 3);
  Pair(2, 0, 4, 3, 0, 5);
  // The chain's sectors have indexes 0, 15, 30 and 45. Searching from 45 moves one sector per
  // pass, as each newly reached index lies behind the scan, and takes three passes.
  EXPECT_EQ(Route(0, 0, 3, 0), 0);
  EXPECT_EQ(Len(0, 0, 3, 0), 3);
  // From index 0 the first pass already reaches 45, since each sector found lies ahead of the
  // scan; a second pass finds nothing better and ends the search.
  EXPECT_EQ(Route(3, 0, 0, 0), 5);
  EXPECT_EQ(Len(3, 0, 0, 0), 3);
  EXPECT_EQ(Route(2, 0, 0, 0), 3);
  // Two pairs join (5,5) and (6,6): gates 4 <-> 1 and then 2 <-> 3. The
  // way from (5,5) is found through (6,6)'s gate records in gate order:
  // its gate 1 names (5,5)'s gate 4 first.
  Pair(6, 6, 3, 5, 5, 2);
  Pair(6, 6, 1, 5, 5, 4);
  EXPECT_EQ(Route(5, 5, 6, 6), 4);
  EXPECT_EQ(Route(6, 6, 5, 5), 3) << "(5,5)'s gate 2 names (6,6)'s gate 3 first";
  EXPECT_EQ(Len(5, 5, 6, 6), 1);
}

TEST_F(GalaxyTest, EveryChangeForgetsTheRoutes) {
  // Puts "no route" into the cache, so the next answer can only be right if adding a gate cleared
  // it.
  EXPECT_EQ(Route(0, 0, 1, 0), -2);
  Pair(0, 0, 0, 1, 0, 1);
  EXPECT_EQ(Route(0, 0, 1, 0), 0) << "recomputed after GS_AddGate";
  // Empties one side of the pair; gate 0 of (0,0) still names gate 1 of (1,0), which the last
  // route question relies on.
  EXPECT_EQ(Native(kGSRemoveGate, {1, 0, 1}), 0);
  EXPECT_EQ(Route(0, 0, 1, 0), -2) << "recomputed after GS_RemoveGate";
  EXPECT_EQ(Route(1, 0, 0, 0), 1) << "the search takes (0,0)'s remaining gate as one of a pair";
  GS_ResetGalaxy(*galaxy_);
  for (uint16_t e : galaxy_->routeCache) ASSERT_EQ(e, kRouteNotComputed);
}

TEST_F(GalaxyTest, GatesOffTheGridOrWithBadNumbersAreRefused) {
  const std::vector<uint8_t> empty = Save();
  struct Case {
    int32_t x, y, gate, dx, dy, dg;
  };
  // Each case breaks a single rule. Destination (3,15) matters most for the grid check: its index
  // would be 60, the valid sector (4,0), so a check of the index alone would let it through.
  for (const Case& c : {Case{0, 0, 0, 0, 1, 6}, Case{0, 0, 6, 0, 1, 0}, Case{0, 0, -1, 0, 1, 0},
                        Case{0, 0, 0, 0, 1, -1}, Case{0, 0, 0, 20, 0, 0}, Case{0, 0, 0, -1, 3, 0},
                        Case{0, 0, 0, 3, 15, 0}, Case{20, 0, 0, 0, 0, 0},
                        Case{-1, 3, 0, 0, 0, 0}}) {
    Add(c.x, c.y, c.gate, c.dx, c.dy, c.dg);
    // Where the source sector and gate are valid, this clears a gate that is already empty, which
    // leaves the saved bytes equal as well.
    EXPECT_EQ(Native(kGSRemoveGate, {c.x, c.y, c.gate}), 0);
  }
  EXPECT_EQ(Save(), empty);
  EXPECT_EQ(Route(20, 0, 0, 0), -2);
  // Twice the same place off the grid gives -2 and not -1, because the grid check precedes the
  // same-sector case.
  EXPECT_EQ(Route(-1, 3, -1, 3), -2);
  EXPECT_EQ(Len(0, 0, 0, 15), -2);
}

TEST_F(GalaxyTest, GetGate) {
  Add(4, 2, 3, 5, 2, 0);
  // 7 differs from the stored values and from -1, so an output left unwritten is noticed.
  int32_t x = 7, y = 7, g = 7;
  EXPECT_EQ(GS_GetGate(*galaxy_, 4, 2, 3, &x, &y, &g), 1);
  EXPECT_EQ((Gate{x, y, g}), (Gate{5, 2, 0}));
  EXPECT_EQ(GS_GetGate(*galaxy_, 4, 2, 0, &x, &y, &g), 0);
  EXPECT_EQ((Gate{x, y, g}), (Gate{-1, -1, -1}));
  // Set back to 7 because the empty gate above wrote -1; refused gates and sectors must leave it
  // alone.
  x = y = g = 7;
  EXPECT_EQ(GS_GetGate(*galaxy_, 4, 2, 6, &x, &y, &g), 0);
  EXPECT_EQ(GS_GetGate(*galaxy_, 4, 2, -1, &x, &y, &g), 0);
  EXPECT_EQ(GS_GetGate(*galaxy_, 20, 2, 0, &x, &y, &g), 0);
  EXPECT_EQ((Gate{x, y, g}), (Gate{7, 7, 7}));
}

// A big-endian word at `at`.
void PutWord(std::vector<uint8_t>& b, size_t at, int32_t v) {
  // The shifts are 24, 16, 8 and 0, high byte first. Going through unsigned turns -1 into four
  // 0xFF bytes.
  for (size_t j = 0; j < 4; ++j) b.at(at + j) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * j));
}

// The chunk as the stored layout describes it: tag, 1800 records of three
// big-endian words in sector then gate order, end tag.
std::vector<uint8_t> HandMadeChunk() {
  std::vector<uint8_t> b = {'G', 'A', 'L', 'A'};
  // Words of 0xFF bytes read as -1, so all records start out as empty gates.
  for (int i = 0; i < 1800 * 12; ++i) b.push_back(0xFF);
  // A record's number is sector * 6 + gate. Record 2 starts at byte 4 + 2 * 12 = 28, just after
  // the tag and two records.
  auto put = [&](size_t record, int32_t x, int32_t y, int32_t g) {
    const int32_t w[3] = {x, y, g};
    for (size_t k = 0; k < 3; ++k) PutWord(b, 4 + record * 12 + k * 4, w[k]);
  };
  put(0 * 6 + 2, 0, 1, 5);   // sector (0,0) gate 2 -> (0,1) gate 5
  put(1 * 6 + 5, 0, 0, 2);   // and back
  // (19,14) is sector 19 * 15 + 14 = 299, the last one, so a reader that stops early or strides
  // wrongly misses it.
  put(299 * 6 + 0, 19, 13, 1);  // (19,14) gate 0 -> (19,13) gate 1
  for (char c : std::string("/GAL")) b.push_back(static_cast<uint8_t>(c));
  return b;
}

TEST_F(GalaxyTest, ChunkReadFromItsLayout) {
  const std::vector<uint8_t> bytes = HandMadeChunk();
  ASSERT_EQ(bytes.size(), kGalaxyChunkSize);
  ASSERT_EQ(kGalaxyChunkSize, 21608u);
  // Dirty scratch, to see that loading clears it.
  galaxy_->sectors[7].searchDistance = 5;
  foundation::ByteReader in(bytes);
  EXPECT_EQ(GS_LoadChunk(*galaxy_, in), 1);
  // The reader must stand exactly behind the end tag.
  EXPECT_EQ(in.offset(), bytes.size());
  EXPECT_EQ(galaxy_->sectors[7].searchDistance, 0);
  EXPECT_EQ(Route(0, 1, 0, 0), 5);
  EXPECT_EQ(Route(0, 0, 0, 1), 2);
  int32_t x = 0, y = 0, g = 0;
  EXPECT_EQ(GS_GetGate(*galaxy_, 19, 14, 0, &x, &y, &g), 1);
  EXPECT_EQ((Gate{x, y, g}), (Gate{19, 13, 1}));
  EXPECT_EQ(Save(), bytes) << "written back byte for byte";
}

TEST_F(GalaxyTest, ChunkRoundTripsADozenGates) {
  Pair(0, 0, 0, 1, 0, 1);
  Pair(1, 0, 2, 1, 1, 3);
  Pair(1, 1, 4, 2, 2, 5);
  // Gates may join sectors that are far apart on the grid, so (0,0) reaches (19,14) through (1,0),
  // (1,1) and (2,2) in 4 jumps.
  Pair(2, 2, 0, 19, 14, 5);
  Pair(10, 7, 1, 11, 7, 0);
  Pair(11, 7, 3, 12, 8, 2);
  const std::vector<uint8_t> bytes = Save();
  ASSERT_EQ(bytes.size(), 21608u);
  auto other = std::make_unique<Galaxy>();
  GS_InitGalaxy(*other);
  foundation::ByteReader in(bytes);
  EXPECT_EQ(GS_LoadChunk(*other, in), 1);
  EXPECT_TRUE(SameGates(*galaxy_, *other));
  std::vector<uint8_t> again;
  foundation::ByteWriter out(again);
  GS_SaveChunk(*other, out);
  EXPECT_EQ(again, bytes);
  // Asked of the loaded galaxy, whose routes have to be computed from the loaded gates.
  EXPECT_EQ(GalaxyRoute(*other, 0, 0, 19, 14), 0);
  EXPECT_EQ(GalaxyRouteLen(*other, 0, 0, 19, 14), 4);
}

TEST_F(GalaxyTest, CorruptChunks) {
  Pair(3, 3, 0, 4, 3, 1);
  const std::vector<uint8_t> before = Save();
  // Fills the cache; the same question after the refused loads must still answer 0.
  EXPECT_EQ(Route(3, 3, 4, 3), 0);
  const std::vector<uint8_t> good = HandMadeChunk();
  auto load = [&](const std::vector<uint8_t>& bytes) {
    foundation::ByteReader in(bytes);
    return GS_LoadChunk(*galaxy_, in);
  };
  // Changes one word of a good chunk; words 0, 1 and 2 of a record are x, y and gate.
  auto withWord = [&](size_t record, size_t word, int32_t v) {
    std::vector<uint8_t> b = good;
    PutWord(b, 4 + record * 12 + word * 4, v);
    return b;
  };
  std::vector<uint8_t> badTag = good;
  badTag[0] = 'X';
  // 5000 bytes hold the tag, 416 whole records and one word more, so reading fails after many
  // valid gates, none of which may reach the galaxy.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 5000);
  // Each refused with nothing changed.
  for (const std::vector<uint8_t>& bytes :
       {badTag, truncated, withWord(2, 0, 20), withWord(2, 0, -1), withWord(2, 1, 15),
        withWord(2, 2, 6), withWord(100, 2, 3), withWord(100, 2, -2), std::vector<uint8_t>{}}) {
    EXPECT_EQ(load(bytes), 0);
    EXPECT_EQ(Save(), before);
  }
  EXPECT_EQ(Route(3, 3, 4, 3), 0);
  // A wrong end tag leaves the loaded gates in place, and their routes.
  std::vector<uint8_t> badEnd = good;
  // The last byte of the chunk, so all 1800 records before it are read and accepted.
  badEnd[21607] = 'X';
  EXPECT_EQ(load(badEnd), 0);
  // The gate of (3,3) was replaced by an empty one; a remembered route would still answer 0 here.
  EXPECT_EQ(Route(3, 3, 4, 3), -2);
  EXPECT_EQ(Route(0, 1, 0, 0), 5);
  // A missing end tag fails just like a wrong one.
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 4);
  EXPECT_EQ(load(noEnd), 0);
}

}  // namespace
}  // namespace space
