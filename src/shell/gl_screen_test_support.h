#pragma once
// Test support for the shell's pictures on the OpenGL display device: the
// screen code on a windowed device screen of the game's kind, the front end
// drawing through the device. SDL's offscreen video must be started first
// (platform/gl_test_support.h).

#include <cstdint>
#include <cstring>

#include "devices/display.h"
#include "foundation/config.h"
#include "foundation/window_state.h"
#include "gfx2d/blit.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/ebm.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/screen_device.h"
#include "gfx2d/screen_system.h"
#include "platform/display_gl.h"

namespace shell::gltest {

class GlDeviceScreen {
 public:
  GlDeviceScreen() {
    description_ = foundation::kGameDescription;
    config.description = &description_;
    config.depth = 32;
    config.videoFlags = devices::kScreenWindowed;
    config.defaultBitmapFlags[0] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
  }
  ~GlDeviceScreen() {
    if (front_ != nullptr) {
      gfx2d::EbmUnlock(ctx, front_, nullptr);
      gfx2d::EbmFree(ctx, front_);
    }
    if (opened_) gfx2d::CloseScreen(screens, true);
  }
  GlDeviceScreen(const GlDeviceScreen&) = delete;
  GlDeviceScreen& operator=(const GlDeviceScreen&) = delete;

  // Opens the screen of `width` x `height` on the first adapter; null when
  // there is no device screen (SDL_GetError says why).
  gfx2d::Screen* open(int width, int height) {
    foundation::ResetAppState();
    video.createDisplay = [] { return platform::CreateGlDisplay(); };
    config.videoWidth = width;
    config.videoHeight = height;
    if (devices::InitDirect3D(video) != 1) return nullptr;
    settings_.adapterName = video.adapters[0].identifier.description;
    settings_.adapterOrdinal = 0;
    device_.video = &video;
    device_.config = &config;
    device_.settings = &settings_;
    gfx2d::BlitterInit(blitter, ctx, gfx2d::DeviceBlitOps());
    gfx2d::ScreenSystemInit(screens, ctx, blitter, config, gfx2d::DeviceScreenDisplay(device_));
    screens.list.clearRect = gfx2d::DeviceClearRect;
    opened_ = true;
    return gfx2d::OpenScreen(screens, devices::kScreenWindowed | gfx2d::kScreenDoubleBuffered,
                             width, height, 32);
  }

  // The front buffer's pixel (x, y) as 0xRRGGBB, from a copy taken at the
  // first call, once the picture is presented (0xFF000000 when there is no
  // copy); the copy is freed with the screen.
  uint32_t frontPixel(int x, int y) {
    if (front_ == nullptr) {
      front_ = gfx2d::CaptureFrontBuffer(ctx, video);
      if (front_ != nullptr && gfx2d::EbmLock(ctx, front_, nullptr) == 2) {
        gfx2d::EbmFree(ctx, front_);
        front_ = nullptr;
      }
    }
    if (front_ == nullptr || front_->pixels == nullptr) return 0xFF000000u;  // no colour
    uint32_t v;
    std::memcpy(&v, front_->pixels + y * front_->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }

  devices::VideoDevice video;
  foundation::GeneralConfig config;
  gfx2d::EbmContext ctx;
  gfx2d::Blitter blitter;
  gfx2d::ScreenSystem screens;

 private:
  foundation::ProgramDescription description_;
  foundation::DeviceSettings settings_;
  gfx2d::DeviceScreen device_;
  gfx2d::Ebm* front_ = nullptr;
  bool opened_ = false;
};

}  // namespace shell::gltest
