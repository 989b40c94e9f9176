#pragma once
// The graphics adapters: their capabilities, the full-screen modes and
// window sizes each can use with the formats it accepts, the choice of an
// adapter and a mode from the settings or automatically, and the
// capabilities report of the benchmark.
//
// One VideoDevice per program, made by the game main and passed
// explicitly. The display stand-in (platform::Display) comes from the
// record's factory, so tests give it a recording display and the game the
// OpenGL one.
//
// Main thread only. Every operation reports failure by its result and
// prints nothing; the caller decides.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/video_modes.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/settings.h"
#include "platform/display_device.h"

namespace devices {

struct RenderDevice;

struct VideoAdapter {
  uint32_t ordinal = 0;
  platform::AdapterIdentifier identifier;
  intptr_t monitor = 0;
  platform::DeviceCaps caps;  // deviceType 0: no hardware device
  std::vector<VideoModeEntry> modes;        // accepted full-screen modes
  std::vector<VideoModeEntry> windowSizes;  // offered for windowed play
  uint32_t textureBudget = 0;               // bytes
  uint32_t behaviourFlags = 0;              // vertex processing of device creation
  bool hasDesktopMode = false;
  VideoModeEntry desktopMode;
  // Kept by the 3D back end: 1 hardware, 2 software, other none; and the
  // multi-texture probe's results (DOT3: 4, 2 or 0; DOT3 with a texture:
  // 2 or 0).
  int32_t vertexShaderMode = 0;
  int32_t dot3Probe = 0;
  int32_t dot3TextureProbe = 0;
  // Not found in the system: the two memory figures ComputeTextureBudget
  // reads (0 means unknown).
  uint32_t memoryFigures[2] = {};
};

struct VideoDevice {
  // Makes the display stand-in on first need; null when there is none.
  std::function<platform::Display*()> createDisplay;

  platform::Display* d3d = nullptr;  // one reference, released by CloseDisplay(final)
  int32_t adapterCount = 0;          // 0 until enumerated
  bool windowedAtInit = false;
  std::vector<VideoAdapter> adapters;
  RenderDevice* renderDevice = nullptr;
  int32_t selectedModeIndex = -1;  // in the selected adapter's list
  // The screen's flag word while a screen exists (windowed bit 0x8000000).
  uint32_t screenFlags = 0;
  bool screenExists = false;

  // The display proper (window and device).
  int32_t depthAsked = 0;
  // 1 after a present that did not report a lost device, 0 while the
  // device is lost; the 3D back end draws only while it is 1.
  int32_t deviceReady = 0;
  platform::DisplaySurface* backBuffer = nullptr;  // one reference
  // The device rebuild (what = 1: video); 0 when it failed. Called by
  // PresentFrame once a lost device can be reset.
  std::function<int(uint32_t what)> reinitSubsystems;
  // Told the new back buffer (or null) after a reset, so the screen
  // bitmaps that wrap it follow.
  std::function<void(platform::DisplaySurface*)> backBufferChanged;
  // The 3D engine's forgetting of every camera's cached viewport state.
  std::function<void()> clearAllViewports;
};

inline constexpr uint32_t kScreenWindowed = 0x8000000;

// VideoD3DFlags bits chosen from the capabilities.
inline constexpr uint32_t kD3DMultisample = 0x1;
inline constexpr uint32_t kD3DPerspective = 0x40;
inline constexpr uint32_t kD3DRealtimeShadows = 0x200;
inline constexpr uint32_t kD3DLineZTest = 0x400;
inline constexpr uint32_t kD3DBumpmapping = 0x20000;
inline constexpr uint32_t kD3DAdditiveOnly = 0x40000;
inline constexpr uint32_t kD3DAlphaBlend = 0x80000;
inline constexpr uint32_t kD3DHardwareTnL = 0x100000;
inline constexpr uint32_t kD3DTextureOps = 0x200000;
inline constexpr uint32_t kD3DNoAlphaTextures = 0x1000000;
inline constexpr uint32_t kD3DWBuffer = 0x8000000;
inline constexpr uint32_t kD3DMultiTexture = 0x10000000;

// Makes the display stand-in when missing and enumerates the adapters
// once. 1, or 0 when there is no display or no adapter list.
int InitDirect3D(VideoDevice& video);

// Enumerates one adapter into video.adapters[index]; 0 when a list could
// not be made.
int EnumAdapter(VideoDevice& video, uint32_t index);

// 1 when the mode is usable (at least 640x480 at 16 bits or more, not yet
// listed, with back-buffer, texture and depth formats); fills its lists.
int AcceptMode(VideoDevice& video, VideoAdapter& adapter, VideoModeEntry& entry, bool windowed);

// Chooses the adapter and mode: the saved adapter (name and ordinal in
// `device`) with the configured size, else the best-scoring adapter with
// the quality defaults of its capabilities. 1 when a mode was selected.
int SelectAdapterAndMode(VideoDevice& video, foundation::GeneralConfig& config,
                         foundation::DeviceSettings& device);

// The adapter's score for the automatic choice, or -1 when unusable.
int32_t ScoreAdapter(const VideoDevice& video, const foundation::GeneralConfig& config,
                     int32_t index);

// Quality defaults (VideoD3DFlags bits and the configured size) from the
// adapter's capabilities.
void AutoQualityFromCaps(const VideoDevice& video, foundation::GeneralConfig& config,
                         int32_t index);

// The mode of the configured size (and depth, full screen) on an adapter;
// -1 when it has none.
int32_t FindConfiguredMode(const VideoAdapter& adapter, const foundation::GeneralConfig& config,
                           bool windowed);

// The smallest power of two from 1 MB to 512 MB not below the adapter's
// memory (or `defaultSize`); unchanged when even 512 MB is below. 1.
int ComputeTextureBudget(VideoDevice& video, int32_t index, uint32_t defaultSize);

// Forgets the adapter count; with `all` also every adapter's lists.
void FreeAdapterLists(VideoDevice& video, bool all);

// The capabilities report of the selected adapter.
std::string VideoCapsReport(const VideoDevice& video, const foundation::DeviceSettings& device);
// Writes it into an open file (nothing for a catalog slice).
void LogVideoCaps(const VideoDevice& video, const foundation::DeviceSettings& device,
                  foundation::FileHandle* file);

// The selected adapter, or null.
VideoAdapter* SelectedAdapter(VideoDevice& video, const foundation::DeviceSettings& device);

}  // namespace devices
