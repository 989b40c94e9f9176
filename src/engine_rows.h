#pragma once
// The table rows of the engines above the game shell (3D engine, galaxy,
// space simulation, cockpits) and of the engines not built yet (timers,
// sound effects, movies), so that every engine takes its fixed row: saved
// games store the row numbers.

#include <cstdint>

#include "cockpit/cockpit_engine.h"
#include "script/vm.h"
#include "space/galaxy.h"
#include "space/space_engine.h"

namespace game {

int32_t RegisterB3DEngine(script::ScriptVM* vm);
int32_t RegisterGalaxyEngine(script::ScriptVM* vm, space::Galaxy& galaxy);
int32_t RegisterSpaceEngine(script::ScriptVM* vm, space::SAState& state);
// The cockpit engine works on the run's manager, which `manager` points at
// (null between runs).
int32_t RegisterCockpitEngine(script::ScriptVM* vm, cockpit::CockpitManager** manager);
// A row for an engine that is not built yet: no natives, so scripts that
// name them do not resolve, and the rows after it keep their numbers.
int32_t RegisterAbsentEngine(script::ScriptVM* vm);

}  // namespace game
