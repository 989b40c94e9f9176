#pragma once
// The services each engine gets from the game main: what an engine calls
// that belongs to another engine or to a device. Each Connect routine runs
// at its engine's start-up step and fills that engine's service slots from
// the world; a later engine fills its own slots here when it arrives.

#include "b3d/b3d_engine.h"
#include "render/render_device.h"
#include "game/world.h"
#include "shell/launcher.h"

namespace game {

// Pass-throughs that several engines and the frame share; each does
// nothing while its engine does not exist.
void InterruptMovies();
void SfxUpdate();
void MovUpdate();
// The timers' frame step advances the clocks; without the engine the
// clock steps alone.
void UpdateClock();
// The program engine's background step before its scheduler pass.
void Background();

// Step 14: what the 3D engine is built on: the game's machine, packed
// tables when the run flags ask for them, and the sound engine's channels
// for the looping sounds of instances.
b3d::B3DHost B3DHostOf(GameWorld& w);
// What the render back end reads from the world: the material records its
// override effects rewrite, the collision library's kilobytes for the
// statistics line, the screen's aspect.
void ConnectRenderHost(render::RenderHost& render, GameWorld& w);
// The 3D frame's workers the game supplies (the sound listener).
const b3d::FrameWorkers& GameFrameWorkers();

// Step 15: the window procedure's input hooks, and the movies' interrupt
// when the window loses the focus.
void ConnectInput();
// Step 18: what the program engine calls (exit, 3D reset, background
// steps, full-screen and loading-screen pictures).
void ConnectProgramEngine(GameWorld& w);
// Step 19: the program engine flushes the timers' waits at a location
// change.
void ConnectTimers(GameWorld& w);
// Step 20: the sound-effect engine's devices and the movie volume it sets.
void ConnectSoundEffects(GameWorld& w, shell::SfxSetup& setup);
// Step 21: the start-up screen's fonts and display, and the debug overlay.
void ConnectStartupScreen(GameWorld& w);
void ConnectDebugOverlay(GameWorld& w);
// Step 22: the movie engine's media, targets and language, and what the
// program engine asks of the movies.
void ConnectMovies(GameWorld& w, shell::MovieSetup& setup);
// Step 29: what the Q7_ engine hands on (movies, the saved-game list, the
// logo letterbox, the debug lines).
void ConnectQ7Engine(GameWorld& w);
// The launcher's device rebuild (after a lost device, or a file chooser of
// the main window) on the world's screen, 3D engine, sound and input.
void ConnectDeviceRebuild(GameWorld& w);
// The texture registry draws on the game screen's bitmaps: device textures
// on the display, memory bitmaps on the headless screen. Again after every
// display reset, which may change the one for the other.
void ConnectTextureRegistry(GameWorld& w);

// What the space engine's objects and type tables take from the 3D
// engine's bodies: their bodies, collision models, sizes, docking points
// and mounts.
void ConnectSpaceBodies(GameWorld& w);

}  // namespace game
