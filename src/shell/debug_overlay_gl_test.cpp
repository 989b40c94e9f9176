// The debug overlay on the OpenGL display, as the game shows it: the six
// lines drawn on the panel's page through the front end's glyph blitter,
// the page stretched over the top of the device's back buffer, presented
// and read back from the front buffer. The overlay's font was opened first
// by a script in a style of its own, as the sample's sign page opens it.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "font_writer.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/text.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "script/array.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "shell/debug_overlay.h"
#include "shell/gl_screen_test_support.h"

namespace shell {
namespace {

using gfx2d::Ebm;

// A small font that reads: 3 x 5 glyphs for what the lines below say,
// each pixel `zoom` wide and high.
std::vector<fontmaker::Glyph> ReadableGlyphs(int zoom) {
  static const std::map<char, std::vector<std::string>> kShapes = {
      {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
      {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
      {'5', {"###", "#..", "###", "..#", "###"}}, {'7', {"###", "..#", "..#", ".#.", ".#."}},
      {'9', {"###", "#.#", "###", "..#", "###"}}, {'a', {".#.", "#.#", "###", "#.#", "#.#"}},
      {'b', {"##.", "#.#", "##.", "#.#", "##."}}, {'e', {"###", "#..", "##.", "#..", "###"}},
      {'f', {"###", "#..", "##.", "#..", "#.."}}, {'i', {"###", ".#.", ".#.", ".#.", "###"}},
      {'k', {"#.#", "#.#", "##.", "#.#", "#.#"}}, {'l', {"#..", "#..", "#..", "#..", "###"}},
      {'p', {"##.", "#.#", "##.", "#..", "#.."}}, {'q', {".#.", "#.#", "#.#", "##.", ".##"}},
      {'r', {"##.", "#.#", "##.", "#.#", "#.#"}}, {'s', {".##", "#..", ".#.", "..#", "##."}},
      {'t', {"###", ".#.", ".#.", ".#.", ".#."}}, {'u', {"#.#", "#.#", "#.#", "#.#", "###"}},
      {'y', {"#.#", "#.#", ".#.", ".#.", ".#."}}, {':', {"...", ".#.", "...", ".#.", "..."}},
      {'.', {"...", "...", "...", "...", ".#."}}};
  std::vector<fontmaker::Glyph> glyphs;
  for (uint32_t c = 32; c <= 126; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    g.advance = 3 * zoom;
    g.image = fontmaker::Bitmap1(3 * zoom, 5 * zoom);
    const auto shape = kShapes.find(static_cast<char>(c));
    for (int y = 0; shape != kShapes.end() && y < 5 * zoom; ++y) {
      for (int x = 0; x < 3 * zoom; ++x)
        g.image.set(x, y, shape->second[static_cast<size_t>(y / zoom)][static_cast<size_t>(x / zoom)] == '#');
    }
    glyphs.push_back(g);
  }
  return glyphs;
}

void WriteOverlayFont(int scale) {
  const std::string name = "F/" + OverlayFontName(scale);
  const fontmaker::GridFont font = fontmaker::MakeGridFont(ReadableGlyphs(2 * scale), 16, 13 * scale, 16);
  foundation::ScratchDir::write(name + ".img", font.img);
  foundation::ScratchDir::write(name + ".siz", font.siz);
}

TEST(DebugOverlayGlTest, TheLinesShowInTheBandOverThePicture) {
  if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
    platform::gltest::NoContext(why);
    GTEST_SKIP() << why;
  }
  foundation::ScratchDir dir;
  WriteOverlayFont(1);
  WriteOverlayFont(2);

  constexpr uint32_t kPicture = 0x203060;  // what the frame drew before the overlay
  struct Size {
    int w, h, fontScale;
    const char* golden;
  };
  for (const Size& size : {Size{640, 480, 1, "debug_overlay_640"},
                           Size{1024, 768, 2, "debug_overlay_1024"}}) {
    SCOPED_TRACE(size.w);
    gltest::GlDeviceScreen gl;
    gfx2d::Screen* screen = gl.open(size.w, size.h);
    if (screen == nullptr) {
      platform::gltest::NoContext(SDL_GetError());
      GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
    }
    foundation::GeneralConfig& config = gl.config;
    gfx2d::EbmContext& ctx = gl.ctx;
    gfx2d::Blitter& blitter = gl.blitter;
    config.fontScale = size.fontScale;
    config.videoD3DFlags2 = 1;  // no shadow passes
    gfx2d::GlyphBlitter glyphs = gfx2d::FrontEndGlyphBlitter(blitter);
    gfx2d::FontContext fonts;
    fonts.ebm = &ctx;
    fonts.config = &config;
    fonts.blitter = &glyphs;
    // The sample's sign opens the overlay's font for its page text first,
    // with style 0.
    ASSERT_NE(gfx2d::OpenFont(fonts, OverlayFontName(size.fontScale).c_str(), 16,
                              13 * size.fontScale, 0),
              nullptr);

    // The counts of line 2: two arrays, one table, three tasks.
    script::ScriptVM* vm = script::CreateScriptVM();
    script::ScriptValue a = script::MakeInt(0), b = script::MakeInt(0), t = script::MakeInt(0);
    script::NewArray(vm->heap, &a, 3);
    script::NewArray(vm->heap, &b, 0);
    script::NewTable(vm->heap, &t);
    for (int k = 0; k < 3; ++k) ASSERT_NE(script::NewTask(vm), nullptr);

    Ebm* panel = gfx2d::EbmNew(ctx, gfx2d::kEbmChunky | gfx2d::kEbmNoMask | gfx2d::kEbm32Bit,
                               kOverlayWidth * size.fontScale, kOverlayHeight * size.fontScale, 32);
    ASSERT_NE(panel, nullptr);
    Game game;
    DebugOverlayContext context;
    context.game = &game;
    context.config = &config;
    context.blitter = &blitter;
    context.fonts = &fonts;
    context.vm = vm;
    context.scene.panelPage = [](void* user) { return static_cast<Ebm*>(user); };
    context.scene.user = panel;
    config.developerFlags = kDeveloperFrameStats;
    const std::map<int, const char*> lines = {
        {0, "fps 25.0"}, {1, "quality 3"}, {3, "key 7"}, {4, "lit 9"}};
    for (const auto& [line, text] : lines)
      std::strncpy(config.debugLines[static_cast<size_t>(line)].data(), text, 255);

    Ebm* back = screen->backBufferEbm;
    ASSERT_NE(back, nullptr);
    gfx2d::FillRect(blitter, back, 0, 0, size.w, size.h, kPicture);
    DrawDebugOverlay(context);
    StretchOverlayPanel(blitter, config, panel, back);
    gfx2d::ScreenFlip(gl.screens);
    auto at = [&gl](int x, int y) { return gl.frontPixel(x, y); };
    // The band: the panel's 640 x 40 across the whole width.
    const int band = 40 * size.w / 640;
    EXPECT_EQ(at(size.w / 2, band - 1), 0u) << "the band's last row";
    EXPECT_EQ(at(size.w / 2, band), kPicture) << "the picture below it";
    // Rows of the picture per page row, and the white pixels of a line's
    // rows within [x0, x1) of the picture.
    auto whiteIn = [&](int line, int x0, int x1) {
      int n = 0;
      for (int y = line * 13 * size.w / 640; y < (line + 1) * 13 * size.w / 640; ++y) {
        for (int x = x0; x < x1; ++x) n += at(x, y) == 0xFFFFFF ? 1 : 0;
      }
      return n;
    };
    EXPECT_GT(whiteIn(2, 0, size.w / 2), 0) << "line 2's counts on the left";
    EXPECT_GT(whiteIn(0, size.w / 2, size.w), 0) << "line 3 on the right";
    EXPECT_EQ(whiteIn(2, size.w / 2, size.w), 0) << "line 5 is empty";
    std::vector<uint32_t> picture;
    const int rows = band + 8;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < size.w; ++x) picture.push_back(0xFF000000u | at(x, y));
    }
    EXPECT_TRUE(platform::golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/" + size.golden +
                                                    ".png",
                                                picture, size.w, rows,
                                                platform::golden::Alpha::kUnused));
    gfx2d::EbmFree(ctx, panel);
    script::ReleaseValue(vm->heap, &a);
    script::ReleaseValue(vm->heap, &b);
    script::ReleaseValue(vm->heap, &t);
    script::FreeScriptVM(vm);
    gfx2d::FreeAllFonts(fonts);
  }
}

}  // namespace
}  // namespace shell
