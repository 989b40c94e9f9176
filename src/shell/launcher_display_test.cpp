/*
 * Feeds hand-filled VideoDevice records through AdapterListFromVideo, so no real display is
 * needed. Entry builds the modes, the first test reads the converted records back as ModeText
 * lines, and the second passes an adapter without modes to the graphics dialog through the
 * scripted runner.
 */
#include "shell/launcher_display.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/video_modes.h"
#include "platform/display_format.h"
#include "shell/launcher_test_support.h"
#include "shell/options_dialog.h"

namespace shell {
namespace {

devices::VideoModeEntry Entry(uint32_t w, uint32_t h, platform::DisplayFormat format) {
  devices::VideoModeEntry e;
  e.width = w;
  e.height = h;
  e.format = format;
  return e;
}

TEST(AdapterListFromVideo, ListsTheDisplaysModesWithTheirFormats) {
  devices::VideoDevice video;
  devices::VideoAdapter& a = video.adapters.emplace_back();
  std::strcpy(a.identifier.description, "Fake adapter");
  a.modes = {Entry(1024, 768, platform::kFmtX8R8G8B8), Entry(800, 600, platform::kFmtR5G6B5)};
  a.windowSizes = {Entry(640, 480, platform::kFmtX8R8G8B8)};
  const std::vector<DisplayAdapterInfo> list = AdapterListFromVideo(video);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].description, "Fake adapter");
  ASSERT_EQ(list[0].fullscreenModes.size(), 2u);
  // The depth counts the unused X byte too, so X8R8G8B8 must come out as 32 bits, not 24.
  EXPECT_EQ(ModeText(list[0].fullscreenModes[0]), "1024 x 768 x 32 [X8R8G8B8]");
  EXPECT_EQ(ModeText(list[0].fullscreenModes[1]), "800 x 600 x 16 [R5G6B5]");
  EXPECT_EQ(ModeText(list[0].windowModes[0]), "640 x 480 x 32 [X8R8G8B8]");
}

TEST(AdapterListFromVideo, AnAdapterWithoutModesShowsAnEmptyList) {
  LauncherFixture f;
  devices::VideoDevice video;
  std::strcpy(video.adapters.emplace_back().identifier.description, "Empty");
  // The lambda holds a reference and converts when the dialog asks, so video has to live until
  // ShowGraphicsDialog returns.
  f.state.services.adapters = [&] { return AdapterListFromVideo(video); };
  f.config.videoWidth = 1152;
  f.script.then(kGraphicsDialog, [](Dialog& d) {
    EXPECT_EQ(d.at(kGfxAdapterList).items, std::vector<std::string>{"Empty"});
    EXPECT_TRUE(d.at(kGfxModeList).items.empty());
    ClickControl(d, kGfxOk);
  });
  ShowGraphicsDialog(f.state);
  EXPECT_EQ(f.config.videoWidth, 1152) << "no mode to take: the stored one stays";
  EXPECT_TRUE(f.script.problems().empty());
}

}  // namespace
}  // namespace shell
