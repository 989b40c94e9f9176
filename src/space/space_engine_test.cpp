/*
 * Checks the engine's start-up, object ids, script answers and exit, along with the native name
 * lists, the galaxy reset, the cockpit hooks and the borrowed scratch lists. The engine tests keep
 * the state on the stack and end with SA_FreeState and ResetExitState, because the exit steps
 * belong to the whole program and point to that state. Objects made with NewObject are owned by
 * the state once registered, so the tests do not delete them. The last test leaves the teardown to
 * the exit itself.
 */
#include "space/space_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"
#include "space/docking/takes.h"
#include "space/galaxy/galaxy.h"

namespace space {
namespace {

// A name inserted or removed in the middle moves each later one by a place, so the samples run up
// to index 266, the last of 267, to catch a shift that the early ones would miss.
TEST(SANames, ListIndexByIndex) {
  ASSERT_EQ(kSANames.size(), 267u);
  struct Sample {
    int index;
    const char* name;
  };
  const Sample samples[] = {
      {0, "SA_AllocObject"},
      {1, "SA_FreeObject"},
      {9, "SA_IsObjectBeforeContainer"},
      {50, "SA_GetBody"},
      {100, "SA_GetEnvironment"},
      {133, "SA_IsShipTypeDockBayExtern"},
      {200, "SA_SetTakeReplaceBody"},
      {250, "SA_SetCameraConnectMode"},
      {266, "SA_RestartObjectCut"},
  };
  for (const Sample& s : samples) {
    EXPECT_STREQ(SA_GetNameList()[s.index], s.name) << "index " << s.index;
  }
  // A set keeps one copy of each text, so a repeated name makes it smaller than the list.
  std::set<std::string> unique(kSANames.begin(), kSANames.end());
  EXPECT_EQ(unique.size(), kSANames.size()) << "a name listed twice would shadow a native";
  // A search from the back limited to position 0 can match only at the start, so the answer is 0
  // just for names that begin with the prefix.
  for (const char* name : kSANames) EXPECT_EQ(std::string(name).rfind("SA_", 0), 0u) << name;
}

TEST(GSNames, ListIndexByIndex) {
  const std::vector<std::string> expected = {"GS_Route", "GS_RouteLen", "GS_AddGate",
                                             "GS_RemoveGate"};
  ASSERT_EQ(kGSNames.size(), expected.size());
  // The std::string on one side makes this a comparison of text, not of addresses.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(GS_GetNameList()[i], expected[i]);
}

// The state has not been through SA_InitEngine, so it has no tables and no objects. With 267 names
// the last index is 266; 267 and 400 lie past the list and must still count as handled and answer
// 0.
TEST(SpaceStandIn, NativesAnswerZero) {
  shell::NativeTestHeap values;
  SAState state;
  script::ScriptValue args[] = {script::MakeInt(3)};
  for (int index : {0, 9, 266, 267, 400}) {
    // A new call for each index, so that an answer left by the one before cannot pass for this
    // one's.
    shell::NativeCall sa(values.heap, 1, args);
    EXPECT_EQ(SA_Dispatch(state, index, sa), 1);
    EXPECT_EQ(shell::AnswerOf(sa, values.heap).integer, 0) << "SA_ index " << index;
  }
}

// One gate, one search distance and one route are filled first, so a reset that skipped them would
// leave {1, 2, 3}, 4 or 7 behind. The gates are then checked in every sector, the other two where
// they were filled.
TEST(GalaxyReset, ClearsEveryGateTheScratchAndTheRoutes) {
  auto galaxy = std::make_unique<Galaxy>();
  galaxy->sectors[299].gates[5] = {1, 2, 3};
  galaxy->sectors[7].searchDistance = 4;
  galaxy->routeCache[12345] = 7;
  ASSERT_EQ(GS_InitGalaxy(*galaxy), galaxy.get());
  EXPECT_EQ(galaxy->engineIndex, kGSEngineRow);
  for (const GalaxySector& sector : galaxy->sectors) {
    for (const GalaxyGate& gate : sector.gates) {
      // An assertion, not an expectation: the first wrong gate ends the test instead of reporting
      // each one.
      ASSERT_EQ(gate.destX, -1);
      ASSERT_EQ(gate.destY, -1);
      ASSERT_EQ(gate.destGate, -1);
    }
  }
  EXPECT_EQ(galaxy->sectors[7].searchDistance, 0);
  EXPECT_EQ(galaxy->routeCache[12345], kRouteNotComputed);
}

TEST(SpaceState, ANewRunSetsTheRunWordsAndClearsThePerRunOnes) {
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  // An unregistered player on the stack is enough here, since SA_PrepareRun only clears the
  // pointer and frees nothing.
  SpaceObject player;
  state.playerObject = &player;
  // Values other than 0, so that a word the new run forgets to clear shows up below.
  state.spare3 = state.spare4 = 7;
  state.laserFired = state.missileFired = state.laserHits = state.missileHits = 7;
  state.distanceRest = state.totalDistance = 7;
  state.takeReplaceBody = 77;
  SA_PrepareRun(state);
  EXPECT_EQ(state.effectsOn, 1);
  EXPECT_EQ(state.running, 1) << "the step of the sectors is on";
  EXPECT_EQ(state.playerObject, nullptr);
  for (int32_t word : {state.spare3, state.spare4, state.laserFired, state.missileFired,
                       state.laserHits, state.missileHits, state.distanceRest,
                       state.totalDistance})
    EXPECT_EQ(word, 0);
  EXPECT_EQ(state.takeReplaceBody, 77) << "the take body outlives a run";
  // The exit steps that point to this local state must be cleared before it leaves scope, and
  // SA_FreeState does that.
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

// Objects made by the test, entered as the engine enters them.
SpaceObject* NewObject(SAState& state, int16_t mainType) {
  // FreeObjectRecord chooses the type to delete from mainType, so the allocation has to agree with
  // it.
  SpaceObject* object = mainType == kMainSector ? new SectorObject : new SpaceObject;
  object->mainType = mainType;
  if (mainType == kMainSector || mainType == kMainShip) object->ext = std::make_unique<ChildListExt>();
  // From here the state owns the record; SA_FreeObjectTree deletes it.
  SA_RegisterObject(state, *object);
  return object;
}

TEST(SpaceState, IdsAreFoundUntilFreedAndComeBackOnlyAfterTheCounterWraps) {
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  EXPECT_EQ(SA_GetObjectByID(state, 0), nullptr) << "id 0 names nothing";
  SpaceObject* first = NewObject(state, kMainShip);
  // Copied because the record is deleted before the id is looked up again.
  const int32_t firstId = first->id;
  ASSERT_NE(firstId, 0);
  EXPECT_EQ(SA_GetObjectByID(state, firstId), first);
  SA_FreeObjectTree(state, first);
  EXPECT_EQ(SA_GetObjectByID(state, firstId), nullptr) << "a freed id is not found";
  SpaceObject* second = NewObject(state, kMainShip);
  EXPECT_NE(second->id, firstId) << "the counter moves on instead of reusing the id";
  // Near the end of the id range the counter wraps and hands out the low
  // ids again, skipping those still in use.
  foundation::HashSetNextId(state.objectsById, foundation::kHashMaxId);
  SpaceObject* last = NewObject(state, kMainShip);
  SpaceObject* wrapped = NewObject(state, kMainShip);
  // If the first object had id 1 and the second 2, this bound allows up to 3 and the next check
  // rules out 2; id 1 is free again and may come back.
  EXPECT_LE(wrapped->id, second->id + 1) << "after the wrap ids start low again (last "
                                         << last->id << ")";
  EXPECT_NE(wrapped->id, second->id) << "an id in use is skipped";
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

TEST(SpaceState, AnObjectUnderAGivenIdCarriesFlag200AndLeavesTheCounter) {
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  // Read before the object is entered, so that the check below shows id 5000 did not move the
  // counter.
  const int32_t next = foundation::HashNextId(state.objectsById);
  auto* object = new SpaceObject;
  SA_RegisterObjectWithID(state, *object, 5000);
  EXPECT_EQ(SA_GetObjectByID(state, 5000), object);
  EXPECT_EQ(object->flags & kObjectGivenId, kObjectGivenId);
  EXPECT_EQ(foundation::HashNextId(state.objectsById), next);
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

TEST(SpaceState, FreeAllObjectsTakesContainersWithTheirChildrenAndKeepsStatistics) {
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  // Builds a sector that holds a ship that holds a laser, to see that freeing goes down through
  // both levels.
  SpaceObject* sector = NewObject(state, kMainSector);
  SpaceObject* ship = NewObject(state, kMainShip);
  SpaceObject* laser = NewObject(state, kMainLaser);
  // Into the containers by hand, as the container moves will.
  foundation::ListRemove(&ship->node);
  // A node can be in one list at a time, and registering put it among the free objects, hence the
  // removal before each add.
  foundation::ListAddTail(ChildrenOf(sector), &ship->node);
  foundation::ListRemove(&laser->node);
  foundation::ListAddTail(ChildrenOf(ship), &laser->node);
  // Copied while the records still exist; afterwards only the ids can be asked for.
  const int32_t ids[] = {sector->id, ship->id, laser->id};
  state.playerObject = ship;
  state.laserFired = 3;
  auto* take = new SATake;  // the run's end frees it
  take->id = foundation::HashAddUnique(state.takesById, take);
  ASSERT_NE(take->id, 0);
  // Only the sector is still in the free list. Its children go before it, so the laser's record is
  // deleted first, then the ship's, then the sector's.
  SA_FreeAllObjects(state);
  for (int32_t id : ids) EXPECT_EQ(SA_GetObjectByID(state, id), nullptr) << "id " << id;
  EXPECT_TRUE(state.freeObjects.empty());
  EXPECT_EQ(state.playerObject, nullptr);
  EXPECT_EQ(foundation::HashCount(state.takesById), 0u) << "every take key is gone";
  EXPECT_EQ(state.laserFired, 3) << "statistics belong to the run, not to the objects";
  SA_FreeAllObjects(state);  // an empty state: nothing left to do
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

// The cookie alone decides where an answer lands: the ship's id puts 9 into the ship's slot, an id
// nobody has is dropped, and 0 puts 4 into the state's slot. The same heap goes to SA_InitEngine
// and SA_FreeState, since the results are released through it.
TEST(SpaceState, AnswersGoToTheStateOrToTheObjectNamedByTheCookie) {
  shell::NativeTestHeap values;
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, &values.heap), &state);
  SpaceObject* ship = NewObject(state, kMainShip);
  SA_OnIntResult(state, values.heap, ship->id, 9);
  EXPECT_EQ(ship->resultArrived, 1);
  EXPECT_EQ(script::GetValueInt(&ship->result), 9);
  EXPECT_EQ(state.resultArrived, 0);
  SA_OnIntResult(state, values.heap, ship->id + 100, 5);  // nobody: nothing happens
  SA_OnIntResult(state, values.heap, 0, 4);
  EXPECT_EQ(state.resultArrived, 1);
  EXPECT_EQ(script::GetValueInt(&state.result), 4);
  SA_FreeState(state, &values.heap);
  shell::ResetExitState();
}

// A script function the simulation starts may wait instead of answering:
// the slot its answer would go to is cleared before each call, so that an
// older answer is not read as this one's.
TEST(SpaceState, TheSlotACallAnswersIntoIsClearedBeforeTheCall) {
  shell::NativeTestHeap values;
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, &values.heap), &state);
  SpaceObject* ship = NewObject(state, kMainShip);
  // Both slots start with an old answer, so one that is not cleared would still show 41 or 42.
  SA_OnIntResult(state, values.heap, 0, 41);
  SA_OnIntResult(state, values.heap, ship->id, 42);
  struct Seen {
    SAState* state;
    script::ScriptHeap* heap;
    int32_t answer;  // 0: the function waits and answers nothing
    int calls = 0;
  } seen{&state, &values.heap, 0};
  state.scripts.context = &seen;
  // The function captures nothing, as a plain function pointer requires; what it needs comes
  // through the context.
  state.scripts.call = [](void* context, int32_t, int32_t cookie, const char*,
                          std::span<const int32_t>) {
    auto* s = static_cast<Seen*>(context);
    ++s->calls;
    // Answers while SA_CallScript is still running. A slot cleared after the call instead of
    // before would lose the 7 checked below.
    if (s->answer != 0) SA_OnIntResult(*s->state, *s->heap, cookie, s->answer);
    return 1;
  };
  EXPECT_EQ(SA_CallScript(state, 2100, 0, "Waits", {}), 1);
  EXPECT_EQ(state.resultArrived, 0);
  EXPECT_EQ(script::GetValueInt(&state.result), 0);
  EXPECT_EQ(ship->resultArrived, 1) << "another slot is left alone";
  // Now the cookie names the ship, so its 42 goes, although this function also waits.
  EXPECT_EQ(SA_CallScript(state, 2100, ship->id, "Waits", {}), 1);
  EXPECT_EQ(ship->resultArrived, 0);
  EXPECT_EQ(script::GetValueInt(&ship->result), 0);
  seen.answer = 7;
  const int32_t args[] = {ship->id};
  EXPECT_EQ(SA_CallScript(state, 2100, ship->id, "Answers", args), 1);
  EXPECT_EQ(ship->resultArrived, 1);
  EXPECT_EQ(script::GetValueInt(&ship->result), 7);
  EXPECT_EQ(seen.calls, 3);
  state.scripts.call = nullptr;
  // Without a hook the answer is 0, yet the state's slot is cleared all the same.
  EXPECT_EQ(SA_CallScript(state, 2100, 0, "NoHook", {}), 0);
  SA_FreeState(state, &values.heap);
  shell::ResetExitState();
}

TEST(SpaceState, CockpitHooksDoNothingUntilTheCockpitFillsThem) {
  CockpitHooks hooks;
  CockpitView view;
  // A number other than -1, to show that a failed search writes to the view.
  view.number = 3;
  EXPECT_FALSE(FindCockpit(hooks, &view));
  EXPECT_EQ(view.number, -1);
  EXPECT_EQ(CockpitHudFlags(hooks), 0u);
  // These three only have to return: with empty hooks they must not call through a null pointer,
  // even for a null object.
  ClearCockpitObjectRefs(hooks, nullptr);
  StartCockpitHitShake(hooks, nullptr, 5);
  RaiseMissileAlert(hooks, nullptr);
  int cleared = 0;
  hooks.context = &cleared;
  hooks.clearObjectRefs = [](void* c, SpaceObject*) { ++*static_cast<int*>(c); };
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  // Assigned after SA_InitEngine, which resets the whole state and would wipe hooks set earlier.
  state.cockpit = hooks;
  NewObject(state, kMainShip);
  SA_FreeAllObjects(state);
  // One ship was registered, so one call is expected.
  EXPECT_EQ(cleared, 1) << "the cockpit hears of every object that goes";
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

TEST(ScratchListTest, KeepsItsStorageAndANestedBorrowGetsItsOwn) {
  std::vector<int> home;
  {
    ScratchList<int> outer(home);
    outer->assign(100, 1);
    {
      // Borrowed while the outer list is still out, as happens when a pass runs inside another
      // over the same storage.
      ScratchList<int> inner(home);
      EXPECT_TRUE(inner->empty()) << "the list is out: a list of its own";
      inner->push_back(2);
    }
    EXPECT_EQ(*outer, std::vector<int>(100, 1)) << "the nested pass left the outer list alone";
  }
  // The inner list goes back first with room for at least one element, the outer one after it with
  // room for 100. The home must end up empty and with the larger storage.
  EXPECT_TRUE(home.empty());
  EXPECT_GE(home.capacity(), 100u) << "the larger storage stays for the next frame";
  ScratchList<int> again(home);
  EXPECT_TRUE(again->empty());
  EXPECT_GE(again->capacity(), 100u) << "borrowed again with its storage";
}

TEST(SpaceStandIn, EngineLifecycleThroughTheExit) {
  // Exit steps are shared by the program, so those of an earlier test must not run in this exit.
  shell::ResetExitState();
  shell::NativeTestHeap values;
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, &values.heap), &state);
  EXPECT_EQ(state.engineIndex, kSAEngineRow);
  EXPECT_TRUE(state.freeObjects.empty());
  EXPECT_NE(state.objectsById, nullptr);
  SA_OnIntResult(state, values.heap, 0, 42);
  EXPECT_EQ(script::GetValueInt(&state.result), 42);
  // Gives the exit's effects step something that has been started.
  EXPECT_EQ(LoadEffects(), 1);
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  EXPECT_EQ(SA_SaveChunk(state, out), 1);
  // Reads the bytes just written back into the same state, which holds no objects.
  foundation::ByteReader in(bytes);
  EXPECT_EQ(SA_LoadChunk(state, in), 1) << "an empty universe loads back";

  // Throws where the program would end, so the test can look at the state after the exit steps
  // have run.
  shell::GetExitState().terminate = [](int status) { throw foundation::ExitRequested{status}; };
  EXPECT_THROW(shell::ExitGame(4), foundation::ExitRequested);
  EXPECT_EQ(state.objectsById, nullptr) << "the exit freed the state's tables";
  EXPECT_EQ(state.takesById, nullptr);
  // The 42 is released through the heap given at start-up, so that heap must outlive the exit.
  EXPECT_EQ(state.result.type, script::VARTYPE_UNDEFINED) << "the result was released";
  shell::ResetExitState();
}

}  // namespace
}  // namespace space
