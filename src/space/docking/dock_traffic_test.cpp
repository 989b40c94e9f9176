/*
 * Steps a small sector through the dock traffic and checks what one frame changes: gate slots,
 * launches, doors, guide lights, cut restarts and the marker lights of specials. The tests build
 * their objects in the sector the fixture makes, set the game clock by hand and then call the
 * step, so a delay passes only when a test sets a new time. The step clears the container's ship
 * flags, so a test that needs one for several frames sets it again before the next step. The tests
 * of the specials call their setter directly and take no step.
 */
#include "space/docking/dock_traffic.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "space/docking/hangars.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

// The clock starts at 100000, so that tests can place times a little before or after now without
// touching the wrap. Tests of the wrap set their own start.
class DockTraffic : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    sector_ = MakeSector();
    SetTime(100000);
  }
  void Step() { SA_StepDockTraffic(state_, sector_); }
  // The sizes of the lights, by row.
  std::vector<int32_t> RowSizes(SpaceObject* o) {
    // A row without lights stays at -1. Both lights of a row write the same entry, so the last one
    // in the list decides it.
    std::vector<int32_t> sizes(kGuideRows, -1);
    for (foundation::ListNode* n = o->inst->children.head(); !foundation::ListHead::isEnd(n);
         n = n->next) {
      auto* inst = reinterpret_cast<b3d::B3DInst*>(n);
      // Children with another role are passed over: their owner word need not hold a row + 1, and
      // the index made from it could lie outside the vector.
      if (inst->markerSpare == static_cast<int16_t>(kRoleGuideLight))
        sizes[static_cast<size_t>(inst->ownerWord - 1)] = inst->size.value();
    }
    return sizes;
  }

};

TEST_F(DockTraffic, AGateSlotHeldUntilNowIsFreed) {
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  auto* g = ExtAs<GateExt>(gate);
  SpaceObject* holder = InSector(kMainShip, 0);
  // Slot 0's hold ends exactly now and slot 1's one millisecond later, which pins the limit: a
  // hold equal to the clock has run out.
  g->slotObject[0] = holder;
  g->slotHold[0] = 100000;
  g->slotObject[1] = holder;
  g->slotHold[1] = 100001;
  gate->flags |= kObjectShipFlyingIn | kObjectShipWarpingIn;
  Step();
  EXPECT_EQ(g->slotObject[0], nullptr);
  // Freeing takes out the object pointer and leaves the hold time as it was, since a null pointer
  // alone makes a slot free.
  EXPECT_EQ(g->slotHold[0], 100000);
  EXPECT_EQ(g->slotObject[1], holder) << "one more millisecond to go";
  EXPECT_EQ(gate->flags & (kObjectShipFlyingIn | kObjectShipWarpingIn), 0u);
}

TEST_F(DockTraffic, TheGateLaunchesWhatItTookIn) {
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  SpaceObject* ship = InSector(kMainShip, 0);
  // The slot number -1 has no effect here, as it counts for carriers with external slots. The gate
  // picks its slot itself and flags the ship for launch, which the next step acts on.
  ASSERT_EQ(SA_PlaceInHangar(state_, ship, gate, -1), kHangarWaiting);
  Step();
  EXPECT_EQ(ship->container, sector_) << "it leaves through the gate";
}

TEST_F(DockTraffic, ThePlayerLeavesFirstTheOtherAfterTheHold) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  // The hold ends exactly now, so the first step may launch.
  d->timeWord = 100000;
  SpaceObject* other = InSector(kMainShip, 0);
  SpaceObject* player = InSector(kMainShip, 0);
  state_.playerObject = player;
  // The other ship goes in first and so stands ahead in the child list. That the player leaves
  // first can therefore not come from the order of arrival.
  ASSERT_EQ(SA_PlaceInHangar(state_, other, dock, -1), kHangarWaiting);
  ASSERT_EQ(SA_PlaceInHangar(state_, player, dock, -1), kHangarWaiting);
  Step();
  EXPECT_EQ(d->doorState, kDoorOpen) << "doors open at once for the player";
  EXPECT_EQ(player->container, sector_);
  EXPECT_EQ(other->container, dock) << "one launch per frame";
  EXPECT_EQ(d->timeWord, 110000) << "a fighter holds the next one for 10 s";

  SetTime(109999);
  Step();
  EXPECT_EQ(other->container, dock);
  SetTime(110000);
  // The hold is over at 110000, but the flag blocks the launch and sets a new hold of 110000 +
  // 2000 = 112000. The step clears the flag as well, so the step at 112000 runs without it.
  dock->flags |= kObjectShipFlyingIn;
  Step();
  EXPECT_EQ(other->container, dock) << "not while a ship flies in";
  EXPECT_EQ(d->timeWord, 112000) << "a ship flying in holds the hangar 2 s";
  SetTime(112000);
  Step();
  EXPECT_EQ(other->container, sector_);
}

TEST_F(DockTraffic, IdleHangarsCloseTheirDoors) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  // Half a second of hold is left, so the doors stay open. At 100500 it has run out with no ship
  // waiting, and one step closes them without changing the hold time.
  d->timeWord = 100500;
  Step();
  EXPECT_EQ(d->doorState, kDoorOpen) << "a held launch keeps them open";
  SetTime(100500);
  Step();
  EXPECT_EQ(d->doorState, kDoorClosed);
  EXPECT_EQ(d->timeWord, 100500);
}

TEST_F(DockTraffic, GuideLightsLoseARowEvery150MsAcrossTheClockWrap) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  // Eight rows of two lights give the 16. No ship flag is set, so the steps below take rows away
  // instead of running the chaser.
  for (int32_t row = 0; row < kGuideRows; ++row) SA_AddStationLightRow(state_, dock, row, 214);
  ASSERT_EQ(SA_CountGuideLights(dock), 16);
  // The clock's circle has 32400000 ms. Eight rounds of 150 ms take 1200 ms, so a start 500 ms
  // before the end puts the wrap in the middle, and the last time is 700.
  const int32_t start = 32400000 - 500;
  SetTime(start);
  d->timeWord = start;
  d->guideNextTime = start;
  int32_t t = start;
  // The first row is due to go at the start itself. A round then checks after 149 ms that the
  // count still holds and adds the last millisecond, so that the next round begins exactly on the
  // due time.
  for (int32_t left = 7; left >= 0; --left) {
    Step();
    EXPECT_EQ(SA_CountGuideLights(dock), 2 * left) << "at " << t;
    t = foundation::TimeAdd(149, t);
    SetTime(t);
    Step();
    EXPECT_EQ(SA_CountGuideLights(dock), 2 * left) << "not before 150 ms, at " << t;
    t = foundation::TimeAdd(1, t);
    SetTime(t);
  }
  EXPECT_LT(t, start) << "the clock wrapped on the way";
}

// The rows run out from the doorway's rim, 5,000 units apart, at size
// 1,000.
TEST_F(DockTraffic, LightRowsStandOutFromTheDoorwaysRim) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  // SA_FindDoorwayInst returns null for an object without the container flag or with cut id 0,
  // before it looks at the children, so the test sets both.
  dock->cutId = 4100;
  dock->flags |= kObjectContainer;
  b3d::B3DInst* doorway = b3d::B3D_InstAlloc(*state_.b3d);
  foundation::MatrixIdentity(doorway->rotation);
  // The search goes by the child's body, so 71 has to be a doorway body.
  doorway->bodyId = 71;
  b3d::B3D_InstSetSize(doorway, foundation::Units(160));
  b3d::B3D_InstAddToInst(*state_.b3d, doorway, dock->inst);
  ASSERT_EQ(SA_FindDoorwayInst(dock), doorway);
  ASSERT_EQ(doorway->radius, foundation::Units(160));
  SA_AddStationLightRow(state_, dock, 0, 214);
  SA_AddStationLightRow(state_, dock, 3, 214);
  std::vector<std::array<int32_t, 4>> lights;  // row, x, y, z
  // The lights hang below the doorway's instance and not directly below the dock's, so the
  // positions read here are in the doorway's frame.
  for (foundation::ListNode* n = doorway->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const auto* inst = reinterpret_cast<const b3d::B3DInst*>(n);
    lights.push_back({inst->ownerWord - 1, inst->position.x, inst->position.y, inst->position.z});
    EXPECT_EQ(inst->size, foundation::Units(1000));
  }
  // A row has two lights, mirrored in x. From row 0 to row 3, x goes from 20000 to 35000 and z
  // from -5160 to -35160; the 160 in z equals the doorway's radius.
  const std::vector<std::array<int32_t, 4>> expected = {
      {0, 20000, 0, -5160}, {0, -20000, 0, -5160}, {3, 35000, 0, -35160}, {3, -35000, 0, -35160}};
  EXPECT_EQ(lights, expected);
}

TEST_F(DockTraffic, TheChaserRunsOnAcrossTheWrap) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  dock->flags |= kObjectShipFlyingIn;
  // With no lights standing, the flag makes the step build row 0. The other seven are added by
  // hand, so that the chaser has its full set.
  Step();
  EXPECT_EQ(SA_CountGuideLights(dock), 2) << "the first row at once";
  EXPECT_NE(dock->inst->flags & 0x200000u, 0u);
  for (int32_t row = 1; row < kGuideRows; ++row) SA_AddStationLightRow(state_, dock, row, 30);
  // 100 ms before the end of the circle, a step of 150 ms lands at 50 on the other side.
  const int32_t start = 32400000 - 100;
  SetTime(start);
  d->guideRow = 0;
  d->guideNextTime = start;
  dock->flags |= kObjectShipFlyingIn;
  Step();
  EXPECT_EQ(d->guideRow, 7) << "down, 7 after 0";
  EXPECT_EQ(d->guideNextTime, 50);
  std::vector<int32_t> sizes = RowSizes(dock);
  EXPECT_EQ(sizes[7], 4000);
  EXPECT_EQ(sizes[0], 4000) << "the row after it starts large";
  EXPECT_EQ(sizes[6], 1000) << "the row before it starts small";
  EXPECT_EQ(sizes[3], 1000);
  SetTime(50);
  dock->flags |= kObjectShipFlyingIn;
  Step();
  EXPECT_EQ(d->guideRow, 6);
  EXPECT_EQ(d->guideNextTime, 200);
  // 75 of the 150 ms since the step at 50 have passed. Row 7, lit before row 6, has shrunk from
  // 4000 to 2500, and row 5, which comes next, has grown from 1000 to 2500.
  SetTime(125);
  dock->flags |= kObjectShipFlyingIn;
  Step();
  sizes = RowSizes(dock);
  EXPECT_EQ(sizes[7], 2500) << "halfway down";
  EXPECT_EQ(sizes[5], 2500) << "halfway up";
}

// A cut that animates parts of a dock, not the dock itself: a second-long
// part (body 500) with a part of its own below it (body 501, path 2's
// father is path 1), and the dock's body 10 in no path.
void LoadPartsCut(SAState& state) {
  const std::string text =
      "VER:1;\n"
      "P1;B500;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n"
      "P2;B501;F1;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  // A failed ASSERT returns from this helper and not from the calling test. It also needs a
  // function that returns void, so the helper cannot hand the cut back.
  ASSERT_NE(b3d::J3D_ReadCutText(*state.b3d, 4200, text.c_str(), text.size()), nullptr);
}

// The dock's cut parts, outer first.
std::vector<b3d::B3DInst*> CutParts(const SpaceObject* o) {
  // Follows the first child at each level, so it finds the whole tree only if that is a single
  // chain. The cut above gives one: index 0 is body 500 and index 1 is body 501.
  std::vector<b3d::B3DInst*> parts;
  const b3d::B3DInst* at = o->inst;
  while (!at->children.empty()) {
    at = reinterpret_cast<const b3d::B3DInst*>(at->children.first.next);
    parts.push_back(const_cast<b3d::B3DInst*>(at));
  }
  return parts;
}

bool Ended(const b3d::B3DInst* inst) { return (inst->job.flags & b3d::jobs::kJobEnded) != 0; }

TEST_F(DockTraffic, VisibleObjectsRestartEveryFinishedCutPartBelowThem) {
  LoadPartsCut(state_);
  StartCutPartsOnTheirPaths();
  // The visibility check looks for cameras in the sector's space scene; without this one both
  // docks would count as unseen.
  sector_->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*state_.b3d);
  b3d::B3D_CameraAddToScene(*state_.b3d, sector_->spaceScene, camera);
  SpaceObject* near = InSector(kMainDock, 0, 1000);
  SpaceObject* far = InSector(kMainDock, 0, 1000);
  for (SpaceObject* o : {near, far}) {
    o->cutId = 4200;
    o->inst->bodyId = 10;
    ASSERT_EQ(SA_BuildCutInstances(state_, 4200, o->inst, o), o->inst);
    ASSERT_EQ(CutParts(o).size(), 2u) << "the part and the part below it";
    EXPECT_EQ(o->inst->job.cutId, 0) << "the dock's own instance plays nothing";
  }
  // With radius 1000 the limit is 64 x 1000 = 64000. A dock one unit nearer is seen, one at the
  // limit itself is not.
  near->inst->position = {0, 0, 63999};
  far->inst->position = {0, 0, 64000};
  const std::vector<b3d::B3DInst*> parts = CutParts(near);

  // While one part still runs, nothing starts again.
  b3d::jobs::J3D_JobStop(*state_.b3d, *parts[1]);
  Step();
  EXPECT_TRUE(Ended(parts[1])) << "the outer part still runs";
  // Both finished: both start again, the inner one below a part too.
  b3d::jobs::J3D_JobStop(*state_.b3d, *parts[0]);
  Step();
  EXPECT_FALSE(Ended(parts[0])) << "started again";
  EXPECT_FALSE(Ended(parts[1])) << "the part below a part started again";
  // Path indexes count from 0, so P2 of the text is index 1.
  EXPECT_EQ(parts[1]->job.pathIndex, 1) << "on its own path";

  // Both parts of the far dock have ended, so distance alone holds the restart back. Bit 0x200
  // then lifts that condition without moving the dock.
  for (b3d::B3DInst* part : CutParts(far)) b3d::jobs::J3D_JobStop(*state_.b3d, *part);
  Step();
  for (b3d::B3DInst* part : CutParts(far)) EXPECT_TRUE(Ended(part)) << "no camera within 64 radii";
  far->flags2 |= 0x200;
  Step();
  for (b3d::B3DInst* part : CutParts(far)) EXPECT_FALSE(Ended(part)) << "always seen";
}

// Near the entrance (flag 0x400000) with all eight rows standing, the
// rows keep still: only the step time goes on, in 150 ms steps, and every
// light takes body 30 at the size it had.
TEST_F(DockTraffic, NearTheEntranceTheRowsStandStill) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  for (int32_t row = 0; row < kGuideRows; ++row) SA_AddStationLightRow(state_, dock, row, 214);
  const std::vector<int32_t> sizes = RowSizes(dock);
  d->guideRow = 3;
  // The step time is 400 ms behind. Steps of 150 ms give 99750, 99900 and 100050, the first time
  // after now, so one call catches up with a late frame.
  d->guideNextTime = 100000 - 400;
  dock->flags |= kObjectShipNearEntrance;
  Step();
  EXPECT_EQ(d->guideRow, 3) << "the chaser does not move";
  EXPECT_EQ(d->guideNextTime, 100000 + 50) << "three steps of 150 ms past now";
  EXPECT_EQ(RowSizes(dock), sizes) << "sizes unchanged";
  for (foundation::ListNode* n = dock->inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    EXPECT_EQ(reinterpret_cast<b3d::B3DInst*>(n)->bodyId, 30);
  EXPECT_EQ(SA_CountGuideLights(dock), 16);
}

// A special's two marker lights come and go beside the parts of its own
// cut: a part already there neither keeps the markers away nor takes
// their body. Each marker is made with the variant word -1.
TEST_F(DockTraffic, SpecialsMarkersLeaveTheirCutPartsAlone) {
  // The lambda below captures nothing and can reach this list because it is static. A static list
  // also outlives the test, so it is emptied before use.
  static std::vector<std::pair<int32_t, int32_t>> given;  // body, variant
  given.clear();
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t variant) {
    inst->bodyId = body;
    given.push_back({body, variant});
  };
  SpaceObject* special = InSector(kMainSpecial, 1, 8000);
  b3d::B3DInst* part = b3d::B3D_InstAlloc(*state_.b3d);
  part->bodyId = 777;
  part->markerSpare = static_cast<int16_t>(kRoleCutPart);
  b3d::B3D_InstAddToInst(*state_.b3d, part, special->inst);
  // Drops the calls made while the special was set up, so that the list holds those of the markers
  // alone.
  given.clear();
  auto markers = [&] {
    std::vector<b3d::B3DInst*> found;
    for (foundation::ListNode* n = special->inst->children.head(); !foundation::ListHead::isEnd(n);
         n = n->next)
      if (reinterpret_cast<b3d::B3DInst*>(n) != part)
        found.push_back(reinterpret_cast<b3d::B3DInst*>(n));
    return found;
  };

  SA_SetSpecialParameter1(state_, special, 1);
  std::vector<b3d::B3DInst*> m = markers();
  ASSERT_EQ(m.size(), 2u) << "the part is no marker";
  EXPECT_EQ(m[0]->position.x, 73728);
  EXPECT_EQ(m[1]->position.x, -73728);
  for (const b3d::B3DInst* marker : m) {
    EXPECT_EQ(marker->bodyId, 30);
    EXPECT_EQ(marker->size, foundation::Units(1000)) << "an eighth of the radius";
    EXPECT_EQ(marker->flags & 0x4040u, 0x4040u);
    EXPECT_EQ(marker->parent, special->inst.get());
  }
  // Exactly two calls: the cut part was given no body, and neither marker got one twice.
  EXPECT_EQ(given, (std::vector<std::pair<int32_t, int32_t>>{{30, -1}, {30, -1}}));

  struct Step {
    int32_t value, markerBody;
  };
  // The repeated 2 must not add a second pair, 9 stands for the values without a case of their
  // own, and the last step goes back to a value used before.
  for (const Step step : {Step{2, 265}, Step{2, 265}, Step{9, 214}, Step{1, 30}}) {
    SA_SetSpecialParameter1(state_, special, step.value);
    m = markers();
    ASSERT_EQ(m.size(), 2u) << step.value;
    for (const b3d::B3DInst* marker : m) EXPECT_EQ(marker->bodyId, step.markerBody) << step.value;
    EXPECT_EQ(part->bodyId, 777) << "the part keeps its body at " << step.value;
    EXPECT_EQ(ExtAs<WordExt>(special)->word, step.value);
  }
  for (const auto& [body, variant] : given) EXPECT_EQ(variant, -1) << body;

  SA_SetSpecialParameter1(state_, special, 0);
  EXPECT_TRUE(markers().empty());
  // Comparing the list head with the part's link also shows that no marker is left in front of it.
  ASSERT_EQ(special->inst->children.head(), &part->link) << "the part stays";
  SA_SetSpecialParameter1(state_, special, 2);
  EXPECT_EQ(markers().size(), 2u) << "markers again after 0";
}

TEST_F(DockTraffic, SpecialsShowMarkers) {
  SpaceObject* special = InSector(kMainSpecial, 0, 8000);
  SA_SetSpecialParameter1(state_, special, 1);
  ASSERT_FALSE(special->inst->children.empty());
  // The pointer is read again after the value has changed to 5. That works because a change gives
  // the standing marker another body and keeps its instance.
  auto* marker = reinterpret_cast<b3d::B3DInst*>(special->inst->children.head());
  EXPECT_EQ(marker->bodyId, 30);
  EXPECT_EQ(marker->size, foundation::Units(1000)) << "an eighth of the radius";
  EXPECT_EQ(marker->position.x, 73728);
  SA_SetSpecialParameter1(state_, special, 5);
  EXPECT_EQ(marker->bodyId, 214);
  EXPECT_EQ(ExtAs<WordExt>(special)->word, 5);
  SA_SetSpecialParameter1(state_, special, 0);
  EXPECT_TRUE(special->inst->children.empty());
  SpaceObject* other = InSector(kMainSpecial, 2, 8000);
  SA_SetSpecialParameter1(state_, other, 1);
  EXPECT_TRUE(other->inst->children.empty()) << "only subtypes 0 and 1";
}

}  // namespace
}  // namespace space
