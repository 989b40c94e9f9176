#pragma once
// The 3D engine on the render back end over a display device, with the
// sample's vertex shaders (read from Q7_SAMPLE_SHADER_DIR): the set-up the
// frame and scene benchmarks share. A benchmark derives its world from it
// and sets the configuration it measures with before opening.

#include <cstdint>
#include <cstdio>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/frame/frame.h"
#include "b3d/textures/materials.h"
#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "platform/display_device.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"

struct BenchEngine {
  devices::VideoDevice video;
  devices::RenderDevice record;
  foundation::GeneralConfig config;
  render::RenderContext ctx;
  b3d::B3DEngine* engine = nullptr;

  // Takes `device` (released by closeEngine); false when the engine or its
  // render resources cannot be made.
  bool openEngine(platform::DisplayDevice* device, const platform::PresentParameters& p,
                  const platform::DeviceCaps& caps,
                  uint32_t videoFlags, int32_t width) {
    video.adapters.emplace_back();
    video.adapters[0].caps = caps;
    record.device = device;
    record.adapterIndex = 0;
    record.params = p;
    devices::ResetStateCache(record);
    video.renderDevice = &record;
    config.videoD3DFlags = videoFlags;
    ctx.host.video = &video;
    ctx.host.config = &config;
    b3d::ResetTextureRegistryForTests();
    b3d::B3DHost host;
    host.backend = &render::DeviceRenderBackend();
    host.backendState = &ctx;
    host.config = &config;
    engine = b3d::B3D_Create(host);
    if (engine == nullptr) return false;
    b3d::B3D_SetTarget(*engine, nullptr, width);
    foundation::ScratchDir dir;
    for (int i = 0; i < render::kShaderCount; ++i) {
      const char* name = render::ShaderName(i);
      FILE* in = std::fopen((std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh").c_str(), "rb");
      std::string text;
      if (in != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        std::fclose(in);
      }
      foundation::ScratchDir::write(std::string("shader/") + name + ".vsh", text);
    }
    return render::InitRenderResources(ctx, engine) == 1;
  }

  void closeEngine() {
    if (engine != nullptr) b3d::B3D_FreeTables(engine);
    engine = nullptr;
    b3d::ResetTextureRegistryForTests();
    if (record.device != nullptr) record.device->release();
    record.device = nullptr;
  }
};
