#pragma once
// The frame: what the run loop calls in each run and each frame (clock,
// messages, the engines' updates, the simulation step, the render, the
// overlay and the flip, the keys), connected to the world's engines.

#include "game/world.h"
#include "shell/game_main.h"

namespace gfx2d {
struct Ebm;
}

namespace game {

// Fills the run context's description and every hook of the run loop.
void ConnectRunLoop(GameWorld& w, const shell::StartOptions& options);

// The run's cockpit manager: made at a new run's start and by a load.
void CreateCockpits();
// What every run's cockpit manager is made with.
cockpit::CockpitEnv CockpitEnvironment();

// The overlay's panel page (the debug overlay's scene service).
gfx2d::Ebm* OverlayPanel(void*);

}  // namespace game
