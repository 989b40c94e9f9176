/*
 * Turns numbered render options into device states and flag bits, and runs the frame, projection,
 * capability and upload calls around them. Device finds the record through the context and D3D the
 * device behind it; either may be null. State changes go through SetState and SetStageState, which
 * filter repeats by the record's caches, and SetRenderOption builds on both. ApplyOverrideEffect
 * plays rows of the effect table through SetRenderOption, once before an instance is drawn and
 * once after. UploadTexture raises a counter that EndFrame prints and clears.
 */
#include "render/render_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/display.h"
#include "gfx2d/ebm.h"
#include "gfx2d/ebm_device.h"

namespace render {
namespace {

using namespace platform;

// Render options.
enum : int32_t {
  kDepthOn = 0,
  kDepthOff = 1,
  kMaterialOverrideOn = 2,
  kMaterialOverrideOff = 3,
  kAlphaBlendOn = 4,
  kAlphaBlendOff = 5,
  kOptionSixOn = 6,
  kOptionSixOff = 7,
  kAdditiveOn = 8,
  kAdditiveOff = 9,
  kPairOverrideOn = 10,
  kPairOverrideOff = 11,
  // The order turns round for this pair: the lower number sets the flag bit, the higher one clears
  // it.
  kPointFilterOff = 28,
  kPointFilterOn = 29,
};

// With a = 0 the material option takes its value as the material index, so effect 1 selects
// material 918 and adds additive blending. The counts matter: an unused second step is all zeros,
// and option 0 is depth on, so running it would change the depth states.
constexpr EffectRow kEffects[kOverrideEffects] = {
    {{{kMaterialOverrideOn, 0, 918}, {kAdditiveOn, 0, 0}}, 2,
     {{kMaterialOverrideOff, 0, 0}, {kAdditiveOff, 0, 0}}, 2},
    {{{kMaterialOverrideOn, 0, 919}, {kAdditiveOn, 0, 0}}, 2,
     {{kMaterialOverrideOff, 0, 0}, {kAdditiveOff, 0, 0}}, 2},
    {{{kMaterialOverrideOn, 0, 920}, {kAdditiveOn, 0, 0}}, 2,
     {{kMaterialOverrideOff, 0, 0}, {kAdditiveOff, 0, 0}}, 2},
    {{{kMaterialOverrideOn, 0, 921}}, 1, {{kMaterialOverrideOff, 0, 0}}, 1},
    {{{kPairOverrideOn, 0, 0}}, 1, {{kPairOverrideOff, 0, 0}}, 1},
    {{{kPairOverrideOn, 543, kEffectParameter}}, 1, {{kPairOverrideOff, 0, 0}}, 1},
    {{{kPairOverrideOn, 704, kEffectParameter}}, 1, {{kPairOverrideOff, 0, 0}}, 1},
    {{{kMaterialOverrideOn, 0, 916}}, 1, {{kMaterialOverrideOff, 0, 0}}, 1},
    {{{kMaterialOverrideOn, kOverrideMaterial, kEffectParameter}}, 1,
     {{kMaterialOverrideOff, 0, 0}}, 1},
};

// Needs the record and a valid adapter index, but not an open device. The pointer leads into the
// adapter list, so callers use it at once and do not keep it.
const DeviceCaps* ActiveCaps(const RenderContext& ctx) {
  const devices::RenderDevice* r = Device(ctx);
  const devices::VideoDevice* video = ctx.host.video;
  if (r == nullptr || r->adapterIndex < 0 ||
      static_cast<size_t>(r->adapterIndex) >= video->adapters.size()) {
    return nullptr;
  }
  return &video->adapters[static_cast<size_t>(r->adapterIndex)].caps;
}

}  // namespace

devices::RenderDevice* Device(const RenderContext& ctx) {
  return ctx.host.video != nullptr ? ctx.host.video->renderDevice : nullptr;
}

DisplayDevice* D3D(const RenderContext& ctx) {
  const devices::RenderDevice* r = Device(ctx);
  return r != nullptr ? r->device : nullptr;
}

// The cache alone decides whether a call goes out; the device's result is not looked at. Code that
// changes a state on the device directly must call ResetStateCache afterwards, or a later request
// for the cached value is dropped.
bool SetState(RenderContext& ctx, uint32_t state, uint32_t value) {
  devices::RenderDevice* r = Device(ctx);
  if (r == nullptr || r->device == nullptr || state >= devices::kStateCacheEntries) return false;
  uint32_t& cached = r->renderStateCache[state];
  if (cached != value) {
    cached = value;
    r->device->setRenderState(state, value);
  }
  return true;
}

bool SetStageState(RenderContext& ctx, uint32_t stage, uint32_t type, uint32_t value) {
  devices::RenderDevice* r = Device(ctx);
  if (r == nullptr || r->device == nullptr || stage >= devices::kStageCacheStages ||
      type >= devices::kStageCacheEntries) {
    return false;
  }
  uint32_t& cached = r->textureStageStateCache[stage][type];
  if (cached != value) {
    cached = value;
    r->device->setTextureStageState(stage, type, value);
  }
  return true;
}

// Sends nothing to the device. The marker comes back even without a record.
uint32_t ResetStateCache(RenderContext& ctx) {
  if (devices::RenderDevice* r = Device(ctx)) devices::ResetStateCache(*r);
  return kStateUnknown;
}

// Depth and blending-on options send states at once; the rest only change flag bits and values in
// the record. Switching blending off sends nothing, so the device keeps its blend states until
// others are set. Only the record is required here: the results of SetState and SetStageState are
// not passed on.
int SetRenderOption(RenderContext& ctx, int32_t option, int32_t a, uint32_t value) {
  devices::RenderDevice* r = Device(ctx);
  if (r == nullptr) return 0;
  uint32_t& flags = r->optionFlags;
  // Shared by alpha and additive blending (0x20 | 0x400 | 0x800 = 0xC20), so switching either off
  // clears these bits for both.
  const uint32_t blendBits = kOptionBlendForced | kOptionBlendCompanions;
  switch (option) {
    case kDepthOn: {
      const bool wBuffer = ctx.host.config != nullptr &&
                           (ctx.host.config->videoD3DFlags & devices::kD3DWBuffer) != 0;
      // 2 asks for a w-buffer, 1 for a z-buffer; no configuration means 1.
      SetState(ctx, rs::kZEnable, wBuffer ? 2 : 1);
      SetState(ctx, rs::kZWriteEnable, 1);
      return 1;
    }
    case kDepthOff:
      SetState(ctx, rs::kZEnable, 0);
      SetState(ctx, rs::kZWriteEnable, 0);
      return 1;
    case kMaterialOverrideOn:
      flags |= kOptionMaterialOverride;
      if (a == kOverrideMaterial) {
        // Read as signed so that a wrapped negative becomes 0: 0xFFFFFFFB is -5 and clamps to 0,
        // while 300 clamps to 255.
        const int32_t opacity = std::clamp(static_cast<int32_t>(value), 0, 255);
        b3d::MaterialRecord* m = ctx.host.materialRecord != nullptr
                                 ? ctx.host.materialRecord(ctx.host.user, kOverrideMaterial)
                                 : nullptr;
        if (m != nullptr) {
          // The record is written in place and option 3 does not restore it; specular stays as it
          // was.
          std::fill(std::begin(m->emissive), std::end(m->emissive), uint8_t{0});
          std::fill(std::begin(m->ambient), std::end(m->ambient), uint8_t{255});
          std::fill(std::begin(m->diffuse), std::end(m->diffuse), uint8_t{255});
          m->opacity = static_cast<uint8_t>(opacity);
        }
        r->materialOverride = kOverrideMaterial;
      } else {
        r->materialOverride = static_cast<int32_t>(value);
      }
      return 1;
    case kMaterialOverrideOff:
      // Only the flag goes; materialOverride keeps its last index, unlike the pair values, which
      // option 11 zeroes.
      flags &= ~kOptionMaterialOverride;
      return 1;
    case kAlphaBlendOn:
      // Blends source * alpha + destination * (1 - alpha), with stage 0 multiplying texture by
      // diffuse for both colour and alpha.
      SetState(ctx, rs::kAlphaBlendEnable, 1);
      SetState(ctx, rs::kSrcBlend, blend::kSrcAlpha);
      SetState(ctx, rs::kDestBlend, blend::kInvSrcAlpha);
      SetStageState(ctx, 0, tss::kColorOp, kTopModulate);
      SetStageState(ctx, 0, tss::kColorArg1, kTaTexture);
      SetStageState(ctx, 0, tss::kColorArg2, kTaDiffuse);
      SetStageState(ctx, 0, tss::kAlphaOp, kTopModulate);
      SetStageState(ctx, 0, tss::kAlphaArg1, kTaTexture);
      SetStageState(ctx, 0, tss::kAlphaArg2, kTaDiffuse);
      flags |= blendBits | kOptionAlphaBlendCompanion;
      return 1;
    case kAlphaBlendOff:
      flags &= ~(blendBits | kOptionAlphaBlendCompanion);
      return 1;
    case kOptionSixOn:
      flags |= kOptionSix;
      r->option6Value = value;
      return 1;
    case kOptionSixOff:
      flags &= ~kOptionSix;
      return 1;
    case kAdditiveOn:
      SetState(ctx, rs::kAlphaBlendEnable, 1);
      SetState(ctx, rs::kSrcBlend, blend::kOne);
      SetState(ctx, rs::kDestBlend, blend::kOne);
      flags |= blendBits;
      return 1;
    case kAdditiveOff:
      flags &= ~blendBits;
      return 1;
    case kPairOverrideOn:
      flags |= kOptionPairOverride;
      r->pairMaterial = a;
      r->pairValue = value;
      return 1;
    case kPairOverrideOff:
      flags &= ~kOptionPairOverride;
      r->pairMaterial = 0;
      r->pairValue = 0;
      return 1;
    case kPointFilterOff:
      flags |= kOptionNoPointFilter;
      return 1;
    case kPointFilterOn:
      flags &= ~kOptionNoPointFilter;
      return 1;
    default:
      return 0;
  }
}

const EffectRow* OverrideEffectRows() { return kEffects; }

void ApplyOverrideEffect(RenderContext& ctx, int32_t effect, uint32_t parameter, bool after) {
  if (effect < 1 || effect > kOverrideEffects) return;
  const EffectRow& row = kEffects[effect - 1];
  const OptionStep* steps = after ? row.after : row.before;
  const int count = after ? row.afterCount : row.beforeCount;
  for (int i = 0; i < count; ++i) {
    // Effect 6 with parameter 77 becomes option 10 with a = 543 and value 77. The 64-bit field
    // keeps the marker -1 apart from the value 0xFFFFFFFF.
    const uint32_t value =
        steps[i].value == kEffectParameter ? parameter : static_cast<uint32_t>(steps[i].value);
    SetRenderOption(ctx, steps[i].option, steps[i].a, value);
  }
}

int BeginFrame(RenderContext& ctx) {
  // A missing device or a failing beginScene is not reported here; EndFrame is the one that
  // answers 0.
  if (DisplayDevice* d = D3D(ctx)) d->beginScene();
  return 1;
}

void FormatStatisticsLine(const RenderContext& ctx, char (&line)[foundation::kDebugLineBytes]) {
  const int32_t quality = ctx.host.config != nullptr ? ctx.host.config->qualityLevel : 0;
  const int32_t kilobytes =
      ctx.host.collisionKilobytes != nullptr ? ctx.host.collisionKilobytes(ctx.host.user) : 0;
  // `line` is a reference to an array, so sizeof gives its full length and snprintf cuts and
  // terminates within it. The widths are minimums: 5 prints as 005, 1234 in full.
  std::snprintf(line, sizeof line, "AQC: %d, prts: %03d,tswaps: %03d,tloads: %03d, Rapid: %04d KB",
                quality, ctx.counters.prts, ctx.counters.tswaps, ctx.counters.tloads, kilobytes);
}

int EndFrame(RenderContext& ctx) {
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return 0;
  for (uint32_t stage = 0; stage < 3; ++stage) d->setTexture(stage, nullptr);
  d->setStreamSource(0, nullptr, 0);
  if (!Succeeded(d->endScene())) return 0;
  foundation::GeneralConfig* config = ctx.host.config;
  // Without the flag the counters are not cleared, so they add up over frames until a line is
  // written.
  if (config != nullptr && (config->developerFlags & foundation::kDevQualityLine) != 0) {
    char line[foundation::kDebugLineBytes];
    FormatStatisticsLine(ctx, line);
    // The whole line is replaced and always ends with its NUL, whatever
    // length the line before it had.
    auto& target = config->debugLines[1];
    target.fill('\0');
    std::memcpy(target.data(), line, std::min(std::strlen(line), target.size() - 1));
    ctx.counters = FrameCounters{};
  }
  return 1;
}

int SetDepthRange(RenderContext& ctx, float nearDistance, float farDistance) {
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return 0;
  // Equal distances leave before the division by zero, but after the device check, so a missing
  // device still answers 0.
  if (!(farDistance != nearDistance)) return 1;
  Matrix projection;
  if (!Succeeded(d->getTransform(kTransformProjection, &projection))) return 0;
  // Puts the near plane at depth 0 and the far plane at 1 when w equals z. For 10 and 1010, q =
  // 1.01 and the offset is -10.1: z = 10 gives 0, and z = 1010 gives 1010, which is 1 after the
  // division by w.
  const float q = farDistance / (farDistance - nearDistance);
  projection.m[2][2] = q;
  projection.m[3][2] = -nearDistance * q;
  return Succeeded(d->setTransform(kTransformProjection, projection)) ? 1 : 0;
}

int CanAdditiveBlend(const RenderContext& ctx) {
  const DeviceCaps* c = ActiveCaps(ctx);
  return c != nullptr && (c->srcBlendCaps & caps::kBlendOne) != 0 &&
         (c->destBlendCaps & caps::kBlendOne) != 0;
}

// Asks for the two blend factors that kAlphaBlendOn sets, and for alpha in textures besides.
int CanAlphaBlend(const RenderContext& ctx) {
  const DeviceCaps* c = ActiveCaps(ctx);
  return c != nullptr && (c->textureCaps & caps::kTextureAlpha) != 0 &&
         (c->srcBlendCaps & caps::kBlendSrcAlpha) != 0 &&
         (c->destBlendCaps & caps::kBlendInvSrcAlpha) != 0;
}

// The adapter bit alone is not enough: the configuration must have its mipmap flag set, and no
// configuration means 0.
int CanFilterSpecial(const RenderContext& ctx) {
  constexpr uint32_t kSpecialFilter = 0x4000;
  const DeviceCaps* c = ActiveCaps(ctx);
  return c != nullptr && (c->textureFilterCaps & kSpecialFilter) != 0 &&
         ctx.host.config != nullptr &&
         (ctx.host.config->videoD3DFlags & foundation::kVideoD3DMipmap) != 0;
}

uint32_t ShadeCaps(const RenderContext& ctx) {
  const DeviceCaps* c = ActiveCaps(ctx);
  return c != nullptr ? c->shadeCaps : 0;
}

int HaveDevice(const RenderContext& ctx) { return D3D(ctx) != nullptr; }

int IsHardwareDevice(const RenderContext& ctx) {
  DisplayDevice* d = D3D(ctx);
  // `video` needs no null test of its own because D3D found the device through it.
  if (d == nullptr || !ctx.host.video->screenExists) return 0;
  CreationParameters p;
  return Succeeded(d->getCreationParameters(&p)) && p.deviceType == kDeviceHal;
}

DisplayTexture* EbmTexture(const gfx2d::Ebm* ebm) {
  return ebm != nullptr && ebm->surface != nullptr ? ebm->surface->texture : nullptr;
}

int UploadTexture(RenderContext& ctx, gfx2d::Ebm* source, gfx2d::Ebm* destination) {
  DisplayDevice* d = D3D(ctx);
  DisplayTexture* from = EbmTexture(source);
  DisplayTexture* to = EbmTexture(destination);
  if (d == nullptr || from == nullptr || to == nullptr) return 0;
  // The whole source is marked dirty first because updateTexture copies only dirty regions. The
  // counter moves only when both calls succeed.
  if (!Succeeded(from->addDirtyRect(nullptr)) || !Succeeded(d->updateTexture(from, to))) return 0;
  ++ctx.counters.tloads;
  return 1;
}

void ReleaseDeviceBuffer(RenderContext& ctx, DeviceBuffer& buffer) {
  if (buffer.buffer == nullptr) return;
  buffer.buffer->release();
  // Clearing the pointer makes a second call do nothing, so the bytes and the buffer are taken off
  // the totals once.
  buffer.buffer = nullptr;
  if (devices::RenderDevice* r = Device(ctx)) {
    r->deviceBufferBytes -= buffer.bytes;
    --r->vertexBufferCount;
  }
}

void SetTextureModeWord(RenderContext& ctx, int32_t on) {
  devices::RenderDevice* r = Device(ctx);
  if (r != nullptr && r->textureModeWord != 0xFFFF) r->textureModeWord = on != 0 ? 2 : 0;
}

void ForceTextureModeWord(RenderContext& ctx) {
  devices::RenderDevice* r = Device(ctx);
  if (r != nullptr && r->textureModeWord != 0xFFFF) r->textureModeWord = 2;
}

void SetProbeValues(RenderContext& ctx, uint32_t first, uint32_t second) {
  ctx.probeValues[0] = first;
  ctx.probeValues[1] = second;
}

const char* BuildTag() { return "release exe!\n"; }

}  // namespace render
