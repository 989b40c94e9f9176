#pragma once
// The sample game's bodies, by body number: a ship with a cockpit and two
// laser mounts (direction markers) and engine glows (light dots), a
// station, a planet, an asteroid, a gate, the light dot 89, the dust 135
// and the ray 195.
#include <cstdint>
#include <utility>
#include <vector>

#include "q7body.h"

namespace q7body {

std::vector<std::pair<int32_t, Body>> SampleBodies();

}  // namespace q7body
