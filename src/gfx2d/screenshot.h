#pragma once
// Numbered screenshots: "q7screen<n>.jpg" in the capture folder, numbered
// one above the highest found there when the first shot is taken.
//
// Main thread only.

#include <cstdint>
#include <string>

#include "foundation/clock.h"
#include "gfx2d/ebm.h"

namespace gfx2d {

// The screenshot fields of the configuration record.
struct ScreenshotState {
  std::string captureFolder;  // empty: no screenshots
  int32_t lastNumber = 0;     // 0 or less: search the folder at the next shot
  int32_t pacingThirds = 0;   // thirds of a millisecond owed to the game clock
};

// Writes `bitmap` (the captured screen) as the next numbered JPEG, then
// forces the next frame's time step to 33 ms, or 34 ms on every third shot,
// so that captured frames advance the game at 30 frames a second. Nothing
// without a capture folder. Returns the number written, or 0 when nothing
// was written (the number is used up all the same).
int32_t SaveScreenshot(EbmContext& ctx, ScreenshotState& state, foundation::Clock& clock,
                       Ebm* bitmap);

// The highest n of the files "q7screen<n>.jpg" in `folder` (names compared
// without regard to case), 0 when there is none.
int32_t HighestScreenshotNumber(const std::string& folder);

}  // namespace gfx2d
