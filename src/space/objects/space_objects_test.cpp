/*
 * Tests object creation against sample type tables, with the text and body hooks replaced by small
 * lambdas whose results can be worked out by hand. The fixture builds a 3D engine and a state for
 * each test, and Make creates an object through SA_AllocObject and looks it up again by its id.
 * The tests cover the values each main type starts with, bare and refused objects, sectors,
 * extensions, beams, the length of names and the lookup of extensions by kind.
 */
#include "space/objects/space_objects.h"

#include "space/space_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "b3d/records.h"
#include "shell/exit_game.h"
#include "space/record/type_tables_test_support.h"

namespace space {
namespace {

// A universe of the sample's tables, a headless 3D engine whose bodies
// have ten times their number as radius, and names "page:id".
class SpaceObjects : public ::testing::Test {
 protected:
  // The 3D engine comes first and the state after it; the hooks are installed last, on the
  // initialised state. The state keeps pointers to tables_ and lastText_, which live in the
  // fixture and so outlast each test body.
  void SetUp() override {
    tables_ = SampleUniverseTables();
    ASSERT_NE(b3d::B3D_Create(b3d::B3DHost{}), nullptr);
    ASSERT_EQ(SA_InitEngine(state_, nullptr), &state_);
    state_.types = &tables_;
    state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
      inst->bodyId = body;
      inst->radius = foundation::Units(body * 10);
    };
    state_.texts.context = &lastText_;
    // Writes into one shared string, so each call overwrites the text before it. This works
    // because an object copies its name as it is set.
    state_.texts.pageText = [](void* c, int32_t page, int32_t id) {
      auto* text = static_cast<std::string*>(c);
      *text = std::to_string(page) + ":" + std::to_string(id);
      return text->c_str();
    };
  }
  // The state goes before the engine is reset, as its objects refer to instances made by that
  // engine.
  void TearDown() override {
    SA_FreeState(state_, nullptr);
    b3d::ResetB3DForTests();
    shell::ResetExitState();
  }

  // A refused type has id 0, so callers check the returned pointer for null before using it.
  SpaceObject* Make(int32_t main, int32_t sub) {
    const int32_t id = SA_AllocObject(state_, main, sub);
    return SA_GetObjectByID(state_, id);
  }

  SpaceTypeTables tables_;
  SAState state_;
  std::string lastText_;
};

// Flags are the type's starting value plus 0x80000004, the two marks of a finished object. A
// bullet, for example, starts with 0x40004801 and ends with 0xC0004805.
TEST_F(SpaceObjects, EveryMainTypeGetsItsFlagsRadiusHullAndName) {
  struct Case {
    int32_t main, sub;
    uint32_t flags, flags2;
    int32_t radius, hull;
    const char* name;
    int32_t body;  // -2: no instance
  };
  // Radii are ten times the body number unless a type sets its own: gate body 330 gives 3300,
  // while the sun's body 31 is overridden by 110000000. The second ship differs from the first by
  // the container flag 0x100000, which its carrier class brings. The last row has a record but no
  // body, so its instance keeps body -1 and radius 0.
  const Case cases[] = {
      // A bolt reaches a tenth (6,553 / 65,536) of its speed of 400,000 a second.
      {0, 0, 0xC0004805, 0, 39996, 0, "17:1101", 100},
      {1, 1, 0x80000004, 0x80, 0, 0, "35:882", -2},
      {3, 0, 0x80000405, 0x80, 110000000, 10000000, "17:1201", 31},
      {4, 0, 0x80000805, 0x80, 2000, 10000000, "17:1301", 200},
      {5, 0, 0x80100004, 0x80, 300, 200000, "17:1401", 30},
      {6, 0, 0x80100004, 0x80, 2140, 200000, "17:1501", 214},
      {7, 0, 0x80000024, 0, 100, 1000, "17:1601", 10},
      {7, 1, 0x80100024, 0, 10, 20000, "17:1602", 1},
      {8, 0, 0x80000804, 0, 3000, 100, "17:1801", 300},
      {9, 0, 0x80000804, 0, 3100, 100, "17:1901", 310},
      {10, 0, 0x80004004, 0, 270, 45, "17:2001", 27},
      {11, 0, 0x80000804, 0, 3200, 100, "17:2101", 320},
      {16, 0, 0x80000804, 0, 3250, 100, "17:2601", 325},
      {17, 0, 0x80020804, 0x80, 3300, 500000, "17:2701", 330},
      {18, 0, 0x80100804, 0x80, 3400, 500000, "17:2801", 340},
      {19, 0, 0x80000C05, 0, 1740, 0, "35:16", 174},
      {20, 0, 0x80000804, 0, 3500, 100, "17:2901", 350},
      {21, 0, 0x80000405, 0x80, 3600, 0, "17:3001", 360},
      {22, 130, 0x80100805, 0x80, 8750, 10000000, "Unnamed Object", 875},
      {25, 0, 0x80000004, 0, 0, 0, "17:3101", -1},
  };
  for (const Case& c : cases) {
    SpaceObject* o = Make(c.main, c.sub);
    ASSERT_NE(o, nullptr) << "main type " << c.main;
    EXPECT_EQ(o->flags, c.flags) << "main type " << c.main;
    EXPECT_EQ(o->flags2, c.flags2) << "main type " << c.main;
    EXPECT_EQ(o->radius.value(), c.radius) << "main type " << c.main;
    EXPECT_EQ(o->mass.value(), c.radius) << "main type " << c.main;
    EXPECT_EQ(o->hull, c.hull) << "main type " << c.main;
    EXPECT_EQ(o->name, c.name) << "main type " << c.main;
    EXPECT_EQ(o->marker, kObjectMarker);
    EXPECT_EQ(o->group, -2);
    // A -2 in the table stands for a missing instance, which is not the same as -1, the number on
    // an instance that was given no body.
    if (c.body == -2) {
      EXPECT_EQ(o->inst, nullptr) << "main type " << c.main;
    } else {
      ASSERT_NE(o->inst, nullptr) << "main type " << c.main;
      EXPECT_EQ(o->inst->bodyId, c.body) << "main type " << c.main;
      EXPECT_NE(o->inst->flags2 & 0x40, 0u);
    }
  }
}

// Calls SA_CreateObject directly, which has no subtype check and so reaches the path where the
// type record stays null.
TEST_F(SpaceObjects, TypesWithoutATableAndDebris) {
  // Created as the engine does internally; the native refuses them.
  for (int32_t main : {2, 23, 24, 26, 27}) {
    EXPECT_EQ(SA_AllocObject(state_, main, 0), 0) << main;
    SpaceObject* o = NewObjectRecord(main);
    SA_CreateObject(state_, *o, TypeWord(main, main == 27 ? 500 : 0));
    EXPECT_EQ(o->ext, nullptr);
    EXPECT_EQ(o->name, "Unnamed Object");
    EXPECT_EQ(o->subType, 0);
    if (main == 27) {
      EXPECT_EQ(o->flags, 0x80000C05u);
      EXPECT_EQ(o->inst->bodyId, 500) << "a debris object's subtype is its body";
    }
  }
}

// A subtype passes through the low 16 bits of the type word and is read back as signed, so the
// negative values arrive unchanged and must fail the table lookup.
TEST_F(SpaceObjects, ASubtypeOutsideItsTableLeavesABareObjectForEveryMainType) {
  for (int32_t main = 0; main < kMainTypeCount; ++main) {
    const int32_t count = TypeCount(&tables_, main);
    // Main types without a table have no subtype that could be outside it.
    if (count == 0) continue;
    // Just below the table, just past its end, and the lowest value 16 bits can hold.
    for (int32_t sub : {-1, count, -32768}) {
      EXPECT_EQ(SA_AllocObject(state_, main, sub), 0) << main << "/" << sub;
      SpaceObject* o = NewObjectRecord(main);
      SA_CreateObject(state_, *o, TypeWord(main, sub));
      EXPECT_EQ(o->ext, nullptr) << main << "/" << sub;
      EXPECT_EQ(o->inst, nullptr) << main << "/" << sub;
      EXPECT_EQ(o->flags, 0u) << main << "/" << sub;
      EXPECT_NE(SA_GetObjectByID(state_, o->id), nullptr) << "still an object of the engine";
    }
  }
  // The first main type past the range and the last one before it.
  EXPECT_EQ(SA_AllocObject(state_, 28, 0), 0);
  EXPECT_EQ(SA_AllocObject(state_, -1, 0), 0);
}

// The same subtype 0 gives space flags 2 when made afresh and 0 when made under a given id.
TEST_F(SpaceObjects, SectorsAndGivenIds) {
  auto* home = static_cast<SectorObject*>(Make(kMainSector, 0));
  auto* other = static_cast<SectorObject*>(Make(kMainSector, 1));
  EXPECT_EQ(home->spaceFlags, 2u) << "sounds only with the player inside";
  EXPECT_EQ(other->spaceFlags, 0u);
  EXPECT_EQ(home->ambient, (Vec3{68, 68, 136}));
  EXPECT_NE(ChildrenOf(home), nullptr);
  // Read before the sector with the given id is made, so the last check can show that 7777 did not
  // move the counter.
  const int32_t next = foundation::HashNextId(state_.objectsById);
  auto* given = new SectorObject;
  SA_CreateSectorWithID(state_, *given, TypeWord(1, 0), 7777);
  EXPECT_EQ(SA_GetObjectByID(state_, 7777), given);
  EXPECT_EQ(given->flags & kObjectGivenId, kObjectGivenId);
  EXPECT_EQ(given->spaceFlags, 0u);
  EXPECT_EQ(foundation::HashNextId(state_.objectsById), next);
}

// The fixed geometry is compared as truncated 16.16 numbers: -0.38 x 65536 is -24903.68 and gives
// -24903, and -0.01 gives -655.
TEST_F(SpaceObjects, ExtensionsStartAsListed) {
  SpaceObject* ship = Make(kMainShip, 1);
  auto* s = ExtAs<ShipExt>(ship);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->entryPoint, (Vec3{0, 0, -72089}));
  EXPECT_EQ(s->approachPoint, (Vec3{0, 0, -327680}));
  EXPECT_EQ(s->decisionPeriod, 1000) << "period 20 x 50 ms";
  EXPECT_EQ(s->speedLimit, -1);
  EXPECT_EQ(ship->cutId, 1102) << "the carrier type's cut";
  auto* dock = ExtAs<StationExt>(Make(kMainDock, 0));
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->entryPoint[2], -72089);
  EXPECT_EQ(dock->approachPoint[2], -327680);
  EXPECT_EQ(dock->doorState, 3);
  auto* laser = ExtAs<LaserExt>(Make(kMainLaser, 0));
  ASSERT_NE(laser, nullptr);
  EXPECT_EQ(laser->energy, 0x10000);
  auto* ware = ExtAs<WareExt>(Make(13, 0));
  ASSERT_NE(ware, nullptr);
  EXPECT_EQ(ware->count, 1);
  auto* gate = ExtAs<GateExt>(Make(kMainGate, 0));
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->entryPoint, (Vec3{0, -24903, -655}));
  auto* sun = ExtAs<SunExt>(Make(kMainSun, 0));
  ASSERT_NE(sun, nullptr);
  EXPECT_NE(sun->light, nullptr);
}

// A bullet of a type with flag 2 is a beam: its instance's object radius
// is 10,000 and its sound lies on the instance's axis (bit 0x20 of the
// third flag word); other bullets keep their radius and a sound at their
// centre.
TEST_F(SpaceObjects, ABeamIsHeardAlongItsLength) {
  // Passes the chosen radius on to the instance. Without it the beam's instance would keep the
  // 1000 its body 100 brings, and the test could not see the 10000.
  state_.bodies.setObjectRadius = [](void*, b3d::B3DInst* inst, foundation::Units radius) {
    inst->radius = radius;
  };
  // A copy, so the sample's first bullet stays as it was and can serve as the bolt below.
  TypeRecord beam = tables_.records[kMainBullet][0];
  beam.bullet.flags = 2;
  // At this speed for 1000 ms the beam is 100000 long. The object's own radius is then half of
  // that, 50000, while its instance gets 10000.
  beam.bullet.speed = 100000;
  beam.bullet.lifetime = 1000;
  tables_.records[kMainBullet].push_back(beam);
  // The appended record is the last one of the table, so its subtype is the count less one.
  const int32_t beamSub = TypeCount(&tables_, kMainBullet) - 1;
  SpaceObject* b = Make(kMainBullet, beamSub);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->inst, nullptr);
  EXPECT_EQ(b->inst->radius.value(), 10000);
  EXPECT_EQ(b->inst->flags3 & 0x20u, 0x20u) << "the beam's sound lies on its axis";
  SpaceObject* bolt = Make(kMainBullet, 0);
  ASSERT_NE(bolt, nullptr);
  // For a bolt both radii come from the same value, 39996 in this sample.
  EXPECT_EQ(bolt->inst->radius, bolt->radius);
  EXPECT_EQ(bolt->inst->flags3 & 0x20u, 0u);
}

// An object keeps the whole text of its name, up to what a saved game
// holds of it (255 letters and the NUL).
TEST_F(SpaceObjects, NamesKeepTheirWholeText) {
  struct Case {
    size_t text, kept;
  };
  // The pairs 255 and 256 sit on either side of the limit; the lengths around 100 show that
  // nothing is cut earlier.
  for (const Case c : {Case{100, 100}, Case{101, 101}, Case{200, 200}, Case{255, 255},
                       Case{256, 255}, Case{1000, 255}}) {
    const std::string text(c.text, 'n');
    // Points at a string that lives for one round of the loop, which is enough because the name is
    // copied while Make runs. The const_cast is there for the untyped context pointer; the hook
    // casts it back to const.
    state_.texts.context = const_cast<std::string*>(&text);
    state_.texts.pageText = [](void* context, int32_t, int32_t) {
      return static_cast<const std::string*>(context)->c_str();
    };
    SpaceObject* o = Make(kMainShip, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->name, std::string(c.kept, 'n')) << c.text << " letters";
  }
}

// The walks ask an object for its extension by kind; the answer has to
// follow the extension through every replacement.
TEST_F(SpaceObjects, AnObjectsExtensionAnswersToItsOwnKinds) {
  // Types refused for subtype 0 give null and are skipped. For the others the typed lookup must
  // agree with the kind bits in the extension itself, and an object without an extension counts as
  // having none.
  for (int32_t main = 0; main < kMainTypeCount; ++main) {
    SpaceObject* o = Make(main, 0);
    if (o == nullptr) continue;
    const uint32_t own = o->ext != nullptr ? o->ext->kinds : 0;
    EXPECT_EQ(ExtAs<ChildListExt>(o) != nullptr, (own & ChildListExt::kKind) != 0) << main;
    EXPECT_EQ(ExtAs<DockingExt>(o) != nullptr, (own & DockingExt::kKind) != 0) << main;
  }
  SpaceObject* gate = Make(kMainGate, 0);
  EXPECT_NE(ExtAs<DockingExt>(gate), nullptr) << "a gate's extension is a docking one too";
  EXPECT_EQ(ExtAs<ShipExt>(gate), nullptr);
  // Replaces the extension by plain assignment, so a lookup that remembered the former kind would
  // still find a gate here.
  gate->ext = std::make_unique<LaserExt>();
  EXPECT_EQ(ExtAs<GateExt>(gate), nullptr);
  EXPECT_EQ(ExtAs<LaserExt>(gate), gate->ext.get());
  // Clearing the extension must make the lookup give null, as must a null object.
  gate->ext = nullptr;
  EXPECT_EQ(ExtAs<LaserExt>(gate), nullptr);
  EXPECT_EQ(ExtAs<LaserExt>(nullptr), nullptr);
}

}  // namespace
}  // namespace space
