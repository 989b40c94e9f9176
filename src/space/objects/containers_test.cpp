/*
 * Checks the moves, deaths, purges, reference clearing and child searches of the object tree on a
 * small world with one sector. The fixture redirects the waiter and cockpit hooks of `state_` into
 * vectors, so a test can compare who was answered, with what and in which order. A test builds
 * objects, links them by hand through their extension fields, calls the tree function and then
 * reads container pointers, child lists and the linked fields. Objects that may be freed by the
 * call are looked up afterwards by an id copied before it.
 */
#include "space/objects/containers.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "b3d/scene/scene.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

using Answer = std::tuple<int32_t, int32_t, int32_t>;  // engine, cookie, value

// Replaces two callbacks of the state by recorders; the vectors they fill belong to the fixture
// and live as long as the test that reads them.
class Containers : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    // The hook receives its vector through the context pointer, so the lambda captures nothing.
    // Answers are appended, which lets the tests compare order as well as content.
    state_.waiters.context = &answers_;
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t value) {
      static_cast<std::vector<Answer>*>(c)->emplace_back(engine, cookie, value);
    };
    state_.cockpit.context = &cockpitForgot_;
    state_.cockpit.clearObjectRefs = [](void* c, SpaceObject* o) {
      static_cast<std::vector<SpaceObject*>*>(c)->push_back(o);
    };
    sector_ = MakeSector();
    // Gives the sector a scene of its own to compare with: an instance in space must point at it,
    // one inside a ship at none.
    sector_->spaceScene = b3d::B3D_SceneAlloc(*b3d::B3DEngineInstance());
  }

  // Copies the child list in list order, so that one comparison covers members, order and count.
  static std::vector<SpaceObject*> Children(const SpaceObject* c) {
    std::vector<SpaceObject*> out;
    const foundation::ListHead* list = ChildrenOf(c);
    // The end of the list is recognised by isEnd, not by a null pointer; an empty list ends at the
    // first test and gives an empty vector.
    for (const foundation::ListNode* n = list->first.next; !foundation::ListHead::isEnd(n);
         n = n->next)
      out.push_back(ObjectOfNode(const_cast<foundation::ListNode*>(n)));
    return out;
  }

  std::vector<Answer> answers_;
  std::vector<SpaceObject*> cockpitForgot_;
};

// Each refused move must return 0 and leave the object's container pointer as it was.
TEST_F(Containers, MovesThatWouldBreakTheTreeAreRefused) {
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* inner = Make(kMainShip, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, inner, carrier), 1);
  SpaceObject* laser = Make(kMainLaser, 0);
  SectorObject* other = MakeSector();
  struct Case {
    const char* what;
    SpaceObject* o;
    SpaceObject* c;
  } cases[] = {
      {"into itself", carrier, carrier},
      {"into a laser, which holds nothing", inner, laser},
      {"into its own child", carrier, inner},
      {"a sector into a ship", other, carrier},
      {"a sector into a sector", other, sector_},
      {"no object", nullptr, carrier},
      {"no container", inner, nullptr},
  };
  for (const Case& c : cases) {
    // The expected container differs from case to case: the carrier sits in the sector, `inner` in
    // the carrier and the second sector in nothing. It is therefore read just before the call.
    SpaceObject* before = c.o != nullptr ? c.o->container : nullptr;
    EXPECT_EQ(SA_MoveIntoContainer(state_, c.o, c.c), 0) << c.what;
    if (c.o != nullptr) {
      EXPECT_EQ(c.o->container, before) << c.what;
    }
  }
  // Looks at the tree once more after the whole table: a refusal that had already unlinked or
  // relinked something would show in the child list even where the pointer looks right.
  EXPECT_EQ(inner->container, carrier);
  EXPECT_EQ(Children(carrier), std::vector<SpaceObject*>{inner});
  EXPECT_EQ(carrier->container, sector_);
}

// Containers nest at most kMaxContainerDepth deep: every walk down the
// tree stays bounded, and a saved game holds no tree its reader refuses.
TEST_F(Containers, ContainersNestNoDeeperThanTheLimit) {
  // The indices 61, 62 and 64 below are worked out for this limit, so a changed constant stops the
  // test here first.
  ASSERT_EQ(kMaxContainerDepth, 64);
  // A chain of carriers, the first in the sector: the last sits in 64
  // containers.
  std::vector<SpaceObject*> chain{InSector(kMainShip, 1)};
  // chain[0] sits in one container, the sector, and chain[i] in i + 1 of them; the last one,
  // chain[63], thus sits in 64.
  for (int i = 1; i < 64; ++i) {
    SpaceObject* next = Make(kMainShip, 1);
    ASSERT_EQ(SA_MoveIntoContainer(state_, next, chain.back()), 1) << i;
    chain.push_back(next);
  }
  SpaceObject* more = Make(kMainShip, 1);
  EXPECT_EQ(SA_MoveIntoContainer(state_, more, chain.back()), 0) << "a 65th level";
  EXPECT_EQ(more->container, nullptr);
  // A ship holding a fighter cannot go where the fighter would be 65 deep.
  SpaceObject* fighter = Make(kMainShip, 0);
  // `more` is in no container yet, so the fighter is only one level deep and this move is allowed.
  ASSERT_EQ(SA_MoveIntoContainer(state_, fighter, more), 1);
  // chain[62] sits in 63 containers. `more` would fit there with 64, but the fighter inside it
  // would reach 65, so the depth of the moved tree has to count, not just that of its root. Under
  // chain[61] the two come to 63 and 64.
  EXPECT_EQ(SA_MoveIntoContainer(state_, more, chain[62]), 0);
  EXPECT_EQ(SA_MoveIntoContainer(state_, more, chain[61]), 1);
  EXPECT_EQ(fighter->container, more);
}

TEST_F(Containers, PutIntoSectorNeedsASectorAndKeepsAnObjectAlreadyThere) {
  SpaceObject* ship = Make(kMainShip, 0);
  SpaceObject* dock = Make(kMainDock, 0);
  SectorObject* other = MakeSector();
  EXPECT_EQ(SA_PutIntoSector(state_, ship, dock), 0) << "a dock has no space";
  EXPECT_EQ(SA_PutIntoSector(state_, other, sector_), 0) << "no sector in a sector";
  EXPECT_EQ(other->container, nullptr);
  // The clock and the glide get values that differ from the expected ones, so the checks prove
  // that entering space stamps `created` with the current time and zeroes the glide.
  SetTime(500);
  ship->glide = {5, 6, 7};
  ASSERT_EQ(SA_PutIntoSector(state_, ship, sector_), 1);
  EXPECT_EQ(ship->container, sector_);
  EXPECT_EQ(ship->created, 500);
  EXPECT_EQ(ship->glide, Vec3{});
  EXPECT_EQ(ship->inst->scene, sector_->spaceScene);
  // A second entry that did the work again would write 900 and clear the new glide; both must
  // survive although the answer is still 1.
  SetTime(900);
  ship->glide = {1, 1, 1};
  EXPECT_EQ(SA_PutIntoSector(state_, ship, sector_), 1);
  EXPECT_EQ(ship->created, 500) << "already there: nothing changes";
  EXPECT_EQ(ship->glide, (Vec3{1, 1, 1}));
}

// Moving a ship out of space clears what points at it, except for the shooter fields, which still
// name it afterwards.
TEST_F(Containers, LeavingSpaceDropsReferencesButKeepsShooters) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* bullet = InSector(kMainBullet, 0);
  SpaceObject* missile = InSector(kMainMissile, 0);
  SpaceObject* hunter = InSector(kMainShip, 0);
  // The bullet and the missile each hold two references to the same ship, one as shooter and one
  // as hit object or target, so the test can tell that fields are cleared by their role and not by
  // their holder.
  ExtAs<BulletExt>(bullet)->shooter = ship;
  ExtAs<BulletExt>(bullet)->hitObject = ship;
  ExtAs<MissileExt>(missile)->shooter = ship;
  ExtAs<MissileExt>(missile)->target = ship;
  ExtAs<ShipExt>(hunter)->commandTarget = ship;
  ASSERT_EQ(SA_MoveIntoContainer(state_, ship, carrier), 1);
  EXPECT_EQ(ship->inst->scene, nullptr) << "inside a ship the instance is in no scene";
  EXPECT_EQ(ExtAs<BulletExt>(bullet)->shooter, ship);
  EXPECT_EQ(ExtAs<BulletExt>(bullet)->hitObject, nullptr);
  EXPECT_EQ(ExtAs<MissileExt>(missile)->shooter, ship);
  EXPECT_EQ(ExtAs<MissileExt>(missile)->target, nullptr);
  EXPECT_EQ(ExtAs<ShipExt>(hunter)->commandTarget, nullptr);
  // The cockpit hook must be called exactly once for the moved ship, and not for the carrier that
  // takes it in.
  EXPECT_EQ(cockpitForgot_, std::vector<SpaceObject*>{ship});
}

TEST_F(Containers, ALaserNeedsAFreeMountOfTheShipsBody) {
  // Reports two laser mounts and one cockpit whatever body is asked for.
  state_.typeSources.bodyMounts = [](void*, int32_t, int32_t* lasers, int32_t* cockpits) {
    *lasers = 2;
    *cockpits = 1;
    return true;
  };
  SpaceObject* ship = InSector(kMainShip, 0);
  EXPECT_EQ(SA_MoveIntoContainer(state_, Make(kMainLaser, 0), ship), 1);
  // The shield goes in between the lasers to show that it uses up no laser mount: the second laser
  // still fits, the third does not, and the ship ends with three children.
  EXPECT_EQ(SA_MoveIntoContainer(state_, Make(kMainShield, 0), ship), 1);
  EXPECT_EQ(SA_MoveIntoContainer(state_, Make(kMainLaser, 1), ship), 1);
  SpaceObject* third = Make(kMainLaser, 0);
  EXPECT_EQ(SA_MoveIntoContainer(state_, third, ship), 0);
  EXPECT_EQ(third->container, nullptr);
  EXPECT_EQ(Children(ship).size(), 3u);
}

TEST_F(Containers, AShipCapturingCompletesWhenTheObjectArrives) {
  SpaceObject* ship = InSector(kMainShip, 0);
  // The arrival of the object is what ends this command: the ship falls back to idle and its
  // waiter is told 1, which is kResultDone.
  ExtAs<ShipExt>(ship)->courseType = kCourseCapture;
  ship->waiterEngine = 1;
  ship->waiterCookie = 41;
  ASSERT_EQ(SA_MoveIntoContainer(state_, InSector(kMainWareFirst, 0), ship), 1);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->courseType, kCourseIdle);
  EXPECT_EQ(answers_, (std::vector<Answer>{{1, 41, 1}}));
}

TEST_F(Containers, DestroyingACarrierAnswersEveryWaiterWith8AndFreesTheShipsInside) {
  // The ship type gets one turret, while waiters are set on turrets 0 and 1 below. Only turret 0
  // lies within the type's count, so cookie 13 must not appear among the answers.
  tables_.records[kMainShip][0].ship.turretCount = 1;
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* a = Make(kMainShip, 0);
  SpaceObject* b = Make(kMainShip, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, a, carrier), 1);
  ASSERT_EQ(SA_MoveIntoContainer(state_, b, carrier), 1);
  carrier->waiterEngine = 1;
  carrier->waiterCookie = 10;
  a->waiterEngine = 1;
  a->waiterCookie = 11;
  ExtAs<ShipExt>(b)->turrets[0].waiterEngine = 4;
  ExtAs<ShipExt>(b)->turrets[0].waiterCookie = 12;
  ExtAs<ShipExt>(b)->turrets[1].waiterEngine = 4;
  ExtAs<ShipExt>(b)->turrets[1].waiterCookie = 13;
  SpaceObject* watcher = InSector(kMainShip, 0);
  ExtAs<ShipExt>(watcher)->commandTarget = b;
  // The records are gone after the call, so the ids are copied while they can still be read.
  const int32_t ids[] = {carrier->id, a->id, b->id};
  SA_FreeObject(state_, carrier);
  // The order is part of the check: the carrier's own waiter is answered before those of the ships
  // inside, and these follow in the order they were put in.
  EXPECT_EQ(answers_, (std::vector<Answer>{{1, 10, 8}, {1, 11, 8}, {4, 12, 8}}))
      << "turret waiters answer for the one turret the type has";
  for (int32_t id : ids) EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr) << id;
  EXPECT_EQ(ExtAs<ShipExt>(watcher)->commandTarget, nullptr);
  EXPECT_EQ(Children(sector_), std::vector<SpaceObject*>{watcher});
}

TEST_F(Containers, PurgeFreesDeadChildrenAndClearsThePlayerObject) {
  SpaceObject* player = InSector(kMainShip, 0);
  SpaceObject* alive = InSector(kMainShip, 0);
  SpaceObject* dock = InSector(kMainDock, 0);
  SpaceObject* docked = Make(kMainShip, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, docked, dock), 1);
  state_.playerObject = player;
  // The flag is set directly instead of through SA_MarkDeadAndForget, so nothing has been
  // forgotten yet and the purge itself has to clear `playerObject`.
  player->flags |= kObjectDead;
  docked->flags |= kObjectDead;
  const int32_t playerId = player->id, dockedId = docked->id;
  // The dock is alive and stays, yet the dead ship in it has to go: the purge must also descend
  // into children it keeps.
  SA_PurgeDeadObjects(state_, *sector_);
  EXPECT_EQ(state_.playerObject, nullptr);
  EXPECT_EQ(SA_GetObjectByID(state_, playerId), nullptr);
  EXPECT_EQ(SA_GetObjectByID(state_, dockedId), nullptr) << "dead objects deeper down go too";
  EXPECT_EQ(Children(sector_), (std::vector<SpaceObject*>{alive, dock}));
  EXPECT_TRUE(Children(dock).empty());
}

TEST_F(Containers, FreeingWhileSteppingOnlyMarksTheObjectDead) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* hunter = InSector(kMainShip, 0);
  ExtAs<ShipExt>(hunter)->commandTarget = ship;
  // A nonzero `stepping` makes SA_FreeObject put off the freeing; it is set back to 0 before the
  // purge, as after a finished step.
  state_.stepping = 1;
  SA_FreeObject(state_, ship);
  state_.stepping = 0;
  // Reading ship->id is allowed here only because the record still exists.
  ASSERT_EQ(SA_GetObjectByID(state_, ship->id), ship) << "the record waits for the purge";
  EXPECT_NE(ship->flags & kObjectDead, 0u);
  EXPECT_EQ(ExtAs<ShipExt>(hunter)->commandTarget, nullptr) << "forgotten at once";
  SA_PurgeDeadObjects(state_, *sector_);
  EXPECT_EQ(Children(sector_), std::vector<SpaceObject*>{hunter});
}

TEST_F(Containers, ForgettingClearsEveryKindOfReference) {
  SpaceObject* v = InSector(kMainShip, 0);
  SpaceObject* rider = InSector(kMainShip, 0);
  rider->carrier = v;
  rider->flags |= kObjectOnCarrier;
  SpaceObject* camera = InSector(kMainCamera, 0);
  ExtAs<CameraExt>(camera)->defaultObject = v;
  ExtAs<CameraExt>(camera)->follow = v;
  SpaceObject* gate = InSector(kMainGate, 0);
  // A slot other than the first, so that clearing index 0 alone would fail; obstacles[2] and
  // turrets[4] below serve the same end.
  ExtAs<GateExt>(gate)->slotObject[3] = v;
  SpaceObject* laser = InSector(kMainLaser, 0);
  ExtAs<LaserExt>(laser)->lastBullet = v;
  SpaceObject* dock = InSector(kMainDock, 0);
  SpaceObject* docked = Make(kMainShip, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, docked, dock), 1);
  auto* dockedShip = ExtAs<ShipExt>(docked);
  dockedShip->commandTarget = v;
  dockedShip->obstacles[2] = v;
  dockedShip->turrets[4].target = v;
  // With false no reference is spared, as for an object that dies; the test of leaving space
  // covers the move.
  SA_ForgetObject(state_, v, false);
  EXPECT_EQ(rider->carrier, nullptr);
  EXPECT_EQ(rider->flags & kObjectOnCarrier, 0u);
  EXPECT_EQ(ExtAs<CameraExt>(camera)->defaultObject, nullptr);
  EXPECT_EQ(ExtAs<CameraExt>(camera)->follow, nullptr);
  EXPECT_EQ(ExtAs<GateExt>(gate)->slotObject[3], nullptr);
  EXPECT_EQ(ExtAs<LaserExt>(laser)->lastBullet, nullptr);
  EXPECT_EQ(dockedShip->commandTarget, nullptr) << "ships inside stations forget too";
  EXPECT_EQ(dockedShip->obstacles[2], nullptr);
  EXPECT_EQ(dockedShip->turrets[4].target, nullptr);
}

// A reference is cleared wherever its holder is: in another sector, among
// the free objects, inside a ship; and a holder that goes first takes its
// references with it, so the later death touches nothing freed.
TEST_F(Containers, ForgettingReachesHoldersAnywhereAndHoldersThatWentFirst) {
  SpaceObject* v = InSector(kMainShip, 0);
  SectorObject* elsewhere = MakeSector();
  SpaceObject* far = Make(kMainShip, 0);
  ASSERT_EQ(SA_PutIntoSector(state_, far, elsewhere), 1);
  SpaceObject* loose = Make(kMainMissile, 0);  // among the free objects
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* inside = Make(kMainShip, 0);
  ASSERT_EQ(SA_MoveIntoContainer(state_, inside, carrier), 1);
  SpaceObject* gone = InSector(kMainShip, 0);
  ExtAs<ShipExt>(far)->commandTarget = v;
  ExtAs<MissileExt>(loose)->target = v;
  ExtAs<ShipExt>(inside)->obstacles[0] = v;
  ExtAs<ShipExt>(gone)->turrets[0].target = v;
  // The holder must go before the object it points at. If its turret target were still listed with
  // `v`, clearing that entry would write into a freed record.
  SA_FreeObject(state_, gone);
  SA_FreeObject(state_, v);
  EXPECT_EQ(ExtAs<ShipExt>(far)->commandTarget, nullptr) << "another sector";
  EXPECT_EQ(ExtAs<MissileExt>(loose)->target, nullptr) << "a free object";
  EXPECT_EQ(ExtAs<ShipExt>(inside)->obstacles[0], nullptr) << "inside a ship";
}

// A rider's second instance is its carrier's mount: when the carrier goes
// first (destroyed, or moved off so that the rider loses it), the rider
// drops the mount instead of freeing it again later (AddressSanitizer).
TEST_F(Containers, ARiderDropsItsCarriersMountWhenTheCarrierGoes) {
  for (const bool destroyed : {true, false}) {
    SpaceObject* carrier = InSector(kMainShip, 0);
    SpaceObject* rider = InSector(kMainShip, 0);
    b3d::B3DInst* mount = b3d::B3D_InstAlloc(*state_.b3d);
    // The mount hangs below the carrier's instance, while `rider->inst2` is a second pointer to it
    // that owns nothing.
    b3d::B3D_InstAddToInst(*state_.b3d, mount, carrier->inst);
    rider->carrier = carrier;
    rider->flags |= kObjectOnCarrier;
    rider->inst2 = mount;
    SpaceObject* station = InSector(kMainDock, 0);
    if (destroyed) {
      SA_FreeObject(state_, carrier);
    } else {
      ASSERT_EQ(SA_MoveIntoContainer(state_, carrier, station), 1);
    }
    EXPECT_EQ(rider->carrier, nullptr) << (destroyed ? "destroyed" : "moved");
    EXPECT_EQ(rider->flags & kObjectOnCarrier, 0u);
    EXPECT_EQ(rider->inst2, nullptr) << "the mount was the carrier's";
    SA_FreeObject(state_, rider);
    // The station goes with whatever it holds, so in the second round it takes the moved carrier
    // along and leaves the sector empty.
    SA_FreeObject(state_, station);
  }
}

TEST_F(Containers, ChildSearchesContinueAfterAPreviousChild) {
  SpaceObject* a = InSector(kMainShip, 0);
  SpaceObject* dock = InSector(kMainDock, 0);
  SpaceObject* b = InSector(kMainShip, 2);
  SpaceObject* c = InSector(kMainShip, 0);
  SpaceObject* outsider = Make(kMainShip, 0);
  EXPECT_EQ(SA_FindChildByMainType(sector_, nullptr, kMainShip), a);
  // The sector's children are a, dock, b, c in the order they were made. After `a` the search
  // passes over the dock and finds `b`; after `c`, the last one, nothing is left.
  EXPECT_EQ(SA_FindChildByMainType(sector_, a, kMainShip), b);
  EXPECT_EQ(SA_FindChildByMainType(sector_, c, kMainShip), nullptr);
  EXPECT_EQ(SA_FindChildByMainType(sector_, outsider, kMainShip), a)
      << "a previous result elsewhere starts from the beginning";
  EXPECT_EQ(SA_FindChildByMainType(sector_, nullptr, kMainDock), dock);
  EXPECT_EQ(SA_FindChildByType(sector_, nullptr, kMainShip, 2), b);
  // With a sub type the search also passes over `b`, which has sub type 2, and arrives at `c`.
  EXPECT_EQ(SA_FindChildByType(sector_, a, kMainShip, 0), c);
  EXPECT_EQ(SA_FindChildByMainType(dock, nullptr, kMainShip), nullptr);
  EXPECT_EQ(SA_FindChildByMainType(a, nullptr, kMainShip), nullptr) << "an empty container";
  // Only `b` gets a cut, path 3 and custom value 7. The searches by path index and by group can
  // answer from the instance alone, the one by body needs the cut itself.
  b->inst->job.cutId = 4300;
  b->inst->job.pathIndex = 3;
  b->inst->job.custom = 7;
  EXPECT_EQ(SA_FindChildByPathSerial(sector_, nullptr, 3), b);
  EXPECT_EQ(SA_FindChildByPathSerial(sector_, nullptr, 0), nullptr)
      << "objects playing no cut have no path";
  EXPECT_EQ(SA_FindChildByPathClass(sector_, nullptr, 7), b);
  EXPECT_EQ(SA_FindChildByPathBody(state_, sector_, nullptr, 10), nullptr) << "cut 4300 is missing";
}

}  // namespace
}  // namespace space
