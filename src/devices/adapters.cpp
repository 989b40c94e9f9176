/*
 * Surveys the machine's display adapters, settles on one with a screen mode, and reports what it
 * can do. InitDirect3D comes first: it fills video.adapters, and each display mode or desktop
 * format it meets is kept only if AcceptMode finds usable formats for it. SelectAdapterAndMode
 * then works on that list, keeping the remembered adapter if it still fits or else scoring them
 * all and adjusting the quality settings to the winner. Its choice lives on as an ordinal in
 * DeviceSettings and a mode index in VideoDevice, which later calls check against or read beside
 * the same list.
 */
#include "devices/adapters.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "devices/render_device.h"

namespace devices {

using namespace platform;
using foundation::DeviceSettings;
using foundation::GeneralConfig;

namespace {

bool Windowed(const GeneralConfig& config) { return (config.videoFlags & kScreenWindowed) != 0; }

// The copy of desktopMode brings along its format, refresh rate and the three format lists, so
// AcceptMode must have filled the desktop entry before a size is added.
void AddWindowSize(VideoAdapter& adapter, uint32_t width, uint32_t height) {
  VideoModeEntry entry = adapter.desktopMode;
  entry.width = width;
  entry.height = height;
  adapter.windowSizes.push_back(std::move(entry));
}

// 640x480, 800x600, 1024x768, then each of them doubled in turn, up to the
// first that does not fit the desktop; then the wide sizes of two or three
// monitors side by side.
void BuildWindowSizes(VideoAdapter& adapter) {
  const uint32_t w = adapter.desktopMode.width, h = adapter.desktopMode.height;
  uint32_t series[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
  // The sizes grow with each step, so the first misfit ends the series. A 1920x1080 desktop gets
  // 640x480, 800x600, 1024x768 and 1280x960, then stops at 1600x1200 because 1200 exceeds 1080.
  for (int i = 0;; i = (i + 1) % 3) {
    const uint32_t sw = series[i][0], sh = series[i][1];
    if (sw > w || sh > h) break;
    AddWindowSize(adapter, sw, sh);
    series[i][0] *= 2;
    series[i][1] *= 2;
  }
  // Each wide size is tested by itself, whatever ended the series above: a 1280x1024 desktop gets
  // 1280x480 but neither of the other two.
  if (w >= 1280 && h >= 480) AddWindowSize(adapter, 1280, 480);
  if (w >= 1600 && h >= 600) AddWindowSize(adapter, 1600, 600);
  if (w >= 1920 && h >= 480) AddWindowSize(adapter, 1920, 480);
}

}  // namespace

// Returns nonzero if the entry can be used, and fills its format lists on the way. An entry that
// is too small, too shallow or already listed is turned down before the display is asked anything,
// with its lists untouched. One that reaches the queries needs at least one back buffer, one
// texture and one depth format.
int AcceptMode(VideoDevice& video, VideoAdapter& adapter, VideoModeEntry& entry, bool windowed) {
  if (entry.width < 640 || entry.height < 480 || FormatBits(entry.format) < 16) return 0;
  for (const VideoModeEntry& m : adapter.modes) {
    // The refresh rate is not compared: the first one listed stays.
    if (m.width == entry.width && m.height == entry.height && m.format == entry.format) return 0;
  }
  DescribeFormatMasks(entry);
  Display* d3d = video.d3d;
  const uint32_t a = adapter.ordinal;
  // The queries below append, so leftovers from an earlier pass over the same entry would
  // otherwise count as support.
  entry.backBufferFormats.clear();
  entry.textureFormats.clear();
  entry.depthFormats.clear();
  for (DisplayFormat f : kBackBufferCandidates) {
    if (Succeeded(d3d->checkDeviceType(a, kDeviceHal, entry.format, f, windowed))) {
      entry.backBufferFormats.push_back(f);
    }
  }
  for (DisplayFormat f : kTextureCandidates) {
    if (Succeeded(d3d->checkDeviceFormat(a, kDeviceHal, entry.format, 0, kResourceTexture, f))) {
      entry.textureFormats.push_back(f);
    }
  }
  for (DisplayFormat f : kDepthStencilCandidates) {
    // A depth format has to pass twice: it must exist as a depth-stencil surface under this
    // display format, and it must pair with a render target of that same format.
    if (Succeeded(d3d->checkDeviceFormat(a, kDeviceHal, entry.format, kUsageDepthStencil,
                                         kResourceSurface, f)) &&
        Succeeded(d3d->checkDepthStencilMatch(a, kDeviceHal, entry.format, entry.format, f))) {
      entry.depthFormats.push_back(f);
    }
  }
  return !entry.backBufferFormats.empty() && !entry.textureFormats.empty() &&
         !entry.depthFormats.empty();
}

// Expects video.adapters to be sized already, and overwrites the slot at index. Failed queries do
// not fail the call: they leave an adapter with fewer modes or no window sizes, which the later
// mode search or scoring then passes over.
int EnumAdapter(VideoDevice& video, uint32_t index) {
  VideoAdapter& adapter = video.adapters[index];
  Display* d3d = video.d3d;
  adapter.ordinal = index;
  d3d->getAdapterIdentifier(index, 0, &adapter.identifier);
  adapter.monitor = d3d->getAdapterMonitor(index);
  // ScoreAdapter compares this field with kDeviceHal before it looks at any other cap, so clearing
  // it is how a failed caps query is passed on.
  if (!Succeeded(d3d->getDeviceCaps(index, kDeviceHal, &adapter.caps))) adapter.caps.deviceType = 0;
  // Must precede the desktop check below: AcceptMode looks for duplicates in adapter.modes, and
  // old entries there could make it refuse the desktop mode.
  adapter.modes.clear();
  adapter.windowSizes.clear();

  DisplayMode desktop;
  adapter.hasDesktopMode = Succeeded(d3d->getAdapterDisplayMode(index, &desktop));
  if (adapter.hasDesktopMode) {
    adapter.desktopMode = VideoModeEntry{};
    adapter.desktopMode.width = desktop.width;
    adapter.desktopMode.height = desktop.height;
    adapter.desktopMode.refreshRate = desktop.refreshRate;
    adapter.desktopMode.format = desktop.format;
    // Window sizes borrow the desktop's format lists, so a refused desktop mode means no window
    // sizes at all, and FindConfiguredMode then finds nothing in windowed mode.
    if (AcceptMode(video, adapter, adapter.desktopMode, true)) BuildWindowSizes(adapter);
  }

  const uint32_t n = d3d->getAdapterModeCount(index);
  for (uint32_t i = 0; i < n; ++i) {
    DisplayMode mode;
    // A mode that cannot be read is skipped, so positions in adapter.modes need not match the
    // display's own mode numbers.
    if (!Succeeded(d3d->enumAdapterModes(index, i, &mode))) continue;
    VideoModeEntry entry;
    entry.width = mode.width;
    entry.height = mode.height;
    entry.refreshRate = mode.refreshRate;
    entry.format = mode.format;
    if (AcceptMode(video, adapter, entry, false)) adapter.modes.push_back(std::move(entry));
  }
  adapter.modes.shrink_to_fit();
  return 1;
}

// May be called repeatedly. The display object is created once and kept, and a positive
// adapterCount marks a finished survey that is not repeated. Returns 0 if there is no way to
// create the display or its creation yields null.
int InitDirect3D(VideoDevice& video) {
  if (!video.d3d) {
    if (!video.createDisplay) return 0;
    video.d3d = video.createDisplay();
    if (!video.d3d) return 0;
  }
  if (video.adapterCount > 0) return 1;
  const uint32_t count = video.d3d->getAdapterCount();
  video.windowedAtInit = video.screenExists && (video.screenFlags & kScreenWindowed) != 0;
  // Replaces every earlier record, so pointers handed out by SelectedAdapter before this point are
  // no longer valid.
  video.adapters.assign(count, VideoAdapter{});
  for (uint32_t i = 0; i < count; ++i) {
    if (!EnumAdapter(video, i)) return 0;
  }
  // Set last, so that a survey broken off halfway leaves the count at zero and the next call
  // starts over.
  video.adapterCount = static_cast<int32_t>(count);
  return 1;
}

// Returns a position in windowSizes or in modes, depending on windowed, so the caller must index
// the same list. Colour depth counts only in full screen, as a window takes the desktop's format.
// Returns -1 if the configured size is not listed.
int32_t FindConfiguredMode(const VideoAdapter& adapter, const GeneralConfig& config, bool windowed) {
  // A negative setting becomes 0 instead of wrapping to a huge unsigned number, and 0 matches
  // nothing because listed sizes start at 640x480.
  const uint32_t w = static_cast<uint32_t>(std::max<int16_t>(config.videoWidth, 0));
  const uint32_t h = static_cast<uint32_t>(std::max<int16_t>(config.videoHeight, 0));
  const std::vector<VideoModeEntry>& list = windowed ? adapter.windowSizes : adapter.modes;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].width != w || list[i].height != h) continue;
    if (windowed || FormatBits(list[i].format) == config.depth) return static_cast<int32_t>(i);
  }
  return -1;
}

// Returns -1 for an adapter that cannot be used and otherwise a score from 0 up. Hardware
// transform and lighting (10), perspective textures (5), dot products (1) and four simultaneous
// textures (3 x 5) add up to 31.
int32_t ScoreAdapter(const VideoDevice& video, const GeneralConfig& config, int32_t index) {
  using namespace caps;
  if (index < 0 || index >= static_cast<int32_t>(video.adapters.size())) return -1;
  const VideoAdapter& adapter = video.adapters[index];
  const DeviceCaps& c = adapter.caps;
  if (c.deviceType != kDeviceHal || (c.shadeCaps & kShadeColorGouraudRgb) == 0 ||
      (c.lineCaps & kLineZTest) == 0 || (c.primitiveMiscCaps & kMiscCullCw) == 0) {
    return -1;
  }
  // An adapter without mipmaps passes; one that claims them must also offer a way to filter
  // between levels.
  if ((c.textureCaps & kTextureMipmap) != 0 &&
      (c.textureFilterCaps & (kFilterMipPoint | kFilterMipLinear)) == 0) {
    return -1;
  }
  const bool alphaBlend = (c.textureCaps & kTextureAlpha) && (c.srcBlendCaps & kBlendSrcAlpha) &&
                          (c.destBlendCaps & kBlendInvSrcAlpha);
  const bool additive = (c.srcBlendCaps & kBlendOne) && (c.destBlendCaps & kBlendOne);
  // One way of blending is enough. Alpha blending needs all three of its caps, while the additive
  // fallback needs factor one on both source and destination.
  if (!alphaBlend && !additive) return -1;
  int32_t score = 0;
  if (c.devCaps & kDevHwTransformAndLight) score = 10;
  if (c.textureCaps & kTexturePerspective) score += 5;
  if (c.textureOpCaps & kTexOpDotProduct3) score += 1;
  const uint32_t n = c.maxSimultaneousTextures;
  // The test for n > 1 also keeps the unsigned n - 1 from wrapping at zero. Two textures give 5
  // points, four give 15, and the cap of 64 limits this part to 320 however large the driver's
  // figure is.
  if (n > 1 && (c.devCaps & kDevSeparateTextureMemories) == 0 && (c.textureOpCaps & kTexOpAdd)) {
    score += 5 * static_cast<int32_t>(std::min<uint32_t>(n - 1, 64));
  }
  // However high the score, the adapter is out if it lacks the configured size. The size is the
  // one in config now, before AutoQualityFromCaps may change it.
  if (FindConfiguredMode(adapter, config, Windowed(config)) < 0) return -1;
  return score;
}

// Rewrites the configured screen size and the flags that depend on caps, leaving unrelated bits of
// videoD3DFlags alone. A bad index changes nothing.
void AutoQualityFromCaps(const VideoDevice& video, GeneralConfig& config, int32_t index) {
  using namespace caps;
  if (index < 0 || index >= static_cast<int32_t>(video.adapters.size())) return;
  const DeviceCaps& c = video.adapters[index].caps;
  uint32_t& f = config.videoD3DFlags;
  // Clears the bits when the condition fails, so a setting carried over from a stronger adapter
  // does not survive.
  auto setIf = [&f](bool on, uint32_t bits) { f = on ? (f | bits) : (f & ~bits); };
  if ((c.textureCaps & kTextureAlpha) && (c.srcBlendCaps & kBlendSrcAlpha) &&
      (c.destBlendCaps & kBlendInvSrcAlpha)) {
    f |= kD3DAlphaBlend;
    f &= ~kD3DNoAlphaTextures;
  } else {
    f &= ~kD3DAlphaBlend;
    if ((c.srcBlendCaps & kBlendOne) && (c.destBlendCaps & kBlendOne)) {
      f |= kD3DNoAlphaTextures | kD3DAdditiveOnly;
    }
  }
  if (c.lineCaps & kLineZTest) {
    f |= kD3DLineZTest;
    // The W-buffer flag is withdrawn here but never granted: a config that left it off keeps it
    // off even where the hardware has it.
    if ((c.rasterCaps & kRasterWBuffer) == 0) f &= ~kD3DWBuffer;
  } else {
    f &= ~kD3DLineZTest;
  }
  const bool tnl = (c.devCaps & kDevHwTransformAndLight) != 0;
  setIf(tnl, kD3DHardwareTnL);
  // This replaces the user's size, so a mode index found earlier no longer applies and the mode
  // must be looked up again.
  config.videoWidth = static_cast<int16_t>(tnl ? 1024 : 640);
  config.videoHeight = static_cast<int16_t>(tnl ? 768 : 480);
  setIf((c.textureCaps & kTexturePerspective) != 0, kD3DPerspective);
  setIf((c.textureOpCaps & (kTexOpDisable | kTexOpSelectArg2 | kTexOpModulate)) != 0,
        kD3DTextureOps);
  setIf(c.maxSimultaneousTextures > 1, kD3DMultiTexture);
  // Compares only the low 16 bits, major version in the high byte: 0xFFFE0101 becomes 0x101,
  // version 1.1, and passes, while 1.0 gives 0x100 and does not.
  setIf((c.vertexShaderVersion & 0xFFFF) >= 0x101, kD3DBumpmapping);
}

// Returns 1 with device.videoMode and video.selectedModeIndex set, or 0 if nothing suits. Needs
// the adapter list filled beforehand. A remembered adapter that still fits is taken without
// touching the quality settings; only a fresh choice runs AutoQualityFromCaps.
int SelectAdapterAndMode(VideoDevice& video, GeneralConfig& config, DeviceSettings& device) {
  const bool windowed = Windowed(config);
  const int32_t count = static_cast<int32_t>(video.adapters.size());
  if (!device.adapterName.empty()) {
    const int32_t i = device.adapterOrdinal;
    // The name is checked along with the ordinal because the same number can mean another card
    // once the hardware has changed.
    if (i >= 0 && i < count && device.adapterName == video.adapters[i].identifier.description) {
      const int32_t m = FindConfiguredMode(video.adapters[i], config, windowed);
      if (m >= 0) {
        const VideoAdapter& a = video.adapters[i];
        device.videoMode = windowed ? a.windowSizes[m].format : a.modes[m].format;
        video.selectedModeIndex = m;
        return 1;
      }
    }
  }
  // With the name gone, a call that fails below leaves no remembered adapter, and the next one
  // goes straight to scoring.
  device.adapterName.clear();
  int32_t best = -1, bestScore = -1;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = ScoreAdapter(video, config, i);
    // Starting from -1 with a strict comparison shuts out refused adapters, lets a score of 0 win,
    // and gives ties to the lower index: scores of 15, -1 and 15 choose adapter 0.
    if (s > bestScore) {
      best = i;
      bestScore = s;
    }
  }
  if (best < 0) return 0;
  const VideoAdapter& a = video.adapters[best];
  device.adapterOrdinal = best;
  device.adapterName = a.identifier.description;
  AutoQualityFromCaps(video, config, best);
  // Searches for the size AutoQualityFromCaps has just written, which may differ from the one the
  // scoring matched, so this can fail although the adapter scored.
  const int32_t m = FindConfiguredMode(a, config, windowed);
  if (m < 0) return 0;
  device.videoMode = windowed ? a.windowSizes[m].format : a.modes[m].format;
  video.selectedModeIndex = m;
  return 1;
}

// Rounds the memory need up to a power of two between 1<<20 and 512<<20. With memoryFigures[0] at
// 8388608 the need is 9003008 and the budget 16777216. A larger need than the top step leaves
// textureBudget as it was. Returns 0 only for a bad index.
int ComputeTextureBudget(VideoDevice& video, int32_t index, uint32_t defaultSize) {
  if (index < 0 || index >= static_cast<int32_t>(video.adapters.size())) return 0;
  VideoAdapter& a = video.adapters[index];
  // Zero and all ones both count as no figure, which sends the choice on to the second figure and
  // then to defaultSize.
  auto known = [](uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; };
  uint64_t need = defaultSize;
  if (known(a.memoryFigures[0])) {
    // Summed in 64 bits, since a figure near the 32-bit limit would otherwise wrap round to a tiny
    // need.
    need = uint64_t{a.memoryFigures[0]} + 614400;
  } else if (known(a.memoryFigures[1])) {
    need = uint64_t{a.memoryFigures[1]} + 1228800;
  }
  for (uint64_t budget = 1u << 20; budget <= (512u << 20); budget <<= 1) {
    if (budget >= need) {
      a.textureBudget = static_cast<uint32_t>(budget);
      break;
    }
  }
  return 1;
}

// Resetting the count makes the next InitDirect3D survey again, with the display object kept.
// Without all, the records stay readable until then, because lookups go by the size of the vector
// and not by adapterCount.
void FreeAdapterLists(VideoDevice& video, bool all) {
  video.adapterCount = 0;
  if (all) {
    video.adapters.clear();
    video.adapters.shrink_to_fit();
    video.selectedModeIndex = -1;
  }
}

// The pointer reaches into video.adapters: do not hold it across a new survey or a full
// FreeAdapterLists. Null if the ordinal is out of range.
VideoAdapter* SelectedAdapter(VideoDevice& video, const DeviceSettings& device) {
  const int32_t i = device.adapterOrdinal;
  if (i < 0 || i >= static_cast<int32_t>(video.adapters.size())) return nullptr;
  return &video.adapters[i];
}

namespace {

struct CapName {
  uint32_t bit;
  const char* name;
};

// The attribute lets the compiler check the arguments, from the third on, against the format
// string.
void Append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* fmt, ...) {
  // Longer output is cut to 1023 characters, so text of unknown length, such as adapter names, is
  // added to the string directly and not through here.
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  out += buffer;
}

// Writes the names of the set bits in the order given. The line appears even when none is set, and
// bits without a name in the list are not shown.
void CapsLine(std::string& out, const char* label, uint32_t word,
              std::initializer_list<CapName> names) {
  out += "  ";
  out += label;
  out += ':';
  for (const CapName& n : names) {
    if (word & n.bit) {
      out += ' ';
      out += n.name;
    }
  }
  out += '\n';
}

}  // namespace

std::string VideoCapsReport(const VideoDevice& video, const DeviceSettings& device) {
  using namespace caps;
  std::string out;
  const int32_t i = device.adapterOrdinal;
  const VideoAdapter* a = i >= 0 && i < static_cast<int32_t>(video.adapters.size())
                              ? &video.adapters[i]
                              : nullptr;
  // Defaults stand in for a missing adapter, so the rest of the report needs no null checks and
  // still prints every line.
  const DeviceCaps c = a ? a->caps : DeviceCaps{};
  const int32_t vsMode = a ? a->vertexShaderMode : 0;
  // This version comes from the live render device and is 0 without one; the VertexShaderVersion
  // line further down comes from the adapter's caps.
  const uint32_t vsVersion = video.renderDevice ? video.renderDevice->vertexShaderVersion : 0;
  out += "System specific video settings:\n  Adapter name: ";
  // The remembered name comes first and the surveyed one in brackets, so a mismatch between
  // settings and hardware shows in the log.
  out += device.adapterName;
  out += " [";
  if (a) out += a->identifier.description;
  Append(out, "]\n  Vertex Shader: %s, version %d\n",
         vsMode == 1 ? "Hardware" : vsMode == 2 ? "Software" : "None",
         static_cast<int32_t>(vsVersion));
  Append(out, "  Hardware T&L: %s\n", (c.devCaps & kDevHwTransformAndLight) ? "Yes" : "No");
  CapsLine(out, "Fog capabilities", c.rasterCaps,
           {{kRasterWFog, "W-fog"},
            {kRasterZFog, "Z-fog"},
            {kRasterFogRange, "RangeFog"},
            {kRasterFogTable, "Table(Pixel)Fog"},
            {kRasterFogVertex, "VertexFog"}});
  CapsLine(out, "Caps", c.caps, {{kReadScanline, "READ_SCANLINE"}});
  CapsLine(out, "Caps2", c.caps2,
           {{kCaps2CanCalibrateGamma, "CANCALIBRATEGAMMA"},
            {kCaps2CanRenderWindowed, "CANRENDERWINDOWED"},
            {kCaps2CanManageResource, "CANMANAGERESOURCE"},
            {kCaps2DynamicTextures, "DYNAMICTEXTURES"},
            {kCaps2FullscreenGamma, "FULLSCREENGAMMA"},
            {kCaps2No2DDuring3DScene, "NO2DDURING3DSCENE"}});
  CapsLine(out, "Caps3", c.caps3,
           {{kCaps3AlphaFullscreenFlipOrDiscard, "ALPHA_FULLSCREEN_FLIP_OR_DISCARD"}});
  CapsLine(out, "DevCaps", c.devCaps,
           {{kDevCanBltSysToNonLocal, "CANBLTSYSTONONLOCAL"},
            {kDevCanRenderAfterFlip, "CANRENDERAFTERFLIP"},
            {kDevDrawPrimTlVertex, "DRAWPRIMTLVERTEX"},
            {kDevExecuteSystemMemory, "EXECUTESYSTEMMEMORY"},
            {kDevExecuteVideoMemory, "EXECUTEVIDEOMEMORY"},
            {kDevHwRasterization, "HWRASTERIZATION"},
            {kDevHwTransformAndLight, "HWTRANSFORMANDLIGHT"},
            {kDevNPatches, "NPATCHES"},
            {kDevPureDevice, "PUREDEVICE"},
            {kDevQuinticRtPatches, "QUINTICRTPATCHES"},
            {kDevRtPatches, "RTPATCHES"},
            {kDevRtPatchHandleZero, "RTPATCHHANDLEZERO"},
            {kDevSeparateTextureMemories, "SEPARATETEXTUREMEMORIES"},
            {kDevTextureNonLocalVidMem, "TEXTURENONLOCALVIDMEM"},
            {kDevTextureSystemMemory, "TEXTURESYSTEMMEMORY"},
            {kDevTextureVideoMemory, "TEXTUREVIDEOMEMORY"},
            {kDevTlVertexSystemMemory, "TLVERTEXSYSTEMMEMORY"},
            {kDevTlVertexVideoMemory, "TLVERTEXVIDEOMEMORY"}});
  CapsLine(out, "PrimitiveMiscCaps", c.primitiveMiscCaps,
           {{kMiscBlendOp, "BLENDOP"},
            {kMiscClipPlaneScaledPoints, "CLIPPLANESCALEDPOINTS"},
            {kMiscClipTlVerts, "CLIPTLVERTS"},
            {kMiscColorWriteEnable, "COLORWRITEENABLE"},
            {kMiscCullCcw, "CULLCCW"},
            {kMiscCullCw, "CULLCW"},
            {kMiscCullNone, "CULLNONE"},
            {kMiscLinePatternRep, "LINEPATTERNREP"},
            {kMiscMaskZ, "MASKZ"},
            {kMiscTssArgTemp, "TSSARGTEMP"}});
  // Shared by the source and destination lines. Initialised straight from the braces, the list
  // keeps its backing array alive as long as the variable; assigning it later would leave it
  // dangling.
  const std::initializer_list<CapName> blends = {{kBlendBothInvSrcAlpha, "BOTHINVSRCALPHA"},
                                                 {kBlendBothSrcAlpha, "BOTHSRCALPHA"},
                                                 {kBlendDestAlpha, "DESTALPHA"},
                                                 {kBlendDestColor, "DESTCOLOR"},
                                                 {kBlendInvDestAlpha, "INVDESTALPHA"},
                                                 {kBlendInvDestColor, "INVDESTCOLOR"},
                                                 {kBlendInvSrcAlpha, "INVSRCALPHA"},
                                                 {kBlendInvSrcColor, "INVSRCCOLOR"},
                                                 {kBlendOne, "ONE"},
                                                 {kBlendSrcAlpha, "SRCALPHA"},
                                                 {kBlendSrcAlphaSat, "SRCALPHASAT"},
                                                 {kBlendSrcColor, "SRCCOLOR"},
                                                 {kBlendZero, "ZERO"}};
  CapsLine(out, "SrcBlendCaps", c.srcBlendCaps, blends);
  CapsLine(out, "DestBlendCaps", c.destBlendCaps, blends);
  CapsLine(out, "RasterCaps", c.rasterCaps,
           {{kRasterAnisotropy, "ANISOTROPY"},
            {kRasterAntialiasEdges, "ANTIALIASEDGES"},
            {kRasterColorPerspective, "COLORPERSPECTIVE"},
            {kRasterDither, "DITHER"},
            {kRasterFogRange, "FOGRANGE"},
            {kRasterFogTable, "FOGTABLE"},
            {kRasterFogVertex, "FOGVERTEX"},
            {kRasterMipmapLodBias, "MIPMAPLODBIAS"},
            {kRasterPat, "PAT"},
            {kRasterStretchBltMultisample, "STRETCHBLTMULTISAMPLE"},
            {kRasterWBuffer, "WBUFFER"},
            {kRasterWFog, "WFOG"},
            {kRasterZBias, "ZBIAS"},
            {kRasterZBufferLessHsr, "ZBUFFERLESSHSR"},
            {kRasterZFog, "ZFOG"},
            {kRasterZTest, "ZTEST"}});
  Append(out, "  MaxTextureBlendStages: %d\n", static_cast<int32_t>(c.maxTextureBlendStages));
  Append(out, "  MaxSimultaneousTextures: %d\n", static_cast<int32_t>(c.maxSimultaneousTextures));
  CapsLine(out, "VertexProcessingCaps", c.vertexProcessingCaps,
           {{kVpDirectionalLights, "DIRECTIONALLIGHTS"},
            {kVpLocalViewer, "LOCALVIEWER"},
            {kVpMaterialSource7, "MATERIALSOURCE7"},
            {kVpPositionalLights, "POSITIONALLIGHTS"},
            {kVpTexGen, "TEXGEN"},
            {kVpTweening, "TWEENING"},
            {kVpNoVsDtUbyte4, "NO_VSDT_UBYTE4"}});
  Append(out, "  MaxActiveLights: %d\n", static_cast<int32_t>(c.maxActiveLights));
  Append(out, "  MaxUserClipPlanes: %d\n", static_cast<int32_t>(c.maxUserClipPlanes));
  Append(out, "  MaxVertexBlendMatrices: %d\n", static_cast<int32_t>(c.maxVertexBlendMatrices));
  Append(out, "  MaxVertexBlendMatrixIndex: %d\n",
         static_cast<int32_t>(c.maxVertexBlendMatrixIndex));
  Append(out, "  MaxPointSize: %f\n", static_cast<double>(c.maxPointSize));
  Append(out, "  MaxPrimitiveCount: %d\n", static_cast<int32_t>(c.maxPrimitiveCount));
  Append(out, "  MaxVertexIndex: %d\n", static_cast<int32_t>(c.maxVertexIndex));
  Append(out, "  MaxStreams: %d\n", static_cast<int32_t>(c.maxStreams));
  // The shifts and masks drop the upper half of the word, so 0xFFFE0101 prints as 1.1.
  Append(out, "  VertexShaderVersion: %d.%d\n", static_cast<int>((c.vertexShaderVersion >> 8) & 0xFF),
         static_cast<int>(c.vertexShaderVersion & 0xFF));
  Append(out, "  MaxVertexShaderConst: %d\n", static_cast<int32_t>(c.maxVertexShaderConst));
  Append(out, "  PixelShaderVersion: %d.%d\n", static_cast<int>((c.pixelShaderVersion >> 8) & 0xFF),
         static_cast<int>(c.pixelShaderVersion & 0xFF));
  Append(out, "  MaxPixelShaderValue: %f\n", static_cast<double>(c.maxPixelShaderValue));
  return out;
}

void LogVideoCaps(const VideoDevice& video, const DeviceSettings& device,
                  foundation::FileHandle* file) {
  // Leaves before the report is built if there is no file or it is a catalog slice.
  if (!file || (file->flags & foundation::kFileCatalogSlice)) return;
  const std::string text = VideoCapsReport(video, device);
  // size() leaves out the terminating zero, so plain text alone goes to the file.
  foundation::FileWrite(file, text.data(), 1, text.size());
}

}  // namespace devices
