/*
 * Gives each test its own recorder, device state and screen, and closes the screen again after the
 * test. Open has to run before device(), because it installs the factory that makes the display.
 */
#pragma once
// Test fixture: a screen opened on the recording display (SDL's dummy
// video driver unless another is asked for).

#include <gtest/gtest.h>

#include <cstdlib>

#include "devices/display.h"
#include "foundation/window_state.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/ebm_device.h"
#include "platform/display_recording.h"

namespace gfx2d {

struct RecordingScreenTest : testing::Test {
  platform::Recorder recorder;
  platform::RecordingAdapter adapter = platform::StandardRecordingAdapter("Test", 1024, 768);
  devices::VideoDevice video;
  foundation::GeneralConfig config;
  foundation::DeviceSettings settings;
  EbmContext ctx;
  Screen screen;

  void SetUp() override {
    // The final 0 keeps a driver already set in the environment; "dummy" applies only when the
    // variable is unset.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    foundation::ResetAppState();
  }
  void TearDown() override { CloseDisplay(ctx, video, screen, true); }

  // 640x480 full screen at `depth` (16 or 32) bits.
  Screen* Open(int depth, uint32_t screenFlags = 0) {
    // The display gets the address of recorder and the lambda holds this, so the fixture must
    // outlive both.
    video.createDisplay = [this] { return new platform::RecordingDisplay({adapter}, &recorder); };
    config.videoWidth = 640;
    config.videoHeight = 480;
    config.depth = static_cast<int16_t>(depth);
    config.videoFlags = screenFlags & devices::kScreenWindowed;
    settings.adapterName = "Test";
    settings.adapterOrdinal = 0;
    return OpenDisplay(ctx, video, config, settings, screen, 640, 480, depth, screenFlags);
  }
  platform::RecordingDevice* device() {
    // The cast is unchecked, so call this only after a successful Open.
    return static_cast<platform::RecordingDisplay*>(video.d3d)->device();
  }
};

}  // namespace gfx2d
