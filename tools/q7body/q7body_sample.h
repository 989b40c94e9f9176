#pragma once
// The sample game's bodies, by body number: a ship with a cockpit and two
// laser mounts (direction markers) and engine light dots, whose material
// table gives it a textured hull, bump-mapped plates with an environment
// sub-material, a translucent canopy and an additive engine glow; a
// station, a planet, an asteroid, a gate, a two-bone skinned banner (6),
// the light dot 89, the dust 135 and the ray 195. Their textures are drawn
// by picturemaker ("tex/true/<n>.jpg").
#include <cstdint>
#include <utility>
#include <vector>

#include "q7body.h"

namespace q7body {

std::vector<std::pair<int32_t, Body>> SampleBodies();

}  // namespace q7body
