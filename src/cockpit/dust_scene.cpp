// The dust scene: 256 small bodies in a cube of 2.0 that the 3D engine
// keeps wrapped around the dust camera, drawn as streaks along the motion
// of the sector camera, whose rotation and velocity the dust camera
// copies. Near a nebula part of the particles take the nebula's own dust
// bodies, in proportion to its density and to how deep the camera is in
// it; the engine gives them back body 135 when it wraps them around.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/list.h"
#include "foundation/random.h"
#include "space/record/body_tables.h"
#include "space/space_engine.h"
#include "space/record/space_object.h"
#include "space/record/type_tables.h"

namespace cockpit {
namespace {

constexpr int kDustParticles = 256;
constexpr int32_t kDustBody = 135;
constexpr int32_t kOne = 0x10000;
constexpr uint32_t kFlat = 0x4000;              // I3DF_2D
constexpr uint32_t kOwnRotation = 0x4000000;    // keeps its rotation under I3DF_2D
constexpr uint32_t kMark = b3d::kInstInvisible;  // scratch within one step
constexpr uint32_t kDustLightFlags = b3d::kInstPointLight | kFlat | kOwnRotation;
constexpr uint32_t kParticleFlags = kFlat | kOwnRotation;
constexpr uint32_t kStreaks = 0x200;
constexpr int32_t kStreakSpeed = 100'000;  // units per second at full stretch
constexpr int32_t kStreakWidth = 13'107;   // 0.2
constexpr int32_t kStreakLength = 0x140000;  // 20.0
constexpr int32_t kSteadyBelow = 100;        // no stretch direction below this speed
constexpr int32_t kPositionWrap = 0x1FFFF;

// Walks the scene's top-level instances while `each` answers true (the
// dust step changes bodies and flags, never the list).
template <typename Each>
void ForTopLevel(b3d::B3DScene* scene, Each each) {
  using foundation::ListHead;
  for (foundation::ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next)
    if (!each(reinterpret_cast<b3d::B3DInst*>(n))) return;
}

// A nebula that gives dust: its type and its weight by depth (16.16).
struct DustNebula {
  const space::NebulaType* type;
  int32_t weight;
};

// Hands `each` every nebula of the sector whose dust reaches the camera,
// in child order.
template <typename Each>
void ForNebulaeInRange(const CockpitManager& manager, space::SpaceObject* sector,
                       const b3d::B3DCamera& camera, Each each) {
  foundation::ListHead* children = space::ChildrenOf(sector);
  const space::SpaceTypeTables* types =
      manager.env.space != nullptr ? manager.env.space->types : nullptr;
  if (children == nullptr) return;
  using foundation::ListHead;
  for (foundation::ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    const space::SpaceObject* o = space::ObjectOfNode(n);
    if (o->mainType != space::kMainNebula || o->inst == nullptr) continue;
    const space::TypeRecord* record = space::GetTypeRecord(types, space::kMainNebula, o->subType);
    if (record == nullptr || record->nebula.dustBodies[0] == 0) continue;
    const space::NebulaType& t = record->nebula;
    const double dx = static_cast<double>(o->inst->worldPosition.x) - camera.position.x;
    const double dy = static_cast<double>(o->inst->worldPosition.y) - camera.position.y;
    const double dz = static_cast<double>(o->inst->worldPosition.z) - camera.position.z;
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (distance >= t.outerRange) continue;
    const int64_t d = static_cast<int64_t>(distance);
    int32_t weight = kOne;
    // Ranges the wrong way round would divide by zero or give a negative
    // depth: such a nebula counts as at full depth.
    if (d >= t.innerRange && t.outerRange > t.innerRange)
      weight = static_cast<int32_t>((t.outerRange - d) * 65536 / (int64_t{t.outerRange} - t.innerRange));
    each(DustNebula{&t, weight});
  }
}

void GiveBody(b3d::B3DInst* inst, uint32_t bodyFlags) {
  inst->flags = (inst->flags | bodyFlags) & ~(kOwnRotation | kMark);
}

void NebulaDust(CockpitManager& manager, b3d::B3DEngine& engine, b3d::B3DScene* scene,
                space::SpaceObject* sector, const b3d::B3DCamera& camera) {
  // First their count, which shares the dust out, then each of them.
  int64_t count = 0;
  ForNebulaeInRange(manager, sector, camera, [&](const DustNebula&) { ++count; });
  ForNebulaeInRange(manager, sector, camera, [&](const DustNebula& nebula) {
    for (size_t k = 0; k < nebula.type->dustBodies.size(); ++k) {
      const int32_t body = nebula.type->dustBodies[k];
      const int64_t density = nebula.type->dustDensities[k];
      if (body == 0 || density == 0) continue;
      const uint32_t flags = space::SA_GetBodyInstFlags(body);
      int64_t wanted = ((density * 256 / 100 * nebula.weight + 0x8000) >> 16) / count;
      // Particles that already show the body keep it; fresh dust makes up
      // the rest.
      ForTopLevel(scene, [&](b3d::B3DInst* inst) {
        if (wanted < 1) return false;
        if (inst->bodyId != body || (inst->flags & kMark) == 0) return true;
        GiveBody(inst, flags);
        --wanted;
        return true;
      });
      ForTopLevel(scene, [&](b3d::B3DInst* inst) {
        if (wanted < 1) return false;
        if (inst->bodyId != kDustBody || (inst->flags & kMark) == 0 ||
            (inst->flags & b3d::kInstLight) != 0)
          return true;
        b3d::B3D_InstSetBody(engine, inst, body);
        GiveBody(inst, flags);
        foundation::MatrixFromAngles(inst->rotation, 0, 0, foundation::Random(65536));
        --wanted;
        return true;
      });
    }
  });
}

int32_t Speed(const foundation::Vector3& v) {
  const double s = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                             static_cast<double>(v.z) * v.z);
  return s >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(s);
}

}  // namespace

void InitDustScene(CockpitManager& manager, b3d::B3DScene* scene) {
  b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr || scene == nullptr) return;
  if (b3d::B3DLight* light = b3d::B3D_LightAlloc(*engine)) {
    b3d::B3D_LightSetColor(*engine, light, 64, 64, 64);
    light->position = {};
    foundation::MatrixIdentity(light->rotation);
    light->flags |= kDustLightFlags;
    light->lightRange = foundation::Units(1'000'000);
    light->lightAttenuation[0] = kOne;
    light->lightAttenuation[1] = 10 * kOne;
    light->lightAttenuation[2] = 0;
    b3d::B3D_InstAddToScene(*engine, light, scene);
  }
  for (int i = 0; i < kDustParticles; ++i) {
    b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine);
    if (inst == nullptr) continue;
    inst->position.x = foundation::Random(4096) * 32;
    inst->position.y = foundation::Random(4096) * 32;
    inst->position.z = foundation::Random(4096) * 32;
    b3d::B3D_InstSetBody(*engine, inst, kDustBody);
    inst->flags |= kParticleFlags;
    foundation::MatrixIdentity(inst->rotation);
    b3d::B3D_InstAddToScene(*engine, inst, scene);
  }
}

void UpdateDustScene(CockpitManager& manager, b3d::B3DCamera* dust, space::SpaceObject* sector,
                     b3d::B3DCamera* sectorCamera) {
  b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr || dust == nullptr || sectorCamera == nullptr || dust->scene == nullptr)
    return;
  b3d::B3DScene* scene = dust->scene;
  ForTopLevel(scene, [](b3d::B3DInst* inst) {
    inst->flags |= kMark;
    return true;
  });
  if (sector != nullptr) NebulaDust(manager, *engine, scene, sector, *sectorCamera);
  ForTopLevel(scene, [](b3d::B3DInst* inst) {
    inst->flags &= ~kMark;
    return true;
  });

  const foundation::Vector3 v = sectorCamera->velocity;
  dust->velocity = v;
  dust->cameraFlags |= kStreaks;
  const int32_t s = Speed(v);
  dust->scaleWords[0] = dust->scaleWords[1] = LerpClamped(0, kOne, kStreakSpeed, kStreakWidth, s);
  dust->scaleWords[2] = LerpClamped(0, kOne, kStreakSpeed, kStreakLength, s);
  const int64_t largest = std::max({std::llabs(v.x), std::llabs(v.y), std::llabs(v.z)});
  if (largest >= kSteadyBelow) {
    const foundation::Angles angles = foundation::VectorToAngles(v);
    foundation::MatrixFromAngles(dust->secondRotation, angles.yaw, angles.pitch, 0);
  } else {
    foundation::MatrixIdentity(dust->secondRotation);
  }
  dust->rotation = sectorCamera->rotation;
  dust->position.x = sectorCamera->position.x & kPositionWrap;
  dust->position.y = sectorCamera->position.y & kPositionWrap;
  dust->position.z = sectorCamera->position.z & kPositionWrap;
}

}  // namespace cockpit
