#include "b3d/frame/lens_flares.h"
#include "b3d/saved/saved_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/cuts/cut.h"
#include "b3d/frame/frame.h"
#include "b3d/scene/inst_body.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "b3d/textures/tex_anim.h"
#include "b3d/frame/inst_sounds.h"
#include "b3d/scene/transform.h"
#include "b3d/bodies/body.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "b3d_chunk.h"
#include "q7cut.h"

namespace b3d {
namespace {

using savemaker::B3DChunkRecipe;
using savemaker::B3DObjectEntry;
using savemaker::RecordWord;
namespace rec = savemaker::b3drec;

constexpr int32_t kOne = 0x10000;

class SavedChunkTest : public B3DFixture {
 protected:
  J3DCut* MakeCut(int32_t id, int paths) {
    q7cut::Cut c;
    for (int i = 0; i < paths; ++i) {
      q7cut::Path p;
      p.serial = i + 1;
      p.body = -1;
      q7cut::Record r;
      r.duration = 1000;
      p.records = {r, r};
      c.paths.push_back(p);
    }
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
    return J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size());
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    foundation::ByteWriter out(bytes);
    EXPECT_EQ(B3D_SaveChunk(*engine_, out), 1);
    return bytes;
  }

  int Load(const std::vector<uint8_t>& bytes) {
    foundation::ByteReader in(bytes);
    const int result = B3D_LoadChunk(*engine_, in);
    EXPECT_EQ(result == 1, in.ok()) << "a refusal leaves the reader failed";
    return result;
  }

  static std::vector<B3DInst*> Children(B3DInst* o) {
    std::vector<B3DInst*> out;
    for (foundation::ListNode* n = o->children.head(); !foundation::ListHead::isEnd(n); n = n->next)
      out.push_back(reinterpret_cast<B3DInst*>(n));
    return out;
  }
  static std::vector<B3DInst*> Items(const foundation::ListHead& list) {
    std::vector<B3DInst*> out;
    for (foundation::ListNode* n = list.head(); !foundation::ListHead::isEnd(n); n = n->next)
      out.push_back(reinterpret_cast<B3DInst*>(n));
    return out;
  }
};

// A fresh camera's block as the stored layout orders it.
std::array<int32_t, 45> FreshCameraBlock() {
  std::array<int32_t, 45> c{};
  c[3] = kOne;                   // viewport bottom
  c[5] = kOne;                   // viewport right
  c[6] = 0x4000;                 // field of view
  c[11] = c[12] = c[13] = kOne;  // scale words
  c[14] = c[18] = c[22] = kOne;  // second rotation
  c[29] = c[33] = c[37] = kOne;  // motion rotation, after its time and position
  return c;
}

// One scene with two top-level instances (the second with a child) and a
// camera; a camera in no scene; a placed and an unplaced cut; a take
// whose second slot is empty. The expected chunk is written word by word
// from the stored layout, not by the engine's writer.
TEST_F(SavedChunkTest, WriterFollowsTheStoredLayoutWordForWord) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* a = B3D_InstAlloc(*engine_);
  B3DInst* b = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DCamera* loose = B3D_CameraAlloc(*engine_);
  B3D_InstAddToScene(*engine_, a, scene);
  B3D_InstAddToScene(*engine_, b, scene);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, child, b), 1);
  B3D_CameraAddToScene(*engine_, scene, camera);
  J3DCut* placed = MakeCut(7, 2);
  ASSERT_NE(MakeCut(8, 1), nullptr);
  ASSERT_NE(placed, nullptr);
  B3D_CutSetPos(*placed, {1, 2, 3});
  J3DTake* take = jobs::J3D_TakeAlloc(*engine_);
  ASSERT_NE(take, nullptr);
  take->cutId = 7;
  take->sceneId = scene->id;
  take->state = 2;
  ASSERT_EQ(jobs::J3D_TakeMakeInstanceArray(*engine_, *take, 2), 1);
  take->instances[0] = a->id;
  engine_->fadeValue = 77;

  B3DChunkRecipe r;
  r.header[18] = 77;
  B3DObjectEntry looseEntry = savemaker::MakeObjectEntry(loose->id, 0x1, 0, 0);
  looseEntry.camera = FreshCameraBlock();
  r.freeObjects.push_back(looseEntry);
  savemaker::B3DSceneEntry s;
  s.record = {scene->id, 0, 0, 0, 655 /* 0.01 x 65,536 */, 68, 68, 136};
  s.objects.push_back(savemaker::MakeObjectEntry(a->id, 0, 0, scene->id));
  B3DObjectEntry bEntry = savemaker::MakeObjectEntry(b->id, 0, 0, scene->id);
  bEntry.children.push_back(savemaker::MakeObjectEntry(child->id, 0, b->id, scene->id));
  s.objects.push_back(bEntry);
  B3DObjectEntry cameraEntry = savemaker::MakeObjectEntry(camera->id, 0x1, 0, scene->id);
  cameraEntry.camera = FreshCameraBlock();
  s.objects.push_back(cameraEntry);
  r.scenes.push_back(s);
  // The placed cut: id, position, then the neutral rotation.
  r.cuts.push_back({7, 1, 2, 3, kOne, 0, 0, 0, kOne, 0, 0, 0, kOne});
  savemaker::B3DTakeEntry t;
  t.record[0] = take->id;
  t.record[1] = 7;
  t.record[7] = scene->id;
  t.record[12] = t.record[16] = t.record[20] = kOne;
  t.record[25] = 2;
  t.slots = {a->id, 0};
  r.takes.push_back(t);
  savemaker::FillCounts(r);
  EXPECT_EQ(r.scenes[0].record[1], 2) << "two top-level entries, the child nested in its parent's";
  EXPECT_EQ(r.scenes[0].record[3], 1);

  const std::vector<uint8_t> expected = savemaker::BuildB3DChunk(r);
  const std::vector<uint8_t> written = Save();
  EXPECT_EQ(written, expected) << "ours:\n"
                               << savemaker::DumpB3DChunk(written) << "\nexpected:\n"
                               << savemaker::DumpB3DChunk(expected);
  // 4 + 76 + 4 (INST) + (432 + 180) + 4 (SCEN) + 32 + 4 + 4 x 432 + 180
  // + 4 + 4 + 52 + 4 + 104 + 8 + 4.
  EXPECT_EQ(written.size(), 4u + 76 + 4 + 612 + 4 + 32 + 4 + 4 * 432 + 180 + 8 + 52 + 4 + 112 + 4);
}

// The same layout read back: trees, the loose camera, placements and the
// empty take slot.
TEST_F(SavedChunkTest, LoadBuildsUnderTheStoredIds) {
  ASSERT_NE(MakeCut(7, 2), nullptr);  // loaded, not placed
  B3DChunkRecipe r;
  B3DObjectEntry loose = savemaker::MakeObjectEntry(40, 0x1, 0, 0);
  loose.camera = FreshCameraBlock();
  r.freeObjects.push_back(loose);
  savemaker::B3DSceneEntry s;
  s.record = {9, 0, 0, 0, 655, 1, 2, 3};
  s.objects.push_back(savemaker::MakeObjectEntry(41, 0, 0, 9));
  B3DObjectEntry parent = savemaker::MakeObjectEntry(42, 0, 0, 9);
  parent.children.push_back(savemaker::MakeObjectEntry(43, 0, 42, 9));
  SetEntryName(parent.children[0], "child");
  s.objects.push_back(parent);
  B3DObjectEntry camera = savemaker::MakeObjectEntry(44, 0x1, 0, 9);
  camera.camera = FreshCameraBlock();
  s.objects.push_back(camera);
  r.scenes.push_back(s);
  r.cuts.push_back({7, 5, 6, 7, kOne, 0, 0, 0, kOne, 0, 0, 0, kOne});
  r.cuts.push_back({99, 1, 1, 1, kOne, 0, 0, 0, kOne, 0, 0, 0, kOne});  // not loaded: skipped
  savemaker::B3DTakeEntry t;
  t.record[0] = 30;
  t.record[1] = 7;
  t.record[7] = 9;
  t.slots = {41, 0};
  r.takes.push_back(t);
  r.header[5] = 9;  // the lens-flare scene: no other is made
  savemaker::FillCounts(r);
  ASSERT_EQ(Load(savemaker::BuildB3DChunk(r)), 1);

  B3DScene* scene = B3D_FindScene(*engine_, 9);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(engine_->flareScene, scene);
  EXPECT_EQ(scene->ambient[2], 3);
  EXPECT_FLOAT_EQ(scene->systemScale, 655.0f / 65536.0f);
  B3DInst* p = B3D_FindObject(*engine_, 42);
  B3DInst* c = B3D_FindObject(*engine_, 43);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Items(scene->instances), (std::vector<B3DInst*>{B3D_FindObject(*engine_, 41), p}));
  EXPECT_EQ(Items(scene->cameras), (std::vector<B3DInst*>{B3D_FindObject(*engine_, 44)}));
  EXPECT_EQ(Children(p), (std::vector<B3DInst*>{c}));
  EXPECT_EQ(c->parent, p);
  EXPECT_EQ(c->scene, scene);
  EXPECT_STREQ(c->name, "child");
  EXPECT_EQ(c->flags2 & (kInst2Pending | kInst2Claimed), kInst2Pending | kInst2Claimed);
  B3DInst* looseCamera = B3D_FindObject(*engine_, 40);
  ASSERT_NE(AsCamera(looseCamera), nullptr);
  EXPECT_EQ(looseCamera->scene, nullptr);
  EXPECT_NE(std::find(Items(engine_->freeObjects).begin(), Items(engine_->freeObjects).end(),
                      looseCamera),
            Items(engine_->freeObjects).end())
      << "a camera in no scene is back in the free-object list";
  EXPECT_EQ(looseCamera->flags2 & (kInst2Pending | kInst2Claimed), kInst2Pending);
  J3DCut* cut = B3D_FindCut(*engine_, 7);
  EXPECT_EQ(cut->flags & kCutPlaced, kCutPlaced);
  EXPECT_EQ(cut->position, (foundation::Vector3{5, 6, 7}));
  J3DTake* take = jobs::J3D_FindTake(*engine_, 30);
  ASSERT_NE(take, nullptr);
  ASSERT_EQ(take->instanceCount, 2);
  EXPECT_EQ(take->instances[0], 41);
  EXPECT_EQ(take->instances[1], 0) << "an empty slot loads null";

  B3D_FreeUnclaimedObjects(*engine_);
  EXPECT_EQ(B3D_FindObject(*engine_, 40), nullptr) << "nobody claimed the loose camera";
  EXPECT_EQ(B3D_FindObject(*engine_, 43), c);
  EXPECT_EQ(c->flags2 & (kInst2Pending | kInst2Claimed), 0u);
}

TEST_F(SavedChunkTest, SoundStateAndTheUnnamedWords) {
  B3DChunkRecipe r;
  B3DObjectEntry e = savemaker::MakeObjectEntry(50, kInstDeviceData | kInstVisible, 0, 0);
  RecordWord(e, rec::kChannel) = 3;
  RecordWord(e, rec::kFlags3) = static_cast<int32_t>(kSoundLooping | 0x20);
  RecordWord(e, rec::kSoundDistance) = 777;
  RecordWord(e, rec::kUnused280) = 1234;
  RecordWord(e, rec::kFlags2) = static_cast<int32_t>(kInst2Claimed);
  r.freeObjects.push_back(e);
  r.header[5] = 0;
  savemaker::FillCounts(r);
  ASSERT_EQ(Load(savemaker::BuildB3DChunk(r)), 1);
  B3DInst* o = B3D_FindObject(*engine_, 50);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->soundChannel, -1);
  EXPECT_EQ(o->flags, kInstVisible) << "no device data";
  EXPECT_EQ(o->deviceData, nullptr);
  EXPECT_EQ(o->flags3, 0x20u) << "the looping sound is not playing";
  EXPECT_EQ(o->soundDistanceOffset.value(), 777) << "offset 200 is the sound's minimum-distance offset";
  EXPECT_EQ(o->flags2, kInst2Pending) << "a stored claim mark is dropped";
  o->flags2 = kInst2Claimed;
  B3D_FreeUnclaimedObjects(*engine_);
  const std::vector<uint8_t> again = Save();
  // The free list holds the object, then the lens-flare scene's ray; the
  // object's record starts after the tag, the header and "INST".
  const size_t at = 4 + 76 + 4;
  auto word = [&](int offset) {
    const uint8_t* p = again.data() + at + static_cast<size_t>(offset);
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                                p[3]);
  };
  ASSERT_GT(again.size(), at + 432);
  EXPECT_EQ(word(0), 50);
  EXPECT_EQ(word(kRecordSoundDistanceOffset), 777);
  EXPECT_EQ(word(kRecordUnusedWord), 0) << "the word before the flare kind has no field";
  EXPECT_EQ(word(kRecordSoundChannel), -1);
}

TEST_F(SavedChunkTest, MissingSceneTagAnswersZeroAfterTheFreeObjects) {
  B3DChunkRecipe r;
  r.freeObjects.push_back(savemaker::MakeObjectEntry(60, 0, 0, 0));
  r.sceneTag = "SCEM";
  savemaker::FillCounts(r);
  EXPECT_EQ(Load(savemaker::BuildB3DChunk(r)), 0);
  EXPECT_NE(B3D_FindObject(*engine_, 60), nullptr) << "read before the missing tag";
}

// Everything the chunk carries, written, read into an emptied engine and
// written again: the same bytes.
TEST_F(SavedChunkTest, SaveLoadSaveGivesTheSameChunk) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  scene->flags = 0x40;  // a script's bit
  scene->systemScale = 0.02f;
  B3DInst* a = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_InstAddToScene(*engine_, a, scene);
  B3D_InstAddToScene(*engine_, light, scene);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, child, a), 1);
  B3D_CameraAddToScene(*engine_, scene, camera);
  a->name = foundation::ReplaceString(nullptr, "hull");
  a->position = {kOne, -2 * kOne, 3};
  a->velocity = {5, 6, 7};
  a->ownerWord = 11;
  a->soundDistanceOffset = foundation::Units(300);
  a->texAnim = NewTexAnimState(3);
  a->texAnimValue = 4;
  a->materialAnims = static_cast<TexAnimState**>(AllocObjectMemory(*engine_, 2 * sizeof(void*)));
  a->materialAnims[0] = NewTexAnimState(1);
  a->materialAnims[1] = NewTexAnimState(2);
  a->materialAnimCount = 2;
  a->job.cutCamera = camera->id;
  a->job.cutId = 7;
  a->job.spare[13] = -9;
  a->markerSpare = -2;
  light->lightColour[0] = -1;
  light->lightColour[2] = 255;
  light->flareKind = 8;
  camera->causticValue = 5;
  camera->causticAnim = NewTexAnimState(4);
  camera->fogStart = foundation::Units(99);
  ASSERT_NE(MakeCut(7, 2), nullptr);
  B3D_CutSetRot(*B3D_FindCut(*engine_, 7), foundation::Matrix3{{0, kOne, 0, -kOne, 0, 0, 0, 0, kOne}});
  ASSERT_NE(B3D_GetLensflareScene(*engine_), nullptr);
  J3DTake* take = jobs::J3D_TakeAlloc(*engine_);
  take->cutId = 7;
  take->suppliedId = child->id;
  take->spare = 3;
  ASSERT_EQ(jobs::J3D_TakeMakeInstanceArray(*engine_, *take, 2), 1);
  take->instances[0] = child->id;
  B3D_FreeUnclaimedObjects(*engine_);
  const std::vector<uint8_t> first = Save();

  B3D_Reset(*engine_);
  ASSERT_NE(MakeCut(7, 2), nullptr);
  ASSERT_EQ(Load(first), 1);
  B3D_FreeUnclaimedObjects(*engine_);
  const std::vector<uint8_t> second = Save();
  EXPECT_EQ(second, first) << savemaker::DumpB3DChunk(first) << "\n---\n"
                           << savemaker::DumpB3DChunk(second);
  EXPECT_EQ(savemaker::DumpB3DChunk(second).find("error"), std::string::npos);
}

// A chunk put together word by word from the stored layout alone, with
// no writer of ours: the header with its zero words, a named object in no
// scene, a scene holding an instance with a material animation and a
// light below it, and a camera, no placed cut, and a take whose one slot
// names the instance.
TEST_F(SavedChunkTest, AChunkLaidOutAsStoredLoads) {
  std::vector<uint8_t> bytes;
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
  };
  auto word = [&](int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(u >> shift));
  };
  auto words = [&](std::initializer_list<int32_t> list) {
    for (int32_t v : list) word(v);
  };
  // An object record (108 words) by byte offset; the rest 0.
  auto record = [&](std::initializer_list<std::pair<int, int32_t>> set) {
    std::array<int32_t, 108> w{};
    for (int r : {32, 48, 64, 104, 120, 136}) w[static_cast<size_t>(r / 4)] = kOne;  // rotations
    for (int s : {72, 76, 80}) w[static_cast<size_t>(s / 4)] = kOne;                  // scale
    w[216 / 4] = -1;  // body
    w[220 / 4] = -1;  // sound
    w[224 / 4] = -1;  // sound channel
    for (const auto& [offset, v] : set) w[static_cast<size_t>(offset / 4)] = v;
    for (int32_t v : w) word(v);
  };

  tag("B3D ");
  // Free objects, scenes, engine flags, half-width and its 1.25 times, no
  // lens-flare scene, reserved object or ray instance, 0, one take, eight
  // zeros, the fade value.
  words({1, 1, 0, 320, 400, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 200});
  tag("INST");
  record({{0, 21}, {68, 900}, {84, 900}, {308, 6}});
  bytes.insert(bytes.end(), {'l', 'o', 'o', 's', 'e', 0});
  tag("SCEN");
  words({5, 1, 0, 1, 655, 10, 20, 30});  // id, instances, flags, cameras, scale, ambient
  tag("INST");
  record({{0, 22}, {8, 1}, {16, 5}, {20, 100}, {24, 200}, {28, 300}, {68, 1500}, {84, 1500},
          {88, 1600}, {296, 1}});
  words({24, 1000, 139, 1, 0, 0, 0, -1});  // material animation 24: start, texture, flags, ...
  record({{0, 23}, {12, 22}, {16, 5}, {188, 0x4}, {232, 255}, {236, -1}, {240, 64}, {252, 7000}});
  record({{0, 24}, {16, 5}, {188, 0x1}});
  // The camera block: flags, roll, viewport top, bottom, left, right, field
  // of view, priority, background, scale, second rotation, aspect, motion
  // (time, position, rotation, rate), fog, caustic value.
  words({0, 0, 0, kOne, 0, kOne, 0x4000, 3, 0, 0, 0, kOne, kOne, kOne, kOne, 0, 0, 0, kOne, 0, 0, 0,
         kOne, kOne, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, kOne, 0, 0, 0, kOne, 0, 0, 0, 0, 0, 0, 0});
  tag("CUT ");
  word(0);
  tag("TAKE");
  // Id, cut, owning engine, handle, one slot, 0, 0, scene, no supplied
  // instance, placement position, rotation and velocity, spare, state;
  // then the slot.
  words({31, 0, 8, 77, 1, 0, 0, 5, 0, 1, 2, 3, kOne, 0, 0, 0, kOne, 0, 0, 0, kOne, 0, 0, 0, 4, 1});
  word(22);
  tag("/B3D");
  ASSERT_EQ(bytes.size(), 4u + 76 + 4 + 432 + 6 + 4 + 32 + 4 + 432 + 32 + 432 + 432 + 180 + 4 + 4 +
                              4 + 104 + 4 + 4);

  ASSERT_EQ(Load(bytes), 1);
  EXPECT_EQ(engine_->fadeValue, 200);
  B3DScene* scene = B3D_FindScene(*engine_, 5);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->ambient[1], 20);
  B3DInst* loose = B3D_FindObject(*engine_, 21);
  ASSERT_NE(loose, nullptr);
  EXPECT_STREQ(loose->name, "loose");
  EXPECT_EQ(loose->scene, nullptr);
  B3DInst* inst = B3D_FindObject(*engine_, 22);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(Items(scene->instances), (std::vector<B3DInst*>{inst}));
  EXPECT_EQ(inst->position, (foundation::Vector3{100, 200, 300}));
  EXPECT_EQ(inst->size.value(), 1500) << "world units";
  EXPECT_EQ(inst->radius.value(), 1500);
  EXPECT_EQ(inst->totalSize.value(), 1600);
  ASSERT_EQ(inst->materialAnimCount, 1);
  ASSERT_NE(inst->materialAnims[0], nullptr);
  EXPECT_EQ(inst->materialAnims[0]->animation, 24);
  EXPECT_EQ(inst->materialAnims[0]->texture, 139);
  B3DInst* light = B3D_FindObject(*engine_, 23);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(Children(inst), (std::vector<B3DInst*>{light}));
  EXPECT_EQ(light->lightColour[1], -1);
  EXPECT_EQ(light->lightRange.value(), 7000);
  B3DCamera* camera = AsCamera(B3D_FindObject(*engine_, 24));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(Items(scene->cameras), (std::vector<B3DInst*>{camera}));
  EXPECT_EQ(camera->priority, 3);
  J3DTake* take = jobs::J3D_FindTake(*engine_, 31);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->ownerHandle, 77);
  EXPECT_EQ(take->sceneId, 5);
  ASSERT_EQ(take->instanceCount, 1);
  EXPECT_EQ(take->instances[0], 22);
  EXPECT_EQ(take->placementPosition, (foundation::Vector3{1, 2, 3}));
  EXPECT_EQ(take->spare, 4);
  EXPECT_EQ(take->state, 1);
}

// Header word 8 is written 0, as the layout has it, and whatever a game
// holds there it loads: it names nothing.
TEST_F(SavedChunkTest, HeaderWordEightIsWrittenZeroAndReadWithoutARefusal) {
  B3D_InstAddToScene(*engine_, B3D_InstAlloc(*engine_), B3D_SceneAlloc(*engine_));
  const std::vector<uint8_t> saved = Save();
  ASSERT_GE(saved.size(), 4u + 76);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 4 + 8 * 4, saved.begin() + 4 + 9 * 4),
            std::vector<uint8_t>(4, 0));
  for (int32_t value : {0, 1, 2, -1}) {
    B3D_Reset(*engine_);
    B3DChunkRecipe r;
    r.freeObjects.push_back(savemaker::MakeObjectEntry(90, 0, 0, 0));
    r.header[8] = value;
    savemaker::FillCounts(r);
    EXPECT_EQ(Load(savemaker::BuildB3DChunk(r)), 1) << "word 8 " << value;
    EXPECT_NE(B3D_FindObject(*engine_, 90), nullptr) << "word 8 " << value;
  }
}

TEST_F(SavedChunkTest, RecordingBitsAreNotLoaded) {
  engine_->flags = 0x100;
  B3DChunkRecipe r;
  r.header[2] = static_cast<int32_t>(kEngineReplaying | kEngineRecording | 0x40);
  savemaker::FillCounts(r);
  ASSERT_EQ(Load(savemaker::BuildB3DChunk(r)), 1);
  EXPECT_EQ(engine_->flags, 0x40u);
}

// Broken chunks: each is refused with 0 and leaves nothing the engine's
// reset cannot free (the address checker sees the rest).
TEST_F(SavedChunkTest, CorruptChunksAreRefused) {
  auto good = [] {
    B3DChunkRecipe r;
    savemaker::B3DSceneEntry s;
    s.record = {9, 0, 0, 0, 655, 0, 0, 0};
    B3DObjectEntry top = savemaker::MakeObjectEntry(70, 0, 0, 9);
    top.children.push_back(savemaker::MakeObjectEntry(71, 0, 70, 9));
    SetEntryName(top, "top");
    s.objects.push_back(top);
    s.objects.push_back(savemaker::MakeObjectEntry(72, 0, 0, 9));
    r.scenes.push_back(s);
    savemaker::B3DTakeEntry t;
    t.record[0] = 5;
    t.slots = {70};
    r.takes.push_back(t);
    r.header[5] = 9;
    savemaker::FillCounts(r);
    return r;
  };
  ASSERT_EQ(Load(savemaker::BuildB3DChunk(good())), 1);
  B3D_Reset(*engine_);

  struct Case {
    const char* what;
    void (*spoil)(B3DChunkRecipe&);
  };
  const Case cases[] = {
      {"wrong opening tag", [](B3DChunkRecipe& r) { r.tag = "B3E "; }},
      {"wrong INST tag", [](B3DChunkRecipe& r) { r.scenes[0].instTag = "INSX"; }},
      {"wrong CUT tag", [](B3DChunkRecipe& r) { r.cutTag = "CUTS"; }},
      {"wrong TAKE tag", [](B3DChunkRecipe& r) { r.takeTag = "TAKF"; }},
      {"wrong end tag", [](B3DChunkRecipe& r) { r.endTag = "/B3E"; }},
      {"negative child count",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[0], rec::kChildren) = -1; }},
      {"huge child count",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[0], rec::kChildren) = 1000000000; }},
      {"huge animation count",
       [](B3DChunkRecipe& r) {
         RecordWord(r.scenes[0].objects[0], rec::kMaterialAnims) = 1000000000;
       }},
      {"name without its NUL",
       [](B3DChunkRecipe& r) { r.scenes[0].objects[0].nameBytes = "topx"; }},
      {"NUL inside the name",
       [](B3DChunkRecipe& r) { r.scenes[0].objects[0].nameBytes = std::string("t\0p\0", 4); }},
      {"name longer than the rest of the chunk",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[0], rec::kNameLength) = 100000; }},
      {"negative name length",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[0], rec::kNameLength) = -4; }},
      {"duplicate object id",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[1], rec::kId) = 71; }},
      {"object id 0", [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[1], rec::kId) = 0; }},
      {"parent is itself",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[1], rec::kParent) = 72; }},
      {"parent is a descendant",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[0], rec::kParent) = 71; }},
      {"duplicate scene id",
       [](B3DChunkRecipe& r) {
         r.scenes.push_back(r.scenes[0]);
         r.scenes[1].objects.clear();
         r.header[1] = 2;
       }},
      {"negative scene count", [](B3DChunkRecipe& r) { r.header[1] = -1; }},
      {"negative take slot count", [](B3DChunkRecipe& r) { r.takes[0].record[4] = -1; }},
      {"huge take count", [](B3DChunkRecipe& r) { r.header[9] = 1000000000; }},
      {"huge cut count", [](B3DChunkRecipe& r) { r.cutCount = 1000000000; }},
      {"animation number outside the table",
       [](B3DChunkRecipe& r) {
         r.scenes[0].objects[1].texAnim = std::array<int32_t, 8>{500};
         RecordWord(r.scenes[0].objects[1], rec::kTexAnimFollows) = 1;
       }},
      {"light colour beyond 16 bits",
       [](B3DChunkRecipe& r) { RecordWord(r.scenes[0].objects[1], 232) = 70000; }},
  };
  for (const Case& c : cases) {
    B3DChunkRecipe r = good();
    c.spoil(r);
    EXPECT_EQ(Load(savemaker::BuildB3DChunk(r)), 0) << c.what;
    B3D_Reset(*engine_);
  }

  // A cycle of parents reached through a chain that leads into it: each
  // top-level entry names the next as its parent, the last the third.
  {
    B3DChunkRecipe r;
    for (int i = 0; i < 6; ++i)
      r.freeObjects.push_back(savemaker::MakeObjectEntry(2000 + i, 0, i < 5 ? 2001 + i : 2002, 0));
    savemaker::FillCounts(r);
    EXPECT_EQ(Load(savemaker::BuildB3DChunk(r)), 0) << "cycle behind a chain";
    B3D_Reset(*engine_);
  }
  // Every truncation of the good chunk.
  const std::vector<uint8_t> bytes = savemaker::BuildB3DChunk(good());
  for (size_t n = 0; n < bytes.size(); n += 3) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_EQ(Load(cut), 0) << "cut at " << n;
    B3D_Reset(*engine_);
  }
}

TEST_F(SavedChunkTest, EmptyChunkWithoutAnEngine) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  WriteEmptyB3DChunk(out);
  EXPECT_EQ(bytes.size(), 4u + 76 + 4 + 4 + 4 + 4 + 4 + 4);
  foundation::ByteReader in(bytes);
  EXPECT_EQ(SkipEmptyB3DChunk(in), 1);
  EXPECT_EQ(Load(bytes), 1) << "an engine reads it too";
  B3DChunkRecipe r;
  r.freeObjects.push_back(savemaker::MakeObjectEntry(5, 0, 0, 0));
  savemaker::FillCounts(r);
  const std::vector<uint8_t> full = savemaker::BuildB3DChunk(r);
  foundation::ByteReader none(full);
  EXPECT_EQ(SkipEmptyB3DChunk(none), 0) << "objects need an engine";
}

// What the engine holds it can write, and what it writes it loads: a tree
// nested a hundred thousand deep and a name of 5,000 letters come back
// whole, and the nesting costs no stack (the save, the load and the frees
// walk the tree without recursion).
TEST_F(SavedChunkTest, DeepTreesAndLongNamesSaveAndLoad) {
  constexpr int kDepth = 100000;
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  // Built from the deepest up (each new object takes the chain so far as
  // its child), then put into the scene whole.
  B3DInst* deepest = B3D_InstAlloc(*engine_);
  B3DInst* top = deepest;
  for (int i = 0; i < kDepth; ++i) {
    B3DInst* parent = B3D_InstAlloc(*engine_);
    ASSERT_EQ(B3D_InstAddToInst(*engine_, top, parent), 1);
    top = parent;
  }
  B3D_InstAddToScene(*engine_, top, scene);
  const std::string name(5000, 'q');
  top->name = foundation::ReplaceString(nullptr, name.c_str());
  const int32_t topId = top->id, deepestId = deepest->id, sceneId = scene->id;
  EXPECT_EQ(B3D_InstGetTotalSize(top), B3D_InstGetTotalSize(top)) << "a walk of the whole depth";
  const std::vector<uint8_t> bytes = Save();
  B3D_Reset(*engine_);
  EXPECT_EQ(B3D_FindObject(*engine_, topId), nullptr) << "the reset freed the chain";

  ASSERT_EQ(Load(bytes), 1);
  B3DInst* loaded = B3D_FindObject(*engine_, topId);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded->name, nullptr);
  EXPECT_EQ(std::string(loaded->name), name);
  EXPECT_EQ(loaded->scene, B3D_FindScene(*engine_, sceneId));
  int depth = 0;
  const B3DInst* bottom = B3D_FindObject(*engine_, deepestId);
  ASSERT_NE(bottom, nullptr);
  for (const B3DInst* o = bottom; o != loaded && o != nullptr; o = o->parent) ++depth;
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(bottom->scene, loaded->scene) << "the whole chain is in the top's scene";
  B3D_FreeUnclaimedObjects(*engine_);
  B3D_InstFree(*engine_, loaded);
  EXPECT_EQ(B3D_FindObject(*engine_, deepestId), nullptr) << "freed with its top";
}

// A material naming an animation beyond the table gives its instance no
// state, and a slot left without one (its state could not be made) is
// not written, nor is a camera's caustic animation without its state:
// none comes back as a running animation 0, whose end would raise the
// instance's "animation ended" flag half a second later.
TEST_F(SavedChunkTest, AMaterialAnimationSlotWithoutAStateComesBackAsNone) {
  q7body::Body b = q7body::Tetrahedron(0);
  b.materialTable = true;
  b.materials = {q7body::TableMaterial(-5), q7body::TableMaterial(-500), q7body::TableMaterial(-7)};
  auto& groups = b.meshes[0].parts[0].groups;
  groups = {q7body::Group{0, {q7body::Face{{0, 2, 1}}}}, q7body::Group{1, {q7body::Face{{0, 1, 3}}}},
            q7body::Group{2, {q7body::Face{{0, 3, 2}}}}, q7body::Group{2, {q7body::Face{{1, 2, 3}}}}};
  const std::vector<uint8_t> body = q7body::WriteBob(b);
  ASSERT_NE(B3D_LoadBodyBinary(*engine_, 310, body.data(), body.data() + body.size()), nullptr);
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* shown = B3D_InstAlloc(*engine_);
  ASSERT_EQ(B3D_InstSetBody(*engine_, shown, 310), 1);
  B3D_InstAddToScene(*engine_, shown, scene);
  ASSERT_EQ(shown->materialAnimCount, 2) << "animation 500 is beyond the table";
  B3DInst* gap = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, gap, scene);
  gap->materialAnims = static_cast<TexAnimState**>(AllocObjectMemory(*engine_, 3 * sizeof(void*)));
  gap->materialAnims[0] = nullptr;
  gap->materialAnims[1] = NewTexAnimState(24);
  gap->materialAnims[2] = nullptr;
  gap->materialAnimCount = 3;
  // A camera's caustic value without its state: no record is written for
  // it, and none is read.
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene, camera);
  camera->causticValue = 5;
  const int32_t shownId = shown->id, gapId = gap->id, cameraId = camera->id;
  const std::vector<uint8_t> bytes = Save();
  B3D_Reset(*engine_);

  ASSERT_EQ(Load(bytes), 1);
  auto animations = [&](int32_t id) {
    std::vector<int32_t> numbers;
    const B3DInst* o = B3D_FindObject(*engine_, id);
    for (int32_t i = 0; o != nullptr && i < o->materialAnimCount; ++i)
      numbers.push_back(o->materialAnims[i] != nullptr ? o->materialAnims[i]->animation : -1);
    return numbers;
  };
  EXPECT_EQ(animations(shownId), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(animations(gapId), (std::vector<int32_t>{24})) << "the empty slots are gone";
  const B3DCamera* loadedCamera = AsCamera(B3D_FindObject(*engine_, cameraId));
  ASSERT_NE(loadedCamera, nullptr);
  EXPECT_EQ(loadedCamera->causticValue, 0);
  EXPECT_EQ(loadedCamera->causticAnim, nullptr);
}

// A sounding instance gives its body the sound again when it is loaded:
// the bodies a new run loads know nothing of what an earlier run gave them.
TEST_F(SavedChunkTest, ABodyGetsItsInstancesSoundBackOnLoad) {
  foundation::ScratchDir dir;
  foundation::ScratchDir::write("V/00007.bob", q7body::WriteBob(q7body::Cube()));
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  const int32_t sceneId = scene->id;
  B3DInst* hum = B3D_InstAlloc(*engine_);
  ASSERT_EQ(B3D_InstSetBody(*engine_, hum, 7), 1);
  B3D_InstAddToScene(*engine_, hum, scene);
  ASSERT_EQ(B3D_InstSetBodySound(*engine_, hum, 17), 1);
  hum->soundVolume = 90;
  const std::vector<uint8_t> bytes = Save();
  B3D_Reset(*engine_);
  ASSERT_EQ(B3D_FindBody(*engine_, 7), nullptr) << "the bodies went with the run";

  ASSERT_EQ(Load(bytes), 1);
  const B3DBody* body = B3D_FindBody(*engine_, 7);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->soundId, 17);
  EXPECT_EQ(body->soundFlags, 1);
  EXPECT_EQ(body->soundValues[0], 180);
  EXPECT_EQ(body->soundValues[1], 60);
  EXPECT_EQ(body->soundFixes[2], -kOne);
  const B3DScene* back = B3D_FindScene(*engine_, sceneId);
  ASSERT_NE(back, nullptr);
  ASSERT_FALSE(back->instances.empty());
  const B3DInst* loaded = Items(back->instances).front();
  EXPECT_EQ(loaded->soundId, 17);
  EXPECT_EQ(loaded->soundVolume, 90) << "the instance keeps the volume it was saved with";
}

}  // namespace
}  // namespace b3d
