/*
 * Runs the display code on a recording display, which answers from a described adapter and writes
 * the calls it receives into a Recorder. The DisplayTest cases adjust the adapter or the recorder,
 * open the device at 800 x 600, and then read the chosen formats, the config flags and the
 * recorded calls. The adapter must be changed before Open, because it is copied when the display
 * is made. No main window is opened, so the device is created without one. The remaining tests
 * cover event codes, fixed-point maths and window placement, and need no device.
 */
#include "devices/display.h"

#include <gtest/gtest.h>

#include "foundation/exit_hook.h"
#include "foundation/window_state.h"
#include "platform/window.h"
#include "platform/display_recording.h"

namespace devices {
namespace {

using namespace platform;

struct DisplayTest : testing::Test {
  // Declared before video, so the recorder is still there for as long as the display that writes
  // into it.
  Recorder recorder;
  VideoDevice video;
  foundation::GeneralConfig config;
  foundation::DeviceSettings settings;
  RecordingAdapter adapter = StandardRecordingAdapter("Test", 1024, 768);

  // The application record is shared by the whole process, so a window handle or flag from an
  // earlier test must not carry over.
  void SetUp() override { foundation::ResetAppState(); }
  void TearDown() override {
    // Final, so the display object made in Open is released along with the device.
    CloseVideo(video, true);
    // Takes back the throwing handler that one test installs, so that it does not reach the next
    // one.
    foundation::SetExitHandler(nullptr);
  }
  // The cast holds because Open installs the only factory used here; before Open the pointer is
  // not usable.
  RecordingDisplay* display() { return static_cast<RecordingDisplay*>(video.d3d); }

  // Opens the device at 800x600 (windowed or full screen, 16 bits).
  int Open(bool windowed, uint32_t d3dFlags = 0) {
    // Runs only when OpenDisplayDevice enumerates the adapters, and copies the adapter as it is at
    // that moment.
    video.createDisplay = [this] { return new RecordingDisplay({adapter}, &recorder); };
    config.videoWidth = 800;
    config.videoHeight = 600;
    config.depth = 16;
    config.videoFlags = windowed ? kScreenWindowed : 0;
    config.videoD3DFlags = d3dFlags;
    settings.adapterName = "Test";
    settings.adapterOrdinal = 0;
    return OpenDisplayDevice(video, config, settings, 16, windowed ? kScreenWindowed : 0);
  }
};

TEST_F(DisplayTest, CreationChoosesFormatsAndParameters) {
  ASSERT_EQ(Open(false, kD3DMultisample | kD3DRealtimeShadows), 1);
  const RenderDevice& r = *video.renderDevice;
  EXPECT_EQ(r.backBuffer.format, kFmtR5G6B5) << "the display format itself";
  EXPECT_EQ(r.params.autoDepthStencilFormat, kFmtD24S8) << "stencil beats more depth without";
  EXPECT_EQ(r.opaqueTexture.format, kFmtX8R8G8B8) << "the deepest opaque colour format";
  EXPECT_EQ(r.alphaTexture.format, kFmtA8R8G8B8);
  EXPECT_EQ(r.params.presentationInterval, kPresentIntervalImmediate);
  EXPECT_EQ(r.params.flags, 0u);
  EXPECT_EQ(r.params.multiSampleType, 2u) << "the first sample count the adapter takes";
  EXPECT_EQ(r.maxSimultaneousTextures, 2u);
  EXPECT_TRUE(config.videoD3DFlags & kD3DRealtimeShadows);
  EXPECT_EQ(video.adapters[0].behaviourFlags, kCreateMixedVertexProcessing);
  // One entry is sampled to show that the cache of a new device starts out unknown.
  EXPECT_EQ(r.renderStateCache[17], kStateUnknown);
  // The first frame: a cleared black picture inside a scene.
  const auto& c = recorder.calls;
  // Finds the first call that begins with the text. The iterators compare by position, so
  // less-than means earlier in the log. OpenDisplayDevice clears a second time later, and that
  // call is not the one found.
  auto at = [&](const std::string& s) {
    return std::find_if(c.begin(), c.end(), [&](const std::string& l) { return l.find(s) == 0; });
  };
  ASSERT_NE(at("CreateDevice"), c.end());
  EXPECT_LT(at("CreateDevice"), at("BeginScene"));
  EXPECT_LT(at("BeginScene"), at("SetViewport(0, 0, 800, 600"));
  EXPECT_LT(at("SetViewport"), at("Clear(0, null, 0x3, 0xFF000000, 1, 0)"));
  EXPECT_LT(at("Clear"), at("EndScene"));
  EXPECT_NE(video.backBuffer, nullptr);
}

TEST_F(DisplayTest, WindowedParameters) {
  ASSERT_EQ(Open(true), 1);
  const PresentParameters& p = video.renderDevice->params;
  EXPECT_TRUE(p.windowed);
  EXPECT_EQ(p.flags, kPresentFlagLockableBackBuffer);
  EXPECT_EQ(p.presentationInterval, kPresentIntervalDefault);
  EXPECT_EQ(p.multiSampleType, 0u) << "multisampling only with flag 0x1";
  EXPECT_EQ(p.backBufferWidth, 800u);
}

TEST_F(DisplayTest, DepthWithoutStencilTurnsShadowsOff) {
  // Neither format has a stencil, so 24 depth bits beat 16 and the shadow flag passed to Open has
  // to disappear from config.
  adapter.depthFormats = {kFmtD16, kFmtD24X8};
  ASSERT_EQ(Open(false, kD3DRealtimeShadows), 1);
  EXPECT_EQ(video.renderDevice->params.autoDepthStencilFormat, kFmtD24X8) << "most depth bits";
  EXPECT_FALSE(config.videoD3DFlags & kD3DRealtimeShadows);
}

TEST_F(DisplayTest, NoAlphaTexturesUseTheOpaqueFormatForBoth) {
  // Both formats have 16 bits per pixel and no alpha. Only a strictly deeper one replaces the
  // choice, so the first stays, and it also fills the missing alpha format.
  adapter.textureFormats = {kFmtR5G6B5, kFmtX1R5G5B5};
  ASSERT_EQ(Open(false), 1);
  EXPECT_EQ(video.renderDevice->opaqueTexture.format, kFmtR5G6B5) << "first of equals";
  EXPECT_EQ(video.renderDevice->alphaTexture.format, kFmtR5G6B5);
  EXPECT_TRUE(config.videoD3DFlags & kD3DNoAlphaTextures);
}

TEST_F(DisplayTest, DepthFormatsNeverHoldPictures) {
  // D32 comes first and has 32 bits, so it would beat the 16-bit R5G6B5 if the kind of the format
  // were not looked at.
  adapter.textureFormats = {kFmtD32, kFmtR5G6B5, kFmtA4R4G4B4};
  ASSERT_EQ(Open(false), 1);
  EXPECT_EQ(video.renderDevice->opaqueTexture.format, kFmtR5G6B5)
      << "a 32-bit depth format is not the deepest opaque texture";
  EXPECT_EQ(video.renderDevice->alphaTexture.format, kFmtA4R4G4B4);
}

TEST_F(DisplayTest, FailedCreationLeavesNoDevice) {
  // Creation fails at its last step, after the formats are chosen, so this shows that the
  // half-built record does not stay in video.
  recorder.failCreateDevice = true;
  EXPECT_EQ(Open(false), 0);
  EXPECT_EQ(video.renderDevice, nullptr);
}

TEST_F(DisplayTest, LostDeviceWaitsThenRebuilds) {
  ASSERT_EQ(Open(false), 1);
  int rebuilds = 0;
  // Stands in for the rebuild of the subsystems by resetting the device alone, and passes on its 1
  // or 0 as the callback's answer.
  video.reinitSubsystems = [&](uint32_t what) {
    ++rebuilds;
    EXPECT_EQ(what, 1u);
    return ResetDevice(video);
  };
  DisplaySurface* told = nullptr;
  video.backBufferChanged = [&](DisplaySurface* s) { told = s; };
  PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 1);

  display()->device()->loseDevice();
  // Emptied after the loss, so the count of resets below covers only the frame presented while the
  // device is lost.
  recorder.clear();
  PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 0) << "still lost: the flag drops";
  EXPECT_EQ(rebuilds, 0) << "and nothing else happens";
  EXPECT_EQ(recorder.count("Reset("), 0);

  // From here the device reports that it can be reset, so the next frame rebuilds and sets the
  // flag within one call.
  display()->device()->allowReset();
  PresentFrame(video);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(video.deviceReady, 1);
  EXPECT_NE(told, nullptr) << "the new back buffer is handed on";
  EXPECT_EQ(told, video.backBuffer);
  PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 1);
}

TEST_F(DisplayTest, FailedRebuildEndsTheProgram) {
  ASSERT_EQ(Open(false), 1);
  // Turns the fatal exit into an exception, so the test can read the exit code and the process
  // goes on.
  foundation::InstallThrowingExitHandler();
  video.reinitSubsystems = [](uint32_t) { return 0; };
  // This alone sends the next present into the rebuild, without a loss first.
  display()->device()->allowReset();
  try {
    // Must not return: the line after it is reached only when the failed rebuild was passed over.
    PresentFrame(video);
    FAIL() << "a failed rebuild must not leave the device marked ready";
  } catch (const foundation::ExitRequested& e) {
    EXPECT_EQ(e.code, kExitDisplayRebuild);
  }
}

TEST_F(DisplayTest, ResetFailureReportsZero) {
  ASSERT_EQ(Open(false), 1);
  recorder.failReset = true;
  EXPECT_EQ(ResetDevice(video), 0);
  // The back buffer was released before the failed reset, so it has to be null here and not a
  // pointer to a dead surface.
  EXPECT_EQ(video.backBuffer, nullptr);
}

TEST(DisplayEventTest, DeviceEventsClearTheViewports) {
  VideoDevice video;
  int cleared = 0;
  video.clearAllViewports = [&] { ++cleared; };
  // Codes 1 and 4 lie on either side of the two that count, so a range that is too wide would
  // show.
  for (int code : {1, 2, 3, 4}) OnDisplayEvent(video, code);
  EXPECT_EQ(cleared, 2) << "codes 2 and 3 only";
}

TEST(DisplayMathsTest, SpanFactors) {
  // 0.75 x 1600 / 600 = 2.0, and the 2400 below gives 3.0, each above its limit of 1.5 or 2.5.
  EXPECT_EQ(SpanFactor(1600, 600), 2 << 16);
  EXPECT_EQ(SpanFactor(2400, 600), 3 << 16);
  EXPECT_EQ(SpanFactor(800, 600), 1 << 16);
  EXPECT_EQ(SpanFactor(1200, 600), 1 << 16) << "0.75 x 2 = 1.5 is not above 1.5";
  // 2^30 x 4 = 2^32 does not fit 32 bits, yet divided by 8 it gives 2^29, which does.
  EXPECT_EQ(MulDiv64(0x40000000, 4, 8), 0x20000000) << "the product needs 64 bits";
  EXPECT_EQ(FixedDiv(1, 2), 0x8000);
  EXPECT_EQ(FixedDiv(5, 0), 0) << "a zero divisor gives 0";
}

}  // namespace
}  // namespace devices

namespace devices {
namespace {

// Across, half of the spare width is left on each side: (1024 - 640) / 2 = 192. Down, an eighth of
// the window height is taken from an eighth of the screen height. In the third case 257 / 2 rounds
// down to 128, and 128 - 95 = 33, where an eighth of the whole difference, 257 / 8, would give 32.
// A window as large as the screen lands at 0, 0.
TEST(WindowPlacementTest, CentredAcrossAndAnEighthDown) {
  struct {
    int32_t screenWidth, screenHeight, width, height, x, y;
  } cases[] = {
      {1024, 768, 640, 480, 192, 36},    // 96 - 60
      {1920, 1080, 800, 600, 560, 60},   // 135 - 75
      {1280, 1024, 1023, 767, 128, 33},  // 128 - 95: each eighth rounds down alone
      {800, 600, 800, 600, 0, 0},
  };
  for (const auto& c : cases) {
    const platform::WindowPoint at =
        platform::WindowPlacement(c.screenWidth, c.screenHeight, c.width, c.height);
    EXPECT_EQ(at.x, c.x) << c.screenWidth << "x" << c.screenHeight << " " << c.width;
    EXPECT_EQ(at.y, c.y) << c.screenWidth << "x" << c.screenHeight << " " << c.height;
  }
}

}  // namespace
}  // namespace devices
