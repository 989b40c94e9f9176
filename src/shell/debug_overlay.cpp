#include "shell/debug_overlay.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "foundation/hash_table.h"
#include "gfx2d/text.h"

namespace shell {
namespace {

constexpr int kOverlayFontCellWidth = 16;
constexpr int kOverlayFontCellHeight = 13;
constexpr uint32_t kOverlayFontStyle = 0x21;
constexpr int kCountsLine = 2;
constexpr int kRightLines = 3;  // lines 3..5 are right-aligned

// The result points into the configuration's own buffer, so it must be used before the line is
// rewritten or cleared. A line without a terminator ends at the buffer's size.
std::string_view LineText(const foundation::GeneralConfig& config, int line) {
  const auto& bytes = config.debugLines[static_cast<size_t>(line)];
  size_t n = 0;
  while (n < bytes.size() && bytes[n] != '\0') ++n;
  return std::string_view(bytes.data(), n);
}

void SetLine(foundation::GeneralConfig& config, int line, const std::string& text) {
  auto& bytes = config.debugLines[static_cast<size_t>(line)];
  // One byte is kept for the terminator, so longer text is cut. Bytes after the terminator may
  // keep older text, which LineText does not reach.
  const size_t n = std::min(text.size(), bytes.size() - 1);
  std::copy_n(text.data(), n, bytes.data());
  bytes[n] = '\0';
}

}  // namespace

DebugOverlayCounts OverlayCountsOf(const script::ScriptVM* vm) {
  DebugOverlayCounts counts;
  if (vm == nullptr) return counts;
  counts.arrays = foundation::HashCount(vm->heap.arrays);
  counts.tables = foundation::HashCount(vm->heap.tables);
  counts.tasks = foundation::HashCount(vm->tasks);
  return counts;
}

std::string FormatOverlayCounts(const DebugOverlayCounts& counts) {
  // The fixed text takes 22 characters and three 32-bit numbers at most 11 each, so 56 bytes with
  // the terminator are enough.
  char text[96];
  std::snprintf(text, sizeof text, "array:%d tables:%d tasks:%d\n", static_cast<int>(counts.arrays),
                static_cast<int>(counts.tables), static_cast<int>(counts.tasks));
  return text;
}

std::string OverlayFontName(int32_t fontScale) {
  // The product is formed in 64 bits so that a large scale cannot overflow it; scale 2 gives
  // "Main26".
  return "Main" + std::to_string(static_cast<int64_t>(kOverlayFontCellHeight) * fontScale);
}

void FreeDebugOverlay(DebugOverlayContext& context) {
  if (context.game == nullptr || context.game->overlayScene == nullptr) return;
  if (context.scene.free != nullptr) context.scene.free(context.scene.user, *context.game);
}

void DrawDebugOverlay(DebugOverlayContext& context) {
  if (context.game == nullptr || context.config == nullptr) return;
  foundation::GeneralConfig& config = *context.config;
  Game& game = *context.game;
  const OverlaySceneOps& scene = context.scene;

  if ((config.developerFlags & (kDeveloperFrameStats | kDeveloperQualityStats)) == 0) {
    FreeDebugOverlay(context);
    return;
  }
  // If creation leaves overlayScene null, it is tried again on the next frame, and the drawing
  // below goes on regardless.
  if (game.overlayScene == nullptr && scene.create != nullptr) scene.create(scene.user, game);

  // A zero or negative scale counts as 1, which also keeps the division by it below valid.
  const int32_t scale = config.fontScale > 0 ? config.fontScale : 1;
  gfx2d::Font* font = nullptr;
  if (context.fonts != nullptr) {
    font = gfx2d::OpenFont(*context.fonts, OverlayFontName(scale).c_str(), kOverlayFontCellWidth,
                           kOverlayFontCellHeight * scale, kOverlayFontStyle);
  }

  SetLine(config, kCountsLine, FormatOverlayCounts(OverlayCountsOf(context.vm)));

  // The panel is laid out in page units of 640 x 40; a page drawn at a
  // font scale above 1 has that many more pixels, so every position is
  // multiplied by the scale, as all text on texture pages is.
  gfx2d::Ebm* page = scene.panelPage != nullptr ? scene.panelPage(scene.user) : nullptr;
  if (page != nullptr) {
    // Without this fill, text from the previous frame would remain under the new text.
    if (context.blitter != nullptr) {
      gfx2d::FillRect(*context.blitter, page, 0, 0, kOverlayWidth * scale, kOverlayHeight * scale,
                      0);
    }
    if (context.fonts != nullptr && font != nullptr) {
      gfx2d::FontContext& fonts = *context.fonts;
      // The overlay's own style, not the font record's: a script may have
      // opened the same font first with a style that draws no pass at all.
      const uint32_t style = kOverlayFontStyle;
      for (int line = 0; line < kRightLines; ++line) {
        gfx2d::DrawText(fonts, font, page, kOverlayLeftX * scale, line * kOverlayLineStep * scale,
                        LineText(config, line), kOverlayWidth * scale,  // 638 wide from x 2
                        kOverlayTextColour, style);
      }
      for (int line = kRightLines; line < foundation::kDebugLineCount; ++line) {
        const std::string_view text = LineText(config, line);
        // The width is measured in page pixels and divided back to unscaled units. At scale 2 a
        // text 100 pixels wide gives x = 636 - 50 = 586, is drawn from 1172 and ends at 1272,
        // which is 636 * 2.
        const int x = kOverlayRightEdge - gfx2d::TextWidth(fonts, font, text, style) / scale;
        gfx2d::DrawText(fonts, font, page, x * scale, (line - kRightLines) * kOverlayLineStep * scale,
                        text, (x + kOverlayWidth) * scale, kOverlayTextColour, style);
      }
    }
  }

  // Clearing the first byte is enough to empty a line. It also happens when there was no page or
  // font, so undrawn text does not carry over to the next frame.
  for (auto& line : config.debugLines) line[0] = '\0';
}

void StretchOverlayPanel(gfx2d::Blitter& blitter, const foundation::GeneralConfig& config,
                         gfx2d::Ebm* panel, gfx2d::Ebm* back) {
  if ((config.developerFlags & (kDeveloperFrameStats | kDeveloperQualityStats)) == 0) return;
  if (panel == nullptr || back == nullptr || panel->width <= 0 || back->width <= 0) return;
  // The product is taken in 64 bits before dividing, which keeps the proportions: a 640 x 40 panel
  // on a picture 1024 wide gives 40 * 1024 / 640 = 64 rows.
  const int height = static_cast<int>(int64_t{panel->height} * back->width / panel->width);
  if (height <= 0 || height > back->height) return;
  // Both rectangles are given by their last pixel rather than their size, so that 64-row band runs
  // from 0 to 63.
  gfx2d::BlitStretch(blitter, panel, back, 0, 0, panel->width - 1, panel->height - 1, 0, 0,
                     back->width - 1, height - 1);
}

}  // namespace shell
