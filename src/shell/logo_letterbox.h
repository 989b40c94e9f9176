#pragma once
// Where Q7_BlitQ7Logo draws: a black band at the top and at the bottom of
// the screen, each an eighth of the video height, and the border picture
// scaled into the top band against the right edge. The drawing itself
// belongs to the screen code, which follows this plan.

#include <cstdint>

namespace shell {

struct LetterboxPlan {
  // Filled with colour 0: x, y, width, height.
  bool fillTop = false;
  int32_t topX = 0, topY = 0, topWidth = 0, topHeight = 0;
  bool fillBottom = false;
  int32_t bottomX = 0, bottomY = 0, bottomWidth = 0, bottomHeight = 0;
  // The whole border picture stretched into these inclusive corners.
  bool drawBorder = false;
  int32_t borderX0 = 0, borderY0 = 0, borderX1 = 0, borderY1 = 0;
};

// `videoWidth` and `videoHeight` are the screen's video size, `backWidth`
// and `backHeight` the back buffer's, `borderWidth` and `borderHeight` the
// border picture's (0 when there is none). Every rectangle of the plan
// lies inside the back buffer; one that would not (a border wider than the
// band leaves room for, a screen lower than 16 pixels) is left out.
LetterboxPlan PlanLogoLetterbox(int32_t videoWidth, int32_t videoHeight, int32_t backWidth,
                                int32_t backHeight, int32_t borderWidth, int32_t borderHeight);

}  // namespace shell
