// The sun's lens flare drawn by the engine's frame on OpenGL, with the
// sample's flare sprites and the game's collision models: the station
// hides half of the sun's disc but not its middle, so the flare's row of
// sprites runs from the sun through the screen's centre; moved over the
// sun's middle, the ray of the occlusion test meets it and the flare
// fades out over two frames. A flare belongs to its view: a view drawn
// later covers it, and a small view keeps its row to itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/particles.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/materials.h"
#include "collision/collision_model.h"
#include "game/b3d_collision.h"
#include "q7body.h"
#include "q7body_sample.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"
#include "render/particle_batch.h"

Q7_MESA_LEAK_SUPPRESSIONS()

namespace game {
namespace {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kSunBody = 800;
constexpr int32_t kStationBody = 801;
constexpr int32_t kStationColour = 14;  // grey
constexpr int32_t kSunColour = 17;      // self-lit gold
// The sample's sprites use the additive glow records 123-129.
constexpr int32_t kFirstSpriteRecord = 123;
constexpr int32_t kLastSpriteRecord = 129;

collision::CollisionContext* context_ = nullptr;

// A viewport's top, bottom, left and right, 16.16 of the screen.
struct Area {
  int32_t top = 0, bottom = kOne, left = 0, right = kOne;
};

class LensFlarePictureTest : public testing::Test, public render::GlRenderDevice {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;

  void SetUp() override {
    if (!OpenGlRenderDevice(kWidth, kHeight)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::ResetTextureRegistryForTests();
    context_ = &context_storage_;
    config_.videoD3DFlags |= b3d::kD3DFlareRayTest;
    b3d::B3DHost host;
    host.backend = &render::DeviceRenderBackend();
    host.backendState = &ctx_;
    host.config = &config_;
    host.makeCollisionBox = [](void*, b3d::B3DInst& inst, int32_t mesh) {
      if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) MakeCollisionBox(*engine, *context_, inst, mesh);
    };
    host.freeCollisionModel = [](void*, void* model) { FreeBodyCollisionModel(model); };
    host.collideInsts = [](void*, b3d::B3DInst& a, b3d::B3DInst& b) {
      b3d::B3DEngine* engine = b3d::B3DEngineInstance();
      return engine != nullptr ? CollideInstTrees(*engine, *context_, a, b) : 0;
    };
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::B3D_SetTarget(*engine_, nullptr, kWidth);
    InitWithSampleShaders(engine_);
    workers_.clearFlareMarks = [](b3d::B3DEngine&, b3d::B3DCamera& camera) {
      b3d::B3D_ClearFlareMarks(camera);
    };
    workers_.flareStep = b3d::B3D_LensFlareStep;
    workers_.updateCameraFlares = b3d::B3D_UpdateCameraFlares;
    workers_.updateLensFlares = b3d::B3D_UpdateLensFlares;
    workers_.occludeLensFlares = b3d::B3D_OccludeLensFlares;
    engine_->frameWorkers = &workers_;
    // Every sprite texture a round glow of its own tint, black at the rim.
    for (int32_t r = kFirstSpriteRecord; r <= kLastSpriteRecord; ++r) {
      const int k = r - kFirstSpriteRecord;
      Texture(r, [k](int x, int y) {
        const double dx = (x - 7.5) / 8, dy = (y - 7.5) / 8;
        const double d = std::sqrt(dx * dx + dy * dy);
        // Odd records are rings, even ones filled glows.
        const double v = k % 2 != 0 ? std::exp(-std::pow((d - 0.7) / 0.15, 2)) : std::exp(-d * d * 3);
        const auto c = [v](int full) { return static_cast<uint32_t>(std::lround(v * full)); };
        return 0xFF000000u | c(255) << 16 | c(160 + 15 * k) << 8 | c(120 + 20 * k);
      });
    }
    LoadBodies();
  }
  void TearDown() override {
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    DropTextures();
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
    context_ = nullptr;
  }

  void Register(int32_t id, const q7body::Body& description) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(description);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()), nullptr)
        << id;
  }
  void LoadBodies() {
    for (const auto& [id, body] : q7body::SampleBodies()) {
      if (id == 195 || id >= 548) Register(id, body);
    }
    Register(kSunBody, q7body::Sphere(10, 16, kSunColour));
    q7body::Body station = q7body::Cube(kStationColour);
    station.meshes[0].flags |= b3d::kMeshCollisionBox;
    Register(kStationBody, station);
  }
  b3d::B3DInst* Place(int32_t body, int32_t size, foundation::Vector3 at) {
    b3d::B3DInst* o = b3d::B3D_InstAlloc(*engine_);
    b3d::B3D_InstSetBody(*engine_, o, body);
    b3d::B3D_InstSetSize(o, foundation::Units(size));
    o->position = at;
    b3d::B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  // The camera at the origin looking along z; the sun up and to the right
  // far away, its light with the sun's flare; the station between.
  // A camera that clears its place to `background` (0xRRGGBB) and its
  // depth, drawn in the order of `priority`.
  b3d::B3DCamera* View(b3d::B3DScene* scene, int32_t priority, const Area& place, uint32_t background,
                       uint32_t extraFlags = 0) {
    b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine_);
    if (camera == nullptr) return nullptr;
    camera->cameraFlags = render::kCameraDepthTest | render::kCameraClearTarget |
                          render::kCameraClearDepth | extraFlags;
    camera->priority = priority;
    const int32_t v[4] = {place.top, place.bottom, place.left, place.right};
    std::copy(v, v + 4, camera->viewport);
    for (int i = 0; i < 3; ++i) camera->background[i] = static_cast<int32_t>((background >> (16 - 8 * i)) & 0xFF);
    b3d::B3D_CameraAddToScene(*engine_, scene, camera);
    return camera;
  }
  // Another scene, without objects, seen by one camera of View().
  void EmptyView(int32_t priority, const Area& place, uint32_t background) {
    b3d::B3DScene* scene = b3d::B3D_SceneAlloc(*engine_);
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(View(scene, priority, place, background), nullptr);
    b3d::B3D_SceneEnable(*engine_, scene);
  }
  void BuildScene(int32_t stationX, uint32_t extraCameraFlags = 0, const Area& place = {}) {
    scene_ = b3d::B3D_SceneAlloc(*engine_);
    ASSERT_NE(scene_, nullptr);
    for (int i = 0; i < 3; ++i) scene_->ambient[i] = 0x50;
    ASSERT_NE(View(scene_, 0, place, 0x040614, extraCameraFlags), nullptr);
    const foundation::Vector3 sunAt{8000, 4000, 20000};
    Place(kSunBody, 5000, sunAt);
    sun_ = b3d::B3D_LightAlloc(*engine_);
    ASSERT_NE(sun_, nullptr);
    sun_->flags |= b3d::kInstLensFlare;
    sun_->flareKind = 0;
    b3d::B3D_LightSetColor(*engine_, sun_, 255, 240, 200);
    sun_->position = sunAt;
    b3d::B3D_InstAddToScene(*engine_, sun_, scene_);
    // A grey block 3,000 units wide whose near face (at 4,500 units) ends
    // where the sun's depth has x = `stationX`.
    station_ = Place(kStationBody, 3000, {StationX(stationX), 1800, 6000});
    ASSERT_NE(station_->flags & b3d::kInstCollisionModel, 0u) << "the station is collidable";
    b3d::B3D_SceneEnable(*engine_, scene_);
  }
  static int32_t StationX(int32_t x) { return x * 4500 / 20000 - 1500; }
  int FlareElements() {
    int n = 0;
    b3d::B3DScene* s = engine_->flareScene;
    if (s == nullptr) return 0;
    for (foundation::ListNode* p = s->instances.head(); !foundation::ListHead::isEnd(p); p = p->next) ++n;
    return n;
  }
  // The brightest pixel of the picture's lower left quarter, where the
  // row's far sprites fall and nothing else is drawn.
  static uint32_t LowerLeftPeak(const std::vector<uint32_t>& picture) {
    uint32_t peak = 0;
    for (int y = kHeight / 2; y < kHeight; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const uint32_t c = picture[static_cast<size_t>(y * kWidth + x)];
        peak = std::max(peak, ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF));
      }
    }
    return peak;
  }

  // The pixels of the picture in `place`, or outside it, that `lit` takes.
  static int Count(const std::vector<uint32_t>& picture, const Area& place, bool inside,
                   bool (*lit)(uint32_t)) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool in = y >= place.top * kHeight / kOne && y < place.bottom * kHeight / kOne &&
                        x >= place.left * kWidth / kOne && x < place.right * kWidth / kOne;
        if (in == inside && lit(picture[static_cast<size_t>(y * kWidth + x)])) ++n;
      }
    }
    return n;
  }

  collision::CollisionContext context_storage_;
  b3d::FrameWorkers workers_{};
  b3d::B3DEngine* engine_ = nullptr;
  b3d::B3DScene* scene_ = nullptr;
  b3d::B3DInst* sun_ = nullptr;
  b3d::B3DInst* station_ = nullptr;
};

TEST_F(LensFlarePictureTest, TheSunHalfBehindTheStationShowsItsFlareRow) {
  // The station's edge a little left of the sun's middle (8,000).
  BuildScene(7700);
  for (int frame = 0; frame < 3; ++frame) b3d::B3D_RenderFrame(*engine_);
  ASSERT_EQ(FlareElements(), 13) << "the sun's row of thirteen sprites";
  const std::vector<uint32_t> picture = Picture();
  EXPECT_GT(LowerLeftPeak(picture), 60u) << "sprites beyond the centre";
  Golden(picture, "lens_flare_sun_behind_station");

  // Over the sun's middle the ray meets the station: the flare fades out
  // and its sprites go.
  station_->position.x = StationX(9000);
  b3d::B3D_RenderFrame(*engine_);
  EXPECT_EQ(FlareElements(), 13) << "half faded";
  b3d::B3D_RenderFrame(*engine_);
  EXPECT_EQ(FlareElements(), 0);
  EXPECT_LT(LowerLeftPeak(Picture()), 60u);
}

// A camera drawing the scene's particles still shows the flare: the batch
// of an engine trail is drawn first, then the flare scene over it.
TEST_F(LensFlarePictureTest, ParticlesAndTheFlareShowInOneFrame) {
  constexpr int32_t kTrailRecord = 600;
  b3d::MaterialRecord& trail = b3d::TextureRegistryInstance().records[kTrailRecord];
  trail = b3d::MaterialRecord{};
  trail.emissive[0] = 60;
  trail.emissive[1] = 255;
  trail.emissive[2] = 60;
  trail.flags = 0x2;  // additive
  workers_.buildParticleBatch = [](b3d::B3DEngine& engine, b3d::B3DScene& scene) {
    if (auto* ctx = static_cast<render::RenderContext*>(engine.host.backendState))
      render::BuildParticleBatch(*ctx, engine, scene);
  };
  workers_.drawParticleBatch = [](b3d::B3DEngine& engine, b3d::B3DScene& scene,
                                  b3d::B3DCamera& camera) {
    if (auto* ctx = static_cast<render::RenderContext*>(engine.host.backendState))
      render::DrawParticleBatch(*ctx, scene, camera);
  };
  BuildScene(7700, b3d::kCameraParticles);
  // A trail in the upper left quarter, away from the flare's row.
  for (int i = 0; i < 8; ++i) {
    b3d::B3DParticle* p = b3d::B3D_TakeParticle(*engine_);
    ASSERT_NE(p, nullptr);
    p->state = b3d::kParticleAlive;
    p->scene = scene_;
    p->look[0] = kTrailRecord | b3d::kParticleScreenFacing;
    p->look[3] = p->look[4] = kOne;
    p->position = {-3000 + 250 * i, 1500 + 100 * i, 8000};
    p->size = 150 * kOne;
    p->alpha = 255;
  }
  for (int frame = 0; frame < 3; ++frame) b3d::B3D_RenderFrame(*engine_);
  ASSERT_EQ(FlareElements(), 13);
  const std::vector<uint32_t> picture = Picture();
  EXPECT_GT(LowerLeftPeak(picture), 60u) << "sprites beyond the centre";
  uint32_t green = 0;
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      const uint32_t c = picture[static_cast<size_t>(y * kWidth + x)];
      green = std::max(green, (c >> 8) & 0xFF);
    }
  }
  EXPECT_GT(green, 150u) << "the trail in the upper left";
  Golden(picture, "lens_flare_with_particles");
}

// A panel drawn after the sector's view over the sun's upper right quarter
// of the screen shows its own background only: the sun's flare went with
// the view it belongs to, whose lower left still shows the row's far
// sprites.
TEST_F(LensFlarePictureTest, AViewDrawnLaterCoversTheFlare) {
  BuildScene(0);
  const Area panel{0, kOne / 2, kOne / 2, kOne};
  EmptyView(1, panel, 0x005A00);
  for (int frame = 0; frame < 3; ++frame) b3d::B3D_RenderFrame(*engine_);
  ASSERT_EQ(FlareElements(), 13) << "the sun's row of thirteen sprites";
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(Count(picture, panel, true, [](uint32_t c) { return (c & 0xFFFFFF) != 0x005A00; }), 0)
      << "pixels of the panel other than its background";
  EXPECT_GT(LowerLeftPeak(picture), 60u) << "sprites beyond the centre";
}

// The sun seen by a view in the upper left quarter of the screen, over a
// black one drawn first: the row runs through that view's centre, into
// its lower left, and nothing of the flare falls outside it.
TEST_F(LensFlarePictureTest, ASmallViewKeepsItsFlareInside) {
  const Area view{0, kOne / 2, 0, kOne / 2};
  EmptyView(-1, {}, 0x000000);
  BuildScene(0, 0, view);
  for (int frame = 0; frame < 3; ++frame) b3d::B3D_RenderFrame(*engine_);
  ASSERT_EQ(FlareElements(), 13) << "the sun's row of thirteen sprites";
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(Count(picture, view, false, [](uint32_t c) { return (c & 0xFFFFFF) != 0; }), 0)
      << "pixels lit outside the view";
  const Area viewsLowerLeft{kOne / 4, kOne / 2, 0, kOne / 4};
  EXPECT_GT(Count(picture, viewsLowerLeft, true,
                  [](uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 60; }),
            0)
      << "sprites beyond the view's centre";
}

}  // namespace
}  // namespace game
