/*
 * Tests the bottom layer of the back end against a recording device, which keeps the calls it
 * receives as lines of text. The fixture opens the device, gives the context hooks that lead back
 * to itself and clears the recorder, so a test sees only its own calls. The table-driven tests put
 * the record into a known state, make the call, then compare flags, fields or recorded lines.
 * Because the caches drop repeated values, a case that expects a state to go out needs a reset
 * cache. The last test goes through the engine's table instead of calling directly.
 */
#include "render/render_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "devices/display.h"
#include "gfx2d/ebm.h"
#include "gfx2d/ebm_device.h"
#include "platform/display_recording.h"
#include "render/device_backend.h"
#include "render/recording_render_device.h"

namespace render {
namespace {

using namespace platform;

// A recording device behind the display's device record, and a render
// context on it.
class RenderDeviceTest : public testing::Test, protected RecordingRenderDevice {
 protected:
  void SetUp() override {
    OpenRecordingDevice(64, 32);
    // The base adds an adapter record with default capabilities; the recording adapter's own
    // replace them here.
    video_.adapters[0].caps = display_->adapters()[0].caps;
    video_.screenExists = true;
    ctx_.host.user = this;
    // The hooks are plain function pointers, so the lambdas capture nothing and find the fixture
    // through the user pointer. The asked index is stored so that a test can tell whether the hook
    // ran.
    ctx_.host.materialRecord = [](void* user, int32_t index) -> b3d::MaterialRecord* {
      auto* self = static_cast<RenderDeviceTest*>(user);
      self->askedMaterial_ = index;
      return &self->material_;
    };
    ctx_.host.collisionKilobytes = [](void* user) {
      return static_cast<RenderDeviceTest*>(user)->collisionBytes_ / 1024;
    };
    // Comes last, or calls made while opening would appear in the tests' lists.
    recorder_.clear();
  }
  void TearDown() override { CloseRecordingDevice(); }

  DisplayDevice* device() { return render_.device; }
  const std::vector<std::string>& calls() const { return recorder_.calls; }

  // A record whose colours and opacity are all 9.
  static b3d::MaterialRecord Nines() {
    // 9 is neither 0 nor 255, the values option 2 writes into colours, so an untouched colour
    // cannot pass for a rewritten one.
    b3d::MaterialRecord m{};
    for (uint8_t* c : {m.emissive, m.specular, m.ambient, m.diffuse}) std::fill(c, c + 3, 9);
    m.opacity = 9;
    return m;
  }
  b3d::MaterialRecord material_ = Nines();
  // -1 means the material hook has not been asked.
  int32_t askedMaterial_ = -1;
  int32_t collisionBytes_ = 0;
};

TEST_F(RenderDeviceTest, StatesReachTheDeviceOnlyWhenTheyChange) {
  EXPECT_TRUE(SetState(ctx_, rs::kZEnable, 1));
  EXPECT_TRUE(SetState(ctx_, rs::kZEnable, 1));
  EXPECT_TRUE(SetStageState(ctx_, 4, tss::kMipFilter, kFilterLinear));
  EXPECT_TRUE(SetStageState(ctx_, 4, tss::kMipFilter, kFilterLinear));
  EXPECT_EQ(calls(), (std::vector<std::string>{"SetRenderState(7, 1)",
                                               "SetTextureStageState(4, 18, 2)"}))
      << "the second request of each value is filtered by the cache";
  recorder_.clear();
  EXPECT_EQ(ResetStateCache(ctx_), 0xF00BAA42u);
  // The last entry of each cache, to show that the reset reaches the end.
  EXPECT_EQ(render_.renderStateCache[199], kStateUnknown);
  EXPECT_EQ(render_.textureStageStateCache[4][49], kStateUnknown);
  SetState(ctx_, rs::kZEnable, 1);
  SetStageState(ctx_, 4, tss::kMipFilter, kFilterLinear);
  EXPECT_EQ(calls().size(), 2u) << "after the reset both go out again, though the device has them";
  EXPECT_FALSE(SetState(ctx_, 200, 0)) << "beyond the 200 render states";
  EXPECT_FALSE(SetStageState(ctx_, 5, 0, 0)) << "beyond the five stages";
  EXPECT_FALSE(SetStageState(ctx_, 0, 50, 0)) << "beyond the 50 stage states";
}

TEST_F(RenderDeviceTest, EveryRenderOption) {
  struct Case {
    int32_t option, a;
    uint32_t value;
    uint32_t flagsBefore;
    int result;
    uint32_t flagsAfter;
    std::vector<std::string> lines;
  };
  // Options that set bits start from 0 and those that clear bits start from all ones, so a bit
  // changed by mistake shows either way. 0x1C20 is 0x20 | 0x400 | 0x800 | 0x1000; additive
  // blending lacks the last. Unhandled numbers start from 0x5 and must leave it.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 1, 0, {"SetRenderState(7, 1)", "SetRenderState(14, 1)"}},
      {1, 0, 0, 0, 1, 0, {"SetRenderState(7, 0)", "SetRenderState(14, 0)"}},
      {2, 0, 918, 0, 1, 0x1, {}},
      {3, 0, 0, ~0u, 1, ~0x1u, {}},
      {4, 0, 0, 0, 1, 0x1C20,
       {"SetRenderState(27, 1)", "SetRenderState(19, 5)", "SetRenderState(20, 6)",
        "SetTextureStageState(0, 1, 4)", "SetTextureStageState(0, 2, 2)",
        "SetTextureStageState(0, 3, 0)", "SetTextureStageState(0, 4, 4)",
        "SetTextureStageState(0, 5, 2)", "SetTextureStageState(0, 6, 0)"}},
      {5, 0, 0, ~0u, 1, ~0x1C20u, {}},
      {6, 0, 77, 0, 1, 0x2, {}},
      {7, 0, 0, ~0u, 1, ~0x2u, {}},
      {8, 0, 0, 0, 1, 0xC20,
       {"SetRenderState(27, 1)", "SetRenderState(19, 2)", "SetRenderState(20, 2)"}},
      {9, 0, 0, ~0u, 1, ~0xC20u, {}},
      {10, 543, 7, 0, 1, 0x400000, {}},
      {11, 0, 0, ~0u, 1, ~0x400000u, {}},
      {12, 0, 0, 0x5, 0, 0x5, {}},
      {20, 0, 0, 0x5, 0, 0x5, {}},
      {27, 0, 0, 0x5, 0, 0x5, {}},
      {28, 0, 0, 0, 1, 0x4, {}},
      {29, 0, 0, ~0u, 1, ~0x4u, {}},
      {30, 0, 0, 0x5, 0, 0x5, {}},
      {-1, 0, 0, 0x5, 0, 0x5, {}},
  };
  for (const Case& c : cases) {
    // The rows for options 4 and 8 both set state 27 to 1; without a reset in between, the second
    // request would be filtered and its line missing.
    devices::ResetStateCache(render_);
    recorder_.clear();
    render_.optionFlags = c.flagsBefore;
    EXPECT_EQ(SetRenderOption(ctx_, c.option, c.a, c.value), c.result) << "option " << c.option;
    EXPECT_EQ(render_.optionFlags, c.flagsAfter) << "option " << c.option;
    EXPECT_EQ(calls(), c.lines) << "option " << c.option;
  }
  // Left from the row for option 6: option 7 clears the flag but not the value.
  EXPECT_EQ(render_.option6Value, 77u);
  EXPECT_EQ(render_.pairMaterial, 0) << "option 11 zeroes the pair";
  EXPECT_EQ(render_.pairValue, 0u);

  render_.optionFlags = 0;
  config_.videoD3DFlags = devices::kD3DWBuffer;
  devices::ResetStateCache(render_);
  recorder_.clear();
  SetRenderOption(ctx_, 0, 0, 0);
  EXPECT_EQ(calls().front(), "SetRenderState(7, 2)") << "depth on asks for the w-buffer";
  // Repeated because the row for option 11 wiped the pair that option 10 had stored.
  SetRenderOption(ctx_, 10, 543, 7);
  EXPECT_EQ(render_.pairMaterial, 543);
  EXPECT_EQ(render_.pairValue, 7u);
}

TEST_F(RenderDeviceTest, MaterialOverrideOfRecord907) {
  struct Case {
    int32_t a;
    uint32_t value;
    int32_t overrideIndex;
    int asked;
    uint8_t opacity;
  };
  // Only a = 907 asks for the record and rewrites it, and there the value is an opacity clamped to
  // 0..255. With another a, such as 906, the value is the material index and the record keeps its
  // nines.
  const Case cases[] = {
      {907, 300, 907, 907, 255},
      {907, static_cast<uint32_t>(-5), 907, 907, 0},
      {907, 128, 907, 907, 128},
      {0, 916, 916, -1, 9},
      {906, 5, 5, -1, 9},
  };
  for (const Case& c : cases) {
    // Rows with 907 rewrite the record in place, so each row starts from a new one.
    material_ = Nines();
    askedMaterial_ = -1;
    ASSERT_EQ(SetRenderOption(ctx_, 2, c.a, c.value), 1);
    EXPECT_EQ(render_.materialOverride, c.overrideIndex) << "a " << c.a << " value " << c.value;
    EXPECT_EQ(askedMaterial_, c.asked);
    EXPECT_EQ(material_.opacity, c.opacity) << "a " << c.a << " value " << c.value;
    if (c.asked == 907) {
      EXPECT_EQ(material_.emissive[0] | material_.emissive[1] | material_.emissive[2], 0);
      EXPECT_EQ(material_.ambient[2], 255);
      EXPECT_EQ(material_.diffuse[0], 255);
    }
  }
  // Without a material registry the override index is still set.
  ctx_.host.materialRecord = nullptr;
  EXPECT_EQ(SetRenderOption(ctx_, 2, 907, 40), 1);
  EXPECT_EQ(render_.materialOverride, 907);
}

TEST_F(RenderDeviceTest, EveryOverrideEffectRow) {
  struct Case {
    int32_t effect;
    uint32_t flagsBetween;
    int32_t overrideIndex;  // -1: not set
    int32_t pairMaterial;
    uint32_t pairValue;
    uint8_t opacity;
  };
  // 77 is the parameter passed to each effect and shows only where a row takes it: as the pair
  // value in 6 and 7, and as the opacity of record 907 in 9. Effects 1 to 3 add the additive bits
  // 0xC20 to the override bit 0x1.
  const Case cases[] = {
      {1, 0x1 | 0xC20, 918, 0, 0, 9},   {2, 0x1 | 0xC20, 919, 0, 0, 9},
      {3, 0x1 | 0xC20, 920, 0, 0, 9},   {4, 0x1, 921, 0, 0, 9},
      {5, 0x400000, -1, 0, 0, 9},       {6, 0x400000, -1, 543, 77, 9},
      {7, 0x400000, -1, 704, 77, 9},    {8, 0x1, 916, 0, 0, 9},
      {9, 0x1, 907, 0, 0, 77},
  };
  for (const Case& c : cases) {
    render_.optionFlags = 0;
    // A start value no effect writes, so effects 5 to 7 can show that they leave the index alone.
    render_.materialOverride = -1;
    render_.pairMaterial = 0;
    render_.pairValue = 0;
    material_.opacity = 9;
    ApplyOverrideEffect(ctx_, c.effect, 77, false);
    EXPECT_EQ(render_.optionFlags, c.flagsBetween) << "effect " << c.effect;
    EXPECT_EQ(render_.materialOverride, c.overrideIndex) << "effect " << c.effect;
    EXPECT_EQ(render_.pairMaterial, c.pairMaterial) << "effect " << c.effect;
    EXPECT_EQ(render_.pairValue, c.pairValue) << "effect " << c.effect;
    EXPECT_EQ(material_.opacity, c.opacity) << "effect " << c.effect;
    ApplyOverrideEffect(ctx_, c.effect, 77, true);
    // Only the flags are compared, since the steps after the draw leave the override index in
    // place.
    EXPECT_EQ(render_.optionFlags, 0u) << "effect " << c.effect << " undone after the instance";
  }
  for (int32_t effect : {0, 10, -1, 1000}) {
    render_.optionFlags = 0;
    ApplyOverrideEffect(ctx_, effect, 77, false);
    EXPECT_EQ(render_.optionFlags, 0u) << "effect " << effect << " is none";
  }
}

TEST_F(RenderDeviceTest, StatisticsLineAndItsCounters) {
  config_.qualityLevel = 100;
  // 3200 / 1024 truncates to 3, which prints as 0003.
  collisionBytes_ = 3200;
  // With its terminator this fills the 256 bytes copied below, so any remainder of the old line
  // would show behind the shorter new one.
  std::string old(255, 'x');
  std::memcpy(config_.debugLines[1].data(), old.c_str(), 256);

  // Without the flag the counters keep counting across frames.
  ctx_.counters.prts = 5;
  ASSERT_EQ(BeginFrame(ctx_), 1);
  ASSERT_EQ(EndFrame(ctx_), 1);
  EXPECT_EQ(ctx_.counters.prts, 5);
  EXPECT_EQ(config_.debugLines[1][0], 'x') << "the line is left alone";

  config_.developerFlags = foundation::kDevQualityLine;
  ctx_.counters.prts = 12;
  recorder_.clear();
  ASSERT_EQ(BeginFrame(ctx_), 1);
  ASSERT_EQ(EndFrame(ctx_), 1);
  // The order counts too: textures and stream are unbound before the scene ends.
  EXPECT_EQ(calls(), (std::vector<std::string>{"BeginScene", "SetTexture(0, null)",
                                               "SetTexture(1, null)", "SetTexture(2, null)",
                                               "SetStreamSource(0, null, 0)", "EndScene"}));
  const std::string want = "AQC: 100, prts: 012,tswaps: 000,tloads: 000, Rapid: 0003 KB";
  const auto& line = config_.debugLines[1];
  EXPECT_EQ(std::string(line.data()), want);
  for (size_t i = want.size(); i < line.size(); ++i) {
    ASSERT_EQ(line[i], '\0') << "byte " << i << " of the long line it replaced";
  }
  EXPECT_EQ(ctx_.counters.prts, 0);
  EXPECT_EQ(ctx_.counters.tloads, 0);

  // A failing EndScene returns 0 and leaves the counters alone.
  ctx_.counters.prts = 3;
  EXPECT_EQ(EndFrame(ctx_), 0) << "no scene was begun";
  EXPECT_EQ(ctx_.counters.prts, 3);

  // Field widths grow.
  config_.qualityLevel = 7;
  ctx_.counters = {1234, 5, 67};
  collisionBytes_ = 12345 * 1024;
  // Must be exactly kDebugLineBytes long, since the function takes a reference to an array of that
  // size.
  char text[256];
  FormatStatisticsLine(ctx_, text);
  EXPECT_STREQ(text, "AQC: 7, prts: 1234,tswaps: 005,tloads: 067, Rapid: 12345 KB");
}

TEST_F(RenderDeviceTest, DepthRangeRewritesTheProjection) {
  Matrix p;
  // Terms outside the two that SetDepthRange writes; m[2][3] = 1 with m[3][3] = 0 makes w equal z.
  p.m[0][0] = 2;
  p.m[2][3] = 1;
  p.m[3][3] = 0;
  device()->setTransform(kTransformProjection, p);
  ASSERT_EQ(SetDepthRange(ctx_, 10.0f, 1010.0f), 1);
  Matrix got;
  device()->getTransform(kTransformProjection, &got);
  // q = 1010 / (1010 - 10) = 1.01, and the offset is -10 * 1.01 = -10.1.
  EXPECT_FLOAT_EQ(got.m[2][2], 1.01f);
  EXPECT_FLOAT_EQ(got.m[3][2], -10.1f);
  EXPECT_EQ(got.m[0][0], 2.0f) << "the other terms stay";
  EXPECT_EQ(got.m[2][3], 1.0f);
  recorder_.clear();
  EXPECT_EQ(SetDepthRange(ctx_, 5.0f, 5.0f), 1);
  EXPECT_EQ(calls().size(), 0u) << "a range of no depth would divide by zero; it changes nothing";
  // The device now refuses to hand out the projection, so the call stops with 0 before it writes
  // anything.
  recorder_.refuse["GetTransform"] = kErrInvalidCall;
  EXPECT_EQ(SetDepthRange(ctx_, 1.0f, 2.0f), 0);
}

TEST_F(RenderDeviceTest, CapabilityPredicates) {
  using namespace platform::caps;
  struct Case {
    uint32_t src, dst, texture, filter, shade;
    uint32_t d3dFlags;
    int additive, alpha, special;
  };
  // The rows take conditions away: additive blending fails without the destination factor, alpha
  // blending without texture alpha, and the special filter without the configuration flag or
  // without bit 0x4000.
  const Case cases[] = {
      {kBlendOne, kBlendOne, 0, 0, 0, 0, 1, 0, 0},
      {kBlendOne, 0, 0, 0, 0, 0, 0, 0, 0},
      {kBlendSrcAlpha, kBlendInvSrcAlpha, kTextureAlpha, 0, 8, 0, 0, 1, 0},
      {kBlendSrcAlpha, kBlendInvSrcAlpha, 0, 0, 8, 0, 0, 0, 0},
      {0, 0, 0, 0x4000, 0, foundation::kVideoD3DMipmap, 0, 0, 1},
      {0, 0, 0, 0x4000, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, foundation::kVideoD3DMipmap, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Refers to the live record: the predicates look the capabilities up at each call, so changing
    // them here is enough.
    DeviceCaps& caps = video_.adapters[0].caps;
    caps.srcBlendCaps = c.src;
    caps.destBlendCaps = c.dst;
    caps.textureCaps = c.texture;
    caps.textureFilterCaps = c.filter;
    caps.shadeCaps = c.shade;
    config_.videoD3DFlags = c.d3dFlags;
    EXPECT_EQ(CanAdditiveBlend(ctx_), c.additive);
    EXPECT_EQ(CanAlphaBlend(ctx_), c.alpha);
    EXPECT_EQ(CanFilterSpecial(ctx_), c.special);
    EXPECT_EQ(ShadeCaps(ctx_), c.shade);
  }
  EXPECT_EQ(HaveDevice(ctx_), 1);
  EXPECT_EQ(IsHardwareDevice(ctx_), 1);
  video_.screenExists = false;
  EXPECT_EQ(IsHardwareDevice(ctx_), 0) << "no screen";
  // With the record unhooked from the display, Device answers null and the calls below fall to 0,
  // although the device itself is still open.
  video_.renderDevice = nullptr;
  EXPECT_EQ(HaveDevice(ctx_), 0);
  EXPECT_EQ(CanAdditiveBlend(ctx_), 0);
  EXPECT_EQ(SetRenderOption(ctx_, 28, 0, 0), 0) << "no device record to keep it in";
  video_.renderDevice = &render_;
}

TEST_F(RenderDeviceTest, UploadTextureAndSmallEntryPoints) {
  DisplayTexture* a = nullptr;
  DisplayTexture* b = nullptr;
  // UpdateTexture copies from system memory into the default pool, so the two textures are made in
  // different pools.
  ASSERT_EQ(device()->createTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolSystemMem, &a), kDisplayOk);
  ASSERT_EQ(device()->createTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolDefault, &b), kDisplayOk);
  // `none` will be a surface without a texture, while `bare` below is a bitmap without a surface:
  // two separate ways for EbmTexture to answer null.
  gfx2d::EbmSurface sa, sb, none;
  sa.texture = a;
  sb.texture = b;
  gfx2d::Ebm from{}, to{}, bare{};
  from.surface = &sa;
  to.surface = &sb;
  EXPECT_EQ(EbmTexture(&from), a);
  EXPECT_EQ(EbmTexture(&bare), nullptr);
  EXPECT_EQ(UploadTexture(ctx_, &from, &to), 1);
  EXPECT_EQ(ctx_.counters.tloads, 1);
  EXPECT_EQ(recorder_.count("UpdateTexture"), 1);
  EXPECT_EQ(UploadTexture(ctx_, &from, &bare), 0) << "the destination has no texture";
  to.surface = &none;
  EXPECT_EQ(UploadTexture(ctx_, &from, &to), 0);
  // Still 1, because the two refused uploads are not counted.
  EXPECT_EQ(ctx_.counters.tloads, 1);
  // The test gives back the references it got from createTexture; the bitmaps above only point at
  // the textures.
  a->release();
  b->release();

  DisplayVertexBuffer* vb = nullptr;
  ASSERT_EQ(device()->createVertexBuffer(400, kUsageWriteOnly, 0x212, kPoolManaged, &vb),
            kDisplayOk);
  // Starting totals for the release below: 1000 - 400 leaves 600 bytes, and 3 - 1 leaves 2
  // buffers.
  render_.deviceBufferBytes = 1000;
  render_.vertexBufferCount = 3;
  DeviceBuffer held{vb, 400};
  ReleaseDeviceBuffer(ctx_, held);
  EXPECT_EQ(held.buffer, nullptr);
  EXPECT_EQ(render_.deviceBufferBytes, 600);
  EXPECT_EQ(render_.vertexBufferCount, 2);
  EXPECT_EQ(recorder_.count("Release(vb"), 1);
  ReleaseDeviceBuffer(ctx_, held);
  EXPECT_EQ(render_.deviceBufferBytes, 600) << "nothing to release twice";

  // A non-zero argument gives 2, not the argument itself.
  SetTextureModeWord(ctx_, 5);
  EXPECT_EQ(render_.textureModeWord, 2);
  SetTextureModeWord(ctx_, 0);
  EXPECT_EQ(render_.textureModeWord, 0);
  ForceTextureModeWord(ctx_);
  EXPECT_EQ(render_.textureModeWord, 2);
  render_.textureModeWord = 0xFFFF;
  SetTextureModeWord(ctx_, 0);
  ForceTextureModeWord(ctx_);
  EXPECT_EQ(render_.textureModeWord, 0xFFFF) << "left alone while 0xFFFF";
  EXPECT_STREQ(BuildTag(), "release exe!\n");
}

TEST_F(RenderDeviceTest, TheEngineReachesTheDeviceThroughItsTable) {
  b3d::B3DEngine engine{};
  // The table's entries find the render context through this pointer, so it must be set before the
  // first call.
  engine.host.backendState = &ctx_;
  const b3d::RenderBackend& table = DeviceRenderBackend();
  EXPECT_EQ(table.beginFrame(engine), 1);
  ctx_.counters.prts = 4;
  config_.developerFlags = foundation::kDevQualityLine;
  EXPECT_EQ(table.endFrame(engine), 1);
  // The first 20 characters suffice to show that the count of 4 set on ctx_ reached the line as
  // 004.
  EXPECT_EQ(std::string(config_.debugLines[1].data()).substr(0, 20), "AQC: 0, prts: 004,ts");
  EXPECT_EQ(table.setRenderOption(engine, 28, 0, 0), 1);
  table.applyOverrideEffect(engine, 4, 0, false);
  // 0x4 comes from option 28 and 0x1 from the material override of effect 4; the step after the
  // draw removes only the latter.
  EXPECT_EQ(render_.optionFlags, 0x5u);
  table.applyOverrideEffect(engine, 4, 0, true);
  EXPECT_EQ(render_.optionFlags, 0x4u);
  engine.host.backendState = nullptr;
  EXPECT_EQ(table.setRenderOption(engine, 28, 0, 0), 0) << "no context: as the null back end";
}

}  // namespace
}  // namespace render
