#pragma once
// The table rows of the engines above the game shell (3D engine, galaxy,
// space simulation, cockpits) and of the shell's own (timers, sound
// effects, movies), so that every engine takes its fixed row: saved games
// store the row numbers.

#include <cstdint>

#include "cockpit/cockpit_engine.h"
#include "script/timer_engine.h"
#include "script/vm.h"
#include "shell/movie_engine.h"
#include "shell/p_engine.h"
#include "shell/sfx.h"
#include "shell/shell_engines.h"
#include "shell/speech.h"
#include "space/galaxy.h"
#include "space/space_engine.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace game {

int32_t RegisterGalaxyEngine(script::ScriptVM* vm, space::Galaxy& galaxy);
int32_t RegisterSpaceEngine(script::ScriptVM* vm, space::SAState& state);
// The cockpit engine works on the run's manager, which `manager` points at
// (null between runs).
int32_t RegisterCockpitEngine(script::ScriptVM* vm, cockpit::CockpitManager** manager);
// A row for an engine that is not built yet: no natives, so scripts that
// name them do not resolve, and the rows after it keep their numbers.
int32_t RegisterAbsentEngine(script::ScriptVM* vm);

// Everything whose row start-up writes, in start-up order.
struct EngineRowOwners {
  shell::PState* program = nullptr;
  script::TimerEngine* timers = nullptr;  // null: an empty row keeps the place
  // The sound-effect engine registers itself from this setup into `*sfx`;
  // without a setup an empty row keeps the place.
  shell::SfxSetup* sfxSetup = nullptr;
  shell::SfxState** sfx = nullptr;
  space::Galaxy* galaxy = nullptr;
  space::SAState* space = nullptr;
  shell::Q7Row* q7 = nullptr;  // its context holds the Game
  cockpit::CockpitManager** cockpits = nullptr;
  shell::SpState* speech = nullptr;
  // The movie engine registers itself from this setup into `*movies`;
  // without a setup, or when it cannot be made, an empty row keeps the
  // place.
  shell::MovieSetup* movieSetup = nullptr;
  shell::MovieState** movies = nullptr;
};

// Points movie frames of connected nodes at the 3D engine's texture table.
void UseB3DTextures(shell::MovieTargets& targets);

// Writes rows 3 to 11 of a machine whose row 2 the 3D engine took when it
// was made (row 1 is the machine's own engine): P_ 3, TI_ 4, SFX_ 5, MOV_ 6, GS_ 7, SA_ 8, Q7_ 9, INS_ 10, SP_ 11;
// each owner receives its index. False when the 3D engine is not in row 2,
// a row did not get its number
// or the sound-effect engine could not be made (`*sfx` then null; no row
// after it is written).
bool RegisterEngineRows(script::ScriptVM* vm, const EngineRowOwners& owners);

// After the display was reset: the 3D engine gets its target surface again
// (null while there is no start-up surface) with the centre values of
// `width`, then every object of the space state's list sets up its
// collision models and, in a second pass, its body sounds.
void ReattachAfterVideoReset(space::SAState& state, gfx2d::Ebm* surface, int32_t width);

}  // namespace game
