/*
 * Makes the game window and the display device, presents frames, recovers a lost device and closes
 * everything again. OpenDisplayDevice stores the screen flags, has an adapter and mode selected,
 * and calls CreateDevice, which tries the mode's formats on the adapter and builds the present
 * parameters that ResetDevice uses again later. The device state lives in VideoDevice; the window
 * handle and client rectangle live in the application record, where CreateDevice looks for the
 * window, so a window meant for the device must be opened first. PresentFrame starts recovery
 * through the reinitSubsystems callback.
 */
#include "devices/display.h"

#include <algorithm>

#include "foundation/exit_hook.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "platform/window.h"

namespace devices {

using namespace platform;
using foundation::DeviceSettings;
using foundation::GeneralConfig;

namespace {

bool ScreenWindowed(const VideoDevice& video) {
  return (video.screenFlags & kScreenWindowed) != 0;
}

ChosenFormat Choose(DisplayFormat format) {
  ChosenFormat c;
  c.format = format;
  DescribePixelFormat(format, &c.desc);
  return c;
}

// Only the record goes here. CloseDevice releases the display device beforehand, because the
// pointer to it is lost with the record.
void FreeRenderDevice(VideoDevice& video) {
  delete video.renderDevice;
  video.renderDevice = nullptr;
}

}  // namespace

int OpenMainWindow(VideoDevice& video, const GeneralConfig& config, int32_t width, int32_t height,
                   uint32_t flags) {
  foundation::WindowState& app = foundation::AppState();
  // An existing window is kept as it is: a new size or new flags have no effect until
  // CloseMainWindow.
  if (app.mainWindow != 0) return 1;
  const char* title =
      config.description && config.description->programName ? config.description->programName : "";
  // A plain window is made windowed as well, although it gets no display device.
  const bool windowed = (flags & (kScreenWindowed | kScreenPlainWindow)) != 0;
  // Set before the window is made, so the window procedure finds it from its first call on. It
  // stays 1 when creation fails.
  app.active = 1;
  const WindowHandle window =
      CreateGameWindow(title, width, height, windowed, foundation::MainWindowProc);
  if (window == 0) return 0;
  app.mainWindow = window;
  Rect client = ClientRect(window);
  if (client.right - client.left > width || client.bottom - client.top > height) {
    client = Rect{0, 0, width - 1, height - 1};
  }
  app.clientRect = client;
  video.screenFlags = flags;
  return 1;
}

void CloseMainWindow() {
  foundation::WindowState& app = foundation::AppState();
  if (app.mainWindow != 0) DestroyGameWindow(app.mainWindow);
  app.mainWindow = 0;
}

// The record is built up locally and stored in video only once the device exists; a failure before
// that deletes it and leaves video.renderDevice null. Flag changes already made in config remain.
// An existing device answers 1 unchanged, so a different mode needs CloseDevice first.
int CreateDevice(VideoDevice& video, GeneralConfig& config, DeviceSettings& settings) {
  if (video.renderDevice) return 1;
  VideoAdapter* adapter = SelectedAdapter(video, settings);
  if (!video.d3d || !adapter || settings.videoMode == 0) return 0;
  const bool windowed = ScreenWindowed(video);
  // The selected index counts in one of two lists depending on the screen flags, so those must be
  // stored before this call and the range is checked against the list in use.
  const std::vector<VideoModeEntry>& list = windowed ? adapter->windowSizes : adapter->modes;
  const int32_t modeIndex = video.selectedModeIndex;
  if (modeIndex < 0 || modeIndex >= static_cast<int32_t>(list.size())) return 0;
  const VideoModeEntry& mode = list[modeIndex];
  Display* d3d = video.d3d;
  const uint32_t a = adapter->ordinal;

  auto* render = new RenderDevice;
  render->adapterIndex = settings.adapterOrdinal;
  render->modeIndex = modeIndex;
  render->mode = mode;

  // Back buffer: the display format itself when it is accepted, else the
  // last accepted one without alpha; formats with alpha only replace a
  // choice already made.
  DisplayFormat back = kFmtUnknown;
  // A single candidate is taken without asking the adapter; a wrong one shows up only when the
  // device is created.
  if (mode.backBufferFormats.size() == 1) {
    back = mode.backBufferFormats[0];
  } else {
    // With display format R5G6B5 and accepted candidates X1R5G5B5, R5G6B5 and A1R5G5B5 in that
    // order, the first is taken, the second replaces it and ends the loop, and the third is not
    // looked at.
    for (DisplayFormat f : mode.backBufferFormats) {
      if (!Succeeded(d3d->checkDeviceType(a, kDeviceHal, mode.format, f, windowed))) continue;
      PixelFormatDesc d;
      DescribePixelFormat(f, &d);
      if (d.alpha.bits == 0) {
        back = f;
        if (f == mode.format) break;
      } else if (back != kFmtUnknown) {
        back = f;
      }
    }
  }
  if (back == kFmtUnknown) {
    delete render;
    return 0;
  }
  render->backBuffer = Choose(back);

  // Depth: a format with stencil beats any without; then the most depth
  // bits, the first of equals.
  DisplayFormat depth = kFmtUnknown;
  PixelFormatDesc depthDesc;
  for (DisplayFormat f : mode.depthFormats) {
    PixelFormatDesc d;
    if (!DescribePixelFormat(f, &d) || d.depth.bits == 0) continue;
    // The format must work as a depth surface in this display mode and also pair with the chosen
    // back buffer, which is why the back buffer is settled first.
    if (!Succeeded(d3d->checkDeviceFormat(a, kDeviceHal, mode.format, kUsageDepthStencil,
                                          kResourceSurface, f)) ||
        !Succeeded(d3d->checkDepthStencilMatch(a, kDeviceHal, mode.format, back, f))) {
      continue;
    }
    // For accepted D16, D24X8, D24S8 and D32 in that order, D24X8 wins on bits, D24S8 then wins by
    // its stencil, and D32 loses despite its 32 bits because it has none.
    const bool stencil = d.stencil.bits > 0, bestStencil = depthDesc.stencil.bits > 0;
    if (depth == kFmtUnknown || (stencil && !bestStencil) ||
        (stencil == bestStencil && d.depth.bits > depthDesc.depth.bits)) {
      depth = f;
      depthDesc = d;
    }
  }
  if (depth == kFmtUnknown) {
    delete render;
    return 0;
  }
  // Stencil formats win above, so reaching this with no stencil bits means that no accepted format
  // had any. The shadows are switched off in the caller's config.
  if (depthDesc.stencil.bits == 0) config.videoD3DFlags &= ~kD3DRealtimeShadows;

  // Textures: the deepest opaque uncompressed colour format, and the
  // deepest one with alpha; the first of equals.
  DisplayFormat opaque = kFmtUnknown, alpha = kFmtUnknown;
  uint32_t opaqueBits = 0, alphaBits = 0;
  for (DisplayFormat f : mode.textureFormats) {
    PixelFormatDesc d;
    // Depth formats sit in the texture candidates too; only colour
    // formats can hold pictures.
    if (!DescribePixelFormat(f, &d) || (d.kind & kFormatColour) == 0) continue;
    if (!Succeeded(d3d->checkDeviceFormat(a, kDeviceHal, mode.format, 0, kResourceTexture, f))) {
      continue;
    }
    if (d.alpha.bits == 0 && (d.kind & kFormatCompressed) == 0 && d.bitsPerPixel > opaqueBits) {
      opaque = f;
      opaqueBits = d.bitsPerPixel;
    }
    // Compressed formats are not excluded here as they are above; one can win when no deeper
    // format with alpha is accepted.
    if (d.alpha.bits > 0 && d.bitsPerPixel > alphaBits) {
      alpha = f;
      alphaBits = d.bitsPerPixel;
    }
  }
  if (opaque == kFmtUnknown && alpha == kFmtUnknown) {
    delete render;
    return 0;
  }
  if (alpha == kFmtUnknown) config.videoD3DFlags |= kD3DNoAlphaTextures;
  // Each choice falls back on the other. The case of both unknown has already returned, so neither
  // can end up unknown.
  render->opaqueTexture = Choose(opaque != kFmtUnknown ? opaque : alpha);
  render->alphaTexture = Choose(alpha != kFmtUnknown ? alpha : opaque);
  render->spare = ChosenFormat{};

  PresentParameters& p = render->params;
  p.backBufferWidth = mode.width;
  p.backBufferHeight = mode.height;
  p.backBufferFormat = back;
  p.backBufferCount = 1;
  p.multiSampleType = 0;
  p.swapEffect = kSwapEffectDiscard;
  const foundation::WindowState& app = foundation::AppState();
  p.deviceWindow = app.mainWindow ? SdlWindowOf(app.mainWindow) : nullptr;
  p.windowed = windowed;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = depth;
  p.flags = windowed ? kPresentFlagLockableBackBuffer : 0;
  p.fullScreenRefreshRate = 0;
  // Full screen presents at once, without waiting for the vertical retrace.
  p.presentationInterval = windowed ? kPresentIntervalDefault : kPresentIntervalImmediate;

  // Stored on the adapter before createDevice, which takes its vertex processing mode from here.
  adapter->behaviourFlags = (adapter->caps.devCaps & caps::kDevHwTransformAndLight)
                                ? kCreateMixedVertexProcessing
                                : kCreateSoftwareVertexProcessing;
  if (config.videoD3DFlags & kD3DMultisample) {
    // Takes the smallest count that both the back buffer and the depth format support, since the
    // two are drawn to together and must match. If none fits, the type stays 0 and the device is
    // made without multisampling.
    for (uint32_t samples = 2; samples <= 16; ++samples) {
      if (Succeeded(d3d->checkDeviceMultiSampleType(a, kDeviceHal, back, windowed, samples)) &&
          Succeeded(d3d->checkDeviceMultiSampleType(a, kDeviceHal, depth, windowed, samples))) {
        p.multiSampleType = samples;
        break;
      }
    }
  }
  render->maxSimultaneousTextures = adapter->caps.maxSimultaneousTextures;

  DisplayDevice* dev = nullptr;
  if (!Succeeded(d3d->createDevice(a, kDeviceHal, p.deviceWindow, adapter->behaviourFlags, p, &dev)) ||
      !dev) {
    delete render;
    return 0;
  }
  render->device = dev;
  // A new device has its own default states, so nothing cached may be taken as already set.
  ResetStateCache(*render);
  video.renderDevice = render;

  // Blackens the back buffer without presenting it. The results are not looked at here;
  // OpenDisplayDevice clears again and does check.
  dev->beginScene();
  dev->setViewport(Viewport{0, 0, mode.width, mode.height, 0.0f, 1.0f});
  dev->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
  dev->endScene();
  return 1;
}

int OpenDisplayDevice(VideoDevice& video, GeneralConfig& config, DeviceSettings& settings,
                      int32_t depth, uint32_t flags) {
  // With both flags set 24 wins, as it is tested last. A depth of 15 is then treated as 16, so 32
  // with kScreenForce15 becomes 15 and finally 16.
  if (flags & kScreenForce15) depth = 15;
  if (flags & kScreenForce24) depth = 24;
  if (depth == 15) depth = 16;
  video.screenFlags = flags;
  video.screenExists = true;
  video.depthAsked = depth;
  // A plain window counts as an open screen but has no renderDevice, so PresentFrame returns at
  // once for it.
  if (flags & kScreenPlainWindow) return 1;
  if (video.adapterCount == 0 && !InitDirect3D(video)) return 0;
  if (video.adapterCount == 0) return 0;
  if (!SelectAdapterAndMode(video, config, settings)) return 0;
  if (!CreateDevice(video, config, settings)) return 0;
  // The depth is written back as a flag: 16 sets kScreenForce15, 24 and 32 set kScreenForce24, and
  // a depth below 15 sets neither.
  if (depth >= 15 && depth <= 23) video.screenFlags |= kScreenForce15;
  if (depth >= 24) video.screenFlags |= kScreenForce24;
  DisplayDevice* dev = video.renderDevice->device;
  // This reference is held until ResetDevice or CloseDevice releases it, so it is not fetched
  // again while one is present.
  if (!video.backBuffer && !Succeeded(dev->getBackBuffer(0, &video.backBuffer))) return 0;
  if (!Succeeded(dev->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0))) {
    return 0;
  }
  return 1;
}

void PresentFrame(VideoDevice& video) {
  if (!video.renderDevice) return;
  DisplayDevice* dev = video.renderDevice->device;
  // Any result other than a lost device counts as ready, even another error.
  if (dev->present(nullptr, nullptr) != kErrDeviceLost) {
    video.deviceReady = 1;
    return;
  }
  // While the device is still lost only the flag drops, and the next frame asks again. Once it can
  // be reset, the rebuild happens within this call; the callback may replace the device, so dev is
  // not used after it.
  const DisplayResult state = dev->testCooperativeLevel();
  if (state == kErrDeviceLost) {
    video.deviceReady = 0;
  } else if (state == kErrDeviceNotReset) {
    // A rebuild that fails has closed the screen; running on would draw
    // into nothing, so the program ends here.
    if (!video.reinitSubsystems || video.reinitSubsystems(1) == 0) {
      foundation::FatalExit(kExitDisplayRebuild);
    }
    video.deviceReady = 1;
  }
}

int ResetDevice(VideoDevice& video) {
  if (!video.renderDevice) return 0;
  RenderDevice& render = *video.renderDevice;
  // Direct3D refuses a reset while the back buffer is still referenced, so it is released first.
  // If the reset then fails, the pointer stays null and backBufferChanged is not called.
  if (video.backBuffer) {
    video.backBuffer->release();
    video.backBuffer = nullptr;
  }
  if (!Succeeded(render.device->reset(render.params))) return 0;
  if (!Succeeded(render.device->getBackBuffer(0, &video.backBuffer))) video.backBuffer = nullptr;
  // The callback also runs with null when the new buffer could not be fetched, so its holder does
  // not keep the released one.
  if (video.backBufferChanged) video.backBufferChanged(video.backBuffer);
  // A reset puts the device states back to their defaults, so the cached values no longer hold.
  ResetStateCache(render);
  return 1;
}

void CloseDevice(VideoDevice& video) {
  // The surface goes before the device it came from. Each pointer is cleared, so a second call
  // finds nothing to release.
  if (video.backBuffer) {
    video.backBuffer->release();
    video.backBuffer = nullptr;
  }
  if (video.renderDevice) {
    if (video.renderDevice->device) video.renderDevice->device->release();
    FreeRenderDevice(video);
  }
  video.deviceReady = 0;
}

void CloseVideo(VideoDevice& video, bool final) {
  CloseDevice(video);
  video.screenExists = false;
  // Without final, the adapter lists, the display object and the window survive, and the display
  // can be opened again without enumerating.
  if (!final) return;
  FreeAdapterLists(video, true);
  if (video.d3d) {
    video.d3d->release();
    video.d3d = nullptr;
  }
  CloseMainWindow();
}

int32_t SpanFactor(int32_t width, int32_t height) {
  if (height <= 0) return 0x10000;
  // Starting with 0.75 keeps the division in floating point. 800 x 600 gives 1.0, and two such
  // screens side by side give 2.0.
  const double ratio = 0.75 * width / height;
  if (ratio > 2.5) return 3 << 16;
  if (ratio > 1.5) return 2 << 16;
  return 1 << 16;
}

int32_t MulDiv64(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  const int64_t p = static_cast<int64_t>(a) * b;
  // Negated as unsigned so that the result wraps: -2^31 x 1 / -1 is 2^31, which comes back as
  // -2^31.
  if (c == -1) return static_cast<int32_t>(static_cast<uint32_t>(-static_cast<uint64_t>(p)));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p / c)));
}

// 3 / 2 gives 0x18000. A quotient of 32768 or more does not fit 16.16 and wraps, so 32768 / 1
// comes out negative.
int32_t FixedDiv(int32_t a, int32_t b) { return MulDiv64(a, 65536, b); }

void OnDisplayEvent(VideoDevice& video, int32_t code) {
  if ((code == 2 || code == 3) && video.clearAllViewports) video.clearAllViewports();
}

int GetClientSize(const VideoDevice& video, Rect* rect) {
  // On 0 the caller's rectangle is left untouched.
  if (!ScreenWindowed(video) || (video.screenFlags & 0x40000000u) != 0) return 0;
  const Rect& c = foundation::AppState().clientRect;
  *rect = Rect{0, 0, c.right - c.left, c.bottom - c.top};
  return 1;
}

}  // namespace devices
