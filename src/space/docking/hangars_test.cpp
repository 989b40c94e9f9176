/*
 * Checks how ships enter, wait in and leave docks, gates and carriers, and how hangar doors,
 * station interiors and overlap-free placing behave, by building a small sector by hand and
 * reading object fields back. The fixture sets the clock to 50000, gives one ship type external
 * slots and records what waiting tasks are told. Ship tests follow one path: make the ship in the
 * sector, place it in a container, launch it, then compare its list, position, speed and answers.
 * Launch holds and slot holds are stored as clock values, so the expected numbers are the clock
 * plus the hold. Door tests attach a doorway instance themselves and judge the result by the cut
 * its first leaf was given.
 */
#include "space/docking/hangars.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "foundation/math_tables.h"
#include "space/motion/steering.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/record/body_tables.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

using Answer = std::tuple<int32_t, int32_t, int32_t>;  // engine, cookie, code

// GoogleTest builds a new fixture object for each test, so answers_ starts empty and one test's
// answers cannot reach the next.
class Hangars : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    // Ship 1 (a carrier) gets two external slots on cut paths 3 and 4.
    ShipType& carrier = tables_.records[kMainShip][1].ship;
    // The size of 2 goes with the first two entries of slots: slot 0 is cut path 3 and slot 1 is
    // cut path 4, so index 2 is already out of range. Ship type 0 is left without slots, and the
    // refusal tests rely on that.
    carrier.dockBaySize = 2;
    carrier.dockBayExtern = 1;
    carrier.slots = {3, 4, 0, 0, 0};
    sector_ = MakeSector();
    // The callback below captures nothing, so it reaches the list through this context pointer.
    // The list is a fixture member and therefore outlives the calls made within a test.
    state_.waiters.context = &answers_;
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t code) {
      static_cast<std::vector<Answer>*>(c)->push_back({engine, cookie, code});
    };
    // Slot and launch times are compared with this clock. A slot hold of 50001 is still running,
    // while 50000 has just run out.
    SetTime(50000);
  }
  // Gives back null when the text cannot be read, so tests that need the cut assert on the result
  // before using it.
  b3d::J3DCut* Cut(int32_t id, const std::string& text) {
    return b3d::J3D_ReadCutText(*state_.b3d, id, text.c_str(), text.size());
  }
  // A dock with a cut whose doorway (body 71) has its door leaves, seen
  // by the camera.
  struct Doors {
    SpaceObject* dock;
    b3d::B3DInst* doorway;
    b3d::B3DInst* part;  // the first leaf
    DockingExt* d;
  };
  Doors DockWithDoorway() {
    SpaceObject* dock = InSector(kMainDock, 0);
    // The doorway search asks for a cut and the container flag. No cut text is registered under
    // 4100 here; the doorway is attached by hand below instead of coming from a cut.
    dock->cutId = 4100;
    dock->flags |= kObjectContainer;
    b3d::B3DInst* doorway = b3d::B3D_InstAlloc(*state_.b3d);
    foundation::MatrixIdentity(doorway->rotation);
    doorway->bodyId = 71;
    b3d::B3D_InstAddToInst(*state_.b3d, doorway, dock->inst);
    // The leaves become children of the doorway, so this has to come after the body is set and
    // before the head of the child list is read as the first leaf.
    SA_AddDoorwayParts(state_, doorway);
    // Seen doors move with the animation and unseen ones close at once, so tests start from a
    // visible doorway and clear the flag where they need to.
    doorway->flags |= b3d::kInstVisible;
    return {dock, doorway, reinterpret_cast<b3d::B3DInst*>(doorway->children.head()),
            ExtAs<DockingExt>(dock)};
  }
  // Stands in for what a running carrier cut would supply: an instance with the slot body whose
  // job path matches an entry of the type's slots. The position is relative to the carrier.
  b3d::B3DInst* SlotInst(SpaceObject* carrier, int32_t path, Vec3 pos) {
    b3d::B3DInst* inst = b3d::B3D_InstAlloc(*state_.b3d);
    foundation::MatrixIdentity(inst->rotation);
    inst->bodyId = kDockSlotBody;
    inst->job.pathIndex = path;
    inst->position = {pos[0], pos[1], pos[2]};
    b3d::B3D_InstAddToInst(*state_.b3d, inst, carrier->inst);
    return inst;
  }

  std::vector<Answer> answers_;
};

TEST_F(Hangars, AFullGateRefusesSixSlotsForOthersSevenForThePlayer) {
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  auto* g = ExtAs<GateExt>(gate);
  SpaceObject* holder = InSector(kMainShip, 0);
  for (int i = 0; i < 6; ++i) {
    g->slotObject[static_cast<size_t>(i)] = holder;
    // One millisecond after the clock, the shortest hold that still blocks a slot.
    g->slotHold[static_cast<size_t>(i)] = 50001;
  }
  SpaceObject* ship = InSector(kMainShip, 0);
  EXPECT_EQ(SA_PlaceInHangar(state_, ship, gate, -1), kHangarRefused);
  EXPECT_EQ(ship->container, sector_) << "refused ships stay where they were";

  state_.playerObject = ship;
  ASSERT_EQ(SA_PlaceInHangar(state_, ship, gate, -1), kHangarWaiting);
  EXPECT_EQ(g->slotObject[6], ship) << "the seventh slot is the player's";
  // The clock of 50000 plus kGateSlotHoldMs, 20000.
  EXPECT_EQ(g->slotHold[6], 70000);
  EXPECT_EQ(ship->container, gate);
  EXPECT_EQ(ObjectOfNode(ChildrenOf(gate)->head()), ship) << "at the head of the gate's list";
  EXPECT_NE(ship->flags & kObjectLaunchFromHangar, 0u) << "or the traffic would never launch it";

  SpaceObject* other = InSector(kMainShip, 0);
  // Slots are chosen at random, but this makes slot 2 the one free slot among the six open to
  // other ships, so the outcome is certain.
  g->slotHold[2] = 50000;
  ASSERT_EQ(SA_PlaceInHangar(state_, other, gate, -1), kHangarWaiting);
  EXPECT_EQ(g->slotObject[2], other) << "a hold time of exactly now is free";
}

TEST_F(Hangars, ExternalSlotsAreCheckedBeforeTheShipMoves) {
  SpaceObject* carrier = InSector(kMainShip, 1, 50000);
  carrier->inst->position = {1000, 2000, 3000};
  carrier->speed = 3000;
  SlotInst(carrier, 3, {0, 5000, 0});
  SlotInst(carrier, 4, {0, -5000, 0});
  SpaceObject* fighter = InSector(kMainShip, 0);
  fighter->inst->position = {7, 8, 9};
  // Covers one past the two slots, a negative index, and 5, which lies past the five entries of
  // slots. The carrier has valid slot instances throughout, so the index alone causes the refusal.
  for (int32_t bad : {2, -1, 5}) {
    EXPECT_EQ(SA_PlaceInHangar(state_, fighter, carrier, bad), kHangarRefused) << bad;
    EXPECT_EQ(fighter->container, sector_) << bad;
    EXPECT_EQ(SA_ObjectPos(fighter), (Vec3{7, 8, 9})) << bad;
    EXPECT_EQ(SA_SetShipExternDockSlot(state_, carrier, bad, nullptr), 0) << bad;
  }
  // Set beforehand to prove that docking clears it. A slot rider that kept the flag would be
  // marked as waiting for a hangar launch although it is already in space.
  fighter->flags |= kObjectLaunchFromHangar;
  ASSERT_EQ(SA_PlaceInHangar(state_, fighter, carrier, 1), kHangarOnSlot);
  EXPECT_EQ(fighter->container, sector_) << "a slot rider stays in space";
  // Carrier position plus the offset of slot 1: 2000 - 5000 = -3000 on y.
  EXPECT_EQ(SA_ObjectPos(fighter), (Vec3{1000, -3000, 3000}));
  EXPECT_EQ(fighter->flags & kObjectLaunchFromHangar, 0u);
  EXPECT_EQ(fighter->speed, 0);
  // The z part equals the carrier's speed of 3000, and the y part points to the side on which slot
  // 1 lies.
  EXPECT_EQ(fighter->pushVelocity, (Vec3{0, -2220, 3000}));
}

TEST_F(Hangars, AnExternalSlotShowsADockedShipsLook) {
  SpaceObject* carrier = InSector(kMainShip, 1, 50000);
  b3d::B3DInst* slot = SlotInst(carrier, 4, {0, 0, 0});
  // Made without a sector, because the slot shows a copy of the ship's look and the ship itself is
  // not moved there.
  SpaceObject* fighter = Make(kMainShip, 0);
  ASSERT_EQ(SA_SetShipExternDockSlot(state_, carrier, 1, fighter), 1);
  ASSERT_FALSE(slot->children.empty());
  EXPECT_EQ(reinterpret_cast<b3d::B3DInst*>(slot->children.head())->bodyId, 10);
  ASSERT_EQ(SA_SetShipExternDockSlot(state_, carrier, 1, nullptr), 1);
  EXPECT_TRUE(slot->children.empty()) << "emptied";
  SpaceObject* dock = Make(kMainDock, 0);
  EXPECT_EQ(SA_SetShipExternDockSlot(state_, carrier, 1, dock), 0) << "no ship";
  EXPECT_EQ(SA_SetShipExternDockSlot(state_, fighter, 0, nullptr), 0) << "no slots";
}

TEST_F(Hangars, ADockHoldsItsShipsUntilTheyLaunch) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  SpaceObject* ship = InSector(kMainShip, 0, 800);
  // Names the task that waits on this ship. Placing must leave it waiting, and the launch must
  // answer it once with code 1.
  ship->waiterEngine = 3;
  ship->waiterCookie = 44;
  ASSERT_EQ(SA_PlaceInHangar(state_, ship, dock, -1), kHangarWaiting);
  EXPECT_EQ(ship->container, dock);
  EXPECT_NE(ship->flags & kObjectLaunchFromHangar, 0u);
  EXPECT_TRUE(answers_.empty()) << "the task waits for the launch";

  SA_StartAllFromHangar(state_, dock);
  EXPECT_EQ(ship->container, sector_);
  EXPECT_EQ(ship->flags & kObjectLaunchFromHangar, 0u);
  EXPECT_EQ(answers_, (std::vector<Answer>{{3, 44, 1}}));
  // Entry z -1.1 lies in front of approach z -5.0 the other way round:
  // the ship leaves turned half a turn, twice its radius out.
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{0, 0, -22000 - 1600}));
  EXPECT_EQ(ship->angles[0], 0x8000);
  // A third of the desired 8000, rounded down: the ship leaves slowly and speeds up afterwards.
  EXPECT_EQ(ship->speed, 2666);
  EXPECT_EQ(ship->desiredSpeed, 8000);
  // A fighter of top speed 20,000 holds the next launch for 10 s.
  EXPECT_EQ(ExtAs<DockingExt>(dock)->timeWord, 60000);
}

TEST_F(Hangars, HoldTimesFallWithTheShipsSpeed) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  struct Case {
    int32_t speed, hold;
  };
  // The expected holds fit a fall from 20000 ms at speed 0 that ends at 10000 ms: 8880 is half of
  // 17760 and takes off half of the 10000, leaving 15000, while 40000 takes off no more than 17760
  // does.
  for (const Case c : {Case{0, 20000}, Case{8880, 15000}, Case{17760, 10000}, Case{40000, 10000}}) {
    tables_.records[kMainShip][0].ship.maxSpeed = c.speed;
    SpaceObject* ship = InSector(kMainShip, 0);
    SA_LaunchFromContainer(state_, ship, dock);
    EXPECT_EQ(ExtAs<DockingExt>(dock)->timeWord, 50000 + c.hold) << c.speed;
  }
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  // 32399000 + 10000 = 32409000, which passes the clock's wrap at 32400000 and leaves 9000. Code
  // comparing time words has to allow for a later time being the smaller number.
  SetTime(32399000);
  SpaceObject* ship = InSector(kMainShip, 0);
  SA_LaunchFromContainer(state_, ship, gate);
  EXPECT_EQ(ExtAs<DockingExt>(gate)->timeWord, 9000) << "gates hold 10 s, wrapped";
}

TEST_F(Hangars, GateLaunchesFanOutInFifteenDegreeSteps) {
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  auto* g = ExtAs<GateExt>(gate);
  g->entryPoint = {0, 65536, 0};  // one radius out on the circle
  const int32_t r = 100000;
  std::vector<int32_t> xs;
  for (int slot : {0, 3, 6}) {
    SpaceObject* ship = InSector(kMainShip, 0, 0);
    // The launch angle comes from the slot the ship holds, so the slot is assigned directly rather
    // than through the random choice of SA_PlaceInHangar.
    g->slotObject[static_cast<size_t>(slot)] = ship;
    ship->waiterEngine = 1;
    ship->waiterCookie = slot;
    SA_LaunchFromContainer(state_, ship, gate);
    // A full turn is 65536, so a 24th is 15 degrees, counted from slot 3: slot 0 gives -3 * 65536
    // / 24 = -8192, an eighth of a turn back.
    const int32_t a = (slot - 3) * 65536 / 24;
    const Vec3 p = SA_ObjectPos(ship);
    // The product can reach 65536 * 100000, more than 32 bits hold, hence the 64-bit step. The
    // tolerance of 2 absorbs fixed-point rounding.
    EXPECT_NEAR(p[0], static_cast<int64_t>(foundation::FixSin(a)) * r / 65536, 2) << slot;
    EXPECT_NEAR(p[1], -static_cast<int64_t>(foundation::FixCos(a)) * r / 65536, 2) << slot;
    EXPECT_EQ(p[2], 1348650) << "pushed out along the gate's axis for the warp-in";
    EXPECT_EQ(ExtAs<ShipExt>(ship)->courseType, kCourseWarpIn);
    EXPECT_EQ(ExtAs<ShipExt>(ship)->commandTarget, gate);
    EXPECT_EQ(ship->container, sector_);
    xs.push_back(p[0]);
  }
  EXPECT_NEAR(xs[0], -70711, 3) << "slot 0 at -45 degrees";
  EXPECT_EQ(xs[1], 0) << "slot 3 straight out";
  EXPECT_NEAR(xs[2], 70711, 3) << "slot 6 at +45 degrees";
  EXPECT_EQ(answers_.size(), 3u);
}

TEST_F(Hangars, AGateLaunchWithoutASlotLeavesTheShipWaiting) {
  SpaceObject* gate = InSector(kMainGate, 0, 100000);
  SpaceObject* ship = InSector(kMainShip, 0);
  // Moves the ship into the gate's list without taking a warp slot, which SA_PlaceInHangar would
  // have done. That gives the case of a ship inside a gate that holds none of its slots.
  ASSERT_EQ(SA_MoveIntoContainer(state_, ship, gate), 1);
  ship->inst->position = {5, 6, 7};
  ship->waiterEngine = 2;
  ship->waiterCookie = 9;
  // Starts from a command other than idle, so that the change to idle can be seen.
  ExtAs<ShipExt>(ship)->courseType = kCourseMoveToPos;
  SA_LaunchFromContainer(state_, ship, gate);
  EXPECT_EQ(ExtAs<DockingExt>(gate)->timeWord, 60000);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->courseType, kCourseIdle);
  EXPECT_EQ(ship->container, gate);
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{5, 6, 7}));
  EXPECT_TRUE(answers_.empty()) << "its task keeps waiting";
}

TEST_F(Hangars, DoorsWithoutACutSwitchAtOnce) {
  SpaceObject* dock = InSector(kMainDock, 0);
  auto* d = ExtAs<DockingExt>(dock);
  // Indexed by door mode: the animated modes 0 and 1 must end in the same states as the immediate
  // modes 2 and 3, with no opening or closing state between.
  const int32_t expected[] = {kDoorOpen, kDoorClosed, kDoorOpen, kDoorClosed};
  for (int32_t mode = 0; mode < 4; ++mode) {
    SA_OperateHangarDoors(state_, dock, mode);
    EXPECT_EQ(d->doorState, expected[mode]) << mode;
  }
  SA_OperateHangarDoors(state_, dock, 7);
  EXPECT_EQ(d->doorState, kDoorClosed) << "other modes change nothing";
  dock->cutId = 4100;  // a cut without a doorway has no doors to move either
  SA_OperateHangarDoors(state_, dock, kDoorModeOpen);
  EXPECT_EQ(d->doorState, kDoorOpen);
  SA_OperateHangarDoors(state_, dock, kDoorModeClose);
  EXPECT_EQ(d->doorState, kDoorClosed);
}

TEST_F(Hangars, DoorsAnimateThroughTheDoorwayCuts) {
  // One text serves the four door cuts, because this test looks at which cut a leaf was given and
  // not at where it stands.
  const std::string path = "VER:1;\nP1;B500;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  for (int32_t id = 600; id <= 603; ++id) ASSERT_NE(Cut(id, path), nullptr);
  const auto [dock, doorway, part, d] = DockWithDoorway();
  ASSERT_EQ(SA_FindDoorwayInst(dock), doorway);
  ASSERT_FALSE(doorway->children.empty());
  SA_OperateHangarDoors(state_, dock, kDoorModeOpen);
  EXPECT_EQ(d->doorState, kDoorOpening);
  EXPECT_EQ(part->job.cutId, 600);
  EXPECT_NE(part->job.flags & b3d::kJobRunning, 0u);
  SA_OperateHangarDoors(state_, dock, kDoorModeOpen);
  EXPECT_EQ(d->doorState, kDoorOpening) << "a running door job is left alone";
  SA_OperateHangarDoors(state_, dock, kDoorModeOpenNow);
  EXPECT_EQ(d->doorState, kDoorOpen);
  EXPECT_EQ(part->job.cutId, 602);
  SA_OperateHangarDoors(state_, dock, kDoorModeOpen);
  EXPECT_EQ(part->job.cutId, 602) << "open doors are not opened again";

  // Mode 1 leaves a running door job alone, so the job is ended first; otherwise the close below
  // might be ignored for that reason and not test visibility.
  b3d::jobs::J3D_JobStop(*state_.b3d, *part);
  doorway->flags &= ~b3d::kInstVisible;
  SA_OperateHangarDoors(state_, dock, kDoorModeClose);
  EXPECT_EQ(d->doorState, kDoorClosed) << "doors no camera sees close at once";
  EXPECT_EQ(part->job.cutId, 603);
}

// Closing by mode, sight and door jobs. Each door cut holds one path whose
// first key is where the leaf starts: opening (600) and closing (601) run
// between closed (x 0) and open (x -125), open (602) and closed (603)
// hold their pose. A leaf given a path stands at its first key at once, so
// its place shows which cut it was given.
TEST_F(Hangars, ClosingDoorsByModeSightAndDoorJobs) {
  auto path = [](int32_t from, int32_t to) {
    return "VER:1;\nP1;B500;\n{" + std::to_string(from) + ";0;0;0;0;0;1000;0;}\n{" +
           std::to_string(to) + ";0;0;0;0;0;0;0;}\n";
  };
  ASSERT_NE(Cut(600, path(0, -125)), nullptr);
  ASSERT_NE(Cut(601, path(-125, 0)), nullptr);
  ASSERT_NE(Cut(602, path(-125, -125)), nullptr);
  ASSERT_NE(Cut(603, path(0, 0)), nullptr);
  // How the doors came to their state: the modes given in order, each door
  // job ended before the next, the last one left running where it says so.
  struct Before {
    std::vector<int32_t> modes;
    bool running;
    int32_t state;
  };
  const Before openAtRest{{kDoorModeOpenNow}, false, kDoorOpen};
  // Closing at once first gives the opening a known start. The last job stays running, which is
  // what makes mode 1 hold back in the case that uses this.
  const Before openingRunning{{kDoorModeCloseNow, kDoorModeOpen}, true, kDoorOpening};
  // Ending the job does not change the door state: it stays at closing until the doors are
  // operated again, and that next call settles it as closed.
  const Before closingEnded{{kDoorModeOpenNow, kDoorModeClose}, false, kDoorClosing};
  const Before closedAtRest{{kDoorModeCloseNow}, false, kDoorClosed};
  const struct {
    const char* what;
    // A reference, so the Before objects above must outlive this table.
    const Before& before;
    bool visible;
    int32_t lod, mode;
    int32_t state, cut, x;
  } cases[] = {
      {"seen doors close with the animation", openAtRest, true, 0, kDoorModeClose, kDoorClosing,
       601, -125},
      {"mode 3 closes seen doors at once", openAtRest, true, 0, kDoorModeCloseNow, kDoorClosed,
       603, 0},
      {"doors no camera sees close at once", openAtRest, false, 0, kDoorModeClose, kDoorClosed,
       603, 0},
      {"doors drawn at a lower detail close at once", openAtRest, true, 1, kDoorModeClose,
       kDoorClosed, 603, 0},
      {"mode 1 leaves a running door job alone", openingRunning, true, 0, kDoorModeClose,
       kDoorOpening, 600, 0},
      {"mode 3 closes over a running door job", openingRunning, true, 0, kDoorModeCloseNow,
       kDoorClosed, 603, 0},
      {"a closing that has ended closes", closingEnded, true, 0, kDoorModeClose, kDoorClosed, 603,
       0},
      {"mode 1 leaves closed doors alone", closedAtRest, true, 0, kDoorModeClose, kDoorClosed,
       603, 0},
      {"mode 3 on closed doors keeps them closed", closedAtRest, true, 0, kDoorModeCloseNow,
       kDoorClosed, 603, 0},
  };
  // Each case gets its own dock and doorway, so door state and jobs do not carry over from the
  // case before.
  for (const auto& c : cases) {
    const auto [dock, doorway, part, d] = DockWithDoorway();
    // With running set, the jobs are stopped except the last one; without it, that one is stopped
    // too.
    for (size_t i = 0; i < c.before.modes.size(); ++i) {
      SA_OperateHangarDoors(state_, dock, c.before.modes[i]);
      if (!c.before.running || i + 1 < c.before.modes.size())
        b3d::jobs::J3D_JobStop(*state_.b3d, *part);
    }
    ASSERT_EQ(d->doorState, c.before.state) << c.what << ": the state before";
    // Sight and detail are changed after the preparation, since hidden or less detailed doors
    // would have closed at once there and never reached the closing state.
    if (!c.visible) doorway->flags &= ~b3d::kInstVisible;
    doorway->lod = c.lod;
    SA_OperateHangarDoors(state_, dock, c.mode);
    EXPECT_EQ(d->doorState, c.state) << c.what;
    EXPECT_EQ(part->job.cutId, c.cut) << c.what;
    // Tells an animated close from an immediate one: cut 601 starts the leaf at the open place, x
    // -125, while 603 puts it at x 0 straight away.
    EXPECT_EQ(part->position.x, c.x) << c.what << ": where the leaf stands";
  }
}

TEST_F(Hangars, PlatformsAndInteriors) {
  ASSERT_NE(Cut(4300,
                "VER:1;\n"
                "P1;B874;\n{10;20;30;0.25;0;0;0;0;}\n"
                "P2;B10392;\n{1;2;3;0.25;0;0;0;0;}\n"
                "P3;B874;\n{40;50;60;0;0;0;0;0;}\n"),
            nullptr);
  tables_.records[kMainStation][0].cutOnly.cut = 4300;
  EXPECT_EQ(SA_GetInnerTypeNumPlatforms(state_, 0), 2);
  EXPECT_EQ(SA_GetInnerTypeNumContainer(state_, 0), 1);
  Vec3 pos{}, angles{};
  // Platforms are counted apart from other paths: index 1 is path 3, because path 2 is a
  // container.
  ASSERT_TRUE(SA_GetInnerTypePlatformPos(state_, 0, 1, &pos));
  EXPECT_EQ(pos, (Vec3{40, 50, 60}));
  EXPECT_FALSE(SA_GetInnerTypePlatformPos(state_, 0, 2, &pos));
  ASSERT_TRUE(SA_GetInnerTypeContainerPosAndRot(state_, 0, 0, &pos, &angles));
  EXPECT_EQ(pos, (Vec3{1, 2, 3}));
  // The key's 0.25 is a quarter turn, and 65536 / 4 = 16384.
  EXPECT_NEAR(angles[0], 16384, 2);
  EXPECT_EQ(SA_GetInnerTypeNumPlatforms(state_, 130), 0) << "no interior";

  SpaceObject* station = InSector(kMainDock, 0);
  // Landing reads the platforms from the object's own cut, so a dock carrying cut 4300 serves as
  // the station here.
  station->cutId = 4300;
  station->inst->position = {1000, 0, 0};
  SpaceObject* ship = InSector(kMainShip, 0);
  ASSERT_EQ(SA_LandObjectOnPlatform(state_, ship, station, 0), 1);
  // The platform's key is added to the station's position: 1000 + 10 on x, with y and z taken from
  // the key.
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{1010, 20, 30}));
  EXPECT_NEAR(ship->angles[0], 16384, 2);
  EXPECT_EQ(SA_LandObjectOnPlatform(state_, ship, station, 2), 0);
}

TEST_F(Hangars, SafePlacesGiveUpWithoutOverflowing) {
  SpaceObject* blocker = InSector(kMainAsteroid, 0, 2000000000);
  (void)blocker;
  // The two radii add up to 3000000000, more than an int32_t holds, so an overlap test summing
  // them in 32 bits would wrap and could report a free place.
  SpaceObject* o = InSector(kMainShip, 0, 1000000000);
  EXPECT_EQ(SA_PlaceSafely(0, 0, 0, o), 0) << "twenty doublings, each within range";
  SpaceObject* lone = Make(kMainShip, 0);
  SectorObject* empty = MakeSector();
  ASSERT_EQ(SA_PutIntoSector(state_, lone, empty), 1);
  // Nothing else is in this sector, so the first try succeeds and the object lands exactly on the
  // requested point, with no random shift.
  EXPECT_EQ(SA_PlaceSafely(5, 6, 7, lone), 1);
  EXPECT_EQ(SA_ObjectPos(lone), (Vec3{5, 6, 7}));
}

TEST_F(Hangars, WarpOutSlots) {
  SpaceObject* gate = InSector(kMainGate, 0);
  auto* g = ExtAs<GateExt>(gate);
  SpaceObject* holder = InSector(kMainShip, 0);
  // Fills the player's seventh slot as well, so no slot of the gate is free at the start.
  for (int i = 0; i < 7; ++i) {
    g->slotObject[static_cast<size_t>(i)] = holder;
    g->slotHold[static_cast<size_t>(i)] = 60000;
  }
  EXPECT_EQ(SA_IsWarpOutSlotAvailable(state_, gate), 0);
  // Slot 5 is the last of the six that count, and a hold equal to the clock has run out.
  g->slotHold[5] = 50000;
  EXPECT_EQ(SA_IsWarpOutSlotAvailable(state_, gate), 1);
  // A ship has no warp slots, so the answer is 0 rather than a read of gate fields it does not
  // have.
  EXPECT_EQ(SA_IsWarpOutSlotAvailable(state_, holder), 0);
}

}  // namespace
}  // namespace space
