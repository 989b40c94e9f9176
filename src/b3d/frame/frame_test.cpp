#include "b3d/frame/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/draw_list.h"
#include "b3d/frame/inst_sounds.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/config.h"
#include "q7body.h"

namespace b3d {
namespace {

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// The counting back end, with every drawing call written to the log.
const RenderBackend& RecordingBackend() {
  static const RenderBackend backend = [] {
    RenderBackend b = CountingBackend();
    b.beginFrame = [](B3DEngine&) {
      Log().push_back("begin");
      return 1;
    };
    b.endFrame = [](B3DEngine&) {
      Log().push_back("end");
      return 1;
    };
    b.clearCameraViewport = [](B3DEngine&, B3DCamera& c) {
      Log().push_back("clear " + std::to_string(c.id));
    };
    // Like the device, refuses a viewport that starts beyond the screen.
    b.setupCamera = [](B3DEngine&, B3DCamera& c, B3DScene&) {
      Log().push_back("camera " + std::to_string(c.id));
      return c.viewport[2] < 0x10000;
    };
    b.drawBody = [](B3DEngine&, B3DInst& i, BodyPart&, B3DCamera&) {
      Log().push_back("draw " + std::to_string(i.id));
    };
    b.drawFadeQuad = [](B3DEngine&, B3DCamera&, uint32_t colour) {
      Log().push_back("fade " + std::to_string(colour));
    };
    return b;
  }();
  return backend;
}

class FrameTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    Log().clear();
    engine_->backend = &RecordingBackend();
    engine_->halfWidth = 512;
    workers_.recordFrame = [](B3DEngine&) { Log().push_back("record"); };
    engine_->frameWorkers = &workers_;
    q7body::Body cube = q7body::Cube();
    Register(kCube, cube);
    q7body::Body three = q7body::Cube();
    for (uint32_t threshold : {400u, 100u}) {
      three.meshes.push_back(q7body::Cube().meshes[0]);
      three.meshes.back().header = threshold;
    }
    Register(kThreeMeshes, three);
    // A cube whose one part lies 0.4 of its size ahead of its centre.
    q7body::Body ahead = q7body::Cube();
    for (q7body::Point& p : ahead.meshes[0].points) p.z += 26214;
    Register(kPartAhead, ahead);
  }
  void Register(int32_t id, const q7body::Body& b) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(b);
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  B3DScene* Scene() {
    B3DScene* scene = B3D_SceneAlloc(*engine_);
    B3D_SceneEnable(*engine_, scene);
    return scene;
  }
  B3DCamera* Camera(B3DScene* scene, int32_t priority, uint32_t flags = 0) {
    B3DCamera* camera = B3D_CameraAlloc(*engine_);
    camera->priority = priority;
    camera->cameraFlags |= flags;
    B3D_CameraAddToScene(*engine_, scene, camera);
    return camera;
  }
  // `size` in world units, like the camera-space depth it is met with.
  B3DInst* Inst(B3DScene* scene, int32_t body, int32_t z, int32_t size = 1000) {
    B3DInst* inst = B3D_InstAlloc(*engine_);
    inst->bodyId = body;
    inst->size = inst->radius = foundation::Units(size);
    inst->position.z = z;
    B3D_InstAddToScene(*engine_, inst, scene);
    return inst;
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(Log().begin(), Log().end(), line));
  }
  static constexpr int32_t kCube = 30;
  static constexpr int32_t kThreeMeshes = 31;
  static constexpr int32_t kPartAhead = 32;
  FrameWorkers workers_{};
};

TEST_F(FrameTest, CamerasInPriorityOrderThenTheFlareScene) {
  B3DScene* scene = Scene();
  B3DCamera* late = Camera(scene, 5);
  B3DCamera* early = Camera(scene, 1);
  B3DInst* inst = Inst(scene, kCube, 5000);
  B3D_RenderFrame(*engine_);
  const std::string c1 = std::to_string(early->id), c5 = std::to_string(late->id);
  const std::string drawn = "draw " + std::to_string(inst->id);
  ASSERT_NE(engine_->flareScene, nullptr);
  const std::string flare =
      std::to_string(reinterpret_cast<B3DCamera*>(engine_->flareScene->cameras.head())->id);
  EXPECT_EQ(Log(), (std::vector<std::string>{"begin", "camera " + c1, "clear " + c1, drawn,
                                             "camera " + c5, "clear " + c5, drawn,
                                             "camera " + flare, "clear " + flare, "end"}));
}

TEST_F(FrameTest, ACameraWhoseViewportIsRefusedIsSkipped) {
  B3DScene* scene = Scene();
  B3DCamera* shown = Camera(scene, 1);
  B3DCamera* outside = Camera(scene, 2);
  outside->viewport[2] = 0x18000;
  outside->viewport[3] = 0x20000;
  B3DInst* inst = Inst(scene, kCube, 5000);
  B3D_RenderFrame(*engine_);
  const std::string c1 = std::to_string(shown->id), c2 = std::to_string(outside->id);
  EXPECT_EQ(Count("camera " + c2), 1);
  EXPECT_EQ(Count("clear " + c2), 0) << "nothing cleared in the viewport set before";
  EXPECT_EQ(Count("draw " + std::to_string(inst->id)), 1) << "drawn by the first camera only";
  EXPECT_EQ(Count("clear " + c1), 1);
}

// No world-transform pass reaches the flare scene: its camera is placed at
// the origin looking along z when the scene is made.
TEST_F(FrameTest, TheFlareCameraLooksAlongZFromTheOrigin) {
  B3DScene* flares = B3D_GetLensflareScene(*engine_);
  ASSERT_NE(flares, nullptr);
  const B3DCamera& camera = *reinterpret_cast<B3DCamera*>(flares->cameras.head());
  foundation::Matrix3 identity;
  foundation::MatrixIdentity(identity);
  EXPECT_EQ(camera.worldRotation, identity);
  EXPECT_EQ(camera.worldPosition, foundation::Vector3{});
}

TEST_F(FrameTest, AHundredCamerasAFrameAndEmptyFramesStillBeginAndEnd) {
  B3D_RenderFrame(*engine_);
  engine_->flags |= kEngineRecording;
  B3D_RenderFrame(*engine_);
  EXPECT_EQ(Log(), (std::vector<std::string>{"begin", "end", "begin", "end", "record"}));
  engine_->flags = 0;

  B3DScene* scene = Scene();
  std::vector<B3DCamera*> cameras;
  for (int i = 0; i < 101; ++i) cameras.push_back(Camera(scene, 0));
  Log().clear();
  B3D_RenderFrame(*engine_);
  int drawn = 0;
  for (B3DCamera* c : cameras) drawn += Count("camera " + std::to_string(c->id));
  EXPECT_EQ(drawn, 100);
  EXPECT_EQ(Count("camera " + std::to_string(cameras.back()->id)), 0)
      << "the last in scene order waits";
}

TEST_F(FrameTest, TheBackgroundPassDrawsAFarInstanceOnce) {
  B3DScene* scene = Scene();
  B3DCamera* camera = Camera(scene, 0, kCameraBackgroundPass | 0x10);
  // Big enough to be seen that far: 1,000,000 x 512 / 200,000,000 is
  // above one pixel.
  B3DInst* far = Inst(scene, kCube, 200'000'000, 1'000'000);
  B3DInst* nearInst = Inst(scene, kCube, 5000);
  B3D_RenderFrame(*engine_);
  const std::string c = std::to_string(camera->id);
  const std::string f = "draw " + std::to_string(far->id), n = "draw " + std::to_string(nearInst->id);
  EXPECT_EQ(Count(f), 1);
  EXPECT_EQ(Count(n), 1);
  // Far, then the viewport cleared again, then the near one.
  const auto at = [&](const std::string& s) { return std::find(Log().begin(), Log().end(), s); };
  EXPECT_LT(at(f), at(n));
  EXPECT_EQ(std::count(at(f), at(n), "clear " + c), 1);
}

TEST_F(FrameTest, FadeQuadOnlyWithAnAlpha) {
  B3DScene* scene = Scene();
  Camera(scene, 0);
  engine_->fadeValue = 0x00FFFFFF;
  B3D_RenderFrame(*engine_);
  engine_->fadeValue = static_cast<int32_t>(0x80102030u);
  B3D_RenderFrame(*engine_);
  EXPECT_EQ(Count("fade " + std::to_string(0x80102030u)), 1);
  EXPECT_EQ(Count("fade " + std::to_string(0x00FFFFFFu)), 0);
}

TEST_F(FrameTest, LevelOfDetail) {
  B3DScene* scene = Scene();
  B3DCamera* camera = Camera(scene, 0);
  B3DInst* inst = Inst(scene, kThreeMeshes, 0, 300);
  struct Case {
    int32_t z;
    uint32_t flags;
    int32_t screenSize, lod;
    bool visible;
  };
  const Case cases[] = {
      {639, 0, kFullDetail, 0, true},
      {640, 0, 300, 1, true},          // its radius: below mesh 1's 400
      {3200, 0, 60, 2, true},          // below mesh 2's 100
      {3200, kInstDropLastLod, 60, 2, false},
      {640, kInstDropLastLod, 300, 1, true},
  };
  for (const Case& c : cases) {
    inst->flags = (inst->flags & kInstDeviceData) | kInstVisible | c.flags;
    inst->cameraPosition = {0, 0, c.z};
    B3D_UpdateInstVisibility(*engine_, inst, *camera);
    EXPECT_EQ(inst->screenSize, c.screenSize) << "z " << c.z;
    EXPECT_EQ(inst->lod, c.lod) << "z " << c.z;
    EXPECT_EQ((inst->flags & kInstVisible) != 0, c.visible) << "z " << c.z;
  }
  // A single-mesh body always draws mesh 0; flag 0x400 never gets too small.
  B3DInst* cube = Inst(scene, kCube, 0, 1);
  const uint32_t held = cube->flags & kInstDeviceData;
  cube->flags = held | kInstVisible | kInstAlwaysSeen;
  cube->cameraPosition = {0, 0, 90'000'000};
  B3D_UpdateInstVisibility(*engine_, cube, *camera);
  EXPECT_EQ(cube->lod, 0);
  EXPECT_NE(cube->flags & kInstVisible, 0u);
  cube->flags = held | kInstVisible;
  B3D_UpdateInstVisibility(*engine_, cube, *camera);
  EXPECT_EQ(cube->flags & kInstVisible, 0u) << "too small to see";
}

// An instance takes its body's radius (200 world units) as its size and
// radius, and meets the camera-space distances with it: behind the camera
// once z + 200 < 0, its detail from the screen size 200 x 640 / d.
TEST_F(FrameTest, DetailAndCullingMeetTheBodysRadiusWithDistances) {
  B3DScene* scene = Scene();
  B3DCamera* camera = Camera(scene, 0);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  ASSERT_EQ(B3D_InstSetBody(*engine_, inst, kThreeMeshes), 1);
  ASSERT_EQ(inst->radius, foundation::Units(200));
  B3D_InstAddToScene(*engine_, inst, scene);
  struct Case {
    int32_t z;
    bool drawn;
    int32_t screenSize, lod;
  };
  const Case cases[] = {
      {-201, false, -1, -1},  // entirely behind the camera
      {-199, true, kFullDetail, 0},
      {639, true, kFullDetail, 0},
      {640, true, 200, 1},    // below mesh 1's 400
      {1600, true, 80, 2},    // below mesh 2's 100: the far mesh
      {50'000, true, 2, 2},
  };
  for (const Case& c : cases) {
    inst->position = {0, 0, c.z};
    inst->screenSize = -1;
    inst->lod = -1;
    Log().clear();
    B3D_RenderFrame(*engine_);
    EXPECT_EQ(Count("draw " + std::to_string(inst->id)), c.drawn ? 1 : 0) << "z " << c.z;
    if (!c.drawn) continue;
    EXPECT_EQ(inst->screenSize, c.screenSize) << "z " << c.z;
    EXPECT_EQ(inst->lod, c.lod) << "z " << c.z;
  }
  (void)camera;
}

// Parts through the draw list sort by depth across instances: the part's
// offset (0.4 of a size of 100, ahead or turned behind) moves the key by
// 40 units, not past another instance a thousand units farther.
TEST_F(FrameTest, DeferredPartsSortByDepthAcrossInstances) {
  B3DScene* scene = Scene();
  Camera(scene, 0);
  B3DInst* nearer = B3D_InstAlloc(*engine_);
  B3DInst* farther = B3D_InstAlloc(*engine_);
  for (B3DInst* i : {nearer, farther}) {
    ASSERT_EQ(B3D_InstSetBody(*engine_, i, kPartAhead), 1);
    B3D_InstSetSize(i, foundation::Units(100));
    i->flags2 |= kInst2Deferred;
    B3D_InstAddToScene(*engine_, i, scene);
  }
  nearer->position = {0, 0, 1000};   // its part at 1,040
  farther->position = {0, 0, 2000};  // turned round: its part at 1,960
  B3D_InstSetRot(farther, 0x8000, 0, 0);
  B3D_RenderFrame(*engine_);
  const auto at = [&](const B3DInst* i) {
    return std::find(Log().begin(), Log().end(), "draw " + std::to_string(i->id));
  };
  ASSERT_NE(at(nearer), Log().end());
  ASSERT_NE(at(farther), Log().end());
  EXPECT_LT(at(farther), at(nearer)) << "far to near";
}

// The order the draw list must give: a bubble sort that never exchanges
// equal keys, each pass up to the last exchange of the previous one.
std::vector<int> ReferenceOrder(const std::vector<int32_t>& keys, bool nearFirst) {
  std::vector<int> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  size_t end = order.size();
  while (end > 1) {
    size_t last = 0;
    for (size_t i = 1; i < end; ++i) {
      const int32_t a = keys[order[i - 1]], b = keys[order[i]];
      if (nearFirst ? a > b : a < b) {
        std::swap(order[i - 1], order[i]);
        last = i;
      }
    }
    end = last;
  }
  return order;
}

TEST_F(FrameTest, DrawListOrderMatchesTheBubbleSortBothWays) {
  std::mt19937 random(44);
  std::vector<int32_t> keys(10000);
  for (int32_t& k : keys) k = static_cast<int32_t>(random() % 50) - 25;
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  for (bool nearFirst : {false, true}) {
    camera->cameraFlags = nearFirst ? kCameraNearFirst : 0;
    std::vector<B3DDrawNode> nodes(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      nodes[i].depth = foundation::Units(keys[i]);
      foundation::ListAddTail(&engine_->drawList, &nodes[i].link);
    }
    B3D_SortDrawList(*engine_, *camera);
    std::vector<int> order;
    for (foundation::ListNode* n = engine_->drawList.head(); !foundation::ListHead::isEnd(n);
         n = n->next)
      order.push_back(static_cast<int>(reinterpret_cast<B3DDrawNode*>(n) - nodes.data()));
    EXPECT_EQ(order, ReferenceOrder(keys, nearFirst)) << (nearFirst ? "near first" : "far first");
    foundation::ListInit(&engine_->drawList);
  }
}

// A sound device in the shape of the 3D calls: a channel's position,
// velocity and cone are deferred settings that the listener's commit puts
// in force, all at once. Every call goes into the frame's log; `heard` is
// the position in force.
struct FakeSoundDevice {
  foundation::Vector3 waiting{}, heard{};
};
FakeSoundDevice& SoundDevice() {
  static FakeSoundDevice device;
  return device;
}

const InstSoundCalls& FakeSoundCalls() {
  static const InstSoundCalls calls = [] {
    InstSoundCalls c;
    c.start = [](void*, int32_t sound) {
      Log().push_back("start " + std::to_string(sound));
      return 0;
    };
    c.setAll = [](void*, int32_t, int32_t, int32_t, const int32_t*, int32_t, int32_t, int32_t) {
      Log().push_back("all");
      return true;
    };
    c.setPosition = [](void*, int32_t, const foundation::Vector3& p) {
      Log().push_back("position " + std::to_string(p.z));
      SoundDevice().waiting = p;
      return true;
    };
    c.setVelocity = [](void*, int32_t, const foundation::Vector3&) {
      Log().push_back("velocity");
      return true;
    };
    c.setCone = [](void*, int32_t, const int32_t*) {
      Log().push_back("cone");
      return true;
    };
    c.playLooping = [](void*, int32_t) {
      Log().push_back("loop");
      return true;
    };
    return c;
  }();
  return calls;
}

// A listening camera moves its sounder's channel with deferred calls, all
// made between the listener's placement and its commit in the same camera
// pass, so that each frame's commit puts that frame's place in force; the
// loop starts on the third listening frame.
TEST_F(FrameTest, SoundMovesAreDeferredUntilTheListenerCommits) {
  foundation::GeneralConfig config;
  config.audioFlags = kAudio3DSound;
  config.audioNum3DSounds = 4;
  engine_->host.config = &config;
  engine_->host.sounds = &FakeSoundCalls();
  SoundDevice() = FakeSoundDevice{};
  workers_.updateSceneSounds = B3D_UpdateSceneSounds;
  workers_.placeListener = [](B3DEngine&) {
    Log().push_back("listener");
    return true;
  };
  workers_.commitListener = [](B3DEngine&) {
    Log().push_back("commit");
    SoundDevice().heard = SoundDevice().waiting;
    return true;
  };
  B3DScene* scene = Scene();
  B3DCamera* camera = Camera(scene, 0, kCameraListening);
  B3DInst* sounder = B3D_InstAlloc(*engine_);
  sounder->soundId = 7;
  sounder->soundVolume = 200;
  sounder->totalSize = foundation::Units(500);
  B3D_InstAddToScene(*engine_, sounder, scene);
  const std::string c = std::to_string(camera->id);
  const std::vector<std::string> frames[] = {
      {"listener", "start 7", "all", "commit"},
      {"listener", "position 6000", "velocity", "cone", "commit"},
      {"listener", "position 7000", "velocity", "cone", "commit"},
      {"listener", "position 8000", "velocity", "cone", "loop", "commit"},
  };
  int32_t z = 5000;
  for (const std::vector<std::string>& expected : frames) {
    sounder->position.z = z;
    Log().clear();
    B3D_RenderFrame(*engine_);
    std::vector<std::string> sound;
    for (const std::string& line : Log()) {
      if (line.rfind("camera", 0) != 0 && line.rfind("clear", 0) != 0 && line != "begin" &&
          line != "end")
        sound.push_back(line);
    }
    EXPECT_EQ(sound, expected) << "at " << z;
    EXPECT_EQ(Log()[1], "camera " + c) << "all within the listening camera's pass";
    if (z > 5000) {
      EXPECT_EQ(SoundDevice().heard.z, z) << "in force after the commit";
    }
    z += 1000;
  }
  engine_->host.sounds = nullptr;
  engine_->host.config = nullptr;
}

}  // namespace
}  // namespace b3d
