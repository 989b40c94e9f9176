#pragma once
// The display device: the adapters, the rendering device and its surfaces
// and textures, shaped after the Direct3D 8 calls the display, the bitmaps
// and (later) the 3D back end make, and nothing more. Results are
// HRESULT-shaped words (kDisplayOk or one of the error codes below).
//
// Two back ends implement it: OpenGL 3.3 core through SDL2 (display_gl.h)
// and a recording device for tests (display_recording.h) that keeps
// surfaces in memory and logs every call with its arguments. Both share
// the 3D state, the buffers and the checks of every 3D call (device_3d.h).
//
// Objects are reference counted: every call that hands out an object
// (create, GetBackBuffer, GetSurfaceLevel) adds a reference that the
// caller gives back with release(). The surfaces of a texture's levels
// share the texture's count. A device outlives none of its objects' use:
// releasing the device frees the back buffer whatever its count.
//
// Conventions kept from the original device: surfaces are addressed with
// y down, row 0 at the top; colours are 0xAARRGGBB words; depth runs 0..1.
//
// Main thread only.

#include <cstdint>
#include <span>

#include "platform/display_3d.h"
#include "platform/display_format.h"

struct SDL_Window;

namespace platform {

using DisplayResult = int32_t;
inline constexpr DisplayResult kDisplayOk = 0;
inline constexpr DisplayResult kErrOutOfVideoMemory = static_cast<int32_t>(0x8876017C);
inline constexpr DisplayResult kErrWasStillDrawing = static_cast<int32_t>(0x8876021C);
inline constexpr DisplayResult kErrDeviceLost = static_cast<int32_t>(0x88760868);
inline constexpr DisplayResult kErrDeviceNotReset = static_cast<int32_t>(0x88760869);
inline constexpr DisplayResult kErrNotAvailable = static_cast<int32_t>(0x8876086A);
inline constexpr DisplayResult kErrInvalidCall = static_cast<int32_t>(0x8876086C);
inline constexpr DisplayResult kErrOutOfMemory = static_cast<int32_t>(0x8007000E);
// What ValidateDevice reports about texture-stage settings it cannot blend.
inline constexpr DisplayResult kErrUnsupportedColorOperation = static_cast<int32_t>(0x88760819);
inline constexpr DisplayResult kErrUnsupportedColorArg = static_cast<int32_t>(0x8876081A);
inline constexpr DisplayResult kErrUnsupportedAlphaOperation = static_cast<int32_t>(0x8876081B);
inline constexpr DisplayResult kErrUnsupportedAlphaArg = static_cast<int32_t>(0x8876081C);

inline bool Succeeded(DisplayResult r) { return r >= 0; }

// Device types and resource types.
inline constexpr uint32_t kDeviceHal = 1;
inline constexpr uint32_t kResourceSurface = 1;
inline constexpr uint32_t kResourceTexture = 3;

// Usage bits.
inline constexpr uint32_t kUsageRenderTarget = 0x1;
inline constexpr uint32_t kUsageDepthStencil = 0x2;

// Pools.
inline constexpr uint32_t kPoolDefault = 0;
inline constexpr uint32_t kPoolManaged = 1;
inline constexpr uint32_t kPoolSystemMem = 2;

// Lock flags.
inline constexpr uint32_t kLockReadOnly = 0x10;
inline constexpr uint32_t kLockNoSysLock = 0x800;
inline constexpr uint32_t kLockDiscard = 0x2000;
inline constexpr uint32_t kLockNoDirtyUpdate = 0x8000;

// Clear flags.
inline constexpr uint32_t kClearTarget = 0x1;
inline constexpr uint32_t kClearZBuffer = 0x2;
inline constexpr uint32_t kClearStencil = 0x4;

// Swap effects, presentation flags and intervals.
inline constexpr uint32_t kSwapEffectDiscard = 1;
inline constexpr uint32_t kPresentFlagLockableBackBuffer = 0x1;
inline constexpr uint32_t kPresentIntervalDefault = 0;
inline constexpr uint32_t kPresentIntervalImmediate = 0x80000000;

// Vertex-processing behaviour of device creation.
inline constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr uint32_t kCreateMixedVertexProcessing = 0x80;

struct DisplayRect {  // left and top inside, right and bottom outside
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct DisplayPoint {
  int32_t x = 0, y = 0;
};

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshRate = 0;  // Hz; 0 unknown
  DisplayFormat format = kFmtUnknown;
};

struct AdapterIdentifier {
  char driver[512] = {};
  char description[512] = {};
  uint32_t driverVersionHigh = 0, driverVersionLow = 0;
  uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
};

// Capability bits the display reads or reports.
namespace caps {
inline constexpr uint32_t kReadScanline = 0x20000;
inline constexpr uint32_t kCaps2No2DDuring3DScene = 0x2;
inline constexpr uint32_t kCaps2FullscreenGamma = 0x20000;
inline constexpr uint32_t kCaps2CanRenderWindowed = 0x80000;
inline constexpr uint32_t kCaps2CanCalibrateGamma = 0x100000;
inline constexpr uint32_t kCaps2CanManageResource = 0x10000000;
inline constexpr uint32_t kCaps2DynamicTextures = 0x20000000;
inline constexpr uint32_t kCaps3AlphaFullscreenFlipOrDiscard = 0x20;
// DevCaps.
inline constexpr uint32_t kDevExecuteSystemMemory = 0x10;
inline constexpr uint32_t kDevExecuteVideoMemory = 0x20;
inline constexpr uint32_t kDevTlVertexSystemMemory = 0x40;
inline constexpr uint32_t kDevTlVertexVideoMemory = 0x80;
inline constexpr uint32_t kDevTextureSystemMemory = 0x100;
inline constexpr uint32_t kDevTextureVideoMemory = 0x200;
inline constexpr uint32_t kDevDrawPrimTlVertex = 0x400;
inline constexpr uint32_t kDevCanRenderAfterFlip = 0x800;
inline constexpr uint32_t kDevTextureNonLocalVidMem = 0x1000;
inline constexpr uint32_t kDevSeparateTextureMemories = 0x4000;
inline constexpr uint32_t kDevHwTransformAndLight = 0x10000;
inline constexpr uint32_t kDevCanBltSysToNonLocal = 0x20000;
inline constexpr uint32_t kDevHwRasterization = 0x80000;
inline constexpr uint32_t kDevPureDevice = 0x100000;
inline constexpr uint32_t kDevQuinticRtPatches = 0x200000;
inline constexpr uint32_t kDevRtPatches = 0x400000;
inline constexpr uint32_t kDevRtPatchHandleZero = 0x800000;
inline constexpr uint32_t kDevNPatches = 0x1000000;
// PrimitiveMiscCaps.
inline constexpr uint32_t kMiscMaskZ = 0x2;
inline constexpr uint32_t kMiscLinePatternRep = 0x4;
inline constexpr uint32_t kMiscCullNone = 0x10;
inline constexpr uint32_t kMiscCullCw = 0x20;
inline constexpr uint32_t kMiscCullCcw = 0x40;
inline constexpr uint32_t kMiscColorWriteEnable = 0x80;
inline constexpr uint32_t kMiscClipPlaneScaledPoints = 0x100;
inline constexpr uint32_t kMiscClipTlVerts = 0x200;
inline constexpr uint32_t kMiscTssArgTemp = 0x400;
inline constexpr uint32_t kMiscBlendOp = 0x800;
// RasterCaps.
inline constexpr uint32_t kRasterDither = 0x1;
inline constexpr uint32_t kRasterPat = 0x8;
inline constexpr uint32_t kRasterZTest = 0x10;
inline constexpr uint32_t kRasterFogVertex = 0x80;
inline constexpr uint32_t kRasterFogTable = 0x100;
inline constexpr uint32_t kRasterAntialiasEdges = 0x1000;
inline constexpr uint32_t kRasterMipmapLodBias = 0x2000;
inline constexpr uint32_t kRasterZBias = 0x4000;
inline constexpr uint32_t kRasterZBufferLessHsr = 0x8000;
inline constexpr uint32_t kRasterFogRange = 0x10000;
inline constexpr uint32_t kRasterAnisotropy = 0x20000;
inline constexpr uint32_t kRasterWBuffer = 0x40000;
inline constexpr uint32_t kRasterWFog = 0x100000;
inline constexpr uint32_t kRasterZFog = 0x200000;
inline constexpr uint32_t kRasterColorPerspective = 0x400000;
inline constexpr uint32_t kRasterStretchBltMultisample = 0x800000;
// Blend caps (source and destination).
inline constexpr uint32_t kBlendZero = 0x1;
inline constexpr uint32_t kBlendOne = 0x2;
inline constexpr uint32_t kBlendSrcColor = 0x4;
inline constexpr uint32_t kBlendInvSrcColor = 0x8;
inline constexpr uint32_t kBlendSrcAlpha = 0x10;
inline constexpr uint32_t kBlendInvSrcAlpha = 0x20;
inline constexpr uint32_t kBlendDestAlpha = 0x40;
inline constexpr uint32_t kBlendInvDestAlpha = 0x80;
inline constexpr uint32_t kBlendDestColor = 0x100;
inline constexpr uint32_t kBlendInvDestColor = 0x200;
inline constexpr uint32_t kBlendSrcAlphaSat = 0x400;
inline constexpr uint32_t kBlendBothSrcAlpha = 0x800;
inline constexpr uint32_t kBlendBothInvSrcAlpha = 0x1000;
// VertexProcessingCaps.
inline constexpr uint32_t kVpTexGen = 0x1;
inline constexpr uint32_t kVpMaterialSource7 = 0x2;
inline constexpr uint32_t kVpDirectionalLights = 0x8;
inline constexpr uint32_t kVpPositionalLights = 0x10;
inline constexpr uint32_t kVpLocalViewer = 0x20;
inline constexpr uint32_t kVpTweening = 0x40;
inline constexpr uint32_t kVpNoVsDtUbyte4 = 0x80;
// ShadeCaps, TextureCaps, TextureFilterCaps, TextureOpCaps, LineCaps.
inline constexpr uint32_t kShadeColorGouraudRgb = 0x8;
inline constexpr uint32_t kShadeSpecularGouraudRgb = 0x200;
inline constexpr uint32_t kShadeAlphaGouraudBlend = 0x4000;
inline constexpr uint32_t kShadeFogGouraud = 0x80000;
inline constexpr uint32_t kTexturePerspective = 0x1;
inline constexpr uint32_t kTextureAlpha = 0x4;
inline constexpr uint32_t kTextureMipmap = 0x4000;
inline constexpr uint32_t kFilterMinPoint = 0x100;
inline constexpr uint32_t kFilterMinLinear = 0x200;
inline constexpr uint32_t kFilterMipPoint = 0x10000;
inline constexpr uint32_t kFilterMipLinear = 0x20000;
inline constexpr uint32_t kFilterMagPoint = 0x1000000;
inline constexpr uint32_t kFilterMagLinear = 0x2000000;
inline constexpr uint32_t kTexOpDisable = 0x1;
inline constexpr uint32_t kTexOpSelectArg1 = 0x2;
inline constexpr uint32_t kTexOpSelectArg2 = 0x4;
inline constexpr uint32_t kTexOpModulate = 0x8;
inline constexpr uint32_t kTexOpModulate2x = 0x10;
inline constexpr uint32_t kTexOpAdd = 0x40;
inline constexpr uint32_t kTexOpDotProduct3 = 0x800000;
inline constexpr uint32_t kLineZTest = 0x2;
}  // namespace caps

// Shader versions as the device reports them.
constexpr uint32_t VertexShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFE0000u | major << 8 | minor;
}
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFF0000u | major << 8 | minor;
}

struct DeviceCaps {
  uint32_t deviceType = 0;  // 0: the adapter has no hardware device
  uint32_t adapterOrdinal = 0;
  uint32_t caps = 0, caps2 = 0, caps3 = 0;
  uint32_t presentationIntervals = 0;
  uint32_t devCaps = 0;
  uint32_t primitiveMiscCaps = 0;
  uint32_t rasterCaps = 0;
  uint32_t srcBlendCaps = 0, destBlendCaps = 0;
  uint32_t shadeCaps = 0;
  uint32_t textureCaps = 0, textureFilterCaps = 0;
  uint32_t lineCaps = 0;
  uint32_t maxTextureWidth = 0, maxTextureHeight = 0;
  uint32_t textureOpCaps = 0;
  uint32_t maxTextureBlendStages = 0, maxSimultaneousTextures = 0;
  uint32_t vertexProcessingCaps = 0;
  uint32_t maxActiveLights = 0, maxUserClipPlanes = 0;
  uint32_t maxVertexBlendMatrices = 0, maxVertexBlendMatrixIndex = 0;
  float maxPointSize = 0;
  uint32_t maxPrimitiveCount = 0, maxVertexIndex = 0, maxStreams = 0, maxStreamStride = 0;
  uint32_t vertexShaderVersion = 0, maxVertexShaderConst = 0;
  uint32_t pixelShaderVersion = 0;
  float maxPixelShaderValue = 0;
};

struct PresentParameters {
  uint32_t backBufferWidth = 0, backBufferHeight = 0;
  DisplayFormat backBufferFormat = kFmtUnknown;
  uint32_t backBufferCount = 0;
  uint32_t multiSampleType = 0;  // 0 none, else samples 2..16
  uint32_t swapEffect = 0;
  SDL_Window* deviceWindow = nullptr;
  bool windowed = false;
  bool enableAutoDepthStencil = false;
  DisplayFormat autoDepthStencilFormat = kFmtUnknown;
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRate = 0;
  uint32_t presentationInterval = 0;
};

struct CreationParameters {
  uint32_t adapterOrdinal = 0;
  uint32_t deviceType = 0;
  uint32_t behaviourFlags = 0;
};

struct SurfaceDesc {
  DisplayFormat format = kFmtUnknown;
  uint32_t type = kResourceSurface;
  uint32_t usage = 0;
  uint32_t pool = kPoolDefault;
  uint32_t size = 0;  // bytes of the level's pixels
  uint32_t multiSampleType = 0;
  uint32_t width = 0, height = 0;
};

struct LockedRect {
  int32_t pitch = 0;
  uint8_t* bits = nullptr;
};

struct Viewport {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0, maxZ = 1;
};

struct PaletteEntry {
  uint8_t red = 0, green = 0, blue = 0, flags = 0;
};

class DisplayObject {
 public:
  virtual ~DisplayObject() = default;
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;  // the count left; the object is gone at 0
};

class DisplaySurface : public DisplayObject {
 public:
  virtual DisplayResult getDesc(SurfaceDesc* desc) = 0;
  // The whole surface (rect null) or a rectangle of it; bits point at the
  // rectangle's first pixel. kErrInvalidCall when already locked or the
  // rectangle lies outside.
  virtual DisplayResult lockRect(LockedRect* locked, const DisplayRect* rect, uint32_t flags) = 0;
  virtual DisplayResult unlockRect() = 0;
};

class DisplayTexture : public DisplayObject {
 public:
  virtual uint32_t getLevelCount() = 0;
  virtual DisplayResult getLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
  // The level's surface with a reference added.
  virtual DisplayResult getSurfaceLevel(uint32_t level, DisplaySurface** surface) = 0;
  virtual DisplayResult lockRect(uint32_t level, LockedRect* locked, const DisplayRect* rect,
                                 uint32_t flags) = 0;
  virtual DisplayResult unlockRect(uint32_t level) = 0;
  virtual DisplayResult addDirtyRect(const DisplayRect* rect) = 0;
};

// Vertex and index buffers. Lock hands out `size` bytes from `offset`
// (size 0: to the end); flags 0 or kLockDiscard (the old contents may go).
// A buffer whose last reference went, a lost default-pool buffer, a second
// lock or a range outside the buffer fail with an error and hand out null.
class DisplayVertexBuffer : public DisplayObject {
 public:
  virtual DisplayResult lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
  virtual DisplayResult unlock() = 0;
  virtual DisplayResult getDesc(VertexBufferDesc* desc) = 0;
};

class DisplayIndexBuffer : public DisplayObject {
 public:
  virtual DisplayResult lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
  virtual DisplayResult unlock() = 0;
  virtual DisplayResult getDesc(IndexBufferDesc* desc) = 0;
};

// The rendering device of one adapter.
class DisplayDevice : public DisplayObject {
 public:
  // kDisplayOk, kErrDeviceLost (wait) or kErrDeviceNotReset (reset now).
  virtual DisplayResult testCooperativeLevel() = 0;
  virtual DisplayResult reset(const PresentParameters& params) = 0;
  virtual DisplayResult present(const DisplayRect* source, const DisplayRect* dest) = 0;
  virtual DisplayResult getBackBuffer(uint32_t index, DisplaySurface** surface) = 0;
  // Copies the last presented picture into an A8R8G8B8 surface of the
  // display mode's size.
  virtual DisplayResult getFrontBuffer(DisplaySurface* dest) = 0;
  virtual DisplayResult getCreationParameters(CreationParameters* params) = 0;
  virtual DisplayResult getDeviceCaps(DeviceCaps* caps) = 0;
  virtual DisplayResult getDisplayMode(DisplayMode* mode) = 0;

  virtual DisplayResult beginScene() = 0;
  virtual DisplayResult endScene() = 0;
  virtual DisplayResult setViewport(const Viewport& viewport) = 0;
  virtual DisplayResult getViewport(Viewport* viewport) = 0;
  // Clears the rectangles (all of the viewport when count is 0) of the
  // render target, depth and stencil buffers, limited to the viewport.
  virtual DisplayResult clear(uint32_t count, const DisplayRect* rects, uint32_t flags,
                              uint32_t colour, float z, uint32_t stencil) = 0;

  // levels 0: the whole chain down to 1x1.
  virtual DisplayResult createTexture(uint32_t width, uint32_t height, uint32_t levels,
                                      uint32_t usage, DisplayFormat format, uint32_t pool,
                                      DisplayTexture** texture) = 0;
  virtual DisplayResult createImageSurface(uint32_t width, uint32_t height, DisplayFormat format,
                                           DisplaySurface** surface) = 0;
  // Copies rectangles between surfaces of the same format without scaling;
  // a null rectangle list copies the whole source to (0, 0).
  virtual DisplayResult copyRects(DisplaySurface* source, const DisplayRect* rects, uint32_t count,
                                  DisplaySurface* dest, const DisplayPoint* points) = 0;
  // Copies every level of a system-memory texture into one of the same
  // size and format.
  virtual DisplayResult updateTexture(DisplayTexture* source, DisplayTexture* dest) = 0;
  // Palettes are kept and answered; the OpenGL back end has no palettized
  // textures, so they never reach a picture there.
  virtual DisplayResult setPaletteEntries(uint32_t palette, const PaletteEntry* entries) = 0;
  virtual DisplayResult setCurrentTexturePalette(uint32_t palette) = 0;

  // The fixed pipeline. Setters keep the value (GetTransform answers what
  // was set) and fail with kErrInvalidCall for a number outside the
  // device's tables; nothing is read back from a picture.
  virtual DisplayResult setRenderState(uint32_t state, uint32_t value) = 0;
  virtual DisplayResult setTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
  virtual DisplayResult setTransform(uint32_t kind, const Matrix& matrix) = 0;
  virtual DisplayResult getTransform(uint32_t kind, Matrix* matrix) = 0;
  virtual DisplayResult setMaterial(const Material& material) = 0;
  virtual DisplayResult setLight(uint32_t index, const Light& light) = 0;
  virtual DisplayResult lightEnable(uint32_t index, bool enable) = 0;
  // The device holds a reference to a bound texture until it is replaced.
  virtual DisplayResult setTexture(uint32_t stage, DisplayTexture* texture) = 0;
  // 1 pass, or the error of the first stage setting the device cannot
  // blend.
  virtual DisplayResult validateDevice(uint32_t* passes) = 0;

  virtual DisplayResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf,
                                           uint32_t pool, DisplayVertexBuffer** buffer) = 0;
  virtual DisplayResult createIndexBuffer(uint32_t length, uint32_t usage, DisplayFormat format,
                                          uint32_t pool, DisplayIndexBuffer** buffer) = 0;
  // Stream 0 only. The device holds no reference: a buffer released while
  // bound makes the next draw fail.
  virtual DisplayResult setStreamSource(uint32_t stream, DisplayVertexBuffer* buffer,
                                        uint32_t stride) = 0;
  // Indices count from baseVertex in the stream.
  virtual DisplayResult setIndices(DisplayIndexBuffer* buffer, uint32_t baseVertex) = 0;
  // An even handle is a flexible vertex format (fvf::...); odd handles name
  // vertex shaders made by createVertexShader.
  virtual DisplayResult setVertexShader(uint32_t handle) = 0;
  // Makes a vertex shader from a declaration (decl::..., stream 0 only) and
  // version 1.0 or 1.1 tokens (vertex_shader.h), each read no further than
  // its span. The tokens are validated, and every input register they read
  // must be declared. `usage` is 0 or kUsageSoftwareProcessing: every
  // shader runs the same way whatever the vertex processing. Shaders live
  // as long as the device; making one again gives the handle it already has.
  virtual DisplayResult createVertexShader(std::span<const uint32_t> declaration,
                                           std::span<const uint32_t> function, uint32_t* handle,
                                           uint32_t usage) = 0;
  // Sets `count` constant registers of four floats from `reg` on; they
  // must lie within the device's kShaderConstants.
  virtual DisplayResult setVertexShaderConstant(uint32_t reg, const void* data,
                                                uint32_t count) = 0;
  // Draws fail, drawing nothing, when the format does not fit the stream's
  // stride, a vertex or index lies outside its buffer, a buffer is
  // released, locked or lost, or the device is lost.
  virtual DisplayResult drawPrimitive(uint32_t type, uint32_t startVertex,
                                      uint32_t primitiveCount) = 0;
  virtual DisplayResult drawIndexedPrimitive(uint32_t type, uint32_t minIndex,
                                             uint32_t vertexCount, uint32_t startIndex,
                                             uint32_t primitiveCount) = 0;
  virtual DisplayResult drawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* data,
                                        uint32_t stride) = 0;
  // Transforms vertices of stream 0 (positions only) with the current
  // world, view, projection and viewport into an XYZRHW buffer on the CPU,
  // and sets the clip status of those vertices.
  virtual DisplayResult processVertices(uint32_t sourceStart, uint32_t destIndex,
                                        uint32_t vertexCount, DisplayVertexBuffer* dest,
                                        uint32_t flags) = 0;
  virtual DisplayResult getClipStatus(ClipStatus* status) = 0;
};

// The adapters and the checks of what they accept; makes devices.
class Display : public DisplayObject {
 public:
  virtual uint32_t getAdapterCount() = 0;
  virtual DisplayResult getAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                             AdapterIdentifier* id) = 0;
  virtual uint32_t getAdapterModeCount(uint32_t adapter) = 0;
  virtual DisplayResult enumAdapterModes(uint32_t adapter, uint32_t mode, DisplayMode* out) = 0;
  virtual DisplayResult getAdapterDisplayMode(uint32_t adapter, DisplayMode* out) = 0;
  virtual intptr_t getAdapterMonitor(uint32_t adapter) = 0;
  virtual DisplayResult getDeviceCaps(uint32_t adapter, uint32_t deviceType, DeviceCaps* caps) = 0;
  virtual DisplayResult checkDeviceType(uint32_t adapter, uint32_t deviceType,
                                        DisplayFormat displayFormat, DisplayFormat backBufferFormat,
                                        bool windowed) = 0;
  virtual DisplayResult checkDeviceFormat(uint32_t adapter, uint32_t deviceType,
                                          DisplayFormat adapterFormat, uint32_t usage,
                                          uint32_t resourceType, DisplayFormat checkFormat) = 0;
  virtual DisplayResult checkDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType,
                                                   DisplayFormat format, bool windowed,
                                                   uint32_t samples) = 0;
  virtual DisplayResult checkDepthStencilMatch(uint32_t adapter, uint32_t deviceType,
                                               DisplayFormat adapterFormat,
                                               DisplayFormat renderTargetFormat,
                                               DisplayFormat depthFormat) = 0;
  virtual DisplayResult createDevice(uint32_t adapter, uint32_t deviceType, SDL_Window* focusWindow,
                                     uint32_t behaviourFlags, const PresentParameters& params,
                                     DisplayDevice** device) = 0;
};

// Scaled copy between two surfaces with bilinear filtering (the stretch of
// the 2D code); formats may differ. kErrInvalidCall when a rectangle lies
// outside its surface or is empty.
DisplayResult LoadSurfaceFromSurface(DisplaySurface* dest, const DisplayRect* destRect,
                                     DisplaySurface* source, const DisplayRect* sourceRect);

}  // namespace platform
