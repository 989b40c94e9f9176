#pragma once
// The record of the open display device: the adapter and mode it runs on,
// the formats chosen for it and the 3D back end's state caches. The
// display (devices/display.h) makes and keeps it; the adapter list and the
// device-backed bitmaps only read it, so they need this header alone.

#include <array>
#include <cstdint>

#include "devices/video_modes.h"
#include "platform/display_device.h"

namespace devices {

// A format chosen for the device, with its description.
struct ChosenFormat {
  platform::DisplayFormat format = platform::kFmtUnknown;
  platform::PixelFormatDesc desc;
};

inline constexpr int kStateCacheEntries = 200;
// The value that marks a state-cache entry unknown.
inline constexpr uint32_t kStateUnknown = 0xF00BAA42;

struct RenderDevice {
  platform::DisplayDevice* device = nullptr;  // one reference
  int32_t adapterIndex = -1;
  int32_t modeIndex = -1;
  ChosenFormat backBuffer;
  ChosenFormat opaqueTexture;
  ChosenFormat alphaTexture;
  ChosenFormat spare;  // chosen by the 3D back end when it wants one; else unknown
  VideoModeEntry mode;
  uint32_t maxSimultaneousTextures = 0;
  platform::PresentParameters params;
  // Kept by the 3D back end.
  uint32_t vertexShaderVersion = 0;
  std::array<uint32_t, kStateCacheEntries> renderStateCache{};
  std::array<uint32_t, kStateCacheEntries> textureStageStateCache{};
};

}  // namespace devices
