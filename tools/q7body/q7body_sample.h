#pragma once
// The sample game's bodies, by body number: a ship with a cockpit and two
// laser mounts (direction markers) and engine light dots, whose material
// table gives it a textured hull, bump-mapped plates with an environment
// sub-material, a translucent canopy and an additive engine glow; a
// station, a planet, an asteroid, a gate, a two-bone skinned banner (6),
// the sign 7 that shows texture page 67, the group body 9 whose members
// are the objects running cut paths named "orbit a" and "orbit b" (cut 4),
// the light dot 89, the dock's beacon 91, the guide
// lights 30, 214 and 265, the docking slot 535, the dust 135,
// the ray 195 of the lens flares' occlusion test (a thin solid along +z
// from 0 to 1.0) and the lens flares' sprites 548, 550, 720, 740, 752, 753
// and 766 (squares of the additive records 123-129); the galaxy map's
// sector label 270, gate connection 551 and name plates 963 to 971 (rows 3
// to 11 of texture page 340). Their textures are
// drawn by picturemaker ("tex/true/<n>.jpg").
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "q7body.h"

namespace q7body {

std::vector<std::pair<int32_t, Body>> SampleBodies();

// A glyph body of 3D text from a character's pixels (rows from the top,
// '#' lit, all of one length): every run of lit pixels, merged with the
// same run in the rows below it, becomes a slab 2 * `depth` thick. The
// rows fill y from 1.0 (top) down to -1.0 and the image is centred on
// x = 0, so pixels are 2.0 / rows wide. A character without lit pixels
// gets one empty triangle (body files hold at least one face).
inline constexpr int32_t kGlyphMaterial = 17;  // self-lit gold
Body GlyphBody(const std::vector<std::string>& rows, int32_t material, double depth = 0.12);

}  // namespace q7body
