/*
 * Turns a script's numbered native calls into changes to the Game and configuration records.
 * Saving, loading, pausing and frame capture are only marked here as requests; the run loop
 * carries them out at fixed points of its frame, so these natives can answer at once. Work owned
 * by other parts goes out through the optional function pointers in the context's services. The
 * benchmark pair shares its start clock, frame count and scene number through Game, so a stop is
 * measured against the latest accepted start.
 */
#include "shell/q7_engine.h"

#include <cstring>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "shell/galaxy_import.h"

namespace shell {

using foundation::ReplaceString;

// A name's position must equal its Q7Native value, since calls go by number: Q7_Save is the fourth
// entry and index 3. Inserting a name in the middle would shift the natives after it.
const std::array<const char*, kQ7NativeCount> kQ7Names = {
    "Q7_GetScene",
    "Q7_GetSpace",
    "Q7_SetGalaxy",
    "Q7_Save",
    "Q7_Load",
    "Q7_LoadSaveNames",
    "Q7_CaptureFrame",
    "Q7_GraphicSettings",
    "Q7_SoundSettings",
    "Q7_BlitQ7Logo",
    "Q7_XMLImportGalaxy",
    "Q7_SetPause",
    "Q7_SetStringParameter",
    "Q7_GetStringParameter",
    "Q7_SetInputModeMask",
    "Q7_GetInputModeMask",
    "Q7_GetScreenDebugLine",
    "Q7_SetScreenDebugLine",
    "Q7_StartBenchmarkScene",
    "Q7_StopBenchmarkScene",
    "Q7_SetGameState",
    "Q7_GetGameState",
    "Q7_GetModName",
};

const char* const* Q7_GetNames() { return kQ7Names.data(); }

namespace {

using foundation::GeneralConfig;
using foundation::kDebugLineBytes;
using foundation::kDebugLineCount;

// A missing configuration counts as no benchmark run, so callers may read config->clock once this
// is true.
bool InBenchmark(const GeneralConfig* config) {
  return config != nullptr && (config->developerFlags & foundation::kDevBenchmark) != 0;
}

// Covers the null record as well as the range, so a true answer is enough to index debugLines.
bool DebugLineIndex(const GeneralConfig* config, int32_t line) {
  return config != nullptr && line >= 0 && line < kDebugLineCount;
}

}  // namespace

// A refused scene number returns before anything is written, so a timing already under way goes on
// undisturbed.
void StartBenchmarkScene(Game& game, int32_t scene, int32_t gameClock) {
  if (scene < 0 || scene > kBenchmarkMaxScene) return;
  game.benchmarkStart = gameClock;
  game.benchmarkFrames = 0;
  game.benchmarkScene = scene;
  game.benchmarkRunning = 1;
}

void StopBenchmarkScene(Game& game, int32_t gameClock) {
  int32_t scene = game.benchmarkScene;
  // Only StartBenchmarkScene sets the number, so it is always in range; the
  // check keeps the table safe from a record filled by other means.
  if (scene < 0 || scene > kBenchmarkMaxScene) return;
  // A second stop in a row lands here and replaces the result the first one stored.
  if (game.benchmarkRunning == 0) {
    game.benchmarkResults[static_cast<size_t>(scene)] = 0.0;
    return;
  }
  // The clock wraps, so the start can be the larger number; plain subtraction would then go
  // negative.
  int64_t elapsed = foundation::TimeDiff(gameClock, game.benchmarkStart);
  // A scene stopped within the same millisecond would divide by zero.
  if (elapsed < 1) elapsed = 1;
  // Multiplying first, in 64 bits, keeps the fraction: 20000 ms gives 1310720, which is 20.0 s,
  // and 600 frames make 30.0. The minimum of 1 ms gives 65, still not zero.
  int64_t seconds = elapsed * 65536 / 1000;  // 16.16
  double fps = static_cast<double>(game.benchmarkFrames) / (static_cast<double>(seconds) / 65536.0);
  game.benchmarkResults[static_cast<size_t>(scene)] = fps;
  // Scene 98 writes its end mark to entry 99. The mark also erases an older result of the next
  // scene, so scenes need timing in ascending order.
  game.benchmarkResults[static_cast<size_t>(scene) + 1] = 0.0;
  game.benchmarkRunning = 0;
}

int Q7_Dispatch(Q7Context& context, int index, NativeCall& call) {
  // Setting 0 first lets a case that lacks its record, service or argument simply break.
  call.returnInt(0);
  if (context.game == nullptr) return 1;
  Game& game = *context.game;
  GeneralConfig* config = context.config;
  const Q7Services& services = context.services;

  switch (index) {
    case Q7_Save:
      // A name or description that is not a text is saved as an empty one.
      game.requestFlags |= kRequestSave;
      game.requestSlot = call.integer(0);
      // RunGame releases both strings with MemFree after saving, so they must come from memory it
      // can free.
      game.saveName = ReplaceString(game.saveName, call.text(1));
      game.saveDescription = ReplaceString(game.saveDescription, call.text(2));
      game.saveValue = call.integer(3);
      call.returnInt(1);
      break;
    case Q7_Load:
      game.requestFlags |= kRequestLoad;
      game.requestSlot = call.integer(0);
      call.returnInt(1);
      break;
    case Q7_LoadSaveNames:
      // The service gets the call itself and can replace the default 0 with its own answer.
      if (services.loadSaveNames != nullptr) services.loadSaveNames(call);
      break;
    case Q7_CaptureFrame:
      RequestFrameCapture(game);
      break;
    case Q7_BlitQ7Logo:
      if (services.blitLogo != nullptr) services.blitLogo();
      break;
    case Q7_XMLImportGalaxy:
      ImportGalaxyNative(call);
      break;
    case Q7_SetPause:
      // Sets a flag only: RunGame reads it to hold back the simulation, and HandlePauseAndKeys
      // clears it.
      game.requestFlags |= kRequestPaused;
      if (services.interruptMovies != nullptr) services.interruptMovies();
      break;
    case Q7_SetStringParameter:
      game.stringParameter = ReplaceString(game.stringParameter, call.text(0));
      break;
    case Q7_GetStringParameter:
      if (game.stringParameter != nullptr) call.returnText(game.stringParameter);
      break;
    case Q7_SetInputModeMask:
      if (config != nullptr) config->controlOptions = static_cast<uint32_t>(call.integer(0));
      break;
    case Q7_GetInputModeMask:
      if (config != nullptr) call.returnInt(static_cast<int32_t>(config->controlOptions));
      break;
    case Q7_GetScreenDebugLine: {
      int32_t line = call.integer(0);
      if (DebugLineIndex(config, line)) {
        char* text = config->debugLines[static_cast<size_t>(line)].data();
        // Guarantees an end before the buffer is read as a C string; a shorter text keeps its own
        // earlier terminator.
        text[kDebugLineBytes - 1] = '\0';
        call.returnText(text);
      }
      break;
    }
    case Q7_SetScreenDebugLine: {
      int32_t line = call.integer(0);
      const char* text = call.text(1);
      // Without a text the line keeps what it shows.
      if (DebugLineIndex(config, line) && text != nullptr) {
        char* dest = config->debugLines[static_cast<size_t>(line)].data();
        // The bound leaves room for the terminator: a 300-character text keeps 255 characters.
        size_t n = strnlen(text, kDebugLineBytes - 1);
        std::memcpy(dest, text, n);
        dest[n] = '\0';
        if (services.debugLineWritten != nullptr) services.debugLineWritten(line, dest);
      }
      break;
    }
    case Q7_StartBenchmarkScene:
      if (InBenchmark(config)) StartBenchmarkScene(game, call.integer(0), config->clock.gameClock);
      break;
    case Q7_StopBenchmarkScene:
      if (InBenchmark(config)) StopBenchmarkScene(game, config->clock.gameClock);
      break;
    case Q7_SetGameState:
      if (config != nullptr) config->gameState = call.integer(0);
      break;
    case Q7_GetGameState:
      if (config != nullptr) call.returnInt(config->gameState);
      break;
    case Q7_GetModName:
      if (config != nullptr && !config->modName.empty()) call.returnText(config->modName.c_str());
      break;
    default:
      // Q7_GetScene, Q7_GetSpace, Q7_SetGalaxy, Q7_GraphicSettings,
      // Q7_SoundSettings and indices past the list.
      break;
  }
  return 1;
}

}  // namespace shell
