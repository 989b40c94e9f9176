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
inline constexpr int kStageCacheStages = 5;
inline constexpr int kStageCacheEntries = 50;
// The value that marks a state-cache entry unknown.
inline constexpr uint32_t kStateUnknown = 0xF00BAA42;

// The effect vertex shaders the 3D back end makes on the device.
inline constexpr int kEffectShaders = 12;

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
  // Kept by the 3D back end: the render states and texture-stage states it
  // last sent (kStateUnknown: not known), and its render options.
  uint32_t vertexShaderVersion = 0;
  std::array<uint32_t, kStateCacheEntries> renderStateCache{};
  std::array<std::array<uint32_t, kStageCacheEntries>, kStageCacheStages> textureStageStateCache{};
  uint32_t optionFlags = 0;
  int32_t materialOverride = 0;  // the material record replacing every material
  uint32_t option6Value = 0;
  int32_t pairMaterial = 0;  // the material pair override: material and value
  uint32_t pairValue = 0;
  int32_t deviceBufferBytes = 0;  // vertex and index buffers held on the device
  int32_t vertexBufferCount = 0;
  int32_t indexBufferCount = 0;
  uint16_t textureModeWord = 0;
  // Kept by the 3D back end: the effect shaders' handles (0: none) and
  // whether any vertex-shader mode was found.
  std::array<uint32_t, kEffectShaders> shaders{};
  int32_t shadersAvailable = 0;
};

// Marks every state-cache entry unknown.
inline void ResetStateCache(RenderDevice& render) {
  render.renderStateCache.fill(kStateUnknown);
  for (auto& stage : render.textureStageStateCache) stage.fill(kStateUnknown);
}

}  // namespace devices
