/*
 * Calls the docking, take and cut natives by name through SA_Dispatch and checks both the answer
 * and the state left in the world. The fixture gives each test a sector of its own, and its Call
 * helper turns integers into script values and the result back into something a test can compare.
 * Natives that wait are recognised by an answer of kind kNothing; their tests set
 * state_.callerTask first and, for ships, then look for that task and for engine 4 on the object.
 * Tests of takes and cuts first read a small cut text under a number that the native is then
 * given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "script/array.h"
#include "shell/native_test_support.h"
#include "space/docking/hangars.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class DockingNatives : public SpaceWorldTest {
 protected:
  // The base set-up runs first, because the sector is made in the world it prepares.
  void SetUp() override {
    SpaceWorldTest::SetUp();
    sector_ = MakeSector();
  }
  // Runs one native as engine 4 and returns its answer. A caller that expects an array passes a
  // vector, which receives the elements as integers.
  shell::Answer Call(const char* name, std::initializer_list<int32_t> args,
                     std::vector<int32_t>* array = nullptr) {
    // Stays -1 for a name that is not in the table, and the check after the loop then reports that
    // name.
    int index = -1;
    for (int i = 0; i < kSANativeCount; ++i)
      if (std::strcmp(kSANames[static_cast<size_t>(i)], name) == 0) index = i;
    EXPECT_GE(index, 0) << name;
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    // The 4 is the engine number that natives read back through callerEngine(), hence the 4 in the
    // waiterEngine checks.
    shell::NativeCall call(heap_.heap, 4, values);
    EXPECT_EQ(SA_Dispatch(state_, index, call), 1);
    shell::Answer answer = shell::AnswerOf(call, heap_.heap);
    if (array != nullptr) {
      // takeResult moves the value out of the call, so AnswerOf has to read it before, and this
      // block has to release it.
      script::ScriptValue v = call.takeResult();
      for (int32_t i = 0; i < script::ArraySize(heap_.heap, &v); ++i)
        array->push_back(script::GetArrayElement(heap_.heap, &v, i)->asInt());
      script::ReleaseValue(heap_.heap, &v);
    }
    return answer;
  }

  shell::NativeTestHeap heap_;
};

TEST_F(DockingNatives, StartInHangarWaitsAnswersAtOnceOrRefuses) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  SpaceObject* ship = InSector(kMainShip, 0);
  // Any number not used elsewhere would do; it must turn up in waiterCookie.
  state_.callerTask = 77;
  const shell::Answer waiting = Call("SA_StartInHangar", {ship->id, dock->id});
  EXPECT_EQ(waiting.kind, shell::NativeCall::kNothing) << "the task waits for the launch";
  EXPECT_EQ(ship->waiterEngine, 4);
  EXPECT_EQ(ship->waiterCookie, 77);

  // Ship type 1 gets an extern bay in its record, but the carrier has no instance for the slot, so
  // the request fails inside the placement and not at the id checks.
  tables_.records[kMainShip][1].ship.dockBaySize = 1;
  tables_.records[kMainShip][1].ship.dockBayExtern = 1;
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* fighter = InSector(kMainShip, 0);
  EXPECT_EQ(Call("SA_StartInHangar", {fighter->id, carrier->id, 0}).integer, 10)
      << "no slot instance: refused";
  EXPECT_EQ(fighter->container, sector_);
  // The dock exists but has the wrong main type for argument 0, which gives 0 and not the 10 of a
  // refusal.
  EXPECT_EQ(Call("SA_StartInHangar", {dock->id, carrier->id}).integer, 0) << "no ship";
  EXPECT_EQ(Call("SA_StartInHangar", {fighter->id, 987654}).integer, 0);
  // Neither the refusal nor the bad id may leave a waiter behind, since nobody waits for an
  // answer.
  EXPECT_EQ(fighter->waiterEngine, 0);

  // The first ship was still waiting in the dock; launching everything brings it back into the
  // sector.
  Call("SA_StartAllShipsFromHangar", {dock->id});
  EXPECT_EQ(ship->container, sector_);
}

TEST_F(DockingNatives, DoorsSlotsAndPlaces) {
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  auto* d = ExtAs<DockingExt>(dock);
  Call("SA_SetHangarDoors", {dock->id, 2});
  EXPECT_EQ(d->doorState, kDoorOpen);
  Call("SA_SetHangarDoors", {dock->id, 4});
  EXPECT_EQ(d->doorState, kDoorOpen) << "modes outside 0 to 3 change nothing";
  // Closes the doors at once, so that the open state checked next can only come from
  // SA_OpenHangarDoors.
  Call("SA_SetHangarDoors", {dock->id, 3});
  Call("SA_OpenHangarDoors", {dock->id});
  EXPECT_EQ(d->doorState, kDoorOpen);

  SpaceObject* carrier = InSector(kMainShip, 1);
  // Id 987654 names no object. Unlike 0, it must not be taken as a wish to empty the slot.
  EXPECT_EQ(Call("SA_SetShipExternDockSlot", {carrier->id, 0, 987654}).integer, 0);

  SpaceObject* o = InSector(kMainShip, 0, 500);
  // A position unlike the one asked for, so the later check proves that SA_GetSafePos restored it.
  o->inst->position = {1, 2, 3};
  std::vector<int32_t> found;
  Call("SA_GetSafePos", {o->id, 40000, 50000, 60000}, &found);
  EXPECT_EQ(found, (std::vector<int32_t>{40000, 50000, 60000})) << "a free place stays as given";
  EXPECT_EQ(SA_ObjectPos(o), (Vec3{1, 2, 3})) << "put back";
  // The setter given the same numbers does move the object, in contrast to the query above.
  Call("SA_SetSafePos", {o->id, 40000, 50000, 60000});
  EXPECT_EQ(SA_ObjectPos(o), (Vec3{40000, 50000, 60000}));
  EXPECT_EQ(Call("SA_GetSafePos", {987654, 1, 2, 3}).integer, 0);
  EXPECT_EQ(Call("SA_GetInnerTypePlatformPos", {0, 0}).integer, 0);
  EXPECT_EQ(Call("SA_GetInnerTypeContainerPosAndRot", {0, 0}).integer, 0);
  EXPECT_EQ(Call("SA_IsWarpOutSlotAvailable", {dock->id}).integer, 0);
}

// The native stops the parts of the object's cut that still run, then
// starts every finished part again: all of them start together.
TEST_F(DockingNatives, RestartObjectCutStopsWhatRunsAndStartsEveryPartAgain) {
  RunJobsOnTheGameClock();
  SetTime(1000);
  const std::string text =
      "VER:1;\n"
      "P1;B500;\n{0;0;0;0;0;0;4000;0;}\n{0;0;4000;0;0;0;0;0;}\n"
      "P2;B501;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 5810, text.c_str(), text.size()), nullptr);
  StartCutPartsOnTheirPaths();
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  dock->cutId = 5810;
  // The parts are built as children of the dock's own instance, which is why the call has to
  // answer that instance.
  ASSERT_EQ(SA_BuildCutInstances(state_, 5810, dock->inst, dock), dock->inst);
  // Children are linked in the order of the parts in the text. The casts keep the address, so they
  // hold only while the link sits at the start of an instance.
  auto* slow = reinterpret_cast<b3d::B3DInst*>(dock->inst->children.first.next);
  auto* quick = reinterpret_cast<b3d::B3DInst*>(slow->link.next);
  ASSERT_EQ(slow->job.startTime, 1000);
  // Both parts started at 1000. The short one ended at 2000 and the long one runs until 5000, so
  // at 2500 one is over and the other is not.
  SetTime(2500);
  b3d::jobs::J3D_UpdateJobs(*state_.b3d);
  ASSERT_NE(quick->job.flags & b3d::jobs::kJobEnded, 0u) << "the second-long part is over";
  ASSERT_EQ(slow->job.flags & b3d::jobs::kJobEnded, 0u) << "the four-second part runs on";
  EXPECT_EQ(Call("SA_RestartObjectCut", {dock->id}).integer, 0);
  EXPECT_EQ(slow->job.startTime, 2500) << "stopped and started from its path's start";
  EXPECT_EQ(quick->job.startTime, 2500);
  EXPECT_EQ(quick->job.flags & b3d::jobs::kJobEnded, 0u);
  EXPECT_EQ(Call("SA_RestartObjectCut", {987654}).integer, 0) << "no such object";
}

TEST_F(DockingNatives, TakesWaitForTheirEndAndRefuseWhatIsMissing) {
  const std::string text = "VER:1;\nP1;B777;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 5800, text.c_str(), text.size()), nullptr);
  // The take's instances go into the sector's scene, so the sector needs one before a start can
  // succeed.
  sector_->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
  const int32_t take = Call("SA_AllocTake", {sector_->id}).integer;
  ASSERT_NE(take, 0);
  const int32_t camera = b3d::B3D_CameraAlloc(*state_.b3d)->id;
  EXPECT_EQ(Call("SA_AllocTake", {Make(kMainShip, 0)->id}).integer, 0) << "sectors only";
  // Each refused start differs in one relevant argument from the good one further down, so only
  // that argument can be the cause.
  EXPECT_EQ(Call("SA_StartTake", {take, 5999, 0, camera, 0, 0}).integer, 0) << "no such cut";
  EXPECT_EQ(Call("SA_StartTake", {take, 5800, 0, 987654, 0, 0}).integer, 0) << "no such 3D object";
  EXPECT_EQ(Call("SA_StartTake", {take, 5800, 0, 0, 0, 0}).integer, 0) << "3D object 0 is none";
  EXPECT_EQ(Call("SA_StartTake", {987654, 5800, 0, camera, 0, 0}).integer, 0) << "no such take";
  EXPECT_EQ(Call("SA_GetTakeRemainingTime", {take}).integer, 0) << "nothing started";
  state_.callerTask = 9;
  EXPECT_EQ(Call("SA_StartTake", {take, 5800, 0, camera, 0, 41}).kind,
            shell::NativeCall::kNothing);
  EXPECT_EQ(sector_->eventObject, 41);
  EXPECT_GT(Call("SA_GetTakeRemainingTime", {take}).integer, 0);
  Call("SA_StopTake", {take});
  // The take still exists here and merely has nothing running; after SA_FreeTake the same 0 comes
  // from an id that finds no take.
  EXPECT_EQ(Call("SA_GetTakeRemainingTime", {take}).integer, 0);
  Call("SA_FreeTake", {take});
  EXPECT_EQ(Call("SA_GetTakeRemainingTime", {take}).integer, 0);
  EXPECT_EQ(Call("SA_DecoupleShips", {0, 5999, 1, 2}).integer, 0);
}

// A take whose sector was freed answers 0, also when a new sector has
// taken the freed record's place, and builds nothing there.
TEST_F(DockingNatives, ATakeOfAFreedSectorAnswersZero) {
  const std::string text = "VER:1;\nP1;B777;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 5810, text.c_str(), text.size()), nullptr);
  const int32_t camera = b3d::B3D_CameraAlloc(*state_.b3d)->id;
  // A sector of its own, so that it can be freed while the fixture's sector_ stays.
  SectorObject* gone = MakeSector();
  gone->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
  const int32_t take = Call("SA_AllocTake", {gone->id}).integer;
  ASSERT_NE(take, 0);
  EXPECT_EQ(Call("SA_FreeObject", {gone->id}).integer, 0);
  // Made right after the free, so it can land in the record that the take once pointed to.
  SectorObject* next = MakeSector();
  next->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
  EXPECT_EQ(Call("SA_StartTake", {take, 5810, 0, camera, 0, 41}).integer, 0);
  // Still 0 and not 41: the native returned before it stored the event object.
  EXPECT_EQ(next->eventObject, 0);
  EXPECT_TRUE(next->spaceScene->instances.empty()) << "the take's instance went nowhere";
  EXPECT_EQ(Call("SA_GetTakeRemainingTime", {take}).integer, 0);
  EXPECT_EQ(Call("SA_FinishTake", {take}).integer, 0);
  EXPECT_EQ(Call("SA_FreeTake", {take}).integer, 0);
}

// "CreateDecoupleShip" runs script code whose own natives make their task
// the caller's; the separation's end answers the task that called
// SA_DecoupleShips, not the handler's, and that task is the caller again
// once the handler has returned.
TEST_F(DockingNatives, ASeparationAnswersTheTaskThatStartedIt) {
  const std::string text = "VER:1;\nP1;B4500;C1;\n{0;0;0;0;0;0;1000;0;}\n{0;0;1000;0;0;0;0;0;}\n";
  tables_.records[kMainShip][0].ship.cut = 4500;
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 5900, text.c_str(), text.size()), nullptr);
  sector_->spaceScene = b3d::B3D_SceneAlloc(*state_.b3d);
  SpaceObject* pair = Make(kMainShip, 1);
  ASSERT_EQ(SA_PutIntoSector(state_, pair, sector_), 1);
  pair->eventObject = 31;
  state_.scripts.context = &state_;
  // Plays a handler whose natives overwrite the caller's task. The lambda captures nothing, so it
  // reaches the state through the context pointer.
  state_.scripts.call = [](void* c, int32_t, int32_t, const char*, std::span<const int32_t>) {
    static_cast<SAState*>(c)->callerTask = 77;  // the handler's natives
    return 1;
  };
  state_.callerTask = 9;
  const uint32_t runs = state_.scriptRuns;
  EXPECT_EQ(Call("SA_DecoupleShips", {pair->id, 5900, 1, 2}).kind, shell::NativeCall::kNothing);
  // Without this check the next ones would also pass if no handler had run and callerTask had
  // simply never changed.
  EXPECT_GT(state_.scriptRuns, runs) << "the handler ran";
  EXPECT_EQ(state_.callerTask, 9);
  EXPECT_EQ(pair->waiterCookie, 9) << "the task waiting in the native";
  EXPECT_EQ(pair->waiterEngine, 4);
  // Cleared so that whatever still runs scripts after this point no longer goes through the
  // lambda.
  state_.scripts.call = nullptr;
}

}  // namespace
}  // namespace space
