#pragma once
// Test support for the screen-picture tests: the screen code on its memory
// display, JPEG fixtures made with the picture maker, and the colour checks
// that allow for what JPEG loses.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/screen_system.h"
#include "picture_writer.h"

namespace shell::picturetest {

// Pixel (x, y) of a 32-bit bitmap as 0xRRGGBB (blue first in memory).
inline uint32_t PixelAt(const gfx2d::Ebm& e, int x, int y) {
  uint32_t v;
  std::memcpy(&v, e.pixels + static_cast<ptrdiff_t>(y) * e.pitch + x * 4, 4);
  return v & 0xFFFFFF;
}

// True when each channel of two 0xRRGGBB colours differs by at most 6, as
// a solid JPEG area comes back after its round trip.
inline bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6)
      return false;
  }
  return true;
}

// A JPEG of one colour (0xRRGGBB) at `path` in the scratch folder.
inline void WriteSolid(const std::string& path, int w, int h, uint32_t colour) {
  foundation::ScratchDir::write(
      path, pictures::WriteJpeg(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, colour)));
}

// A JPEG of four solid quadrants (top left, top right, bottom left, bottom
// right); sizes on 16-pixel blocks keep the edges sharp through compression.
inline void WriteQuadrants(const std::string& path, int w, int h,
                           const std::array<uint32_t, 4>& colours) {
  std::vector<uint32_t> rgb(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      rgb[static_cast<size_t>(y) * w + x] = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    }
  }
  foundation::ScratchDir::write(path, pictures::WriteJpeg(w, h, rgb));
}

// The screen code on its memory display, with the game's description:
// presenting copies the back buffer into the VideoEBM. The test opens the
// screen; it is closed with the fixture.
class MemoryScreenTest : public ::testing::Test {
 protected:
  MemoryScreenTest() {
    description_ = foundation::kGameDescription;
    config_.description = &description_;
    config_.defaultBitmapFlags[0] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
    deviceOps_.freeDisplayNode = gfx2d::FreeEbmDisplayNode;
    ebm_.device = &deviceOps_;
    gfx2d::BlitterInit(blitter_, ebm_);
    gfx2d::ScreenSystemInit(screens_, ebm_, blitter_, config_,
                            gfx2d::MemoryScreenDisplay(display_));
  }
  ~MemoryScreenTest() override { gfx2d::CloseScreen(screens_, true); }

  foundation::ScratchDir dir_;
  foundation::ProgramDescription description_;
  foundation::GeneralConfig config_;
  gfx2d::EbmDeviceOps deviceOps_{};
  gfx2d::EbmContext ebm_;
  gfx2d::Blitter blitter_;
  gfx2d::MemoryDisplay display_;
  gfx2d::ScreenSystem screens_;
};

}  // namespace shell::picturetest
