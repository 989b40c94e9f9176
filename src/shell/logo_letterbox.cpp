#include "shell/logo_letterbox.h"

#include <cmath>

namespace shell {
namespace {

bool Inside(int64_t x, int64_t y, int64_t width, int64_t height, int32_t backWidth,
            int32_t backHeight) {
  return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= backWidth &&
         y + height <= backHeight;
}

}  // namespace

LetterboxPlan PlanLogoLetterbox(int32_t videoWidth, int32_t videoHeight, int32_t backWidth,
                                int32_t backHeight, int32_t borderWidth, int32_t borderHeight) {
  LetterboxPlan plan;
  const int32_t band = videoHeight / 8;

  if (videoWidth <= backWidth && band <= backHeight && videoWidth > 0 && band > 0) {
    plan.fillTop = true;
    plan.topWidth = videoWidth;
    plan.topHeight = band;
  }

  const int64_t bottomY = int64_t{videoHeight} * 7 / 8;
  if (Inside(0, bottomY, videoWidth, band, backWidth, backHeight)) {
    plan.fillBottom = true;
    plan.bottomY = static_cast<int32_t>(bottomY);
    plan.bottomWidth = videoWidth;
    plan.bottomHeight = band;
  }

  if (borderWidth > 0 && borderHeight > 0) {
    const double scale = static_cast<double>(band - 2) / borderHeight;
    const double scaledHeight = std::trunc(borderHeight * scale);
    const double scaledWidth = std::trunc(borderWidth * scale);
    // Both are at most the band height and the border width times it, so
    // they fit 64 bits; a negative scale (band below 2) gives no rectangle.
    const auto height = static_cast<int64_t>(scaledHeight);
    const auto width = static_cast<int64_t>(scaledWidth);
    const int64_t x0 = int64_t{videoWidth} - width - 1;
    // The corners are inclusive: the rectangle is width + 1 pixels wide.
    if (Inside(x0, 0, width + 1, height, backWidth, backHeight)) {
      plan.drawBorder = true;
      plan.borderX0 = static_cast<int32_t>(x0);
      plan.borderY0 = 0;
      plan.borderX1 = videoWidth - 1;
      plan.borderY1 = static_cast<int32_t>(height - 1);
    }
  }
  return plan;
}

}  // namespace shell
