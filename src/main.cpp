// Process entry and game main. Start-up builds, in one fixed order, the
// game record, the configuration, the devices and every engine (whose
// table rows must come out in their fixed order: saved games store them),
// then loops over runs until the program ends through ExitGame.
//
// The screen opens on the OpenGL display when there is one, else on a
// headless memory screen (said once on stderr; start-up goes on).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "cockpit/cockpit_engine.h"
#include "devices/input.h"
#include "devices/input_hooks.h"
#include "devices/key_codes.h"
#include "devices/media_stream.h"
#include "devices/sound.h"
#include "engine_rows.h"
#include "game_screen.h"
#include "foundation/catalog.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/process_entry.h"
#include "foundation/settings.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "platform/memory_status.h"
#include "platform/sdl_audio.h"
#include "platform/sdl_input.h"
#include "platform/window.h"
#include "script/call.h"
#include "script/timer_engine.h"
#include "script/se_engine.h"
#include "script/vm.h"
#include "shell/debug_overlay.h"
#include "shell/exit_game.h"
#include "shell/game.h"
#include "shell/game_main.h"
#include "shell/launcher.h"
#include "shell/launcher_view.h"
#include "shell/movie_engine.h"
#include "shell/movie_engine_chunk.h"
#include "shell/p_engine.h"
#include "shell/run_loop.h"
#include "shell/savegame.h"
#include "shell/screen_pictures.h"
#include "shell/shell_engines.h"
#include "shell/speech.h"
#include "shell/startup_screen.h"
#include "space/galaxy.h"
#include "space/space_engine.h"

// The system's OpenGL and desktop-bus libraries keep a few allocations for
// the life of the process; the sanitizer build should not call them leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus\nleak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\n"
         "leak:libglapi\n";
}

namespace {

using namespace foundation;

// Exit codes of the start-up steps.
constexpr int kExitNoConfiguration = 5;
constexpr int kExitNoScriptMachine = 12;
constexpr int kExitNoVideo = 7;
constexpr int kExitNoB3D = 30;
constexpr int kExitNoInput = 6;
constexpr int kExitNoAudio = 2;
constexpr int kExitNoProgramEngine = 9;
constexpr int kExitNoSfx = 20;
constexpr int kExitNoStartupScreen = 1;

constexpr int32_t kResultKindInteger = 1;
constexpr uint32_t kCdTrackLengthMs = 531513;
constexpr int32_t kGameSetting = 12;
constexpr uint32_t kScreenFlagsExtra = 0xe0;
constexpr uint32_t kInputNewestKeyOnly = 0x1000;
constexpr int kHeadlessFrameMs = 16;  // the stand-in screen's flip keeps about 60 frames a second

// The program-wide records start-up makes; they live until the process
// ends (the exit tears them down through its steps).
struct GameWorld {
  shell::Game game;
  GeneralConfig* config = nullptr;
  game::GameScreen* screen = nullptr;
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
  std::array<std::string, kDebugLineCount> shownLines;
};

GameWorld& World() {
  static GameWorld* world = new GameWorld;  // never freed: the process ends through the exit
  return *world;
}

// The exit's hold on what start-up has made so far.
void CloseWindow(void*) {
  GameWorld& w = World();
  if (w.screen != nullptr) gfx2d::EbmFree(game::GameScreenEbm(*w.screen), w.overlayPanel);
  w.overlayPanel = nullptr;
  if (w.screen != nullptr) game::CloseGameScreen(*w.screen);
  Subsystems().slots[kSlotScreen] = nullptr;
  platform::VideoQuit();
}

void InstallExit() {
  shell::ExitServices& services = shell::GetExitState().services;
  services.prepare = [] { AppState().active = 1; };
  services.screenExists = [] { return AppState().mainWindow != 0 ? 1 : 0; };
  services.saveSettings = [] {
    if (GeneralConfig* config = Config()) SaveSettings(*config, AppState().settings);
  };
  services.deleteSettings = [] {
    if (GeneralConfig* config = Config()) DeleteSettingsKey(*config);
  };
  services.warningBox = [](const char* text) { WarningBox(text); };
  services.releaseConfig = [](int code) { FreeGeneral(code); };
  shell::InstallExitGame();
}

[[noreturn]] void Exit(int16_t code) { shell::ExitGame(code); }

// The debug overlay's stand-in: every debug line that changed is written
// to stderr, so headless runs show what the scripts report.
void ShowDebugLines() {
  GameWorld& w = World();
  if (w.config == nullptr) return;
  for (int i = 0; i < kDebugLineCount; ++i) {
    const char* text = w.config->debugLines[static_cast<size_t>(i)].data();
    if (w.shownLines[static_cast<size_t>(i)] != text) {
      w.shownLines[static_cast<size_t>(i)] = text;
      if (text[0] != '\0') std::fprintf(stderr, "q7: debug line %d: %s\n", i, text);
    }
  }
}

// The overlay's panel page: with the 3D engine a stand-in, a bitmap of the
// screen that the frame stretches over the top of the back buffer. It holds
// the panel's 640 x 40 page units at the font scale, so that the larger
// font of a large screen fits it.
gfx2d::Ebm* OverlayPanel(void*) {
  GameWorld& w = World();
  if (w.screen == nullptr || w.config == nullptr) return nullptr;
  const int scale = w.config->fontScale > 0 ? w.config->fontScale : 1;
  const int width = shell::kOverlayWidth * scale;
  const int height = shell::kOverlayHeight * scale;
  gfx2d::EbmContext& screen = game::GameScreenEbm(*w.screen);
  if (w.overlayPanel != nullptr &&
      (w.overlayPanel->width != width || w.overlayPanel->height != height)) {
    gfx2d::EbmFree(screen, w.overlayPanel);
    w.overlayPanel = nullptr;
  }
  if (w.overlayPanel == nullptr) {
    w.overlayPanel = gfx2d::EbmNew(screen, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm32Bit,
                                   width, height, 32);
  }
  return w.overlayPanel;
}

void DrawOverlay() {
  GameWorld& w = World();
  if (w.screen == nullptr || w.config == nullptr) return;
  shell::DrawDebugOverlay(w.overlay);
  const uint32_t shown = shell::kDeveloperFrameStats | shell::kDeveloperQualityStats;
  gfx2d::ScreenSystem& screens = game::GameScreenSystem(*w.screen);
  gfx2d::Screen* screen = screens.screen;
  gfx2d::Ebm* panel = w.overlayPanel;
  if ((w.config->developerFlags & shown) == 0 || panel == nullptr || screen == nullptr) return;
  gfx2d::Ebm* back = screen->backBufferEbm != nullptr ? screen->backBufferEbm : screen->videoEbm;
  if (back == nullptr || back->width <= 0) return;
  // Across the whole width, in the panel's proportions.
  const int height = static_cast<int>(int64_t{panel->height} * back->width / panel->width);
  if (height <= 0 || height > back->height) return;
  gfx2d::BlitStretch(*screens.blitter, panel, back, 0, 0, panel->width - 1, panel->height - 1, 0,
                     0, back->width - 1, height - 1);
}

// Ends the frame on the screen; the headless screen is paced like a
// display's vertical blank.
void Present(int capture) {
  ShowDebugLines();
  GameWorld& w = World();
  if (w.screen != nullptr) {
    if (capture == 0) DrawOverlay();
    game::FlipGameScreen(*w.screen);
    if (capture != 0 && w.config != nullptr) {
      w.screenshots.captureFolder = w.config->captureFolder;
      game::SaveGameScreenshot(*w.screen, w.screenshots, w.config->clock);
    }
  }
  if (w.screen == nullptr || game::GameScreenHeadless(*w.screen) != 0) SleepMs(kHeadlessFrameMs);
}

uint16_t NextKey() {
  devices::InputState* input = devices::TheInputState();
  return input != nullptr ? devices::InputGetChar(*input) : 0;
}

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

// The timers' frame step advances the clocks; without the engine the
// clock steps alone.
void UpdateClock() {
  if (World().timers != nullptr) {
    script::UpdateTimers(World().timers);
  } else if (GeneralConfig* config = Config()) {
    StoreFrameDelta(config->clock);
  }
}

void CreateCockpits() {
  GameWorld& w = World();
  w.cockpitStorage = cockpit::CockpitManager{};
  w.cockpits = cockpit::CockpitManagerNew(w.cockpitStorage);
}

void EndRun() {
  GameWorld& w = World();
  ShowDebugLines();
  space::FreeAllEffects();
  space::SA_FreeAllObjects(w.space);
  if (w.cockpits != nullptr) {
    cockpit::CockpitManagerFree(*w.cockpits, w.vm != nullptr ? &w.vm->heap : nullptr);
    w.cockpits = nullptr;
  }
}

void RenderFrame() {
  GameWorld& w = World();
  space::UpdateEffects();
  if (w.cockpits != nullptr) cockpit::UpdateCockpits(*w.cockpits);
  b3d::B3D_RenderFrame();
}

void StepSimulation() { space::SA_StepAllSectors(World().space); }

void ShipControls(void* ship, int32_t key, int32_t flag) {
  cockpit::HandleShipControls(static_cast<space::SpaceObject*>(ship), key, flag);
}

void* ControlledShip() {
  GameWorld& w = World();
  if (w.cockpits == nullptr || w.cockpits->cockpits == nullptr) return nullptr;
  void* found = HashGet(w.cockpits->cockpits, w.cockpits->activeCockpitId);
  auto* c = static_cast<cockpit::Cockpit*>(found);
  if (c == nullptr) return nullptr;
  return (c->flags & cockpit::kCockpitOwnShip) != 0 ? c->ownShip : c->referenceObject;
}

void SfxUpdate() {
  if (World().sfx != nullptr) shell::SFX_Update(*World().sfx);
}

void MovUpdate() {
  if (World().movies != nullptr) shell::MOV_Update(*World().movies);
}

void InterruptMovies() {
  if (World().movies != nullptr) shell::MOV_InterruptAll(*World().movies);
}

void Background() {
  UpdateClock();
  PumpMessages();
  SfxUpdate();
}

// Start-up steps 9 a-f: the configuration script runs in a machine of its
// own before the launcher.
void RunConfigurationScript(GameWorld& w) {
  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) Exit(kExitNoScriptMachine);
  script::InstallStandardNatives(vm);
  w.program.vm = vm;
  shell::LeaveLocation(w.program, 0);
  const int32_t language = w.config->language;
  if (script::LoadScriptImage(vm, shell::kConfigScript) != 0) {
    script::CallScriptFunction(vm, 0, 0, 0, "_Init", kResultKindInteger,
                               std::span<const int32_t>(&language, 1));
  }

  shell::LauncherState launcher;
  launcher.config = w.config;
  launcher.device = &AppState().settings;
  launcher.services.text = shell::TextDatabaseSource(vm->heap, vm->text, language);
  shell::LauncherView view;
  if (view.open(shell::LauncherViewOptions{})) {
    view.install(launcher);
    const int32_t start = shell::RunLauncher(launcher);
    view.close();
    if (start == 0) Exit(0);
  } else {
    std::fprintf(stderr, "q7: the launcher needs a display with OpenGL; starting without it\n");
  }
  shell::LeaveLocation(w.program, 0);
  // The launcher's machine is not the game's; the game's replaces it.
  w.program.vm = nullptr;
  script::FreeScriptVM(vm);
}

// Without the movie engine the chunk is still written, empty, so that the
// game saves and loads.
shell::SaveChunkSlot MovieChunkSlot() {
  shell::SaveChunkSlot slot;
  slot.save = [](void*, foundation::ByteWriter& out) {
    if (World().movies != nullptr) return shell::MOV_SaveChunk(*World().movies, out);
    shell::WriteMovieChunk(out, {});
    return 1;
  };
  slot.load = [](void*, foundation::ByteReader& in) {
    if (World().movies != nullptr) return shell::MOV_LoadChunk(*World().movies, in);
    shell::MovieChunk ignored;
    return shell::ReadMovieChunk(in, ignored) ? 1 : 0;
  };
  return slot;
}

void SetUpSaves(GameWorld& w) {
  shell::SaveGameEnv& env = w.saves;
  env.game = &w.game;
  env.clock = &w.config->clock;
  env.language = w.config->language;
  env.gameSetting = w.config->gameSetting;
  env.vm = w.vm;
  shell::UseTimerEngine(env, w.timers);
  env.engineCount = w.vm->engineCount;
  w.scriptChunk.vm = w.vm;
  using shell::SaveChunk;
  env.chunks[static_cast<size_t>(SaveChunk::Script)] = shell::ScriptStateChunk(w.scriptChunk);
  // The engines whose chunks are not built yet keep their place and tag in
  // a stored game with an empty chunk, so the sample game saves and loads.
  env.chunks[static_cast<size_t>(SaveChunk::B3D)] = shell::EmptyChunkSlot("B3D ");
  env.chunks[static_cast<size_t>(SaveChunk::Movies)] = MovieChunkSlot();
  env.chunks[static_cast<size_t>(SaveChunk::Galaxy)] = shell::EmptyChunkSlot("GALA");
  env.chunks[static_cast<size_t>(SaveChunk::Sectors)] = shell::EmptyChunkSlot("SECT");
  // The cockpit chunk is left out while its reader is not built: with no
  // manager reported, saves omit it, and a load makes a fresh manager
  // without reading one.
  w.scriptCalls.vm = w.vm;
  w.scriptCalls.q7Engine = w.game.q7EngineIndex;
  env.scriptContext = &w.scriptCalls;
  env.interruptMovies = [](void*) { InterruptMovies(); };
  env.freeEffects = [](void*) {
    space::FreeDebrisList();
    space::FreeEffectInstances();
  };
  env.freeUnclaimed = [](void*) {
    if (b3d::B3DEngine* engine = b3d::B3DEngineInstance()) b3d::B3D_FreeUnclaimedObjects(*engine);
  };
  // A restored run gets its cockpit manager from the load, as a new run
  // gets it after "Init".
  env.cockpitCreate = [](void*) {
    CreateCockpits();
    return World().cockpits != nullptr ? 1 : 0;
  };
  env.callScript = shell::CallRunFunction;
}

[[noreturn]] void GameMain(std::vector<std::string>& args) {
  InstallExit();
  GameWorld& w = World();
  // 1. The game record.
  if (shell::GameNew(w.game) == 1) shell::GetExitState().game = &w.game;
  // 2. The configuration.
  GeneralConfig* config = InitGeneral(kGameDescription, args, kRunCatalogs);
  if (GeneralConfig* made = Config())
    shell::GetExitState().services.developerFlags = &made->developerFlags;
  if (config == nullptr) Exit(kExitNoConfiguration);
  w.config = config;
  // 3, 4. Adjustments and options.
  shell::ApplyStartupConfig(*config);
  const shell::StartOptions options = shell::ParseStartOptions(args, config);
  // 5. Memory.
  if (const char* warning = shell::LowMemoryWarning(platform::QueryMemoryStatus(), config->language)) {
    WarningBox(warning);
    Exit(0);
  }
  // 6. The display and its adapter list; without them the screen is headless.
  w.screen = game::CreateGameScreen(game::OpenGlDisplay);
  // 7. Stored settings; the command line's window, managed and developer
  // choices survive them.
  if ((config->developerFlags & kDevSkipSettings) == 0) {
    const uint32_t windowed = config->videoFlags & kVideoWindowed;
    const uint32_t managed = config->videoD3DFlags2 & kVideoD3D2Managed;
    const uint32_t developer = config->developerFlags & 0xf0;
    if (LoadSettings(*config, AppState().settings) != 0) {
      config->developerFlags |= kDevSettingsLoaded;
    } else {
      config->developerFlags &= ~kDevSettingsLoaded;
    }
    config->videoFlags |= windowed;
    config->videoD3DFlags2 |= managed;
    config->developerFlags |= developer;
  }
  // 8. The adapter and mode.
  game::ChooseAdapterAndMode(*w.screen, *config, AppState().settings);
  // 9. The configuration script and the launcher.
  w.program.config = config;
  w.program.speech = &w.speech;
  if (!options.noLauncher) RunConfigurationScript(w);
  // 10, 11.
  config->gameSetting = kGameSetting;
  // A mod whose catalog cannot be mounted is dropped without a word.
  if (!config->modName.empty() &&
      (config->catalogs == nullptr ||
       !LoadModCatalog(*config->catalogs, kGameDescription.modCatalogPattern,
                       config->modName.c_str())))
    config->modName.clear();
  if ((config->developerFlags & kDevBenchmark) != 0) {
    config->videoD3DFlags &= ~shell::kVideoD3DAutoQuality;
    config->developerFlags |= kDevNoSaveAtExit;
  }
  // 12. The screen, on the display device or headless.
  shell::SetExitStep(shell::ExitStep::CloseScreen, CloseWindow, nullptr);
  if (!platform::VideoInit()) Exit(kExitNoVideo);
  {
    const uint32_t flags = config->videoFlags | kScreenFlagsExtra;
    gfx2d::Screen* screen =
        game::OpenGameScreen(*w.screen, *config, AppState().settings, flags, stderr);
    if (screen == nullptr) Exit(kExitNoVideo);
    Subsystems().slots[kSlotScreen] = screen;
  }
  WindowState& ws = AppState();
  const bool windowed = (config->videoFlags & kVideoWindowed) != 0;
  std::fprintf(stderr, "q7: %dx%d %s screen open; running until it is closed\n", config->videoWidth,
               config->videoHeight, windowed ? "windowed" : "full-screen");
  // 13. The game's machine: row 1 is its own engine.
  w.vm = script::CreateScriptVM();
  if (w.vm == nullptr) Exit(kExitNoScriptMachine);
  script::InstallStandardNatives(w.vm);
  w.program.vm = w.vm;
  shell::SetExitStep(shell::ExitStep::FreeScriptVM, [](void*) {
    GameWorld& world = World();
    world.program.vm = nullptr;
    // The movies go after the machine at exit; they must not answer into it.
    if (world.movies != nullptr) world.movies->vm = nullptr;
    script::FreeScriptVM(world.vm);
    world.vm = nullptr;
  }, nullptr);
  // 14. The 3D engine (its row is written with the others below).
  if (b3d::B3D_Create() == nullptr) Exit(kExitNoB3D);
  // 15. Input.
  {
    devices::InputEnvironment env;
    w.inputSystem = platform::CreateSdlInputSystem();
    env.system = w.inputSystem.get();
    env.window = platform::SdlWindowOf(ws.mainWindow);
    w.input = devices::InputInit(devices::InputSettingsFrom(*config, AppState().settings), env);
    if (w.input == nullptr) Exit(kExitNoInput);
    w.input->flags |= kInputNewestKeyOnly;
    shell::SetExitStep(shell::ExitStep::ReleaseInput, [](void*) {
      devices::InputShutdown(World().input);
    }, nullptr);
    WindowHooks hooks{};
    devices::InstallInputWindowHooks(hooks);
    hooks.interruptMovies = InterruptMovies;
    SetWindowHooks(hooks);
  }
  // 16. Sound.
  config->cdTrackLength = kCdTrackLengthMs;
  {
    devices::SoundSettings settings;
    settings.expectedCdTrackLength = kCdTrackLengthMs;
    devices::SoundHost host = devices::HeadlessSoundHost();
    host.createDevice = platform::CreateSdlSoundDevice;
    w.sound = devices::SoundInit(config->audioFlags, settings, host);
    if (w.sound == nullptr) Exit(kExitNoAudio);
    Subsystems().slots[kSlotSound] = w.sound;
    shell::SetExitStep(shell::ExitStep::ShutdownSound, [](void*) {
      devices::SoundShutdown(World().sound);
      World().sound = nullptr;
      Subsystems().slots[kSlotSound] = nullptr;
    }, nullptr);
  }
  // 17. Speed.
  config->speed = static_cast<int16_t>(MeasureSpeed(*config));
  // 18. The program engine.
  w.program.services.exitGame = [](int16_t code) { Exit(code); };
  w.program.services.b3dReset = b3d::B3D_Reset;
  w.program.services.backgroundBefore = Background;
  w.pictures.config = config;
  w.pictures.screens = &game::GameScreenSystem(*w.screen);
  w.pictures.pumpMessages = PumpMessages;
  w.pictures.buttonHeld = [] {
    const devices::InputState* input = devices::TheInputState();
    return input != nullptr && (input->leftHeld || input->rightHeld);
  };
  w.program.services.viewFullscreen = [](const char* name, int32_t seconds) {
    return shell::ViewPictureFullscreen(World().pictures, name, seconds);
  };
  w.program.services.drawLoadingScreen = [](const char* path) {
    return shell::DrawLoadingScreen(World().pictures, path);
  };
  w.program.services.clearScreen = [] { shell::ClearBackBuffer(World().pictures); };
  Subsystems().slots[kSlotProgram] = &w.program;
  shell::SetExitStep(shell::ExitStep::LeaveLocation, [](void*) {
    shell::LeaveLocation(World().program, 1);
  }, nullptr);
  // 19. Timers (not checked: without them the frame loop steps the clock).
  w.timers = script::CreateTimerEngine(&config->clock);
  if (w.timers != nullptr) {
    w.program.services.flushTimers = [] { script::FlushTimerWaits(World().timers); };
    shell::SetExitStep(shell::ExitStep::FreeTimer, [](void*) {
      script::FreeTimerEngine(World().timers);
      World().timers = nullptr;
    }, nullptr);
  }
  // 20 (registered with the rows below).
  shell::SfxSetup sfxSetup;
  sfxSetup.config = config;
  sfxSetup.sound = w.sound;
  sfxSetup.files = shell::FileLayerSampleFiles();
  sfxSetup.services.setMovieVolume = [](void*, uint32_t flags, int32_t volume) {
    if (World().movies != nullptr) shell::MOV_SetVolumeByFlags(*World().movies, flags, volume);
  };
  w.program.services.sfxReset = [](int flag) {
    if (World().sfx != nullptr) shell::SFX_Reset(*World().sfx, flag);
  };
  shell::SetExitStep(shell::ExitStep::FreeSfx, [](void*) {
    shell::SFX_FreeState(World().sfx);
    World().sfx = nullptr;
  }, nullptr);
  // 21. The start picture; its first surface becomes the 3D engine's target.
  {
    gfx2d::ScreenSystem& screens = game::GameScreenSystem(*w.screen);
    w.glyphs = gfx2d::FrontEndGlyphBlitter(*screens.blitter);
    w.fonts.ebm = &game::GameScreenEbm(*w.screen);
    w.fonts.blitter = &w.glyphs;
    w.fonts.config = config;
    w.startup.config = config;
    w.startup.ebm = w.fonts.ebm;
    w.startup.fonts = &w.fonts;
    w.startup.display = shell::FrontEndStartupDisplay(screens);
    shell::SetExitStep(shell::ExitStep::FreeStartupBitmaps, [](void*) {
      shell::FreeStartupBitmaps(World().startup);
    }, nullptr);
    if (shell::ShowStartupScreen(w.startup) == 0) Exit(kExitNoStartupScreen);
    w.overlay.game = &w.game;
    w.overlay.config = config;
    w.overlay.blitter = screens.blitter;
    w.overlay.fonts = &w.fonts;
    w.overlay.vm = w.vm;
    w.overlay.scene.panelPage = OverlayPanel;
  }
  // 22. Movies (registered with the rows below): frames of connected
  // movies go to their textures, all others to the screen's bitmap.
  shell::MovieSetup movieSetup;
  movieSetup.config = config;
  movieSetup.host = devices::DefaultMediaHost();
  game::UseB3DTextures(movieSetup.targets);
  movieSetup.targets.ebm = &game::GameScreenEbm(*w.screen);
  movieSetup.targets.screen = [](void*) -> gfx2d::Ebm* {
    gfx2d::Screen* screen = game::GameScreenSystem(*World().screen).screen;
    return screen != nullptr ? screen->videoEbm : nullptr;
  };
  movieSetup.language = [](void*) {
    return World().sfx != nullptr ? int32_t{World().sfx->language} : World().config->language;
  };
  w.program.services.interruptMovies = InterruptMovies;
  w.program.services.freeMovieNodes = [] {
    if (World().movies == nullptr) return;
    shell::MOV_FreeAllNodes(*World().movies);
    shell::MOV_FreeVoiceInfo(*World().movies);
  };
  w.program.services.backgroundAfter = MovUpdate;
  w.q7.services.interruptMovies = InterruptMovies;
  w.q7.services.loadSaveNames = shell::LoadSaveNamesNative;
  shell::SetExitStep(shell::ExitStep::FreeMovies, [](void*) {
    shell::MOV_FreeAll(World().movies);
    World().movies = nullptr;
  }, nullptr);
  // 23-26. The 3D engine's tables and target.
  b3d::MaterialRecordCount() = b3d::kTextureCount;
  if (b3d::InitRenderResources() == 0) Exit(kExitNoVideo);
  // 27, 28. Galaxy (row 7) and space (row 8).
  space::GS_InitGalaxy(w.galaxy);
  space::SA_InitEngine(w.space, &w.vm->heap);
  space::SA_LoadTypeTables();
  game::FlipGameScreen(*w.screen);
  // 26 (after the space state exists, so that the same routine serves a
  // display reset): the 3D engine's target is start-up surface 1. The game
  // screen always has hardware buffers, so no display node shows it.
  game::ReattachAfterVideoReset(w.space, w.startup.bitmaps.surface1, config->videoWidth);
  // 29-31 with 14, 18, 19, 20, 22 and 27: the rows, B3D_ 2 to SP_ 11. A
  // fresh machine always has room; a row out of place would corrupt every
  // saved game, so it ends the program.
  w.q7.game = &w.game;
  w.q7.config = config;
  w.q7Row.context = &w.q7;
  if (!game::RegisterEngineRows(w.vm, {&w.program, w.timers, &sfxSetup, &w.sfx, &w.galaxy,
                                       &w.space, &w.q7Row, &w.cockpits, &w.speech, &movieSetup,
                                       &w.movies}))
    Exit(w.sfx == nullptr ? kExitNoSfx : kExitNoProgramEngine);
  // 32. The first run.
  const bool benchmark = (config->developerFlags & kDevBenchmark) != 0;
  shell::PrepareFirstRun(w.game, options.names, benchmark);

  // 33. Runs.
  shell::RunContext& run = w.run;
  run.game = &w.game;
  run.config = config;
  run.program = &w.program;
  run.names = options.names;
  run.cutCapture = options.cutCapture;
  shell::RunHooks& h = run.hooks;
  h.resetGalaxyRun = [] { space::GS_ResetGalaxy(World().galaxy); };
  h.loadEffects = [] { space::LoadEffects(); };
  h.createCockpits = CreateCockpits;
  h.updateTimers = UpdateClock;
  h.pumpMessages = PumpMessages;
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
  h.exitGame = [](int16_t code) { Exit(code); };
  SetUpSaves(w);
  h.saveGame = [](int32_t slot, const char* name, const char* description, int32_t value) {
    return shell::SaveGame(World().saves, slot, name, description, value);
  };
  h.loadGame = [](int32_t slot) { return shell::LoadGame(World().saves, slot); };
  std::fprintf(stderr, "q7: starting \"%s\"\n", w.game.nextScript);
  shell::RunLoop(run);
  Exit(0);
}

int Main(std::vector<std::string>& args) { GameMain(args); }

}  // namespace

int main(int argc, char** argv) { return foundation::ProcessEntry(argc, argv, Main); }
