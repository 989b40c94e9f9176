#include "gfx2d/screenshot.h"

#include <dirent.h>

#include <cstdio>
#include <string>

#include "foundation/path.h"
#include "gfx2d/picture.h"

namespace gfx2d {

int32_t HighestScreenshotNumber(const std::string& folder) {
  std::string path;
  if (!foundation::ResolveDiskPath(folder, path)) return 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  int32_t highest = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    int number = 0;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "q7screen%d%7s", &number, tail) == 2 &&
        std::string(tail) == ".jpg" && number > highest) {
      highest = number;
    }
  }
  closedir(dir);
  return highest;
}

int32_t SaveScreenshot(EbmContext& ctx, ScreenshotState& state, foundation::Clock& clock,
                       Ebm* bitmap) {
  if (state.captureFolder.empty()) return 0;
  if (state.lastNumber <= 0) state.lastNumber = HighestScreenshotNumber(state.captureFolder);
  const int32_t number = ++state.lastNumber;
  const std::string name = state.captureFolder + "\\q7screen" + std::to_string(number) + ".jpg";
  const int written = WriteJPEG(ctx, name, bitmap);

  // A third of a millisecond per shot: 33, 33, 34, ...
  state.pacingThirds += 1;
  int32_t step = 33;
  if (state.pacingThirds >= 3) {
    state.pacingThirds -= 3;
    step = 34;
  }
  foundation::SetForcedDelta(clock, step);
  return written != 0 ? number : 0;
}

}  // namespace gfx2d
