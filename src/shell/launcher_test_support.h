#pragma once
// Test support for the launcher's dialogs: a scratch working directory
// with its own settings store, a configuration with the defaults, texts
// from a map and the scripted dialog runner.

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "foundation/scratch_dir.h"
#include "foundation/settings.h"
#include "shell/dialog_script.h"
#include "shell/launcher.h"

namespace shell {

struct LauncherFixture {
  foundation::ScratchDir dir;
  foundation::GeneralConfig config;
  foundation::DeviceSettings device;
  std::map<std::pair<int32_t, int32_t>, std::string> texts;  // (page, id) -> text
  ScriptedDialogs script;
  LauncherState state;

  LauncherFixture() {
    ::setenv("Q7_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    config.description = &foundation::kGameDescription;
    foundation::SetDefaultSettings(config, device);
    state.config = &config;
    state.device = &device;
    state.services.text = [this](int32_t page, int32_t id) -> std::optional<std::string> {
      auto it = texts.find({page, id});
      if (it == texts.end()) return std::nullopt;
      return it->second;
    };
    state.services.runModal = script.runner();
  }
};

}  // namespace shell
