// The cockpit's 3D interior: the bodies and lights of the cockpit cut, the
// sway of the interior as the ship turns and speeds up, the sector's
// lights copied in, the grid in the sector, the camera-message body and
// the two three-body panels (messages and the navigation map) that open,
// idle and close through cuts 800, 801 and 802.

#include <algorithm>
#include <cstdlib>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/space_engine.h"
#include "space/record/type_tables.h"

namespace cockpit {
namespace {

using foundation::Vector3;

// Keeps the cockpit's own 3D scene in step with the ship and the sector. The bodies and lights of
// the chosen cut are built when the slot list is empty and then reused, while shading, sway,
// sector lights, grid and camera message are refreshed by the Update functions. Instances are
// reached through slots that pair a pointer with an id, and HudSlotInst checks that pair before
// use. The panels are small state machines: opening and closing requests set a state and start a
// cut, and StepPanel moves on once no body is still playing.
constexpr int32_t kFirstLightBody = 1000;
constexpr int32_t kLastLightBody = 1999;
constexpr int32_t kSpotKind = 3;
constexpr foundation::Units kSpotRange{1'000'000};
// The flag bits a copied sector light takes over from its source.
constexpr uint32_t kLightNoticeMask = b3d::kLightTopPriority | b3d::kInstPointLight;
constexpr int32_t kOverrideEffect = 6;
constexpr uint32_t kShipSteadyCockpit = 0x80000;  // the interior does not sway
constexpr foundation::Units kGridSize{10'080'000};
constexpr int32_t kEnclosedSector = 4;
constexpr int32_t kCameraMessageDepth = 300;
constexpr foundation::Units kCameraMessageSize{300};
constexpr int32_t kMessagePage = 61;
constexpr uint32_t kPageBackground = 0x010101;
constexpr uint32_t kPageText = 0xFFFFFF;
constexpr int32_t kOpenCut = 800, kIdleCut = 801, kCloseCut = 802;
// Index k here goes with path k + 1 of the panel cuts, so the order matters.
constexpr std::array<int32_t, kPanelSlots> kPanelBodies = {258, 60, 482};
constexpr int32_t kDefaultMessageMs = 20'000;
constexpr int32_t kSwayRest = 500;

// Multiplies by a 16.16 fraction in 64 bits, adding half a unit before the shift so the result is
// rounded: Mul16(5000, 6553) is 500, about a tenth.
int32_t Mul16(int64_t a, int64_t b) { return static_cast<int32_t>((a * b + 0x8000) >> 16); }
// The limit must not be negative, since it is used for both ends of the range.
int32_t Clamp(int64_t v, int32_t limit) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -limit, limit));
}

bool InSector(const space::SpaceObject* o) {
  return o != nullptr && o->container != nullptr && o->container->mainType == space::kMainSector;
}

// A missing instance counts as not running, so a panel whose bodies are gone reads as finished
// instead of waiting for ever.
bool JobRunning(const b3d::B3DInst* inst) {
  return inst != nullptr && (inst->job.flags & (b3d::kJobRunning | b3d::jobs::kJobEnded)) == b3d::kJobRunning;
}

// The cut the interior plays: the stored one, or the own ship type's.
int32_t InteriorCut(const CockpitManager& m, const Cockpit& c) {
  // -1 is the mark for "nothing stored"; another negative value is returned as it is and makes
  // UpdateCockpitBodies clear the interior.
  if (c.cockpitCut != -1) return c.cockpitCut;
  if (c.ownShip->mainType != space::kMainShip || m.env.space == nullptr) return -1;
  const space::TypeRecord* t =
      space::GetTypeRecord(m.env.space->types, space::kMainShip, c.ownShip->subType);
  // A type record with a cockpit body below 1 has no interior.
  return t != nullptr && t->ship.cockpitBody >= 1 ? t->ship.cockpitBody : -1;
}

// A light of the interior, from light type `type` of the 3D engine; the
// first one with a shadow range casts shadows.
void ConfigureLight(b3d::B3DEngine& e, b3d::B3DInst* light, int32_t type, bool* shadowTaken) {
  // The type is the path's body number less 1000, so body 1003 reads entry 3.
  const b3d::LightType& t = e.lightTypes[static_cast<size_t>(type)];
  if (t.kind == kSpotKind) {
    light->flags |= b3d::kInstSpotLight;
    b3d::B3D_LightSetRange(e, light, kSpotRange);
    b3d::B3D_LightSetAttenuation(e, light, 0x10000, 10 * 0x10000, 0);
    foundation::MatrixIdentity(light->rotation);
  }
  // The flag is shared by the lights of one build, so later lights with a shadow range get neither
  // the shadow flag nor the range.
  if (t.values[1] > 0 && !*shadowTaken) {
    light->flags |= b3d::kInstShadows;
    light->shadowRange = foundation::Fixed::Raw(t.values[1]);
    *shadowTaken = true;
  }
  if (t.values[0] > 0) light->flags |= b3d::kLightTypeValue;
  b3d::B3D_LightSetColor(e, light, t.red, t.green, t.blue);
}

// The slots of the cockpit cut's paths: bodies and lights, each on its
// path.
void BuildInterior(CockpitManager& m, Cockpit& c, int32_t cutId) {
  b3d::B3DEngine& e = *m.env.b3d;
  const b3d::J3DCut* cut = b3d::J3D_GetCut(e, cutId);
  // Leaving before the list is allocated keeps the slots null, so the next update tries the build
  // again.
  if (cut == nullptr || cut->pathCount <= 0) return;
  const int32_t count = cut->pathCount;
  BodyElement& list = c.bodies;
  // One slot for each path, so slot i and path i stay matched even where a path gives no instance.
  list.slots = new HudSlot[static_cast<size_t>(count)];
  list.count = count;
  bool shadowTaken = false;
  for (int32_t i = 0; i < count; ++i) {
    // Setting a body may load others, and with them cuts; look again.
    cut = b3d::J3D_GetCut(e, cutId);
    // The count was taken before the loop; a cut that comes back shorter ends the build before a
    // path beyond its end is read.
    if (cut == nullptr || i >= cut->pathCount) break;
    const int32_t body = cut->paths[i].bodyId;
    if (body < 0) continue;
    HudSlot& s = list.slots[i];
    s.word = i;
    if (body < kFirstLightBody || body > kLastLightBody) {
      s.inst = b3d::B3D_InstAlloc(e);
      if (s.inst == nullptr) continue;
      // The id is kept beside the pointer so that HudSlotInst can tell a live instance from a
      // freed one.
      s.instId = s.inst->id;
      // Must be set before ShowHudSlot, which gives the instance its body from this field.
      s.body = body;
      ShowHudSlot(m, s, c.scene);
      if (e.host.makeCollisionBox != nullptr) e.host.makeCollisionBox(e.host.user, *s.inst, 0);
    } else {
      s.inst = b3d::B3D_LightAlloc(e);
      if (s.inst == nullptr) continue;
      s.instId = s.inst->id;
      // A negative body makes ShowHudSlot add the light to the scene without setting a body on it.
      s.body = -1;
      ConfigureLight(e, s.inst, body - kFirstLightBody, &shadowTaken);
      ShowHudSlot(m, s, c.scene);
      const b3d::LightType& t = e.lightTypes[static_cast<size_t>(body - kFirstLightBody)];
      // Zero is a valid flare kind here, unlike the two values tested in ConfigureLight, where
      // zero means off.
      if (t.values[2] >= 0) {
        s.inst->flags |= b3d::kInstLensFlare;
        s.inst->flareKind = t.values[2];
      }
    }
    cut = b3d::J3D_GetCut(e, cutId);
    // Showing the slot may have changed both the cut and the instance, so each is checked again
    // before the job takes references to them.
    if (cut != nullptr && i < cut->pathCount && HudSlotInst(m, s) != nullptr)
      b3d::jobs::J3D_JobStart(e, *s.inst, *cut, i, 0, 0);
  }
}

// Turning, speeding up and slowing down sway the interior a little; it
// settles within half a second.
void CockpitSway(CockpitManager& m, Cockpit& c, int32_t dt) {
  space::SpaceObject* ship = c.ownShip;
  const int32_t speed = ship->speed;
  // A frame delay of 0 would otherwise divide by zero below.
  const int32_t step = std::max(dt, 1);
  // Speed change per second: going from 1000 to 1010 in 20 ms gives 10 * 1000 / 20 = 500. The
  // 64-bit result is clamped before it is narrowed.
  const int32_t a = static_cast<int32_t>(
      std::clamp<int64_t>((int64_t{speed} - c.previousSpeed) * 1000 / step, INT32_MIN, INT32_MAX));
  const bool steady = (ship->flags & kShipSteadyCockpit) != 0;
  bool still = true;
  bool speedChanging = false;
  // Worked on as 64-bit copies so that the sums cannot overflow before they are clamped and
  // written back.
  int64_t angles[3] = {c.swayAngles[0], c.swayAngles[1], c.swayAngles[2]};
  int64_t offset[3] = {c.swayOffset.x, c.swayOffset.y, c.swayOffset.z};
  if (!steady) {
    int64_t q[3];
    // The largest change in turning speed that counts in one frame grows with its length: 2097 for
    // 20 ms, and 0 for a frame of no length, which then adds no turning sway.
    const int64_t limit = int64_t{104857} * dt / 1000;
    for (int k = 0; k < 3; ++k) {
      const int32_t r = ship->rotSpeed[static_cast<size_t>(k)];
      // An axis that has stopped turning gives no kick of its own; once all three are at rest the
      // sway fades out below.
      q[k] = r != 0 ? int64_t{r} - c.previousRotSpeeds[static_cast<size_t>(k)] : 0;
      if (r != 0) still = false;
      q[k] = std::clamp(q[k], -limit, limit);
      // The interior swings against the change by about 1.5 percent of it: a change of 2097 takes
      // 31 off the angle.
      angles[k] -= Mul16(q[k], 983);
    }
    // Scales a change by speed / 1,000,000: at speed 1,000,000 a change of 2097 comes back as
    // 2097, at half that speed as about half, and at rest as nothing.
    auto term = [&](int64_t qk) { return int64_t{Mul16(qk, speed)} * 65536 / 1'000'000; };
    angles[0] += term(q[0]);
    angles[1] += term(q[1]);
    // The change about the first axis also tilts the third; q[2] itself acts only through the loop
    // above.
    angles[2] += term(q[0]);
    const int32_t maxSpeed = m.env.space != nullptr ? space::SA_CalcMaxSpeed(*m.env.space, ship) : 0;
    // Counts as speeding up or slowing down only while the wanted speed is more than a tenth of
    // the maximum away: with a maximum of 2000, a gap of 300 counts and one of 200 does not.
    if (maxSpeed != 0 &&
        std::llabs(int64_t{ship->desiredSpeed} - speed) > std::llabs(int64_t{maxSpeed}) / 10) {
      speedChanging = true;
      // The push follows the change in acceleration, not the acceleration itself, at about a
      // fiftieth: a change of 5000 moves the offset by 100, which is already the limit.
      offset[2] += Mul16(Mul16(int64_t{a} - c.previousAcceleration, 6553), 13107);
    }
  }
  // Clamped before the shake is added, so the shake can carry an offset slightly past 100 until
  // the next frame clamps it again.
  for (int k = 0; k < 3; ++k) offset[k] = Clamp(offset[k], 100);
  angles[0] = Clamp(angles[0], 3276);
  angles[1] = Clamp(angles[1], 3276);
  angles[2] = Clamp(angles[2], 1966);
  // Stored for a steady ship too, so that the first frame after the flag is cleared does not see a
  // jump from old values.
  for (size_t k = 0; k < 3; ++k) c.previousRotSpeeds[k] = ship->rotSpeed[k];
  c.previousSpeed = speed;
  c.previousAcceleration = a;
  // Only a rising speed shakes the interior. The strength is about a hundredth of the
  // acceleration, capped at 20: 1000 gives 10, and 2000 or more gives 20.
  if (a > 0 && speedChanging) {
    const int32_t o = std::min(Mul16(a, 655), 20);
    offset[0] += 2 * foundation::Random(o + 1) - o;
    offset[1] += 2 * foundation::Random(o + 1) - o;
  }
  // A frame of 500 ms or more ends the sway outright, even during a turn; it also keeps the factor
  // below from turning negative.
  if (dt >= kSwayRest) {
    for (int k = 0; k < 3; ++k) angles[k] = offset[k] = 0;
  } else if (still || steady) {
    for (int k = 0; k < 3; ++k) {
      // Scales by the time left: a 100 ms frame turns 50 into 40. Integer division cuts towards
      // zero, so small remainders vanish instead of lingering.
      angles[k] = angles[k] * (kSwayRest - dt) / kSwayRest;
      offset[k] = offset[k] * (kSwayRest - dt) / kSwayRest;
    }
  }
  for (size_t k = 0; k < 3; ++k) c.swayAngles[k] = static_cast<int32_t>(angles[k]);
  c.swayOffset = {static_cast<int32_t>(offset[0]), static_cast<int32_t>(offset[1]),
                  static_cast<int32_t>(offset[2])};
}

b3d::B3DScene* SectorScene(const Cockpit& c) {
  // The main type is checked first because the cast below is valid only for a sector.
  if (c.sectorSpace == nullptr || c.sectorSpace->mainType != space::kMainSector) return nullptr;
  return static_cast<const space::SectorObject*>(c.sectorSpace)->spaceScene;
}

// Page 61 cleared, with `text` on it when there is one.
void DrawMessagePage(CockpitManager& m, const char* text) {
  b3d::B3DEngine* e = m.env.b3d;
  if (e == nullptr || !TexturePageExists(m, kMessagePage)) return;
  // The messages, the camera message and the navigation map all draw on this one page, so each
  // drawing replaces the one before.
  b3d::B3D_TexRectFill(*e, kMessagePage, 0, 0, b3d::B3D_TexGetWidth(*e, kMessagePage),
                       b3d::B3D_TexGetHeight(*e, kMessagePage), kPageBackground);
  if (text != nullptr)
    b3d::B3D_TexTextBlock(*e, kMessagePage, text, m.hudFont, 2, 2, 0, kPageText, 1);
}

// Starts cut `cutId` on paths 1 to 3 for the panel's three bodies.
void StartPanelCut(CockpitManager& m, CockpitPanel& p, int32_t cutId) {
  b3d::B3DEngine* e = m.env.b3d;
  if (e == nullptr) return;
  for (int k = 0; k < kPanelSlots; ++k) {
    b3d::J3DCut* cut = b3d::J3D_GetCut(*e, cutId);
    b3d::B3DInst* inst = HudSlotInst(m, p.slots[static_cast<size_t>(k)]);
    // Path 0 is not used for panels, so a cut needs four paths to move all three bodies; a body
    // without a path simply gets no job.
    if (cut != nullptr && inst != nullptr && k + 1 < cut->pathCount)
      b3d::jobs::J3D_JobStart(*e, *inst, *cut, k + 1, 0, 0);
  }
}

void StopPanelJobs(CockpitManager& m, CockpitPanel& p) {
  for (HudSlot& s : p.slots) {
    if (b3d::B3DInst* inst = HudSlotInst(m, s)) b3d::jobs::J3D_JobStop(*m.env.b3d, *inst);
  }
}

// No body of the panel still plays its cut.
bool PanelFinished(const CockpitManager& m, const CockpitPanel& p) {
  for (const HudSlot& s : p.slots) {
    if (JobRunning(HudSlotInst(m, s))) return false;
  }
  return true;
}

void OpenPanel(CockpitManager& m, Cockpit& c, CockpitPanel& p) {
  // Only a closed panel starts its opening cut here. A call while it is opening or open leaves the
  // animation alone.
  if (p.state == kPanelClosed) {
    p.state = kPanelOpening;
    p.startTime = GameTime(m);
    StartPanelCut(m, p, kOpenCut);
    for (int k = 0; k < kPanelSlots; ++k)
      ShowHudSlotBody(m, c.scene, p.slots[static_cast<size_t>(k)], kPanelBodies[static_cast<size_t>(k)]);
  } else if (p.state == kPanelClosing) {
    // The closing cut plays on with the bodies still shown; StepPanel starts the opening cut when
    // it ends.
    p.state = kPanelReopening;
  }
  b3d::B3DEngine* e = m.env.b3d;
  for (HudSlot& s : p.slots) {
    b3d::B3DInst* inst = HudSlotInst(m, s);
    if (inst != nullptr && e->host.makeCollisionBox != nullptr)
      e->host.makeCollisionBox(e->host.user, *inst, 0);
  }
}

void ClosePanel(CockpitManager& m, CockpitPanel& p) {
  // A closed or closing panel is left alone, so repeated requests do not start the closing cut
  // over. A panel waiting to reopen goes back to closing.
  if (p.state != kPanelOpening && p.state != kPanelOpen && p.state != kPanelReopening) return;
  p.state = kPanelClosing;
  p.startTime = GameTime(m);
  StopPanelJobs(m, p);
  StartPanelCut(m, p, kCloseCut);
}

void RestartIdle(CockpitManager& m, CockpitPanel& p, int32_t now) {
  StartPanelCut(m, p, kIdleCut);
  p.state = kPanelOpen;
  p.startTime = now;
}

void HidePanel(CockpitManager& m, CockpitPanel& p) {
  p.state = kPanelClosed;
  for (HudSlot& s : p.slots) HideHudSlot(m, s);
}

// One frame of a panel's animation: the opening cut gives way to the idle
// cut, which plays again and again (for the message panel until its
// duration has passed since the idle cut last started), the closing cut
// hides the panel, and a panel opened again while it closed opens once the
// closing cut is over.
void StepPanel(CockpitManager& manager, CockpitPanel& p, bool timed) {
  const int32_t now = GameTime(manager);
  // Taken once before the switch, so a cut started below is first judged on the next call and the
  // panel makes at most one change of state per frame.
  const bool finished = PanelFinished(manager, p);
  switch (p.state) {
    case kPanelOpening:
      if (finished) RestartIdle(manager, p, now);
      break;
    case kPanelOpen:
      // A duration of 0 means no time limit. The limit is tested before the end of the cut, so an
      // expired message closes rather than idles again.
      if (timed && p.duration != 0 && foundation::TimeDiff(now, p.startTime) > p.duration) {
        ClosePanel(manager, p);
      } else if (finished) {
        RestartIdle(manager, p, now);
      }
      break;
    case kPanelClosing:
      if (finished) HidePanel(manager, p);
      break;
    case kPanelReopening:
      if (finished) {
        // The bodies were never hidden on this way round, so only their jobs need starting.
        StartPanelCut(manager, p, kOpenCut);
        p.state = kPanelOpening;
        p.startTime = now;
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Looks the stored id up in the engine and compares the result with the stored pointer, so a stale
// pointer is never followed. Callers get null for a missing engine, an empty slot or a freed
// instance.
b3d::B3DInst* HudSlotInst(const CockpitManager& manager, const HudSlot& slot) {
  if (manager.env.b3d == nullptr || slot.inst == nullptr) return nullptr;
  return b3d::B3D_FindObject(*manager.env.b3d, slot.instId) == slot.inst ? slot.inst : nullptr;
}

void ShowHudSlot(CockpitManager& manager, HudSlot& slot, b3d::B3DScene* scene) {
  b3d::B3DInst* inst = HudSlotInst(manager, slot);
  // Nothing to do when it already stands in this scene; a shown slot whose instance is in another
  // scene goes on and is added to the new one.
  if (slot.shown != 0 && inst != nullptr && inst->scene == scene) return;
  if (inst == nullptr || scene == nullptr) return;
  if (slot.body >= 0 && inst->bodyId != slot.body) b3d::B3D_InstSetBody(*manager.env.b3d, inst, slot.body);
  b3d::B3D_InstAddToScene(*manager.env.b3d, inst, scene);
  slot.shown = 1;
}

// Changing the body hides the old one first, because ShowHudSlot returns early for a slot already
// shown in the scene. The new body is remembered even if it cannot be shown yet.
void ShowHudSlotBody(CockpitManager& manager, b3d::B3DScene* scene, HudSlot& slot, int32_t body) {
  if (slot.shown != 0 && slot.body == body) return;
  if (slot.shown != 0) HideHudSlot(manager, slot);
  slot.body = body;
  ShowHudSlot(manager, slot, scene);
}

void HideHudSlot(CockpitManager& manager, HudSlot& slot) {
  if (slot.shown == 0) return;
  b3d::B3DInst* inst = HudSlotInst(manager, slot);
  // Taken out of the scene it is actually in, and only when it has no parent. The slot is marked
  // hidden even if the instance is gone.
  if (inst != nullptr && inst->scene != nullptr && inst->parent == nullptr)
    b3d::B3D_InstDeleteFromScene(*manager.env.b3d, inst, inst->scene);
  slot.shown = 0;
}

void UpdateCockpitBodies(CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = manager.env.b3d;
  if (e == nullptr || c.scene == nullptr || c.ownShip == nullptr || c.viewMode != kViewInside ||
      !InSector(c.ownShip)) {
    ClearCockpitBodies(manager, c);
    return;
  }
  const int32_t cutId = InteriorCut(manager, c);
  if (cutId < 0 || b3d::J3D_GetCut(*e, cutId) == nullptr || c.bodies.cockpitBodies == 0) {
    ClearCockpitBodies(manager, c);
    return;
  }
  if (c.bodies.slots == nullptr) BuildInterior(manager, c, cutId);
  // Building may have loaded other cuts, so the cut is looked up again rather than kept from the
  // check above.
  const b3d::J3DCut* cut = b3d::J3D_GetCut(*e, cutId);
  for (int32_t i = 0; cut != nullptr && i < c.bodies.count && i < cut->pathCount; ++i) {
    if (cut->paths[i].bodyId <= 0) continue;
    b3d::B3DInst* inst = HudSlotInst(manager, c.bodies.slots[i]);
    if (inst == nullptr) continue;
    // Shading below 1 removes the effect, so an earlier shade does not stay on the bodies.
    if (c.shading < 1) {
      b3d::B3D_InstSetOverrideEffect(inst, 0);
    } else {
      b3d::B3D_InstSetOverrideEffectPar(inst, kOverrideEffect, c.shading);
    }
  }
  // Without a clock the delay is 0, which neither adds turning sway nor lets the present sway
  // fade.
  CockpitSway(manager, c, manager.env.clock != nullptr ? manager.env.clock->frameDelay : 0);
}

void UpdateCockpitLights(CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = manager.env.b3d;
  if (e == nullptr) return;
  // Last frame's copies leave the scene before any early return, so none stays lit when the sector
  // is gone or its slot is not filled again.
  for (b3d::B3DInst* light : c.lights) {
    if (light != nullptr && light->scene != nullptr && light->parent == nullptr)
      b3d::B3D_InstDeleteFromScene(*e, light, light->scene);
  }
  b3d::B3DScene* sectorScene = SectorScene(c);
  if (sectorScene == nullptr || c.ownShip == nullptr || c.ownShip->inst == nullptr ||
      c.sectorCamera == nullptr || c.scene == nullptr)
    return;
  // Gathering comes before selecting, and both before the loop, which reads the chosen slots and
  // uses their numbers as indexes into the candidates.
  b3d::B3D_GatherSceneLights(*e, sectorScene, c.sectorCamera);
  b3d::B3D_SelectLights(*e, c.ownShip->inst);
  const b3d::B3DInst& ship = *c.ownShip->inst;
  for (int i = 0; i < b3d::kLightSlots && i < kCockpitLights; ++i) {
    const int32_t candidate = e->lightSlots[i].candidate;
    // A number outside the candidate table marks a slot with no light to copy.
    if (candidate < 0 || candidate >= b3d::kLightCandidates) continue;
    const b3d::B3DInst* from = e->lightCandidates[candidate];
    b3d::B3DInst* light = c.lights[static_cast<size_t>(i)];
    if (from == nullptr || light == nullptr || (from->flags & b3d::kInstSpotLight) != 0) continue;
    light->bodyId = -1;
    // The offset from the ship is turned into the ship's own axes, because the cockpit scene does
    // not turn with the ship in the sector.
    light->position = Into(ship.rotation, Sub(from->worldPosition, ship.position));
    // The copy keeps its other flags but loses flare and shadows, and takes the two notice bits
    // from the source, set or clear.
    light->flags = (light->flags & ~(kLightNoticeMask | b3d::kInstLensFlare | b3d::kInstShadows)) |
                   (from->flags & kLightNoticeMask);
    b3d::B3D_LightSetRange(*e, light, from->lightRange);
    b3d::B3D_LightSetAttenuation(*e, light, from->lightAttenuation[0], from->lightAttenuation[1],
                                 from->lightAttenuation[2]);
    b3d::B3D_LightSetColor(*e, light, from->lightColour[0], from->lightColour[1],
                           from->lightColour[2]);
    b3d::B3D_InstAddToScene(*e, light, c.scene);
  }
}

void UpdateCockpitGrid(CockpitManager& manager, Cockpit& c) {
  HudSlot& slot = c.grid.slot;
  b3d::B3DScene* scene = SectorScene(c);
  // The grid stands in the sector's scene, not the cockpit's, and only monitor 0 shows it.
  const bool here = c.ownShip != nullptr && c.monitorNumber == 0 && InSector(c.ownShip) &&
                    c.ownShip->container->subType != kEnclosedSector && scene != nullptr;
  if (!here || c.grid.flag == 0) {
    HideHudSlot(manager, slot);
    return;
  }
  if (b3d::B3DInst* inst = HudSlotInst(manager, slot)) {
    // Size, place and rotation are set again on each update, so the grid stays unturned at the
    // sector's origin whatever the ship does.
    b3d::B3D_InstSetSize(inst, kGridSize);
    inst->position = {};
    foundation::MatrixIdentity(inst->rotation);
  }
  ShowHudSlot(manager, slot, scene);
}

void UpdateCameraMessage(CockpitManager& manager, Cockpit& c) {
  HudSlot& slot = c.cameraMessage.slot;
  if (c.cameraMessage.shown == 0) {
    HideHudSlot(manager, slot);
    return;
  }
  ShowHudSlot(manager, slot, c.scene);
  if (b3d::B3DInst* inst = HudSlotInst(manager, slot)) {
    inst->position = {0, 0, kCameraMessageDepth};
    foundation::MatrixIdentity(inst->rotation);
    b3d::B3D_InstSetSize(inst, kCameraMessageSize);
  }
}

void UpdateMessagePanel(CockpitManager& manager, Cockpit& c) {
  CockpitPanel& p = c.messagePanel;
  // The first slot speaks for the whole panel: while it is hidden, the state does not advance.
  if (p.slots[0].shown != 0) StepPanel(manager, p, true);
}

// The navigation map steps as the message panel does without its
// duration, reopening too when it was opened again while closing (else it
// would stay in that state, shown, with the radar never drawn again).
void UpdateNavMapPanel(CockpitManager& manager, Cockpit& c) {
  CockpitPanel& p = c.navMapPanel;
  if (p.slots[0].shown == 0) return;
  StepPanel(manager, p, false);
  // Tested after the step, so the radar is drawn from the very frame the opening cut ends and
  // stops as soon as closing begins.
  if (c.ownShip != nullptr && p.state == kPanelOpen) DrawRadar(manager, c, kMessagePage);
}

void SetCameraMessage(CockpitManager& manager, Cockpit& c, const char* text) {
  CameraMessageElement& e = c.cameraMessage;
  if (text == nullptr) {
    e.shown = 0;
    e.word = 0;
    HideHudSlot(manager, e.slot);
    return;
  }
  // Only marks the message as shown; its body appears at the next UpdateCameraMessage, whereas a
  // null text hides it at once.
  e.shown = 1;
  DrawMessagePage(manager, text);
}

void DisplayMessage(CockpitManager& manager, Cockpit& c, const char* text) {
  CockpitPanel& p = c.messagePanel;
  // For a panel already open this restarts the 20 seconds, since OpenPanel does not touch its
  // start time.
  p.startTime = GameTime(manager);
  p.duration = kDefaultMessageMs;
  if (text == nullptr) {
    ClosePanel(manager, p);
    return;
  }
  OpenPanel(manager, c, p);
  // Drawn at once whatever the panel's state, so new text can appear while an earlier closing cut
  // is still playing.
  DrawMessagePage(manager, text);
}

void OpenNavMap(CockpitManager& manager, Cockpit& c, int32_t open) {
  CockpitPanel& p = c.navMapPanel;
  if (open == 0) {
    ClosePanel(manager, p);
    return;
  }
  OpenPanel(manager, c, p);
  // Clears the last message or map from the shared page, as the radar is not drawn until the
  // opening cut is over.
  DrawMessagePage(manager, nullptr);
}

void SetGrid(CockpitManager& manager, Cockpit& c, int32_t on) {
  c.grid.flag = on;
  // Switching off takes effect at once; switching on waits for UpdateCockpitGrid, which also
  // checks the sector and the monitor.
  if (on == 0) HideHudSlot(manager, c.grid.slot);
}

}  // namespace cockpit
