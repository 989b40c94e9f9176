#include "space/effects/effects.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/render_backend.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/tables/type_tables.h"
#include "q7body.h"
#include "q7tab.h"
#include "space/combat/combat.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/space_test_world.h"

namespace space {
namespace {

constexpr int32_t kOne = 0x10000;

// --- The two files ------------------------------------------------------------------

// Written from the file description alone: a leading integer, then row 7
// with two sub-effects (one with whole-unit offsets, one relative with
// 16.16 offsets), then row 3 given by numbers, then index 100, which ends
// the parse, so row 9 after it stays empty.
constexpr const char* kEffectsText =
    "2;\n"
    "7; 2; 0; 250; 1.5;\n"
    "EEDF_TIMEOUT|EEDF_GROWANDSHRINK; I3DF_2D; 120; 1.0; 3.0; 1000; 0; 10; -20; 30; 0; 0; 0; 500;\n"
    "EEDF_RELATIVESIZE EEDF_FADEOUTBODY / a comment\n"
    "; 0x20000000; 0x10; 0.5; 0.25; 0; 0; 0.5; 0; -1.5; 3; 40; 2.0; 0;\n"
    "3; 1; 0; 0; 0; 1040; 0; -1; 1; 1; 0; 0; 0; 0; 0; 0; 0; 0; 0;\n"
    "100; 0; 0; 0; 0;\n"
    "9; 0; 0; 0; 0;\n";

TEST(EffectFiles, RowsAsTheTextGivesThem) {
  EffectTables t;
  ParseEffectDefinitions(kEffectsText, t);
  const EffectDef& r7 = t.rows[7];
  ASSERT_EQ(r7.subs.size(), 2u);
  EXPECT_EQ(r7.debrisDelay, 250);
  EXPECT_EQ(r7.debrisSpeed, 0x18000);
  const SubEffectDef& a = r7.subs[0];
  // Keywords match anywhere, so GROWANDSHRINK brings GROW along.
  EXPECT_EQ(a.flags, kEffTimeout | kEffGrowAndShrink | kEffGrow);
  EXPECT_EQ(a.instFlags, 0x4000u);
  EXPECT_EQ(a.body, 120);
  EXPECT_EQ(a.sizeA, kOne);
  EXPECT_EQ(a.sizeB, 3 * kOne);
  EXPECT_EQ(a.duration, 1000);
  EXPECT_EQ(a.offset, (Vec3{10, -20, 30}));
  EXPECT_EQ(a.startDelay, 500);
  const SubEffectDef& b = r7.subs[1];
  EXPECT_EQ(b.flags, kEffRelativeSize | kEffFadeOutBody | kEffFadeOut);
  EXPECT_EQ(b.instFlags, 0x20000000u);
  EXPECT_EQ(b.body, 16);
  EXPECT_EQ(b.sizeA, kOne / 2);
  EXPECT_EQ(b.sizeB, kOne / 4);
  EXPECT_EQ(b.offset, (Vec3{kOne / 2, 0, -0x18000}));
  EXPECT_EQ(b.flareKind, 3);
  EXPECT_EQ(b.flareBrightness, 40);
  EXPECT_EQ(b.speedFactor, 2 * kOne);
  ASSERT_EQ(t.rows[3].subs.size(), 1u);
  EXPECT_EQ(t.rows[3].subs[0].flags, 1040u);  // EEDF_TIMEOUT | EEDF_FADEOUT as a number
  EXPECT_EQ(t.rows[3].subs[0].body, -1);
  EXPECT_TRUE(t.rows[9].subs.empty());
}

TEST(EffectFiles, BodyPairsAndTheirLimits) {
  EffectTables t;
  ParseBodyEffects("1; 5; 7; 11000; 7; 10005; 0; 999; 12; 1000; 4; 6; 6;\n", t);
  EXPECT_EQ(BodyEffectOf(t, 5), 7);
  EXPECT_EQ(BodyEffectOf(t, 10005), 0);
  EXPECT_EQ(BodyEffectOf(t, 999), 12);  // read after the skipped 11000
  EXPECT_EQ(BodyEffectOf(t, 6), -1);    // after 1000, which ends the parse
  EXPECT_EQ(BodyEffectOf(t, 11000), -1);
  EXPECT_EQ(BodyEffectOf(t, -1), -1);
}

TEST(EffectFiles, EveryCutOfBothFilesReadsCleanly) {
  const std::string effects = kEffectsText;
  const std::string bodies = "1; 5; 7; 11000; 7; 10005; 0; 999; 12;\n";
  EffectTables t;
  for (size_t n = 0; n <= effects.size(); ++n) ParseEffectDefinitions(effects.substr(0, n).c_str(), t);
  for (size_t n = 0; n <= bodies.size(); ++n) ParseBodyEffects(bodies.substr(0, n).c_str(), t);
  // A count the file cannot hold, and a negative one, make nothing.
  ParseEffectDefinitions("1; 4; 1000000000; 0; 0; 0;\n", t);
  EXPECT_TRUE(t.rows[4].subs.empty());
  ParseEffectDefinitions("1; 4; -3; 0; 0; 0;\n", t);
  EXPECT_TRUE(t.rows[4].subs.empty());
}

// The sample game's tables as q7tab writes them read whole.
TEST(EffectFiles, TheSampleTablesReadWhole) {
  std::ifstream in(std::string(Q7_SAMPLE_SOURCE_DIR) + "/effects.q7tab");
  std::stringstream description;
  description << in.rdbuf();
  std::vector<q7tab::Table> tables;
  std::string error;
  ASSERT_TRUE(q7tab::ParseDescription(description.str(), tables, &error)) << error;
  ASSERT_EQ(tables.size(), 2u);
  EffectTables t;
  ParseEffectDefinitions(q7tab::TableText(tables[0]).c_str(), t);
  for (const q7tab::Line& line : tables[0].lines)
    EXPECT_EQ(t.rows[static_cast<size_t>(std::stoi(line[0]))].subs.size(),
              static_cast<size_t>(std::stoi(line[1])))
        << "row " << line[0];
  EXPECT_EQ(t.rows[35].subs[0].flags, kEffLight | kEffGrow | kEffTimeout);
  ParseBodyEffects(q7tab::TableText(tables[1]).c_str(), t);
  for (const q7tab::Line& line : tables[1].lines)
    EXPECT_EQ(BodyEffectOf(t, std::stoi(line[0])), std::stoi(line[1]));
}

// --- Live effects ----------------------------------------------------------------------

class Effect : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    state_.effectsOn = 1;
    engine_ = state_.b3d;
    sector_ = MakeSector();
    sector_->spaceScene = b3d::B3D_SceneAlloc(*engine_);
    ProgramEffectTables() = EffectTables{};
    ProgramEffectTables().bodies.fill(-1);
    ProgramEffectTables().highBodies.fill(-1);
    state_.sounds.context = this;
    state_.sounds.playAtInst = [](void* c, b3d::B3DInst*, int32_t id) {
      auto* self = static_cast<Effect*>(c);
      self->played_.push_back(id);
      self->playing_ = id;
    };
    state_.sounds.isPlaying = [](void* c, int32_t id) { return static_cast<Effect*>(c)->playing_ == id; };
  }
  void TearDown() override {
    FreeAllEffects();
    SpaceWorldTest::TearDown();
  }

  SpaceObject* InSector(int32_t main, int32_t sub) {
    SpaceObject* o = Make(main, sub);
    EXPECT_EQ(SA_PutIntoSector(state_, o, sector_), 1);
    return o;
  }
  static SubEffectDef Sub(uint32_t flags, int32_t duration, int32_t delay = 0) {
    SubEffectDef s;
    s.flags = flags;
    s.body = 0;
    s.sizeA = kOne;
    s.sizeB = 3 * kOne;
    s.duration = duration;
    s.startDelay = delay;
    return s;
  }
  static void SetRow(int32_t row, std::vector<SubEffectDef> subs) {
    ProgramEffectTables().rows[static_cast<size_t>(row)].subs = std::move(subs);
  }
  b3d::B3DInst* AddChild(SpaceObject* o, int32_t body, bool jet) {
    b3d::B3DInst* c = b3d::B3D_InstAlloc(*engine_);
    c->bodyId = body;
    if (jet) c->flags2 |= b3d::kInst2EngineJet;
    b3d::B3D_InstAddToInst(*engine_, c, o->inst);
    return c;
  }
  int CountMain(int32_t main, bool live) {
    int n = 0;
    for (foundation::ListNode* x = ChildrenOf(sector_)->head(); !foundation::ListHead::isEnd(x);
         x = x->next) {
      const SpaceObject* o = ObjectOfNode(x);
      if (o->mainType == main && (!live || (o->flags & kObjectDead) == 0)) ++n;
    }
    return n;
  }

  b3d::B3DEngine* engine_ = nullptr;
  SectorObject* sector_ = nullptr;
  std::vector<int32_t> played_;
  int32_t playing_ = 0;
};

TEST_F(Effect, SubEffectStartsAtItsDelay) {
  SetRow(5, {Sub(0, 0, 500)});
  SpaceObject* ship = InSector(kMainShip, 0);
  SetTime(1000);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, ship->id, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  SetTime(1499);
  UpdateEffects();
  EXPECT_EQ(fx->subs[0].inst, nullptr);
  SetTime(1500);
  UpdateEffects();
  EXPECT_NE(fx->subs[0].inst, nullptr);
  EXPECT_EQ(fx->subs[0].state, 1);
}

// A new shot's fly effect: the bullet type's fly effect on the firing
// ship, key 4 and the laser's position, at the gun's offset and turned as
// the shot; nothing for a type without one.
TEST_F(Effect, TheFlyEffectOfAShotStandsOnTheShipAtItsGun) {
  SetRow(7, {Sub(kEffTimeout, 100)});
  tables_.records[kMainBullet][0].bullet.flyEffect = 7;
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->inst->position = {1000, 0, 0};
  foundation::Matrix3 turned;
  foundation::MatrixFromAngles(turned, 16384, 0, 0);
  SpawnBulletEffect(0, turned, ship, 3, Vec3{0, 50, 200});
  SpawnBulletEffect(2, turned, ship, 4, Vec3{0, 50, 200});  // no fly effect
  ASSERT_EQ(Effects().effects.size(), 1u);
  const EffectInstance& fx = *Effects().effects[0];
  EXPECT_EQ(fx.row, 7);
  EXPECT_EQ(fx.owner, ship);
  EXPECT_EQ(fx.key, kKeyFly);
  EXPECT_EQ(fx.key2, 3);
  EXPECT_EQ(fx.offset, (Vec3{0, 50, 200}));
  EXPECT_EQ(fx.rotation, turned);
  ASSERT_NE(fx.subs[0].inst, nullptr);
  EXPECT_EQ(fx.subs[0].inst->position, (foundation::Vector3{1000, 50, 200}))
      << "at the gun on an unturned ship";
}

// A shield that took a hit flares (row 47, key 2) on the part of the ship
// that was struck: its centre, in the ship's frame.
TEST_F(Effect, TheShieldFlareStandsOnTheStruckPart) {
  SetRow(kShieldFlareEffect, {Sub(kEffTimeout, 100)});
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->inst->position = {500, 0, 0};
  foundation::MatrixFromAngles(ship->inst->rotation, 16384, 0, 0);
  b3d::B3DInst* wing = AddChild(ship, -1, false);
  wing->position = {0, 0, 300};
  b3d::B3D_UpdateInstTreeWorld(ship->inst);
  SpawnShieldFlare(ship, wing);
  SpawnShieldFlare(ship, ship->inst);  // the same flare, renewed
  ASSERT_EQ(Effects().effects.size(), 1u);
  const EffectInstance& fx = *Effects().effects[0];
  EXPECT_EQ(fx.row, kShieldFlareEffect);
  EXPECT_EQ(fx.key, kKeyShieldFlare);
  EXPECT_EQ(fx.offset, (Vec3{0, 0, 0})) << "the whole ship at the last hit";
  FreeEffectInstances();
  SpawnShieldFlare(ship, wing);
  ASSERT_EQ(Effects().effects.size(), 1u);
  const Vec3 at = Effects().effects[0]->offset;
  EXPECT_NEAR(at[0], 0, 1);
  EXPECT_NEAR(at[1], 0, 1);
  EXPECT_NEAR(at[2], 300, 1) << "the wing's place in the ship's own frame";
}

// The impact shows where the smaller object's contact point lies: a shot's
// contact z ahead of it along its flight, carried into the struck
// object's frame.
TEST_F(Effect, AnImpactShowsAtTheShotsContactPoint) {
  SetRow(9, {Sub(kEffTimeout, 100)});
  tables_.records[kMainBullet][0].bullet.impactEffect = 9;
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->radius = foundation::Units(1500);
  ship->inst->position = {0, 0, 0};
  SpaceObject* shot = InSector(kMainBullet, 0);
  shot->radius = foundation::Units(600);
  shot->inst->position = {0, 0, -1000};
  foundation::MatrixIdentity(shot->inst->rotation);
  shot->inst->contactResults[0] = 0;
  shot->inst->contactResults[1] = 0;
  shot->inst->contactResults[2] = 500;  // the model test met the ship 500 ahead
  SpawnImpactEffect(shot, ship);
  ASSERT_EQ(Effects().effects.size(), 1u);
  const EffectInstance& fx = *Effects().effects[0];
  EXPECT_EQ(fx.owner, ship);
  EXPECT_EQ(fx.key, kKeyImpact);
  EXPECT_EQ(fx.key2, shot->id);
  EXPECT_EQ(fx.offset, (Vec3{0, 0, -500}));
}

TEST_F(Effect, RespawningKeepsOneEffectThatNeverTimesOut) {
  SetRow(5, {Sub(kEffTimeout, 100)});
  SpaceObject* ship = InSector(kMainShip, 0);
  for (int32_t t = 0; t <= 1000; t += 50) {
    SetTime(t);
    SpawnEffect(ship, kKeyEngine, 0, 5, nullptr, 0, nullptr);
    UpdateEffects();
  }
  ASSERT_EQ(LiveEffects().size(), 1u);
  b3d::B3DInst* first = LiveEffects()[0]->subs[0].inst;
  EXPECT_NE(first, nullptr);
  // Left alone it times out after its 100 ms and the effect goes.
  SetTime(1101);
  UpdateEffects();
  EXPECT_TRUE(LiveEffects().empty());
}

// A running effect keeps its row as it began: tables loaded meanwhile
// change only the effects that begin after them.
TEST_F(Effect, ARunningEffectKeepsTheRowItBeganWith) {
  SetRow(5, {Sub(kEffTimeout, 100), Sub(0, 0, 500)});
  SpaceObject* ship = InSector(kMainShip, 0);
  SetTime(0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  SetRow(5, {Sub(0, 0)});
  SetTime(50);
  UpdateEffects();
  ASSERT_EQ(fx->subs.size(), 2u);
  EXPECT_EQ(fx->subs[0].state, 1);
  EXPECT_EQ(fx->subs[1].state, 0) << "waits for its start";
  SetTime(150);
  UpdateEffects();
  EXPECT_EQ(fx->subs[0].state, 2) << "timed out as its row said";
  EXPECT_EQ(fx->subs[1].state, 0);
  SetTime(600);
  UpdateEffects();
  EXPECT_EQ(fx->subs[1].state, 1);
  EXPECT_EQ(SpawnEffect(ship, kKeyScript, 2, 5, nullptr, 0, nullptr)->subs.size(), 1u);
}

TEST_F(Effect, GrowAndShrinkAndFadeOut) {
  SetRow(5, {Sub(kEffGrowAndShrink, 1000), Sub(kEffFadeOut, 1000)});
  SpaceObject* ship = InSector(kMainShip, 0);
  SetTime(0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  struct Case {
    int32_t t, size, alpha;
  } cases[] = {{0, 1, 254}, {500, 3, 127}, {1000, 1, 1}, {1500, 1, 1}};  // sizes 1.0 and 3.0
  for (const Case& c : cases) {
    SetTime(c.t);
    UpdateEffects();
    EXPECT_EQ(fx->subs[0].inst->size.value(), c.size) << c.t;
    EXPECT_EQ(fx->subs[1].inst->alphaOverride, c.alpha) << c.t;
  }
}

TEST_F(Effect, ZeroDurationsHaveRunOut) {
  SetRow(5, {Sub(kEffGrowAndShrink, 0), Sub(kEffGrow, 0), Sub(kEffFadeOut, 0),
             Sub(kEffTimeout, 0)});
  SpaceObject* ship = InSector(kMainShip, 0);
  SetTime(0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->subs[0].inst->size.value(), 1);
  EXPECT_EQ(fx->subs[1].inst->size.value(), 3);
  EXPECT_EQ(fx->subs[2].inst->alphaOverride, 1);
  SetTime(1);
  UpdateEffects();
  EXPECT_EQ(fx->subs[3].state, 2);
}

TEST_F(Effect, RelativeSizesAreFactorsOfTheRadiusInUnits) {
  SubEffectDef s = Sub(kEffRelativeSize, 1000);
  s.body = 5;
  s.sizeA = kOne / 2;
  s.offset = {0, 0, -kOne};
  SetRow(5, {s});
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->radius = foundation::Units(170);
  ship->inst->position = {1000, 0, 0};
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  ASSERT_NE(fx->subs[0].inst, nullptr);
  EXPECT_EQ(fx->subs[0].inst->size.value(), 85) << "half the radius";
  EXPECT_EQ(fx->subs[0].inst->position.x, 1000);
  EXPECT_EQ(fx->subs[0].inst->position.z, -170) << "one radius behind";
}

// A light sub-effect takes its size like any other (here half the owner's
// radius); what fades a light is its colour, not its size.
TEST_F(Effect, LightsTakeTheirSizeToo) {
  b3d::LightType& type = engine_->lightTypes[6];
  type = b3d::LightType{};
  type.kind = 2;
  type.red = type.green = type.blue = 200;
  SubEffectDef s = Sub(kEffLight | kEffRelativeSize | kEffGrow, 1000);
  s.body = 6;
  s.sizeA = kOne / 2;
  s.sizeB = kOne / 2;
  SetRow(5, {s});
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->radius = foundation::Units(1000);
  SetTime(1000);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  b3d::B3DInst* light = fx->subs[0].inst;
  ASSERT_NE(light, nullptr);
  ASSERT_NE(light->flags & b3d::kInstLight, 0u);
  EXPECT_EQ(light->size.value(), 500) << "half the radius";
  SetTime(1500);
  UpdateEffects();
  EXPECT_EQ(light->size.value(), 500);
  EXPECT_EQ(light->lightColour[0], 100) << "halfway faded";
}

// A lens flare on a light: white, and the light is sent to the device
// again with that colour.
TEST_F(Effect, ALensFlareLightIsSentWhite) {
  static std::vector<std::array<int32_t, 3>> sent;
  sent.clear();
  // Static: the engine keeps it until the fixture's end, whatever fails.
  static b3d::RenderBackend backend;
  backend = b3d::NullRenderBackend();
  backend.updateLight = [](b3d::B3DEngine&, b3d::B3DInst& light) {
    sent.push_back({light.lightColour[0], light.lightColour[1], light.lightColour[2]});
  };
  engine_->backend = &backend;
  sector_->spaceScene->flags |= b3d::kSceneEnabled;
  b3d::LightType& type = engine_->lightTypes[7];
  type = b3d::LightType{};
  type.kind = 2;
  type.red = 10;
  type.green = 20;
  type.blue = 30;
  SubEffectDef s = Sub(kEffLight | kEffLensFlare, 1000);
  s.body = 7;
  s.flareKind = 3;
  s.flareBrightness = 40;
  SetRow(5, {s});
  SpaceObject* ship = InSector(kMainShip, 0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  b3d::B3DInst* light = fx->subs[0].inst;
  ASSERT_NE(light, nullptr);
  EXPECT_NE(light->flags & b3d::kInstLensFlare, 0u);
  EXPECT_EQ(light->flareKind, 3);
  EXPECT_EQ(light->flareBrightness, 40);
  ASSERT_NE(light->deviceData, nullptr) << "a light of an enabled scene";
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (std::array<int32_t, 3>{255, 255, 255})) << "sent white";
  FreeEffectInstances();
  // Disabled through the engine, so that the device data the enabled scene
  // gave its objects is released by the backend that made it.
  b3d::B3D_SceneDisable(*engine_, sector_->spaceScene);
  engine_->backend = &b3d::NullRenderBackend();
}

// A type's engine effect of 0 beside a particle type spawns effect row 0,
// on every engine jet of a ship and on a visible bullet; with both 0
// nothing is spawned.
TEST_F(Effect, AnEngineEffectOfZeroIsRowZero) {
  SetRow(0, {Sub(0, 0)});
  TypeRecord& fighter = tables_.records[kMainShip][0];
  fighter.ship.engineEffect = 0;
  fighter.ship.engineParticleType = 2;
  SpaceObject* ship = InSector(kMainShip, 0);
  AddChild(ship, 5, true);
  AddChild(ship, 5, true);
  UpdateEngineEffects(ship);
  std::vector<int32_t> jets;
  for (const EffectInstance* fx : LiveEffects()) {
    EXPECT_EQ(fx->row, 0);
    EXPECT_EQ(fx->owner, ship);
    EXPECT_EQ(fx->key, kKeyEngine);
    jets.push_back(fx->key2);
  }
  EXPECT_EQ(jets, (std::vector<int32_t>{0, 1})) << "one per engine jet";

  tables_.records[kMainBullet][0].bullet.engineEffect = 0;
  tables_.records[kMainBullet][0].bullet.engineParticleType = 2;
  SpaceObject* bullet = InSector(kMainBullet, 0);
  bullet->inst->flags |= b3d::kInstVisible;
  UpdateEngineEffects(bullet);
  ASSERT_EQ(LiveEffects().size(), 3u);
  EXPECT_EQ(LiveEffects().back()->owner, bullet);
  EXPECT_EQ(LiveEffects().back()->row, 0);

  FreeEffectInstances();
  fighter.ship.engineParticleType = 0;
  UpdateEngineEffects(ship);
  EXPECT_TRUE(LiveEffects().empty()) << "no engine effect and no particle type";
}

// Whether an instance of a scene's own list lies closer than the distance
// to a point; the instances below them do not count.
TEST_F(Effect, PointsNearTheInstancesOfAScene) {
  b3d::B3DScene* scene = b3d::B3D_SceneAlloc(*engine_);
  EXPECT_EQ(IsPointNearSceneInstance({300, 400, 0}, scene, 1000), 0) << "an empty scene";
  EXPECT_EQ(IsPointNearSceneInstance({300, 400, 0}, nullptr, 1000), 0);
  b3d::B3DInst* top = b3d::B3D_InstAlloc(*engine_);
  b3d::B3D_InstAddToScene(*engine_, top, scene);
  b3d::B3DInst* child = b3d::B3D_InstAlloc(*engine_);
  child->position = {300, 400, 0};
  b3d::B3D_InstAddToInst(*engine_, child, top);
  struct Case {
    Vec3 point;
    int32_t distance, near;
  };
  for (const Case c : {Case{{300, 400, 0}, 501, 1}, Case{{300, 400, 0}, 500, 0},
                       Case{{0, 0, 0}, 1, 1}, Case{{0, 0, 0}, 0, 0},
                       Case{{-3000, 0, 4000}, 5001, 1}, Case{{-3000, 0, 4000}, 5000, 0},
                       Case{{2'000'000'000, 2'000'000'000, 2'000'000'000}, 2'147'483'647, 0}}) {
    EXPECT_EQ(IsPointNearSceneInstance(c.point, scene, c.distance), c.near)
        << c.point[0] << " " << c.point[1] << " " << c.point[2] << " within " << c.distance;
  }
  top->position = {300, 400, 0};
  EXPECT_EQ(IsPointNearSceneInstance({300, 400, 0}, scene, 1), 1);
  b3d::B3D_SceneFree(*engine_, scene);
}

// A cut sub-effect: an instance without body at the owner, with a child
// per path that has a body (marked as a cut part, with the body list's
// flags, following the parent's size); the cut's key positions are turned
// from thousandths into 16.16 once, however many effects use it; the
// instance goes when the last child's job has ended.
TEST_F(Effect, CutSubEffectBuildsItsPartsAndEndsWithThem) {
  const std::vector<uint8_t> cube = q7body::WriteBob(q7body::Cube());
  ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, 303, cube.data(), cube.data() + cube.size()), nullptr);
  const std::string text =
      "VER:1;\n"
      "P1;B303;\n{1000;-2000;500;0;0;0;1000;0;}\n{0;0;0;0;0;0;0;0;}\n"
      "P2;B-1;\n{0;0;0;0;0;0;1000;0;}\n{0;0;0;0;0;0;0;0;}\n"
      "P3;B905;\n{0;0;0;0;0;0;1000;0;}\n{0;0;0;0;0;0;0;0;}\n";
  b3d::J3DCut* cut = b3d::J3D_ReadCutText(*engine_, 950, text.c_str(), text.size());
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->pathCount, 3);
  const b3d::J3DVectorKey key = cut->paths[0].positions[0];
  SubEffectDef s = Sub(kEffCut, 0);
  s.body = 950;
  s.sizeA = 2 * kOne;
  SetRow(5, {s});
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->inst->position = {500, 0, 0};
  SetTime(0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  b3d::B3DInst* inst = fx->subs[0].inst;
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(fx->subs[0].state, 1);
  EXPECT_EQ(inst->job.cutId, 950);
  EXPECT_EQ(inst->size.value(), 2) << "size A 2.0";
  EXPECT_EQ(inst->position.x, 500);
  EXPECT_EQ(inst->scene, ship->inst->scene);
  std::vector<b3d::B3DInst*> parts;
  for (foundation::ListNode* n = inst->children.head(); !foundation::ListHead::isEnd(n); n = n->next)
    parts.push_back(reinterpret_cast<b3d::B3DInst*>(n));
  ASSERT_EQ(parts.size(), 2u) << "none for the path without a body";
  EXPECT_EQ(parts[0]->bodyId, 303);
  EXPECT_EQ(parts[1]->bodyId, 905);
  EXPECT_EQ(parts[0]->job.pathIndex, 0);
  EXPECT_EQ(parts[1]->job.pathIndex, 2);
  for (b3d::B3DInst* part : parts) {
    EXPECT_NE(part->flags & b3d::kInstFollowParentSize, 0u);
    EXPECT_EQ(part->markerSpare, 1) << "a cut part";
  }
  EXPECT_NE(parts[1]->flags2 & b3d::kInst2EngineJet, 0u) << "the body list's marks";
  EXPECT_NE(b3d::B3D_FindBody(*engine_, 303)->flags & b3d::kBodyKeepBuffers, 0u);
  // The first key, written (1000, -2000, 500), becomes x 65,536 / 1000:
  // 1.0, -2.0 and 0.5 of the part's parent's size.
  ASSERT_EQ(key.x, 1000);
  ASSERT_EQ(key.y, -2000);
  ASSERT_EQ(key.z, 500);
  const b3d::J3DVectorKey& scaled = cut->paths[0].positions[0];
  EXPECT_EQ(scaled.x, 65536);
  EXPECT_EQ(scaled.y, -131072);
  EXPECT_EQ(scaled.z, 32768);
  // A second effect on the same cut leaves its keys as they are.
  const int32_t once = scaled.x;
  ASSERT_NE(SpawnEffect(ship, kKeyScript, 2, 5, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(cut->paths[0].positions[0].x, once);
  // The parts go as their jobs end, then the instance and the effect.
  parts[0]->job.flags |= b3d::jobs::kJobEnded;
  SetTime(20);
  UpdateEffects();
  ASSERT_EQ(fx->subs[0].inst, inst);
  EXPECT_EQ(inst->children.head(), &parts[1]->link);
  parts[1]->job.flags |= b3d::jobs::kJobEnded;
  EffectInstance* other = LiveEffects()[1];
  for (foundation::ListNode* n = other->subs[0].inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    reinterpret_cast<b3d::B3DInst*>(n)->job.flags |= b3d::jobs::kJobEnded;
  SetTime(40);
  UpdateEffects();
  EXPECT_TRUE(LiveEffects().empty());
}

// Whoever frees a 3D instance, the objects and effects that held it let go
// of it: a sub-effect whose instance went has finished, and its effect ends
// with the next update; another object's instance stays.
TEST_F(Effect, AnInstanceFreedElsewhereIsLetGoByWhoHeldIt) {
  SetRow(5, {Sub(0, 0)});
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* other = InSector(kMainShip, 0);
  b3d::B3DInst* kept = other->inst;
  SetTime(0);
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  ASSERT_NE(fx->subs[0].inst, nullptr);
  b3d::B3D_InstFree(*engine_, fx->subs[0].inst);
  EXPECT_EQ(fx->subs[0].inst, nullptr);
  SetTime(10);
  UpdateEffects();
  EXPECT_TRUE(LiveEffects().empty());
  b3d::B3D_InstFree(*engine_, ship->inst);
  EXPECT_EQ(ship->inst, nullptr);
  EXPECT_EQ(other->inst, kept);
}

TEST_F(Effect, IndexesOutsideTheTableShowNothing) {
  SpaceObject* ship = InSector(kMainShip, 0);
  for (int32_t index : {-1, 100, 1000000}) {
    EXPECT_EQ(SpawnEffect(ship, kKeyScript, 1, index, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(SpawnObjectEffect(index, kKeyScript, 1, ship), 0);
  }
  EXPECT_TRUE(LiveEffects().empty());
  // From the tables: a ship type naming row 100 as its engine effect.
  tables_.records[kMainShip][0].ship.engineEffect = 100;
  tables_.records[kMainShip][0].ship.engineParticleType = 1000000;
  AddChild(ship, 5, true);
  UpdateEngineEffects(ship);
  EXPECT_TRUE(LiveEffects().empty());
  EXPECT_TRUE(LiveLinks().empty());
  // A light type outside 0..999 makes no light.
  SubEffectDef light = Sub(kEffLight, 100);
  light.body = 1000;
  SetRow(5, {light});
  EffectInstance* fx = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->subs[0].inst, nullptr);
  EXPECT_EQ(fx->subs[0].state, 2);
}

TEST_F(Effect, ShipWithEveryPartListedZeroShowsOnlyTheExplosion) {
  SetRow(kFallbackExplosion, {Sub(0, 0, 0)});
  SetRow(kFallbackDebris, {Sub(0, 0, 0)});
  ProgramEffectTables().bodies[40] = 0;
  ProgramEffectTables().highBodies[41] = 0;
  SpaceObject* ship = InSector(kMainShip, 0);
  AddChild(ship, 40, false);
  AddChild(ship, 10041, false);
  EXPECT_EQ(SpawnDestructionEffect(ship, nullptr), 1);
  EXPECT_EQ(CountMain(kMainDebris, true), 1);
  ASSERT_EQ(LiveEffects().size(), 1u);
  EXPECT_EQ(LiveEffects()[0]->key, kKeyExplosion);
  // Unlisted parts give debris with the type's debris effect.
  ProgramEffectTables().bodies[40] = -1;
  SpaceObject* other = InSector(kMainShip, 0);
  AddChild(other, 40, false);
  AddChild(other, 10041, false);
  SpawnDestructionEffect(other, nullptr);
  EXPECT_EQ(CountMain(kMainDebris, true), 3);
}

TEST_F(Effect, ExplosionObjectsGoWithTheirEffectAndBeforeASave) {
  SetRow(kFallbackExplosion, {Sub(kEffTimeout, 300)});
  SetRow(kFallbackDebris, {Sub(kEffTimeout, 300)});
  SpaceObject* ship = InSector(kMainShip, 0);
  AddChild(ship, 40, false);
  SetTime(0);
  SA_KillObjectByCause(state_, ship, kCauseBullet, nullptr);  // no hooks: shows nothing
  SpawnDestructionEffect(ship, nullptr);
  EXPECT_EQ(CountMain(kMainDebris, true), 2);
  // What a save does first: every effect freed, its explosion and debris
  // owners dead, so the step's purge leaves none.
  FreeDebrisList();
  FreeEffectInstances();
  EXPECT_EQ(CountMain(kMainDebris, true), 0);
  SA_PurgeDeadObjects(state_, *sector_);
  EXPECT_EQ(CountMain(kMainDebris, false), 0);
  // Without a save they go when the effect runs out.
  SpaceObject* again = InSector(kMainShip, 0);
  SpawnDestructionEffect(again, nullptr);
  SetTime(200);
  UpdateEffects();
  EXPECT_EQ(CountMain(kMainDebris, true), 1);
  SetTime(301);
  UpdateEffects();
  EXPECT_EQ(CountMain(kMainDebris, true), 0);
}

TEST_F(Effect, DebrisPieceLivesFourSecondsAcrossTheClockWrap) {
  for (int32_t start : {1000, foundation::kClockCircle - 1000}) {
    SetTime(start);
    ASSERT_EQ(SpawnDebris(sector_->spaceScene, 40, 0, 0, 0, 4 * kOne), 1);
    SetTime(foundation::TimeAdd(3999, start));
    UpdateEffects();
    EXPECT_EQ(Effects().debris.size(), 1u) << start;
    SetTime(foundation::TimeAdd(4000, start));
    UpdateEffects();
    EXPECT_TRUE(Effects().debris.empty()) << start;
  }
}

// A sector freed while debris flies in its scene, or its scene freed by a
// script: the next frames neither touch the pieces nor their instances.
TEST_F(Effect, DebrisGoesWithTheSectorOrTheSceneItFliesIn) {
  for (const bool wholeSector : {true, false}) {
    SpaceObject* ship = InSector(kMainShip, 0);
    SA_ShowRelativeExplosion(ship, 40, kOne, 0, 0, 4 * kOne);
    ASSERT_EQ(Effects().debris.size(), 1u);
    if (wholeSector) {
      SA_FreeObject(state_, sector_);
    } else {
      b3d::B3D_SceneFree(*engine_, sector_->spaceScene);
      EXPECT_EQ(sector_->spaceScene, nullptr) << "the sector lets go of the freed scene";
      SA_FreeObject(state_, sector_);
    }
    SetTime(foundation::TimeAdd(40, clock_.gameClock));
    UpdateEffects();
    EXPECT_TRUE(Effects().debris.empty()) << wholeSector;
    sector_ = MakeSector();
    sector_->spaceScene = b3d::B3D_SceneAlloc(*engine_);
  }
}

// A piece playing a cut sizes its children each frame from its body and
// its own size by the time left: (size value x size / 4000) x left / 9000,
// never from the size the last frame gave them.
TEST_F(Effect, DebrisChildrenAreSizedFromThePieceEachFrame) {
  SetTime(1000);
  ASSERT_EQ(SpawnDebris(sector_->spaceScene, 40, 0, 0, 0, 4 * kOne), 1);
  DebrisNode* d = Effects().debris[0];
  d->flags = 4;
  b3d::B3DInst* piece = d->inst;
  const b3d::B3DBody* body = b3d::B3D_FindBody(*engine_, piece->bodyId);
  const int64_t sizeValue = body != nullptr && body->meshCount > 0 ? body->meshes[0]->radius.value() : piece->size.value();
  std::vector<b3d::B3DInst*> parts;
  for (int i = 0; i < 2; ++i) {
    b3d::B3DInst* part = b3d::B3D_InstAlloc(*engine_);
    part->size = foundation::Units(kOne);
    part->job.flags |= b3d::kJobRunning;
    b3d::B3D_InstAddToInst(*engine_, part, piece);
    parts.push_back(part);
  }
  for (int frame = 0; frame < 5; ++frame) {
    SetTime(1000 + 100 * frame);
    UpdateEffects();
    const int64_t left = foundation::TimeDiffSigned(d->end, clock_.gameClock);
    const int64_t expected = sizeValue * piece->size.value() / 4000 * left / 9000;
    for (const b3d::B3DInst* part : parts) EXPECT_EQ(part->size.value(), expected) << "frame " << frame;
  }
}

TEST_F(Effect, ImpactAndExplosionSounds) {
  SpaceObject* a = InSector(kMainShip, 0);
  SpaceObject* b = InSector(kMainShip, 0);
  a->radius = b->radius = foundation::Units(20000);
  PlayImpactSound(a, b);
  PlayImpactSound(a, b);  // 903 still plays
  EXPECT_EQ(played_, (std::vector<int32_t>{kSoundSmallImpact}));
  played_.clear();
  for (int32_t r : {20000, 20001, 100000, 100001}) {
    a->radius = foundation::Units(r);
    PlayExplosionSound(a);
  }
  EXPECT_EQ(played_, (std::vector<int32_t>{918, 919, 919, 920}));
}

TEST_F(Effect, FreeingAnOwnerFreesItsTwoEngineLinksOnly) {
  tables_.records[kMainShip][0].ship.engineParticleType = 2;
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* other = InSector(kMainShip, 0);
  for (SpaceObject* o : {ship, other}) {
    AddChild(o, 5, true);
    AddChild(o, 5, true);
    AddChild(o, 6, false);
    UpdateEngineEffects(o);
  }
  ASSERT_EQ(LiveLinks().size(), 4u);
  EXPECT_EQ(LiveLinks()[1]->key, 1);
  FreeEffectsOfOwner(ship);
  ASSERT_EQ(LiveLinks().size(), 2u);
  for (const ParticleLink* l : LiveLinks()) EXPECT_EQ(l->owner, other);
  // A kill forgets the object, which frees its links too.
  SA_KillObjectByCause(state_, other, kCauseBullet, nullptr);
  EXPECT_TRUE(LiveLinks().empty());
}

// An owner finds its effects and links by their keys: after one from the
// middle of its own goes, after a save freed them all, and beside another
// owner's.
TEST_F(Effect, AnOwnerFindsItsOwnByKeyAfterOthersGo) {
  SetRow(5, {Sub(0, 0)});
  SetRow(6, {Sub(kEffTimeout, 100)});
  tables_.records[kMainShip][0].ship.engineParticleType = 2;
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* other = InSector(kMainShip, 0);
  SetTime(0);
  EffectInstance* first = SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr);
  ASSERT_NE(SpawnEffect(ship, kKeyScript, 2, 6, nullptr, 0, nullptr), nullptr);
  EffectInstance* third = SpawnEffect(ship, kKeyScript, 3, 5, nullptr, 0, nullptr);
  EffectInstance* others = SpawnEffect(other, kKeyScript, 2, 5, nullptr, 0, nullptr);
  SetTime(200);
  UpdateEffects();
  ASSERT_EQ(LiveEffects().size(), 3u) << "the timed one in the middle went";
  EXPECT_EQ(SpawnEffect(ship, kKeyScript, 3, 5, nullptr, 0, nullptr), third);
  EXPECT_EQ(SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr), first);
  EXPECT_EQ(SpawnEffect(other, kKeyScript, 2, 5, nullptr, 0, nullptr), others);
  EffectInstance* again = SpawnEffect(ship, kKeyScript, 2, 5, nullptr, 0, nullptr);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(LiveEffects().size(), 4u);
  EXPECT_EQ(LiveEffects().back(), again);
  for (SpaceObject* o : {ship, other}) {
    AddChild(o, 5, true);
    UpdateEngineEffects(o);
  }
  ASSERT_EQ(LiveLinks().size(), 2u);
  // A save frees every effect and link; what the owners make next is new.
  FreeDebrisList();
  FreeEffectInstances();
  EXPECT_TRUE(LiveEffects().empty());
  EXPECT_TRUE(LiveLinks().empty());
  EXPECT_NE(SpawnEffect(ship, kKeyScript, 1, 5, nullptr, 0, nullptr), nullptr);
  UpdateEngineEffects(ship);
  // The engine's effect is row 0: the type names a particle type only.
  EXPECT_EQ(LiveEffects().size(), 2u);
  EXPECT_EQ(LiveLinks().size(), 1u);
  // The owner's death takes what it has made since.
  FreeEffectsOfOwner(ship);
  EXPECT_TRUE(LiveEffects().empty());
  EXPECT_TRUE(LiveLinks().empty());
}

// --- "EXPL" -----------------------------------------------------------------------------

TEST_F(Effect, ExplChunkAsTheLayoutGivesIt) {
  SetTime(100);
  ASSERT_EQ(SpawnDebris(sector_->spaceScene, 40, 0, 0, 0, kOne), 1);
  const int32_t id = Effects().debris[0]->inst->id;
  std::vector<uint8_t> out;
  foundation::ByteWriter w(out);
  ASSERT_EQ(SaveExplChunk(w), 1);
  const uint8_t i0 = static_cast<uint8_t>(id >> 24), i1 = static_cast<uint8_t>(id >> 16),
                i2 = static_cast<uint8_t>(id >> 8), i3 = static_cast<uint8_t>(id);
  const std::vector<uint8_t> expected = {'E', 'X', 'P', 'L', 0, 0, 0, 1,
                                         0, 0, 0, 100,  // start
                                         0, 0, 0x10, 0x04,  // end 4100
                                         i0, i1, i2, i3,  // instance id
                                         0, 0, 0, 2,  // state
                                         0, 0, 0, 2,  // flags
                                         0, 0, 0, 0,  // end size
                                         '/', 'E', 'X', 'P'};
  EXPECT_EQ(out, expected);
  // Read back outside a load: the instance lives (a ship or anything
  // else could own it), so the node does not take it over.
  b3d::B3DInst* inst = Effects().debris[0]->inst;
  delete Effects().debris[0];
  Effects().debris.clear();
  {
    foundation::ByteReader r(out);
    EXPECT_EQ(LoadExplChunk(r), 1);
    ASSERT_EQ(Effects().debris.size(), 1u);
    EXPECT_EQ(Effects().debris[0]->inst, nullptr) << "a live instance is nobody's to take";
    EXPECT_EQ(Effects().debris[0]->end, 4100);
    UpdateEffects();
    EXPECT_TRUE(Effects().debris.empty()) << "a piece without instance goes";
    EXPECT_EQ(b3d::B3D_FindObject(*engine_, id), inst) << "and the instance stays";
  }
  // As a load made it (pending, claimed by nobody), the node takes it.
  inst->flags2 |= b3d::kInst2Pending;
  foundation::ByteReader r(out);
  EXPECT_EQ(LoadExplChunk(r), 1);
  ASSERT_EQ(Effects().debris.size(), 1u);
  EXPECT_EQ(Effects().debris[0]->inst, inst);
  EXPECT_NE(inst->flags2 & b3d::kInst2Claimed, 0u);
  EXPECT_EQ(Effects().debris[0]->end, 4100);
  // A wrong tag reads nothing; a count beyond the bytes is refused.
  std::vector<uint8_t> bad = expected;
  bad[0] = 'X';
  foundation::ByteReader rb(bad);
  EXPECT_EQ(LoadExplChunk(rb), 0);
  std::vector<uint8_t> big = {'E', 'X', 'P', 'L', 0x7F, 0, 0, 0, '/', 'E', 'X', 'P'};
  foundation::ByteReader rg(big);
  EXPECT_EQ(LoadExplChunk(rg), 0);
  EXPECT_EQ(Effects().debris.size(), 1u);
}

}  // namespace
}  // namespace space
