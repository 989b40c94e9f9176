/*
 * Checks adapter enumeration, mode selection, scoring, quality defaults, the texture budget and
 * the capabilities report against a recording display. A fixture test describes its adapters as
 * data, Use enumerates them through InitDirect3D, and Configure writes the wanted size, depth and
 * windowed flag before the code under test runs. Enumeration has to come first, because scoring
 * and selection work on the lists it fills. The fixture releases its own display in TearDown,
 * while tests that loop over cases build a local VideoDevice for each case and release it
 * themselves. The last two tests need no display and check the format helpers alone.
 */
#include "devices/adapters.h"

#include <gtest/gtest.h>

#include "devices/display.h"
#include "platform/display_recording.h"

namespace devices {
namespace {

using namespace platform;

// The defaulted comparison lets EXPECT_EQ compare whole vectors of sizes, so the order of a list
// is checked as well as its contents.
struct Dims {
  uint32_t w, h;
  bool operator==(const Dims&) const = default;
};

// Keeps only width and height, so that expected lists need not spell out formats, masks and
// refresh rates.
std::vector<Dims> SizesOf(const std::vector<VideoModeEntry>& list) {
  std::vector<Dims> out;
  for (const VideoModeEntry& e : list) out.push_back({e.width, e.height});
  return out;
}

// The recorder is declared before the device and is handed to the displays by pointer, so it must
// outlive them; TearDown runs before either member is destroyed.
struct AdapterTest : testing::Test {
  Recorder recorder;
  VideoDevice video;
  foundation::GeneralConfig config;
  foundation::DeviceSettings settings;

  // The factory keeps its own copy of the adapters, so a test must finish editing a
  // RecordingAdapter before passing it in. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void Use(std::vector<RecordingAdapter> adapters) {
    video.createDisplay = [this, adapters] { return new RecordingDisplay(adapters, &recorder); };
    ASSERT_EQ(InitDirect3D(video), 1);
  }
  // Drops the one reference the device holds; the pointer is still null when a test never called
  // Use.
  void TearDown() override {
    if (video.d3d) video.d3d->release();
  }
  // Replaces videoFlags as a whole, so no flag from an earlier call survives. The sizes are stored
  // as 16-bit signed values.
  void Configure(int w, int h, int depth, bool windowed) {
    config.videoWidth = static_cast<int16_t>(w);
    config.videoHeight = static_cast<int16_t>(h);
    config.depth = static_cast<int16_t>(depth);
    config.videoFlags = windowed ? kScreenWindowed : 0;
  }
};

// A size is offered when it fits the desktop in both directions, equality included. The 4:3 sizes
// come first and the wide ones after them: on 2560x1024, 1280x960 still fits, 1600x1200 is too
// tall, and 1280x480, 1600x600 and 1920x480 follow. At 639x480 one missing column leaves the list
// empty.
TEST_F(AdapterTest, WindowSizesFollowTheDesktop) {
  struct Case {
    uint32_t w, h;
    std::vector<Dims> sizes;
  };
  const Case cases[] = {
      {1024, 768, {{640, 480}, {800, 600}, {1024, 768}}},
      {2560, 1024,
       {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 480}, {1600, 600}, {1920, 480}}},
      {800, 600, {{640, 480}, {800, 600}}},
      {639, 480, {}},
      {1920, 1200, {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}, {1280, 480},
                    {1600, 600}, {1920, 480}}},
  };
  for (const Case& c : cases) {
    // A fresh device for each case, because InitDirect3D enumerates only once per device.
    VideoDevice v;
    v.createDisplay = [&] {
      return new RecordingDisplay({StandardRecordingAdapter("a", c.w, c.h)}, &recorder);
    };
    ASSERT_EQ(InitDirect3D(v), 1);
    EXPECT_EQ(SizesOf(v.adapters[0].windowSizes), c.sizes) << c.w << "x" << c.h;
    for (const VideoModeEntry& e : v.adapters[0].windowSizes) {
      EXPECT_EQ(e.textureFormats, v.adapters[0].desktopMode.textureFormats)
          << "window sizes carry the desktop's lists";
    }
    // TearDown knows only the fixture's device, so this local one is released here.
    v.d3d->release();
  }
}

// Seven listed modes shrink to three. 640x480 at R5G6B5 is kept at 60 Hz and its 85 Hz twin
// dropped, 320x240 and the P8 mode are refused, 800x600 at X8R8G8B8 is kept at 75 Hz because that
// rate is listed first, and 640x480 at X8R8G8B8 stays because its format differs from the first
// entry.
TEST_F(AdapterTest, FullScreenModesAreFilteredAndMerged) {
  RecordingAdapter a = StandardRecordingAdapter("a", 1024, 768);
  a.modes = {{640, 480, 60, kFmtR5G6B5},  {640, 480, 85, kFmtR5G6B5},   // refresh only
             {320, 240, 60, kFmtR5G6B5},  {800, 600, 60, kFmtP8},        // too small, 8 bits
             {800, 600, 75, kFmtX8R8G8B8}, {800, 600, 60, kFmtX8R8G8B8}, {640, 480, 60, kFmtX8R8G8B8}};
  Use({a});
  const auto& modes = video.adapters[0].modes;
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].refreshRate, 60u) << "the first refresh rate listed stays";
  EXPECT_EQ(modes[1].refreshRate, 75u);
  EXPECT_EQ(modes[1].format, kFmtX8R8G8B8);
  EXPECT_EQ(modes[2].width, 640u);
  EXPECT_EQ(modes[1].bitsPerPixel, 32);
  EXPECT_EQ(modes[1].kind, 0x1000000u);
  // R5G6B5 holds red in the top five of its 16 bits, which gives 0xF800.
  EXPECT_EQ(modes[0].redMask, 0xF800u);
  EXPECT_EQ(modes[0].depthFormats, (std::vector<DisplayFormat>{kFmtD24S8, kFmtD16, kFmtD24X8}))
      << "depth formats in candidate order";
}

// Enumeration itself still succeeds, as Use asserts: the adapter stays in the list, but with no
// full-screen mode and no window size.
TEST_F(AdapterTest, ModesWithoutDepthFormatsAreRefused) {
  RecordingAdapter a = StandardRecordingAdapter("a", 1024, 768);
  a.depthFormats.clear();
  Use({a});
  EXPECT_TRUE(video.adapters[0].modes.empty());
  EXPECT_TRUE(video.adapters[0].windowSizes.empty());
}

// Both adapters have the same capabilities, and on a tie the automatic choice takes ordinal 0.
// Ending on ordinal 1 with the width still 800 therefore shows that the saved adapter was used.
TEST_F(AdapterTest, SavedAdapterWithItsModeIsKept) {
  Use({StandardRecordingAdapter("First", 1024, 768), StandardRecordingAdapter("Second", 1024, 768)});
  Configure(800, 600, 16, false);
  settings.adapterName = "Second";
  settings.adapterOrdinal = 1;
  ASSERT_EQ(SelectAdapterAndMode(video, config, settings), 1);
  EXPECT_EQ(settings.adapterOrdinal, 1);
  EXPECT_EQ(settings.videoMode, kFmtR5G6B5);
  EXPECT_EQ(config.videoWidth, 800) << "the configured size stays";
}

// Name and ordinal must agree for the saved adapter to count. Here they point to different
// adapters, so scoring decides, and the adapter without transform and lighting loses. The
// automatic path then replaces 800x600 with 1024x768 but keeps the configured depth of 32, hence
// X8R8G8B8.
TEST_F(AdapterTest, WrongSavedIndexFallsBackToTheAutomaticChoice) {
  RecordingAdapter weak = StandardRecordingAdapter("Weak", 1024, 768);
  weak.caps.devCaps &= ~caps::kDevHwTransformAndLight;
  Use({weak, StandardRecordingAdapter("Strong", 1024, 768)});
  Configure(800, 600, 32, false);
  settings.adapterName = "Strong";
  settings.adapterOrdinal = 0;  // the name belongs to adapter 1
  ASSERT_EQ(SelectAdapterAndMode(video, config, settings), 1);
  EXPECT_EQ(settings.adapterOrdinal, 1);
  EXPECT_EQ(settings.adapterName, "Strong");
  EXPECT_EQ(config.videoWidth, 1024) << "the automatic choice resets the size";
  EXPECT_EQ(config.videoHeight, 768);
  EXPECT_EQ(settings.videoMode, kFmtX8R8G8B8);
  EXPECT_TRUE(config.videoD3DFlags & kD3DHardwareTnL);
}

TEST_F(AdapterTest, WithoutTransformAndLightingTheSizeIs640x480) {
  RecordingAdapter a = StandardRecordingAdapter("Soft", 1024, 768);
  a.caps.devCaps &= ~caps::kDevHwTransformAndLight;
  Use({a});
  Configure(800, 600, 16, true);
  ASSERT_EQ(SelectAdapterAndMode(video, config, settings), 1);
  EXPECT_EQ(config.videoWidth, 640);
  // With a windowed configuration the selected index refers to windowSizes, not to the full-screen
  // modes.
  EXPECT_EQ(video.adapters[0].windowSizes[video.selectedModeIndex].width, 640u);
}

// An unusable adapter makes selection return 0, and ScoreAdapter takes an index beyond the list as
// unusable instead of reading past its end.
TEST_F(AdapterTest, NoUsableAdapterSelectsNothing) {
  RecordingAdapter a = StandardRecordingAdapter("NoHal", 1024, 768);
  a.caps.deviceType = 0;
  Use({a});
  Configure(640, 480, 16, false);
  EXPECT_EQ(SelectAdapterAndMode(video, config, settings), 0);
  EXPECT_EQ(ScoreAdapter(video, config, 0), -1) << "an adapter without a hardware device";
  EXPECT_EQ(ScoreAdapter(video, config, 5), -1) << "an index past the list";
}

// A later adapter has to score strictly higher to replace an earlier one, so a tie keeps ordinal
// 0.
TEST_F(AdapterTest, EqualScoresTheFirstWins) {
  Use({StandardRecordingAdapter("One", 1024, 768), StandardRecordingAdapter("Two", 1024, 768)});
  Configure(640, 480, 16, false);
  ASSERT_EQ(SelectAdapterAndMode(video, config, settings), 1);
  EXPECT_EQ(settings.adapterOrdinal, 0);
}

// Each row changes one aspect of the standard capabilities, whose score is 10 + 5 + 1 + 5 = 21.
// Four textures raise the texture share from 5 to 15, giving 31; separate texture memories or a
// missing ADD operation remove that share, giving 16. A score of -1 means a required capability is
// absent, whatever else the adapter offers.
TEST_F(AdapterTest, ScoreTable) {
  using namespace caps;
  struct Case {
    const char* what;
    // The table's lambdas capture nothing, so they convert to this plain function pointer.
    void (*change)(DeviceCaps&);
    int32_t score;
  };
  const Case cases[] = {
      {"standard: T&L 10, perspective 5, dot3 1, two textures 5", [](DeviceCaps&) {}, 21},
      {"no T&L", [](DeviceCaps& c) { c.devCaps &= ~kDevHwTransformAndLight; }, 11},
      {"four textures", [](DeviceCaps& c) { c.maxSimultaneousTextures = 4; }, 31},
      {"separate texture memories",
       [](DeviceCaps& c) { c.devCaps |= kDevSeparateTextureMemories; }, 16},
      {"no ADD", [](DeviceCaps& c) { c.textureOpCaps &= ~kTexOpAdd; }, 16},
      {"no dot3", [](DeviceCaps& c) { c.textureOpCaps &= ~kTexOpDotProduct3; }, 20},
      {"no perspective", [](DeviceCaps& c) { c.textureCaps &= ~kTexturePerspective; }, 16},
      {"no Gouraud", [](DeviceCaps& c) { c.shadeCaps = 0; }, -1},
      {"no line z-test", [](DeviceCaps& c) { c.lineCaps = 0; }, -1},
      {"no CULLCW", [](DeviceCaps& c) { c.primitiveMiscCaps &= ~kMiscCullCw; }, -1},
      {"mipmaps without mip filters", [](DeviceCaps& c) { c.textureFilterCaps = 0; }, -1},
      {"mip filters not needed without mipmaps",
       [](DeviceCaps& c) { c.textureFilterCaps = 0, c.textureCaps &= ~kTextureMipmap; }, 21},
      {"no alpha blending, additive only",
       [](DeviceCaps& c) { c.textureCaps &= ~kTextureAlpha; }, 21},
      {"no blending at all",
       [](DeviceCaps& c) { c.srcBlendCaps = c.destBlendCaps = kBlendZero | kBlendSrcAlpha; }, -1},
  };
  for (const Case& c : cases) {
    RecordingAdapter a = StandardRecordingAdapter("a", 1024, 768);
    c.change(a.caps);
    VideoDevice v;
    v.createDisplay = [&] { return new RecordingDisplay({a}, &recorder); };
    ASSERT_EQ(InitDirect3D(v), 1);
    // The score also depends on the configured mode being available, so a mode the adapter has is
    // set first; otherwise a row could give -1 for the wrong reason.
    Configure(640, 480, 16, false);
    EXPECT_EQ(ScoreAdapter(v, config, 0), c.score) << c.what;
    v.d3d->release();
  }
  Use({StandardRecordingAdapter("a", 1024, 768)});
  Configure(1600, 1200, 16, false);
  EXPECT_EQ(ScoreAdapter(video, config, 0), -1) << "the configured mode must exist";
  // 1024x768 is a size the standard adapter offers, as other tests select it, so here it is the
  // depth of 24 that has no match.
  Configure(1024, 768, 24, false);
  EXPECT_EQ(ScoreAdapter(video, config, 0), -1) << "at the configured depth";
}

// The flags start with four bits these capabilities do not support, and the exact comparison
// requires all four to be gone. Without alpha textures the additive bit replaces the alpha blend
// bit, and with a single texture the multi-texture bit is absent while the texture operations bit
// remains.
TEST_F(AdapterTest, QualityFlagsFromCaps) {
  RecordingAdapter a = StandardRecordingAdapter("a", 1024, 768);
  a.caps.textureCaps &= ~caps::kTextureAlpha;
  a.caps.vertexShaderVersion = VertexShaderVersion(1, 0);
  a.caps.maxSimultaneousTextures = 1;
  Use({a});
  config.videoD3DFlags = kD3DAlphaBlend | kD3DWBuffer | kD3DBumpmapping | kD3DMultiTexture;
  AutoQualityFromCaps(video, config, 0);
  EXPECT_EQ(config.videoD3DFlags, kD3DNoAlphaTextures | kD3DAdditiveOnly | kD3DLineZTest |
                                      kD3DHardwareTnL | kD3DPerspective | kD3DTextureOps)
      << "additive blending only, no w-buffer, vs 1.0, one texture";
}

// The three calls share one adapter and build on each other: the last expects the 64 MB left by
// the second, so their order matters. In the second, 33,554,432 + 614,400 = 34,168,832 bytes is
// just above 32 MB, so the next power of two is taken.
TEST_F(AdapterTest, TextureBudget) {
  Use({StandardRecordingAdapter("a", 1024, 768)});
  ComputeTextureBudget(video, 0, 3u << 20);
  EXPECT_EQ(video.adapters[0].textureBudget, 4u << 20) << "the default rounded up";
  video.adapters[0].memoryFigures[0] = 32u << 20;
  ComputeTextureBudget(video, 0, 0);
  EXPECT_EQ(video.adapters[0].textureBudget, 64u << 20) << "32 MB + 614,400 rounds up to 64 MB";
  video.adapters[0].memoryFigures[0] = 0xFFFFFFFF;
  video.adapters[0].memoryFigures[1] = 1u << 30;
  ComputeTextureBudget(video, 0, 0);
  EXPECT_EQ(video.adapters[0].textureBudget, 64u << 20) << "above 512 MB the budget stays";
}

// The capabilities are cleared first, so every flag name in the expected text comes from a bit set
// here. The text fixes the order of names within a line, a label without trailing space when no
// flag is set, and six decimals for floats. The first name comes from the settings, the bracketed
// one from the adapter.
TEST_F(AdapterTest, CapsReportText) {
  RecordingAdapter a = StandardRecordingAdapter("Test Adapter", 1024, 768);
  a.caps = DeviceCaps{};
  a.caps.deviceType = kDeviceHal;
  a.caps.devCaps = caps::kDevHwTransformAndLight | caps::kDevPureDevice;
  a.caps.rasterCaps = caps::kRasterZFog | caps::kRasterFogVertex | caps::kRasterZTest;
  a.caps.srcBlendCaps = caps::kBlendOne | caps::kBlendZero;
  a.caps.vertexProcessingCaps = caps::kVpTweening;
  a.caps.maxSimultaneousTextures = 2;
  a.caps.maxPointSize = 1.5f;
  a.caps.vertexShaderVersion = VertexShaderVersion(1, 1);
  Use({a});
  video.adapters[0].vertexShaderMode = 2;
  settings.adapterName = "Saved Name";
  const std::string expected =
      "System specific video settings:\n"
      "  Adapter name: Saved Name [Test Adapter]\n"
      "  Vertex Shader: Software, version 0\n"
      "  Hardware T&L: Yes\n"
      "  Fog capabilities: Z-fog VertexFog\n"
      "  Caps:\n"
      "  Caps2:\n"
      "  Caps3:\n"
      "  DevCaps: HWTRANSFORMANDLIGHT PUREDEVICE\n"
      "  PrimitiveMiscCaps:\n"
      "  SrcBlendCaps: ONE ZERO\n"
      "  DestBlendCaps:\n"
      "  RasterCaps: FOGVERTEX ZFOG ZTEST\n"
      "  MaxTextureBlendStages: 0\n"
      "  MaxSimultaneousTextures: 2\n"
      "  VertexProcessingCaps: TWEENING\n"
      "  MaxActiveLights: 0\n"
      "  MaxUserClipPlanes: 0\n"
      "  MaxVertexBlendMatrices: 0\n"
      "  MaxVertexBlendMatrixIndex: 0\n"
      "  MaxPointSize: 1.500000\n"
      "  MaxPrimitiveCount: 0\n"
      "  MaxVertexIndex: 0\n"
      "  MaxStreams: 0\n"
      "  VertexShaderVersion: 1.1\n"
      "  MaxVertexShaderConst: 0\n"
      "  PixelShaderVersion: 0.0\n"
      "  MaxPixelShaderValue: 0.000000\n";
  EXPECT_EQ(VideoCapsReport(video, settings), expected);
}

// P8 reports 0 bits, which is below the 16-bit minimum for modes. A depth of 24 maps to X8R8G8B8
// and not to the packed R8G8B8 format.
TEST(VideoModesTest, FormatNamesAndBits) {
  EXPECT_STREQ(FormatName(kFmtR5G6B5), "R5G6B5");
  EXPECT_STREQ(FormatName(kFmtD16Lockable), "D16_LOCKABLE");
  EXPECT_STREQ(FormatName(kFmtDXT3), "DXT3");
  EXPECT_STREQ(FormatName(kFmtIndex32), "INDEX32");
  EXPECT_STREQ(FormatName(12345), "UNKNOWN");
  EXPECT_EQ(FormatBits(kFmtR8G8B8), 24);
  EXPECT_EQ(FormatBits(kFmtX4R4G4B4), 16);
  EXPECT_EQ(FormatBits(kFmtP8), 0);
  EXPECT_EQ(BitsToFormat(15), kFmtX1R5G5B5);
  EXPECT_EQ(BitsToFormat(16), kFmtR5G6B5);
  EXPECT_EQ(BitsToFormat(24), kFmtX8R8G8B8);
  for (DisplayFormat f : kTextureCandidates) {
    EXPECT_STRNE(FormatName(f), "UNKNOWN") << "every candidate has a name: " << f;
  }
}

// One entry is described three times, so values from the previous format must not linger: the red
// mask 0x7C00 of A1R5G5B5 has to be zero again for the depth format. That depth format reports 4
// in alphaBits although it has no alpha channel.
TEST(VideoModesTest, FormatMasks) {
  VideoModeEntry e;
  e.format = kFmtA1R5G5B5;
  DescribeFormatMasks(e);
  EXPECT_EQ(e.kind, 0x1000000u);
  EXPECT_EQ(e.bitsPerPixel, 16);
  EXPECT_EQ(e.alphaBits, 1);
  EXPECT_EQ(e.redMask, 0x7C00u);
  e.format = kFmtD24X4S4;
  DescribeFormatMasks(e);
  EXPECT_EQ(e.kind, 0x4400u);
  EXPECT_EQ(e.alphaBits, 4);
  EXPECT_EQ(e.redMask, 0u);
  e.format = kFmtDXT1;
  DescribeFormatMasks(e);
  EXPECT_EQ(e.kind, 0u) << "outside the three lists everything is zero";
  EXPECT_EQ(e.bitsPerPixel, 0);
}

}  // namespace
}  // namespace devices
