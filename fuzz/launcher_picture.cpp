// The launcher's import of a player-logo picture: any bytes, saved under a
// name whose ending the first byte picks, either become a whole preview or
// leave the preview empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <SDL.h>
#include <SDL_image.h>

#include "shell/launcher.h"
#include "shell/launcher_view.h"

// The picture library's vector-graphics probe leaves 16 bytes behind in
// SDL's allocator on some inputs; that is theirs to mend, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }

// SDL keeps its error text in a buffer made once per thread, and the
// picture library loads its format modules once: both are made before the
// first input, so that the leak check of an input sees only its own memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SDL_ClearError();
  IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kEndings[] = {"BMP", "JPG", "GIF", "TIF", "PNG", "TGA", "PCX"};
  const char* ending = kEndings[data[0] % 7];
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() /
                   ("q7-launcher-picture-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  const std::string path = dir + "/logo." + ending;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  shell::LogoPicture picture;
  if (shell::ReadPicturePreview(path, ending, picture)) {
    if (picture.rgb.size() != shell::kLogoBlockBytes) std::abort();
  } else if (!picture.rgb.empty()) {
    std::abort();
  }
  return 0;
}
