#pragma once
// The table rows of every engine of the game's machine, each written at
// its engine's start-up step, so that every engine takes its fixed row:
// saved games store the row numbers. Row 1 is the machine's own.

#include <cstdint>

#include "cockpit/cockpit_engine.h"
#include "script/timer_engine.h"
#include "script/vm.h"
#include "shell/movie_engine.h"
#include "shell/p_engine.h"
#include "shell/sfx.h"
#include "shell/shell_engines.h"
#include "shell/speech.h"
#include "space/galaxy/galaxy.h"
#include "space/space_engine.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace game {

// The fixed rows, in start-up order; saved games store these numbers.
inline constexpr int32_t kB3DRow = 2, kPRow = 3, kTIRow = 4, kSFXRow = 5, kMOVRow = 6,
                         kGSRow = 7, kSARow = 8, kQ7Row = 9, kINSRow = 10, kSPRow = 11;

// Each start-up step writes its engine's row into the game's machine as
// soon as the engine exists; the row must come out at its fixed number,
// which every function checks (false: the row is out of place, or the
// engine could not be made). A row out of place would make every saved
// game name the wrong engines, so start-up ends the program then.
// The 3D engine writes its row itself when it is made (B3D_Create); true
// when that row is row 2 of `vm`.
bool B3DRowInPlace(script::ScriptVM* vm);                                     // step 14
bool RegisterProgramRow(script::ScriptVM* vm, shell::PState& program);        // step 18
// Without a timer engine an empty row keeps the place.
bool RegisterTimerRow(script::ScriptVM* vm, script::TimerEngine* timers);     // step 19
// The sound-effect engine registers itself from the setup into `*sfx`
// (null when it cannot be made).
bool RegisterSfxRow(script::ScriptVM* vm, shell::SfxSetup& setup, shell::SfxState** sfx);  // 20
// The movie engine likewise into `*movies`; when it cannot be made an
// empty row keeps the place.
bool RegisterMovieRow(script::ScriptVM* vm, shell::MovieSetup& setup,
                      shell::MovieState** movies);                            // step 22
bool RegisterGalaxyRow(script::ScriptVM* vm, space::Galaxy& galaxy);          // step 27
bool RegisterSpaceRow(script::ScriptVM* vm, space::SAState& state);           // step 27
bool RegisterQ7Row(script::ScriptVM* vm, shell::Q7Row& q7);                   // step 29
// The cockpit engine works on the run's manager, which `manager` points at
// (null between runs).
bool RegisterCockpitRow(script::ScriptVM* vm, cockpit::CockpitManager** manager);  // step 30
bool RegisterSpeechRow(script::ScriptVM* vm, shell::SpState& speech);         // step 31

// Points movie frames of connected nodes at the 3D engine's texture table.
void UseB3DTextures(shell::MovieTargets& targets);

// After the display was reset: the 3D engine gets its target surface again
// (null while there is no start-up surface) with the centre values of
// `width`, then every object of the space state's list sets up its
// collision models and, in a second pass, its body sounds.
void ReattachAfterVideoReset(space::SAState& state, gfx2d::Ebm* surface, int32_t width);

}  // namespace game
