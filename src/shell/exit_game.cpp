/*
 * Turns an exit code into a message, runs the registered tear-down steps and ends the process. The
 * other functions share one ExitState: subsystems fill its slots and services beforehand, and
 * ExitGame consumes them. The guard, set on first entry, sends a nested call straight to
 * Terminate. Settings are saved either before the steps or just before the configuration record is
 * released, with the written bit preventing a second save.
 */
#include "shell/exit_game.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/exit_hook.h"
#include "shell/benchmark_report.h"
#include "shell/game.h"

namespace shell {
namespace {

// The texts are the program's own, spelling included; 34 has no line end.
constexpr std::array<const char*, kExitMessageCount> kExitMessages = {
    "Ready.\n",
    "File not found.\n",
    "Error opening audio.\nMaybe you didn't setup your sound card.\nRun SETUP.EXE to configure "
    "sound.\n",
    "Out of memory.\nFurther information can be found in the manual!\n",
    "Fatal error.\n",
    "Error opening SystemBase.\n",
    "Error opening IO device.\n",
    "Error opening video.\nCheck your display settings!\nFurther information can be found in the "
    "manual or readme.txt!\n",
    "Wrong Arguments.\n",
    "Error opening ProgramBase.\n",
    "Error opening GUIBase.\n",
    "Error opening BOBBase.\n",
    "Error opening StoryBase.\n",
    "Error handling video display\n",
    "Error handling picture\n",
    "Menu overrides second popup\n",
    "File (maybe intentionally) not found\n",
    "Error initializing task.\n",
    "Error opening an EBM\n",
    "Error concerning Status Task\n",
    "Error initializing sound effect base\n",
    "This program requires a properly installed mouse driver\n",
    "Function need Chunky tabs\n",
    "Error initializing window base\n",
    "Error initializing input base\n",
    "Error initializing Vorrick engine\n",
    "Error within Vorrick Engine\n",
    "Error initializing MPEG engine\n",
    "Error initializing Terms\n",
    "Error loading savegame, may be corrupt!\n",
    "Error initializing D3EDaza\n",
    "Error initializing NetNase\n",
    "Can't connect to the network server.\n",
    "Starting new Process...\n",
    "Error initialiting Movie replay",
    "Deleting registry settings.\n",
    "Printing benchmark results!\n",
    "Generic error (custom string is displayed instead of this text)",
};

// Same bit as the one described at ExitServices::developerFlags; the code that starts a benchmark
// and this code must agree on it.
constexpr uint32_t kDevSettingsWritten = 0x40;

// Flushes first so that the exit text is out before a replacement handler takes over. That handler
// may leave by throwing, which unwinds through ExitGame; if it returns, std::exit still ends the
// process.
[[noreturn]] void Terminate(ExitState& state, int status) {
  std::fflush(stderr);
  if (state.terminate != nullptr) state.terminate(status);
  std::exit(status);
}

void Run(ExitState& state, ExitStep step) {
  // The slot is cleared before the call: a step that fails and exits again
  // must not find itself still registered.
  ExitStepSlot slot = state.steps[static_cast<int>(step)];
  state.steps[static_cast<int>(step)] = ExitStepSlot{};
  if (slot.run != nullptr) slot.run(slot.context);
}

// Adds a line end only where the text lacks one, as with code 34 or a detail without one. The
// empty test must come first because back() needs at least one character.
void PrintToStderr(int code, const std::string& message) {
  std::fprintf(stderr, "q7: exit code %d\n%s", code, message.c_str());
  if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
}

// Keeps the low 16 bits and reads them as signed: 0x1001D becomes 29, while 0xFFFF becomes -1 and
// so gets the generic text.
void ExitGameHandler(int code) { ExitGame(static_cast<int16_t>(static_cast<uint16_t>(code))); }

}  // namespace

const char* ExitMessage(int code) {
  // Scripts can pass any 16-bit code; past the table the generic failure
  // text stands in, and the stderr line still names the code.
  if (code < 0 || code >= kExitMessageCount) return kExitMessages[kExitFatalError];
  return kExitMessages[code];
}

// The state is built on the first call, so a subsystem can register a step without depending on
// any earlier set-up.
ExitState& GetExitState() {
  static ExitState state;
  return state;
}

void ResetExitState() { GetExitState() = ExitState{}; }

// Clearing a slot also drops the context, so no pointer to a freed record stays in the table.
void SetExitStep(ExitStep step, ExitStepFn run, void* context) {
  GetExitState().steps[static_cast<int>(step)] =
      ExitStepSlot{run, run != nullptr ? context : nullptr};
}

void ExitGame(int16_t code) {
  ExitState& state = GetExitState();
  const ExitServices& services = state.services;

  // Runs ahead of the guard, so a nested entry calls it again; it has to tolerate repeated calls.
  if (services.prepare != nullptr) services.prepare();
  if (state.entered != 0) {
    std::fprintf(stderr, "q7: exit code %d during exit; tear-down abandoned\n", code);
    Terminate(state, 0);
  }
  // Set before the first step, so that a step which fails and exits again takes the branch above
  // instead of restarting the tear-down.
  state.entered = 1;

  uint32_t* developerFlags = services.developerFlags;
  // A missing flag word counts as written. This is what keeps writeSettings, which dereferences
  // the pointer, from running without a configuration record.
  auto settingsWritten = [&] {
    return developerFlags == nullptr || (*developerFlags & kDevSettingsWritten) != 0;
  };
  auto writeSettings = [&] {
    if (services.saveSettings != nullptr) services.saveSettings();
    *developerFlags |= kDevSettingsWritten;
  };

  // A benchmark run starts with the written flag set, so it never saves.
  bool screen = services.screenExists != nullptr && services.screenExists() != 0;
  // The usual save happens here, while the subsystems are still alive. Without a screen it is left
  // to the release block further down.
  if (code == kExitReady && screen && !settingsWritten()) writeSettings();

  Run(state, ExitStep::StopSceneSounds);
  Run(state, ExitStep::FreeAllEffects);
  Run(state, ExitStep::FreeSpaceObjects);
  // These two steps run only with a game record; their slots stay filled but unused without one.
  if (state.game != nullptr) {
    Run(state, ExitStep::FreeCockpitManager);
    Run(state, ExitStep::LeaveLocation);
  }
  Run(state, ExitStep::FreeStartupBitmaps);
  Run(state, ExitStep::FreeSpaceState);
  Run(state, ExitStep::FreeGalaxy);
  Run(state, ExitStep::FreeB3D);
  Run(state, ExitStep::FreeSfx);
  Run(state, ExitStep::FreeScriptVM);
  Run(state, ExitStep::FreeProgramState);
  Run(state, ExitStep::FreeTimer);
  Run(state, ExitStep::FreeMovies);
  Run(state, ExitStep::FreeSpeech);

  std::string message = ExitMessage(code);
  // The detail starts on its own line: code 1 with detail "a.dat" gives "File not found.\na.dat",
  // and code 34 gets a line end inserted first. A benchmark exit skips it because its message is
  // replaced below.
  if (!state.detail.empty() && code != kExitBenchmark) {
    if (message.back() != '\n') message += '\n';
    message += state.detail;
  }
  // Must stay ahead of CloseScreen, since the display facts exist only while the screen does.
  // Without a game the results are an empty span.
  if (code == kExitBenchmark) {
    std::span<const double> results;
    if (state.game != nullptr) results = state.game->benchmarkResults;
    BenchmarkDisplayFacts facts;
    if (services.displayFacts != nullptr && services.displayFacts(facts) != 0) {
      std::string capabilities;
      if (services.appendCapabilities != nullptr) services.appendCapabilities(capabilities);
      std::string report = BenchmarkReportText(facts, BuildStamp(), capabilities, results);
      if (WriteReportFile(state.reportPath, report) == 0) {
        std::fprintf(stderr, "q7: could not write %s\n", state.reportPath);
      }
    }
    // The player learns the result even when no report could be written.
    message = BenchmarkMessage(BenchmarkAverage(results));
  }

  Run(state, ExitStep::ShutdownSound);
  Run(state, ExitStep::ReleaseInput);
  Run(state, ExitStep::CloseScreen);

  // Printed before the box opens: a message handled while the box is up may enter ExitGame again,
  // and that entry ends the process without returning here.
  PrintToStderr(code, message);
  if (code != kExitReady && services.warningBox != nullptr) services.warningBox(message.c_str());

  if (developerFlags != nullptr) {
    // Reached with the bit still clear when code 0 found no screen earlier. Saving or deleting has
    // to precede releaseConfig, which gives up the record.
    if (code == kExitReady && !settingsWritten()) writeSettings();
    if (code == kExitDeleteSettings && services.deleteSettings != nullptr) {
      services.deleteSettings();
    }
    if (services.releaseConfig != nullptr) services.releaseConfig(code);
  }
  Terminate(state, 0);
}

void InstallExitGame() { foundation::SetExitHandler(ExitGameHandler); }

}  // namespace shell
