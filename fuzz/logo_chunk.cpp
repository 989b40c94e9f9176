// The "LOGO" chunk reader: any bytes either fill a whole picture or leave
// it as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell::LogoPicture logo;
  logo.rgb.assign(3, 1);
  if (shell::ReadLogoChunk(data, size, logo)) {
    if (!logo.rgb.empty() && logo.rgb.size() != shell::kLogoBlockBytes) std::abort();
  } else if (logo.rgb.size() != 3) {
    std::abort();
  }
  return 0;
}
