/*
 * Pins the body tables to known values, so that an accidental edit to an id, a count or a row
 * shows up as a failure. The first test checks the shape of the counted lists, the second the
 * flags derived from them, and the third the row lookups, race frames and factory parts. Edges are
 * covered along with ordinary members: repeated ids, ids just outside a run, and numbers that
 * occur in a row without being its body.
 */
#include "space/record/body_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace space {
namespace {

TEST(BodyTables, ListsHaveTheirCountsAndEntries) {
  struct Case {
    std::span<const int32_t> list;
    int32_t count, first, last;
  };
  const Case cases[] = {
      {Body2DList(), 9, 78, 594},      {Body2D2List(), 164, 590, 0},
      {Body2DYList(), 2, 354, 358},    {BodyFCList(), 24, 11, 10434},
      {EngineJetBodyList(), 22, 905, 10434},
  };
  for (const Case& c : cases) {
    // The count occupies an element itself, hence the extra one. A wrong size ends the test here,
    // before the elements are read.
    ASSERT_EQ(static_cast<int32_t>(c.list.size()), c.count + 1);
    EXPECT_EQ(c.list[0], c.count) << "count-prefixed";
    EXPECT_EQ(c.list[1], c.first);
    EXPECT_EQ(c.list.back(), c.last);
  }
  const auto d2 = Body2D2List();
  EXPECT_EQ(std::count(d2.begin(), d2.end(), 10164), 2) << "10164 is listed twice";
  EXPECT_EQ(std::count(d2.begin(), d2.end(), 10203), 1);
  // 10080 falls in the gap between 10079 and 10083, so the run must not be filled in.
  EXPECT_EQ(std::count(d2.begin(), d2.end(), 10080), 0);
}

TEST(BodyTables, RoleFlagsTakeTheFirstMatchingTable) {
  struct Case {
    int32_t body;
    uint32_t flags;
  };
  // Body 0 matches through the closing entry of the 2D2 list, 905 is a jet and so has no flag, and
  // 10204 lies one past the last 2D2 id.
  const Case cases[] = {{78, 0x4000},      {594, 0x4000}, {590, 0x10000000}, {0, 0x10000000},
                        {10100, 0x10000000}, {354, 0x200}, {11, 0x20},        {10434, 0x20},
                        {905, 0},          {-1, 0},       {10204, 0}};
  for (const Case& c : cases) EXPECT_EQ(SA_GetBodyInstFlags(c.body), c.flags) << c.body;
  EXPECT_TRUE(SA_IsEngineJetBody(10434)) << "an FC body and a jet";
  EXPECT_TRUE(SA_IsEngineJetBody(67));
  EXPECT_FALSE(SA_IsEngineJetBody(68));
}

TEST(BodyTables, DoorwaysTurretsRacesAndFactoryParts) {
  const DoorwayRow* door = SA_FindDoorwayRow(875);
  // The row is dereferenced below, so a null has to end the test here.
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->kind, 2);
  EXPECT_EQ(door->cuts[2], 642) << "875's cuts run 639, 640, 642, 641";
  EXPECT_EQ(door->cuts[3], 641);
  EXPECT_EQ(SA_FindDoorwayRow(874)->kind, 4);
  EXPECT_EQ(SA_FindDoorwayRow(10216)->cuts[0], 654);
  EXPECT_EQ(SA_FindDoorwayRow(372)->cuts[3], 0);
  // 600 is a cut of doorway 71, not a body; the lookup must not match on cuts.
  EXPECT_EQ(SA_FindDoorwayRow(600), nullptr);
  EXPECT_EQ(SA_FindTurretBodyRow(91)->subCut, 4290);
  EXPECT_EQ(SA_FindTurretBodyRow(708)->subCut, 4295);
  // Likewise 4291 is the sub-cut of turret 106.
  EXPECT_EQ(SA_FindTurretBodyRow(4291), nullptr);
  // Kinds, recoil cuts and the turning parts with their axes.
  EXPECT_EQ(SA_FindTurretBodyRow(106)->kind, kTurretRecoils);
  EXPECT_EQ(SA_FindTurretBodyRow(107)->recoilCut, 4294);
  const TurretBodyRow* gun = SA_FindTurretBodyRow(91);
  EXPECT_EQ(gun->kind, kTurretTurns);
  EXPECT_EQ(gun->recoilCut, 0);
  EXPECT_EQ(gun->parts[0].body, 90);
  EXPECT_EQ(gun->parts[0].axes, kAimYaw);
  EXPECT_EQ(gun->parts[1].body, 89);
  EXPECT_EQ(gun->parts[1].axes, kAimYaw | kAimPitch);
  // The unused third pair must stay zeroed.
  EXPECT_EQ(gun->parts[2].axes, 0);
  const TurretBodyRow* gimbal = SA_FindTurretBodyRow(708);
  EXPECT_EQ(gimbal->parts[0].body, 980);
  EXPECT_EQ(gimbal->parts[0].axes, kAimRollGimbal);
  EXPECT_EQ(gimbal->parts[1].body, 981);
  EXPECT_EQ(gimbal->parts[1].axes, kAimRollGimbal | kAimPitch);
  const int32_t races[][2] = {{3, 908}, {6, 908}, {2, 909}, {1, 910}, {7, 911}, {5, 912},
                              {4, 913}, {8, 914}, {0, 915}, {9, 915}, {-1, 915}};
  for (const auto& r : races) EXPECT_EQ(SA_RaceTexture(r[0]), r[1]) << "race " << r[0];
  for (int32_t body : {425, 80, 476, 424, 452}) EXPECT_TRUE(SA_IsGroup10FactoryPart(body));
  // 475 is the body such parts are shown as, and is not itself in the list.
  EXPECT_FALSE(SA_IsGroup10FactoryPart(475));
}

}  // namespace
}  // namespace space
