/*
 * Drives the message queue by pushing made-up SDL events and comparing the messages that come out,
 * without a real display. The fixture opens a window whose procedure records what it is given, and
 * Drain pulls and dispatches until nothing is left, so one call covers both translation and
 * delivery. Further tests cover the mapping between window and picture positions, posting from a
 * second thread, the stderr fallback of the warning box and the key table. Since the queue and the
 * record are shared by the whole process, the fixture resets them around each of its tests.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

// Kept at file level so that the free function below can reach it; SetUp empties it for each test.
std::vector<Message> dispatched_;

intptr_t RecordingProc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  dispatched_.push_back(Message{w, m, wp, lp});
  return 0;
}

class MessagesTest : public ::testing::Test {
 protected:
  // The order matters. The dummy driver must be chosen before video starts, and the reset must
  // come before the window is created, because it also forgets the window procedures.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(VideoInit());
    ResetMessageQueueForTests();
    window_ = CreateGameWindow("test", 640, 480, true, RecordingProc);
    ASSERT_NE(window_, 0u);
    // Creating a window can queue events of its own, so these are taken out and their record
    // cleared before the test pushes anything.
    Drain();
    dispatched_.clear();
  }
  void TearDown() override {
    DestroyGameWindow(window_);
    ResetMessageQueueForTests();
  }

  // Every message now queued, dispatched in order.
  std::vector<Message> Drain() {
    std::vector<Message> out;
    Message m;
    while (PeekMessage(m, true)) {
      out.push_back(m);
      DispatchMessage(m);
    }
    return out;
  }
  // SDL copies the event, so a test may change and push the same one again. A result of 1 means it
  // was queued; 0 would mean an event filter dropped it.
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
  SDL_Event WindowEvent(uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_;
    e.window.event = what;
    return e;
  }
  SDL_Event Key(SDL_Keycode sym, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window_;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }

  WindowHandle window_ = 0;
};

struct Expected {
  uint32_t message;
  uintptr_t wParam;
};

void ExpectMessages(const std::vector<Message>& got, std::vector<Expected> want, const char* what) {
  // Stops here on a length mismatch, since the loop below indexes both lists by the expected
  // length.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].message, want[i].message) << what << ", message " << i;
    EXPECT_EQ(got[i].wParam, want[i].wParam) << what << ", message " << i;
  }
}

TEST_F(MessagesTest, WindowEventsBecomeActivationAndClose) {
  Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
  Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
  Push(WindowEvent(SDL_WINDOWEVENT_CLOSE));
  // A quit event names no window. It reaches this one because the fixture's window is the first
  // with a procedure, and it arrives as the same close request as the event before it.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  Push(quit);
  auto got = Drain();
  ExpectMessages(got,
                 {{kWmActivate, kWaInactive},
                  {kWmActivate, kWaActive},
                  {kWmSysCommand, kScClose},
                  {kWmSysCommand, kScClose}},
                 "focus lost, gained, close, quit signal");
  for (const Message& m : got) EXPECT_EQ(m.window, window_) << "all go to the game window";
  EXPECT_EQ(dispatched_.size(), 4u) << "the window's procedure received them";
}

// Each kind of key has its own pattern: a letter gives a key message only, since its character
// comes with the text event; Backspace and Escape bring their character along; a key with Alt
// held, or F10, becomes a system key without a character.
TEST_F(MessagesTest, KeysBecomeKeyAndCharacterMessages) {
  Push(Key(SDLK_a));
  Push(Key(SDLK_BACKSPACE));
  Push(Key(SDLK_ESCAPE));
  Push(Key(SDLK_x, KMOD_LALT));
  Push(Key(SDLK_F10));
  Push(Key(SDLK_KP_5));
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = window_;
  // FF fits no lead byte pattern and is skipped alone, so the z after it survives. The hexadecimal
  // escape ends there because z is not a hexadecimal digit.
  std::strcpy(text.text.text, "a\xC3\xA9\xE2\x82\xAC\xFFz");  // a, e acute, euro, junk, z
  Push(text);
  ExpectMessages(Drain(),
                 {{kWmKeyDown, 'A'},
                  {kWmKeyDown, kVkBack},
                  {kWmChar, 8},
                  {kWmKeyDown, kVkEscape},
                  {kWmChar, 27},
                  {kWmSysKeyDown, 'X'},
                  {kWmSysKeyDown, kVkF10},
                  {kWmKeyDown, kVkNumpad0 + 5},
                  {kWmChar, 'a'},
                  {kWmChar, 0xE9},
                  {kWmChar, 0x20AC},
                  {kWmChar, 'z'}},
                 "keys and text");
}

TEST_F(MessagesTest, MouseButtonsAndMotion) {
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.windowID = window_;
  b.button.button = SDL_BUTTON_LEFT;
  // One press with a click count of 2 yields two messages, the button going down and then the
  // double click, which is why four pushed events give five messages.
  b.button.clicks = 2;
  Push(b);
  b.type = SDL_MOUSEBUTTONUP;
  Push(b);
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_RIGHT;
  b.button.clicks = 1;
  Push(b);
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.windowID = window_;
  m.motion.x = 123;
  m.motion.y = 45;
  Push(m);
  ExpectMessages(Drain(),
                 {{kWmLButtonDown, 0},
                  {kWmLButtonDblClk, 0},
                  {kWmLButtonUp, 0},
                  {kWmRButtonDown, 0},
                  {kWmSetCursor, window_}},
                 "buttons and motion");
  EXPECT_EQ(GetCursorPos().x, 123);
  EXPECT_EQ(GetCursorPos().y, 45);
}

// A window larger than its picture (full screen on a desktop that could
// not switch to the game's size) shows the picture scaled to fit, centred
// between bars; the mouse's positions are the picture's pixels, positions
// on the bars the nearest pixel at its edge, and a warp to a pixel goes
// to its centre in the window.
TEST_F(MessagesTest, MousePositionsInAScaledPictureArePicturePixels) {
  // In 800 x 480 the picture keeps its size between bars of 80, so window x 719 is pixel 639,
  // while 790 would be 710 and is held at 639. At twice the size, 3 and 5 halve to 1 and 2,
  // rounded down. With window and picture equal there are no bars and nothing is held, so -5 stays
  // -5.
  struct Case {
    const char* what;
    int32_t windowWidth, windowHeight;  // the picture is 640 x 480
    Point at, pixel;
  } cases[] = {
      {"bars at the sides: the picture's left edge", 800, 480, {80, 0}, {0, 0}},
      {"bars at the sides: its last pixel", 800, 480, {719, 479}, {639, 479}},
      {"the left bar", 800, 480, {40, 100}, {0, 100}},
      {"the right bar", 800, 480, {790, 10}, {639, 10}},
      {"bars above and below: the top bar", 640, 600, {320, 10}, {320, 0}},
      {"bars above and below: the first row", 640, 600, {320, 60}, {320, 0}},
      {"twice the size", 1280, 960, {3, 5}, {1, 2}},
      {"twice the size, the last pixel", 1280, 960, {1279, 959}, {639, 479}},
      {"the picture's size: positions outside stay", 640, 480, {-5, 700}, {-5, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowHandle w = CreateGameWindow("scaled", c.windowWidth, c.windowHeight, true,
                                            RecordingProc);
    ASSERT_NE(w, 0u);
    // Must come before Drain, because positions are converted when events are translated, not when
    // they are pushed.
    SetWindowPicture(w, 640, 480);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = w;
    m.motion.x = c.at.x;
    m.motion.y = c.at.y;
    Push(m);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = w;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.clicks = 1;
    b.button.x = c.at.x;
    b.button.y = c.at.y;
    Push(b);
    const std::vector<Message> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(GetCursorPos().x, c.pixel.x);
    EXPECT_EQ(GetCursorPos().y, c.pixel.y);
    // The motion's message comes first, so the click is the second. Both sides are masked because
    // the message holds 16 bits per coordinate: -5 reads back as 65531.
    EXPECT_EQ(got[1].lParam & 0xFFFF, c.pixel.x & 0xFFFF) << "the click's x";
    EXPECT_EQ(got[1].lParam >> 16 & 0xFFFF, c.pixel.y & 0xFFFF) << "the click's y";
    DestroyGameWindow(w);
  }
}

TEST_F(MessagesTest, EveryPixelOfAScaledPictureComesBackFromItsPlaceInTheWindow) {
  // 1024 x 768 on a 1920 x 1080 desktop: 1440 x 1080 between two bars of
  // 240, a scale of 1.40625.
  const WindowHandle w = CreateGameWindow("scaled", 1920, 1080, true, RecordingProc);
  ASSERT_NE(w, 0u);
  SetWindowPicture(w, 1024, 768);
  // A warp aims at the centre of a pixel: 0.5 x 1.40625 is 0.70, so pixel 0 lands on 240 + 0, and
  // 1023.5 x 1.40625 is 1439.3, so pixel 1023 lands on 240 + 1439 = 1679.
  EXPECT_EQ(PictureToWindow(w, Point{0, 0}).x, 240);
  EXPECT_EQ(PictureToWindow(w, Point{0, 0}).y, 0);
  EXPECT_EQ(PictureToWindow(w, Point{1023, 767}).x, 1679);
  EXPECT_EQ(PictureToWindow(w, Point{1023, 767}).y, 1079);
  int wrong = 0;
  for (int32_t x = 0; x < 1024; ++x) {
    // The diagonal x * 3 / 4 runs from 0 to 767, so this single pass visits each column and each
    // row. Misses are counted so that a bad mapping gives one failure, not a thousand.
    const Point back = WindowToPicture(w, PictureToWindow(w, Point{x, x * 3 / 4}));
    wrong += back.x != x || back.y != x * 3 / 4 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  DestroyGameWindow(w);
  const Point unknown = WindowToPicture(w, Point{1500, 20});
  EXPECT_EQ(unknown.x, 1500) << "a window that is gone maps nothing";
}

TEST(FitPicture, ThePictureFillsTheAreaWithItsAspectKeptAndCentred) {
  // The tighter side sets the scale and the rest is split into two bars. For 1024 x 768 in 1920 x
  // 1080, the height allows 1.40625, giving a width of 1440 and (1920 - 1440) / 2 = 240. For 1600
  // x 600 in 1024 x 768, the width allows 0.64, giving a height of 384 and a bar of 192. A picture
  // with a zero or negative side takes the whole area.
  struct Case {
    int32_t areaWidth, areaHeight, width, height;
    PictureRect place;
  } cases[] = {
      {1920, 1080, 1024, 768, {240, 0, 1440, 1080}},
      {1280, 1024, 1024, 768, {0, 32, 1280, 960}},
      {1024, 768, 1024, 768, {0, 0, 1024, 768}},
      {800, 600, 1024, 768, {0, 0, 800, 600}},
      {1366, 768, 1024, 768, {171, 0, 1024, 768}},
      {2560, 1440, 640, 480, {320, 0, 1920, 1440}},
      {1024, 768, 1600, 600, {0, 192, 1024, 384}},
      {1024, 768, 0, 768, {0, 0, 1024, 768}},
      {1024, 768, 1024, -1, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) {
    const PictureRect got = FitPicture(c.areaWidth, c.areaHeight, c.width, c.height);
    EXPECT_EQ(got.x, c.place.x) << c.width << "x" << c.height << " in " << c.areaWidth << "x"
                                << c.areaHeight;
    EXPECT_EQ(got.y, c.place.y) << c.width << "x" << c.height << " in " << c.areaWidth << "x"
                                << c.areaHeight;
    EXPECT_EQ(got.width, c.place.width) << c.width << "x" << c.height;
    EXPECT_EQ(got.height, c.place.height) << c.width << "x" << c.height;
  }
}

TEST_F(MessagesTest, PeekingWithoutRemovingLeavesTheMessage) {
  // Posting goes through SDL, so the first peek fetches and translates the event, and the second
  // finds the message already pending.
  PostMessage(Message{window_, kWmChar, 'q', 0});
  Message m;
  ASSERT_TRUE(PeekMessage(m, false));
  ASSERT_TRUE(PeekMessage(m, true));
  EXPECT_EQ(m.wParam, uintptr_t{'q'});
  EXPECT_FALSE(PeekMessage(m, true)) << "taken now";
}

TEST_F(MessagesTest, PostedMessagesWakeAWaitingGetMessage) {
  // Both posts come from one thread, so their order is fixed, although the waiting side may start
  // before or after them. The notification names no window; the queue fills in the first one with
  // a procedure.
  std::thread poster([] {
    PostMciNotify(7, kMciNotifySuccessful);
    PostQuitMessage(3);
  });
  Message m;
  // The checks up to the join are EXPECTs for a reason: leaving the test early would destroy a
  // thread that is still joinable, which ends the whole program.
  EXPECT_EQ(GetMessage(m), 1);
  EXPECT_EQ(m.message, kMmMciNotify);
  EXPECT_EQ(m.lParam, 7);
  EXPECT_EQ(m.window, window_);
  EXPECT_EQ(GetMessage(m), 0) << "the quit message";
  EXPECT_EQ(m.wParam, 3u);
  poster.join();
}

TEST_F(MessagesTest, HeadlessWarningsGoToStderr) {
  EXPECT_TRUE(IsHeadless());
  testing::internal::CaptureStderr();
  // While headless the box is never attempted, so the text goes straight to stderr; capturing has
  // to start before the call.
  EXPECT_EQ(ShowWarningBox("Q7", "low memory"), kMessageBoxFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q7: low memory\n");
}

TEST(VirtualKeys, SdlKeysMapToVirtualKeyCodes) {
  // Letters and digits keep their upper-case ASCII codes, and left or right modifiers share one
  // code. An unknown key must give 0, the value on which the event translation drops the key.
  struct Case {
    SDL_Keycode sdl;
    uint32_t vk;
  } cases[] = {{SDLK_z, 'Z'},          {SDLK_7, '7'},       {SDLK_F1, 0x70},
               {SDLK_F12, 0x7B},       {SDLK_F13, 0x7C},    {SDLK_KP_0, 0x60},
               {SDLK_KP_9, 0x69},      {SDLK_RETURN, 0x0D}, {SDLK_LSHIFT, 0x10},
               {SDLK_RCTRL, 0x11},     {SDLK_UP, 0x26},     {SDLK_KP_DIVIDE, 0x6F},
               {SDLK_SEMICOLON, 0xBA}, {SDLK_UNKNOWN, 0}};
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromSdl(c.sdl), c.vk) << SDL_GetKeyName(c.sdl);
}

}  // namespace
}  // namespace platform
