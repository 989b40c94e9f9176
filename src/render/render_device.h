#pragma once
// The bottom layer of the 3D render back end: the render-state and
// texture-stage-state caches every back-end part sets states through, the
// thirty numbered render options and the nine instance override effects
// made of them, the begin and end of the device scene with the per-frame
// statistics line, the depth-range adjustment of the projection, the
// capability predicates, texture uploads and the back end's small entry
// points.
//
// The caches and the option fields live in the display's device record
// (devices::RenderDevice); the frame counters in the RenderContext, one per
// program, which the game main makes and hands to the 3D engine through the
// back-end table (device_backend.h). Every operation takes the context;
// without a device the state and option calls change nothing and answer 0.
// Main thread only.

#include <cstdint>

#include "b3d/textures/materials.h"
#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/config.h"
#include "platform/display_device.h"
#include "render/silhouette_edges.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace render {

struct BodyDrawHooks;

inline constexpr uint32_t kStateUnknown = devices::kStateUnknown;

// Bits of the option flag word.
inline constexpr uint32_t kOptionMaterialOverride = 0x1;
inline constexpr uint32_t kOptionSix = 0x2;
inline constexpr uint32_t kOptionNoPointFilter = 0x4;
inline constexpr uint32_t kOptionBlendForced = 0x20;
// Set and cleared with the forced blending; nothing reads them.
inline constexpr uint32_t kOptionBlendCompanions = 0x400 | 0x800;
inline constexpr uint32_t kOptionAlphaBlendCompanion = 0x1000;
inline constexpr uint32_t kOptionPairOverride = 0x400000;

// The material record that option 2 with a = 907 rewrites.
inline constexpr int32_t kOverrideMaterial = 907;

// What the back end reads from outside the device.
struct RenderHost {
  devices::VideoDevice* video = nullptr;
  foundation::GeneralConfig* config = nullptr;
  // The material record `index` of the registry, which option 2 with 907
  // rewrites; null when there is none.
  b3d::MaterialRecord* (*materialRecord)(void* user, int32_t index) = nullptr;
  // The kilobytes the collision library holds (its bytes / 1024,
  // truncated toward zero); 0 without one.
  int32_t (*collisionKilobytes)(void* user) = nullptr;
  // The screen's two 16.16 aspect values (its span factor and aspect); when
  // null or giving zeros the projection takes 1.0 and 0.75.
  void (*screenAspect)(void* user, int32_t* x, int32_t* y) = nullptr;
  void* user = nullptr;
};

// The transform matrices the back end shares (made by InitRenderResources).
struct RenderMatrices {
  platform::Matrix* projection = nullptr;
  platform::Matrix* view = nullptr;
  platform::Matrix* world = nullptr;
  // The current instance's rotation without scale and translation.
  platform::Matrix* objectRotation = nullptr;
};

// Per-frame counters, reset when the statistics line is written.
struct FrameCounters {
  int32_t prts = 0;    // bodies drawn
  int32_t tswaps = 0;  // shown; nothing adds to it
  int32_t tloads = 0;  // texture uploads
};

struct RenderContext {
  RenderHost host;
  FrameCounters counters;
  uint32_t probeValues[2] = {};  // stored, never read
  RenderMatrices matrices;
  // The field of view a camera set last (16.16 fraction of a full turn).
  int32_t lastFieldOfView = 0x4000;
  // What the body renderer asks of the cut engine; null: nothing.
  const BodyDrawHooks* bodyHooks = nullptr;
  // Shadow volumes rebuilt from scratch since the last darkening, and the
  // most silhouette edges a volume had.
  int32_t shadowRebuilds = 0;
  int32_t shadowMostEdges = 0;
  SilhouetteEdges shadowEdges;  // the rebuilds' edge index
};

// The device record and the device, or null.
devices::RenderDevice* Device(const RenderContext& ctx);
platform::DisplayDevice* D3D(const RenderContext& ctx);

// Sends a render state or a texture-stage state unless the cache holds
// that value already; the cache keeps the value either way. False without
// a device or for a number outside the caches (200 states, 5 stages of 50).
bool SetState(RenderContext& ctx, uint32_t state, uint32_t value);
bool SetStageState(RenderContext& ctx, uint32_t stage, uint32_t type, uint32_t value);
// Marks every cache entry unknown; returns the marker.
uint32_t ResetStateCache(RenderContext& ctx);

// Render option 0..29 (`a` is read by options 2 and 10). 1 when handled;
// 0, changing nothing, for options 12 to 27, numbers outside 0..29 or no
// device.
int SetRenderOption(RenderContext& ctx, int32_t option, int32_t a, uint32_t value);

// The option rows of override effect 1..9 around an instance: before it
// is drawn (after false) or after. Other effect numbers do nothing.
void ApplyOverrideEffect(RenderContext& ctx, int32_t effect, uint32_t parameter, bool after);

// One step of an effect row: the option with its argument and value; a
// value of kEffectParameter stands for the instance's parameter.
inline constexpr int64_t kEffectParameter = -1;
struct OptionStep {
  int32_t option;
  int32_t a;
  int64_t value;
};
struct EffectRow {
  OptionStep before[2];
  int beforeCount;
  OptionStep after[2];
  int afterCount;
};
inline constexpr int kOverrideEffects = 9;
// Row n - 1 is effect n.
const EffectRow* OverrideEffectRows();

// BeginScene; 1.
int BeginFrame(RenderContext& ctx);
// Unbinds stages 0..2 and stream 0, ends the scene (0 when that fails,
// counters untouched) and, with the quality line flag among the developer
// flags, writes the statistics line into debug line 1 and zeroes the
// counters. 1.
int EndFrame(RenderContext& ctx);
// The statistics line as EndFrame writes it.
void FormatStatisticsLine(const RenderContext& ctx, char (&line)[foundation::kDebugLineBytes]);

// Rewrites the depth terms of the current projection for the near and far
// distances; a range of no depth (far equal to near) leaves it unchanged.
// 1, or 0 when a device call failed or there is no device.
int SetDepthRange(RenderContext& ctx, float nearDistance, float farDistance);

// Capability predicates of the active adapter and the device; 0 without.
int CanAdditiveBlend(const RenderContext& ctx);
int CanAlphaBlend(const RenderContext& ctx);
int CanFilterSpecial(const RenderContext& ctx);
uint32_t ShadeCaps(const RenderContext& ctx);
int HaveDevice(const RenderContext& ctx);
int IsHardwareDevice(const RenderContext& ctx);

// Copies the whole of `source`'s device texture into `destination`'s and
// counts the upload. 1, or 0 when a texture is missing or a call fails.
int UploadTexture(RenderContext& ctx, gfx2d::Ebm* source, gfx2d::Ebm* destination);

// The device texture of a bitmap, or null.
platform::DisplayTexture* EbmTexture(const gfx2d::Ebm* ebm);

// A device buffer with the bytes it holds.
struct DeviceBuffer {
  platform::DisplayObject* buffer = nullptr;
  int32_t bytes = 0;
};
// Releases the buffer (when there is one), takes its bytes off the
// device's count and counts one vertex buffer less.
void ReleaseDeviceBuffer(RenderContext& ctx, DeviceBuffer& buffer);

// The texture mode word: 2 (on non-zero) or 0; 2. Both leave 0xFFFF alone.
void SetTextureModeWord(RenderContext& ctx, int32_t on);
void ForceTextureModeWord(RenderContext& ctx);
void SetProbeValues(RenderContext& ctx, uint32_t first, uint32_t second);
const char* BuildTag();

}  // namespace render
