/*
 * Saves captured screens as numbered JPEGs and paces the game clock to match. The folder is
 * scanned only while the state holds no positive number; after that the counter in ScreenshotState
 * decides, and it goes up even when writing fails. Each shot with a capture folder also forces the
 * next time step.
 */
#include "gfx2d/screenshot.h"

#include <dirent.h>

#include <string>
#include <string_view>

#include "foundation/path.h"
#include "gfx2d/picture.h"

namespace gfx2d {
namespace {

// n of "q7screen<n>.jpg" (already lower case), or 0. Numbers of more than
// nine digits are not ones this program wrote and are ignored.
int32_t ShotNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "q7screen", kSuffix = ".jpg";
  // The <= demands at least one character between prefix and suffix, so "q7screen.jpg" gives 0.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return 0;
  }
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Nine digits reach at most 999999999, which fits an int32_t, so the loop below cannot overflow.
  if (digits.size() > 9) return 0;
  int32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

int32_t HighestScreenshotNumber(const std::string& folder) {
  std::string path;
  // A folder that cannot be resolved or opened counts as empty, and numbering then starts at 1.
  if (!foundation::ResolveDiskPath(folder, path)) return 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  int32_t highest = 0;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const int32_t number = ShotNumber(name); number > highest) highest = number;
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
  // Three steps of 33, 33 and 34 ms make 100 ms, exactly three frames at 30 a second.
  int32_t step = 33;
  if (state.pacingThirds >= 3) {
    state.pacingThirds -= 3;
    step = 34;
  }
  foundation::SetForcedDelta(clock, step);
  return written != 0 ? number : 0;
}

}  // namespace gfx2d
