/*
 * Stands in for a real display with adapters described by plain data and a device that draws into
 * memory, writing calls as text lines into a shared Recorder. The recorder also steers failures:
 * its switches make device creation, reset, back buffer access or locks fail on demand. The
 * display creates the device, which owns a back buffer and a separate array of front pixels; clear
 * fills the first, present converts it into the second, and getFrontBuffer reads that back.
 * Surfaces and textures made by the device get hooks that record their locks. The recorder must
 * outlive the display, the device and those surfaces, since they keep plain pointers to it.
 */
#include "platform/display_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Gives "null" for a missing rectangle, so a call for the whole surface reads differently in the
// record from one with explicit edges.
std::string RectText(const DisplayRect* r) {
  if (!r) return "null";
  return FormatLine("[%d,%d,%d,%d]", r->left, r->top, r->right, r->bottom);
}

bool Contains(const std::vector<DisplayFormat>& list, DisplayFormat f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

}  // namespace

// Builds the description that the display's queries and the device's checks answer from. Changing
// a list or limit here changes what those calls accept.
RecordingAdapter StandardRecordingAdapter(const std::string& description, uint32_t desktopWidth,
                                          uint32_t desktopHeight) {
  using namespace caps;
  RecordingAdapter a;
  a.description = description;
  a.desktop = {desktopWidth, desktopHeight, 60, kFmtX8R8G8B8};
  // Three sizes in two formats give six modes, ordered by size and then by format, which is also
  // the order enumAdapterModes returns them in.
  for (const auto& [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}}) {
    for (DisplayFormat f : {kFmtR5G6B5, kFmtX8R8G8B8}) a.modes.push_back({w, h, 60, f});
  }
  DeviceCaps& c = a.caps;
  c.deviceType = kDeviceHal;
  c.caps2 = kCaps2CanRenderWindowed | kCaps2CanManageResource | kCaps2DynamicTextures;
  c.devCaps = kDevHwTransformAndLight | kDevHwRasterization | kDevDrawPrimTlVertex |
              kDevTextureVideoMemory;
  c.primitiveMiscCaps = kMiscCullNone | kMiscCullCw | kMiscCullCcw | kMiscMaskZ | kMiscBlendOp |
                        kMiscColorWriteEnable;
  c.rasterCaps = kRasterZTest | kRasterFogVertex | kRasterFogTable | kRasterDither;
  c.srcBlendCaps = c.destBlendCaps = kBlendZero | kBlendOne | kBlendSrcAlpha | kBlendInvSrcAlpha |
                                     kBlendSrcColor | kBlendInvSrcColor;
  c.shadeCaps = kShadeColorGouraudRgb;
  c.textureCaps = kTexturePerspective | kTextureAlpha | kTextureMipmap;
  c.textureFilterCaps = kFilterMipPoint | kFilterMipLinear;
  c.lineCaps = kLineZTest;
  c.textureOpCaps = kTexOpDisable | kTexOpSelectArg1 | kTexOpSelectArg2 | kTexOpModulate |
                    kTexOpAdd | kTexOpDotProduct3;
  // createTexture enforces these limits: a side of 4096 passes, 4097 is refused.
  c.maxTextureWidth = c.maxTextureHeight = 4096;
  c.maxTextureBlendStages = 4;
  c.maxSimultaneousTextures = 2;
  c.vertexProcessingCaps = kVpDirectionalLights | kVpPositionalLights | kVpMaterialSource7;
  c.maxActiveLights = 8;
  c.maxPointSize = 64.0f;
  c.maxPrimitiveCount = 0xFFFFF;
  c.maxVertexIndex = 0xFFFFFF;
  c.maxStreams = 8;
  c.maxStreamStride = 256;
  c.vertexShaderVersion = VertexShaderVersion(1, 1);
  c.maxVertexShaderConst = 128;
  // Version 0.0 reports no pixel shader support.
  c.pixelShaderVersion = PixelShaderVersion(0, 0);
  c.maxPixelShaderValue = 1.0f;
  // Consulted by the format queries; createDevice does not look at this list and only wants a
  // format with a pixel size.
  a.backBufferFormats = {kFmtR5G6B5, kFmtX8R8G8B8, kFmtA8R8G8B8};
  a.textureFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5, kFmtX1R5G5B5,
                      kFmtA1R5G5B5, kFmtA4R4G4B4, kFmtDXT1,   kFmtDXT3, kFmtDXT5};
  a.depthFormats = {kFmtD16, kFmtD24X8, kFmtD24S8};
  a.multiSampleTypes = {2, 4};
  return a;
}

// Matches by substring and counts a line once however often the text occurs in it. "Release("
// therefore counts both the device and the texture lines, while "Release(texture)" counts just the
// latter.
int Recorder::count(const std::string& text) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.find(text) != std::string::npos;
  }));
}

RecordingDisplay::RecordingDisplay(std::vector<RecordingAdapter> adapters, Recorder* recorder)
    : adapters_(std::move(adapters)), recorder_(recorder) {}

uint32_t RecordingDisplay::release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Central range check for adapter numbers: callers turn the null into their own error. The pointer
// leads into adapters_, so it holds only as long as that list does.
const RecordingAdapter* RecordingDisplay::adapter(uint32_t index) const {
  return index < adapters_.size() ? &adapters_[index] : nullptr;
}

uint32_t RecordingDisplay::getAdapterCount() { return static_cast<uint32_t>(adapters_.size()); }

DisplayResult RecordingDisplay::getAdapterIdentifier(uint32_t index, uint32_t, AdapterIdentifier* id) {
  *id = AdapterIdentifier{};
  const RecordingAdapter* a = adapter(index);
  if (!a) return kErrInvalidCall;
  // snprintf cuts a long description to the field and still ends it with a zero.
  std::snprintf(id->description, sizeof id->description, "%s", a->description.c_str());
  std::snprintf(id->driver, sizeof id->driver, "recording");
  return kDisplayOk;
}

uint32_t RecordingDisplay::getAdapterModeCount(uint32_t index) {
  const RecordingAdapter* a = adapter(index);
  return a ? static_cast<uint32_t>(a->modes.size()) : 0;
}

DisplayResult RecordingDisplay::enumAdapterModes(uint32_t index, uint32_t mode, DisplayMode* out) {
  const RecordingAdapter* a = adapter(index);
  if (!a || mode >= a->modes.size()) return kErrInvalidCall;
  *out = a->modes[mode];
  return kDisplayOk;
}

DisplayResult RecordingDisplay::getAdapterDisplayMode(uint32_t index, DisplayMode* out) {
  const RecordingAdapter* a = adapter(index);
  // An adapter can be set up without a desktop mode, which gives the same error as an unknown
  // adapter.
  if (!a || !a->hasDesktopMode) return kErrNotAvailable;
  *out = a->desktop;
  return kDisplayOk;
}

intptr_t RecordingDisplay::getAdapterMonitor(uint32_t index) {
  // Shifted by one so that adapter 0 gets a non-zero handle and 0 can mean no monitor.
  return adapter(index) ? static_cast<intptr_t>(index) + 1 : 0;
}

DisplayResult RecordingDisplay::getDeviceCaps(uint32_t index, uint32_t deviceType, DeviceCaps* caps) {
  const RecordingAdapter* a = adapter(index);
  // Both the type asked for and the adapter's own type must be kDeviceHal, so changing the
  // adapter's type makes its caps unavailable.
  if (!a || deviceType != kDeviceHal || a->caps.deviceType != kDeviceHal) return kErrNotAvailable;
  *caps = a->caps;
  // Filled in from the request, as one stored description may serve under several adapter numbers.
  caps->adapterOrdinal = index;
  return kDisplayOk;
}

DisplayResult RecordingDisplay::checkDeviceType(uint32_t index, uint32_t, DisplayFormat,
                                                DisplayFormat backBufferFormat, bool) {
  const RecordingAdapter* a = adapter(index);
  // Only the adapter and the back buffer format decide; the remaining arguments have no influence.
  return a && Contains(a->backBufferFormats, backBufferFormat) ? kDisplayOk : kErrNotAvailable;
}

DisplayResult RecordingDisplay::checkDeviceFormat(uint32_t index, uint32_t, DisplayFormat,
                                                  uint32_t usage, uint32_t resourceType,
                                                  DisplayFormat checkFormat) {
  const RecordingAdapter* a = adapter(index);
  if (!a) return kErrInvalidCall;
  // Depth usage is tested before the resource type, so a depth texture is looked up among the
  // depth formats. What is neither depth nor texture counts as a back buffer format.
  if (usage & kUsageDepthStencil) {
    return Contains(a->depthFormats, checkFormat) ? kDisplayOk : kErrNotAvailable;
  }
  if (resourceType == kResourceTexture) {
    return Contains(a->textureFormats, checkFormat) ? kDisplayOk : kErrNotAvailable;
  }
  return Contains(a->backBufferFormats, checkFormat) ? kDisplayOk : kErrNotAvailable;
}

DisplayResult RecordingDisplay::checkDeviceMultiSampleType(uint32_t index, uint32_t, DisplayFormat,
                                                           bool, uint32_t samples) {
  const RecordingAdapter* a = adapter(index);
  if (!a) return kErrInvalidCall;
  // The sample count has to equal a listed one: with the standard adapter 2 and 4 pass, 3 does
  // not.
  return std::find(a->multiSampleTypes.begin(), a->multiSampleTypes.end(), samples) !=
                 a->multiSampleTypes.end()
             ? kDisplayOk
             : kErrNotAvailable;
}

DisplayResult RecordingDisplay::checkDepthStencilMatch(uint32_t index, uint32_t, DisplayFormat,
                                                       DisplayFormat, DisplayFormat depthFormat) {
  const RecordingAdapter* a = adapter(index);
  return a && Contains(a->depthFormats, depthFormat) ? kDisplayOk : kErrNotAvailable;
}

DisplayResult RecordingDisplay::createDevice(uint32_t index, uint32_t deviceType, SDL_Window*,
                                             uint32_t behaviourFlags,
                                             const PresentParameters& params,
                                             DisplayDevice** device) {
  *device = nullptr;
  // Recorded before any check, so refused attempts show up as well.
  recorder_->calls.push_back(
      FormatLine("CreateDevice(%u, %u, 0x%X, %ux%u, fmt %u, depth %u, windowed %d, ms %u, interval 0x%X)",
             index, deviceType, behaviourFlags, params.backBufferWidth, params.backBufferHeight,
             params.backBufferFormat, params.autoDepthStencilFormat, params.windowed ? 1 : 0,
             params.multiSampleType, params.presentationInterval));
  const RecordingAdapter* a = adapter(index);
  if (!a || recorder_->failCreateDevice || a->caps.deviceType != deviceType ||
      params.backBufferWidth == 0 ||
      params.backBufferHeight == 0 || FormatBytesPerPixel(params.backBufferFormat) == 0) {
    return kErrNotAvailable;
  }
  CreationParameters creation{index, deviceType, behaviourFlags};
  // The pointer kept here adds no reference: the device deletes itself on its last release, and
  // its destructor calls forgetDevice.
  device_ = new RecordingDevice(this, recorder_, *a, creation, params);
  *device = device_;
  return kDisplayOk;
}

RecordingDevice::RecordingDevice(RecordingDisplay* display, Recorder* recorder,
                                 const RecordingAdapter& adapter,
                                 const CreationParameters& creation,
                                 const PresentParameters& params)
    : display_(display), recorder_(recorder), adapter_(adapter), creation_(creation),
      params_(params) {
  // Deletes the previous buffer first, so backBuffer_ has to be null before this first call.
  makeBackBuffer();
  init3D(params.backBufferWidth, params.backBufferHeight, params.enableAutoDepthStencil,
         (creation.behaviourFlags & kCreateSoftwareVertexProcessing) != 0);
}

RecordingDevice::~RecordingDevice() {
  // Deleted outright rather than released: pointers obtained from getBackBuffer end with the
  // device, whatever references they still hold.
  delete backBuffer_;
  display_->forgetDevice(this);
}

void RecordingDevice::makeBackBuffer() {
  delete backBuffer_;
  SurfaceDesc d;
  d.format = params_.backBufferFormat;
  // Has to be set before watch, which uses it to decide whether a lost device blocks locks on this
  // surface.
  d.usage = kUsageRenderTarget;
  d.width = params_.backBufferWidth;
  d.height = params_.backBufferHeight;
  backBuffer_ = watch(new MemorySurface(d, nullptr));
  // One 32-bit value per pixel without row padding, so pixel (x, y) is at y x width + x. It starts
  // at zero and stays so until the first successful present.
  front_.assign(static_cast<size_t>(d.width) * d.height, 0);
}

void RecordingDevice::log(const std::string& line) { recorder_->calls.push_back(line); }

// Looks the call's name up in the recorder's refuse table and returns the error set for it, or
// kDisplayOk when there is none.
DisplayResult RecordingDevice::refusal(const char* call) {
  if (recorder_->refuse.empty()) return kDisplayOk;
  const auto it = recorder_->refuse.find(call);
  return it == recorder_->refuse.end() ? kDisplayOk : it->second;
}

// Adds the recording hooks to a surface and returns it. They capture the recorder and the address
// of the device state rather than the device; the state is read just for render targets, which
// must not be locked once the device is gone.
MemorySurface* RecordingDevice::watch(MemorySurface* s) {
  Recorder* rec = recorder_;
  DisplayResult* state = &state_;
  // Only the device's own buffers go with the device; managed textures
  // and system-memory surfaces stay lockable while it is lost.
  const bool deviceBuffer = (s->desc().usage & kUsageRenderTarget) != 0;
  s->lockGate = [rec, state, deviceBuffer](uint32_t flags) -> DisplayResult {
    // Recorded whatever the outcome and without asking logging(). A lock that MemorySurface
    // rejects for its rectangle, or because one is already held, never gets here and leaves no
    // line.
    rec->calls.push_back(FormatLine("LockRect(flags 0x%X)", flags));
    if (deviceBuffer && *state != kDisplayOk) return kErrDeviceLost;
    // A countdown: set to 2, it fails the next two locks that reach this point and lets the third
    // through. Locks refused for a lost device do not use it up.
    if (rec->lockFailures > 0) {
      --rec->lockFailures;
      return rec->lockFailure;
    }
    return kDisplayOk;
  };
  s->onUnlock = [rec](const DisplayRect&, uint32_t) { rec->calls.push_back("UnlockRect"); };
  return s;
}

uint32_t RecordingDevice::release() {
  const uint32_t left = --refs_;
  if (left == 0) {
    // Written before the delete, since log needs the device's own members.
    log("Release(device)");
    delete this;
  }
  return left;
}

DisplayResult RecordingDevice::testCooperativeLevel() {
  if (logging()) log(FormatLine("TestCooperativeLevel -> 0x%08X", static_cast<uint32_t>(state_)));
  return state_;
}

DisplayResult RecordingDevice::reset(const PresentParameters& params) {
  if (logging()) log(FormatLine("Reset(%ux%u, fmt %u)", params.backBufferWidth, params.backBufferHeight,
             params.backBufferFormat));
  // All refusals come before the first change, so a failed reset leaves the device as it was. A
  // locked back buffer blocks it because makeBackBuffer would free memory the caller still writes
  // to. While the state is kErrDeviceLost no reset succeeds; the state has to move on first.
  if (recorder_->failReset || state_ == kErrDeviceLost || backBuffer_->locked() ||
      holdsDefaultPool()) {
    return kErrInvalidCall;
  }
  // Stored first because makeBackBuffer takes its size and format from params_.
  params_ = params;
  makeBackBuffer();
  state_ = kDisplayOk;
  endLoss();
  resetState3D(params.backBufferWidth, params.backBufferHeight);
  return kDisplayOk;
}

// The rectangles are recorded but not applied: the whole back buffer goes to the front. Any state
// other than kDisplayOk is reported as a lost device and leaves the front pixels alone.
DisplayResult RecordingDevice::present(const DisplayRect* source, const DisplayRect* dest) {
  if (logging()) log("Present(" + RectText(source) + ", " + RectText(dest) + ")");
  if (state_ != kDisplayOk) return kErrDeviceLost;
  PixelFormatDesc f;
  DescribePixelFormat(params_.backBufferFormat, &f);
  const int bpp = FormatBytesPerPixel(params_.backBufferFormat);
  for (uint32_t y = 0; y < params_.backBufferHeight; ++y) {
    const uint8_t* row = backBuffer_->data() + static_cast<size_t>(y) * backBuffer_->pitch();
    for (uint32_t x = 0; x < params_.backBufferWidth; ++x) {
      // Alpha is forced to opaque, so 0x00112233 is kept as 0xFF112233 and formats with and
      // without alpha compare alike.
      front_[static_cast<size_t>(y) * params_.backBufferWidth + x] =
          PixelToArgb(f, LoadPixel(row + x * bpp, bpp)) | 0xFF000000u;
    }
  }
  return kDisplayOk;
}

DisplayResult RecordingDevice::getBackBuffer(uint32_t index, DisplaySurface** surface) {
  if (logging()) log(FormatLine("GetBackBuffer(%u)", index));
  *surface = nullptr;
  // There is a single back buffer, so index 0 is the only valid one.
  if (index != 0 || recorder_->failGetBackBuffer) return kErrInvalidCall;
  // The caller owes one release for this. The buffer's initial reference belongs to the device, so
  // balanced releases never bring the count to zero.
  backBuffer_->addRef();
  *surface = backBuffer_;
  return kDisplayOk;
}

DisplayResult RecordingDevice::getFrontBuffer(DisplaySurface* dest) {
  if (logging()) log("GetFrontBuffer");
  SurfaceDesc d;
  // The front pixels are already 32-bit ARGB, so demanding that format lets rows be copied without
  // conversion.
  if (!dest || dest->getDesc(&d) != kDisplayOk || d.format != kFmtA8R8G8B8) return kErrInvalidCall;
  LockedRect lr;
  // Goes through the surface's gate, so a lock failure set in the recorder reaches the caller from
  // here too.
  const DisplayResult r = dest->lockRect(&lr, nullptr, 0);
  if (r != kDisplayOk) return r;
  // Copies the common area only: an 800x600 front in a 1024x768 surface fills the top left part
  // and leaves the rest as it was.
  const uint32_t w = std::min(d.width, params_.backBufferWidth);
  const uint32_t h = std::min(d.height, params_.backBufferHeight);
  for (uint32_t y = 0; y < h; ++y) {
    std::memcpy(lr.bits + static_cast<size_t>(y) * lr.pitch,
                &front_[static_cast<size_t>(y) * params_.backBufferWidth], w * 4);
  }
  dest->unlockRect();
  return kDisplayOk;
}

DisplayResult RecordingDevice::getCreationParameters(CreationParameters* params) {
  *params = creation_;
  return kDisplayOk;
}

DisplayResult RecordingDevice::getDeviceCaps(DeviceCaps* caps) {
  *caps = adapter_.caps;
  // The software version replaces the hardware one only if the adapter defines it and the render
  // state currently asks for software processing, so the answer can change during the device's
  // life.
  if (adapter_.softwareVertexShaderVersion != 0 &&
      pipeline().renderStates[rs::kSoftwareVertexProcessing] != 0) {
    caps->vertexShaderVersion = adapter_.softwareVertexShaderVersion;
  }
  return kDisplayOk;
}

DisplayResult RecordingDevice::getDisplayMode(DisplayMode* mode) {
  // In a window the desktop's mode stays in force; full screen, the mode follows the back buffer,
  // at a fixed 60.
  if (params_.windowed) {
    *mode = adapter_.desktop;
  } else {
    *mode = {params_.backBufferWidth, params_.backBufferHeight, 60, params_.backBufferFormat};
  }
  return kDisplayOk;
}

DisplayResult RecordingDevice::beginScene() {
  if (logging()) log("BeginScene");
  // Scenes cannot nest: a second begin without an end fails, as does an end without a begin.
  if (inScene()) return kErrInvalidCall;
  setInScene(true);
  return kDisplayOk;
}

DisplayResult RecordingDevice::endScene() {
  if (logging()) log("EndScene");
  if (!inScene()) return kErrInvalidCall;
  setInScene(false);
  return kDisplayOk;
}

// Only the colour target is changed. Depth and stencil values are recorded, and a clear without
// kClearTarget succeeds without touching a pixel. The record shows just the first rectangle next
// to the count.
DisplayResult RecordingDevice::clear(uint32_t count, const DisplayRect* rects, uint32_t flags,
                                     uint32_t colour, float z, uint32_t stencil) {
  if (logging()) log(FormatLine("Clear(%u, %s, 0x%X, 0x%08X, %g, %u)", count, RectText(count ? rects : nullptr).c_str(),
             flags, colour, z, stencil));
  if (count > 0 && !rects) return kErrInvalidCall;
  if ((flags & kClearTarget) == 0) return kDisplayOk;
  const Viewport& v = viewport();
  const DisplayRect vp{static_cast<int32_t>(v.x), static_cast<int32_t>(v.y),
                       static_cast<int32_t>(v.x + v.width), static_cast<int32_t>(v.y + v.height)};
  // Clips to the viewport: with a viewport of 640x480, {600,400,700,500} fills {600,400,640,480}.
  // Rectangles wholly outside come out empty and are skipped. The fill writes the buffer directly,
  // so no lock lines appear.
  auto fill = [&](DisplayRect r) {
    r.left = std::max(r.left, vp.left);
    r.top = std::max(r.top, vp.top);
    r.right = std::min(r.right, vp.right);
    r.bottom = std::min(r.bottom, vp.bottom);
    if (r.left < r.right && r.top < r.bottom) FillMemoryRect(backBuffer_, r, colour);
  };
  if (count == 0) fill(vp);
  for (uint32_t i = 0; i < count; ++i) fill(rects[i]);
  return kDisplayOk;
}

DisplayResult RecordingDevice::createTexture(uint32_t width, uint32_t height, uint32_t levels,
                                             uint32_t usage, DisplayFormat format, uint32_t pool,
                                             DisplayTexture** texture) {
  if (logging()) log(FormatLine("CreateTexture(%u, %u, %u, 0x%X, %u, %u)", width, height, levels, usage, format, pool));
  *texture = nullptr;
  if (width == 0 || height == 0 || width > adapter_.caps.maxTextureWidth ||
      height > adapter_.caps.maxTextureHeight ||
      std::find(adapter_.textureFormats.begin(), adapter_.textureFormats.end(), format) ==
          adapter_.textureFormats.end()) {
    return kErrInvalidCall;
  }
  auto* t = new MemoryTexture(width, height, levels, usage, format, pool);
  // Each level gets its own hooks, because locking a level goes through that level's surface.
  for (uint32_t i = 0; i < t->getLevelCount(); ++i) watch(t->level(i));
  Recorder* rec = recorder_;
  // Captures the recorder, not the device, so a texture released after the device can still record
  // its end.
  t->onDestroy = [rec] { rec->calls.push_back("Release(texture)"); };
  *texture = t;
  return kDisplayOk;
}

DisplayResult RecordingDevice::createImageSurface(uint32_t width, uint32_t height,
                                                  DisplayFormat format, DisplaySurface** surface) {
  if (logging()) log(FormatLine("CreateImageSurface(%u, %u, %u)", width, height, format));
  MemorySurface* made = nullptr;
  // A failure leaves made null, and watch must not be called then because it reads the surface's
  // description.
  const DisplayResult result = NewImageSurface(width, height, format, &made);
  *surface = made != nullptr ? watch(made) : nullptr;
  return result;
}

DisplayResult RecordingDevice::copyRects(DisplaySurface* source, const DisplayRect* rects,
                                         uint32_t count, DisplaySurface* dest,
                                         const DisplayPoint* points) {
  if (logging()) log(FormatLine("CopyRects(%u, %s, %s)", count, RectText(rects).c_str(),
             points ? FormatLine("(%d,%d)", points->x, points->y).c_str() : "null"));
  // The casts rely on both surfaces being MemorySurface objects. The copy locks through their
  // hooks, so each rectangle copied between watched surfaces adds two LockRect and two UnlockRect
  // lines after this one.
  return CopyMemoryRects(static_cast<MemorySurface*>(source), rects, count,
                         static_cast<MemorySurface*>(dest), points);
}

DisplayResult RecordingDevice::updateTexture(DisplayTexture* source, DisplayTexture* dest) {
  if (logging()) log("UpdateTexture");
  auto* s = static_cast<MemoryTexture*>(source);
  auto* d = static_cast<MemoryTexture*>(dest);
  if (!s || !d || s->getLevelCount() != d->getLevelCount()) return kErrInvalidCall;
  // Every level is compared before any is copied, so a mismatch in a later one leaves the
  // destination unchanged.
  for (uint32_t i = 0; i < s->getLevelCount(); ++i) {
    const SurfaceDesc& a = s->level(i)->desc();
    const SurfaceDesc& b = d->level(i)->desc();
    if (a.width != b.width || a.height != b.height || a.format != b.format) return kErrInvalidCall;
  }
  for (uint32_t i = 0; i < s->getLevelCount(); ++i) {
    // Equal size and format mean equal pitch, so one block copy moves a level with its padding. It
    // bypasses the locks, and all levels are copied whether the source is marked dirty or not.
    std::memcpy(d->level(i)->data(), s->level(i)->data(), s->level(i)->desc().size);
  }
  s->clearDirty();
  return kDisplayOk;
}

DisplayResult RecordingDevice::setPaletteEntries(uint32_t palette, const PaletteEntry* entries) {
  if (logging()) log(FormatLine("SetPaletteEntries(%u)", palette));
  if (palette != 0 || !entries) return kErrInvalidCall;
  // Reads 256 entries without a count, so the caller must supply that many.
  std::copy(entries, entries + 256, palette_);
  return kDisplayOk;
}

DisplayResult RecordingDevice::setCurrentTexturePalette(uint32_t palette) {
  if (logging()) log(FormatLine("SetCurrentTexturePalette(%u)", palette));
  // Palette 0 is the only one setPaletteEntries can fill, hence the only one that may be chosen.
  return palette == 0 ? kDisplayOk : kErrInvalidCall;
}

}  // namespace platform
