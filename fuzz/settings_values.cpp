// The stored settings applied to the configuration, as a start-up applies
// them: any bytes as the user's settings file, read and applied to a fresh
// configuration and device record. Whatever the file holds, the load must
// end without touching memory it does not own; a file read in part keeps
// what it read, and a save after it must give a file that reads whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/config.h"
#include "foundation/settings.h"
#include "foundation/settings_store.h"

namespace {

void Quiet(const std::string&) {}

// One settings folder for the whole run.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/q7-fuzz-settings-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    setenv("Q7_CONFIG_DIR", pattern, 1);
    foundation::SetSettingsWarningSink(Quiet);
    return std::string(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/settings.ini";
  std::remove((path + ".bad").c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  foundation::GeneralConfig config;
  foundation::DeviceSettings device;
  config.description = &foundation::kGameDescription;
  foundation::StartupInit(config, device);
  foundation::LoadSettings(config, device);
  if (foundation::SaveSettings(config, device) != 1) std::abort();
  foundation::SettingsFile file;
  foundation::SettingsParseError error;
  if (foundation::ReadSettingsFile(file, error) != foundation::SettingsReadStatus::Ok ||
      error.skipped != 0) {
    std::abort();
  }
  return 0;
}
