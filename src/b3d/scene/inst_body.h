#pragma once
// Giving instances their bodies: size, sound, name, group behaviour,
// animated materials, collision boxes and the light-dot children that a
// body's marker parts ask for; and the one-shot texture animations of
// instances and cameras.

#include <cstdint>

#include "b3d/records.h"

namespace b3d {

struct B3DEngine;

inline constexpr int32_t kDefaultMarkerBody = 89;
inline constexpr int kMaxMaterialAnims = 20;
// The flags of a light-dot child: drawn flat toward the screen, rolled to
// its centre, following the parent's size.
inline constexpr uint32_t kMarkerChildFlags = 0x4840;

// 1, or 0 when the body cannot be loaded (the instance is unchanged then).
int B3D_InstSetBody(B3DEngine& engine, B3DInst* inst, int32_t body);
// 1; animation 0 (or a number the table lacks) frees the instance's
// animation.
int B3D_InstSetTexAnim(B3DEngine& engine, B3DInst* inst, int32_t animation, int32_t value);
void B3D_CameraSetCausticAnim(B3DEngine& engine, int32_t animation, B3DCamera* camera);

}  // namespace b3d
