// Process entry. The command line becomes the argument vector, the
// configuration and the settings are built, and the game window runs its
// message pump until it is closed. The game shell's start-up and frame loop
// take over this game main as they arrive; until then it only keeps the
// window alive.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/process_entry.h"
#include "foundation/settings.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "platform/window.h"
#include "shell/exit_game.h"

namespace {

using namespace foundation;

constexpr int kExitNoConfiguration = 5;
constexpr int kExitNoWindow = 6;

// The exit's hold on what start-up has made so far: the window stands for
// the screen until the screen exists.
void CloseWindow(void*) {
  WindowState& ws = AppState();
  if (ws.mainWindow != 0) platform::DestroyGameWindow(ws.mainWindow);
  ws.mainWindow = 0;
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

bool HasDisplayOption(const std::vector<std::string>& args) {
  static const char* const kDisplayOptions[] = {"-x",       "-y",      "-z",          "-hicol",
                                                "-truecol", "-window", "-fullscreen", "-double"};
  for (const std::string& a : args) {
    for (const char* option : kDisplayOptions) {
      if (strcasecmp(a.c_str(), option) == 0) return true;
    }
  }
  return false;
}

int GameMain(std::vector<std::string>& args) {
  InstallExit();
  GeneralConfig* config = InitGeneral(kGameDescription, args, kRunCatalogs);
  // A record whose catalogs failed stays in its slot for the exit to free.
  if (GeneralConfig* made = Config())
    shell::GetExitState().services.developerFlags = &made->developerFlags;
  if (config == nullptr) FatalExit(kExitNoConfiguration);

  // Display choices on the command line win over the stored ones.
  const int16_t width = config->videoWidth;
  const int16_t height = config->videoHeight;
  const int16_t depth = config->depth;
  const uint32_t videoFlags = config->videoFlags;
  if ((config->developerFlags & kDevSkipSettings) == 0 &&
      LoadSettings(*config, AppState().settings) != 0) {
    config->developerFlags |= kDevSettingsLoaded;
  }
  if (HasDisplayOption(args)) {
    config->videoWidth = width;
    config->videoHeight = height;
    config->depth = depth;
    config->videoFlags = videoFlags;
  }

  shell::SetExitStep(shell::ExitStep::CloseScreen, CloseWindow, nullptr);
  if (!platform::VideoInit()) FatalExit(kExitNoWindow);
  const bool windowed = (config->videoFlags & kVideoWindowed) != 0;
  WindowState& ws = AppState();
  ws.mainWindow = platform::CreateGameWindow(kGameDescription.programName, config->videoWidth,
                                             config->videoHeight, windowed, MainWindowProc);
  if (ws.mainWindow == 0) FatalExit(kExitNoWindow);
  ws.clientRect = platform::ClientRect(ws.mainWindow);
  ws.active = 1;

  std::fprintf(stderr, "q7: %dx%d %s window open; running until it is closed\n", config->videoWidth,
               config->videoHeight, windowed ? "windowed" : "full-screen");
  for (;;) {
    PumpMessages();
    ClockUpdate(config->clock);
    SleepMs(10);  // nothing to draw yet
  }
}

}  // namespace

int main(int argc, char** argv) { return foundation::ProcessEntry(argc, argv, GameMain); }
