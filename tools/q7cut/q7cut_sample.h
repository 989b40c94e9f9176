#pragma once
// The sample game's cuts and the example cut the command writes in both
// forms.
#include <cstdint>
#include <utility>
#include <vector>

#include "q7cut.h"

namespace q7cut {

// By cut number: 1 a camera path (target, roll, field of view), 2 a light
// path with body 2500 and colour keys, 3 the station (body 2) turning on
// TCB keys with a note track, 749 the galaxy map of the sample's two
// sectors (labels, connections and name-plate places).
std::vector<std::pair<int32_t, Cut>> SampleCuts();
// A cut with a path of every kind, notes, constraints and an embedded body
// (binary bytes for the binary form, body text for the text form).
Cut ExampleCut();

}  // namespace q7cut
