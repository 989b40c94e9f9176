/*
 * Tests how sub-instances are built under an object, marked with roles and refreshed, with the
 * engine hooks replaced by recorders. Cuts are written as text inside the tests and read in under
 * a number, which the code under test then uses to find them, so a cut has to be read before the
 * call that needs it. The hooks write to two fixture members, one for boxes, jobs and body sounds,
 * the other for played sounds. The checks compare those records with the flags, roles and child
 * order left on the instances.
 */
#include "space/objects/cut_instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/scene/scene.h"
#include "space/record/body_tables.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class CutInstances : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    // The lambdas capture nothing, so each hook reaches its recorder through the context pointer.
    // Assigning a fresh Calls to calls_ clears the record in place and leaves this pointer valid.
    state_.bodies.context = &calls_;
    state_.bodies.makeCollisionModel = [](void* c, b3d::B3DInst* inst, CollisionShape shape,
                                          int32_t, int32_t, int32_t) {
      // The hook marks the instance as modelled itself. Only box shapes raise the count, so a
      // model of another shape would not show in boxes.
      inst->flags |= b3d::kInstCollisionModel;
      static_cast<Calls*>(c)->boxes += shape == CollisionShape::Box ? 1 : 0;
    };
    state_.bodies.startJob = [](void* c, b3d::B3DInst* inst) {
      inst->job.flags |= b3d::kJobRunning;
      ++static_cast<Calls*>(c)->jobs;
    };
    state_.bodies.setBodySound = [](void* c, b3d::B3DInst*, int32_t sound, int32_t) {
      static_cast<Calls*>(c)->sounds.push_back(sound);
    };
    state_.sounds.context = &played_;
    state_.sounds.playAtInst = [](void* c, b3d::B3DInst*, int32_t id) {
      static_cast<std::vector<int32_t>*>(c)->push_back(id);
    };
  }
  b3d::J3DCut* Cut(int32_t id, const std::string& text) {
    return b3d::J3D_ReadCutText(*state_.b3d, id, text.c_str(), text.size());
  }
  // Without a parent the instance hangs under no object, which suits the tests that call a
  // function on a bare instance.
  b3d::B3DInst* NewInst(int32_t body, b3d::B3DInst* parent = nullptr) {
    b3d::B3DInst* inst = b3d::B3D_InstAlloc(*state_.b3d);
    foundation::MatrixIdentity(inst->rotation);
    inst->bodyId = body;
    if (parent != nullptr) b3d::B3D_InstAddToInst(*state_.b3d, inst, parent);
    return inst;
  }
  static std::vector<b3d::B3DInst*> Children(b3d::B3DInst* inst) {
    std::vector<b3d::B3DInst*> out;
    // The cast takes the list node's address as the instance's address, so it holds only while
    // that node is the first thing in B3DInst. The result keeps list order, and the tests index
    // into it.
    for (foundation::ListNode* n = inst->children.head(); !foundation::ListHead::isEnd(n); n = n->next)
      out.push_back(reinterpret_cast<b3d::B3DInst*>(n));
    return out;
  }

  struct Calls {
    int boxes = 0, jobs = 0;
    std::vector<int32_t> sounds;
  } calls_;
  std::vector<int32_t> played_;
};

// P1 has the parent's own body 10, so it makes no child; its offset (100, 200, 300) is negated
// into the cut's base instead, which puts that path at the parent's origin. P2 names P1 as father
// and so hangs directly under the ship. Path indices count from 0, so P2 carries index 1. P7 names
// father 99, which the cut lacks, and still gets built.
TEST_F(CutInstances, APathOnTheParentsOwnBodyMovesTheCutsBase) {
  ASSERT_NE(Cut(901,
                "VER:1;\n"
                "P1;B10;\n{100;200;300;0;0;0;0;0;}\n"
                "P2;B20;F1;\n{0;0;0;0;0;0;0;0;}\n"
                "P3;B-2;\n{0;0;0;0;0;0;0;0;}\n"
                "P4;B10392;\n{0;0;0;0;0;0;0;0;}\n"
                "P5;B905;C5;\n{0;0;0;0;0;0;0;0;}\n"
                "P6;B-1;\n{0;0;0;0;0;0;0;0;}\n"
                "P7;B78;F99;\n{0;0;0;0;0;0;0;0;}\n"),
            nullptr);
  SpaceObject* ship = Make(kMainShip, 0);
  ship->inst->bodyId = 10;
  // Cleared after Make so that the job and box counts below cover the build alone.
  calls_ = Calls{};
  ASSERT_EQ(SA_BuildCutInstances(state_, 901, ship->inst, ship), ship->inst);
  b3d::J3DCut* cut = b3d::B3D_FindCut(*state_.b3d, 901);
  EXPECT_EQ(cut->position, (foundation::Vector3{-100, -200, -300}))
      << "the path lies at the parent's origin";
  EXPECT_NE(cut->flags & b3d::kCutPlaced, 0);
  EXPECT_EQ(ship->inst->job.pathIndex, 0);
  const std::vector<b3d::B3DInst*> parts = Children(ship->inst);
  ASSERT_EQ(parts.size(), 4u) << "part, light, jet and the orphan; none for 10392 or -1";
  EXPECT_EQ(parts[0]->bodyId, 20) << "its father path is the parent itself";
  EXPECT_EQ(parts[0]->markerSpare, 1);
  EXPECT_EQ(parts[0]->job.pathIndex, 1);
  EXPECT_NE(parts[1]->flags & b3d::kInstLight, 0u);
  EXPECT_NE(parts[1]->flags & b3d::kInstPointLight, 0u);
  EXPECT_EQ(parts[2]->bodyId, 905);
  EXPECT_NE(parts[2]->flags2 & 1, 0u) << "an engine jet";
  EXPECT_EQ(parts[2]->scale[2].raw(), 327);
  EXPECT_EQ(parts[2]->ownerWord, 5) << "the path's custom value is its jet mask";
  EXPECT_EQ(parts[3]->bodyId, 78) << "a lost father leaves the part at the top";
  EXPECT_NE(parts[3]->flags & 0x4000, 0u);
  EXPECT_NE(ship->flags2 & 0x20, 0u);
  EXPECT_EQ(calls_.jobs, 4);
  EXPECT_EQ(calls_.boxes, 2) << "boxes for the part and the jet, none for a 2D body";
}

// Number 4444 was never read in and -1 names no cut. The empty child list shows that a failed
// build leaves the given parent untouched.
TEST_F(CutInstances, ACutThatDoesNotLoadGivesNothing) {
  SpaceObject* ship = Make(kMainShip, 0);
  EXPECT_EQ(SA_BuildCutInstances(state_, 4444, ship->inst, ship), nullptr);
  EXPECT_TRUE(ship->inst->children.empty());
  EXPECT_EQ(SA_BuildCutInstances(state_, -1, nullptr, nullptr), nullptr);
}

// Both parents find their own body in their cut: 71 in cut 603 and 106 in cut 4291. That path
// stands for the parent and makes no child. In cut 4291 it comes second, at (5, 6, 7), so the
// match does not depend on being first, and the base becomes (-5, -6, -7).
TEST_F(CutInstances, DoorwayAndTurretParts) {
  ASSERT_NE(Cut(603, "VER:1;\nP1;B71;\n{0;0;0;0;0;0;0;0;}\nP2;B30;\n{0;0;0;0;0;0;0;0;}\n"
                     "P3;B-1;\n{0;0;0;0;0;0;0;0;}\nP4;B31;\n{0;0;0;0;0;0;0;0;}\n"),
            nullptr);
  ASSERT_NE(Cut(4291, "VER:1;\nP1;B303;\n{0;0;0;0;0;0;0;0;}\nP2;B106;\n{5;6;7;0;0;0;0;0;}\n"),
            nullptr);
  b3d::B3DInst* door = NewInst(71);
  // Set beforehand so the check can see the bit leave the doorway, while the door part at index 1
  // ends up carrying it.
  door->flags |= 0x8000;
  SA_AddDoorwayParts(state_, door);
  EXPECT_EQ(door->markerSpare & 4, 4);
  EXPECT_EQ(door->flags & 0x8000, 0u);
  const auto doors = Children(door);
  ASSERT_EQ(doors.size(), 2u);
  EXPECT_EQ(doors[0]->bodyId, 30);
  EXPECT_EQ(doors[1]->markerSpare, 17);
  EXPECT_NE(doors[1]->flags & 0x8000, 0u);
  b3d::B3DInst* turret = NewInst(106);
  SA_AddTurretParts(state_, turret);
  EXPECT_EQ(turret->markerSpare & 8, 8);
  const auto parts = Children(turret);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->bodyId, 303);
  EXPECT_EQ(parts[0]->markerSpare, 9);
  EXPECT_EQ(b3d::B3D_FindCut(*state_.b3d, 4291)->position, (foundation::Vector3{-5, -6, -7}));
  b3d::B3DInst* plain = NewInst(91);  // a turret whose sub-cut does not load
  SA_AddTurretParts(state_, plain);
  EXPECT_TRUE(plain->children.empty());
  // Without a loaded cut the turret bit is not set either, so the mark goes only with parts that
  // were really looked up.
  EXPECT_EQ(plain->markerSpare, 0);
}

// Every instance starts with just 0x8000, so a row can show that bit being cleared. A zero in set
// or cleared makes that check pass for any flags; rows 905 and 12 therefore test only the lowest
// bit of flags2.
TEST_F(CutInstances, RoleFlagsByTable) {
  struct Case {
    int32_t body;
    uint32_t set, cleared, flags2;
  };
  const Case cases[] = {{78, 0x4000, 0, 0},        {590, 0x10000000, 0x8000, 0},
                        {354, 0x200, 0x8000, 0},   {10434, 0x20, 0x8000, 1},
                        {905, 0, 0, 1},            {12, 0, 0, 0}};
  for (const Case& c : cases) {
    b3d::B3DInst* inst = NewInst(c.body);
    inst->flags = 0x8000;
    SA_SetBodyRoleFlags(inst);
    EXPECT_EQ(inst->flags & c.set, c.set) << c.body;
    EXPECT_EQ(inst->flags & c.cleared, 0u) << c.body;
    EXPECT_EQ(inst->flags2 & 1, c.flags2) << c.body;
  }
}

TEST_F(CutInstances, AFactoryInGroup10ShowsItsPartsAsBody475) {
  SpaceObject* factory = Make(kMainFactory, 0);
  b3d::B3DInst* a = NewInst(425, factory->inst);
  b3d::B3DInst* b = NewInst(80, factory->inst);
  b3d::B3DInst* c = NewInst(12, factory->inst);
  // The bit is put on the whole tree first, so that its absence after entering group 10 proves it
  // was removed.
  b3d::B3D_InstTreeForEach(factory->inst, [](b3d::B3DInst* i, uint32_t) { i->flags2 |= 0x40; }, 0);
  SA_SetGroup(state_, factory, 10);
  EXPECT_EQ(factory->group, 10);
  EXPECT_EQ(a->bodyId, 475);
  EXPECT_EQ(b->bodyId, 475);
  EXPECT_EQ(c->bodyId, 12);
  for (b3d::B3DInst* i : {factory->inst.get(), a, b, c}) EXPECT_EQ(i->flags2 & 0x40, 0u);
  // Leaving group 10 restores the bit on the whole tree but not the bodies: 425 and 80 were
  // overwritten with 475.
  SA_SetGroup(state_, factory, 3);
  for (b3d::B3DInst* i : {factory->inst.get(), a, b, c}) EXPECT_NE(i->flags2 & 0x40, 0u);
  EXPECT_EQ(a->bodyId, 475) << "the parts keep body 475";
  SpaceObject* dock = Make(kMainDock, 0);
  b3d::B3DInst* d = NewInst(425, dock->inst);
  SA_SetGroup(state_, dock, 10);
  EXPECT_EQ(d->bodyId, 425) << "only factories swap";
}

// 901 is silent because the player is in the other sector, and 902 because its ship sits in a
// carrier, not directly in a sector. 903 sounds, as the carrier's sector has no such restriction.
// 904 sounds once the player has moved in.
TEST_F(CutInstances, ObjectSoundsAndHangars) {
  SectorObject* playerOnly = MakeSector(0);  // sounds only with the player inside
  SectorObject* other = MakeSector(1);
  SpaceObject* player = Make(kMainShip, 0);
  SpaceObject* ship = Make(kMainShip, 0);
  SpaceObject* carrier = Make(kMainShip, 1);
  SpaceObject* inHangar = Make(kMainShip, 0);
  PutInto(carrier, other);
  PutInto(inHangar, carrier);
  PutInto(player, other);
  PutInto(ship, playerOnly);
  state_.playerObject = player;
  SA_PlayObjectSound(state_, ship, 901);
  SA_PlayObjectSound(state_, inHangar, 902);
  SA_PlayObjectSound(state_, carrier, 903);
  PutInto(player, playerOnly);
  SA_PlayObjectSound(state_, ship, 904);
  // With no player object the restriction does not apply, so 905 sounds although the former player
  // ship is in the other sector.
  state_.playerObject = nullptr;
  PutInto(player, other);
  SA_PlayObjectSound(state_, ship, 905);
  EXPECT_EQ(played_, (std::vector<int32_t>{903, 904, 905}))
      << "nothing from a hangar, nothing far from the player in a player-only sector";
}

TEST_F(CutInstances, PlayerObjectOnAndOff) {
  SpaceObject* ship = Make(kMainShip, 0);
  state_.effectsOn = 1;
  SA_MakePlayerObject(state_, ship, true);
  EXPECT_EQ(ship->flags & 0x40002, 0x40002u);
  ASSERT_NE(ExtAs<ShipExt>(ship)->playerLight, nullptr);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->playerLight->lightColour[0] != 0, true);
  EXPECT_NE(ship->inst->flags3 & 0x8, 0u) << "its body sound is muted";
  EXPECT_EQ(state_.playerObject, ship);
  // Hidden by hand to show that switching the player off makes the ship's own body visible again.
  ship->inst->flags |= b3d::kInstInvisible;
  SA_MakePlayerObject(state_, ship, false);
  EXPECT_EQ(ship->flags & 2, 0u);
  EXPECT_EQ(ship->flags & 0x40000, 0x40000u) << "player control stays";
  EXPECT_EQ(ExtAs<ShipExt>(ship)->playerLight, nullptr);
  EXPECT_EQ(ship->inst->flags & b3d::kInstInvisible, 0u);
  EXPECT_EQ(ship->inst->flags3 & 0x8, 0u);
  EXPECT_EQ(state_.playerObject, nullptr);
}

TEST_F(CutInstances, CockpitsAndMountsOfShips) {
  SpaceObject* ship = Make(kMainShip, 0);
  EXPECT_EQ(SA_GetCockpitInst(state_, ship, 0), ship->inst) << "no cut: the ship itself";
  // Starts away from zero so the test can tell that the output is cleared even when the call
  // returns 0.
  Vec3 pos{1, 1, 1};
  EXPECT_EQ(SA_GetCockpitLocalPos(state_, ship, 0, &pos), 0) << "its body has no mount";
  EXPECT_EQ(pos, (Vec3{0, 0, 0}));
  Place(ship, 10, 20, 30);
  // A return of 0 does not mean the output is unusable: it reports the missing mount, while the
  // position falls back to the ship's. The local rotation returns 1 in the same situation.
  EXPECT_EQ(SA_GetCockpitPos(state_, ship, 0, &pos), 0);
  EXPECT_EQ(pos, (Vec3{10, 20, 30})) << "without a mount: the ship's position";
  foundation::Matrix3 m;
  EXPECT_EQ(SA_GetCockpitLocalRot(state_, ship, 0, &m), 1);
  EXPECT_EQ(SA_GetCockpitInst(state_, Make(kMainDock, 0), 0), nullptr) << "only ships";
  ship->cutId = 901;
  EXPECT_EQ(SA_GetCockpitInst(state_, ship, 7), nullptr) << "a cockpit the type lacks";
  EXPECT_EQ(SA_GetLaserMountInst(state_, ship, 0, 0), nullptr);
  EXPECT_EQ(SA_GetLaserMountInst(state_, ship, -1, 99), nullptr);
}

TEST_F(CutInstances, DisplayResetRefreshesSoundsAndModels) {
  tables_.records[kMainShip][0].ship.bodySound = 77;
  tables_.records[kMainShip][1].ship.bodySound = 78;
  SectorObject* sector = MakeSector();
  SpaceObject* carrier = Make(kMainShip, 1);
  SpaceObject* inside = Make(kMainShip, 0);
  PutInto(carrier, sector);
  PutInto(inside, carrier);
  calls_ = Calls{};
  SA_SetObjectBodySounds(state_, *sector);
  // The carrier is subtype 1 and the ship inside it subtype 0, so 78 before 77 shows a container
  // being handled ahead of its contents.
  EXPECT_EQ(calls_.sounds, (std::vector<int32_t>{78, 77})) << "containers recurse";
  calls_.boxes = 0;
  SA_SetupCollisionModels(state_, *sector);
  EXPECT_EQ(calls_.boxes, 2) << "none for the sector, a box each";
}

// Both children have a collision model, and only bit 0x4000 tells them apart, so having a model is
// not enough to get the race texture. The ship's race comes from its type's default, 1, which
// gives 910 here.
TEST_F(CutInstances, RaceTexturesGoToModelledParts) {
  tables_.records[kMainShip][0].ship.defaultRace = 1;
  SpaceObject* ship = Make(kMainShip, 0);
  b3d::B3DInst* part = NewInst(12, ship->inst);
  part->flags |= b3d::kInstCollisionModel;
  b3d::B3DInst* flat = NewInst(13, ship->inst);
  flat->flags |= b3d::kInstCollisionModel | 0x4000;
  SA_SetRaceTextures(state_, ship, ship->inst);
  EXPECT_EQ(part->texAnimValue, 910);
  EXPECT_EQ(flat->texAnimValue, 0) << "2D parts keep theirs";
}

}  // namespace
}  // namespace space
