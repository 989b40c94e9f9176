/*
 * Stores light properties, collects the lights that matter to a camera and ranks them for one
 * instance at a time. B3D_GatherSceneLights fills the engine's candidate list, and
 * B3D_SelectLights then scores that list with LightScore and writes the winners into the light
 * slots. A slot holds an index into the candidate list, so gathering must come before selecting,
 * and a new gathering makes earlier slots stale. Both steps read world positions, which must be up
 * to date by then.
 */
#include "b3d/scene/light_select.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "b3d/scene/tree_walk.h"
#include "foundation/list.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;

bool Positional(const B3DInst& light) {
  return (light.flags & (kInstSpotLight | kInstPointLight)) != 0;
}

// Differences are taken in 64 bits, because two 32-bit coordinates can lie further apart than 32
// bits hold.
int64_t Chebyshev(const foundation::Vector3& a, const foundation::Vector3& b) {
  return std::max({std::llabs(int64_t{a.x} - b.x), std::llabs(int64_t{a.y} - b.y),
                   std::llabs(int64_t{a.z} - b.z)});
}

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void Resend(B3DEngine& engine, B3DInst& light) {
  if (light.deviceData != nullptr) engine.backend->updateLight(engine, light);
}

bool IsLight(const B3DInst* object) {
  return object != nullptr && (object->flags & kInstLight) != 0;
}

// A light within reach of a camera at `eye`. A point or spot light without
// a positive range reaches nothing; one at the camera is in reach.
bool InReach(const B3DInst& light, const foundation::Vector3& eye) {
  if (!Positional(light)) return true;
  const int64_t range = light.lightRange.value();
  if (range <= 0) return false;
  const int64_t h = Chebyshev(light.worldPosition, eye);
  // This test also catches a distance of 0, which would otherwise divide by zero below.
  if (h < range) return true;
  // Range over distance in 16.16 must exceed 6553, about a tenth. With range 100, a distance of
  // 900 gives 7281 and is kept, while 1,000 gives exactly 6553 and is out.
  return range * 65536 / h > 6553;
}

}  // namespace

void B3D_LightSetColor(B3DEngine& engine, B3DInst* light, int32_t red, int32_t green,
                       int32_t blue) {
  if (!IsLight(light)) return;
  light->lightColour[0] = static_cast<int16_t>(red);
  light->lightColour[1] = static_cast<int16_t>(green);
  light->lightColour[2] = static_cast<int16_t>(blue);
  Resend(engine, *light);
}

void B3D_LightSetRange(B3DEngine& engine, B3DInst* light, foundation::Units range) {
  if (!IsLight(light)) return;
  light->lightRange = range;
  Resend(engine, *light);
}

void B3D_LightSetAttenuation(B3DEngine& engine, B3DInst* light, int32_t a0, int32_t a1,
                             int32_t a2) {
  if (!IsLight(light)) return;
  light->lightAttenuation[0] = a0;
  light->lightAttenuation[1] = a1;
  light->lightAttenuation[2] = a2;
  Resend(engine, *light);
}

void B3D_LightSetParameters(B3DEngine& engine, B3DInst* light, int32_t type) {
  if (!IsLight(light)) return;
  if (type >= 0 && type < kLightTypeCount) {
    const LightType& t = engine.lightTypes[static_cast<size_t>(type)];
    if (t.kind == 1) light->flags |= kLightTopPriority;
    if (t.kind == 2) light->flags |= kInstPointLight;
    if (t.kind == 3) light->flags |= kInstSpotLight;
    if (t.values[1] > 0) {
      light->flags |= kInstShadows;
      light->shadowRange = foundation::Fixed::Raw(t.values[1]);
    }
    if (t.values[0] > 0) light->flags |= kLightTypeValue;
  }
  Resend(engine, *light);
}

void B3D_GatherSceneLights(B3DEngine& engine, const B3DScene* scene, const B3DCamera* camera) {
  int count = 0;
  // The list is emptied before the null check, so a call without scene or camera leaves no
  // candidates from an earlier one.
  engine.lightCandidates[0] = nullptr;
  if (scene == nullptr || camera == nullptr) return;
  const foundation::Vector3 eye = camera->worldPosition;
  // The scene's own lights come first, then its objects' child lights: one
  // walk gathers both, keeping the first children's lights aside.
  B3DInst* childLights[kMaxLightCandidates];
  int childCount = 0;
  auto inReach = [&eye](const ListNode* n) {
    auto* object = reinterpret_cast<B3DInst*>(const_cast<ListNode*>(n));
    return IsLight(object) && InReach(*object, eye) ? object : nullptr;
  };
  // Counts along with the walk just to feed the hint call; it has no part in choosing lights.
  size_t at = 0;
  for (const ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
    FetchInstHint<0>(*scene, at + kInstAhead);
    if (count < kMaxLightCandidates)
      if (B3DInst* light = inReach(n)) engine.lightCandidates[count++] = light;
    const auto* top = reinterpret_cast<const B3DInst*>(n);
    for (const ListNode* c = top->children.head(); !ListHead::isEnd(c); c = c->next) {
      // A full child list does not end the walk, since top-level lights further on still take
      // precedence.
      if (childCount < kMaxLightCandidates)
        if (B3DInst* light = inReach(c)) childLights[childCount++] = light;
    }
  }
  for (int i = 0; i < childCount && count < kMaxLightCandidates; ++i)
    engine.lightCandidates[count++] = childLights[i];
  // The count stops at kLightCandidates - 1, which leaves an entry for the closing null.
  engine.lightCandidates[count] = nullptr;
}

void B3D_ResetLightSlots(B3DEngine& engine) {
  for (LightSlot& s : engine.lightSlots) s = {-1, 0};
}

int32_t LightScore(const B3DInst& light, const B3DInst& inst) {
  int64_t b = int64_t{light.lightColour[0]} + light.lightColour[1] + light.lightColour[2];
  const bool spot = (light.flags & kInstSpotLight) != 0;
  if (light.flags & kLightTopPriority) {
    // 768 is more than the 765 of three full channels. A top priority light also skips the range
    // and distance terms.
    b += 768;
  } else if ((inst.flags2 & kInst2GroupInstance) || Positional(light)) {
    // A light without a positive range lights nothing rather than
    // dividing by it.
    const int64_t range = light.lightRange.value();
    if (range <= 0) return -1;
    int64_t h = Chebyshev(inst.worldPosition, light.worldPosition);
    // Distance runs to the edge of an ordinary instance but to the centre of a group instance.
    // Inside the instance it is 0, so the light keeps its whole colour.
    if (!(inst.flags2 & kInst2GroupInstance)) h = std::max<int64_t>(0, h - inst.size.value());
    // The score falls in a straight line and reaches 0 at twice the range. With a colour sum of
    // 300, range 10,000, distance 100 and size 10, the loss is 300 x 90 / 20,000 = 1 and the score
    // is 299.
    b -= b * h / (2 * range);
  } else {
    return -1;
  }
  if (spot && b > 0) {
    const int64_t d[3] = {int64_t{inst.worldPosition.x} - light.worldPosition.x,
                          int64_t{inst.worldPosition.y} - light.worldPosition.y,
                          int64_t{inst.worldPosition.z} - light.worldPosition.z};
    const int64_t reach = std::max({std::llabs(d[0]), std::llabs(d[1]), std::llabs(d[2])});
    // Within 16 sizes of the spot its direction is not considered.
    if (reach > 16 * int64_t{inst.size.value()}) {
      const foundation::Matrix3& r = light.worldRotation;
      // This is the offset along the third row of the light's rotation. It is negative for an
      // instance behind the spot, and the score then cannot be positive, so the spot gets no slot.
      const int64_t dot = (d[0] * r[6] + d[1] * r[7] + d[2] * r[8]) >> 16;
      b = (b * dot + 0x8000) >> 16;
    }
  }
  return Sat32(b);
}

void B3D_SelectLights(B3DEngine& engine, const B3DInst* inst) {
  B3D_ResetLightSlots(engine);
  if (inst == nullptr) return;
  const int slots = std::clamp(engine.lightSlotCount, 0, kLightSlots);
  // With no slots the search below would find none free and go on to fill slot 0.
  if (slots == 0) return;
  // Starting at 0 keeps out lights that score 0 or less.
  int32_t threshold = 0;
  for (int i = 0; i < kMaxLightCandidates && engine.lightCandidates[i] != nullptr; ++i) {
    const int32_t b = LightScore(*engine.lightCandidates[i], *inst);
    if (b <= threshold) continue;
    int target = -1;
    for (int s = 0; s < slots && target < 0; ++s)
      if (engine.lightSlots[s].candidate < 0) target = s;
    if (target < 0) {
      int lowest = 0;
      for (int s = 1; s < slots; ++s)
        if (engine.lightSlots[s].score < engine.lightSlots[lowest].score) lowest = s;
      // A tie keeps the light already in the slot, so earlier candidates win over later equals.
      if (engine.lightSlots[lowest].score < b) {
        target = lowest;
      } else {
        // Scores in the slots only rise during this call, so later candidates at or below this one
        // can be skipped without searching the slots again.
        threshold = engine.lightSlots[lowest].score;
      }
    }
    if (target >= 0) engine.lightSlots[target] = {i, b};
  }
}

}  // namespace b3d
