/*
 * Drives the SA_ natives the way a script does: a name is looked up in the name list, its row is
 * dispatched with script values, and the answer is compared along with the state of the objects
 * behind it. The fixture builds on a small test world with its own type tables, object table and
 * 3D engine, which the tests edit directly before or between calls. Some tests pin down the list
 * and its bindings, others follow one behaviour through several natives, and table-driven ones
 * check the answers to bad ids, types and indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/bodies/text_body.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/transform.h"
#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7body_text.h"
#include "script/array.h"
#include "shell/native_test_support.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

// The natives in the order scripts resolve them.
constexpr const char* kExpectedNames =
    "SA_AllocObject SA_FreeObject SA_FindObject SA_SetEventObject SA_GetEventObject "
    "SA_StartObjectInSpace SA_KillObject SA_FlyObjectIntoContainer SA_FlyObjectBeforeContainer "
    "SA_IsObjectBeforeContainer SA_FlyBigShipBeforeDockPos SA_ClearObjectFromCarrier "
    "SA_ClearObjectFromHangar SA_WarpObjectAway SA_AvoidObjectCollision SA_CaptureObject "
    "SA_AttackObject SA_AttackObjectBig SA_DefensiveMove SA_EscortObject SA_StopObjectTurret "
    "SA_TurnToObject SA_TurretTurnToObject SA_StartInHangar SA_Idle SA_FollowObject "
    "SA_FollowObjectByCut SA_RotateToAngles SA_MovePos SA_GlidePos SA_WarpObjectIn "
    "SA_GetMainType SA_GetSubType SA_GetType SA_GetPosX SA_GetPosY SA_GetPosZ SA_SetPos "
    "SA_SetSafePos SA_GetSafePos SA_SetRelativePos SA_GetRotAlpha SA_GetRotBeta SA_GetRotGamma "
    "SA_GetRotationMatrix SA_SetRot SA_GetDirX SA_GetDirY SA_GetDirZ SA_SetDirection SA_GetBody "
    "SA_GetCompBody SA_GetCutID SA_GetObjectTextID SA_GetSize SA_GetTotalSize SA_GetMass "
    "SA_SetMass SA_GetSpeed SA_GetMaxSpeed SA_GetDockingSpeed SA_SetSpeed SA_GetDesiredSpeed "
    "SA_SetDesiredSpeed SA_SetExtraSpeed SA_GetAcceleration SA_SetRotSpeed SA_SetGlide "
    "SA_GetStepX SA_GetStepY SA_GetStepZ SA_SetExtraRotSpeed SA_GetCount SA_SetCount "
    "SA_SetLight SA_GetShield SA_GetMaxShield SA_SetShield SA_SetMaxAvoidShield SA_GetLaser "
    "SA_GetMaxLaser SA_GetLaserPosition SA_SetLaser SA_GetHull SA_GetMaxHull SA_SetHull "
    "SA_GetStrength SA_GetNumCockpits SA_MoveObjectIntoContainer SA_MoveLaserIntoContainer "
    "SA_FindObjectTypeInContainer SA_FindObjectSubTypeInContainer SA_FindObjectByPathSerial "
    "SA_FindObjectByPathBody SA_FindObjectByPathClass SA_SetFlags SA_GetFlags SA_SetFlags2 "
    "SA_GetFlags2 SA_GetCourseType SA_GetEnvironment SA_GetDestination SA_IsEnemy "
    "SA_GetRelation SA_SetRelation SA_SetGroupRelation SA_SetGroup SA_GetGroup "
    "SA_GetNumSubTypes SA_GetTypeGSubType SA_GetTypeSubTypeName SA_GetTypeMaxSpeed "
    "SA_GetTypeAcceleration SA_GetTypeMaxHull SA_GetTypeStepX SA_GetTypeStepY SA_GetTypeStepZ "
    "SA_GetTypeTextID SA_GetTypeBody SA_GetTypeCompBody SA_GetTypeCut "
    "SA_GetShipTypeMaxExtraSpeed SA_GetShipTypeMaxExtraRotSpeed SA_GetShipTypeCockpitBody "
    "SA_GetShipTypeMaxShieldType SA_GetShipTypeMaxNumShields SA_GetShipTypeMaxRocketType "
    "SA_GetShipTypeMaxNumRockets SA_GetShipTypeTradeContainerSize "
    "SA_GetShipTypeMaxTradeContainerSize SA_GetShipTypeMaxTKClass SA_GetShipTypePowerGeneration "
    "SA_GetShipTypeDockBaySize SA_IsShipTypeDockBayExtern SA_GetShipTypeNumCockpits "
    "SA_GetShipTypeNumTurrets SA_GetShipTypeNumLasersInTurret SA_GetMaxShipTypeLasers "
    "SA_GetShipTypeTurretIDFromCockpitID SA_GetShipTypeTurretIDFromLaserPos "
    "SA_GetShipTypeLaserPosFromTurretID SA_GetShipTypeTurretLaserMask "
    "SA_GetShipTypeCockpitTextID SA_GetShipTypeTurretTextID SA_GetTypeVolume SA_GetTypeRelValue "
    "SA_GetTypePriMaxP SA_GetTypeSecMaxP SA_GetTypeTK SA_GetLaserTypeEnergyMax "
    "SA_GetLaserTypeRange SA_GetLaserTypeShieldDamage SA_GetLaserTypeHullDamage "
    "SA_GetLaserTypeAmmunition SA_GetLaserTypeFlyFX SA_GetBulletTypeShieldDamage "
    "SA_GetBulletTypeHullDamage SA_GetBulletTypeAmmunition SA_GetShieldTypeEnergyMax "
    "SA_GetRocketTypeRange SA_GetRocketTypeMaxDamage SA_GetTypeDefaultRace "
    "SA_GetTypeBigHangarRelPos SA_GetTypeBigHangarRelRotMatrix SA_GetTypeInnerType "
    "SA_GetInnerTypeNumPlatforms SA_GetInnerTypePlatformPos SA_GetInnerTypeNumContainer "
    "SA_GetInnerTypeContainerPosAndRot SA_GetNebulaTypeInnerRange SA_GetNebulaTypeOuterRange "
    "SA_GetNebulaTypeShieldReduction SA_GetNebulaTypeHullReduction "
    "SA_GetNebulaTypeVisibilityReduction SA_GetLaserFired SA_GetMissileFired SA_GetLaserHits "
    "SA_GetMissileHits SA_GetTotalDistance SA_DumpObject SA_DumpSectorScene SA_StopObject "
    "SA_ForceMove SA_StartAllShipsFromHangar SA_FireOnObject SA_ShootMissileOnObject "
    "SA_FindNearestEnemy SA_FindNearestEnemyByStrength SA_IsTargetInFiringRangeOfTurret "
    "SA_CollisionObject SA_GetCollisionObjects SA_Distance SA_LoadCutScene SA_FreeCutScene "
    "SA_AllocTake SA_StartTake SA_StopTake SA_FinishTake SA_GetTakeRemainingTime SA_FreeTake "
    "SA_SetTakeReplaceBody SA_MaxDistance SA_CheckDistances SA_CheckDockingClose "
    "SA_DoObjectSound SA_GetInst3D SA_CheckRing SA_RecalculateRot SA_SetPlayerLand "
    "SA_IsPlayerLand SA_IsInApproach SA_SetSpecialParameter1 SA_SetWareID SA_SetAsPlayerObject "
    "SA_SetPlayerControl SA_SetAutopilot SA_LandAllObjectsInHangar SA_LandObjectOnPlatform "
    "SA_IsDockingBlocked SA_GetCameraObject SA_ShowRelativeExplosion SA_ShowObjectEffect "
    "SA_IsSafePos SA_SetSpaceScene SA_SetSpaceGalaxyScene SA_SetSpaceDustScene SA_GetSpaceScene "
    "SA_GetSpaceGalaxyScene SA_GetSpaceDustScene SA_SetSpaceFlags SA_GetSpaceFlags SA_GetTimer "
    "SA_SetPause SA_AllocTextInst SA_FreeAllBodies SA_SetToHangarPos SA_OpenHangarDoors "
    "SA_SetHangarDoors SA_ObjectTypeFromBody SA_ObjectTypeFromCut SA_IsDoorwayBody SA_Is2DBody "
    "SA_Is2D2Body SA_Is2DYBody SA_IsFCBody SA_IsEngineJetBody SA_SetDesiredDistance "
    "SA_GetDesiredDistance SA_SetDestination SA_IsWarpOutSlotAvailable SA_SetCameraConnectMode "
    "SA_SetCameraB3DCamera SA_SetSpeedLimit SA_SetPosAndDirection SA_SetSafePosAndDirection "
    "SA_GetPosRotAndDirection SA_SetPosAndRot SA_SetSafePosAndRot SA_GetPosAndRot "
    "SA_TransformPosAndRot SA_GetBulletTypeFlyFX SA_SetEnemyOfEnabled SA_GetMissileAim "
    "SA_DecoupleShips SA_ReloadShipLasers SA_SetShipExternDockSlot SA_RestartObjectCut";

// Wraps one dispatch per helper call. Script values live in values_.heap, apart from the world's
// own state, and arrays made through Array stay owned by the fixture, so a test may pass them to
// several calls and read them back afterwards.
class SANatives : public SpaceWorldTest {
 protected:
  // An unknown name is reported as a failure and yields -1, which SA_Dispatch answers with 0 like
  // other rows outside the list, so the test goes on without reading past the table.
  int Index(const char* name) {
    for (int i = 0; i < kSANativeCount; ++i)
      if (std::strcmp(kSANames[static_cast<size_t>(i)], name) == 0) return i;
    ADD_FAILURE() << "no native " << name;
    return -1;
  }
  // Besides returning the answer, each call checks that dispatch reports 1 and that inDispatch is
  // back at 0, so a native that leaves the nesting count raised is caught at the call that did it.
  shell::Answer CallValues(const char* name, const std::vector<script::ScriptValue>& values) {
    shell::NativeCall call(values_.heap, 1, values);
    EXPECT_EQ(SA_Dispatch(state_, Index(name), call), 1);
    EXPECT_EQ(state_.inDispatch, 0);
    return shell::AnswerOf(call, values_.heap);
  }
  shell::Answer Call(const char* name, std::initializer_list<int32_t> args) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    return CallValues(name, values);
  }
  // The INTEGERs of an ARRAY answer, flattened one level; empty otherwise.
  std::vector<int32_t> CallArray(const char* name, std::initializer_list<int32_t> args) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    shell::NativeCall call(values_.heap, 1, values);
    SA_Dispatch(state_, Index(name), call);
    // takeResult hands the value over to this function, which therefore has to release it, but
    // only after Flatten has copied the integers out.
    script::ScriptValue v = call.takeResult();
    std::vector<int32_t> out;
    Flatten(&v, out);
    script::ReleaseValue(values_.heap, &v);
    return out;
  }
  // Walks depth first and calls itself for nested arrays, so the integers come out in reading
  // order. A value without elements adds nothing, which is how an INTEGER 0 answer turns into an
  // empty vector.
  void Flatten(const script::ScriptValue* v, std::vector<int32_t>& out) {
    for (int32_t i = 0; i < script::ArraySize(values_.heap, v); ++i) {
      const script::ScriptValue* e = script::GetArrayElement(values_.heap, v, i);
      if (e->type == script::VARTYPE_ARRAY) Flatten(e, out);
      else out.push_back(e->asInt());
    }
  }
  // A script array of `values`, released with the test.
  script::ScriptValue Array(std::initializer_list<int32_t> values) {
    script::ScriptValue a = script::MakeInt(0);
    script::NewArray(values_.heap, &a, static_cast<int32_t>(values.size()));
    int32_t i = 0;
    for (int32_t v : values) script::ArraySetInt(values_.heap, &a, i++, v);
    // The returned value and the one kept here refer to the same script array. TearDown makes the
    // release, so a test must not release it as well; what a native writes into the array is
    // visible through the returned value.
    arrays_.push_back(a);
    return a;
  }
  std::vector<int32_t> Elements(const script::ScriptValue& a) {
    std::vector<int32_t> out;
    Flatten(&a, out);
    return out;
  }
  void TearDown() override {
    // The arrays are released before the world is taken down, while the heap they live in still
    // exists as a member of the fixture.
    for (script::ScriptValue& a : arrays_) script::ReleaseValue(values_.heap, &a);
    SpaceWorldTest::TearDown();
  }
  shell::NativeTestHeap values_;
  std::vector<script::ScriptValue> arrays_;
};

// Compares by position and not as a set, because the row number is what a call is dispatched by:
// two swapped names would send scripts to the wrong native even though both exist.
TEST_F(SANatives, NameListIsTheFullListInOrder) {
  std::istringstream expected(kExpectedNames);
  std::string name;
  int i = 0;
  for (; expected >> name; ++i) {
    // Stops the test before an extra expected name would index past the end of kSANames.
    ASSERT_LT(i, kSANativeCount);
    EXPECT_EQ(name, kSANames[static_cast<size_t>(i)]) << "row " << i;
  }
  // The loop ends when the expected names run out, so this catches rows at the end of the real
  // list that have no expected name.
  EXPECT_EQ(i, kSANativeCount);
  EXPECT_EQ(SA_GetNameList()[0], kSANames[0]);
}

// Every row has its native but those without work of their own: three take
// the default path (INTEGER 0); three more answer 0 and do nothing else,
// with or without a binding of their own.
TEST_F(SANatives, EveryBindingNamesOneRow) {
  // One count is of rows that have a native, the other of bindings offered. With one misspelt
  // name, or one name bound twice, there are more bindings than bound rows.
  EXPECT_EQ(SA_BoundNativeCount(), SA_NativeBindingCount())
      << "a misspelt binding binds nothing, a doubled one hides another";
}

// Every row of the name list has a native of its own except the three that
// take the default path (an INTEGER 0).
TEST_F(SANatives, EveryRowButTheThreeDefaultOnesHasANative) {
  std::vector<std::string> unbound;
  for (int i = 0; i < kSANativeCount; ++i)
    if (!SA_NativeIsBound(i)) unbound.emplace_back(kSANames[static_cast<size_t>(i)]);
  // The names are collected in row order, so the expected vector has to follow the order of the
  // list and not the alphabet.
  EXPECT_EQ(unbound, (std::vector<std::string>{"SA_CheckDistances", "SA_CheckDockingClose",
                                               "SA_SetPause"}));
  // 267 rows less the three default ones leaves 264. Adding a native to the list means changing
  // this number and the bounds tested below.
  EXPECT_EQ(SA_BoundNativeCount(), 267 - 3);
  EXPECT_FALSE(SA_NativeIsBound(-1));
  EXPECT_FALSE(SA_NativeIsBound(267));
}

// SA_SetHull holds the hull within 0 .. the type's maximum and answers what
// it stored; an object without hull (flag 0x40000000) has maximum 0.
TEST_F(SANatives, SetHullIsClampedToTheMaximum) {
  SpaceObject* ship = Make(kMainShip, 0);  // maximum hull 1,000
  struct Case {
    // The values sit on both sides of each limit: 1000 is stored and 1001 is cut to 1000, 0 is
    // stored and -5 is raised to 0. INT32_MAX shows that the clamp holds at the end of the range
    // too.
    int32_t value, stored;
  } cases[] = {{500, 500}, {1000, 1000}, {1001, 1000}, {-5, 0}, {0, 0}, {INT32_MAX, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call("SA_SetHull", {ship->id, c.value}).integer, c.stored) << c.value;
    EXPECT_EQ(ship->hull, c.stored) << c.value;
    EXPECT_EQ(Call("SA_GetHull", {ship->id}).integer, c.stored) << c.value;
  }
  // The last case left a hull of 1000. With the flag set the maximum drops to 0, so asking for 300
  // stores and answers 0 although the same request would have fitted before.
  ship->flags |= kObjectNoHull;
  EXPECT_EQ(Call("SA_SetHull", {ship->id, 300}).integer, 0);
}

// SA_FreeAllBodies runs one ageing pass of the body cache: a body last
// asked for with the default cache value 3 is freed by the third pass.
TEST_F(SANatives, FreeAllBodiesAgesTheBodyCache) {
  b3d::B3DEngine& engine = *state_.b3d;
  const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
  ASSERT_NE(b3d::B3D_LoadBodyBinary(engine, 55, bytes.data(), bytes.data() + bytes.size()), nullptr);
  ASSERT_NE(b3d::B3D_GetBody(engine, 55), nullptr);  // stamped with 3
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_EQ(Call("SA_FreeAllBodies", {}).integer, 0);
    // Looks with B3D_FindBody because B3D_GetBody would count as asking for the body again and
    // stamp it anew, and the third pass would then no longer free it. Passes 1 and 2 must still
    // find it.
    EXPECT_EQ(b3d::B3D_FindBody(engine, 55) != nullptr, pass < 3) << "pass " << pass;
  }
}

// A body's radius is written in world units in either body file: a ship
// whose body has radius 300, read from ".bob" or from ".bod", is 300 units
// large, and so are its radius and its mass.
TEST_F(SANatives, ABodyOfRadius300MakesAShipOf300InEitherBodyFile) {
  b3d::B3DEngine& engine = *state_.b3d;
  q7body::Body binary = q7body::Cube();
  // The radius is set in the mesh header in both forms, and the text body below gets the same 300.
  // A scale factor applied by only one of the two loaders would therefore show as different ship
  // sizes.
  binary.meshes[0].header = 300;
  const std::vector<uint8_t> bytes = q7body::WriteBob(binary);
  ASSERT_NE(b3d::B3D_LoadBodyBinary(engine, 61, bytes.data(), bytes.data() + bytes.size()), nullptr);
  q7body::TextBody text = q7body::TextCube(false);
  text.meshes[0].header = 300;
  const std::string written = q7body::WriteBod(text);
  ASSERT_NE(b3d::B3D_LoadBodyText(engine, 62, written.c_str(), written.size()), nullptr);
  // The game gives objects their bodies and takes their radius from the
  // instance's total size.
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
    // The lambda captures nothing, so it reaches the engine through B3DEngineInstance instead of
    // the local reference.
    b3d::B3D_InstSetBody(*b3d::B3DEngineInstance(), inst, body);
  };
  state_.bodies.totalSize = [](void*, b3d::B3DInst* inst) { return b3d::B3D_InstGetTotalSize(inst); };
  for (const int32_t body : {61, 62}) {
    // The type record has to name the body before Make runs, since the ship takes its body, size
    // and radius from it while being made.
    tables_.records[kMainShip][0].body = body;
    SpaceObject* ship = Make(kMainShip, 0);
    ASSERT_NE(ship, nullptr);
    ASSERT_NE(ship->inst, nullptr);
    EXPECT_EQ(ship->inst->bodyId, body);
    EXPECT_EQ(ship->inst->size.value(), 300) << "body " << body;
    EXPECT_EQ(ship->radius.value(), 300) << "body " << body;
    EXPECT_EQ(Call("SA_GetMass", {ship->id}).integer, 300) << "body " << body;
  }
}

// A launched missile shows its type's body (611, radius 200) in place of
// the body 27 every missile is made with, the parts of its type's cut (a
// part of body 612, radius 30, 300 units behind it) and its type's body
// sound; its radius is 20 times its total size (330) and its count, the
// first word of its state, is 1.
TEST_F(SANatives, ALaunchedMissileShowsItsTypesBodyCutAndSound) {
  b3d::B3DEngine& engine = *state_.b3d;
  // The three radii differ so that a size tells which body was measured: 50 would mean the missile
  // still wears body 27, 200 is its type's body and 30 the part's.
  for (const auto& [body, radius] : {std::pair{27, 50}, std::pair{611, 200}, std::pair{612, 30}}) {
    q7body::Body cube = q7body::Cube();
    cube.meshes[0].header = radius;
    const std::vector<uint8_t> bytes = q7body::WriteBob(cube);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(engine, body, bytes.data(), bytes.data() + bytes.size()), nullptr);
  }
  // The part stands 300 units behind the missile and has a radius of 30, so it reaches 300 + 30 =
  // 330. That is more than the 200 of the missile's own body and becomes the total size.
  const std::string cut = "VER:1;\nP1;B612;\n{0;0;-300;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(engine, 4777, cut.c_str(), cut.size()), nullptr);
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
    b3d::B3D_InstSetBody(*b3d::B3DEngineInstance(), inst, body);
  };
  // The context is what the callback below gets back as its first argument and casts to SAState,
  // so it must be set before anything builds a cut.
  state_.bodies.context = &state_;
  state_.bodies.buildCutInstances = [](void* c, SpaceObject* o) {
    return SA_BuildCutInstances(*static_cast<SAState*>(c), o->cutId, o->inst, o) != nullptr;
  };
  state_.bodies.setBodySound = [](void*, b3d::B3DInst* inst, int32_t sound, int32_t) {
    inst->soundId = sound;
  };
  StartCutPartsOnTheirPaths();
  TypeRecord& type = tables_.records[kMainMissile][0];
  type.body = 611;
  type.missile.cut = 4777;
  type.missile.bodySound = 77;
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = Make(kMainShip, 0);
  ASSERT_EQ(SA_PutIntoSector(state_, ship, sector), 1);

  const int32_t id = Call("SA_ShootMissileOnObject", {ship->id, 0, 0}).integer;
  ASSERT_NE(id, 0);
  EXPECT_EQ(Call("SA_GetBody", {id}).integer, 611);
  EXPECT_EQ(Call("SA_GetSize", {id}).integer, 200);
  EXPECT_EQ(Call("SA_GetTotalSize", {id}).integer, 330);
  EXPECT_EQ(Call("SA_GetCount", {id}).integer, 1);
  const SpaceObject* missile = SA_GetObjectByID(state_, id);
  // 20 * 330 = 6600. Using the body's own size of 200 instead would give 4000, so this also shows
  // that the cut parts are attached before the radius is worked out.
  EXPECT_EQ(missile->radius.value(), 20 * 330);
  EXPECT_EQ(missile->cutId, 4777);
  EXPECT_EQ(missile->inst->soundId, 77);
  std::vector<int32_t> parts;
  // The children are linked through a list node that the cast takes to be at the start of each
  // instance. The walk ends at the list's end marker, not at a null pointer.
  for (foundation::ListNode* n = missile->inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    parts.push_back(reinterpret_cast<const b3d::B3DInst*>(n)->bodyId);
  // Exactly one child is expected. A part built twice, or one carrying the wrong body, changes the
  // vector.
  EXPECT_EQ(parts, std::vector<int32_t>{612});
}

// A target id that no object has launches nothing: the answer is 0, and
// nothing is made, counted or told. A target of 0 names no object at all:
// that missile is launched and counted, only its shooter hears of it, and
// it ends at its first step, as a missile without a target does.
TEST_F(SANatives, AMissileAtAnUnknownTargetIsNotLaunched) {
  // Static because the callback captures nothing and still has to reach it. It outlives a single
  // run of the test, hence the clear before use.
  static std::vector<std::string> heard;
  heard.clear();
  state_.scripts.call = [](void*, int32_t, int32_t, const char* name, std::span<const int32_t>) {
    heard.emplace_back(name);
    return 1;
  };
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = Make(kMainShip, 0);
  ASSERT_EQ(SA_PutIntoSector(state_, ship, sector), 1);
  ship->eventObject = 1234;
  // The number of objects is taken after the ship and sector exist, so any growth during the
  // refused launch would come from the launch itself.
  const uint32_t objects = foundation::HashCount(state_.objectsById);

  // The id is non-zero but belongs to nobody, which is a different case from the 0 further down.
  // Count of objects, launch counter and script calls are all checked, because each could be
  // changed before the target turns out to be unknown.
  EXPECT_EQ(Call("SA_ShootMissileOnObject", {ship->id, 987654, 0, 2}).integer, 0);
  EXPECT_EQ(foundation::HashCount(state_.objectsById), objects);
  EXPECT_EQ(state_.missileFired, 0);
  EXPECT_TRUE(heard.empty());

  const int32_t id = Call("SA_ShootMissileOnObject", {ship->id, 0, 0, 2}).integer;
  ASSERT_NE(id, 0);
  EXPECT_EQ(state_.missileFired, 1);
  // One entry in the whole vector: the shooter's script is told and there is no second call for a
  // target.
  EXPECT_EQ(heard, std::vector<std::string>{"MissileLaunched"});
  state_.running = 1;
  AdvanceClock(50);
  StepAndPurge();
  // Looked up by id and not through a kept pointer, since the purge that follows the step may
  // already have freed the record.
  EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr);
}

// The fly-effect natives answer the bullet type's flag word (beam 2, ray
// 4, box 8, ammunition 0x40), for the laser's bullet type too.
TEST_F(SANatives, FlyEffectNativesAnswerTheFlags) {
  tables_.records[kMainBullet][0].bullet.flags = 0x42;
  // A value that must not come back. Despite their names the natives answer the flag word, so 17
  // here would mean the wrong field is read. 0x42 is a beam (2) that uses ammunition (0x40).
  tables_.records[kMainBullet][0].bullet.flyEffect = 17;
  EXPECT_EQ(Call("SA_GetBulletTypeFlyFX", {0}).integer, 0x42);
  EXPECT_EQ(Call("SA_GetLaserTypeFlyFX", {0}).integer, 0x42) << "laser 0 fires bullet 0";
  EXPECT_EQ(Call("SA_GetBulletTypeFlyFX", {2}).integer, 8);
}

// SA_AllocTextInst builds its text with the built-in font table: the
// anchor takes body 10033 (entry 33), whose radius of 300 units is its
// size; "ab" (half-widths 0.5, glyph bodies 10097 and 10098) left-aligned
// places its glyphs at x = 0.5 and 1.5, y = -1.0 in parts of that size,
// i.e. 150 and 450 units along and 300 below the anchor, wherever it
// stands: within the anchor's total size, not 65,536 times as far.
TEST_F(SANatives, AllocTextInstPlacesItsGlyphsInPartsOfTheAnchorsSize) {
  b3d::B3DEngine& engine = *state_.b3d;
  q7body::Body anchorBody = q7body::Cube();
  anchorBody.meshes[0].header = 300;
  const std::vector<uint8_t> anchorBytes = q7body::WriteBob(anchorBody);
  ASSERT_NE(b3d::B3D_LoadBodyBinary(engine, 10033, anchorBytes.data(),
                                    anchorBytes.data() + anchorBytes.size()),
            nullptr);
  const std::vector<uint8_t> glyph = q7body::WriteBob(q7body::Tetrahedron());
  // Glyph bodies are 10000 plus the character code: 'a' is 97 and gives 10097, 'b' is 98 and gives
  // 10098.
  for (int32_t body : {10097, 10098})
    ASSERT_NE(b3d::B3D_LoadBodyBinary(engine, body, glyph.data(), glyph.data() + glyph.size()),
              nullptr);
  const int32_t id = CallValues("SA_AllocTextInst", {values_.text("ab"), script::MakeInt(0)}).integer;
  ASSERT_NE(id, 0);
  b3d::B3DInst* anchor = b3d::B3D_FindObject(engine, id);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->bodyId, 10033);
  EXPECT_EQ(anchor->size, foundation::Units(300));
  // The anchor is moved only after the text has been built, and the world positions are then
  // recomputed. This shows that the glyph offsets are kept relative to the anchor and follow it.
  anchor->position = {2'000'000, -70'000, 5'000};
  b3d::B3D_UpdateInstTreeWorld(anchor);
  std::vector<foundation::Vector3> at;
  for (foundation::ListNode* n = anchor->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const auto* g = reinterpret_cast<const b3d::B3DInst*>(n);
    at.push_back(g->worldPosition);
    // ChebyshevDistance is the largest difference along one axis: 300 for the first glyph (150
    // along, 300 below) and 450 for the second (450 along, 300 below).
    EXPECT_LE(foundation::ChebyshevDistance(g->worldPosition, anchor->worldPosition),
              b3d::B3D_InstGetTotalSize(anchor).value());
  }
  // Worked from the anchor at (2000000, -70000, 5000): 0.5 * 300 = 150 and 1.5 * 300 = 450 are
  // added to x, and -1.0 * 300 to y, which gives -70300 for both.
  const std::vector<foundation::Vector3> expected{{2'000'150, -70'300, 5'000},
                                                  {2'000'450, -70'300, 5'000}};
  EXPECT_EQ(at, expected);
  EXPECT_LT(b3d::B3D_InstGetTotalSize(anchor), foundation::Units(2000))
      << "the far glyph 450 along and 300 below, and its own size";
  // The test made this anchor through the native, so it also frees it. That has to come after the
  // last use of the size and the child list.
  b3d::B3D_InstFree(engine, anchor);
}

// Covers one row below the list, the first one after it, one far beyond, and the rows without a
// native. A script waits for an answer in each case, so dispatch must still return 1 and leave a
// proper INTEGER 0. SA_Dispatch is called directly because CallValues accepts only names.
TEST_F(SANatives, RowsOutsideTheListAndRowsWithoutWorkerAnswerZero) {
  for (int index : {-1, 267, 100000, Index("SA_CheckDistances"), Index("SA_SetPause"),
                    Index("SA_CheckDockingClose")}) {
    std::vector<script::ScriptValue> none;
    shell::NativeCall call(values_.heap, 1, none);
    EXPECT_EQ(SA_Dispatch(state_, index, call), 1);
    EXPECT_EQ(call.resultKind(), shell::NativeCall::kValue);
    EXPECT_EQ(call.result().type, script::VARTYPE_INTEGER);
    EXPECT_EQ(call.result().asInt(), 0);
    EXPECT_EQ(state_.inDispatch, 0);
  }
}

TEST_F(SANatives, MotionRelationAndBodyNatives) {
  SpaceObject* ship = Make(kMainShip, 1);
  SpaceObject* other = Make(kMainShip, 0);
  EXPECT_EQ(Call("SA_GetDockingSpeed", {ship->id}).integer, 10000);
  EXPECT_EQ(Call("SA_GetMaxSpeed", {ship->id}).integer, 40000);
  EXPECT_EQ(Call("SA_GetStepY", {other->id}).integer, 16384);
  EXPECT_EQ(Call("SA_GetTypeMaxHull", {kMainShip, 1}).integer, 1);
  EXPECT_EQ(Call("SA_GetTypeMaxSpeed", {kMainCamera, 0}).integer, 1000000);
  // Groups are kept as bits of a 32-bit mask, so 33 falls on bit 33 - 32 = 1 and the mask becomes
  // 1 << 1 = 2.
  other->group = 33;
  EXPECT_EQ(Call("SA_SetRelation", {ship->id, other->id, 0, -1}).integer, 0);
  EXPECT_EQ(Call("SA_GetRelation", {ship->id, other->id}).integer, -1);
  EXPECT_EQ(Call("SA_IsEnemy", {ship->id, other->id}).integer, 1);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->enemyMask, 2u) << "group 33 is bit 1";
  // The argument 1 reaches the same bit that group 33 uses, so this call turns the relation to the
  // other ship from -1 to 1 without naming that ship.
  Call("SA_SetGroupRelation", {ship->id, 1, 1});
  EXPECT_EQ(Call("SA_GetRelation", {ship->id, other->id}).integer, 1);
  EXPECT_EQ(Call("SA_Is2D2Body", {0}).integer, 1);
  EXPECT_EQ(Call("SA_IsEngineJetBody", {10434}).integer, 1);
  EXPECT_EQ(Call("SA_IsDoorwayBody", {874}).integer, 1);
  Place(ship, 0, 0, 0);
  // The offsets 3, 4 and 12 have a whole-number length: 9 + 16 + 144 = 169, whose root is 13. The
  // largest single axis is 12, so the two distance natives cannot be mistaken for one another.
  Place(other, 3, 4, 12);
  EXPECT_EQ(Call("SA_Distance", {ship->id, other->id}).integer, 13);
  EXPECT_EQ(Call("SA_MaxDistance", {ship->id, other->id}).integer, 12);
  const shell::Answer spin = Call("SA_SetRotSpeed", {ship->id, 0, 0, 0});
  // The kind of the answer is checked and not its number, because this native answers through the
  // caller's callback instead of returning a plain value.
  EXPECT_EQ(spin.kind, shell::NativeCall::kCallerCallbackZero);
  state_.totalDistance = 9;
  EXPECT_EQ(Call("SA_GetTotalDistance", {}).integer, 9);
  Call("SA_SetGroup", {ship->id, 10});
  EXPECT_EQ(Call("SA_GetGroup", {ship->id}).integer, 10);
}

TEST_F(SANatives, EdgeCasesOfTheNatives) {
  // Valid subtypes run from 0 to ships - 1, so passing the count itself tries the first index past
  // the table. Main type 28 and negative subtypes must be refused as well, without making an
  // object.
  const int32_t ships = TypeCount(&tables_, kMainShip);
  EXPECT_EQ(Call("SA_AllocObject", {28, 0}).integer, 0);
  EXPECT_EQ(Call("SA_AllocObject", {kMainShip, ships}).integer, 0);
  EXPECT_EQ(Call("SA_AllocObject", {kMainShip, -1}).integer, 0);
  EXPECT_EQ(Call("SA_AllocObject", {kMainLaser, -3}).integer, 0);
  const int32_t sector = Call("SA_AllocObject", {kMainSector, 1}).integer;
  ASSERT_NE(sector, 0);
  EXPECT_EQ(Call("SA_GetMainType", {sector}).integer, kMainSector);

  SpaceObject* ship = Make(kMainShip, 4);
  // The type packs the main type into the upper 16 bits and the subtype into the lower ones:
  // 0x70004 is main type 7, subtype 4.
  EXPECT_EQ(Call("SA_GetType", {ship->id}).integer, 0x70004);
  EXPECT_EQ(Call("SA_FindObject", {ship->id}).integer, ship->id);
  ship->flags |= kObjectDead;
  EXPECT_EQ(Call("SA_FindObject", {ship->id}).integer, 0) << "dead, though still in the table";
  EXPECT_EQ(Call("SA_GetMainType", {ship->id}).integer, kMainShip);
  // Taken off again because the rest of the test goes on using this ship.
  ship->flags &= ~kObjectDead;

  EXPECT_EQ(Call("SA_SetExtraSpeed", {ship->id, 15}).integer, 0);
  // The argument is in tenths and the field in 1/65536 parts: 15 is 1.5, and 1.5 * 65536 = 98304.
  EXPECT_EQ(ExtAs<ShipExt>(ship)->engineModifier, 98304);
  Call("SA_SetExtraSpeed", {ship->id, 1000});
  EXPECT_EQ(ExtAs<ShipExt>(ship)->engineModifier, 98304) << "above 999 changes nothing";
  Call("SA_SetExtraRotSpeed", {ship->id, 2457});
  // The same scale as the engine modifier with a higher limit: 2457 * 65536 / 10 = 16102195.2,
  // stored as 16102195. The next value, 2458, is refused and the old modifier stays.
  EXPECT_EQ(ExtAs<ShipExt>(ship)->rudderModifier, 16102195);
  Call("SA_SetExtraRotSpeed", {ship->id, 2458});
  EXPECT_EQ(ExtAs<ShipExt>(ship)->rudderModifier, 16102195);

  // The pending turn is given three different non-zero values, so that clearing just one axis
  // would be seen too.
  ship->glide = {5, 6, 7};
  Call("SA_SetRotSpeed", {ship->id, 0, 1, 0});
  EXPECT_EQ(ship->glide, (Vec3{5, 6, 7})) << "a non-zero speed keeps the pending turn";
  Call("SA_SetRotSpeed", {ship->id, 0, 0, 0});
  EXPECT_EQ(ship->glide, (Vec3{0, 0, 0}));

  static uint32_t input;
  // Two bits are set so that clearing one can be told from wiping the word. The variable is static
  // because the callback captures nothing and returns its address.
  input = 0x40001;
  state_.inputFlags = [] { return &input; };
  SpaceObject* other = Make(kMainShip, 0);
  EXPECT_EQ(Call("SA_SetDesiredSpeed", {other->id, 500}).integer, 1);
  EXPECT_EQ(input, 0x40001u) << "only the player's speed takes over from the throttle";
  // From here on the ship is the player's, and setting its speed must clear 0x40000 while bit 0x1
  // survives. The earlier call for another ship left both bits set.
  state_.playerObject = ship;
  EXPECT_EQ(Call("SA_SetDesiredSpeed", {ship->id, 700}).integer, 1);
  EXPECT_EQ(input, 0x1u);
  EXPECT_EQ(Call("SA_GetDesiredSpeed", {ship->id}).integer, 700);
  // Both hooks are put back, so the remaining calls run without a player object and without
  // touching the input word.
  state_.playerObject = nullptr;
  state_.inputFlags = nullptr;

  EXPECT_EQ(Call("SA_GetCount", {ship->id}).integer, 1);
  SpaceObject* laser = Make(kMainLaser, 0);
  Call("SA_SetCount", {laser->id, 4});
  EXPECT_EQ(Call("SA_GetCount", {laser->id}).integer, 4);

  TypeRecord& fighter = tables_.records[kMainShip][0];
  // Two turrets with adjoining laser positions: turret 0 holds 0 and 1, turret 1 holds 2 to 4.
  // Position 3 is therefore in turret 1, and 5 is the first that belongs to none.
  fighter.ship.turretCount = 2;
  fighter.ship.turrets[0].firstPos = 0;
  fighter.ship.turrets[0].count = 2;
  fighter.ship.turrets[1].firstPos = 2;
  fighter.ship.turrets[1].count = 3;
  EXPECT_EQ(Call("SA_GetShipTypeTurretIDFromLaserPos", {0, 3}).integer, 1);
  EXPECT_EQ(Call("SA_GetShipTypeTurretIDFromLaserPos", {0, 5}).integer, -1);
  EXPECT_EQ(Call("SA_GetShipTypeTurretIDFromLaserPos", {0, -1}).integer, -1);

  EXPECT_EQ(Call("SA_LoadCutScene", {1, 2, 3}).integer, 0) << "three arguments place nothing";
  EXPECT_EQ(Call("SA_LoadCutScene", {999999}).integer, 0) << "no such cut";
  for (int32_t n = 0; n < TypeCount(&tables_, kMainLaser); ++n)
    EXPECT_EQ(Call("SA_GetTypeCut", {kMainLaser, n}).integer, -1);
  // A cut field of 0 means that the type has no cut and is answered as -1, the same as for main
  // types that have none. Once the field is set, its value comes back unchanged.
  EXPECT_EQ(Call("SA_GetTypeCut", {kMainShip, 0}).integer, -1) << "a cut field of 0";
  tables_.records[kMainShip][0].ship.cut = 4321;
  EXPECT_EQ(Call("SA_GetTypeCut", {kMainShip, 0}).integer, 4321);
}

TEST_F(SANatives, EventObjectsTakeIntegersOnly) {
  SpaceObject* ship = Make(kMainShip, 0);
  Call("SA_SetEventObject", {ship->id, 77});
  EXPECT_EQ(Call("SA_GetEventObject", {ship->id}).integer, 77);
  // Text is the refused type tried here. The native also takes an OBJECT value, which it turns
  // into an id before storing it.
  CallValues("SA_SetEventObject", {script::MakeInt(ship->id), values_.text("name")});
  EXPECT_EQ(ship->eventObject, 77) << "a text changes nothing";
}

// A cookie of 0 addresses the slot in the global state, another cookie the object with that id.
// The arrival flag is set together with the value, so a waiting caller can tell a result of 0 from
// none.
TEST_F(SANatives, ResultCallbackFillsTheSlotOfItsCookie) {
  SpaceObject* ship = Make(kMainShip, 0);
  SA_OnIntResult(state_, values_.heap, 0, 41);
  EXPECT_EQ(state_.resultArrived, 1);
  EXPECT_EQ(state_.result.asInt(), 41);
  SA_OnIntResult(state_, values_.heap, ship->id, 42);
  EXPECT_EQ(ship->resultArrived, 1);
  EXPECT_EQ(ship->result.asInt(), 42);
  // A result for an object that no longer exists is dropped. The two checks below make sure it did
  // not land in the global slot or in the ship's.
  SA_OnIntResult(state_, values_.heap, 987654, 43);  // nobody has the id
  EXPECT_EQ(state_.result.asInt(), 41);
  EXPECT_EQ(ship->result.asInt(), 42);
  script::ReleaseValue(values_.heap, &state_.result);
  script::ReleaseValue(values_.heap, &ship->result);
}

TEST_F(SANatives, PositionsOrientationAndPoses) {
  SpaceObject* ship = Make(kMainShip, 0);
  SpaceObject* ref = Make(kMainShip, 0);
  Call("SA_SetPos", {ship->id, 10, 20, 30});
  EXPECT_EQ(Call("SA_GetPosX", {ship->id}).integer, 10);
  EXPECT_EQ(Call("SA_GetPosY", {ship->id}).integer, 20);
  EXPECT_EQ(Call("SA_GetPosZ", {ship->id}).integer, 30);
  // A full turn is 65536 angle units, so 16384 is a quarter. The forward vector moves from z to
  // negative x, and -65536 is -1.0 in the matrix's fixed-point scale.
  Call("SA_SetRot", {ship->id, 16384, 0, 0});
  EXPECT_EQ(Call("SA_GetRotAlpha", {ship->id}).integer, 16384);
  EXPECT_EQ(Call("SA_GetDirX", {ship->id}).integer, -65536) << "a quarter turn of yaw";
  EXPECT_EQ(Call("SA_GetDirZ", {ship->id}).integer, 0);
  const std::vector<int32_t> m = CallArray("SA_GetRotationMatrix", {ship->id});
  ASSERT_EQ(m.size(), 9u);
  // Element 6 of the matrix is what SA_GetDirX reads, so both routes must give the same number.
  EXPECT_EQ(m[6], -65536);

  Call("SA_SetPos", {ref->id, 1000, 0, 0});
  // The reference is left unrotated so that the offset is simply added: 1000 + 5, 6 and 7. The
  // ship's own quarter turn must not affect the result.
  Call("SA_SetRot", {ref->id, 0, 0, 0});
  Call("SA_SetRelativePos", {ship->id, ref->id, 5, 6, 7});
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{1005, 6, 7}));

  // Nine values: position, three angles that this native does not use, and a direction along
  // positive z.
  script::ScriptValue pose = Array({1, 2, 3, 0, 0, 0, 0, 0, 65536});
  CallValues("SA_SetPosAndDirection", {script::MakeInt(ship->id), pose});
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{1, 2, 3}));
  script::ScriptValue out = Array({0, 0, 0, 0, 0, 0, 0, 0, 0});
  CallValues("SA_GetPosRotAndDirection", {script::MakeInt(ship->id), out});
  EXPECT_EQ(Elements(out)[0], 1);
  EXPECT_EQ(Elements(out)[8], 65536);
  // Two elements are too few for either pose native. The setter must refuse before moving
  // anything, and the getter further down must leave the array as it was instead of filling the
  // two places it has.
  script::ScriptValue shortPose = Array({9, 9});
  CallValues("SA_SetPosAndRot", {script::MakeInt(ship->id), shortPose});
  CallValues("SA_SetPosAndRot", {script::MakeInt(ship->id), script::MakeInt(5)});
  EXPECT_EQ(SA_ObjectPos(ship), (Vec3{1, 2, 3})) << "short arrays and non-arrays change nothing";
  CallValues("SA_GetPosAndRot", {script::MakeInt(ship->id), shortPose});
  EXPECT_EQ(Elements(shortPose), (std::vector<int32_t>{9, 9}));

  script::ScriptValue local = Array({100, 0, 0, 0, 0, 0});
  script::ScriptValue frame = Array({1000, 0, 0, 0, 0, 0});
  const std::vector<script::ScriptValue> args = {local, frame};
  // Built by hand because the arguments are arrays and the answer is one as well, which neither
  // CallValues nor CallArray covers in one go.
  shell::NativeCall call(values_.heap, 1, args);
  SA_Dispatch(state_, Index("SA_TransformPosAndRot"), call);
  script::ScriptValue moved = call.takeResult();
  // With both rotations zero the local offset is added to the frame's origin, 1000 + 100 = 1100,
  // and the combined angles stay 0.
  EXPECT_EQ(Elements(moved), (std::vector<int32_t>{1100, 0, 0, 0, 0, 0}));
  script::ReleaseValue(values_.heap, &moved);
}

TEST_F(SANatives, ObjectStateAndFlags) {
  SectorObject* sector = MakeSector();
  SpaceObject* ship = Make(kMainShip, 0);
  PutInto(ship, sector);
  EXPECT_EQ(Call("SA_GetEnvironment", {ship->id}).integer, sector->id);
  EXPECT_EQ(Call("SA_GetInst3D", {ship->id}).integer, ship->inst->id);
  Call("SA_SetPlayerControl", {ship->id, 1});
  Call("SA_SetAutopilot", {ship->id, 1});
  // Called without the second argument, which counts as on. The mask below, 0x8C0000, is the three
  // bits 0x800000, 0x80000 and 0x40000 together, so one native failing to set its flag is enough
  // to fail the check.
  Call("SA_ForceMove", {ship->id});
  EXPECT_EQ(ship->flags & 0x8C0000u, 0x8C0000u);
  Call("SA_ForceMove", {ship->id, 0});
  EXPECT_EQ(ship->flags & 0x800000u, 0u);
  EXPECT_EQ(Call("SA_SetFlags2", {ship->id, 0x55}).integer, 0x55);
  EXPECT_EQ(Call("SA_GetFlags2", {ship->id}).integer, 0x55);
  EXPECT_EQ(Call("SA_SetSpeed", {ship->id, 321}).integer, 1);
  EXPECT_EQ(Call("SA_GetSpeed", {ship->id}).integer, 321);
  EXPECT_EQ(Call("SA_SetMass", {ship->id, 9}).integer, 9);
  EXPECT_EQ(Call("SA_GetMass", {ship->id}).integer, 9);
  EXPECT_EQ(Call("SA_FindObjectTypeInContainer", {sector->id, kMainShip}).integer, ship->id);
  SpaceObject* second = Make(kMainShip, 2);
  PutInto(second, sector);
  // Passing the first hit as third argument makes the search pass it over and answer the next ship
  // in the same container.
  EXPECT_EQ(Call("SA_FindObjectTypeInContainer", {sector->id, kMainShip, ship->id}).integer,
            second->id);
  EXPECT_EQ(Call("SA_FindObjectSubTypeInContainer", {sector->id, kMainShip, 2}).integer,
            second->id);
  EXPECT_EQ(Call("SA_SetSpaceFlags", {sector->id, 3}).integer, 3);
  EXPECT_EQ(Call("SA_GetSpaceFlags", {sector->id}).integer, 3);
  Call("SA_SetDestination", {ship->id, second->id});
  EXPECT_EQ(Call("SA_GetDestination", {ship->id}).integer, second->id);
  Call("SA_SetPlayerLand", {ship->id, second->id});
  EXPECT_EQ(Call("SA_IsPlayerLand", {ship->id}).integer, 1);
  Call("SA_SetPlayerLand", {ship->id, 0});
  EXPECT_EQ(Call("SA_IsPlayerLand", {ship->id}).integer, 0);
  SpaceObject* camera = Make(kMainCamera, 0);
  Call("SA_SetDesiredDistance", {camera->id, 1500});
  EXPECT_EQ(Call("SA_GetDesiredDistance", {camera->id}).integer, 1500);
  // The answer depends on whether a configuration is loaded, so the expected value is chosen by
  // the same condition and the test holds in both settings.
  EXPECT_EQ(Call("SA_GetTimer", {0}).integer, foundation::Config() != nullptr ? 12 : 0);
  EXPECT_EQ(Call("SA_GetTimer", {1}).integer, 0) << "answers instead of leaving the task waiting";
}

// The object tree through the natives: only a sector takes an object into
// its space, moves refuse what is no container, freeing forgets the id at
// once (or, during the step, marks it dead for the purge), a kill leaves
// the record until the purge.
TEST_F(SANatives, ObjectTreeNatives) {
  SectorObject* sector = MakeSector();
  SpaceObject* ship = Make(kMainShip, 0);
  SpaceObject* other = Make(kMainShip, 1);
  EXPECT_EQ(Call("SA_StartObjectInSpace", {ship->id, other->id}).integer, 0);
  EXPECT_EQ(ship->container, nullptr) << "a ship is no sector";
  // A sector put into itself would close a loop in the tree. The answer is 0 here as it is for the
  // successful starts, so the effect is read through SA_GetEnvironment instead.
  EXPECT_EQ(Call("SA_StartObjectInSpace", {sector->id, sector->id}).integer, 0);
  EXPECT_EQ(Call("SA_StartObjectInSpace", {ship->id, sector->id}).integer, 0);
  EXPECT_EQ(Call("SA_GetEnvironment", {ship->id}).integer, sector->id);
  EXPECT_EQ(Call("SA_StartObjectInSpace", {other->id, sector->id}).integer, 0);

  SpaceObject* laser = Make(kMainLaser, 0);
  EXPECT_EQ(Call("SA_MoveLaserIntoContainer", {laser->id, ship->id, 3}).integer, 1);
  EXPECT_EQ(Call("SA_GetEnvironment", {laser->id}).integer, ship->id);
  EXPECT_EQ(Call("SA_GetLaserPosition", {laser->id}).integer, 3);
  EXPECT_EQ(Call("SA_FindObjectTypeInContainer", {ship->id, kMainLaser}).integer, laser->id);
  EXPECT_EQ(Call("SA_MoveObjectIntoContainer", {ship->id, laser->id}).integer, 0)
      << "a laser holds nothing";
  EXPECT_EQ(Call("SA_MoveObjectIntoContainer", {ship->id, ship->id}).integer, 0);
  EXPECT_EQ(Call("SA_MoveObjectIntoContainer", {sector->id, ship->id}).integer, 0);
  EXPECT_EQ(Call("SA_MoveObjectIntoContainer", {other->id, ship->id}).integer, 1);
  EXPECT_EQ(Call("SA_FindObjectSubTypeInContainer", {ship->id, kMainShip, 1}).integer, other->id);
  // The other ship was moved into this one just before, so the reverse move would make each the
  // container of the other and cut both off from the sector.
  EXPECT_EQ(Call("SA_MoveObjectIntoContainer", {ship->id, other->id}).integer, 0)
      << "nothing moves into what lies inside it";
  EXPECT_EQ(Call("SA_FindObjectByPathSerial", {ship->id, 0}).integer, 0) << "no cut plays";
  EXPECT_EQ(Call("SA_FindObjectByPathClass", {ship->id, 0}).integer, 0);
  EXPECT_EQ(Call("SA_FindObjectByPathBody", {ship->id, 0}).integer, 0);

  // The ids are copied while the records still exist. After the purges and frees below the
  // pointers may dangle, and only the ids can be used to ask what is left.
  const int32_t shipId = ship->id, otherId = other->id, laserId = laser->id;
  EXPECT_EQ(Call("SA_KillObject", {otherId, 5, shipId}).integer, 0);
  EXPECT_EQ(Call("SA_FindObject", {otherId}).integer, 0) << "dead";
  EXPECT_EQ(Call("SA_GetMainType", {otherId}).integer, kMainShip) << "not yet purged";
  SA_PurgeDeadObjects(state_, *sector);
  EXPECT_EQ(Call("SA_GetMainType", {otherId}).integer, 0) << "purged with its container's tree";

  // A raised count makes SA_FreeObject treat the call as coming from inside the step, where the
  // record must survive because the step may still be walking over it. It is lowered again right
  // after the call.
  ++state_.stepping;  // a script called from the step
  EXPECT_EQ(Call("SA_FreeObject", {shipId}).integer, 0);
  --state_.stepping;
  EXPECT_EQ(Call("SA_FindObject", {shipId}).integer, 0);
  EXPECT_EQ(Call("SA_GetEnvironment", {shipId}).integer, sector->id) << "left for the purge";
  SA_PurgeDeadObjects(state_, *sector);
  EXPECT_EQ(Call("SA_GetMainType", {shipId}).integer, 0);
  // The laser was never named in a call to free or kill; it goes because it lies inside the ship,
  // so freeing a container takes its contents along.
  EXPECT_EQ(Call("SA_GetMainType", {laserId}).integer, 0) << "its laser went with it";

  SpaceObject* lone = Make(kMainShip, 0);
  const int32_t loneId = lone->id;
  EXPECT_EQ(Call("SA_FreeObject", {loneId}).integer, 0);
  EXPECT_EQ(Call("SA_GetMainType", {loneId}).integer, 0) << "freed at once outside the step";
}

TEST_F(SANatives, TypeQueries) {
  tables_.records[kMainShip][0].ship.cockpitCount = 1;
  // The cockpit gets turret 3 although its own index is 0, so an answer of 3 can only come from
  // the record and not from the index handed back.
  tables_.records[kMainShip][0].ship.cockpits[0].turret = 3;
  tables_.records[kMainShip][0].ship.cockpits[0].textId = 777;
  tables_.records[kMainShip][0].name = "Fighter";
  EXPECT_EQ(Call("SA_GetNumSubTypes", {kMainShip}).integer, 5);
  EXPECT_EQ(Call("SA_GetTypeGSubType", {kMainShip, 2}).integer, 64);
  EXPECT_EQ(Call("SA_GetTypeStepX", {kMainShip, 0}).integer, 8192);
  EXPECT_EQ(Call("SA_GetTypeStepZ", {kMainShip, 0}).integer, 4096);
  EXPECT_EQ(Call("SA_GetTypeSubTypeName", {kMainShip, 0}).text, "Fighter");
  EXPECT_EQ(Call("SA_GetShipTypeTurretIDFromCockpitID", {0, 0}).integer, 3);
  EXPECT_EQ(Call("SA_GetShipTypeCockpitTextID", {0, 0}).integer, 777);
  EXPECT_EQ(Call("SA_GetRocketTypeRange", {0}).integer, 0) << "lifetime 0";
  tables_.records[kMainMissile][0].missile.lifetime = 2000;
  // With lifetime 2000 the range is 60000, which is 30 units of range for each unit of lifetime in
  // this record. The lifetime of 0 above therefore gives no range at all.
  EXPECT_EQ(Call("SA_GetRocketTypeRange", {0}).integer, 60000);
  EXPECT_EQ(Call("SA_GetLaserTypeRange", {0}).integer, 100000);
  // Ammunition is packed like the type of an object, main type in the upper half and subtype in
  // the lower: 16 * 65536 + 7 = 1048583.
  EXPECT_EQ(Call("SA_GetLaserTypeAmmunition", {1}).integer, (16 << 16) | 7);
  EXPECT_EQ(Call("SA_GetTypeTextID", {kMainMissile, 0}).integer, 2000);
}

// Each family's rows with an unknown id, a wrong main type or an index
// outside a table answer their failure value.
TEST_F(SANatives, FailureValuesByFamily) {
  SpaceObject* laser = Make(kMainLaser, 0);
  SpaceObject* ship = Make(kMainShip, 0);
  const int32_t unknown = 987654;
  // One call with its integer arguments and the answer expected. New rows can be added without
  // further code as long as the failure answer is an INTEGER.
  struct Case {
    const char* name;
    std::vector<int32_t> args;
    int32_t expected;
  };
  // Most rows fail with 0. Natives whose valid answers include 0, such as those that give a turret
  // index, use -1 instead, and a caller must test for the right one of the two.
  const std::vector<Case> cases = {
      // Objects and positions.
      {"SA_FindObject", {unknown}, 0},
      {"SA_GetEventObject", {unknown}, 0},
      {"SA_GetPosX", {unknown}, 0},
      {"SA_GetRotGamma", {unknown}, 0},
      {"SA_GetDirZ", {unknown}, 0},
      {"SA_GetRotationMatrix", {unknown}, 0},
      {"SA_SetFlags", {unknown, 5}, 0},
      {"SA_GetFlags", {unknown}, 0},
      {"SA_GetInst3D", {unknown}, 0},
      {"SA_GetEnvironment", {ship->id}, 0},
      {"SA_CollisionObject", {unknown}, 0},
      {"SA_TransformPosAndRot", {1, 2}, 0},
      // Motion values and properties.
      {"SA_GetMainType", {unknown}, 0},
      {"SA_GetType", {unknown}, 0},
      {"SA_GetBody", {unknown}, -1},
      {"SA_GetCompBody", {unknown}, -1},
      {"SA_SetSpeed", {unknown, 5}, 0},
      {"SA_SetDesiredSpeed", {unknown, 5}, 0},
      {"SA_SetMaxAvoidShield", {laser->id, 5}, 0},
      {"SA_GetCourseType", {laser->id}, 0},
      {"SA_GetMissileAim", {ship->id}, 0},
      {"SA_GetCollisionObjects", {ship->id}, 0},
      {"SA_GetCutID", {laser->id}, 0},
      {"SA_IsPlayerLand", {laser->id}, 0},
      {"SA_GetLaserPosition", {ship->id}, 0},
      // Sectors and camera objects.
      {"SA_GetSpaceScene", {ship->id}, 0},
      {"SA_SetSpaceFlags", {ship->id, 3}, 0},
      {"SA_GetDesiredDistance", {ship->id}, 0},
      {"SA_FindObjectTypeInContainer", {laser->id, kMainShip}, 0},
      // The object tree.
      {"SA_FreeObject", {unknown}, 0},
      {"SA_KillObject", {unknown, 1, ship->id}, 0},
      {"SA_StartObjectInSpace", {ship->id, unknown}, 0},
      {"SA_StartObjectInSpace", {unknown, ship->id}, 0},
      {"SA_MoveObjectIntoContainer", {unknown, ship->id}, 0},
      {"SA_MoveObjectIntoContainer", {laser->id, unknown}, 0},
      {"SA_MoveLaserIntoContainer", {laser->id, laser->id, 2}, 0},
      {"SA_MoveLaserIntoContainer", {unknown, ship->id, 2}, 0},
      {"SA_FindObjectSubTypeInContainer", {unknown, kMainShip, 0}, 0},
      {"SA_FindObjectByPathSerial", {unknown, 0}, 0},
      {"SA_FindObjectByPathBody", {laser->id, 0}, 0},
      {"SA_FindObjectByPathClass", {unknown, 0, ship->id}, 0},
      // Type tables.
      {"SA_GetNumSubTypes", {28}, 0},
      {"SA_GetNumSubTypes", {-1}, 0},
      {"SA_GetTypeGSubType", {kMainShip, 5}, 0},
      {"SA_GetTypeBody", {kMainShip, -1}, 0},
      {"SA_GetTypeCompBody", {28, 0}, 0},
      {"SA_GetTypeTextID", {40, 0}, 0},
      {"SA_GetTypeSubTypeName", {kMainShip, 99}, 0},
      {"SA_GetTypeCut", {kMainShip, 99}, -1},
      {"SA_GetTypeDefaultRace", {kMainLaser, 0}, 0},
      {"SA_GetTypeInnerType", {kMainShip, 0}, 0},
      {"SA_GetTypeBigHangarRelPos", {kMainDock, 0}, 0},
      {"SA_GetShipTypeMaxNumShields", {-1}, 0},
      {"SA_GetShipTypeNumLasersInTurret", {0, -1}, 0},
      {"SA_GetShipTypeNumLasersInTurret", {0, 0}, 0},
      {"SA_GetShipTypeTurretIDFromCockpitID", {0, 7}, -1},
      {"SA_GetShipTypeTurretIDFromCockpitID", {99, 0}, -1},
      {"SA_GetShipTypeCockpitTextID", {0, -1}, 0},
      {"SA_GetShipTypeTurretIDFromLaserPos", {99, 0}, -1},
      {"SA_GetLaserTypeEnergyMax", {2}, 0},
      {"SA_GetLaserTypeShieldDamage", {-5}, 0},
      {"SA_GetBulletTypeHullDamage", {4}, 0},
      {"SA_GetRocketTypeMaxDamage", {1}, 0},
      {"SA_GetNebulaTypeInnerRange", {0}, 0},
      // Cuts and bodies.
      {"SA_LoadCutScene", {5, unknown}, 0},
      {"SA_SetSpecialParameter1", {unknown, 2}, 0},
      {"SA_SetHull", {unknown, 5}, 0},
      {"SA_ObjectTypeFromBody", {-7}, 0},
      {"SA_ObjectTypeFromCut", {0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : c.args) values.push_back(script::MakeInt(a));
    const shell::Answer a = CallValues(c.name, values);
    // The type is checked as well as the number: natives that normally answer a text or an array,
    // such as SA_GetTypeSubTypeName and SA_GetRotationMatrix, must fall back to an INTEGER 0 and
    // not to an empty text or array.
    EXPECT_EQ(a.type, script::VARTYPE_INTEGER) << c.name;
    EXPECT_EQ(a.integer, c.expected) << c.name;
  }
}

// The cut id of a container: ships, sectors and gates always count as
// containers, other objects only with the container flag 0x100000.
TEST_F(SANatives, CutIdsOfContainers) {
  struct Case {
    int32_t main, sub;
    bool containerFlag;
    int32_t expected;
  };
  for (const Case c : {Case{kMainShip, 0, false, 4500}, Case{kMainShip, 1, true, 4500},
                       Case{kMainSector, 1, false, 4500}, Case{kMainGate, 0, false, 4500},
                       Case{kMainDock, 0, false, 0}, Case{kMainDock, 0, true, 4500},
                       Case{kMainAsteroid, 0, false, 0}, Case{kMainLaser, 0, false, 0}}) {
    SpaceObject* o = Make(c.main, c.sub);
    ASSERT_NE(o, nullptr) << c.main;
    // Each object gets the same cut id, so an answer of 0 comes from the container rule and not
    // from an object that has no cut.
    o->cutId = 4500;
    // The flag is forced on or off in each case, so the outcome does not depend on the flags an
    // object is made with. The ship, sector and gate rows without it show that their main type
    // alone is enough.
    if (c.containerFlag) o->flags |= kObjectContainer;
    else o->flags &= ~kObjectContainer;
    EXPECT_EQ(Call("SA_GetCutID", {o->id}).integer, c.expected)
        << "main type " << c.main << (c.containerFlag ? " with" : " without") << " the flag";
  }
}

// The cut is fetched first: a named object that is missing leaves it
// loaded but not placed, and the answer is 0; with the object it is placed
// at the object's position.
TEST_F(SANatives, LoadCutSceneLoadsTheCutEvenForAMissingObject) {
  foundation::ScratchDir dir;
  // The file name is the cut number padded to five digits, so 5820 is read from 05820.bod. The
  // scratch directory has to exist first and stay in scope while the cut is being loaded.
  foundation::ScratchDir::write(
      "cut/05820.bod", "VER:1;\nP1;B777;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n\n");
  const int32_t unknown = 987654;
  EXPECT_EQ(Call("SA_LoadCutScene", {5820, unknown}).integer, 0);
  b3d::J3DCut* cut = b3d::B3D_FindCut(*state_.b3d, 5820);
  ASSERT_NE(cut, nullptr) << "loaded all the same";
  EXPECT_EQ(cut->position, (foundation::Vector3{0, 0, 0})) << "not placed";
  // The cut is freed so that the eight-argument call has to load it afresh; otherwise finding it
  // afterwards would prove nothing.
  b3d::J3D_FreeCut(*state_.b3d, cut);
  // Here a position of (1, 2, 3) is passed along with the unknown object. It must not be applied
  // on its own, which is why the cut is still expected at the origin.
  EXPECT_EQ(Call("SA_LoadCutScene", {5820, unknown, 1, 2, 3, 0, 0, 0}).integer, 0);
  cut = b3d::B3D_FindCut(*state_.b3d, 5820);
  ASSERT_NE(cut, nullptr) << "loaded with eight arguments too";
  EXPECT_EQ(cut->position, (foundation::Vector3{0, 0, 0}));
  SpaceObject* ship = Make(kMainShip, 0);
  ship->inst->position = {100, 200, 300};
  // The cut is still loaded from the call before, so the same record is placed and the pointer
  // fetched above can be checked for the new position.
  EXPECT_EQ(Call("SA_LoadCutScene", {5820, ship->id}).integer, 1);
  EXPECT_EQ(cut->position, (foundation::Vector3{100, 200, 300}));
  EXPECT_EQ(Call("SA_LoadCutScene", {5821, ship->id}).integer, 0) << "no such cut";
}

TEST_F(SANatives, UnknownIdsChangeNothing) {
  for (const char* name : {"SA_GetDockingSpeed", "SA_SetPos", "SA_GetRelation", "SA_Distance",
                           "SA_SetAsPlayerObject", "SA_IsInApproach", "SA_CheckRing",
                           "SA_SetWareID", "SA_GetGroup", "SA_SetSpaceScene", "SA_SetFlags",
                           "SA_SetPlayerControl", "SA_SetRelativePos", "SA_SetExtraSpeed",
                           "SA_SetDestination", "SA_SetPlayerLand", "SA_SetCameraConnectMode"}) {
    // One argument list serves natives of different arity: the first value is an id nobody has and
    // the others are harmless numbers that a native with fewer parameters does not look at.
    EXPECT_EQ(Call(name, {987654, 2, 3, 4}).integer, 0) << name;
  }
  // SA_SetAsPlayerObject was among the names, and it must not have replaced the player object with
  // anything while failing to find the id.
  EXPECT_EQ(state_.playerObject, nullptr);
}

TEST_F(SANatives, ShieldLaserAndEnemyRows) {
  tables_.records[kMainLaser][0].laser.energyMax = 1000;
  tables_.records[kMainShield][0].shield.energyMax = 400;
  tables_.records[kMainShip][0].ship.turretCount = 1;
  // One turret with a single laser position, so position 0 belongs to turret 0 and a query for
  // turret 1 has nothing to add up.
  tables_.records[kMainShip][0].ship.turrets[0].count = 1;
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = Make(kMainShip, 0);
  PutInto(ship, sector);
  SpaceObject* laser = Make(kMainLaser, 0);
  PutInto(laser, ship);
  PutInto(Make(kMainShield, 0), ship);
  EXPECT_EQ(Call("SA_GetMaxLaser", {ship->id}).integer, 1000);
  EXPECT_EQ(Call("SA_GetMaxLaser", {ship->id, 0}).integer, 1000) << "turret 0 holds position 0";
  EXPECT_EQ(Call("SA_GetMaxLaser", {ship->id, 1}).integer, 0) << "no turret 1";
  EXPECT_EQ(Call("SA_SetLaser", {ship->id, 250}).integer, 250);
  EXPECT_EQ(Call("SA_GetLaser", {ship->id}).integer, 250);
  // The third argument picks the turret. 5000 is more than the one laser can hold, so the answer
  // is its type's maximum of 1000 and not the value asked for.
  EXPECT_EQ(Call("SA_SetLaser", {ship->id, 5000, 0}).integer, 1000);
  EXPECT_EQ(Call("SA_SetShield", {ship->id, 100}).integer, 100);
  EXPECT_EQ(Call("SA_GetShield", {ship->id}).integer, 100);
  EXPECT_EQ(Call("SA_GetMaxShield", {ship->id}).integer, 400);
  EXPECT_EQ(Call("SA_GetStrength", {ship->id}).integer, 1100);
  // The laser is emptied first, so the energy read after the reload can only come from the reload.
  Call("SA_SetLaser", {ship->id, 0});
  EXPECT_EQ(Call("SA_ReloadShipLasers", {ship->id}).integer, 0);
  // The field holds 0x10000 although the type's maximum is 1000, so it is on another scale than
  // the values SA_GetLaser and SA_SetLaser work with and must not be compared with them directly.
  EXPECT_EQ(ExtAs<LaserExt>(laser)->energy, 0x10000);

  SpaceObject* enemy = Make(kMainShip, 0);
  PutInto(enemy, sector);
  enemy->group = 5;
  // Being in another group is not enough to be an enemy; the ship's relation to group 5 has to be
  // negative before the searches below can find anything.
  SA_SetRelation(ship, 5, -1);
  Place(ship, 0, 0, 0);
  Place(enemy, 0, 0, 5000);
  EXPECT_EQ(Call("SA_FindNearestEnemy", {ship->id}).integer, enemy->id);
  // The enemy stands exactly 5000 units away and is not answered for a distance of 5000, which
  // fixes what happens on the boundary itself.
  EXPECT_EQ(Call("SA_FindNearestEnemy", {ship->id, 5000}).integer, 0);
  EXPECT_EQ(Call("SA_FindNearestEnemyByStrength", {ship->id, -1, 1}).integer, enemy->id);
  // The same search as the line above with 4000 added as a distance, which falls short of the 5000
  // to the enemy, so nothing is found.
  EXPECT_EQ(Call("SA_FindNearestEnemyByStrength", {ship->id, -1, 1, 4000}).integer, 0);
  EXPECT_EQ(Call("SA_IsTargetInFiringRangeOfTurret", {ship->id, enemy->id, 0, 0x10}).integer, 0)
      << "no gun frame without a cut";
  for (const char* name : {"SA_GetShield", "SA_GetLaser", "SA_SetLaser", "SA_GetStrength",
                           "SA_FindNearestEnemy", "SA_IsTargetInFiringRangeOfTurret"}) {
    // The id belongs to nobody, so each of these natives has to give up before it looks at lasers,
    // shields or targets. The numbers after the id are fillers.
    EXPECT_EQ(Call(name, {987654, 2, 3, 4}).integer, 0) << name;
  }
}

}  // namespace
}  // namespace space
