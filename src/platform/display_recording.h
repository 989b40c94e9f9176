#pragma once
// The recording display: adapters described by the test, a device whose
// surfaces live in memory, and a log line for every call with its
// arguments. Pixels are real (clears, copies, locks and presents work on
// memory), so the 2D code can be checked without a GPU.
//
// Device loss is driven by the test: loseDevice() makes present(),
// testCooperativeLevel() and the 3D calls that need the device report a
// lost device and loses the default-pool buffers, allowReset() turns that
// into "not reset", and a successful reset() ends it. Draws are checked and
// logged but rasterise nothing.

#include <map>
#include <string>
#include <vector>

#include "platform/device_3d.h"
#include "platform/display_device.h"
#include "platform/display_memory.h"

namespace platform {

struct RecordingAdapter {
  std::string description;
  bool hasDesktopMode = true;
  DisplayMode desktop{1024, 768, 60, kFmtX8R8G8B8};
  std::vector<DisplayMode> modes;  // full-screen modes in enumeration order
  DeviceCaps caps;                 // deviceType 0: no hardware device
  // The vertex-shader version the device reports while software vertex
  // processing is on (render state 153); 0: the one in caps.
  uint32_t softwareVertexShaderVersion = 0;
  std::vector<DisplayFormat> backBufferFormats;
  std::vector<DisplayFormat> textureFormats;
  std::vector<DisplayFormat> depthFormats;
  std::vector<uint32_t> multiSampleTypes;
};

// A capable adapter: hardware transform and lighting, alpha blending, two
// textures, vertex shader 1.1, the usual 16- and 32-bit modes from 640x480
// to 1024x768 and the desktop given.
RecordingAdapter StandardRecordingAdapter(const std::string& description, uint32_t desktopWidth,
                                          uint32_t desktopHeight);

struct Recorder {
  std::vector<std::string> calls;
  // Test switches.
  bool failCreateDevice = false;
  bool failReset = false;
  bool failGetBackBuffer = false;
  // Locks fail with this result while lockFailures > 0 (counting down).
  DisplayResult lockFailure = kErrInvalidCall;
  int lockFailures = 0;
  // The refusing device: a 3D call named here (as its log line starts,
  // "ValidateDevice", "CreateVertexBuffer", "Lock", ...) is logged and fails
  // with the given result, changing nothing.
  std::map<std::string, DisplayResult> refuse;
  // Calls are not logged (for timing the caller's own work).
  bool quiet = false;

  // Lines containing `text`.
  int count(const std::string& text) const;
  void clear() { calls.clear(); }
};

class RecordingDevice;

class RecordingDisplay : public Display {
 public:
  RecordingDisplay(std::vector<RecordingAdapter> adapters, Recorder* recorder);

  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override;
  uint32_t getAdapterCount() override;
  DisplayResult getAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                     AdapterIdentifier* id) override;
  uint32_t getAdapterModeCount(uint32_t adapter) override;
  DisplayResult enumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* out) override;
  DisplayResult getAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override;
  intptr_t getAdapterMonitor(uint32_t adapter) override;
  DisplayResult getDeviceCaps(uint32_t adapter, uint32_t deviceType, DeviceCaps* caps) override;
  DisplayResult checkDeviceType(uint32_t adapter, uint32_t deviceType, DisplayFormat displayFormat,
                                DisplayFormat backBufferFormat, bool windowed) override;
  DisplayResult checkDeviceFormat(uint32_t adapter, uint32_t deviceType,
                                  DisplayFormat adapterFormat, uint32_t usage,
                                  uint32_t resourceType, DisplayFormat checkFormat) override;
  DisplayResult checkDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType,
                                           DisplayFormat format, bool windowed,
                                           uint32_t samples) override;
  DisplayResult checkDepthStencilMatch(uint32_t adapter, uint32_t deviceType,
                                       DisplayFormat adapterFormat,
                                       DisplayFormat renderTargetFormat,
                                       DisplayFormat depthFormat) override;
  DisplayResult createDevice(uint32_t adapter, uint32_t deviceType, SDL_Window* focusWindow,
                             uint32_t behaviourFlags, const PresentParameters& params,
                             DisplayDevice** device) override;

  std::vector<RecordingAdapter>& adapters() { return adapters_; }
  // The device made last (null when none is alive).
  RecordingDevice* device() { return device_; }
  void forgetDevice(RecordingDevice* d) {
    if (device_ == d) device_ = nullptr;
  }

 private:
  const RecordingAdapter* adapter(uint32_t index) const;
  std::vector<RecordingAdapter> adapters_;
  Recorder* recorder_;
  RecordingDevice* device_ = nullptr;
  uint32_t refs_ = 1;
};

class RecordingDevice : public Device3D {
 public:
  RecordingDevice(RecordingDisplay* display, Recorder* recorder, const RecordingAdapter& adapter,
                  const CreationParameters& creation, const PresentParameters& params);
  ~RecordingDevice() override;

  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override;
  DisplayResult testCooperativeLevel() override;
  DisplayResult reset(const PresentParameters& params) override;
  DisplayResult present(const DisplayRect* source, const DisplayRect* dest) override;
  DisplayResult getBackBuffer(uint32_t index, DisplaySurface** surface) override;
  DisplayResult getFrontBuffer(DisplaySurface* dest) override;
  DisplayResult getCreationParameters(CreationParameters* params) override;
  DisplayResult getDeviceCaps(DeviceCaps* caps) override;
  DisplayResult getDisplayMode(DisplayMode* mode) override;
  DisplayResult beginScene() override;
  DisplayResult endScene() override;
  DisplayResult clear(uint32_t count, const DisplayRect* rects, uint32_t flags, uint32_t colour,
                      float z, uint32_t stencil) override;
  DisplayResult createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                              DisplayFormat format, uint32_t pool,
                              DisplayTexture** texture) override;
  DisplayResult createImageSurface(uint32_t width, uint32_t height, DisplayFormat format,
                                   DisplaySurface** surface) override;
  DisplayResult copyRects(DisplaySurface* source, const DisplayRect* rects, uint32_t count,
                          DisplaySurface* dest, const DisplayPoint* points) override;
  DisplayResult updateTexture(DisplayTexture* source, DisplayTexture* dest) override;
  DisplayResult setPaletteEntries(uint32_t palette, const PaletteEntry* entries) override;
  DisplayResult setCurrentTexturePalette(uint32_t palette) override;

  // Test controls.
  void loseDevice() {
    state_ = kErrDeviceLost;
    loseDefaultPool();
  }
  void allowReset() { state_ = kErrDeviceNotReset; }
  MemorySurface* backBuffer() { return backBuffer_; }
  // The picture of the last present, 0xAARRGGBB, row by row.
  const std::vector<uint32_t>& frontBuffer() const { return front_; }
  const PresentParameters& presentParameters() const { return params_; }
  const PaletteEntry* palette() const { return palette_; }

 protected:
  DisplayResult renderBatch(const DrawBatch&) override { return kDisplayOk; }
  bool logging() const override { return !recorder_->quiet; }
  void logLine(const std::string& line) override { log(line); }
  DisplayResult refusal(const char* call) override;

 private:
  void makeBackBuffer();
  void log(const std::string& line);
  MemorySurface* watch(MemorySurface* s);

  RecordingDisplay* display_;
  Recorder* recorder_;
  RecordingAdapter adapter_;
  CreationParameters creation_;
  PresentParameters params_;
  MemorySurface* backBuffer_ = nullptr;
  std::vector<uint32_t> front_;
  DisplayResult state_ = kDisplayOk;
  PaletteEntry palette_[256];
  uint32_t refs_ = 1;
};

}  // namespace platform
