/*
 * Pins down the life of the 3D engine: the order of its native names, creation with and without a
 * script machine, table loading, reset, loss and return of device data, clean-up after a load, and
 * program exit. The fixture tests work on one shared engine_ and judge calls by what remains:
 * objects still in the hashes, device counters in Counts() and notices sent to owners. The tests
 * without the fixture build the state they need themselves. Most set up a small scene graph, make
 * one engine call and then check both what must be gone and what must survive it.
 */
#include "script/engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/b3d_test_support.h"
#include "foundation/exit_hook.h"
#include "foundation/scratch_dir.h"
#include "q7tab.h"
#include "shell/native_test_support.h"

namespace b3d {
namespace {

using EngineTest = B3DFixture;

// A native is found by its position in the list, so an inserted or reordered name shifts each one
// behind it. The samples are spread over the range to catch such a shift, and both ends, 0 and
// 115, are among them.
TEST(B3DNames, ListIndexByIndex) {
  // Fatal on a mismatch, because the loops below index up to 115 and would read past a shorter
  // list.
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
  for (const Sample& s : samples) {
    EXPECT_STREQ(B3D_GetNameList()[s.index], s.name) << "index " << s.index;
  }
  // A set drops duplicates, so its size falls below 116 as soon as two entries are equal.
  std::set<std::string> unique(kB3DNames.begin(), kB3DNames.end());
  EXPECT_EQ(unique.size(), kB3DNames.size()) << "a name listed twice would shadow a native";
  // rfind with start 0 can match only at the front, which makes this a prefix test. The B3D_ names
  // fill 0 to 97 and the J3D_ names 98 to 115, with no mixing.
  for (int i = 0; i < 98; ++i) EXPECT_EQ(std::string(kB3DNames[i]).rfind("B3D_", 0), 0u) << i;
  for (int i = 98; i < 116; ++i) EXPECT_EQ(std::string(kB3DNames[i]).rfind("J3D_", 0), 0u) << i;
}

TEST_F(EngineTest, CreateTakesRowTwoAndBuildsTheRecord) {
  EXPECT_EQ(engine_->engineIndex, kB3DEngineRow);
  EXPECT_EQ(B3DEngineInstance(), engine_);
  // A second create with an empty host must hand back the existing engine and not build another or
  // replace its host row.
  EXPECT_EQ(B3D_Create(B3DHost{}), engine_) << "one engine per program";
  int32_t row = 0, index = 0;
  // The last name of the list is looked up, so a row registered with too few names fails here.
  // Fatal, since row and index mean nothing after a failed lookup.
  ASSERT_TRUE(script::FindNative(*vm_, "J3D_TakeFree", &row, &index));
  EXPECT_EQ(row, 2);
  EXPECT_EQ(index, 115);
  const script::EngineEntry& entry = vm_->engines[2];
  EXPECT_NE(entry.dispatch, nullptr);
  EXPECT_EQ(entry.intResult, nullptr) << "the engine takes no script answers";
  EXPECT_EQ(entry.stringResult, nullptr);
  EXPECT_EQ(entry.valueResult, nullptr);
  EXPECT_EQ(engine_->shadowAlpha, 200);
  EXPECT_EQ(engine_->particlePoolSize, kParticlePoolSize);
  EXPECT_EQ(FreeParticleCount(*engine_), kParticlePoolSize);
  EXPECT_EQ(engine_->flareScene, nullptr);
  EXPECT_EQ(engine_->objectMemory.now, 0);
  for (TableSource s : engine_->tableSources) EXPECT_EQ(s, TableSource::Missing);
  EXPECT_EQ(engine_->shadows[0], kIdNoValue) << "missing tables leave their defaults";
  // No table was found, so this value can only come from the built-in defaults; the particle types
  // have no such defaults and stay empty.
  EXPECT_EQ(engine_->lightTypes[121].green, 56);
  EXPECT_EQ(engine_->particleTypes[0].descriptorCount, 0);
  // The half width is an integer division, 1023 / 2 = 511, and the scaled one is worked out from
  // that rounded value, not from 511.5.
  B3D_SetTarget(*engine_, nullptr, 1023);
  EXPECT_EQ(engine_->halfWidth, 511);
  EXPECT_EQ(engine_->halfWidthScaled, 41861120) << "511 x 1.25 = 638.75 in 16.16";
}

// Runs without the fixture, since the files must exist before B3D_Create looks for them in the
// current directory.
TEST(EngineTables, CreateReadsTheFiveTablesInOrder) {
  foundation::ScratchDir dir;
  std::string error;
  // The first cell of a row is the id it is stored under: row 10005 of Shadows must read back as
  // 7. The hexadecimal cell 0x102 checks that number cells are not taken as decimal only.
  const std::vector<q7tab::Table> tables = {
      {"Shadows", {}, {{"10005", "7"}}},
      {"Collisions", {}, {{"3", "0x102"}}},
      {"MRUValues", {}, {{"20", "20"}}},
      {"LightTypes", {}, {{"120", "2", "10", "20", "30", "5", "6", "7", "8"}}},
  };
  // The flag true asks for the packed form and false, further down, for text; the expected sources
  // at the end show which form each table was read from.
  ASSERT_TRUE(q7tab::WriteTables(tables, ".", true, &error)) << error;
  // "Particles3" only as text: the packed form is looked for first, and
  // the text is read without it.
  const q7tab::Table particles{"Particles3",
                               {},
                               {{"4", "1", ""},
                                {"1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "11", "12", "13",
                                 "14", "15", "fadeduration", "300"}}};
  ASSERT_TRUE(q7tab::WriteTables({particles}, ".", false, &error)) << error;
  B3DHost host;
  host.packedTables = true;
  B3DEngine* engine = B3D_Create(host);
  ASSERT_NE(engine, nullptr);
  using S = TableSource;
  EXPECT_EQ(engine->tableSources, (std::array<S, kEngineTableCount>{S::Packed, S::Packed, S::Packed,
                                                                    S::Packed, S::Text}));
  // The last argument is the answer for an id that has no entry: 5000 is in no row and gives -1,
  // while 10005 gives its stored 7.
  EXPECT_EQ(IdTableLookup(engine->shadows, 10005, -1), 7);
  EXPECT_EQ(IdTableLookup(engine->collisions, 3, 0), 0x102);
  EXPECT_EQ(IdTableLookup(engine->cacheValues, 20, 0), 20);
  EXPECT_EQ(IdTableLookup(engine->shadows, 5000, -1), -1);
  // The cells 5, 6, 7 and 8 at the end of the light row land in values from index 0 on, so
  // values[1] is 6.
  EXPECT_EQ(engine->lightTypes[120].values[1], 6);
  // The first row names type 4 and announces one descriptor, the second row is that descriptor.
  // Its pair "fadeduration", "300" must end up in slot 24. Fatal on a wrong count, since the next
  // check reads the descriptor.
  ASSERT_EQ(engine->particleTypes[4].descriptorCount, 1);
  EXPECT_EQ(engine->particleTypes[4].descriptors[24], 300);
  EXPECT_EQ(engine->engineIndex, 0) << "without a machine no row is taken";
  B3D_FreeTables(engine);
  B3D_FreeTables(nullptr);  // nothing without an engine
  B3D_ClearAllViewports(nullptr);
}

// Builds each kind of link that a reset has to undo: an enabled scene, a camera with a child in
// it, a free camera with a child, a loose object and the flare scene.
TEST_F(EngineTest, ResetFreesTheRunAndKeepsTheTables) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DScene* flares = B3D_SceneAlloc(*engine_);
  engine_->flareScene = flares;
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DInst* top = B3D_InstAlloc(*engine_);
  B3DInst* loose = B3D_InstAlloc(*engine_);
  B3DInst* cameraChild = B3D_InstAlloc(*engine_);
  B3DCamera* freeCamera = B3D_CameraAlloc(*engine_);
  B3DInst* freeCameraChild = B3D_InstAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene, camera);
  B3D_InstAddToInst(*engine_, cameraChild, camera);
  B3D_InstAddToScene(*engine_, top, scene);
  B3D_InstAddToInst(*engine_, freeCameraChild, freeCamera);
  B3D_InstAddToScene(*engine_, B3D_InstAlloc(*engine_), flares);
  // Enabling gives the scene's camera its viewport, so the zero viewport count at the end shows a
  // release and not just that there was none.
  B3D_SceneEnable(*engine_, scene);
  // Only this object gets an owner, so exactly one notice is expected although many objects are
  // freed.
  Own(loose, 1);
  // Each value is moved off its default to tell the two groups apart: the shadow alpha must go
  // back to 200, while fade value, flags and table entries must stay as set.
  engine_->shadowAlpha = 90;
  engine_->fadeValue = 33;
  engine_->flags = 0x400;
  engine_->shadows[7] = 4;
  (void)loose;
  B3D_Reset(*engine_);
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u);
  EXPECT_EQ(foundation::HashCount(engine_->scenes), 0u);
  EXPECT_EQ(foundation::HashCount(engine_->cuts), 0u);
  EXPECT_EQ(foundation::HashCount(engine_->takes), 0u);
  EXPECT_TRUE(engine_->sceneList.empty());
  EXPECT_TRUE(engine_->freeObjects.empty()) << "camera children moved here are freed too";
  EXPECT_EQ(engine_->flareScene, nullptr);
  EXPECT_EQ(engine_->shadowAlpha, 200) << "even when a script had changed it";
  EXPECT_EQ(engine_->fadeValue, 33);
  EXPECT_EQ(engine_->flags, 0x400u);
  EXPECT_EQ(engine_->shadows[7], 4);
  EXPECT_EQ(FreeParticleCount(*engine_), kParticlePoolSize);
  // Back to the level measured before the test, so each allocation made above has been returned.
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
  EXPECT_GT(engine_->objectMemory.peak, objectBaseline_) << "the peak is kept";
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kOwnerRow, 1, kNoticeObjectFreed}}));
  EXPECT_EQ(Counts().viewports, 0);
}

// Two scenes are built, but only one is enabled. Taking device data away and giving it back must
// touch that one alone and leave the scene graph as it is.
TEST_F(EngineTest, DisplayRebuildReleasesAndRestoresDeviceData) {
  B3DScene* on = B3D_SceneAlloc(*engine_);
  B3DScene* off = B3D_SceneAlloc(*engine_);
  B3DCamera* seen = B3D_CameraAlloc(*engine_);
  B3DCamera* unseen = B3D_CameraAlloc(*engine_);
  B3DInst* body = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DInst* elsewhere = B3D_InstAlloc(*engine_);
  // An instance buffer needs a body. Three objects get one, but elsewhere sits in the disabled
  // scene, so the count below is 2.
  body->bodyId = 1;
  child->bodyId = 2;
  elsewhere->bodyId = 3;
  B3D_CameraAddToScene(*engine_, on, seen);
  B3D_CameraAddToScene(*engine_, off, unseen);
  B3D_InstAddToScene(*engine_, body, on);
  B3D_InstAddToInst(*engine_, child, body);
  B3D_InstAddToScene(*engine_, light, on);
  B3D_InstAddToScene(*engine_, elsewhere, off);
  B3D_SceneEnable(*engine_, on);
  ASSERT_EQ(Counts().instBuffers, 2);

  B3D_DisableAllObjects3D(*engine_);
  EXPECT_EQ(Counts().viewports + Counts().instBuffers + Counts().lights, 0);
  // Active and having a viewport are separate states: only the device side goes, so the camera can
  // get a viewport again without being activated anew.
  EXPECT_NE(seen->cameraFlags & kCameraActive, 0u) << "the camera stays active";
  EXPECT_EQ(body->flags & kInstDeviceData, 0u);

  B3D_EnableAllObjects3D(*engine_);
  EXPECT_NE(seen->deviceViewport, nullptr);
  EXPECT_EQ(unseen->deviceViewport, nullptr) << "cameras of disabled scenes get none";
  // The light is cast because a braced list needs one element type.
  for (B3DInst* o : {body, child, static_cast<B3DInst*>(light)})
    EXPECT_NE(o->flags & kInstDeviceData, 0u);
  EXPECT_EQ(elsewhere->flags & kInstDeviceData, 0u);
  EXPECT_EQ(Counts().instBuffers, 2);
  EXPECT_EQ(Counts().lights, 1);

  B3D_ClearAllViewports(engine_);
  EXPECT_EQ(Counts().viewportClears, 1) << "only cameras with a viewport";
}

TEST_F(EngineTest, TextureCacheGoesWithItsEntries) {
  // The entries are put in by hand, so the counter is raised by hand too; freeing must lower it
  // once per entry to reach 0.
  for (int32_t key : {5, 9}) {
    foundation::HashSet(engine_->loadedTextures, key, new int(key));
    ++Counts().textures;
  }
  // Slot 0 is set to a live index, so that -1 afterwards proves the slot was cleared and does not
  // still refer to a freed texture.
  engine_->currentTexture[0] = 3;
  B3D_FreeTextureCache(*engine_);
  EXPECT_EQ(Counts().textures, 0);
  EXPECT_EQ(foundation::HashCount(engine_->loadedTextures), 0u);
  EXPECT_EQ(engine_->currentTexture[0], -1);
  EXPECT_EQ(engine_->currentTexture[1], -1);
  EXPECT_EQ(Counts().matrixFrees, 1);
}

TEST_F(EngineTest, UnclaimedObjectsGoAfterALoad) {
  // What a load leaves: every object it made is pending; the chunks that
  // took one also claimed it.
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* claimed = B3D_InstAlloc(*engine_);
  B3DInst* unclaimed = B3D_InstAlloc(*engine_);
  B3DInst* unclaimedChild = B3D_InstAlloc(*engine_);
  B3DCamera* unclaimedCamera = B3D_CameraAlloc(*engine_);
  B3DInst* old = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, claimed, scene);
  B3D_InstAddToInst(*engine_, unclaimedChild, unclaimed);
  // The extra bit 0x4 belongs to neither mark and shows that clean-up clears two bits, not the
  // whole word.
  claimed->flags2 = kInst2Pending | kInst2Claimed | 0x4;
  unclaimed->flags2 = kInst2Pending;
  unclaimedChild->flags2 = kInst2Pending | kInst2Claimed;  // goes with its parent
  unclaimedCamera->flags2 = kInst2Pending;
  // Claimed but not pending means the load did not make it: it must be kept, and still lose the
  // mark.
  old->flags2 = kInst2Claimed;
  Own(unclaimed, 8);
  // The ids are copied first, because the pointers dangle once the objects are freed.
  const int32_t ids[] = {unclaimed->id, unclaimedChild->id, unclaimedCamera->id};
  B3D_FreeUnclaimedObjects(*engine_);
  for (int32_t id : ids) EXPECT_EQ(B3D_FindObject(*engine_, id), nullptr);
  EXPECT_EQ(claimed->flags2, 0x4u) << "claimed objects lose both marks only";
  EXPECT_EQ(old->flags2, 0u);
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kOwnerRow, 8, kNoticeObjectFreed}}));
  // Key 0 both starts the walk and ends it, so it visits the survivors; none may still be pending,
  // or the next clean-up would free it.
  for (int32_t k = foundation::HashNextKey(engine_->objects, 0); k != 0;
       k = foundation::HashNextKey(engine_->objects, k)) {
    EXPECT_EQ(B3D_FindObject(*engine_, k)->flags2 & kInst2Pending, 0u);
  }
}

TEST_F(EngineTest, ExitFreesTheEngine) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3D_InstAddToScene(*engine_, B3D_InstAlloc(*engine_), scene);
  B3D_SceneEnable(*engine_, scene);
  // Terminate throws in place of ending the process, so control returns here and the state after
  // the exit steps can be checked.
  shell::GetExitState().terminate = [](int status) { throw foundation::ExitRequested{status}; };
  EXPECT_THROW(shell::ExitGame(30), foundation::ExitRequested);
  EXPECT_EQ(B3DEngineInstance(), nullptr) << "the exit's 3D step freed the engine";
  EXPECT_EQ(vm_->engines[2].context, nullptr) << "the row no longer points at it";
  engine_ = nullptr;  // already gone
}

// Reset before and after, because these tables are global and would otherwise carry state between
// tests.
TEST(B3DStandIns, DeviceSetUpAndChunks) {
  ResetB3DForTests();
  EXPECT_EQ(InitRenderResources(), 1);
  EXPECT_EQ(InitTextureTable(0), 0) << "no display device";
  EXPECT_EQ(B3D_ResetRenderResources(), 1);
  EXPECT_EQ(MaterialRecordCount(), kTextureCount);
  EXPECT_EQ(TextureTable()[kMovieTextureA].ebm, nullptr);
  ResetB3DForTests();
}

}  // namespace
}  // namespace b3d
