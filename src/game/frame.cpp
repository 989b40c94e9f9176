/*
 * Gives the run loop its hooks into the world's engines. ConnectRunLoop stores the functions in
 * the run context, and the loop calls them back with the world reached through World().
 * CreateCockpits makes the cockpit manager that RenderFrame updates, ControlledShip reads and
 * ShipControls passes on, until EndRun frees it. Present closes a frame with the overlay, the
 * flip, the headless pacing and the input script's step.
 */
#include "game/frame.h"

#include "space/objects/containers.h"
#include "space/motion/flight.h"
#include "space/step/sector_step.h"

#include <cstdio>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "cockpit/ship_controls.h"
#include "devices/force_feedback.h"
#include "devices/input.h"
#include "devices/input_hooks.h"
#include "devices/key_codes.h"
#include "foundation/clock.h"
#include "foundation/window_proc.h"
#include "game/engine_rows.h"
#include "game/engine_services.h"
#include "game/input_script.h"
#include "game/saved_game_chunks.h"
#include "gfx2d/blit.h"
#include "foundation/config.h"
#include "script/call.h"
#include "script/textdb.h"
#include "script/task.h"
#include "shell/sound_table.h"

namespace game {

namespace {

using foundation::GeneralConfig;

constexpr int kHeadlessFrameMs = 16;  // the stand-in screen's flip keeps about 60 frames a second

// Draws the overlay first and then stretches its panel page over the picture about to be flipped.
// A screen without a back buffer gets the panel on its video bitmap instead.
void DrawOverlay() {
  GameWorld& w = World();
  if (w.screen == nullptr || w.config == nullptr) return;
  shell::DrawDebugOverlay(w.overlay);
  gfx2d::ScreenSystem& screens = GameScreenSystem(*w.screen);
  gfx2d::Screen* screen = screens.screen;
  if (screen == nullptr) return;
  gfx2d::Ebm* back = screen->backBufferEbm != nullptr ? screen->backBufferEbm : screen->videoEbm;
  shell::StretchOverlayPanel(*screens.blitter, *w.config, w.overlayPanel, back);
}

// Ends the frame on the screen; the headless screen is paced like a
// display's vertical blank.
void Present(int capture) {
  GameWorld& w = World();
  if (w.screen != nullptr) {
    // A captured frame skips the overlay, so the debug panel stays out of the screenshot. If a
    // capture is asked for without a config, the frame is flipped plainly, also without the
    // overlay.
    if (capture != 0 && w.config != nullptr) {
      w.screenshots.captureFolder = w.config->captureFolder;
      FlipGameScreenWithScreenshot(*w.screen, w.screenshots, w.config->clock);
    } else {
      if (capture == 0) DrawOverlay();
      FlipGameScreen(*w.screen);
    }
  }
  // The sleep is a fixed 16 ms on top of the frame's own work, so 5 ms of work makes a frame of
  // about 21 ms. Without any screen it still applies, which keeps the loop from spinning.
  if (w.screen == nullptr || GameScreenHeadless(*w.screen) != 0) foundation::SleepMs(kHeadlessFrameMs);
  InputScriptFrame();
}

// Gives 0 when there is no input state.
uint16_t NextKey() {
  devices::InputState* input = devices::TheInputState();
  return input != nullptr ? devices::InputGetChar(*input) : 0;
}

// Without an input state the loop receives the structure's default values.
shell::PointerInput Pointer() {
  shell::PointerInput p;
  if (devices::InputState* input = devices::TheInputState()) {
    p.leftHeld = input->leftHeld;
    p.rightHeld = input->rightHeld;
    p.middleHeld = input->middleHeld;
    p.dx = input->mouseDx;
    p.dy = input->mouseDy;
    p.wheel = input->wheel;
  }
  return p;
}

// What a run leaves behind, after its "Stop": the overlay's scene, the
// effects, the samples the sound-effect table loaded, the space objects and
// the cockpit manager.
void EndRun() {
  GameWorld& w = World();
  InputScriptRunEnded();
  shell::FreeDebugOverlay(w.overlay);
  space::FreeAllEffects();
  // The effect engine may already be gone, while the calls around this one do not depend on it.
  if (w.sfx != nullptr) shell::ReleaseTableSounds(*w.sfx);
  space::SA_FreeAllObjects(w.space);
  if (w.cockpits != nullptr) {
    // The manager's free is given the script machine's heap, or null when the machine no longer
    // exists.
    cockpit::CockpitManagerFree(*w.cockpits, w.vm != nullptr ? &w.vm->heap : nullptr);
    // A null pointer makes RenderFrame and ControlledShip behave as if there were no cockpits
    // until CreateCockpits runs again.
    w.cockpits = nullptr;
  }
}

void RenderFrame() {
  GameWorld& w = World();
  // Effects and cockpits are updated before the 3D engine draws, so the picture shows their state
  // of this frame.
  space::UpdateEffects();
  if (w.cockpits != nullptr) cockpit::UpdateCockpits(*w.cockpits);
  b3d::B3D_RenderFrame();
}

// The unpaused part of the frame: the cut-animation jobs, the sectors'
// step, and the dead objects of every sector removed.
void StepSimulation() {
  GameWorld& w = World();
  b3d::J3D_UpdateJobs();
  space::SA_StepAllSectors(w.space);
  // The purge waits until all sectors have stepped, so that no dead object is removed while a
  // sector is still being stepped.
  space::SA_PurgeAllDead(w.space);
}

// The game script class that hears the ship controls' input codes.
constexpr int32_t kStoryScriptClass = 2100;

// Builds the control environment anew on each call, so it follows the current config, cockpit
// manager and input settings. The callbacks capture nothing and get the world back through
// env.user.
void ShipControls(void* ship, int32_t key, int32_t flag) {
  GameWorld& w = World();
  cockpit::ShipControlEnv env;
  env.config = w.config;
  env.manager = w.cockpits;
  env.space = &w.space;
  env.user = &w;
  devices::InputState* input = devices::TheInputState();
  // Without an input state the sensitivity keeps the environment's default.
  if (input != nullptr) env.sensitivity = input->settings.joySensitivity;
  env.sendInput = [](void* user, int32_t code) {
    shell::Q7_CallInput(static_cast<GameWorld*>(user)->run, code);
  };
  env.checkEquipment = [](void* user, int32_t n) {
    return shell::Q7_CallCheckEquipment(static_cast<GameWorld*>(user)->run, n);
  };
  env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
    auto* world = static_cast<GameWorld*>(user);
    // A negative count is refused because the cast to size_t below would turn -1 into an enormous
    // span length.
    if (world->vm == nullptr || count < 0) return;
    script::CallScriptFunction(world->vm, kINSRow, kStoryScriptClass, 0, name, script::kResultInt,
                               std::span<const int32_t>(args, static_cast<size_t>(count)));
  };
  env.setForce = [](void*, int32_t x, int32_t y) {
    if (devices::InputState* in = devices::TheInputState()) devices::InputSetForce(*in, 0, x, y);
  };
  // This is a copy of the input state, neutral when there is none, so the controls still handle
  // the key and flag they were given. Being a copy, it needs the step after the call to carry a
  // dropped throttle bit back to the real input; that step can clear the bit but does not set it.
  cockpit::ShipInput in = input != nullptr ? cockpit::ReadShipInput(*input) : cockpit::ShipInput{};
  cockpit::HandleShipControls(env, in, static_cast<space::SpaceObject*>(ship), key, flag);
  // The controls hand the throttle back when the speed is set another way.
  if (input != nullptr && (in.flags & cockpit::kCtlThrottleEngaged) == 0)
    input->flags &= ~cockpit::kCtlThrottleEngaged;
}

// Looks up the active cockpit by its id and picks the ship from its view: the cockpit's own ship
// when the kCockpitOwnShip bit is set, else the object the cockpit refers to. Null comes back when
// there is no manager, no table or no cockpit under that id.
void* ControlledShip() {
  GameWorld& w = World();
  if (w.cockpits == nullptr || w.cockpits->cockpits == nullptr) return nullptr;
  void* found = foundation::HashGet(w.cockpits->cockpits, w.cockpits->activeCockpitId);
  auto* c = static_cast<cockpit::Cockpit*>(found);
  if (c == nullptr) return nullptr;
  return (c->viewMode & cockpit::kCockpitOwnShip) != 0 ? c->ownShip : c->referenceObject;
}

// The game script whose HUD functions the cockpit asks.
constexpr int32_t kGameScriptClass = 2100;

}  // namespace

// The 3D engine and the clock are read here once, so both must exist before this is called. The
// sound effects and the script machine are looked up at each callback instead, and a callback does
// nothing, or returns 0 or null, while its engine is missing.
cockpit::CockpitEnv CockpitEnvironment() {
  GameWorld& w = World();
  cockpit::CockpitEnv env;
  env.b3d = b3d::B3DEngineInstance();
  env.space = &w.space;
  env.clock = w.space.clock;
  env.user = &w;
  env.playSound = [](void* user, int32_t id) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->sfx != nullptr) shell::PlaySoundAt(*world->sfx, id, nullptr);
  };
  env.stopSound = [](void* user, int32_t id) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->sfx != nullptr) shell::StopSoundID(*world->sfx, id);
  };
  env.callScript = [](void* user, const char* name, const int32_t* args, int32_t count) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->vm == nullptr || count < 0) return 0;
    return script::CallScriptFunction(world->vm, kINSRow, kGameScriptClass, 0, name,
                                      script::kResultInt,
                                      std::span<const int32_t>(args, static_cast<size_t>(count)));
  };
  // Same call as callScript, but the caller names the script id instead of the fixed
  // kGameScriptClass.
  env.callScriptOn = [](void* user, int32_t id, const char* name, const int32_t* args,
                        int32_t count) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->vm == nullptr || count < 0) return 0;
    return script::CallScriptFunction(world->vm, kINSRow, id, 0, name, script::kResultInt,
                                      std::span<const int32_t>(args, static_cast<size_t>(count)));
  };
  env.pageText = [](void* user, int32_t id, int32_t page) -> const char* {
    auto* world = static_cast<GameWorld*>(user);
    if (world->vm == nullptr) return nullptr;
    // The config is fetched at each call, so a changed language applies to the next text; without
    // a config the language is 44.
    const foundation::GeneralConfig* config = foundation::Config();
    return script::GetPageText(world->vm->heap, world->vm->text,
                               config != nullptr ? config->language : 44, id, page);
  };
  env.galaxy = &w.galaxy;
  env.playSample = [](void* user, int32_t) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->sfx != nullptr) shell::PlaySampleOne(*world->sfx);
  };
  env.releaseCaller = [](void* user, int32_t engine, int32_t cookie, int32_t value) {
    auto* world = static_cast<GameWorld*>(user);
    if (world->vm != nullptr) script::CallEngineResultInt(world->vm, engine, cookie, value);
  };
  return env;
}

void CreateCockpits() {
  GameWorld& w = World();
  // The storage is reused from run to run, and this assignment overwrites whatever it held. An
  // earlier manager has to be freed before, as EndRun does.
  w.cockpitStorage = cockpit::CockpitManager{};
  w.cockpits = cockpit::CockpitManagerNew(w.cockpitStorage, CockpitEnvironment());
}

// The overlay's panel page: with the 3D engine a stand-in, a bitmap of the
// screen that the frame stretches over the top of the back buffer. It holds
// the panel's 640 x 40 page units at the font scale, so that the larger
// font of a large screen fits it.
gfx2d::Ebm* OverlayPanel(void*) {
  GameWorld& w = World();
  if (w.screen == nullptr || w.config == nullptr) return nullptr;
  // A scale of zero or below counts as 1. With a font scale of 2 the 640 x 40 units become a
  // bitmap of 1280 x 80.
  const int scale = w.config->fontScale > 0 ? w.config->fontScale : 1;
  const int width = shell::kOverlayWidth * scale;
  const int height = shell::kOverlayHeight * scale;
  gfx2d::EbmContext& screen = GameScreenEbm(*w.screen);
  // A changed font scale shows up as a size mismatch, and the old bitmap is dropped so that the
  // next step makes one of the right size. While the size holds, the same bitmap is returned on
  // every call.
  if (w.overlayPanel != nullptr &&
      (w.overlayPanel->width != width || w.overlayPanel->height != height)) {
    gfx2d::EbmFree(screen, w.overlayPanel);
    w.overlayPanel = nullptr;
  }
  if (w.overlayPanel == nullptr) {
    w.overlayPanel = gfx2d::EbmNew(screen, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm32Bit,
                                   width, height, 32);
  }
  // The world keeps ownership: callers must not free the panel, which lives until a size change or
  // the exit's CloseScreen step.
  return w.overlayPanel;
}

// The run context keeps pointers into the world, so w must outlive it. The hooks go through
// World() rather than w, which means w has to be that same world.
void ConnectRunLoop(GameWorld& w, const shell::StartOptions& options) {
  shell::RunContext& run = w.run;
  run.game = &w.game;
  // The pointer is copied, so w.config must already be set when this runs.
  run.config = w.config;
  run.program = &w.program;
  run.names = options.names;
  run.cutCapture = options.cutCapture;
  shell::RunHooks& h = run.hooks;
  h.resetGalaxyRun = [] { space::GS_ResetGalaxy(World().galaxy); };
  h.loadEffects = [] { space::LoadEffects(); };
  h.prepareSpaceRun = [] { space::SA_PrepareRun(World().space); };
  h.createCockpits = CreateCockpits;
  h.updateTimers = UpdateClock;
  h.pumpMessages = foundation::PumpMessages;
  h.sfxUpdate = SfxUpdate;
  h.movUpdate = MovUpdate;
  h.interruptMovies = InterruptMovies;
  h.stepSimulation = StepSimulation;
  h.renderFrame = RenderFrame;
  h.present = Present;
  h.endRun = EndRun;
  h.nextKey = NextKey;
  h.pointer = Pointer;
  h.controlledShip = ControlledShip;
  h.shipControls = ShipControls;
  // The mark lives in the shared ship-control state, outside the world; this hook lets the loop
  // read it and the next one lets the loop clear it.
  h.shipDeliveredInput = [] { return cockpit::TheShipControlState().inputSent; };
  h.clearShipDelivered = [] { cockpit::TheShipControlState().inputSent = 0; };
  h.exitGame = [](int16_t code) { Exit(code); };
  // The saves are set up before the two hooks that work on World().saves are filled in.
  SetUpSaves(w);
  h.saveGame = [](int32_t slot, const char* name, const char* description, int32_t value) {
    return shell::SaveGame(World().saves, slot, name, description, value);
  };
  h.loadGame = [](int32_t slot) { return shell::LoadGame(World().saves, slot); };
}

}  // namespace game
