#pragma once
// Test support: a recording display whose device stands behind the render
// device record, and a render context on it. Fixtures inherit it next to
// their test base and adjust the adapter or context after opening.

#include <gtest/gtest.h>

#include <cstdint>

#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/config.h"
#include "platform/display_recording.h"
#include "render/render_device.h"

namespace render {

class RecordingRenderDevice {
 protected:
  // A device with a `width` x `height` back buffer and a depth-stencil
  // buffer, and one adapter record with default capabilities.
  void OpenRecordingDevice(uint32_t width, uint32_t height) {
    display_ = new platform::RecordingDisplay(
        {platform::StandardRecordingAdapter("test adapter", 1024, 768)}, &recorder_);
    platform::PresentParameters p;
    p.backBufferWidth = width;
    p.backBufferHeight = height;
    p.backBufferFormat = platform::kFmtX8R8G8B8;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = platform::kFmtD24S8;
    platform::DisplayDevice* device = nullptr;
    ASSERT_EQ(display_->createDevice(0, platform::kDeviceHal, nullptr, 0x80, p, &device),
              platform::kDisplayOk);
    video_.adapters.emplace_back();
    render_.device = device;
    render_.adapterIndex = 0;
    render_.params = p;
    devices::ResetStateCache(render_);
    video_.renderDevice = &render_;
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
  }
  void CloseRecordingDevice() {
    if (render_.device) render_.device->release();
    if (display_) display_->release();
  }

  platform::Recorder recorder_;
  platform::RecordingDisplay* display_ = nullptr;
  devices::RenderDevice render_;
  devices::VideoDevice video_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
};

}  // namespace render
