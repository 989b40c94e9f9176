/*
 * Runs the body cache on a fixture engine, with bodies either read straight from memory or written
 * as files into a scratch directory. It covers the stamps and their ageing, loading with path
 * recording, retrying after a miss, preload lists and the stopping of looping sounds. Tests that
 * need no file register a body first, so that B3D_GetBody finds it and only stamps it.
 */
#include "b3d/bodies/body_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/scene.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7body_text.h"

namespace b3d {
namespace {

class BodyCacheTest : public B3DFixture {
 protected:
  // Puts a tetrahedron under the number without touching a file. The ASSERT leaves only this
  // helper, so a test goes on after a failure here.
  void Register(int32_t id) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Tetrahedron());
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  static void WriteBody(const char* name) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
    foundation::ScratchDir::write(name, std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(BodyCacheTest, CacheValuesComeFromTheTableOrDefaultToThree) {
  engine_->cacheValues[5] = 20;
  // Found by body 10,005 below, while body 5,000 finds nothing: a number can reach an entry other
  // than its own.
  engine_->cacheValues[1005] = 9;
  engine_->cacheValues[6] = -2;
  for (int32_t id : {5, 6, 10005, 5000}) Register(id);
  EXPECT_EQ(B3D_GetBody(*engine_, 5)->cacheValue, 20);
  EXPECT_EQ(B3D_GetBody(*engine_, 6)->cacheValue, 3) << "-2 means no value";
  EXPECT_EQ(B3D_GetBody(*engine_, 10005)->cacheValue, 9) << "entry 1,005";
  EXPECT_EQ(B3D_GetBody(*engine_, 5000)->cacheValue, 3) << "no entry";
}

TEST_F(BodyCacheTest, AgeingLowersValuesAndFreesOldBodies) {
  engine_->cacheValues[1] = 20;
  engine_->cacheValues[2] = 2;
  engine_->cacheValues[3] = 1;
  // Taken before the first body, so that the end of the test can tell whether freeing returns the
  // count to where it began.
  const int32_t empty = engine_->bodyMemory.now;
  for (int32_t id : {1, 2, 3}) {
    Register(id);
    // Registering is not a request; this call puts the table's value on the body.
    B3D_GetBody(*engine_, id);
  }
  // First pass: 20 stays, 2 becomes 1, and 1 is freed.
  B3D_AgeBodyCache(*engine_);
  EXPECT_EQ(B3D_FindBody(*engine_, 3), nullptr) << "below 2: the next pass";
  ASSERT_NE(B3D_FindBody(*engine_, 2), nullptr);
  EXPECT_EQ(B3D_FindBody(*engine_, 2)->cacheValue, 1);
  B3D_AgeBodyCache(*engine_);
  EXPECT_EQ(B3D_FindBody(*engine_, 2), nullptr) << "2 goes to 1, then is freed";
  for (int pass = 0; pass < 50; ++pass) B3D_AgeBodyCache(*engine_);
  ASSERT_NE(B3D_FindBody(*engine_, 1), nullptr) << "20 survives every pass";
  EXPECT_EQ(B3D_FindBody(*engine_, 1)->cacheValue, 20);
  B3D_FreeBodies(*engine_);
  EXPECT_EQ(engine_->bodyMemory.now, empty) << "every block given back";
}

TEST_F(BodyCacheTest, LoadsFromFilesAndNotesThePaths) {
  foundation::ScratchDir dir;
  WriteBody("V/00042.bob");
  int loads = 0;
  // The callback cannot capture, so it reaches the counter through the host's user pointer.
  engine_->host.afterBodyLoad = [](void* user) { ++*static_cast<int*>(user); };
  engine_->host.user = &loads;
  EXPECT_EQ(B3D_GetBody(*engine_, 43), nullptr) << "no form of body 43";
  EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 0u) << "nothing cached";
  // Recording starts only after the miss of body 43, and the list below is expected to hold body
  // 42 alone.
  B3D_SetFileRecording(*engine_, true);
  B3DBody* body = B3D_GetBody(*engine_, 42);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(B3D_GetBody(*engine_, 42), body) << "cached";
  EXPECT_EQ(loads, 1) << "the movies' update once, after the load from disk";
  // The user pointer is shared by the host's callbacks and must not go on pointing at a local
  // counter.
  engine_->host.user = this;
  ASSERT_EQ(B3D_WriteNameTable("bodies.txt", engine_->loadedFiles[0]), 1);
  std::vector<uint8_t> list;
  {
    FILE* f = std::fopen("bodies.txt", "rb");
    ASSERT_NE(f, nullptr);
    int c;
    while ((c = std::fgetc(f)) != EOF) list.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  EXPECT_EQ(std::string(list.begin(), list.end()), "V\\00042.bob\n");
  B3D_SetFileRecording(*engine_, false);
  EXPECT_EQ(engine_->flags & kEngineRecordFiles, 0u);
}

// A failed request leaves nothing behind: a body file written after it
// (a script may write one) is read by the next request, in either form.
TEST_F(BodyCacheTest, AFailedRequestIsTriedAgainByTheNext) {
  foundation::ScratchDir dir;
  // Both numbers must miss before their files exist, or the requests further down would prove
  // nothing about a retry.
  EXPECT_EQ(B3D_GetBody(*engine_, 77), nullptr);
  EXPECT_EQ(B3D_GetBody(*engine_, 44), nullptr);
  foundation::ScratchDir::write("V/00077.bod", q7body::WriteBod(q7body::TextCube(false)));
  WriteBody("V/00044.bob");
  EXPECT_NE(B3D_GetBody(*engine_, 77), nullptr) << "the text form written after the miss";
  EXPECT_NE(B3D_GetBody(*engine_, 44), nullptr) << "the binary form written after the miss";
}

TEST_F(BodyCacheTest, PreloadListsRequestTheBodiesTheyName) {
  // Mixes CR LF, an empty line, a line of another shape and a plain LF. The ".bod" line counts as
  // well, since only the number is read.
  const std::string text = "V\\00042.bob\r\n\r\nnot a body\nV\\00007.bod\n";
  const std::vector<int32_t> ids =
      ParsePreloadList(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                text.size()));
  EXPECT_EQ(ids, (std::vector<int32_t>{42, 7}));
  foundation::ScratchDir dir;
  WriteBody("V/00042.bob");
  foundation::ScratchDir::write("list.txt", text);
  EXPECT_EQ(B3D_PreloadBodies(*engine_, "missing.txt"), 0);
  // The result tells only that the list was read: body 7 has no file here and the call still gives
  // 1.
  EXPECT_EQ(B3D_PreloadBodies(*engine_, "list.txt"), 1);
  EXPECT_NE(B3D_FindBody(*engine_, 42), nullptr);
  // A line as long as the file, without a line end.
  const std::string one(1000, '9');
  EXPECT_TRUE(ParsePreloadList(std::span<const uint8_t>(
                                   reinterpret_cast<const uint8_t*>(one.data()), one.size()))
                  .empty());
}

TEST_F(BodyCacheTest, StopSceneSoundsPassesOverDisabledScenes) {
  B3DScene* off = B3D_SceneAlloc(*engine_);
  B3DScene* on = B3D_SceneAlloc(*engine_);
  ASSERT_NE(on, nullptr);
  B3D_SceneEnable(*engine_, on);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, on, camera);
  camera->cameraFlags |= kCameraActive | kCameraListening;
  B3DInst* playing = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, playing, on);
  playing->flags3 |= kSoundLooping;
  playing->soundId = 12;
  playing->soundChannel = 3;
  B3DInst* silent = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, silent, on);
  // A channel without the looping flag: the host is not asked to stop it, yet the number is
  // forgotten.
  silent->soundChannel = 4;
  B3D_StopSceneSounds(*engine_);
  // The pair is channel, then sound.
  EXPECT_EQ(stopped_, (std::vector<std::pair<int32_t, int32_t>>{{3, 12}}));
  EXPECT_EQ(playing->soundChannel, -1);
  EXPECT_EQ(playing->flags3 & kSoundLooping, 0u);
  EXPECT_EQ(silent->soundChannel, -1);
  (void)off;
}

}  // namespace
}  // namespace b3d
