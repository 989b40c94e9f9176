// Start-up in the order of its steps. Each step makes one record of the
// world, connects the services it needs (engine_services.cpp) and arms its
// tear-down (exit_steps.cpp); a step whose failure leaves the program
// unable to go on ends it through ExitGame with the step's exit code.
//
// The screen opens on the OpenGL display when there is one, else on a
// headless memory screen (said once on stderr; start-up goes on).
#include "game/startup.h"

#include <cstdio>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "devices/input.h"
#include "devices/input_hooks.h"
#include "devices/sound.h"
#include "foundation/catalog.h"
#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/settings.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "game/engine_rows.h"
#include "game/engine_services.h"
#include "game/exit_steps.h"
#include "game/frame.h"
#include "game/input_script.h"
#include "game/space_effects.h"
#include "platform/memory_status.h"
#include "platform/music_devices.h"
#include "platform/sdl_audio.h"
#include "platform/sdl_input.h"
#include "platform/window.h"
#include "platform/window_messages.h"
#include "script/call.h"
#include "script/se_engine.h"
#include "shell/game_main.h"
#include "shell/launcher.h"
#include "shell/launcher_view.h"

namespace game {

namespace {

using namespace foundation;

constexpr int32_t kResultKindInteger = 1;
constexpr uint32_t kCdTrackLengthMs = 531513;
constexpr int32_t kGameSetting = 12;
constexpr uint32_t kScreenFlagsExtra = 0xe0;

// Steps 9 a-f: the configuration script runs in a machine of its own
// before the launcher.
// Where each of the 3D engine's tables came from, so that a modder sees
// which file the game took.
void ReportEngineTables(const b3d::B3DEngine& engine) {
  std::string line = "q7: 3D engine tables:";
  for (int t = 0; t < b3d::kEngineTableCount; ++t) {
    line += t == 0 ? " " : ", ";
    line += b3d::EngineTableName(static_cast<b3d::EngineTable>(t));
    line += ' ';
    line += b3d::TableSourceName(engine.tableSources[static_cast<size_t>(t)]);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Likewise for the space simulation's type tables: each file's source
// and how many records its table holds.
void ReportSpaceTables(const space::TypeTableReport& report) {
  std::string line = "q7: space type tables:";
  const space::SpaceTypeTables& tables = space::ProgramTypeTables();
  bool first = true;
  for (int main = 0; main < space::kMainTypeCount; ++main) {
    const char* name = space::TypeFileName(main);
    if (name == nullptr) continue;
    line += first ? " " : ", ";
    first = false;
    line += name;
    line += ' ';
    const int source = report.source[static_cast<size_t>(main)];
    line += b3d::TableSourceName(static_cast<b3d::TableSource>(source));
    line += " (" + std::to_string(space::TypeCount(&tables, main)) + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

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

  shell::LauncherState& launcher = w.launcher;
  launcher.config = w.config;
  launcher.device = &AppState().settings;
  launcher.services.text = shell::TextDatabaseSource(vm->heap, vm->text, language);
  // The graphics dialog lists and stores the adapters the game itself
  // chooses from, so that a choice made here holds at the next start.
  UseGameScreenAdapters(*w.screen, launcher);
  shell::LauncherView view;
  shell::LauncherViewOptions viewOptions;
  viewOptions.afterFrame = InputScriptLauncherFrame;
  if (view.open(viewOptions)) {
    view.install(launcher);
    const int32_t start = shell::RunLauncher(launcher);
    view.close();
    if (start == 0) Exit(0);
  } else {
    std::fprintf(stderr, "q7: the launcher needs a display with OpenGL; starting without it\n");
  }
  shell::LeaveLocation(w.program, 0);
  // The launcher's machine is not the game's; the game's replaces it. What
  // the closed view served goes with it; the device rebuild stays.
  w.program.vm = nullptr;
  script::FreeScriptVM(vm);
  shell::DeviceRebuildHooks rebuild = std::move(launcher.services.rebuild);
  launcher.services = shell::LauncherServices{};
  launcher.services.rebuild = std::move(rebuild);
}

// Ends start-up when an engine's row is not the one saved games know.
void CheckRow(bool inPlace, int exitCode) {
  if (!inPlace) Exit(static_cast<int16_t>(exitCode));
}

}  // namespace

GameWorld& World() {
  static GameWorld* world = new GameWorld;  // never freed: the process ends through the exit
  return *world;
}

void Exit(int16_t code) { shell::ExitGame(code); }

shell::StartOptions StartGame(std::vector<std::string>& args) {
  InstallExit();
  StartInputScript();
  GameWorld& w = World();
  // 1. The game record.
  if (shell::GameNew(w.game) == 1) shell::GetExitState().game = &w.game;
  // 2. The configuration.
  GeneralConfig* config = InitGeneral(kGameDescription, args, kRunCatalogs);
  if (GeneralConfig* made = Config())
    shell::GetExitState().services.developerFlags = &made->developerFlags;
  if (config == nullptr) Exit(kExitNoConfiguration);
  w.config = config;
  InputScriptSeedRandom();
  // 3, 4. Adjustments and options.
  shell::ApplyStartupConfig(*config);
  const shell::StartOptions options = shell::ParseStartOptions(args, config);
  // 5. Memory. The stored settings are not read yet, so the exit must not
  // write what it holds over them.
  if (const char* warning =
          shell::LowMemoryWarning(platform::QueryMemoryStatus(), config->language)) {
    ShowWarning(warning);
    config->developerFlags |= kDevNoSaveAtExit;
    Exit(0);
  }
  // 6. The hash-table statistics start from 0; the display and its adapter
  // list, without which the screen is headless.
  foundation::ResetHashStatistics();
  w.screen = CreateGameScreen(OpenGlDisplay);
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
  ChooseAdapterAndMode(*w.screen, *config, AppState().settings);
  // 9. The configuration script and the launcher; its device rebuild serves
  // the rest of the program.
  w.program.config = config;
  w.program.speech = &w.speech;
  ConnectDeviceRebuild(w);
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
  // 12. The screen, on the display device or headless. The display calls
  // the 3D engine's viewport clear and, after a lost device, the rebuild.
  ArmExitStep(shell::ExitStep::CloseScreen);
  if (!platform::VideoInit()) Exit(kExitNoVideo);
  SetGameScreenHooks(*w.screen, {[] { b3d::B3D_ClearAllViewports(b3d::B3DEngineInstance()); }, [](uint32_t groups) {
                                   return shell::ReinitSubsystems(World().launcher, groups);
                                 }});
  {
    const uint32_t flags = config->videoFlags | kScreenFlagsExtra;
    gfx2d::Screen* screen = OpenGameScreen(*w.screen, *config, AppState().settings, flags, stderr);
    if (screen == nullptr) Exit(kExitNoVideo);
    Subsystems().slots[kSlotScreen] = screen;
  }
  WindowState& ws = AppState();
  const bool windowed = (config->videoFlags & kVideoWindowed) != 0;
  std::fprintf(stderr, "q7: %dx%d %s screen open; running until it is closed\n", config->videoWidth,
               config->videoHeight, windowed ? "windowed" : "full-screen");
  // 13. The hash-table statistics start again; the game's machine, whose
  // row 1 is its own engine.
  foundation::ResetHashStatistics();
  w.vm = script::CreateScriptVM();
  if (w.vm == nullptr) Exit(kExitNoScriptMachine);
  script::InstallStandardNatives(w.vm);
  w.program.vm = w.vm;
  w.launcher.services.text = shell::TextDatabaseSource(w.vm->heap, w.vm->text, config->language);
  ArmExitStep(shell::ExitStep::FreeScriptVM);
  // 14. The 3D engine: row 2 of the machine and its type tables.
  {
    b3d::B3DEngine* engine = b3d::B3D_Create(B3DHostOf(w));
    if (engine == nullptr) Exit(kExitNoB3D);
    engine->frameWorkers = &GameFrameWorkers();
    ReportEngineTables(*engine);
  }
  CheckRow(B3DRowInPlace(w.vm), kExitNoB3D);
  // 15. Input.
  {
    devices::InputEnvironment env;
    w.inputSystem = platform::CreateSdlInputSystem();
    env.system = w.inputSystem.get();
    env.window = platform::SdlWindowOf(ws.mainWindow);
    w.input = devices::InputInit(devices::InputSettingsFrom(*config, AppState().settings), env);
    if (w.input == nullptr) Exit(kExitNoInput);
    w.input->flags |= kInputNewestKeyOnly;
    w.input->clearScreen = [] { shell::ClearBackBuffer(World().pictures); };
    ArmExitStep(shell::ExitStep::ReleaseInput);
    ConnectInput();
  }
  // 16. Sound.
  config->cdTrackLength = kCdTrackLengthMs;
  {
    devices::SoundSettings settings;
    settings.expectedCdTrackLength = kCdTrackLengthMs;
    devices::SoundHost host = devices::HeadlessSoundHost();
    host.createDevice = platform::CreateSdlSoundDevice;
    settings.gameWindow = ws.mainWindow;
    host.media = platform::GameMusicBackend(
        [](void*, uint32_t id) { platform::PostMciNotify(id, platform::kMciNotifySuccessful); });
    w.sound = devices::SoundInit(config->audioFlags, settings, host);
    if (w.sound == nullptr) Exit(kExitNoAudio);
    Subsystems().slots[kSlotSound] = w.sound;
    ArmExitStep(shell::ExitStep::ShutdownSound);
  }
  // 17. Speed.
  config->speed = static_cast<int16_t>(MeasureSpeed(*config));
  // 18. The program engine, row 3.
  ConnectProgramEngine(w);
  CheckRow(RegisterProgramRow(w.vm, w.program), kExitNoProgramEngine);
  Subsystems().slots[kSlotProgram] = &w.program;
  ArmExitStep(shell::ExitStep::LeaveLocation);
  // 19. Timers, row 4 (not checked: without them the frame loop steps the
  // clock, and an empty row keeps the place).
  w.timers = script::CreateTimerEngine(&config->clock);
  if (w.timers != nullptr) {
    ConnectTimers(w);
    ArmExitStep(shell::ExitStep::FreeTimer);
  }
  CheckRow(RegisterTimerRow(w.vm, w.timers), kExitRowOutOfPlace);
  // 20. Sound effects, row 5.
  shell::SfxSetup sfxSetup;
  ConnectSoundEffects(w, sfxSetup);
  ArmExitStep(shell::ExitStep::FreeSfx);
  CheckRow(RegisterSfxRow(w.vm, sfxSetup, &w.sfx), kExitNoSfx);
  // 21. The start picture; its first surface becomes the 3D engine's target.
  ConnectStartupScreen(w);
  ArmExitStep(shell::ExitStep::FreeStartupBitmaps);
  if (shell::ShowStartupScreen(w.startup) == 0) Exit(kExitNoStartupScreen);
  ConnectDebugOverlay(w);
  // 22. Movies, row 6 (not checked: without them an empty row keeps the
  // place).
  shell::MovieSetup movieSetup;
  ConnectMovies(w, movieSetup);
  ArmExitStep(shell::ExitStep::FreeMovies);
  CheckRow(RegisterMovieRow(w.vm, movieSetup, &w.movies), kExitRowOutOfPlace);
  // 23. The texture registry: no texture loaded, every material record in
  // use.
  b3d::ClearTextureTable(b3d::TextureRegistryInstance());
  ConnectTextureRegistry(w);
  // 24. The render resources and the texture table.
  if (b3d::InitRenderResources() == 0) Exit(kExitNoVideo);
  if (b3d::InitTextureTable(1) == 0) Exit(kExitNoVideo);
  // 27, 28. Galaxy (row 7) and space (row 8), the type tables, one flip.
  space::GS_InitGalaxy(w.galaxy);
  CheckRow(RegisterGalaxyRow(w.vm, w.galaxy), kExitRowOutOfPlace);
  space::SA_InitEngine(w.space, &w.vm->heap);
  ConnectSpaceBodies(w);
  ConnectSpaceEffects(w);
  CheckRow(RegisterSpaceRow(w.vm, w.space), kExitRowOutOfPlace);
  ReportSpaceTables(space::SA_LoadTypeTables(w.space));
  FlipGameScreen(*w.screen);
  // 25, 26 (after the space state exists, so that the same routine serves a
  // display reset): the 3D engine's target is start-up surface 1. The game
  // screen always has hardware buffers, so no display node shows it.
  ReattachAfterVideoReset(w.space, w.startup.bitmaps.surface1, config->videoWidth);
  // 29-31. Q7_ (row 9), INS_ (row 10) and SP_ (row 11).
  ConnectQ7Engine(w);
  CheckRow(RegisterQ7Row(w.vm, w.q7Row), kExitRowOutOfPlace);
  CheckRow(RegisterCockpitRow(w.vm, &w.cockpits), kExitRowOutOfPlace);
  cockpit::ConnectSpaceHooks(w.space, &w.cockpits);
  WatchHitShakes(w);
  CheckRow(RegisterSpeechRow(w.vm, w.speech), kExitRowOutOfPlace);
  // 32. The first run.
  const bool benchmark = (config->developerFlags & kDevBenchmark) != 0;
  shell::PrepareFirstRun(w.game, options.names, benchmark);
  // 33. What the runs call.
  ConnectRunLoop(w, options);
  return options;
}

void GameMain(std::vector<std::string>& args) {
  StartGame(args);
  GameWorld& w = World();
  std::fprintf(stderr, "q7: starting \"%s\"\n", w.game.nextScript);
  shell::RunLoop(w.run);
  Exit(0);
}

}  // namespace game
