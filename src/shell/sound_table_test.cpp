/*
 * Tests the sound table in two layers. The plain tests check row lookup and the placement
 * arithmetic with no sound engine at all. The fixture tests play through a headless device, using
 * samples put into a map beforehand, and then read the engine's channels, the marks and the file
 * open counts. Time passes only when a test moves the clock and calls update.
 */
#include "shell/sound_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/sfx.h"
#include "shell/sfx_test_support.h"

namespace shell {
namespace {

TEST(SoundTable, RowsById) {
  struct Row {
    int32_t id;
    int16_t priority;
    int32_t volume;
    uint32_t flags;
    int32_t range;
  };
  // Mostly ids at the ends of runs, where a wrong bound in the run list would show.
  const Row rows[] = {
      {0, 210, 128, 0, 0},           {1, 50, 100, 0, 0},
      {4, 180, 155, 0, 0},           {5, 180, 100, 0, 0},
      {100, 180, 0, 0x21, 0},        {114, 180, 0, 0x21, 0},
      {822, 180, 0, 0x40, 0},        {902, 180, 250, 0x40, 700'000},
      {910, 180, 0, 0, 100'000},     {918, 200, 512, 0, 200'000},
      {920, 200, 512, 0, 1'500'000}, {937, 120, -100, 0, 0},
      {942, 180, -100, 0x40, 0},     {944, 180, 140, 0x40, 500'000},
      {947, 255, 255, 0x40, 0},      {960, 180, 125, 0, 90'000},
      {982, 150, 110, 0, 0},         {998, 250, 235, 0x40, 0},
      {999, 250, 185, 0x40, 0},      {1001, 250, 255, 0x40, 0},
      {1008, 250, 225, 0x40, 0},     {1100, 250, 225, 0x40, 0},
      {1170, 250, 225, 0x40, 0},
  };
  for (const Row& r : rows) {
    const SoundTableEntry* e = GetSoundEntry(r.id);
    ASSERT_NE(e, nullptr) << "id " << r.id;
    EXPECT_EQ(e->priority, r.priority) << "id " << r.id;
    EXPECT_EQ(e->volume, r.volume) << "id " << r.id;
    EXPECT_EQ(e->flags, r.flags) << "id " << r.id;
    EXPECT_EQ(e->range, r.range) << "id " << r.id;
  }
  // Ids just outside runs, in empty banks and beyond both ends of the table.
  for (int32_t id : {-1, 6, 99, 115, 200, 500, 799, 823, 1009, 1099, 1171, 1199, 1200, 100000}) {
    EXPECT_EQ(GetSoundEntry(id), nullptr) << "id " << id << " has no row";
    EXPECT_EQ(GetSoundFlags(id), 0u);
    EXPECT_EQ(GetSoundVolume(id), 0);
  }
  // The 224 rows are 6 in bank 0, 15 in bank 1, 23 in bank 8, 100 in bank 9, 9 in bank 10 and 71
  // in bank 11.
  int rowsInTable = 0, bank9 = 0;
  for (int32_t id = 0; id < kSoundTableIds; ++id) {
    if (!GetSoundEntry(id)) continue;
    ++rowsInTable;
    bank9 += id / 100 == 9;
  }
  EXPECT_EQ(rowsInTable, 224);
  EXPECT_EQ(bank9, 100) << "bank 9 is full";
}

TEST(SoundTable, PlacedVolumeAndPan) {
  // The listener at the origin looking along x.
  auto at = [](int32_t x, int32_t y, int32_t z) {
    // The row is 1.0 along x in 16.16, so only the x part of an offset moves the pan.
    return SoundPlacement{{x, y, z}, {0, 0, 0}, {0x10000, 0, 0}};
  };
  const SoundTableEntry& e918 = *GetSoundEntry(918);
  struct Case {
    const char* what;
    SoundPlacement where;
    PlacedSound expected;
  };
  // Row 918 has volume 512 and range 200,000, so 5R is 1,000,000. There the falloff reaches 0 and
  // is held at 1.
  const Case cases[] = {
      {"918 at the listener: 512 capped", at(0, 0, 0), {64, 255}},
      {"918 at the range", at(0, 200'000, 0), {64, 255}},
      {"918 at 3R: 512 x 2R / 4R = 256, capped", at(0, 0, -600'000), {64, 255}},
      {"918 at 5R", at(1'000'000, 0, 0), {96, 1}},
      {"918 beyond 5R", at(-3'000'000, 0, 0), {32, 1}},
  };
  for (const Case& c : cases) {
    PlacedSound p = PlaceSound(e918.volume, e918.range, c.where);
    EXPECT_EQ(p.pan, c.expected.pan) << c.what;
    EXPECT_EQ(p.volume, c.expected.volume) << c.what;
  }

  // The unit component is about 46341, and 46341 / 2048 truncates to 22, giving pan 86.
  PlacedSound diagonal = PlaceSound(100, 0, at(1000, 1000, 0));
  EXPECT_EQ(diagonal.pan, 64 + 46341 / 2048) << "45 degrees: 64 + cos(45) x 32, truncated";
  EXPECT_EQ(diagonal.volume, 100) << "within the default range of 50,000";
  EXPECT_EQ(PlaceSound(100, 0, at(150'000, 0, 0)).volume, 50) << "halfway from R to 5R";
  EXPECT_EQ(PlaceSound(-100, 0, at(0, 0, 0)).volume, 255) << "a negative volume plays at 255";
  // In 32 bits these differences would wrap to -1 and 1, which would put the sound beside the
  // listener at full volume.
  SoundPlacement far{{INT32_MAX, INT32_MIN, 0}, {INT32_MIN, INT32_MAX, 0}, {0x10000, 0, 0}};
  EXPECT_EQ(PlaceSound(255, 0, far).volume, 1) << "differences beyond 32 bits do not wrap";
}

class SoundTableTest : public SfxFixture {
 protected:
  // A channel with priority 0 is skipped whatever id it holds. A result of 0 therefore means that
  // no channel is playing `id`.
  int16_t priorityOfChannelWith(int32_t id) {
    for (const SfxChannel& ch : state_->channels) {
      if (ch.priority != 0 && ch.sampleId == id) return ch.priority;
    }
    return 0;
  }
};

TEST_F(SoundTableTest, PlaySoundIdWithoutARowPlaysNothing) {
  for (int32_t id : {1200, 200, 350, 799, -5}) {
    // The file exists for each of these ids, so the failure can only come from the missing row. Id
    // 3 below is the reverse: a row without a file.
    addSample(id, ToneWav(1000));
    EXPECT_EQ(PlaySoundID(*state_, id, 64), 0) << "id " << id;
    EXPECT_EQ(SFX_FindSample(*state_, id), 0) << "id " << id;
  }
  EXPECT_EQ(PlaySoundID(*state_, 3, 64), 0) << "a row whose sample is missing";
}

TEST_F(SoundTableTest, PlaySoundIdPanVolumeAndPriority) {
  addSample(0, ToneWav(22050));
  // The last value has zero low 16 bits, so it must count as 0.
  for (int32_t pan : {0, -1, 0x10000}) {
    ASSERT_EQ(PlaySoundID(*state_, 0, pan), 1);
    int32_t devicePan = 1;
    sound_->channels[0].buffer->getPan(&devicePan);
    EXPECT_EQ(devicePan, devices::PanValue(64)) << "pan " << pan << " plays centred";
    EXPECT_EQ(state_->channels[0].priority, 210);
    EXPECT_EQ(state_->channels[0].engine, 0) << "native plays tell nobody";
    // Frees the channel so that the next round's play lands on channel 0 again, which the checks
    // read.
    SFX_StopSample(*state_, 0);
  }
  EXPECT_TRUE(takeTold().empty());
  EXPECT_TRUE(TableSoundLoaded(*state_, 0));

  addSample(105, ToneWav(2205));
  ASSERT_EQ(PlaySoundID(*state_, 105, 64), 1);
  EXPECT_EQ(priorityOfChannelWith(105), 255) << "flag 0x20: priority 255 through PlaySoundID";
  // The channel at 255 must be gone first, or the lookup after the placed play could find it
  // instead.
  SFX_StopSample(*state_, 105);
  ASSERT_GE(PlaySoundAt(*state_, 105, nullptr), 0);
  EXPECT_EQ(priorityOfChannelWith(105), 180) << "but the row's 180 when placed";
  for (const SfxChannel& ch : state_->channels) {
    if (ch.sampleId == 105 && ch.priority) {
      EXPECT_EQ(ch.flags & kSfxChannelLooping, 1) << "ids 100 to 114 loop";
    }
  }
}

TEST_F(SoundTableTest, PlaySoundAtUsesThePlacement) {
  addSample(918, ToneWav(22050));
  // The offset is five times row 918's range straight along the listener's row, hence pan 96 and
  // volume 1.
  SoundPlacement along{{1'000'000, 0, 0}, {0, 0, 0}, {0x10000, 0, 0}};
  int32_t c = PlaySoundAt(*state_, 918, &along);
  ASSERT_GE(c, 0);
  EXPECT_EQ(state_->channels[c].pan, 96);
  EXPECT_EQ(state_->channels[c].volume, 1);
  EXPECT_EQ(PlaySoundAt(*state_, 1200, &along), 0) << "no row";
  EXPECT_EQ(PlaySoundAt(*state_, 919, &along), -1) << "a row without its sample";
}

TEST_F(SoundTableTest, FreedRowsLoadAgainAndReleaseForgetsThem) {
  addSample(923, ToneWav(2205));
  ASSERT_EQ(PlaySoundID(*state_, 923, 64), 1);
  // 2205 bytes at 22050 Hz last 100 ms, so 200 ms is past the end. The sample is freed in the
  // update, not by the clock change.
  advance(200);
  update();
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 923), nullptr) << "flag 0x40: freed at its end";
  ASSERT_EQ(PlaySoundID(*state_, 923, 64), 1);
  EXPECT_EQ(loads("S\\923.wav"), 2) << "the second play loads the sample again";

  addSample(930, ToneWav(22050));
  // Played twice so that the release has more than one channel to stop.
  ASSERT_EQ(PlaySoundID(*state_, 930, 64), 1);
  ASSERT_EQ(PlaySoundID(*state_, 930, 64), 1);
  ReleaseTableSounds(*state_);
  EXPECT_EQ(SFX_FindSample(*state_, 930), 0) << "every channel of the row stopped";
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 930), nullptr);
  EXPECT_FALSE(TableSoundLoaded(*state_, 930));
  EXPECT_FALSE(TableSoundLoaded(*state_, 923));

  addSample(1, ToneWav(2205));
  // The file for 923 is still in the map, so its absence below comes from the row's flag and not
  // from a failed load.
  PreloadTableSounds(*state_);
  EXPECT_TRUE(TableSoundLoaded(*state_, 1));
  EXPECT_FALSE(TableSoundLoaded(*state_, 923)) << "rows freed after one play are not preloaded";
  // Row 1's own priority is 50, so finding 180 shows that the fixed values were used.
  PlaySampleOne(*state_);
  EXPECT_EQ(priorityOfChannelWith(1), 180);
  StopSoundID(*state_, 1);
  EXPECT_EQ(SFX_FindSample(*state_, 1), 0);
}

}  // namespace
}  // namespace shell
