#include "space/space_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"
#include "space/galaxy.h"

namespace space {
namespace {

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
  std::set<std::string> unique(kSANames.begin(), kSANames.end());
  EXPECT_EQ(unique.size(), kSANames.size()) << "a name listed twice would shadow a native";
  for (const char* name : kSANames) EXPECT_EQ(std::string(name).rfind("SA_", 0), 0u) << name;
}

TEST(GSNames, ListIndexByIndex) {
  const std::vector<std::string> expected = {"GS_Route", "GS_RouteLen", "GS_AddGate",
                                             "GS_RemoveGate"};
  ASSERT_EQ(kGSNames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(GS_GetNameList()[i], expected[i]);
}

TEST(SpaceStandIn, NativesAnswerZero) {
  shell::NativeTestHeap values;
  SAState state;
  auto galaxy = std::make_unique<Galaxy>();
  script::ScriptValue args[] = {script::MakeInt(3)};
  for (int index : {0, 9, 266, 267, 400}) {
    shell::NativeCall sa(values.heap, 1, args);
    EXPECT_EQ(SA_Dispatch(state, index, sa), 1);
    EXPECT_EQ(shell::AnswerOf(sa, values.heap).integer, 0) << "SA_ index " << index;
    shell::NativeCall gs(values.heap, 1, args);
    EXPECT_EQ(GS_Dispatch(*galaxy, index % 5, gs), 1);
    EXPECT_EQ(shell::AnswerOf(gs, values.heap).integer, 0) << "GS_ index " << index % 5;
  }
}

TEST(SpaceStandIn, GalaxyResetClearsEveryGate) {
  auto galaxy = std::make_unique<Galaxy>();
  galaxy->sectors[299].gates[5] = {1, 2, 3};
  galaxy->routeCache[12345] = 7;
  ASSERT_EQ(GS_InitGalaxy(*galaxy), galaxy.get());
  EXPECT_EQ(galaxy->engineIndex, kGSEngineRow);
  for (const GalaxySector& sector : galaxy->sectors) {
    for (const GalaxyGate& gate : sector.gates) {
      ASSERT_EQ(gate.destX, -1);
      ASSERT_EQ(gate.destY, -1);
      ASSERT_EQ(gate.destGate, -1);
    }
  }
  EXPECT_EQ(galaxy->routeCache[12345], kRouteNotComputed);
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  EXPECT_EQ(GS_SaveChunk(*galaxy, out), 0);
  foundation::ByteReader in(bytes);
  EXPECT_EQ(GS_LoadChunk(*galaxy, in), 0);
}

TEST(SpaceStandIn, ANewRunSetsTheRunWordsAndClearsThePerRunOnes) {
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, nullptr), &state);
  SpaceObject player;
  state.playerObject = &player;
  state.runWords.fill(7);
  SA_PrepareRun(state);
  EXPECT_EQ(state.effectsOn, 1);
  EXPECT_EQ(state.running, 1) << "the step of the sectors is on";
  EXPECT_EQ(state.playerObject, nullptr);
  for (int32_t word : state.runWords) EXPECT_EQ(word, 0);
  SA_FreeState(state, nullptr);
  shell::ResetExitState();
}

TEST(SpaceStandIn, EngineLifecycleThroughTheExit) {
  shell::ResetExitState();
  shell::NativeTestHeap values;
  SAState state;
  ASSERT_EQ(SA_InitEngine(state, &values.heap), &state);
  EXPECT_EQ(state.engineIndex, kSAEngineRow);
  EXPECT_TRUE(state.objects.empty());
  EXPECT_NE(state.objectsById, nullptr);
  SA_OnIntResult(state, values.heap, 0, 42);
  EXPECT_EQ(script::GetValueInt(&state.result), 42);
  EXPECT_EQ(LoadEffects(), 1);
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  EXPECT_EQ(SA_SaveChunk(state, out), 0) << "the chunk cannot be written yet";
  foundation::ByteReader in(bytes);
  EXPECT_EQ(SA_LoadChunk(state, in), 0);

  shell::GetExitState().terminate = [](int status) { throw foundation::ExitRequested{status}; };
  EXPECT_THROW(shell::ExitGame(4), foundation::ExitRequested);
  EXPECT_EQ(state.objectsById, nullptr) << "the exit freed the state's tables";
  EXPECT_EQ(state.takesById, nullptr);
  EXPECT_EQ(state.result.type, script::VARTYPE_UNDEFINED) << "the result was released";
  shell::ResetExitState();
}

}  // namespace
}  // namespace space
