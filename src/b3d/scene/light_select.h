#pragma once
// Lights and the choice of the few the device turns on: the light
// properties scripts and engines set (colour, range, attenuation, light
// type), the candidates of a camera (the scene's lights that may reach what
// it sees) and, per submitted instance, the ranking of the candidates into
// the engine's light slots, which the back end then turns on.
//
// Colours are 0..255 per channel, ranges world units and attenuations
// 16.16 as the device light reads them. Every call accepts null records and does
// nothing with them. Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Light flags.
inline constexpr uint32_t kLightTopPriority = 0x800000;
inline constexpr uint32_t kLightTypeValue = 0x80000;
// The most candidates a camera gathers.
inline constexpr int kMaxLightCandidates = kLightCandidates - 1;

// Each stores its values and sends the light again when it has device
// data.
void B3D_LightSetColor(B3DEngine& engine, B3DInst* light, int32_t red, int32_t green, int32_t blue);
void B3D_LightSetRange(B3DEngine& engine, B3DInst* light, foundation::Units range);
void B3D_LightSetAttenuation(B3DEngine& engine, B3DInst* light, int32_t a0, int32_t a1, int32_t a2);
// ORs the flags of light type 0..999 into the light (kind 1 top priority,
// 2 point, 3 spot; a positive second value is its shadow range and casts
// shadows; a positive first value kLightTypeValue). Flags are only added;
// other numbers add none. The light is sent again either way.
void B3D_LightSetParameters(B3DEngine& engine, B3DInst* light, int32_t type);

// The lights of `scene` that may light what `camera` sees: its top-level
// objects in list order, then the direct children of each; directional
// lights always, point and spot lights of positive range within about ten
// ranges of the camera. At most kMaxLightCandidates, ended with null.
void B3D_GatherSceneLights(B3DEngine& engine, const B3DScene* scene, const B3DCamera* camera);
// Ranks the candidates for `inst` into the light slots.
void B3D_SelectLights(B3DEngine& engine, const B3DInst* inst);
// Every slot free (candidate -1, score 0).
void B3D_ResetLightSlots(B3DEngine& engine);

// The score of light `light` for instance `inst` (negative: not worth a
// slot).
int32_t LightScore(const B3DInst& light, const B3DInst& inst);

}  // namespace b3d
