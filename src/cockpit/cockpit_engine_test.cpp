/*
 * Checks the cockpit engine through the same numbered rows that scripts call, and through direct
 * calls for the steps that run each frame. A few plain cases cover the name list, the crosshair
 * table, the clamped interpolation and dispatch without a manager. The rest run on a fixture that
 * builds a manager over a small space world, with fake sound and script callbacks that record what
 * they were asked. A typical case makes a cockpit through row 0, sets fields or calls rows, moves
 * the clock, runs an update and compares whole numbers. Time, random seed and frame delay are set
 * by hand, so the expected values can be worked out exactly.
 */
#include "cockpit/cockpit_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "q7body.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"
#include "space/space_test_world.h"

namespace cockpit {
namespace {

using script::ScriptValue;
using shell::NativeTestHeap;

// The position in this list is the row number passed to INS_Dispatch, so the order matters as much
// as the spelling. A name inserted in the middle would shift the later rows and break the numeric
// calls used throughout the cases below.
TEST(INSNames, ListIndexByIndex) {
  const char* const expected[] = {
      "INS_CockpitAlloc", "INS_CockpitFree", "INS_CockpitGetCamera", "INS_CockpitEnableCamera", 
      "INS_CockpitGetScene", "INS_CockpitSetSectorCamera", "INS_CockpitSetGalaxyCamera", 
      "INS_CockpitSetDustCamera", "INS_CockpitGetSectorCamera", "INS_CockpitGetGalaxyCamera", 
      "INS_CockpitGetDustCamera", "INS_CockpitSetSectorSpace", "INS_CockpitSetRefObject", 
      "INS_CockpitSetCockpitRefObject", "INS_CockpitGetRefObject", "INS_CockpitGetCockpitRefObject", 
      "INS_CockpitSetShading", "INS_CockpitSetCameraMessage", "INS_CockpitSetNavMap", 
      "INS_CockpitDisplayStaticText", "INS_CockpitDisplayText", "INS_CockpitSetGrid", 
      "INS_CockpitGetGrid", "INS_CockpitSetRadarMode", "INS_CockpitGetRadarMode", 
      "INS_CockpitGetRadarRange", "INS_CockpitMoveCockpit", "INS_CockpitSetCockpitNumber", 
      "INS_CockpitGetCockpitNumber", "INS_CockpitSetMonitorNumber", "INS_CockpitGetMonitorNumber", 
      "INS_CockpitDisplayMessage", "INS_CockpitDisplayMessageWithDuration", "INS_CockpitSetZooming", 
      "INS_SetTimeWarpFactor", "INS_CockpitDoTracking", "INS_CockpitDoEnemyTracking", 
      "INS_CockpitIsTracking", "INS_CockpitIsEnemyTracking", "INS_CockpitSetTracking", 
      "INS_CockpitGetTracking", "INS_CockpitGetDistanceToObj", "INS_CockpitChangeView", 
      "INS_CockpitSetViewConnectMode", "INS_CockpitLockView", "INS_CockpitSetViewPos", 
      "INS_CockpitSetViewMode", "INS_CockpitEnable2DDraw", "INS_CockpitEnableCockpitBody", 
      "INS_CockpitEnableRadarBody", "INS_CockpitEnableDisplayBody", "INS_CockpitEnableTargetBodies", 
      "INS_CockpitSetViewCameraOffset", "INS_CockpitGetViewCameraOffsetX", 
      "INS_CockpitGetViewCameraOffsetY", "INS_CockpitGetViewCameraOffsetZ", 
      "INS_CockpitGetViewAlpha", "INS_CockpitGetViewBeta", "INS_CockpitGetViewGamma", 
      "INS_CockpitSetCurrentMissile", "INS_BuildGalaxyMap", "INS_ClearGalaxyMap", 
      "INS_DrawObjectSymbol", "INS_DrawObjectSymbol3D", "INS_InitDustScene", "INS_UpdateDustScene", 
      "INS_SetActiveControlCockpit", "INS_SetUnitDisplay", "INS_GetUnitDisplay", "INS_AutoDoc", 
      "INS_DisplayCameraMessage", "INS_DrawRadar", "INS_SetBayDoorContent", "INS_SetBayDoorStatus", 
      "INS_SetExternalView", "INS_SetHitRappelDelay", "INS_SetCrossHair", "INS_GetMaxNumCrossHairs", 
      "INS_GetCrossHair", "INS_GetBodyForCrossHair", 
  };
  // Ties the list to the engine's count at compile time. A row added on one side alone stops the
  // build before the loop could read past the shorter array.
  static_assert(std::size(expected) == kINSNativeCount);
  for (int i = 0; i < kINSNativeCount; ++i)
    EXPECT_STREQ(INS_GetNameList()[i], expected[i]) << "index " << i;
}

// Indexes 0 to 11 are the twelve crosshairs that row 77 reports. The cases take both ends of that
// range, the first index past it, a negative one and a far one; those outside answer body 0 and
// read no table entry.
TEST(INSNames, CrossHairTable) {
  const struct {
    int32_t index, body;
  } cases[] = {{0, 10343}, {1, 10400}, {2, 10402}, {10, 10418}, {11, 10420}, {12, 0}, {-1, 0},
               {99, 0}};
  for (const auto& c : cases) EXPECT_EQ(CrossHairBody(c.index), c.body) << "index " << c.index;
}

// Between the ends the result is y0 + (y1 - y0) * (x - x0) / (x1 - x0). For the falling case that
// is 98304 - 32768 * 500 / 1000 = 81920. With x0 = x1 = 7 the division would be by zero, and x
// also sits on both clamps, so the mean has to be chosen before either clamp: (10 + 31) / 2 = 20
// in whole numbers.
TEST(LerpClamped, Cases) {
  const struct {
    int32_t x0, y0, x1, y1, x, want;
  } cases[] = {
      {0, 0, 1000, 400, -5, 0},          // at or below x0
      {0, 0, 1000, 400, 1000, 400},      // at or above x1
      {0, 0, 1000, 400, 5000, 400},
      {0, 0, 1000, 400, 500, 200},       // the middle
      {0, 0, 1000, 400, 250, 100},       // a quarter
      {0, 65536, 1000, 131072, 500, 98304},
      {2000, 98304, 3000, 65536, 2500, 81920},
      {7, 10, 7, 31, 7, 20},             // x0 = x1: the mean
      {0, 0, 1000, -496, 250, -124},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LerpClamped(c.x0, c.y0, c.x1, c.y1, c.x), c.want)
        << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1 << " " << c.x;
}

// Without a manager (a run's "_Init" and "Init") every native answers its
// unknown value.
TEST(INSDispatch, WithoutManagerEveryRowAnswersItsUnknownValue) {
  NativeTestHeap values;
  const ScriptValue args[] = {NativeTestHeap::integer(1), values.text("x"),
                              NativeTestHeap::integer(3)};
  // The rows are 0 to 79, so -1, 80 and 81 check that an index off either end is also answered and
  // not looked up.
  for (int index = -1; index <= 81; ++index) {
    shell::NativeCall call(values.heap, 1, args);
    EXPECT_EQ(INS_Dispatch(nullptr, index, call), 1);
    // Row 30 gives the monitor number, whose unset value is -1 because 0 is an ordinary answer for
    // other rows. Row 77 is a constant and needs no manager to give 12.
    const int32_t want = index == 30 ? -1 : (index == 77 ? 12 : 0);
    EXPECT_EQ(shell::AnswerOf(call, values.heap).integer, want) << "index " << index;
    EXPECT_EQ(call.resultKind(), shell::NativeCall::kValue) << "index " << index;
  }
}

// Owns one manager for each case. The helpers reach cockpits through the dispatcher where they
// can, and InsideView fills the remaining fields directly to save a long row sequence.
class CockpitTest : public space::SpaceWorldTest {
 protected:
  // The base world comes first, because the environment handed to the manager points at its state
  // and clock. Those pointers are borrowed, so the fixture has to outlive the manager.
  void SetUp() override {
    space::SpaceWorldTest::SetUp();
    shell::ResetExitState();
    CockpitEnv env;
    env.b3d = b3d::B3DEngineInstance();
    env.space = &state_;
    env.clock = &clock_;
    env.user = this;
    // The lambda captures nothing; the fixture comes back through the user pointer stored in the
    // environment above.
    env.playSound = [](void* user, int32_t id) {
      static_cast<CockpitTest*>(user)->sounds_.push_back(id);
    };
    env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
      auto* self = static_cast<CockpitTest*>(user);
      // Recorded before the name is looked at, so asked_ also holds requests for functions the
      // fake script does not have.
      self->asked_.push_back(name);
      // Returning 0 tells the engine that no such function ran and that no answer will arrive.
      // GetHUDInfo is the one name the fake knows: it answers its first argument plus one, or 7
      // when called without arguments.
      if (std::strcmp(name, "GetHUDInfo") != 0) return 0;
      // The fake game script answers through the engine's callback, as the
      // machine does when the function ends at once.
      INS_OnIntResult(self->manager_, self->values_.heap, 0, count > 0 ? args[0] + 1 : 7);
      return 1;
    };
    ASSERT_EQ(CockpitManagerNew(manager_, env), &manager_);
  }
  // Tears down in the reverse order of SetUp. CockpitManagerFree leaves the cockpit table null,
  // and the check keeps a case that already freed its manager from freeing it twice.
  void TearDown() override {
    if (manager_.cockpits != nullptr) CockpitManagerFree(manager_, &values_.heap);
    space::SpaceWorldTest::TearDown();
  }

  // Runs one row and returns the answer left in the call. Rows are expected to report 1 in each
  // case, known or not, so the useful result is the answer and not the return value. Passing m
  // swaps in another manager for the one of the fixture.
  shell::Answer Call(int index, std::vector<ScriptValue> args, CockpitManager* m = nullptr) {
    shell::NativeCall call(values_.heap, 1, args);
    EXPECT_EQ(INS_Dispatch(m != nullptr ? m : &manager_, index, call), 1);
    return shell::AnswerOf(call, values_.heap);
  }
  // Shorthand for rows whose arguments and answer are integers. Leaving arguments out is allowed
  // and is used on purpose to see how a row reads a missing one.
  int32_t Int(int index, std::vector<int32_t> args) {
    std::vector<ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    return Call(index, values).integer;
  }
  // Uses EXPECT and not ASSERT because a gtest ASSERT returns without a value and cannot stand in
  // a function that returns a pointer. After a failed allocation the caller therefore gets
  // whatever FindCockpit gives for id 0.
  Cockpit* NewCockpit() {
    const int32_t id = Int(0, {});
    EXPECT_NE(id, 0);
    return FindCockpit(&manager_, id);
  }
  // A fighter in a sector, the cockpit sitting in it and looking from it.
  Cockpit* InsideView(space::SpaceObject** shipOut = nullptr) {
    Cockpit* c = NewCockpit();
    space::SectorObject* sector = MakeSector();
    space::SpaceObject* ship = Make(space::kMainShip, 0);
    PutInto(ship, sector);
    // The ship is both the one the cockpit belongs to and the one it looks from. The hit shake
    // looks for ownShip, while the zoom and camera steps depend on referenceObject, so both are
    // needed for a full inside view.
    c->ownShip = ship;
    c->referenceObject = ship;
    c->sectorSpace = sector;
    c->viewMode = kViewInside;
    if (shipOut != nullptr) *shipOut = ship;
    return c;
  }

  // Holds the texts passed as script arguments, and is also the heap from which answers are read
  // and with which the manager is freed.
  NativeTestHeap values_;
  CockpitManager manager_;
  // Sound ids in the order the engine asked for them, so a case can check both how many were
  // played and when.
  std::vector<int32_t> sounds_;
  std::vector<std::string> asked_;
};

TEST_F(CockpitTest, AllocMakesSceneCameraAndLights) {
  const int32_t id = Int(0, {});
  ASSERT_NE(id, 0);
  Cockpit* c = FindCockpit(&manager_, id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, id);
  ASSERT_NE(c->scene, nullptr);
  EXPECT_STREQ(c->scene->name, "Cockpit Scene");
  EXPECT_EQ(Int(4, {id}), c->scene->id);
  EXPECT_EQ(Int(2, {id}), c->camera->id);
  EXPECT_EQ(c->camera->scene, c->scene) << "the camera starts in the cockpit scene";
  EXPECT_EQ(c->camera->cameraFlags, 0x24u);
  for (b3d::B3DInst* light : c->lights) {
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->scene, nullptr) << "lights join the scene when the HUD shows them";
    EXPECT_EQ(light->position.z, 0x10000);
    EXPECT_EQ(light->lightColour[0], 128);
    EXPECT_NE(light->flags & 0x800000u, 0u);
  }
  EXPECT_EQ(c->monitorNumber, -1);
  // Ten million is also the range row 23 falls back to when it is given less than 1000.
  EXPECT_EQ(c->radarRange, 10'000'000);
  EXPECT_EQ(c->zoom, 0x10000);
  // The grid and the markers point back at their cockpit, so a Cockpit must stay at one address
  // for its whole life; copying or moving it would leave them pointing at the old place.
  EXPECT_EQ(c->grid.cockpit, c);
  EXPECT_EQ(c->markers.cockpit, c);

  // Disabling takes the camera out of the scene without freeing it, which is why enabling can put
  // the same camera back. While it is out, it no longer goes away together with the scene.
  Int(3, {id, 0});
  EXPECT_EQ(c->camera->scene, nullptr);
  Int(3, {id, 1});
  EXPECT_EQ(c->camera->scene, c->scene);

  EXPECT_EQ(Int(1, {id}), 0);
  EXPECT_EQ(FindCockpit(&manager_, id), nullptr);
  EXPECT_EQ(Int(30, {id}), -1) << "a freed cockpit is unknown";
}

// The environment has a clock but no 3D engine, so no scene or camera can be made. The failed
// allocation must leave no half-built entry in the table, since a later lookup or the manager's
// free would come across it.
TEST_F(CockpitTest, AllocWithoutA3DEngineDeliversZeroAndKeepsNothing) {
  CockpitManager bare;
  CockpitEnv env;
  env.clock = &clock_;
  ASSERT_EQ(CockpitManagerNew(bare, env), &bare);
  EXPECT_EQ(Call(0, {}, &bare).integer, 0);
  EXPECT_EQ(foundation::HashCount(bare.cockpits), 0u);
  CockpitManagerFree(bare, &values_.heap);
}

TEST_F(CockpitTest, FreeingTheManagerReleasesEveryCockpit) {
  NewCockpit();
  NewCockpit();
  ASSERT_EQ(foundation::HashCount(manager_.cockpits), 2u);
  // Counted after both cockpits exist, so the drop of two stands for one scene released per
  // cockpit.
  const size_t scenesBefore = foundation::HashCount(b3d::B3DEngineInstance()->scenes);
  CockpitManagerFree(manager_, &values_.heap);
  EXPECT_EQ(manager_.cockpits, nullptr) << "the table goes with the manager";
  EXPECT_EQ(foundation::HashCount(b3d::B3DEngineInstance()->scenes), scenesBefore - 2);
}

TEST_F(CockpitTest, UnknownCockpitAnswersItsUnknownValue) {
  // Rows 1 to 59, apart from 34, take a cockpit id as their first argument. The id 12345 belongs
  // to no cockpit, so each must give its unknown value without touching the other arguments'
  // targets.
  for (int index = 1; index < 60; ++index) {
    if (index == 34) continue;  // takes no cockpit
    EXPECT_EQ(Int(index, {12345, 1, 2, 3}), index == 30 ? -1 : 0) << "index " << index;
  }
}

// Every row has a case of the dispatcher's own but the two the text sends
// down the default path (integer 0, nothing done). Each row runs once on a
// cockpit of its own, the other arguments 0, so that a cockpit row reaches
// its case; rows outside the list are never served.
TEST_F(CockpitTest, EveryBindingNamesOneRow) {
  std::vector<std::string> unbound;
  for (int index = 0; index < kINSNativeCount; ++index) {
    Cockpit* c = NewCockpit();
    ASSERT_NE(c, nullptr);
    const int32_t id = c->id;
    std::vector<ScriptValue> args = {script::MakeInt(id)};
    for (int k = 1; k < 8; ++k) args.push_back(script::MakeInt(0));
    shell::NativeCall call(values_.heap, 1, args);
    // Starts false here and true in the loop over bad indexes below, so that each check sees a
    // value DispatchRow really wrote and not the one it began with.
    bool served = false;
    EXPECT_EQ(INS_DispatchRow(&manager_, index, call, 0, &served), 1);
    if (!served) {
      unbound.emplace_back(kINSNames[static_cast<size_t>(index)]);
      EXPECT_EQ(shell::AnswerOf(call, values_.heap).integer, 0) << kINSNames[size_t(index)];
    }
    // Looked up again by id because row 1 frees the cockpit, after which c would dangle. For the
    // other rows the cockpit is deleted here, so each row starts with a new one.
    if (Cockpit* still = FindCockpit(&manager_, id)) CockpitDelete(manager_, still);
  }
  EXPECT_EQ(unbound, (std::vector<std::string>{"INS_DisplayCameraMessage", "INS_SetExternalView"}));
  for (int index : {-1, kINSNativeCount}) {
    std::vector<ScriptValue> none;
    shell::NativeCall call(values_.heap, 1, none);
    bool served = true;
    EXPECT_EQ(INS_DispatchRow(&manager_, index, call, 0, &served), 1);
    EXPECT_FALSE(served) << index;
  }
}

TEST_F(CockpitTest, RowsStoreWhatTheyAreGiven) {
  Cockpit* c = NewCockpit();
  const int32_t id = c->id;
  // The smallest range kept is 1000: 999 is replaced by the default, 1000 is stored as given. The
  // mode is stored in either case.
  Int(23, {id, 2, 999});
  EXPECT_EQ(Int(24, {id}), 2);
  EXPECT_EQ(Int(25, {id}), 10'000'000) << "a range below 1000 means the default";
  Int(23, {id, 3, 1000});
  EXPECT_EQ(Int(25, {id}), 1000);
  Int(23, {id, 3});
  EXPECT_EQ(Int(25, {id}), 10'000'000) << "a missing range reads as 0";
  // Negative cockpit numbers are stored as 0, so later code can use the number as an index without
  // a check for the sign.
  Int(27, {id, -3});
  EXPECT_EQ(Int(28, {id}), 0);
  Int(27, {id, 2});
  EXPECT_EQ(Int(28, {id}), 2);
  Int(29, {id, 4});
  EXPECT_EQ(Int(30, {id}), 4);
  Int(52, {id, 1, -2, 3});
  EXPECT_EQ(Int(53, {id}), 1);
  EXPECT_EQ(Int(54, {id}), -2);
  EXPECT_EQ(Int(55, {id}), 3);
  // Row 26 sets the three body switches together. The sums show the result: 0 for argument 1 means
  // they are all off, 3 for argument 7 means they are all on.
  Int(26, {id, 1});
  EXPECT_EQ(c->bodies.cockpitBodies + c->bodies.radarBody + c->bodies.displayBody, 0);
  Int(26, {id, 7});
  EXPECT_EQ(c->bodies.cockpitBodies + c->bodies.radarBody + c->bodies.displayBody, 3);
  // The subtype keeps the low 16 bits of its argument, so 0x12345 becomes 0x2345. The value beside
  // it is stored as given.
  Int(59, {id, 0x12345, 9});
  EXPECT_EQ(c->missileSubtype, 0x2345);
  EXPECT_EQ(c->missileValue, 9);
  Int(21, {id, 1});
  EXPECT_EQ(Int(22, {id}), 1);
  Int(33, {id, 1});
  EXPECT_EQ(c->zoomFlags & kZoomRequest, kZoomRequest);
  // Row 42 writes the target angles and leaves the current ones alone while the view is unlocked;
  // the turn itself is left to the camera update.
  Int(42, {id, 100, 200, 300});
  EXPECT_EQ(c->targetAngles, (std::array<int32_t, 3>{100, 200, 300}));
  EXPECT_EQ(c->angles, (std::array<int32_t, 3>{0, 0, 0})) << "unlocked: the view turns there";
  // Once locked, rows 56 to 58 answer the pending turn of 100, 200 and 300 with no update in
  // between.
  Int(44, {id, 1});
  EXPECT_EQ(Int(56, {id}), 100);
  EXPECT_EQ(Int(57, {id}), 200);
  EXPECT_EQ(Int(58, {id}), 300);

  // From here the rows set state of the manager or of the whole engine and not of one cockpit,
  // which is why most of them take no id.
  Int(34, {5});
  EXPECT_EQ(manager_.timeWarp, 5);
  Int(67, {1});
  EXPECT_EQ(Int(68, {}), 1);
  Int(76, {7});
  EXPECT_EQ(Int(78, {}), 7);
  EXPECT_EQ(Int(77, {}), 12);
  EXPECT_EQ(Int(79, {0}), 10343);
  EXPECT_EQ(Int(79, {12}), 0);
  Int(71, {0});
  EXPECT_EQ(manager_.radarFlag, 0);
  Int(66, {id});
  EXPECT_EQ(manager_.activeCockpitId, id);
  // An id that no cockpit has clears the active control cockpit to 0 and does not keep the
  // previous one.
  Int(66, {id + 100});
  EXPECT_EQ(manager_.activeCockpitId, 0);
  // The first field is cut to its low 16 bits, 0x10002 becoming 2, while the third keeps its full
  // 32 bits.
  Int(72, {0x10002, -1, 0x12345678});
  EXPECT_EQ(TheBayDoor().a, 2);
  EXPECT_EQ(TheBayDoor().c, 0x12345678);
  // Rows 70 and 74 have no case in the dispatcher, while 69 and 75 do have one; from the script's
  // side the four look the same and answer 0.
  for (int inert : {69, 70, 74, 75}) EXPECT_EQ(Int(inert, {id, 1}), 0) << inert;
  EXPECT_EQ(Call(69, {}).kind, shell::NativeCall::kValue) << "the caller never waits";
}

TEST_F(CockpitTest, TextRowsTakeOnlyTexts) {
  Cockpit* c = NewCockpit();
  const ScriptValue id = script::MakeInt(c->id);
  Call(19, {id, values_.text("Hello")});
  ASSERT_NE(c->staticText, nullptr);
  EXPECT_STREQ(c->staticText, "Hello");
  // An argument that is not a text removes the text shown so far. Scripts use this as the way to
  // clear it, so it must not be treated as an error that keeps the old one.
  Call(19, {id, script::MakeInt(5)});
  EXPECT_EQ(c->staticText, nullptr);
  Call(32, {id, values_.text("Docked"), script::MakeInt(5000)});
  EXPECT_EQ(c->messagePanel.duration, 5000);
  // The text decides, not the duration: with a number in its place the panel closes, and the 5000
  // passed along is dropped.
  Call(32, {id, script::MakeInt(0), script::MakeInt(5000)});
  EXPECT_EQ(c->messagePanel.duration, 0) << "closing clears the duration";
  EXPECT_EQ(Call(20, {id, script::MakeInt(3)}).integer, 0);
}

TEST_F(CockpitTest, CameraSettersTakeOnlyCameras) {
  Cockpit* c = NewCockpit();
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(e);
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(e);
  b3d::B3DInst* light = b3d::B3D_LightAlloc(e);
  // The getters stand three rows after their setters, so 5, 6 and 7 are read back through 8, 9 and
  // 10. Instances and lights have valid ids too, so the setter has to check the kind of object and
  // not just whether the id exists.
  for (int set : {5, 6, 7}) {
    for (b3d::B3DInst* wrong : {inst, light}) {
      Int(set, {c->id, wrong->id});
      EXPECT_EQ(Int(set + 3, {c->id}), 0) << "row " << set;
    }
    Int(set, {c->id, camera->id});
    EXPECT_EQ(Int(set + 3, {c->id}), camera->id) << "row " << set;
  }
  EXPECT_NE(camera->cameraFlags & 0x8000u, 0u) << "the dust camera is marked";
  // Id 0 is the way to take a camera off again.
  Int(5, {c->id, 0});
  EXPECT_EQ(c->sectorCamera, nullptr);
  b3d::B3D_CameraFree(e, camera);
  // The getter must notice the freed camera on its own, since no update has run yet. The update
  // that follows then drops the stored pointer, seen here on the dust camera.
  EXPECT_EQ(Int(9, {c->id}), 0) << "a camera a script freed is gone";
  UpdateCockpit(manager_, *c);
  EXPECT_EQ(c->dustCamera, nullptr);
  b3d::B3D_InstFree(e, inst);
  b3d::B3D_InstFree(e, light);
}

TEST_F(CockpitTest, ObjectRows) {
  Cockpit* c = NewCockpit();
  space::SectorObject* sector = MakeSector();
  // Setting the sector copies its ambient light into the cockpit scene, so the cockpit is lit like
  // the space around it. The middle component, 20, is the one compared.
  sector->ambient = {10, 20, 30};
  space::SpaceObject* ship = Make(space::kMainShip, 0);
  Int(11, {c->id, sector->id});
  EXPECT_EQ(c->sectorSpace, sector);
  EXPECT_EQ(c->scene->ambient[1], 20);
  Int(11, {c->id, 999});
  EXPECT_EQ(c->sectorSpace, sector) << "an unknown object changes nothing";
  Int(12, {c->id, ship->id});
  Int(13, {c->id, ship->id});
  EXPECT_EQ(Int(14, {c->id}), ship->id);
  EXPECT_EQ(Int(15, {c->id}), ship->id);
  Int(39, {c->id, ship->id});
  EXPECT_EQ(Int(40, {c->id}), ship->id);
  EXPECT_EQ(c->trackingMode, 3);
  Int(39, {c->id, 999});
  EXPECT_EQ(c->trackingMode, 3) << "an unknown id changes nothing";
  Int(35, {c->id});
  EXPECT_EQ(Int(37, {c->id}), 1);
  Int(36, {c->id});
  EXPECT_EQ(Int(38, {c->id}), 1);
  // Unlike rows 11 and 39, which ignore an unknown id, this row takes it as a request to have no
  // reference object.
  Int(12, {c->id, 999});
  EXPECT_EQ(Int(14, {c->id}), 0) << "an unknown id clears";

  // The cockpit keeps plain pointers to space objects, so they have to be cleared when an object
  // goes away. Several fields are pointed at the same ship to show that one call clears them
  // together and does not stop at the first match.
  c->referenceObject = ship;
  c->tracked = ship;
  c->scannerLastSeen = ship;
  ClearCockpitObjectRefs(&manager_, ship);
  EXPECT_EQ(c->referenceObject, nullptr);
  EXPECT_EQ(c->ownShip, nullptr);
  EXPECT_EQ(c->tracked, nullptr);
  EXPECT_EQ(c->scannerLastSeen, nullptr);
  ClearCockpitObjectRefs(&manager_, sector);
  EXPECT_EQ(c->sectorSpace, nullptr) << "a freed sector is not walked again";
}

TEST_F(CockpitTest, FindCockpitByObjectTakesTheFirstInTableOrder) {
  space::SpaceObject* ship = Make(space::kMainShip, 0);
  Cockpit* a = NewCockpit();
  Cockpit* b = NewCockpit();
  // Both cockpits look from the ship, but just b belongs to it. Monitor -1 means whichever
  // monitor, and a last argument of true compares ownShip in place of referenceObject, so the same
  // ship gives a in one search and b in the other.
  a->referenceObject = b->referenceObject = ship;
  b->ownShip = ship;
  a->monitorNumber = 1;
  b->monitorNumber = 2;
  EXPECT_EQ(FindCockpitByObject(&manager_, -1, ship, false), a);
  EXPECT_EQ(FindCockpitByObject(&manager_, 2, ship, false), b);
  EXPECT_EQ(FindCockpitByObject(&manager_, -1, ship, true), b);
  EXPECT_EQ(FindCockpitByObject(&manager_, 3, ship, false), nullptr);
  EXPECT_EQ(FindCockpitByObject(nullptr, -1, ship, false), nullptr);
}

TEST_F(CockpitTest, HitRappelClampsAndWrapsTheEndTime) {
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  Cockpit* outside = NewCockpit();
  outside->ownShip = ship;
  // This cockpit belongs to the hit ship too and differs in its view mode, so the mode alone must
  // keep it still.
  outside->viewMode = 2;
  const int32_t before = outside->hitShakeEnd;
  const struct {
    int32_t level, stored;
  } cases[] = {{150, 100}, {-5, 0}, {40, 40}};
  for (const auto& k : cases) {
    StartCockpitHitRappel(manager_, k.level, ship);
    EXPECT_EQ(c->hitShakeLevel, k.stored) << k.level;
  }
  EXPECT_EQ(outside->hitShakeEnd, before) << "only the inside view shakes";
  EXPECT_EQ(outside->hitShakeLevel, 0);
  // The clock runs from 0 up to 32,400,000 ms and starts again. A shake lasts 1000 ms, so
  // 32,399,500 + 1000 = 32,400,500 is stored as 500. A plain sum would give an end time the clock
  // never reaches.
  SetTime(32'399'500);
  StartCockpitHitRappel(manager_, 10, ship);
  EXPECT_EQ(c->hitShakeEnd, 500);
}

TEST_F(CockpitTest, ShakeRangeAndItsFade) {
  Cockpit* c = InsideView();
  for (uint32_t seed = 1; seed < 40; ++seed) {
    SetTime(10'000);
    StartCockpitHitRappel(manager_, 100, c->ownShip);
    // Seeding again with the same number before the second update repeats the same draws, so the
    // two results differ by the fade alone.
    foundation::SeedRandom(seed);
    UpdateCockpit(manager_, *c);
    const std::array<int32_t, 2> full = c->shake;
    for (int32_t a : full) {
      EXPECT_GE(a, -512);
      EXPECT_LE(a, 496);
    }
    // 250 ms left: a quarter of the same draw.
    StartCockpitHitRappel(manager_, 100, c->ownShip);
    // The shake was started at 10,000 and ends at 11,000, so 250 of its 1000 ms remain: a full
    // value of 400 becomes 100. The comparison allows a difference of 1 for whole-number rounding.
    SetTime(10'750);
    foundation::SeedRandom(seed);
    UpdateCockpit(manager_, *c);
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(c->shake[i], full[i] / 4.0, 1.0) << seed;
  }
  SetTime(12'000);
  UpdateCockpit(manager_, *c);
  EXPECT_EQ(c->shake, (std::array<int32_t, 2>{0, 0})) << "the shake has ended";
}

TEST_F(CockpitTest, ZoomTimeline) {
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  // The wrap at 32,400,000 falls 1000 ms into the timeline, between the release and the return, so
  // the hold must be measured with wrapping time arithmetic.
  const int32_t t0 = 32'399'000;  // the timeline crosses the clock's wrap
  // Runs one frame at the given offset. The request bit is set again for each frame in which the
  // key is held, because the update uses it up; a frame without it counts as a release.
  auto at = [&](int32_t ms, bool request) {
    SetTime(foundation::TimeAdd(ms, t0));
    if (request) c->zoomFlags |= kZoomRequest;
    UpdateCockpit(manager_, *c);
  };
  at(0, true);
  EXPECT_EQ(c->zoom, 0x10000);
  EXPECT_EQ(sounds_, std::vector<int32_t>{979});
  at(500, true);
  EXPECT_EQ(c->zoom, 0x18000) << "1.5 after half a second";
  // The field of view is the ship's view scale divided by the zoom: 0x4000 / 1.5 = 10922.
  EXPECT_EQ(c->fieldOfView, 0x4000 * 2 / 3);
  at(500, false);  // released
  for (int32_t ms : {600, 1500, 2499}) {
    at(ms, false);
    EXPECT_EQ(c->zoom, 0x18000) << "held 2 s after the release, at " << ms;
  }
  // The hold ends at 500 + 2000 = 2500 and the way back from 1.5 to 1.0 takes another 1000 ms, so
  // 3000 gives 1.25. The second sound belongs to the start of this return.
  at(3000, false);
  EXPECT_EQ(c->zoom, 0x14000) << "halfway back";
  EXPECT_EQ(sounds_, (std::vector<int32_t>{979, 979}));
  at(3500, false);
  EXPECT_EQ(c->zoom, 0x10000);
  EXPECT_EQ(c->fieldOfView, 0x4000);
  EXPECT_EQ(sounds_.size(), 2u);

  // Sets up a finished zoom of 2.0 by hand, with start and target equal so that no ramp runs. The
  // plain division would give 100 / 2 = 50, which is raised to the smallest field of view, 262.
  ship->viewScale = 100;
  c->zoom = 0x20000;
  c->zoomFlags = kZoomRequest | kZoomedIn;
  c->zoomStart = c->zoomTarget = 0x20000;
  at(4000, true);
  EXPECT_EQ(c->fieldOfView, 262) << "the floor, not 50";
}

TEST_F(CockpitTest, WithoutReferenceObjectOnlyTheHudStepsRun) {
  Cockpit* c = InsideView();
  c->referenceObject = nullptr;
  c->zoomFlags = kZoomRequest;
  UpdateCockpit(manager_, *c);
  // A zoom step would have used up the request bit and played the sound, so the untouched bit and
  // the empty list show that it was skipped.
  EXPECT_EQ(c->zoomFlags, kZoomRequest) << "the zoom step did not run";
  EXPECT_TRUE(sounds_.empty());
}

TEST_F(CockpitTest, SectorCameraFollowsTheReferenceObject) {
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*b3d::B3DEngineInstance());
  Int(5, {c->id, camera->id});
  c->viewMode = 2;  // outside
  Place(ship, 1000, 2000, 3000);
  // The ship is not rotated, so the view position simply adds to the ship's: 3000 - 500 = 2500 on
  // z. The camera offset set afterwards comes on top of that.
  c->viewPos = {0, 0, -500};
  UpdateCockpit(manager_, *c);
  EXPECT_EQ(camera->position, (foundation::Vector3{1000, 2000, 2500}));
  EXPECT_EQ(camera->fieldOfView, 0x4000);
  c->viewCameraOffset = {0, 100, 0};
  UpdateCockpit(manager_, *c);
  EXPECT_EQ(camera->position, (foundation::Vector3{1000, 2100, 2500}));
  // The ship's place minus the camera's: (1000, 2000, 3000) - (1000, 2100, 2500) = (0, -100, 500).
  // The update refreshes this for the sector's objects after the camera has moved.
  EXPECT_EQ(ship->inst->cameraPosition, (foundation::Vector3{0, -100, 500}))
      << "each object of the sector in the camera's frame";
  b3d::B3D_CameraFree(*b3d::B3DEngineInstance(), camera);
}

// Inside a station (a sector of subtype 4) the camera offset reaches no
// further than the nearest station along it; elsewhere, and for other
// objects, it is kept whole.
TEST_F(CockpitTest, CameraOffsetStopsAtTheNearestStationInsideStations) {
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  // Static because the query lambda captures nothing and has no other way to hand back what it was
  // called with.
  static foundation::Matrix3 probeRotation;
  static int32_t probeRange;
  // The fake query: a station wall 100 units before each instance's centre.
  e.host.collideInstWithTree = [](void*, b3d::B3DInst& probe, b3d::B3DInst& tree,
                                  foundation::Units range, foundation::Units* distance) {
    probeRotation = probe.worldRotation;
    probeRange = range.value();
    // A station at z -400 is met after 400 - 100 = 300 units, so the camera stops at -300. With
    // stations at -900 and -500 the distances are 800 and 400, and the smaller one wins whatever
    // the order in the sector. At -3000 the distance of 2900 exceeds the range of 1000, and no hit
    // is reported.
    const int32_t d = std::abs(tree.position.z - probe.worldPosition.z) - 100;
    if (d > range.value()) return 0;
    *distance = foundation::Units(d);
    return 1;
  };
  struct Case {
    int32_t sectorSubtype, stationMain;
    std::vector<int32_t> stationZ;  // behind the ship at z 0
    int32_t cameraZ;
  };
  const Case cases[] = {
      {4, space::kMainStation, {-400}, -300},
      {4, space::kMainStation, {-900, -500}, -400},  // the nearest
      {4, space::kMainStation, {-3000}, -1000},      // beyond the offset
      {1, space::kMainStation, {-400}, -1000},       // not inside a station
      {4, space::kMainShip, {-400}, -1000},          // not a station
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cameraZ);
    Cockpit* c = NewCockpit();
    space::SectorObject* sector = MakeSector(k.sectorSubtype);
    space::SpaceObject* ship = Make(space::kMainShip, 0);
    PutInto(ship, sector);
    for (int32_t z : k.stationZ) {
      space::SpaceObject* station = Make(k.stationMain, 0);
      PutInto(station, sector);
      Place(station, 0, 0, z);
    }
    c->referenceObject = ship;
    c->sectorSpace = sector;
    c->viewMode = 2;
    b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(e);
    Int(5, {c->id, camera->id});
    c->viewCameraOffset = {0, 0, -1000};
    // Cleared for each case, so a range left from the case before cannot pass for a new query.
    probeRange = 0;
    UpdateCockpit(manager_, *c);
    EXPECT_EQ(camera->position, (foundation::Vector3{0, 0, k.cameraZ}));
    if (k.sectorSubtype == 4 && k.stationMain == space::kMainStation) {
      EXPECT_EQ(probeRange, 1000) << "a box of the offset's largest coordinate";
      // Element 8 is the z part of the ray's forward axis in 16.16, where -65536 is exactly
      // backwards; the margin allows for rounding.
      EXPECT_LT(probeRotation[8], -65000) << "the ray looks along the offset, backwards";
    }
    // In this mode the view position is taken as the camera's place in the world, so neither the
    // ship's position nor the offset is added.
    c->connectMode = 5;  // a fly-by camera takes no offset at all
    c->viewPos = {7, 8, 9};
    UpdateCockpit(manager_, *c);
    EXPECT_EQ(camera->position, (foundation::Vector3{7, 8, 9}));
    // The cockpit goes before its sector camera, which it borrows and does not free; the camera is
    // then released by the line after.
    Int(1, {c->id});
    b3d::B3D_CameraFree(e, camera);
  }
  // Takes the fake query off the engine again, so that nothing after this case runs into it.
  e.host.collideInstWithTree = nullptr;
}

// A script may free any 3D object, the cockpit's own ones too: the cockpit
// then goes without them, and freeing it frees nothing twice.
TEST_F(CockpitTest, RecordsAScriptFreedAreNotUsedAgain) {
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  // Taken before the first cockpit exists. Coming back to exactly these counts at the end shows
  // that nothing was left behind and that nothing else was freed in its place.
  const uint32_t objects = foundation::HashCount(e.objects);
  const uint32_t scenes = foundation::HashCount(e.scenes);
  Cockpit* c = NewCockpit();
  Cockpit* d = NewCockpit();
  b3d::B3D_InstFree(e, c->lights[3]);
  b3d::B3D_InstFree(e, c->grid.slot.inst);
  b3d::B3D_SceneFree(e, c->scene);  // and the camera in it
  // The update compares the stored pointers with what the engine still has and drops the dead
  // ones, the camera included, as it was freed along with its scene.
  UpdateCockpit(manager_, *c);
  EXPECT_EQ(c->scene, nullptr);
  EXPECT_EQ(c->camera, nullptr);
  EXPECT_EQ(c->lights[3], nullptr);
  EXPECT_EQ(Int(4, {c->id}), 0);
  EXPECT_EQ(Int(2, {c->id}), 0);
  // A camera outside its scene is not released with the scene, so freeing the cockpit has to
  // release it separately or the object count below would stay too high.
  Int(3, {d->id, 0});  // d's camera out of its scene: freed on its own
  EXPECT_EQ(Int(1, {c->id}), 0);
  EXPECT_EQ(Int(1, {d->id}), 0);
  EXPECT_EQ(foundation::HashCount(e.scenes), scenes);
  EXPECT_EQ(foundation::HashCount(e.objects), objects);
}

TEST_F(CockpitTest, ExternalCameraPassesAndCircles) {
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  ship->radius = foundation::Units(10000);
  ship->speed = 500;
  c->viewCameraOffset = {0, 0, -40000};
  SetTime(1000);
  // Choosing the mode decides between passing and circling from the ship's speed at that moment.
  // This is why the case calls it again after setting the speed to 0.
  SetCockpitViewConnectMode(manager_, *c, 4);
  EXPECT_EQ(c->viewFlags & 1u, 0u) << "a moving object is passed";
  // Distance from the ship's line of flight, leaving out z, along which the camera passes.
  auto planar = [&] { return std::hypot(static_cast<double>(c->viewPos.x), static_cast<double>(c->viewPos.y)); };
  UpdateCockpitCamera(manager_, *c);
  EXPECT_NEAR(planar(), 5625, 5) << "0.5625 r at the ends of the pass";
  // A pass takes 15,000 ms, so this is its middle: the camera is level with the ship, z near 0,
  // and at its widest, one radius of 10,000 away.
  SetTime(1000 + 7500);
  UpdateCockpitCamera(manager_, *c);
  EXPECT_NEAR(planar(), 10000, 5) << "r at its middle";
  EXPECT_NEAR(c->viewPos.z, 0, 2);
  SetTime(1000 + 15000);
  UpdateCockpitCamera(manager_, *c);
  EXPECT_EQ(c->connectStart, 16000) << "a new pass begins";

  ship->speed = 0;
  SetCockpitViewConnectMode(manager_, *c, 4);
  EXPECT_EQ(c->viewFlags & 1u, 1u) << "a standing object is circled";
  // On the circle the distance from the ship stays at the length of the camera offset, 40,000, at
  // whatever time it is looked at.
  for (int32_t ms : {0, 3000, 9000}) {
    SetTime(16000 + ms);
    UpdateCockpitCamera(manager_, *c);
    EXPECT_NEAR(std::hypot(planar(), static_cast<double>(c->viewPos.z)), 40000, 5) << ms;
  }
}

TEST_F(CockpitTest, ModesAndDriftBack) {
  Cockpit* c = InsideView();
  c->connectMode = 7;
  UpdateCockpitCamera(manager_, *c);
  EXPECT_EQ(c->connectMode, 0) << "an unknown mode is reset";

  // Mode 1 with a target behind the ship looks straight ahead.
  space::SpaceObject* target = Make(space::kMainShip, 0);
  Place(target, 0, 0, -50000);
  c->tracked = target;
  c->targetAngles = {100, 100, 100};
  SetCockpitViewConnectMode(manager_, *c, 1);
  UpdateCockpitCamera(manager_, *c);
  EXPECT_EQ(c->targetAngles, (std::array<int32_t, 3>{0, 0, 0}));

  SetCockpitViewConnectMode(manager_, *c, 0);
  // The drift back depends on the frame delay and not on the number of frames: 0x4000 * 375 / 750
  // = 0x2000 is taken off. Negative angles move towards 0 in the same way.
  clock_.frameDelay = 375;
  ChangeCockpitView(*c, 0x4000, -0x4000, 0);
  UpdateCockpitCamera(manager_, *c);
  EXPECT_EQ(c->targetAngles[0], 0x2000) << "half of a quarter turn back in 375 ms";
  EXPECT_EQ(c->targetAngles[1], -0x2000);
  clock_.frameDelay = 750;
  // The new angles replace the old targets and are not added to them. Added to the 0x2000 left
  // over, the turn would be 0x6000 and could not reach 0 in this one frame.
  ChangeCockpitView(*c, 0x4000, 0, 0);
  UpdateCockpitCamera(manager_, *c);
  EXPECT_EQ(c->targetAngles[0], 0) << "a quarter turn back in 750 ms";

  LockCockpitView(*c, 1);
  ChangeCockpitView(*c, 0x1000, 0x800, 0);
  EXPECT_EQ(c->angles, (std::array<int32_t, 3>{0x1000, 0x800, 0})) << "a locked view snaps";
}

// From inside its ship the view stands at the body's eye point, 16.16 of
// the body's unit scaled by the ship's size into world units, and turns
// with the ship.
TEST_F(CockpitTest, InsideViewStandsAtTheEyePointAndTurnsWithTheShip) {
  q7body::Body eye = q7body::Cube();
  eye.meshes[0].parts[0].flags |= 0x8000;  // its centre is the eye point
  // Moves the cube half a unit forward, so its centre, the eye point, lies at 0.5 on z and not at
  // the ship's own centre. Without the shift a missing eye point would give the same position.
  for (q7body::Point& p : eye.meshes[0].points) p.z += 0x8000;  // 0 .. 1.0 on z
  const std::vector<uint8_t> bytes = q7body::WriteBob(eye);
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  ASSERT_NE(b3d::B3D_LoadBodyBinary(e, 10, bytes.data(), bytes.data() + bytes.size()), nullptr);
  // Makes cockpit number 0 valid for this ship type. With a count of 0 there is no cockpit
  // instance, and the view position falls back to zero.
  tables_.records[space::kMainShip][0].ship.cockpitCount = 1;
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  ship->inst->bodyId = 10;
  ship->inst->size = foundation::Units(200);
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(e);
  Int(5, {c->id, camera->id});
  Place(ship, 1000, 0, 0);
  foundation::MatrixFromAngles(ship->inst->rotation, 0x4000, 0, 0);  // a quarter turn
  UpdateCockpit(manager_, *c);
  // The eye is 0.5 * 200 = 100 units ahead in the ship's own frame. Turning that by the ship's
  // rotation gives the world offset, so the expected value shares the engine's rounding.
  foundation::Vector3 ahead;
  foundation::VectorMulMatrix(ship->inst->rotation, {0, 0, 100}, ahead);
  EXPECT_EQ(camera->position, (foundation::Vector3{1000 + ahead.x, ahead.y, ahead.z}))
      << "half of 200 units ahead of the ship's centre";
  EXPECT_EQ(camera->rotation, ship->inst->rotation) << "looking where the ship looks";
  c->viewLock = 1;
  ChangeCockpitView(*c, 0x4000, 0, 0);  // and a quarter turn further
  UpdateCockpit(manager_, *c);
  foundation::Matrix3 turned;
  foundation::MatrixFromAngles(turned, 0x4000, 0, 0);
  foundation::Matrix3 both;
  // The order matters: the turn of the view is applied within the ship's frame and then carried
  // into the world by the ship's rotation.
  foundation::MatrixMultiply(turned, ship->inst->rotation, both);
  EXPECT_EQ(camera->rotation, both);
  b3d::B3D_CameraFree(e, camera);
}

TEST_F(CockpitTest, CockpitNumberBeyondTheShipTypeHasNoInstance) {
  Cockpit* c = InsideView();
  // The ship type has a count of 0 here, so even number 0 is already out of range, and the view
  // position must be the zero vector instead of a read through a null instance.
  for (int32_t number : {0, 3, 1000}) {
    c->cockpitNumber = number;
    EXPECT_EQ(CockpitInstance(manager_, *c), nullptr) << "a fighter of the world has no cockpits";
    EXPECT_EQ(GetCockpitViewPos(manager_, *c), (foundation::Vector3{}));
  }
}

TEST_F(CockpitTest, ScriptAnswersComeThroughTheResultSlot) {
  const int32_t arg = 41;
  // The fake script delivers 41 + 1 through INS_OnIntResult before callScript returns, so
  // AskScript can pick the answer up from the manager's slot at once.
  EXPECT_EQ(AskScript(manager_, "GetHUDInfo", &arg, 1), 42);
  EXPECT_EQ(manager_.resultReady, 1);
  // The slot still holds 42 from the question before; a function that did not run must give 0 and
  // not that old answer.
  EXPECT_EQ(AskScript(manager_, "GetScannerRange", nullptr, 0), 0) << "no such function";
  EXPECT_EQ(asked_, (std::vector<std::string>{"GetHUDInfo", "GetScannerRange"}));
}

TEST_F(CockpitTest, SpaceHooksReachTheRunsManager) {
  // The hooks get the address of the pointer and not the manager itself, so they follow along when
  // a run ends or another begins. The variable must therefore live as long as the hooks are in
  // place.
  CockpitManager* current = &manager_;
  ConnectSpaceHooks(state_, &current);
  space::SpaceObject* ship = nullptr;
  Cockpit* c = InsideView(&ship);
  space::CockpitView view;
  EXPECT_FALSE(space::FindCockpit(state_.cockpit, &view)) << "no active control cockpit";
  manager_.activeCockpitId = c->id;
  c->angles = {5, 6, 0};
  ASSERT_TRUE(space::FindCockpit(state_.cockpit, &view));
  EXPECT_EQ(view.ship, ship);
  EXPECT_EQ(view.alpha, 5);
  space::StartCockpitHitShake(state_.cockpit, ship, 70);
  EXPECT_EQ(c->hitShakeLevel, 70);
  // The alarm shows up twice: as bit 4 of the HUD flags, which goes away with the alarm, and as a
  // pending alert level of 2.
  state_.cockpit.setMissileAlarm(state_.cockpit.context, true);
  EXPECT_EQ(space::CockpitHudFlags(state_.cockpit), 4u);
  EXPECT_EQ(manager_.pendingAlertLevel, 2);
  state_.cockpit.setMissileAlarm(state_.cockpit.context, false);
  EXPECT_EQ(space::CockpitHudFlags(state_.cockpit), 0u);
  space::ClearCockpitObjectRefs(state_.cockpit, ship);
  EXPECT_EQ(c->ownShip, nullptr);
  // With no manager the search fails and the shake call does nothing, so the space code can call
  // the hooks without asking whether a run is active.
  current = nullptr;
  EXPECT_FALSE(space::FindCockpit(state_.cockpit, &view)) << "between runs";
  space::StartCockpitHitShake(state_.cockpit, ship, 70);
  // The hooks still hold the address of the local variable current, so they are removed before it
  // goes out of scope.
  state_.cockpit = space::CockpitHooks{};
}

TEST_F(CockpitTest, EmptyChunkLayout) {
  manager_.alertLevel = 2;
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  INS_SaveChunk(manager_, out);
  // The sum is 4 + 4 + 10 * 4 + 4 = 52. The length word counts just the 40 header bytes, without
  // the tags or itself.
  ASSERT_EQ(bytes.size(), 52u) << "tag, length, ten header words, closing tag";
  foundation::ByteReader in(bytes);
  EXPECT_TRUE(in.tag("INS "));
  EXPECT_EQ(in.be32(), 40u) << "the header length";
  EXPECT_EQ(in.be32(), 0u) << "no cockpits";
  EXPECT_EQ(in.be32(), 2u) << "alert level";
  // Steps over five header words that are not compared; the reads are needed to bring the reader
  // to the eighth word, the radar flag, which is 1 in a new manager.
  for (int i = 0; i < 5; ++i) in.be32();
  EXPECT_EQ(in.be32(), 1u) << "radar flag";
  in.be32();
  in.be32();
  EXPECT_TRUE(in.tag("/INS"));
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace
}  // namespace cockpit
