/*
 * Checks the native name list, the fixed answers of the dispatcher, and the life of the engine and
 * its scenes. The tests that touch global state use a fixture that clears it before and after, so
 * each one starts without an engine and creates its own when it needs one. The exit test drives
 * the real exit sequence, with the final termination replaced by an exception.
 */
#include "b3d/b3d_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"

namespace b3d {
namespace {

class B3DStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ResetExitState();
    ResetB3DForTests();
  }
  // Runs in the reverse order of SetUp: freeing the engine also writes to the exit steps, so the
  // exit state is reset last.
  void TearDown() override {
    ResetB3DForTests();
    shell::ResetExitState();
  }
};

TEST(B3DNames, ListIndexByIndex) {
  ASSERT_EQ(kB3DNames.size(), 116u);
  struct Sample {
    int index;
    const char* name;
  };
  const Sample samples[] = {
      {0, "B3D_InstAlloc"},
      {3, "B3D_InstSetBody"},
      {19, "B3D_SetEngineFlags"},
      {33, "B3D_InstSetOverrideEffectPar"},
      {64, "B3D_InstGetPos"},
      {73, "B3D_TexRectFill"},
      {87, "B3D_DisableAllObjects3D"},
      {97, "B3D_InstGetChildren"},
      {98, "J3D_GetNumPaths"},
      {104, "J3D_JobStart"},
      {113, "J3D_TakeStart"},
      {115, "J3D_TakeFree"},
  };
  // Spot checks tie names to their positions, since an entry inserted or dropped in the middle
  // would shift every later index.
  for (const Sample& s : samples) {
    EXPECT_STREQ(B3D_GetNameList()[s.index], s.name) << "index " << s.index;
  }
  std::set<std::string> unique(kB3DNames.begin(), kB3DNames.end());
  EXPECT_EQ(unique.size(), kB3DNames.size()) << "a name listed twice would shadow a native";
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // first 98 names are B3D_ and the other 18 J3D_, 116 in all.
  for (int i = 0; i < 98; ++i) EXPECT_EQ(std::string(kB3DNames[i]).rfind("B3D_", 0), 0u) << i;
  for (int i = 98; i < 116; ++i) EXPECT_EQ(std::string(kB3DNames[i]).rfind("J3D_", 0), 0u) << i;
}

TEST(B3DNames, EveryNativeAnswersZero) {
  shell::NativeTestHeap values;
  script::ScriptValue args[] = {script::MakeInt(5), values.text("x")};
  // The list ends at index 115, so 116 and 511 show that an index without a name gets the same
  // answer.
  for (int index : {0, 7, 104, 115, 116, 511}) {
    shell::NativeCall call(values.heap, 1, args);
    EXPECT_EQ(B3D_Dispatch(index, call), 1);
    shell::Answer r = shell::AnswerOf(call, values.heap);
    EXPECT_EQ(r.kind, shell::NativeCall::kValue);
    EXPECT_EQ(r.type, script::VARTYPE_INTEGER);
    EXPECT_EQ(r.integer, 0) << "index " << index;
  }
}

TEST_F(B3DStandIn, CreateSetsTheCentresAndRow) {
  B3DEngine* engine = B3D_Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(B3D_Create(), engine) << "one engine per program";
  EXPECT_EQ(engine->engineIndex, kB3DEngineRow);
  B3D_SetTarget(*engine, nullptr, 640);
  EXPECT_EQ(engine->centreX, 320);
  EXPECT_EQ(engine->centreScaled, 400 * 65536);
  B3D_SetTarget(*engine, nullptr, 1023);
  // Integer division drops the half: 1023 / 2 is 511.
  EXPECT_EQ(engine->centreX, 511);
  EXPECT_EQ(engine->centreScaled, 41861120) << "511 x 1.25 = 638.75 in 16.16";
}

TEST_F(B3DStandIn, ScenesLinkCamerasAndInstances) {
  // SetUp left no engine, so the allocation has to fail until B3D_Create runs.
  ASSERT_EQ(B3D_SceneAlloc(), nullptr) << "no engine, no scene";
  ASSERT_NE(B3D_Create(), nullptr);
  B3DScene* scene = B3D_SceneAlloc();
  B3DCamera* a = B3D_CameraAlloc();
  B3DCamera* b = B3D_CameraAlloc();
  B3DInst* inst = B3D_InstAlloc();
  ASSERT_TRUE(scene && a && b && inst);
  a->priority = 200;
  B3D_CameraAddToScene(a, scene);
  B3D_CameraAddToScene(b, scene);
  B3D_InstAddToScene(inst, scene);
  B3D_InstSetBody(inst, 10212);
  B3D_InstSetSize(inst, 2000);
  B3D_InstSetOverrideEffectPar(inst, 7, 0);
  B3D_SceneEnable(scene);
  EXPECT_EQ(scene->enabled, 1);
  // New cameras go to the front, so b, added last, is the head and links to a.
  EXPECT_EQ(scene->cameras, b);
  EXPECT_EQ(scene->cameras->inst.next, &a->inst) << "cameras link through their first word";
  EXPECT_EQ(inst->scene, scene);
  EXPECT_EQ(inst->bodyId, 10212);
  // Frees the head of the list, the case without a previous camera, so a has to take its place.
  B3D_CameraFree(b);
  EXPECT_EQ(scene->cameras, a);
  B3D_SceneFree(scene);  // frees a and inst with it
}

TEST_F(B3DStandIn, ExitFreesTheEngine) {
  ASSERT_NE(B3D_Create(), nullptr);
  // Leaves a scene in the list, so the exit has more to free than the bare engine.
  B3D_SceneAlloc();
  // Throwing in place of ending the process brings control back to the test, which can then look
  // at what the exit steps did.
  shell::GetExitState().terminate = [](int status) { throw foundation::ExitRequested{status}; };
  EXPECT_THROW(shell::ExitGame(30), foundation::ExitRequested);
  EXPECT_EQ(B3DEngineInstance(), nullptr) << "the exit's 3D step freed the engine";
}

TEST_F(B3DStandIn, DeviceSetUpAndChunks) {
  EXPECT_EQ(InitRenderResources(), 1);
  EXPECT_EQ(StateCache().renderStates[199], kStateUnknown);
  EXPECT_EQ(StateCache().stageStates[4][49], kStateUnknown);
  EXPECT_EQ(InitTextureTable(0), 1);
  EXPECT_EQ(B3D_ResetRenderResources(), 1);
  // The fixture set this count to 0, so the value comes from the reset call above.
  EXPECT_EQ(MaterialRecordCount(), kTextureCount);
  EXPECT_EQ(TextureTable()[kMovieTextureA].ebm, nullptr);
  std::vector<uint8_t> bytesOut;
  foundation::ByteWriter out(bytesOut);
  EXPECT_EQ(B3D_SaveChunk(out), 0) << "the chunk cannot be written yet";
  EXPECT_TRUE(bytesOut.empty());
  const uint8_t bytes[] = {'B', '3', 'D', ' '};
  foundation::ByteReader in(bytes);
  // The answer is 0 whatever the bytes hold, because the loader does not look at the reader.
  EXPECT_EQ(B3D_LoadChunk(in), 0);
}

}  // namespace
}  // namespace b3d
