#pragma once
// The one record of what start-up makes: every program-wide engine and
// device record, from the game object to the debug overlay's page. Start-up
// fills it in the order of its steps; the exit tears it down through its
// steps; the frame and the engines' services read it. It lives until the
// process ends.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cockpit/cockpit_engine.h"
#include "collision/collision_model.h"
#include "devices/input.h"
#include "devices/sound.h"
#include "foundation/config.h"
#include "game/game_screen.h"
#include "gfx2d/font.h"
#include "gfx2d/screenshot.h"
#include "gfx2d/text.h"
#include "platform/input_device.h"
#include "script/timer_engine.h"
#include "script/vm.h"
#include "shell/debug_overlay.h"
#include "shell/game.h"
#include "shell/launcher.h"
#include "shell/movie_engine.h"
#include "shell/p_engine.h"
#include "shell/run_loop.h"
#include "shell/savegame.h"
#include "shell/screen_pictures.h"
#include "shell/sfx.h"
#include "shell/shell_engines.h"
#include "shell/speech.h"
#include "shell/startup_screen.h"
#include "space/galaxy/galaxy.h"
#include "space/space_engine.h"

namespace render {
struct RenderContext;
}  // namespace render

namespace game {

// Exit codes of the start-up steps.
inline constexpr int kExitNoConfiguration = 5;
inline constexpr int kExitNoScriptMachine = 12;
inline constexpr int kExitNoVideo = 7;
inline constexpr int kExitNoB3D = 30;
inline constexpr int kExitNoInput = 6;
inline constexpr int kExitNoAudio = 2;
inline constexpr int kExitNoProgramEngine = 9;
inline constexpr int kExitNoSfx = 20;
inline constexpr int kExitNoStartupScreen = 1;
// A fresh machine always has room for the fixed rows; a row out of place
// would make every saved game name the wrong engines.
inline constexpr int kExitRowOutOfPlace = 4;

// The input device hands the frame only the newest key of each poll.
inline constexpr uint32_t kInputNewestKeyOnly = 0x1000;

struct GameWorld {
  shell::Game game;
  foundation::GeneralConfig* config = nullptr;
  GameScreen* screen = nullptr;
  // The 3D render back end's context, made with the 3D engine.
  render::RenderContext* renderContext = nullptr;
  // The collision library's working state for the bodies' models.
  collision::CollisionContext collisions;
  script::ScriptVM* vm = nullptr;
  shell::PState program;
  shell::Q7Context q7;
  shell::Q7Row q7Row;
  shell::SpState speech;
  script::TimerEngine* timers = nullptr;
  shell::SfxState* sfx = nullptr;
  shell::MovieState* movies = nullptr;
  space::Galaxy galaxy;
  space::SAState space;
  cockpit::CockpitManager cockpitStorage;
  cockpit::CockpitManager* cockpits = nullptr;
  devices::InputState* input = nullptr;
  std::unique_ptr<platform::DiSystem> inputSystem;
  devices::SoundState* sound = nullptr;
  shell::RunContext run;
  // Saved games: one environment for the whole program, its chunk table in
  // the order stored games hold them.
  shell::SaveGameEnv saves;
  shell::ScriptChunkContext scriptChunk;
  shell::RunScriptCalls scriptCalls;
  gfx2d::GlyphBlitter glyphs{};
  gfx2d::FontContext fonts;
  shell::StartupContext startup;
  shell::ScreenPictures pictures;
  gfx2d::ScreenshotState screenshots;
  shell::DebugOverlayContext overlay;
  gfx2d::Ebm* overlayPanel = nullptr;  // the overlay's page while the 3D scene is a stand-in
  // The debug lines last reported on stderr, one per line.
  std::array<std::string, foundation::kDebugLineCount> shownLines;
  std::string keyText;  // the last key name handed to a script
  void (*inputPoll)() = nullptr;  // the input device's poll, before the input script
  // The launcher's state lives on after the launcher: its device rebuild
  // serves a display that lost its device.
  shell::LauncherState launcher;
};

// The program's world; made on first use, never freed (the process ends
// through the exit).
GameWorld& World();

// Ends the program through ExitGame.
[[noreturn]] void Exit(int16_t code);

}  // namespace game
