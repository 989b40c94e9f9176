// Once a frame, after the effects and before the 3D render: the alert
// level, then every cockpit in a fixed order of steps; later steps read
// what earlier ones wrote in the same frame.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/scene/transform.h"
#include "b3d/records.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "space/objects/cut_instances.h"
#include "space/space_engine.h"
#include "space/record/type_tables.h"

namespace cockpit {
namespace {

using foundation::Matrix3;
using foundation::Vector3;

constexpr int32_t kShakeFadeMs = 1000;
constexpr int32_t kSecondShakeLevel = 50;
constexpr int32_t kZoomInMs = 1000;
constexpr int32_t kZoomHoldMs = 2000;
constexpr int32_t kZoomOutEndMs = 3000;
constexpr int32_t kScannerPage = 66;
constexpr int32_t kTargetPage = 56;
constexpr int32_t kLongestMotionMs = 9999;
constexpr int32_t kJumpDistance = 11'100'000;
// A sector camera with this flag has the own ship's instance drawn at a
// fixed level of detail while the view is inside it.
constexpr uint32_t kCameraInsideDetail = 0x8;
// Sectors of this subtype lie inside stations (flying slowly, docking
// anywhere), where the camera keeps within the walls.
constexpr int32_t kEnclosedSector = 4;

bool InSector(const space::SpaceObject* o) {
  return o != nullptr && o->container != nullptr && o->container->mainType == space::kMainSector;
}

// Step 3: the shake rotation of a hit and of the second timer.
Matrix3 ShakeRotation(CockpitManager& manager, Cockpit& c, int32_t now) {
  int32_t level = 0, total = 0;
  const int32_t remaining = foundation::TimeDiff(c.hitShakeEnd, now);
  if (remaining > 0) {
    level = c.hitShakeLevel;
    total = remaining;
  } else {
    c.hitShakeEnd = now;
  }
  const int32_t remaining2 = foundation::TimeDiff(c.secondShakeEnd, now);
  if (remaining2 > 0) {
    total += remaining2;
    level += kSecondShakeLevel;
  } else {
    c.secondShakeEnd = now;
  }
  Matrix3 m;
  c.shake = {0, 0};
  if (total > 0 && c.ownShip != nullptr && c.viewMode == kViewInside && InSector(c.ownShip)) {
    if (level > 100) level = 100;
    for (int32_t& angle : c.shake) {
      const int32_t r = (foundation::Random16(64) - 32) * level * 16 / 100;
      angle = LerpClamped(0, 0, kShakeFadeMs, r, total);
    }
    foundation::MatrixFromAngles(m, 0, c.shake[0], c.shake[1]);
  } else {
    foundation::MatrixIdentity(m);
  }
  (void)manager;
  return m;
}

// The cockpit cut the ship type's cockpit entry names through TCockpits.
int32_t WantedCockpitCut(const CockpitManager& manager, const Cockpit& c) {
  if (c.cockpitNumber < 1 || manager.env.space == nullptr) return -1;
  const space::SpaceTypeTables* types = manager.env.space->types;
  const space::TypeRecord* ship = space::GetTypeRecord(types, space::kMainShip, c.ownShip->subType);
  if (ship == nullptr || c.cockpitNumber >= ship->ship.cockpitCount ||
      c.cockpitNumber >= static_cast<int32_t>(ship->ship.cockpits.size()))
    return -1;
  const int32_t kind = ship->ship.cockpits[static_cast<size_t>(c.cockpitNumber)].cockpitType;
  const space::TypeRecord* cockpitType = space::GetTypeRecord(types, space::kMainCockpit, kind);
  return cockpitType != nullptr ? cockpitType->cockpit.cockpitCut : -1;
}

// `v` with the length `length` (no longer than it was).
Vector3 ScaleVectorToLength(const Vector3& v, int64_t length) {
  const double was = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  if (was <= 0.0 || length >= was) return v;
  const double f = static_cast<double>(std::max<int64_t>(length, 0)) / was;
  return {static_cast<int32_t>(std::lround(v.x * f)), static_cast<int32_t>(std::lround(v.y * f)),
          static_cast<int32_t>(std::lround(v.z * f))};
}

// In a sector of subtype 4 the camera offset reaches no further than the
// nearest station (main type 22) along it: the lens-flare scene's ray, at
// the camera and looking along the offset, sized to a box of the offset's
// largest coordinate, is tested against every station's instance tree.
// The ray looks along the offset rather than the camera's own axis, which
// points away from an offset behind the camera.
Vector3 OffsetShortenedByStations(CockpitManager& manager, const Cockpit& c, const Vector3& from,
                                  const Matrix3& rotation, const Vector3& offset) {
  b3d::B3DEngine* engine = manager.env.b3d;
  foundation::ListHead* children = space::ChildrenOf(c.sectorSpace);
  if (engine == nullptr || engine->host.collideInstWithTree == nullptr || children == nullptr)
    return offset;
  if (b3d::B3D_GetLensflareScene(*engine) == nullptr || engine->rayInstance == nullptr)
    return offset;
  b3d::B3DInst& ray = *engine->rayInstance;
  const int64_t largest =
      std::max({std::llabs(int64_t{offset.x}), std::llabs(int64_t{offset.y}),
                std::llabs(int64_t{offset.z})});
  const foundation::Units reach = foundation::Units::Saturated(largest);
  b3d::B3D_InstSetSize(&ray, reach);
  ray.position = ray.worldPosition = from;
  const foundation::Angles look = foundation::VectorToAngles(Turn(rotation, offset));
  foundation::MatrixFromAngles(ray.rotation, look.yaw, look.pitch, 0);
  ray.worldRotation = ray.rotation;
  int64_t nearest = -1;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    space::SpaceObject* o = space::ObjectOfNode(n);
    if (o->mainType != space::kMainStation || o->inst == nullptr) continue;
    foundation::Units distance{};
    if (engine->host.collideInstWithTree(engine->host.user, ray, *o->inst, reach, &distance) == 0)
      continue;
    if (nearest < 0 || distance.value() < nearest) nearest = std::max(distance.value(), 0);
  }
  return nearest < 0 ? offset : ScaleVectorToLength(offset, nearest);
}

// Step 5: the sector camera from inside the own ship or around the
// reference object.
void PlaceSectorCamera(CockpitManager& manager, Cockpit& c) {
  b3d::B3DCamera* sector = c.sectorCamera;
  const Matrix3& cockpitRot = c.camera->rotation;
  int32_t wantedCut = -1;
  b3d::B3DInst* inst = c.viewMode == kViewInside ? CockpitInstance(manager, c) : nullptr;
  const b3d::B3DBody* body = inst != nullptr && manager.env.b3d != nullptr
                                 ? b3d::B3D_FindBody(*manager.env.b3d, inst->bodyId)
                                 : nullptr;
  if (c.ownShip != nullptr && body != nullptr) {
    space::Vec3 eye{};
    space::SA_GetCockpitLocalPos(*manager.env.space, c.ownShip, c.cockpitNumber, &eye);
    Matrix3 local;
    space::SA_GetCockpitLocalRot(*manager.env.space, c.ownShip, c.cockpitNumber, &local);
    wantedCut = WantedCockpitCut(manager, c);
    const Vector3 p = Add({eye[0], eye[1], eye[2]}, c.viewPos);
    const Matrix3& shipRot = c.ownShip->inst->rotation;
    sector->position = Add(Turn(shipRot, p), c.referenceObject->inst->position);
    if (c.connectMode == 3) {
      sector->rotation = c.viewMatrix;
    } else {
      // The view turns with the ship it is seen from: the view angles in
      // the cockpit's frame, the cockpit's in the ship's, the ship's in the
      // world's, as the position is placed.
      Matrix3 inShip;
      foundation::MatrixMultiply(cockpitRot, local, inShip);
      foundation::MatrixMultiply(inShip, shipRot, sector->rotation);
    }
  } else {
    if (c.connectMode == 5) {
      sector->position = c.viewPos;
    } else {
      sector->position = Add(c.referenceObject->inst->position, Turn(cockpitRot, c.viewPos));
    }
    const bool fixed = c.connectMode == 5 ||
                       (c.connectMode == 3 &&
                        (c.ownShip == nullptr || c.ownShip == c.referenceObject));
    sector->rotation = fixed ? c.viewMatrix : cockpitRot;
  }
  if (wantedCut != c.cockpitCut) {
    ClearCockpitBodies(manager, c);
    c.cockpitCut = wantedCut;
  }
  Vector3 off = c.viewCameraOffset;
  if ((off.x != 0 || off.y != 0 || off.z != 0) && c.connectMode != 4 && c.connectMode != 5) {
    if (c.sectorSpace != nullptr && c.sectorSpace->mainType == space::kMainSector &&
        c.sectorSpace->subType == kEnclosedSector)
      off = OffsetShortenedByStations(manager, c, sector->position, sector->rotation, off);
    sector->position = Add(sector->position, Turn(sector->rotation, off));
  }
}

// Step 6: every object of the sector in the sector camera's frame.
void PlaceInCameraFrame(const Cockpit& c) {
  foundation::ListHead* children = space::ChildrenOf(c.sectorSpace);
  if (children == nullptr || c.sectorCamera == nullptr) return;
  const Vector3 origin = c.sectorCamera->position;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    space::SpaceObject* o = space::ObjectOfNode(n);
    if (o->inst == nullptr) continue;
    const Vector3 d{foundation::Wrap32(int64_t{o->inst->position.x} - origin.x),
                    foundation::Wrap32(int64_t{o->inst->position.y} - origin.y),
                    foundation::Wrap32(int64_t{o->inst->position.z} - origin.z)};
    foundation::MatrixMulVector(c.sectorCamera->rotation, d, o->inst->cameraPosition);
  }
}

// Step 9: the zoom state machine; the field of view it gives.
int32_t Zoom(CockpitManager& manager, Cockpit& c, int32_t now) {
  auto play = [&] {
    if (manager.env.playSound != nullptr) manager.env.playSound(manager.env.user, kZoomSound);
  };
  if ((c.zoomFlags & kZoomRequest) != 0) {
    if ((c.zoomFlags & kZoomedIn) == 0) {
      play();
      c.zoomTarget = foundation::Wrap32(int64_t{c.zoom} * 2);
      c.zoomStart = c.zoom;
      c.zoomStartTime = now;
      c.zoomFlags |= kZoomedIn;
    } else {
      const int32_t t = foundation::TimeDiff(now, c.zoomStartTime);
      c.zoom = t >= kZoomInMs ? c.zoomTarget : LerpClamped(0, c.zoomStart, kZoomInMs, c.zoomTarget, t);
    }
  } else if (c.zoom != 0x10000) {
    if ((c.zoomFlags & kZoomedIn) != 0) {
      c.zoomStart = c.zoom;
      c.zoomTarget = 0x10000;
      c.zoomStartTime = now;
      c.zoomFlags &= ~kZoomReleaseSound;
    } else {
      const int32_t t = foundation::TimeDiff(now, c.zoomStartTime);
      if (t > 0 && t < kZoomOutEndMs) {
        if (t >= kZoomHoldMs) {
          if ((c.zoomFlags & kZoomReleaseSound) == 0) {
            play();
            c.zoomFlags |= kZoomReleaseSound;
          }
          c.zoom = LerpClamped(kZoomHoldMs, c.zoomStart, kZoomOutEndMs, c.zoomTarget, t);
        }
      } else {
        c.zoom = 0x10000;
      }
    }
    c.zoomFlags &= ~kZoomedIn;
  }
  c.zoomFlags &= ~kZoomRequest;
  const int32_t zoom = c.zoom > 0 ? c.zoom : 1;
  int64_t fov = int64_t{c.ownShip->viewScale} * 65536 / zoom;
  if (fov < kFieldOfViewFloor) fov = kFieldOfViewFloor;
  if (fov > 0x7FFFFFFF) fov = 0x7FFFFFFF;
  if (b3d::B3DInst* inst = CockpitInstance(manager, c)) inst->flags |= b3d::kInstMarked;
  return static_cast<int32_t>(fov);
}

// Step 12: the sector camera's velocity and turning rate since its last
// frame.
void SectorCameraMotion(b3d::B3DCamera* camera, int32_t now) {
  if (camera->motionTime == 0) return;
  const int32_t dt = foundation::TimeDiff(now, camera->motionTime);
  if (dt < 1 || dt > kLongestMotionMs) return;
  const Vector3 d{foundation::Wrap32(int64_t{camera->position.x} - camera->motionPosition.x),
                  foundation::Wrap32(int64_t{camera->position.y} - camera->motionPosition.y),
                  foundation::Wrap32(int64_t{camera->position.z} - camera->motionPosition.z)};
  if (foundation::FixLength3(d.x, d.y, d.z) >= kJumpDistance) return;
  camera->velocity = {static_cast<int32_t>(int64_t{d.x} * 1000 / dt),
                      static_cast<int32_t>(int64_t{d.y} * 1000 / dt),
                      static_cast<int32_t>(int64_t{d.z} * 1000 / dt)};
  auto rate = [&](int i) {
    return static_cast<int32_t>((int64_t{camera->rotation[6 + i]} - camera->motionRotation[6 + i]) *
                                1000 / dt);
  };
  camera->forwardRate = {rate(0), rate(1), rate(2)};
}

}  // namespace

int32_t LerpClamped(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x) {
  if (x0 == x1) return static_cast<int32_t>((int64_t{y0} + y1) / 2);
  const bool rising = x1 > x0;
  if (rising ? x <= x0 : x >= x0) return y0;
  if (rising ? x >= x1 : x <= x1) return y1;
  const int64_t mid = (int64_t{y0} + y1) / 2;
  const int64_t num = (int64_t{y1} - y0) * (2 * int64_t{x} - x0 - x1);
  const int64_t den = 2 * (int64_t{x1} - x0);
  return static_cast<int32_t>(mid + num / den);
}

void UpdateCockpits(CockpitManager& manager) {
  UpdateAlertLevel(manager);
  if (manager.cockpits == nullptr) return;
  // The scripts an update asks may free or make cockpits: the keys are
  // taken first, and each is looked up again when its turn comes.
  std::vector<int32_t>& keys = manager.updateOrder;
  keys.clear();
  for (int32_t key = foundation::HashNextKey(manager.cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager.cockpits, key))
    keys.push_back(key);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (auto* c = static_cast<Cockpit*>(foundation::HashGet(manager.cockpits, keys[i])))
      UpdateCockpit(manager, *c);
  }
}

namespace {

// The steps of one cockpit's update. Every step that calls into a script
// is followed by a look whether the script freed the cockpit (its update
// then ends) and at the records it holds (CockpitStillThere).
void UpdateSteps(CockpitManager& manager, Cockpit& c) {
  RefreshCockpitRecords(manager, c);
  if (c.camera == nullptr) return;
  const int32_t now = GameTime(manager);
  // 1, 2.
  UpdateCockpitCamera(manager, c);
  UpdateCockpitBodies(manager, c);
  // 3, 4.
  const Matrix3 shake = ShakeRotation(manager, c, now);
  Matrix3 sway, m;
  foundation::MatrixFromAngles(sway, c.swayAngles[0], c.swayAngles[1], c.swayAngles[2]);
  foundation::MatrixMultiply(shake, sway, m);
  foundation::MatrixMultiply(c.viewMatrix, m, c.camera->rotation);
  c.camera->position = Turn(c.camera->rotation, c.swayOffset);
  // 5, 6. A reference object without a sector camera has nothing to place.
  const bool placed = c.referenceObject != nullptr && c.referenceObject->inst != nullptr &&
                      c.sectorCamera != nullptr && manager.env.space != nullptr &&
                      (c.ownShip == nullptr || c.ownShip->inst != nullptr);
  if (placed) PlaceSectorCamera(manager, c);
  if (c.sectorSpace != nullptr) PlaceInCameraFrame(c);
  // 7.
  UpdateCockpitLights(manager, c);
  UpdateHudTargetInfo(manager, c);
  if (!CockpitStillThere(manager)) return;
  if (c.camera == nullptr) return;
  UpdateCockpitGrid(manager, c);
  UpdateGuideArrows(manager, c);
  UpdateCockpitTextTicker(manager, c);
  UpdateMessagePanel(manager, c);
  UpdateNavMapPanel(manager, c);
  UpdateCameraMessage(manager, c);
  // 8.
  if (c.referenceObject == nullptr) return;
  // 9, 10.
  const int32_t fov =
      c.ownShip != nullptr && c.viewMode == kViewInside ? Zoom(manager, c, now) : 0x4000;
  if (fov != c.fieldOfView) {
    for (b3d::B3DCamera* camera : {c.sectorCamera, c.galaxyCamera, c.camera, c.dustCamera}) {
      if (camera != nullptr) camera->fieldOfView = fov;
    }
    c.fieldOfView = fov;
  }
  // 11.
  if (InSector(c.ownShip) && c.draw2D != 0) {
    if (manager.radarFlag != 0 && c.bodies.radarBody != 0) DrawScanner(manager, c, kScannerPage);
    if (!CockpitStillThere(manager)) return;
    if (c.bodies.displayBody != 0) {
      DrawGauges(manager, c);
      if (!CockpitStillThere(manager)) return;
      DrawTargetPanel(manager, c, kTargetPage);
      if (!CockpitStillThere(manager)) return;
    }
  }
  // The scripts the instruments asked may have taken what the placing of
  // the sector camera used.
  if (!placed || c.sectorCamera == nullptr || c.referenceObject == nullptr ||
      c.referenceObject->inst == nullptr)
    return;
  // 12 to 15.
  SectorCameraMotion(c.sectorCamera, now);
  if (c.galaxyCamera != nullptr) c.galaxyCamera->rotation = c.sectorCamera->rotation;
  UpdateDustScene(manager, c.dustCamera, c.sectorSpace, c.sectorCamera);
  if (c.ownShip != nullptr && c.ownShip->inst != nullptr &&
      (c.sectorCamera->cameraFlags & kCameraInsideDetail) != 0) {
    if (c.viewMode == kViewInside) {
      c.ownShip->inst->flags |= b3d::kInstFixedLod;
    } else {
      c.ownShip->inst->flags &= ~b3d::kInstFixedLod;
    }
  }
}

}  // namespace

void UpdateCockpit(CockpitManager& manager, Cockpit& c) {
  // A cockpit updated on its own (not through UpdateCockpits) is held the
  // same way while its steps run.
  const bool outer = manager.updating == nullptr;
  if (outer) manager.updating = &c;
  UpdateSteps(manager, c);
  if (!outer) return;
  manager.updating = nullptr;
  if (c.freeAfterUpdate) {
    c.freeAfterUpdate = false;
    CockpitDelete(manager, &c);
  }
}

}  // namespace cockpit
