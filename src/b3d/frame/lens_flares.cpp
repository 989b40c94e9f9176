#include "b3d/frame/lens_flares.h"
#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "b3d/bodies/body.h"
#include "b3d/frame/frame_workers.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"

namespace b3d {
namespace {

using foundation::FixMul;
using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;
using foundation::Vector3;
using foundation::Wrap32;

constexpr int32_t kNearestFlareDepth = 100;
constexpr int kNearInstanceMax = kCameraNearInstances - 1;

// The sun's row, which the other kinds are cut from.
constexpr FlareDefinition kRow0 = {
    13,
    {720, 753, 766, 752, 720, 548, 548, 720, 740, 548, 548, 550, 548},
    {0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x8000, 0x2E14, 0x3333, 0x4000,
     -0x2666, -0x199A, -0x1EB8},
    {40, 43, 45, 50, 20, 10, 4, 1, 2, 4, 10, 1, 4},
    {60, 65, 85, 80, 30, 15, 10, 4, 13, 16, 13, 5, 8},
    {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

constexpr int32_t kElementCounts[kFlareKinds] = {13, 13, 13, 11, 11, 9, 11, 11, 10, 12,
                                                 4,  5,  5,  4,  4,  4, 4,  5,  1,  1,
                                                 1,  1,  1,  2,  2,  2, 2,  13};

// Our own tuning for kinds 1 to 27: the first elements of the sun's row,
// at a size in percent of the sun's (large lights, engine glows, bullet
// and impact lights, single glows, pairs, a large row).
constexpr int32_t kKindScale[kFlareKinds] = {100, 90, 120, 80, 70, 60, 75, 65, 40, 85,
                                             50,  45, 55,  35, 30, 25, 40, 50, 30, 20,
                                             45,  60, 15,  35, 25, 50, 30, 150};

constexpr std::array<FlareDefinition, kFlareKinds> MakeDefinitions() {
  std::array<FlareDefinition, kFlareKinds> table{};
  for (int k = 0; k < kFlareKinds; ++k) {
    FlareDefinition& d = table[static_cast<size_t>(k)];
    d.count = kElementCounts[k];
    for (int i = 0; i < d.count; ++i) {
      d.bodies[i] = kRow0.bodies[i];
      d.factors[i] = kRow0.factors[i];
      d.lowSizes[i] = kRow0.lowSizes[i] * kKindScale[k] / 100;
      d.fullSizes[i] = kRow0.fullSizes[i] * kKindScale[k] / 100;
      d.rotationFactors[i] = kRow0.rotationFactors[i];
    }
  }
  return table;
}

constexpr std::array<FlareDefinition, kFlareKinds> kDefinitions = MakeDefinitions();

template <class T>
T* Of(ListNode* n) {
  return reinterpret_cast<T*>(n);
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A camera's aspect, or the screen's when either of its values is below
// 1.0 (1.0 and 0.75 without a screen).
void AspectOf(const B3DEngine& engine, const B3DCamera& camera, int32_t& ax, int32_t& ay) {
  ax = camera.aspect[0];
  ay = camera.aspect[1];
  if (ax >= kFixOne && ay >= kFixOne) return;
  int32_t screen[4] = {};
  if (engine.host.screenValues != nullptr && engine.host.screenValues(engine.host.user, screen) &&
      screen[0] > 0 && screen[1] > 0) {
    ax = screen[0];
    ay = screen[1];
    return;
  }
  ax = kFixOne;
  ay = 0xC000;
}

// tan and cot of half the camera's field of view, 16.16.
void HalfAngle(const B3DCamera& camera, int32_t& tangent, int32_t& cotangent) {
  const int32_t h = (camera.fieldOfView & 0xFFFF) / 2;
  const int32_t s = foundation::FixSin(h), c = foundation::FixCos(h);
  tangent = foundation::FixDiv(s, c);
  cotangent = foundation::FixDiv(c, s);
}

bool Usable(const B3DScene* scene, const B3DEngine& engine) {
  return scene != engine.flareScene && (scene->flags & kSceneEnabled) != 0;
}

// The entry's point from the centre of its camera's viewport, in 16.16 of
// the viewport's width and height (x right, y up); false for a viewport
// without width or height.
bool ViewPoint(const B3DCamera& camera, const LensFlare& entry, int64_t& u, int64_t& v) {
  const int32_t* p = camera.viewport;  // top, bottom, left, right
  const int64_t w = int64_t{p[3]} - p[2], h = int64_t{p[1]} - p[0];
  if (w <= 0 || h <= 0) return false;
  u = (int64_t{entry.screenX} + 0x8000 - (int64_t{p[2]} + p[3]) / 2) * kFixOne / w;
  v = (int64_t{entry.screenY} - 0x8000 + (int64_t{p[0]} + p[1]) / 2) * kFixOne / h;
  return true;
}

// The elements are drawn in their camera's viewport, by the lens-flare
// camera with that camera's aspect: the row runs from the viewport's
// centre through the point, and the sizes, which the step made in
// proportion to the viewport, are taken back to the viewport's own scale.
void PlaceElements(B3DEngine& engine, LensFlare& entry, const FlareDefinition& d,
                   const B3DCamera& camera) {
  B3DScene* scene = B3D_GetLensflareScene(engine);
  int64_t u = 0, v = 0;
  if (scene == nullptr || !ViewPoint(camera, entry, u, v)) return;
  int32_t ax = 0, ay = 0;
  AspectOf(engine, camera, ax, ay);
  const int32_t* p = camera.viewport;
  const int64_t extent = ((int64_t{p[3]} - p[2]) + (int64_t{p[1]} - p[0])) / 2;
  const int32_t scale = Saturate(int64_t{entry.size} * kFixOne / extent);
  const int32_t x = Saturate(u), y = Saturate(v);
  const B3DInst& light = *entry.object;
  const int64_t f = int64_t{std::max({light.lightColour[0], light.lightColour[1],
                                      light.lightColour[2], int16_t{0}})} *
                    257;
  const int32_t turn = foundation::FixAtan2(x, y);
  for (int i = 0; i < d.count; ++i) {
    B3DInst*& e = entry.elements[i];
    if (e == nullptr) {
      e = B3D_InstAlloc(engine);
      if (e == nullptr) continue;
      B3D_InstSetBody(engine, e, d.bodies[i]);
      foundation::MatrixIdentity(e->rotation);
      B3D_InstAddToScene(engine, e, scene);
    }
    const Vector3 at{FixMul(FixMul(d.factors[i], x), ax), FixMul(FixMul(d.factors[i], y), ay),
                     entry.depth};
    e->position = e->worldPosition = e->cameraPosition = at;
    e->flags = (e->flags | kInstVisible) & ~kInstInvisible;
    const int64_t low = int64_t{d.lowSizes[i]} * 100, full = int64_t{d.fullSizes[i]} * 100;
    const int64_t hundredths = low + (full - low) * f / 65536;
    // A length of the lens-flare scene (65,536 units span the viewport
    // from its centre) times the 16.16 scale.
    B3D_InstSetSize(e, foundation::Units::Saturated(hundredths) * foundation::Fixed::Raw(scale));
    foundation::Matrix3 m;
    if (d.rotationFactors[i] == 0) {
      foundation::MatrixIdentity(m);
    } else {
      foundation::MatrixFromAngles(m, 0, 0, Wrap32(int64_t{d.rotationFactors[i]} * turn));
    }
    e->rotation = e->worldRotation = m;
  }
}

// One frame of an entry: its visibility moves, and its elements are
// placed, or freed once it is gone.
void UpdateFlareEntry(B3DEngine& engine, LensFlare& entry, const B3DCamera& camera) {
  const bool seen = entry.visible != 0 && entry.hiddenLater == 0;
  entry.hiddenLater = 0;
  entry.drawn = 1;
  entry.visibility = std::clamp(entry.visibility + (seen ? 100 : -100), 0, 200);
  const FlareDefinition* d = FlareDefinitionOf(entry.kind);
  if (entry.visibility < 1 || d == nullptr) {
    B3D_FreeFlareElements(engine, entry);
    return;
  }
  PlaceElements(engine, entry, *d, camera);
}

LensFlare* EntryOf(B3DCamera& camera, const B3DInst& object) {
  for (ListNode* n = camera.flares.head(); !ListHead::isEnd(n); n = n->next)
    if (Of<LensFlare>(n)->object == &object) return Of<LensFlare>(n);
  return nullptr;
}

constexpr const char* kFlareSceneName = "Lensflare Scene";

// The ray of the flare occlusion test: body 195 with its collision box.
// A body that cannot be had is asked for once; the box is made as soon as
// the body is there.
void KeepRayInstance(B3DEngine& engine) {
  B3DInst* ray = engine.rayInstance;
  if (ray == nullptr) {
    ray = B3D_InstAlloc(engine);
    if (ray == nullptr) return;
    engine.rayInstance = ray;
  }
  if (ray->bodyId != kRayBody) {
    B3D_InstSetBody(engine, ray, kRayBody);
    ray->bodyId = kRayBody;
  }
  if ((ray->flags & kInstCollisionModel) == 0 && engine.host.makeCollisionBox != nullptr &&
      B3D_FindBody(engine, kRayBody) != nullptr)
    engine.host.makeCollisionBox(engine.host.user, *ray, 0);
}

}  // namespace

B3DScene* B3D_GetLensflareScene(B3DEngine& engine) {
  if (engine.flareScene == nullptr) {
    B3DScene* scene = B3D_SceneAlloc(engine);
    if (scene == nullptr) return nullptr;
    B3DCamera* camera = B3D_CameraAlloc(engine);
    if (camera == nullptr) {
      B3D_SceneFree(engine, scene);
      return nullptr;
    }
    scene->name = foundation::ReplaceString(scene->name, kFlareSceneName);
    // The frame's world-transform pass skips this scene, so its camera's
    // world placement is set once here: at the origin, looking along z.
    foundation::MatrixIdentity(camera->worldRotation);
    B3D_CameraAddToScene(engine, scene, camera);
    engine.flareScene = scene;
  }
  KeepRayInstance(engine);
  return engine.flareScene;
}

const FlareDefinition* FlareDefinitionOf(int32_t kind) {
  return kind >= 0 && kind < kFlareKinds ? &kDefinitions[static_cast<size_t>(kind)] : nullptr;
}

void B3D_LensFlareStep(B3DEngine& engine, B3DInst& object, B3DCamera& camera) {
  // A kind outside the table has no definition to draw.
  if (FlareDefinitionOf(object.flareKind) == nullptr) return;
  LensFlare* entry = EntryOf(camera, object);
  if (entry == nullptr) entry = B3D_AddFlareEntry(engine, &camera, &object);
  if (entry == nullptr) return;
  const Vector3& p = object.cameraPosition;
  const int64_t z = p.z;
  if (z <= kNearestFlareDepth || int64_t{object.radius.value()} * 2 >= z) return;
  int32_t t = 0, c = 0, ax = 0, ay = 0;
  HalfAngle(camera, t, c);
  AspectOf(engine, camera, ax, ay);
  const int64_t reach = z * t / kFixOne;
  if (Abs(p.x) >= reach * ax / kFixOne || Abs(p.y) >= reach * ay / kFixOne) return;
  // Size: the object's apparent size grown by its brightness.
  int64_t size = kFixOne;
  if (object.size >= foundation::Units(0)) {
    // S (b + 1.0) / (z + b S): S and z are world units, b 16.16.
    const int64_t s = object.size.value();
    const int64_t b = int64_t{object.flareBrightness} * kFixOne;
    const int64_t num = s * (b + kFixOne) / kFixOne;
    const int64_t den = z + b * s / kFixOne;
    size = den > 0 ? num * kFixOne / den : kFixOne;
  }
  const int32_t* v = camera.viewport;  // top, bottom, left, right
  const int64_t extent = ((int64_t{v[3]} - v[2]) + (int64_t{v[1]} - v[0])) / 2;
  size = size * extent / kFixOne;
  entry->size = Saturate(size * entry->visibility / 200);
  // Screen point, from the centre of the camera's viewport.
  const int64_t sx = int64_t{p.x} * kFixOne / z * c / kFixOne * kFixOne / ax / 2;
  const int64_t sy = int64_t{p.y} * kFixOne / z * c / kFixOne * kFixOne / ay / 2;
  entry->screenX = Saturate(sx * (int64_t{v[3]} - v[2]) / kFixOne + (int64_t{v[2]} + v[3]) / 2 - 0x8000);
  entry->screenY = Saturate(sy * (int64_t{v[1]} - v[0]) / kFixOne - (int64_t{v[0]} + v[1]) / 2 + 0x8000);
  entry->depth = 0x8000;
  entry->visible = 1;
}

void B3D_ClearFlareMarks(B3DCamera& camera) {
  for (ListNode* n = camera.flares.head(); !ListHead::isEnd(n); n = n->next) {
    LensFlare& entry = *Of<LensFlare>(n);
    entry.visible = 0;
    entry.drawn = 0;
  }
}

void B3D_UpdateCameraFlares(B3DEngine& engine, B3DCamera& camera) {
  for (ListNode* n = camera.flares.head(); !ListHead::isEnd(n); n = n->next)
    UpdateFlareEntry(engine, *Of<LensFlare>(n), camera);
}

void B3D_UpdateLensFlares(B3DEngine& engine) {
  for (ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    B3DScene* scene = Of<B3DScene>(s);
    if (!Usable(scene, engine)) continue;
    for (ListNode* k = scene->cameras.head(); !ListHead::isEnd(k); k = k->next) {
      B3DCamera* camera = Of<B3DCamera>(k);
      if ((camera->cameraFlags & kCameraActive) == 0) continue;
      for (ListNode* n = camera->flares.head(); !ListHead::isEnd(n); n = n->next) {
        LensFlare& entry = *Of<LensFlare>(n);
        if (entry.drawn == 0) UpdateFlareEntry(engine, entry, *camera);
      }
    }
  }
}

void B3D_OccludeLensFlares(B3DEngine& engine, B3DCamera& camera) {
  for (ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    B3DScene* scene = Of<B3DScene>(s);
    if (!Usable(scene, engine)) continue;
    for (ListNode* k = scene->cameras.head(); !ListHead::isEnd(k); k = k->next) {
      B3DCamera* drawn = Of<B3DCamera>(k);
      if ((drawn->cameraFlags & kCameraActive) == 0 || drawn->priority > camera.priority) continue;
      for (ListNode* n = drawn->flares.head(); !ListHead::isEnd(n); n = n->next) {
        LensFlare& entry = *Of<LensFlare>(n);
        if (entry.visible == 0 || B3D_TestFlareOcclusion(engine, camera, entry) != 1) continue;
        entry.visible = 0;
        // Flares already drawn this frame go at the next.
        if (entry.drawn != 0) entry.hiddenLater = 1;
      }
    }
  }
}

int B3D_TestFlareOcclusion(B3DEngine& engine, B3DCamera& camera, LensFlare& entry) {
  if ((EngineD3DFlags(engine) & kD3DFlareRayTest) == 0) return 1;
  const int32_t* v = camera.viewport;  // top, bottom, left, right
  const int64_t px = int64_t{entry.screenX} + 0x8000, py = 0x8000 - int64_t{entry.screenY};
  if (px < v[2] || px > v[3] || py < v[0] || py > v[1]) return 0;
  int64_t u = 0, vv = 0;
  if (!ViewPoint(camera, entry, u, vv)) return 0;
  int32_t t = 0, c = 0, ax = 0, ay = 0;
  HalfAngle(camera, t, c);
  AspectOf(engine, camera, ax, ay);
  const Vector3 local{Saturate(2 * u * ax / kFixOne * t / kFixOne),
                      Saturate(2 * vv * ay / kFixOne * t / kFixOne), kFixOne};
  Vector3 direction;
  foundation::VectorMulMatrix(camera.worldRotation, local, direction);
  B3D_GetLensflareScene(engine);
  B3DInst* ray = engine.rayInstance;
  if (ray == nullptr) return 0;
  ray->size = ray->radius = foundation::Units(1);
  ray->totalSize = foundation::Units(-1);
  if ((ray->flags & kInstCollisionModel) == 0 && engine.host.makeCollisionBox != nullptr &&
      B3D_FindBody(engine, kRayBody) != nullptr)
    engine.host.makeCollisionBox(engine.host.user, *ray, 0);
  ray->worldPosition = camera.worldPosition;
  const foundation::Angles a = foundation::VectorToAngles(direction);
  foundation::MatrixFromAngles(ray->worldRotation, a.yaw, a.pitch, 0);
  if (camera.nearInstances[0] == nullptr && camera.scene != nullptr) {
    int32_t count = 0;
    for (ListNode* n = camera.scene->instances.head(); !ListHead::isEnd(n) && count < kNearInstanceMax;
         n = n->next)
      B3D_CollectInstsInRange(*Of<B3DInst>(n), camera, count);
    camera.nearInstances[count] = nullptr;
  }
  for (int i = 0; i < kCameraNearInstances && camera.nearInstances[i] != nullptr; ++i) {
    if (B3D_RayHitsInsts(engine, *camera.nearInstances[i], entry) == 1) return 1;
  }
  return 0;
}

void B3D_CollectInstsInRange(B3DInst& object, B3DCamera& camera, int32_t& count) {
  WalkTree(&object, [&camera, &count](B3DInst* o) {
    if (count >= kNearInstanceMax) return false;
    int64_t h = foundation::ChebyshevDistance(o->worldPosition, camera.worldPosition);
    if (h < 0xFFFFFFF) h = h * camera.fieldOfView / 0x4000;
    if (h >= int64_t{B3D_InstGetTotalSize(o).value()} * 64) return false;
    if ((o->flags & kInstCollisionModel) != 0 && (o->flags & kInstVisible) != 0)
      camera.nearInstances[count++] = o;
    return true;
  });
}

int B3D_RayHitsInsts(B3DEngine& engine, B3DInst& object, LensFlare& entry) {
  B3DInst* ray = engine.rayInstance;
  if (ray == nullptr) return 0;
  const Vector3& o = object.worldPosition;
  const Vector3& r = ray->worldPosition;
  const Vector3 d{Wrap32(int64_t{o.x} - r.x), Wrap32(int64_t{o.y} - r.y), Wrap32(int64_t{o.z} - r.z)};
  Vector3 local;
  foundation::MatrixMulVector(ray->worldRotation, d, local);
  const int64_t b = int64_t{B3D_InstGetTotalSize(&object).value()} * 2;
  if (local.x < -b || local.x > b || local.y < -b || local.y > b || local.z < -b) return 0;
  int64_t length = foundation::ChebyshevDistance(o, r) + b;
  const B3DInst* light = entry.object;
  if (light != nullptr && light->scene == object.scene) {
    const int64_t toLight = foundation::ChebyshevDistance(r, light->worldPosition);
    if (toLight < length) length = toLight;
  }
  B3D_InstSetSize(ray, foundation::Units::Saturated(length));
  return engine.host.collideInsts != nullptr
             ? engine.host.collideInsts(engine.host.user, *ray, object)
             : 0;
}

void B3D_FreeAllFlareEntries(B3DEngine& engine) {
  for (ListNode* s = engine.sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    for (ListNode* k = Of<B3DScene>(s)->cameras.head(); !ListHead::isEnd(k); k = k->next) {
      B3DCamera* camera = Of<B3DCamera>(k);
      while (!camera->flares.empty()) B3D_FreeFlareEntry(engine, Of<LensFlare>(camera->flares.head()));
    }
  }
}

}  // namespace b3d
