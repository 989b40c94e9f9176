#include "shell/debug_overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "font_writer.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/font_test_support.h"
#include "gfx2d/text.h"
#include "script/array.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace shell {
namespace {

using gfx2d::Ebm;

constexpr int kCellWidth = 16;
constexpr int kColumns = 16;

// Writes a grid font of the overlay's cells (16 wide, 13 x scale high) whose
// glyphs are the small test glyphs, under the overlay's font name.
void WriteOverlayFont(int scale) {
  fontmaker::GridFont font =
      fontmaker::MakeGridFont(gfx2d::fonttest::TinyGlyphs(), kCellWidth, 13 * scale, kColumns);
  foundation::ScratchDir::write("F/Main" + std::to_string(13 * scale) + ".img", font.img);
  foundation::ScratchDir::write("F/Main" + std::to_string(13 * scale) + ".siz", font.siz);
}

// Reads the text back from the glyph calls: each glyph's cell on the sheet
// names its character, and the calls in the text colour at one y make one
// line, ordered by x. Characters without a glyph (the line feed) are not
// drawn, so they do not show.
struct TextReader {
  int cellHeight = 13;
  std::map<int, std::map<int, char>> rows;  // y -> x -> character

  static void Glyph(void* user, Ebm*, const Ebm*, int sourceX, int sourceY, int, int, int x, int y,
                    uint32_t colour) {
    auto& r = *static_cast<TextReader*>(user);
    if (colour != kOverlayTextColour) return;  // shadows
    const int code = 32 + (sourceY / r.cellHeight) * kColumns + sourceX / kCellWidth;
    r.rows[y][x] = static_cast<char>(code);
  }
  static void Keyed(void*, Ebm*, const Ebm*, int, int, int, int, int, int, uint8_t) {}

  // The characters drawn at y between x0 and x1 (lines 0 to 2 on the left
  // half, 3 to 5 on the right one), and the x of the first.
  std::string line(int y, int x0 = 0, int x1 = 320, int* firstX = nullptr) const {
    std::string s;
    auto it = rows.find(y);
    if (it == rows.end()) return s;
    for (auto [x, c] : it->second) {
      if (x < x0 || x >= x1) continue;
      if (s.empty() && firstX != nullptr) *firstX = x;
      s += c;
    }
    return s;
  }
};

struct FakeScene {
  int created = 0;
  int freed = 0;
  Ebm* page = nullptr;
  bool failCreate = false;
  char sceneRecord = 0;

  static void Create(void* user, Game& game) {
    auto& s = *static_cast<FakeScene*>(user);
    ++s.created;
    if (s.failCreate) return;
    game.overlayScene = reinterpret_cast<b3d::B3DScene*>(&s.sceneRecord);
  }
  static void Free(void* user, Game& game) {
    ++static_cast<FakeScene*>(user)->freed;
    game.overlayScene = nullptr;
    game.overlayCamera = nullptr;
    game.overlayTextInst = nullptr;
  }
  static Ebm* Page(void* user) { return static_cast<FakeScene*>(user)->page; }
  OverlaySceneOps ops() { return {Create, Free, Page, this}; }
};

class DebugOverlayTest : public ::testing::Test {
 protected:
  DebugOverlayTest() {
    description_ = foundation::kGameDescription;
    config_.description = &description_;
    config_.fontScale = 1;
    config_.videoD3DFlags2 = 1;  // no shadow passes: one glyph call per character
    blitter_ = {TextReader::Glyph, TextReader::Keyed, &reader_};
    fonts_.ebm = &ebm_;
    fonts_.config = &config_;
    fonts_.blitter = &blitter_;
    scene_.page = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm32Bit,
                                kOverlayWidth * 2, 256, 32);  // room for font scale 2
    vm_ = script::CreateScriptVM();
    gfx2d::BlitterInit(frontEnd_, ebm_);
    context_.blitter = &frontEnd_;
    context_.game = &game_;
    context_.config = &config_;
    context_.fonts = &fonts_;
    context_.vm = vm_;
    context_.scene = scene_.ops();
    WriteOverlayFont(1);
    WriteOverlayFont(2);
  }
  ~DebugOverlayTest() override {
    gfx2d::FreeAllFonts(fonts_);
    gfx2d::EbmFree(ebm_, scene_.page);
    script::FreeScriptVM(vm_);
  }
  void setLine(int line, const char* text) {
    std::strncpy(config_.debugLines[static_cast<size_t>(line)].data(), text,
                 foundation::kDebugLineBytes - 1);
  }
  // The page in white, to see what the overlay clears.
  void whitenPage() {
    for (int y = 0; y < scene_.page->height; ++y) {
      std::memset(scene_.page->pixels + y * scene_.page->pitch, 0xFF,
                  static_cast<size_t>(scene_.page->width) * 4);
    }
  }
  uint32_t pagePixel(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, scene_.page->pixels + y * scene_.page->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }
  void draw() {
    reader_.rows.clear();
    DrawDebugOverlay(context_);
  }

  foundation::ScratchDir dir_;
  foundation::ProgramDescription description_;
  foundation::GeneralConfig config_;
  gfx2d::EbmContext ebm_;
  gfx2d::Blitter frontEnd_;
  TextReader reader_;
  gfx2d::GlyphBlitter blitter_{};
  gfx2d::FontContext fonts_;
  FakeScene scene_;
  Game game_;
  script::ScriptVM* vm_ = nullptr;
  DebugOverlayContext context_;
};

TEST(DebugOverlayText, CountsLineAndFontName) {
  EXPECT_EQ(FormatOverlayCounts({3, 1, 12}), "array:3 tables:1 tasks:12\n");
  EXPECT_EQ(FormatOverlayCounts({}), "array:0 tables:0 tasks:0\n");
  EXPECT_EQ(OverlayFontName(1), "Main13");
  EXPECT_EQ(OverlayFontName(2), "Main26");
  const DebugOverlayCounts none = OverlayCountsOf(nullptr);
  EXPECT_EQ(none.arrays + none.tables + none.tasks, 0u);
}

TEST_F(DebugOverlayTest, SixLinesWithTheLiveCounts) {
  // Live values in the machine: two arrays, one table, three tasks.
  script::ScriptValue a = script::MakeInt(0), b = script::MakeInt(0), t = script::MakeInt(0);
  script::NewArray(vm_->heap, &a, 3);
  script::NewArray(vm_->heap, &b, 0);
  script::NewTable(vm_->heap, &t);
  for (int k = 0; k < 3; ++k) ASSERT_NE(script::NewTask(vm_), nullptr);
  const DebugOverlayCounts counts = OverlayCountsOf(vm_);
  EXPECT_EQ(counts.arrays, 2u);
  EXPECT_EQ(counts.tables, 1u);
  EXPECT_EQ(counts.tasks, 3u);

  config_.developerFlags = kDeveloperFrameStats;
  setLine(0, "fps 60");
  setLine(1, "quality ##");
  setLine(2, "a script's own text");
  setLine(3, "right");
  setLine(4, "i.i");
  setLine(5, "");
  whitenPage();
  draw();

  EXPECT_EQ(scene_.created, 1);
  EXPECT_NE(game_.overlayScene, nullptr);
  EXPECT_EQ(pagePixel(0, 0), 0u) << "the panel area is cleared to black";
  EXPECT_EQ(pagePixel(639, 39), 0u);
  EXPECT_EQ(pagePixel(0, 40), 0xFFFFFFu) << "below the 640 x 40 area nothing changes";
  EXPECT_EQ(pagePixel(640, 0), 0xFFFFFFu) << "nor beside it";
  int x = -1;
  EXPECT_EQ(reader_.line(0, 0, 320, &x), "fps 60");
  EXPECT_EQ(x, 2) << "left lines start at x 2";
  EXPECT_EQ(reader_.line(13), "quality ##");
  EXPECT_EQ(reader_.line(26), "array:2 tables:1 tasks:3") << "line 2 always shows the counts";
  // Right-aligned at 636: glyphs advance 4 pixels, so "right" starts at 616.
  EXPECT_EQ(reader_.line(0, 320, 640, &x), "right");
  EXPECT_EQ(x, 636 - 5 * 4);
  EXPECT_EQ(reader_.line(13, 320, 640, &x), "i.i");
  EXPECT_EQ(x, 636 - 3 * 4);
  EXPECT_EQ(reader_.line(26, 320, 640), "") << "line 5 was empty";

  for (int line = 0; line < foundation::kDebugLineCount; ++line) {
    EXPECT_EQ(config_.debugLines[static_cast<size_t>(line)][0], '\0')
        << "line " << line << " cleared";
  }

  // A line set once shows for one frame only; the counts follow the machine.
  script::ReleaseValue(vm_->heap, &b);
  draw();
  EXPECT_EQ(reader_.line(0), "");
  EXPECT_EQ(reader_.line(26), "array:1 tables:1 tasks:3");
  EXPECT_EQ(scene_.created, 1) << "the scene is made once";

  script::ReleaseValue(vm_->heap, &a);
  script::ReleaseValue(vm_->heap, &t);
}

TEST_F(DebugOverlayTest, ClearingBothFlagsFreesTheSceneAndKeepsTheLines) {
  config_.developerFlags = kDeveloperQualityStats;
  draw();
  ASSERT_NE(game_.overlayScene, nullptr);
  config_.developerFlags = 0x4;  // neither 0x1 nor 0x2
  setLine(3, "kept");
  draw();
  EXPECT_EQ(scene_.freed, 1);
  EXPECT_EQ(game_.overlayScene, nullptr);
  EXPECT_TRUE(reader_.rows.empty()) << "nothing drawn";
  EXPECT_STREQ(config_.debugLines[3].data(), "kept") << "the lines wait for the next overlay";
  draw();
  EXPECT_EQ(scene_.freed, 1) << "no scene, nothing to free";
  FreeDebugOverlay(context_);
  EXPECT_EQ(scene_.freed, 1);
}

TEST_F(DebugOverlayTest, FontScaleTwoUsesMain26AndHalvesTheWidthForAlignment) {
  config_.fontScale = 2;
  config_.developerFlags = kDeveloperFrameStats;
  reader_.cellHeight = 26;
  setLine(3, "##");
  setLine(1, "#");
  whitenPage();
  draw();
  ASSERT_EQ(gfx2d::FontScale(fonts_), 2);
  EXPECT_EQ(pagePixel(1279, 79), 0u) << "the scaled page clears 1280 x 80";
  EXPECT_EQ(pagePixel(0, 80), 0xFFFFFFu);
  int first = -1;
  EXPECT_EQ(reader_.line(0, 0, 1280, &first), "##");
  const int width = gfx2d::TextWidth(fonts_, fonts_.slots[0], "##", 0x21);
  EXPECT_EQ(first, (636 - width / 2) * 2)
      << "x = 636 - width / font scale in page units, drawn at twice that on the scaled page";
  int left = -1;
  EXPECT_EQ(reader_.line(26, 0, 640, &left), "#") << "line 1 one line step (13 x 2) down";
  EXPECT_EQ(left, 4);
}

// A script may open the overlay's font first for its own text, in a style
// that selects no pass (the sample's sign opens "Main13" with style 0); the
// overlay draws its lines all the same.
TEST_F(DebugOverlayTest, AFontAScriptOpenedFirstInAnotherStyleStillShowsTheLines) {
  ASSERT_NE(gfx2d::OpenFont(fonts_, "Main13", kCellWidth, 13, 0), nullptr);
  config_.developerFlags = kDeveloperFrameStats;
  setLine(0, "fps 60");
  setLine(3, "right");
  draw();
  EXPECT_EQ(reader_.line(0), "fps 60");
  EXPECT_EQ(reader_.line(26), "array:0 tables:0 tasks:0");
  int x = -1;
  EXPECT_EQ(reader_.line(0, 320, 640, &x), "right");
  EXPECT_EQ(x, 636 - 5 * 4);
}

TEST_F(DebugOverlayTest, MissingFontOrPageDrawsNothingButStillClears) {
  std::filesystem::remove_all("F");
  config_.developerFlags = kDeveloperFrameStats;
  setLine(0, "x");
  draw();
  EXPECT_TRUE(reader_.rows.empty()) << "a font without files draws nothing";
  EXPECT_EQ(config_.debugLines[0][0], '\0');

  Ebm* page = scene_.page;
  scene_.page = nullptr;  // the 3D data has no page -59
  setLine(0, "y");
  draw();
  EXPECT_EQ(config_.debugLines[0][0], '\0');
  scene_.page = page;
}

TEST_F(DebugOverlayTest, FailedSceneIsTriedAgainNextFrame) {
  scene_.failCreate = true;
  config_.developerFlags = kDeveloperFrameStats;
  draw();
  whitenPage();
  setLine(0, "i");
  draw();
  EXPECT_EQ(scene_.created, 2);
  EXPECT_EQ(pagePixel(300, 20), 0u) << "the panel page is drawn all the same";
  EXPECT_EQ(reader_.line(0), "i");
}

}  // namespace
}  // namespace shell
