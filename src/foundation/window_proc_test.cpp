/*
 * Checks the window procedure, the message pump, the warning box and the debug line store against
 * SDL's dummy video driver. Recording hooks take the place of the input device, screen, key ring,
 * movies and music, and note their calls in one shared record that the tests read back. A test
 * either calls the procedure directly or pushes SDL events, which reach it as messages once the
 * queue is drained or pumped. The application record, queue, hooks and debug store are
 * process-wide, so the fixture sets them up afresh before each test.
 */
#include "foundation/window_proc.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/window_state.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"

namespace foundation {
namespace {

using namespace platform;

// What the hooks saw.
struct Seen {
  // The input hook hands out a pointer to this member, so a test can preset the device state and
  // read back what the procedure wrote.
  MessageInput input;
  // False makes the input hook return null, as if there were no input device.
  bool hasInput = true;
  ScreenView screen;
  bool hasScreen = true;
  // One entry per call, in order: 1 gives the input up, 0 takes it back.
  std::vector<int> acquires;
  int polls = 0;
  int interrupts = 0;
  std::vector<std::pair<uint32_t, uint8_t>> keys;
  std::vector<uint32_t> music;
  std::vector<std::string> painted;  // the lines of the last paint
  int lineHeight = 0;
};
// The hook lambdas capture nothing, so they reach their record through this global.
Seen seen_;
// Keys handled, for a thread that waits on the pump (seen_ is the main
// thread's).
std::atomic<int> keysHandled_{0};

// The entries are positional: their order must follow the members of WindowHooks.
const WindowHooks kRecordingHooks = {
    [] { return seen_.hasInput ? &seen_.input : nullptr; },
    [](ScreenView& v) {
      // The view is filled in even when the result says there is no screen.
      v = seen_.screen;
      return seen_.hasScreen;
    },
    [](int deactivate) { seen_.acquires.push_back(deactivate); },
    [] { ++seen_.polls; },
    [] { ++seen_.interrupts; },
    [](uint32_t value, uint8_t flag) {
      seen_.keys.emplace_back(value, flag);
      // Raised after the entry is stored, so a thread that sees the new count knows the key has
      // been recorded.
      ++keysHandled_;
    },
    [](uint32_t id) { seen_.music.push_back(id); },
    [](const char* const* lines, int count, int lineHeight) {
      // Copies the texts, so later changes to the debug store do not alter what was painted; a
      // count of 0 leaves the list empty.
      seen_.painted.assign(lines, lines + count);
      seen_.lineHeight = lineHeight;
    },
};

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before VideoInit, because SDL picks its video driver when video starts.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(VideoInit());
    ResetMessageQueueForTests();
    ResetAppState();
    ResetSubsystemsForTests();
    ResetDebugLinesForTests();
    // Turns a program exit into an ExitRequested exception, which ExitCodeOf catches; without it
    // an exit would end the test run.
    InstallThrowingExitHandler();
    seen_ = Seen{};
    keysHandled_ = 0;
    // The same size as the window below, so the centre is (320, 240); flags of 0 mean a full
    // screen, not a windowed display.
    seen_.screen = ScreenView{true, 640, 480, 0};
    SetWindowHooks(kRecordingHooks);
    window_ = CreateGameWindow("test", 640, 480, true, MainWindowProc);
    ASSERT_NE(window_, 0u);
    AppState().mainWindow = window_;
    AppState().active = 1;
    // Creating the window may queue events of its own. They are handled here and the acquire calls
    // they caused are dropped, so a test sees only its own.
    Drain();
    seen_.acquires.clear();
  }
  void TearDown() override {
    DestroyGameWindow(window_);
    ResetMessageQueueForTests();
    SetWindowHooks(WindowHooks{});
    SetExitHandler(nullptr);
  }

  // Handles what is queued without PumpMessages: the input is not polled, and an inactive window
  // does not make it wait.
  void Drain() {
    Message m;
    while (PeekMessage(m, true)) DispatchMessage(m);
  }
  // Skips SDL and the queue, so that the procedure's result can be checked.
  intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return MainWindowProc(window_, message, wParam, lParam);
  }
  // Only queues the event; the procedure sees it at the next Drain or pump. The window handle
  // serves as SDL's window id.
  void PushFocus(bool gained) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
  }
  void PushMotion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  }
  // Returns the exit code, or -1 when the action returned without ending the program. A plain
  // function pointer takes PumpMessages itself, but lambdas passed here must capture nothing.
  int ExitCodeOf(void (*action)()) {
    try {
      action();
    } catch (const ExitRequested& e) {
      return e.code;
    }
    return -1;
  }

  WindowHandle window_ = 0;
};

// Only losing focus interrupts the movies, so that count stays at 1 when focus returns.
TEST_F(WindowProcTest, FocusEventsDriveInputMoviesAndTheActiveFlags) {
  PushFocus(false);
  Drain();
  EXPECT_EQ(seen_.acquires, std::vector<int>{1}) << "losing focus unacquires";
  EXPECT_EQ(seen_.interrupts, 1) << "and interrupts the movies";
  EXPECT_EQ(AppState().active, 0);
  EXPECT_EQ(seen_.input.active, 0);
  PushFocus(true);
  Drain();
  EXPECT_EQ(seen_.acquires, (std::vector<int>{1, 0}));
  EXPECT_EQ(seen_.interrupts, 1);
  EXPECT_EQ(AppState().active, 1);
  EXPECT_EQ(seen_.input.active, 1);
  // The last acquire entry was 0, so a 1 at the back can only come from this message.
  EXPECT_EQ(Send(kWmActivateApp, 0), 0);
  EXPECT_EQ(seen_.acquires.back(), 1) << "the application losing activation";
}

// The active flag must follow the window even when the input hook returns null.
TEST_F(WindowProcTest, ActivationWithoutAnInputDeviceStillTracksTheWindow) {
  seen_.hasInput = false;
  Send(kWmActivate, kWaInactive);
  EXPECT_EQ(AppState().active, 0);
  Send(kWmActivate, kWaActive);
  EXPECT_EQ(AppState().active, 1);
}

// SetUp left the window active, a state in which a bare quit message is dropped; closing must
// still end the program.
TEST_F(WindowProcTest, ClosingTheWindowEndsTheProgramNormallyEvenWhileActive) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  EXPECT_EQ(ExitCodeOf(PumpMessages), 0);
}

TEST_F(WindowProcTest, AQuitMessageWhileActiveIsDropped) {
  PostQuitMessage(0);
  EXPECT_EQ(ExitCodeOf(PumpMessages), -1) << "the pump returns; nothing ends";
  EXPECT_EQ(seen_.polls, 1) << "the input is polled once per pump";
}

TEST_F(WindowProcTest, SystemCommandsAreSwallowed) {
  // The last value is a key menu command with its low four bits set, which must be swallowed like
  // the plain one.
  for (uintptr_t command : {kScSize, kScMove, kScMaximize, kScKeyMenu, kScScreenSave,
                            kScMonitorPower, kScKeyMenu | 0x0F}) {
    EXPECT_EQ(Send(kWmSysCommand, command), 1) << std::hex << command;
  }
  EXPECT_EQ(Send(kWmNcHitTest), kHtClient);
}

// Letters, digits, keypad keys, backspace and space arrive again as characters, so their key-down
// stays out of the ring to avoid a double entry. Other keys enter with flag 1, characters with
// flag 0.
TEST_F(WindowProcTest, KeysGoToTheKeyRingUnlessTheyComeAgainAsCharacters) {
  struct Case {
    uint32_t message;
    uintptr_t code;
    bool ring;
    uint8_t flag;
  } cases[] = {
      {kWmKeyDown, 'A', false, 0},        {kWmKeyDown, '0', false, 0},
      {kWmKeyDown, kVkNumpad0, false, 0}, {kWmKeyDown, kVkDivide, false, 0},
      {kWmKeyDown, kVkBack, false, 0},    {kWmKeyDown, kVkSpace, false, 0},
      {kWmKeyDown, kVkLeft, true, 1},     {kWmKeyDown, kVkReturn, true, 1},
      {kWmKeyDown, kVkF1, true, 1},       {kWmChar, 'a', true, 0},
      {kWmSysChar, 'b', true, 0},         {kWmChar, 0x20AC, true, 0},
  };
  for (const Case& c : cases) {
    seen_.keys.clear();
    // Cleared for each case, so a 1 left by an earlier key-down cannot pass for one set by a
    // character.
    seen_.input.keyHit = 0;
    EXPECT_EQ(Send(c.message, c.code), 0);
    if (c.ring) {
      ASSERT_EQ(seen_.keys.size(), 1u) << std::hex << c.code;
      EXPECT_EQ(seen_.keys[0].first, c.code);
      EXPECT_EQ(seen_.keys[0].second, c.flag) << std::hex << c.code;
    } else {
      EXPECT_TRUE(seen_.keys.empty()) << std::hex << c.code << " is left to the character";
    }
    // A key-down counts as a hit even when the ring does not get it.
    EXPECT_EQ(seen_.input.keyHit, c.message == kWmKeyDown ? 1 : 0) << std::hex << c.code;
  }
}

TEST_F(WindowProcTest, TranslatedKeyEventsReachTheKeyRing) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window_;
  e.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&e);
  // SDL_PushEvent has copied the first event, so the union can be reused; its text overlaps the
  // key fields.
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window_;
  std::strcpy(e.text.text, "q");
  SDL_PushEvent(&e);
  PumpMessages();
  EXPECT_EQ(seen_.keys, (std::vector<std::pair<uint32_t, uint8_t>>{{0x1B, 1}, {27, 0}, {'q', 0}}))
      << "Escape as a key and as its character, then the typed q";
}

TEST_F(WindowProcTest, DirectInputDevicesTakeTheirMessagesAway) {
  seen_.input.directInput = true;
  seen_.input.keyboardDevice = true;
  seen_.input.mouseDevice = true;
  Send(kWmKeyDown, kVkLeft);
  Send(kWmChar, 'a');
  Send(kWmLButtonDown);
  Send(kWmRButtonDown);
  EXPECT_EQ(Send(kWmSetCursor), 0) << "left to the default procedure";
  EXPECT_TRUE(seen_.keys.empty());
  EXPECT_EQ(seen_.input.keyHit, 0);
  EXPECT_EQ(seen_.input.leftClick, 0);
  EXPECT_EQ(seen_.input.rightHeld, 0);

  seen_.input.mouseDevice = false;  // keyboard only
  Send(kWmLButtonDown);
  // The keyboard device is still present, so characters stay ignored while the mouse messages
  // count again.
  Send(kWmChar, 'a');
  EXPECT_EQ(seen_.input.leftHeld, 1) << "the mouse comes through messages again";
  EXPECT_TRUE(seen_.keys.empty());
}

TEST_F(WindowProcTest, MouseButtonsSetClickAndHeld) {
  Send(kWmLButtonDown);
  EXPECT_EQ(seen_.input.leftClick, 1);
  EXPECT_EQ(seen_.input.leftHeld, 1);
  Send(kWmLButtonUp);
  EXPECT_EQ(seen_.input.leftClick, 0);
  EXPECT_EQ(seen_.input.leftHeld, 0);
  Send(kWmLButtonDblClk);
  EXPECT_EQ(seen_.input.doubleClick, 1);
  Send(kWmRButtonDown);
  EXPECT_EQ(seen_.input.rightClick + seen_.input.rightHeld, 2);
  Send(kWmRButtonUp);
  EXPECT_EQ(seen_.input.rightClick + seen_.input.rightHeld, 0);
}

// Each case after the first breaks a single condition, which shows that each one is needed on its
// own.
TEST_F(WindowProcTest, NonClientButtonsCountOnlyInAnActiveFullScreen) {
  struct Case {
    const char* what;
    int windowActive;
    int inputActive;
    bool screen;
    uint32_t screenFlags;
    bool counts;
  } cases[] = {
      {"active full screen", 1, 1, true, 0, true},
      {"windowed display", 1, 1, true, kScreenWindowed, false},
      {"window inactive", 0, 1, true, 0, false},
      {"input not acquired", 1, 0, true, 0, false},
      {"no screen", 1, 1, false, 0, false},
  };
  for (const Case& c : cases) {
    AppState().active = c.windowActive;
    seen_.input.active = c.inputActive;
    seen_.hasScreen = c.screen;
    seen_.screen.flags = c.screenFlags;
    seen_.input.leftHeld = 0;
    seen_.input.rightHeld = 0;
    Send(kWmNcLButtonDown);
    Send(kWmNcRButtonDown);
    EXPECT_EQ(seen_.input.leftHeld, c.counts ? 1 : 0) << c.what;
    EXPECT_EQ(seen_.input.rightHeld, c.counts ? 1 : 0) << c.what;
  }
}

// With the input not acquired the cursor takes the pointer's position, and the deltas are the way
// it moved: 100 - 10 = 90 and 50 - 20 = 30. Positions outside are clamped, 5000 to 640 and -40 to
// 0.
TEST_F(WindowProcTest, AbsoluteCursorFollowsThePointerWithinTheScreen) {
  seen_.input.active = 0;
  seen_.input.cursorX = 10;
  seen_.input.cursorY = 20;
  PushMotion(100, 50);
  Drain();
  EXPECT_EQ(seen_.input.cursorX, 100);
  EXPECT_EQ(seen_.input.cursorY, 50);
  EXPECT_EQ(seen_.input.dx, 90);
  EXPECT_EQ(seen_.input.dy, 30);
  EXPECT_EQ(seen_.input.previousX, 10);
  PushMotion(5000, -40);
  Drain();
  EXPECT_EQ(seen_.input.cursorX, 640) << "the width itself is allowed";
  EXPECT_EQ(seen_.input.cursorY, 0);
}

// With the input acquired, motion counts from the window's centre. Already the first pass would
// lead outside, to 600 + 100 = 700 and 10 - 30 = -20, so both edges are tested at once.
TEST_F(WindowProcTest, RelativeCursorNeverLeavesTheScreen) {
  seen_.input.active = 1;
  seen_.input.cursorX = 600;
  seen_.input.cursorY = 10;
  for (int i = 0; i < 5; ++i) {
    PushMotion(320 + 100, 240 - 30);  // 100 right, 30 up from the centre
    Drain();
    EXPECT_GE(seen_.input.cursorX, 0);
    EXPECT_LE(seen_.input.cursorX, 640) << "pass " << i;
    EXPECT_GE(seen_.input.cursorY, 0) << "pass " << i;
  }
  EXPECT_EQ(seen_.input.cursorX, 640);
  EXPECT_EQ(seen_.input.cursorY, 0);
  EXPECT_EQ(GetCursorPos().x, 320) << "the pointer is put back at the centre";
  EXPECT_EQ(GetCursorPos().y, 240);
}

TEST_F(WindowProcTest, CursorStandsStillWithoutAScreenOrWhileInactive) {
  seen_.hasScreen = false;
  PushMotion(100, 100);
  Drain();
  EXPECT_EQ(seen_.input.cursorX, 0);
  // The screen is back, so only the inactive window can hold the cursor now.
  seen_.hasScreen = true;
  AppState().active = 0;
  PushMotion(100, 100);
  Drain();
  EXPECT_EQ(seen_.input.cursorX, 0);
}

TEST_F(WindowProcTest, MessagesForOtherWindowsAreLeftAlone) {
  EXPECT_EQ(MainWindowProc(window_ + 100, kWmActivate, kWaInactive, 0), 0);
  EXPECT_EQ(AppState().active, 1);
  EXPECT_TRUE(seen_.acquires.empty());
}

// Both the device id and the result code must match: 6 belongs to no open player, and code 4 is
// not success.
TEST_F(WindowProcTest, MusicNotificationsNeedAMatchingDevice) {
  AppState().cdDevice = 5;
  AppState().midiDevice = 9;
  PostMciNotify(5, kMciNotifySuccessful);
  PostMciNotify(9, kMciNotifySuccessful);
  PostMciNotify(6, kMciNotifySuccessful);
  PostMciNotify(5, 4);  // aborted, not finished
  Drain();
  EXPECT_EQ(seen_.music, (std::vector<uint32_t>{5, 9}));
}

// The other thread sends focus back only after the pump has handled the
// key that came first, so a pump that does not wait has already returned
// without focus (or is still short of the key) when focus comes back.
// What the pump saw is read as it returns, before the thread is joined.
TEST_F(WindowProcTest, ThePumpWaitsWhileInactiveAndReturnsWhenFocusReturns) {
  AppState().active = 0;
  std::atomic<bool> focusSent{false};
  std::thread other([&] {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_;
    std::strcpy(e.text.text, "x");
    SDL_PushEvent(&e);
    while (keysHandled_.load() == 0) std::this_thread::yield();
    // Set before focus is sent; the other way round, the pump could return on the focus event
    // while the flag was still false.
    focusSent = true;
    PushFocus(true);
  });
  PumpMessages();
  const bool focusBack = focusSent.load();
  const int activeOnReturn = AppState().active;
  const auto keysOnReturn = seen_.keys;
  // A pump that returned early left the key, which the thread waits for.
  while (!focusSent.load()) {
    Drain();
    std::this_thread::yield();
  }
  other.join();
  EXPECT_TRUE(focusBack) << "the pump returned only after focus came back";
  EXPECT_EQ(activeOnReturn, 1) << "the pump returned active";
  EXPECT_EQ(keysOnReturn, (std::vector<std::pair<uint32_t, uint8_t>>{{'x', 0}}))
      << "messages that came while waiting were handled";
}

// The same message that is dropped while the window is active must end the wait here.
TEST_F(WindowProcTest, AQuitMessageWhileWaitingEndsTheProgram) {
  AppState().active = 0;
  PostQuitMessage(0);
  EXPECT_EQ(ExitCodeOf(PumpMessages), 0);
}

// Nothing else would wake the pump, so if the flag were ignored this test would hang rather than
// fail.
TEST_F(WindowProcTest, InputThatRunsWhileInactiveKeepsThePumpFromWaiting) {
  AppState().active = 0;
  seen_.input.flags = kInputRunWhileInactive;
  PumpMessages();  // returns at once with an empty queue
  EXPECT_EQ(AppState().active, 0);
}

TEST_F(WindowProcTest, WarningBoxCaptionIsTheProgramName) {
  testing::internal::CaptureStderr();
  WarningBox("first");
  GeneralConfig config;
  config.description = &kGameDescription;
  Subsystems().slots[kSlotGeneralConfig] = &config;
  WarningBox("second");
  // The configuration lives on this stack frame, so its pointer must leave the slot before the
  // test returns.
  ResetSubsystemsForTests();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEDIZEV: first\nQ7: second\n");
}

// The window has room for 1080 / 13 = 83 lines, so the store's 50 are the limit. The first two
// lines stay in place and the rest scroll, with the newest in slot 49. The count is the index of
// the last line, hence 49.
TEST_F(WindowProcTest, DebugLinesStayInTheirStore) {
  AppState().clientRect = Rect{0, 0, 1920, 1080};  // 83 lines would fit
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(DebugWindowPrint("line %d", i), i < 10 ? 6 : 7);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(DebugLineCount(), 49) << "never past the store's last line";
  EXPECT_STREQ(DebugLine(0), "line 0");
  EXPECT_STREQ(DebugLine(1), "line 1");
  EXPECT_STREQ(DebugLine(49), "line 99") << "the newest line is visible";
  EXPECT_STREQ(DebugLine(48), "line 98");
  EXPECT_EQ(DebugWindowPrint(nullptr), 0);
}

TEST_F(WindowProcTest, ASmallWindowScrollsBelowTheFixedLines) {
  AppState().clientRect = Rect{0, 0, 100, 5 * kDebugLineHeight};  // 5 lines fit
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; ++i) DebugWindowPrint("%d", i);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(DebugLineCount(), 4);
  const std::vector<std::string> expected = {"0", "1", "5", "6", "7"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(DebugLine(i), expected[i]) << "line " << i;
  EXPECT_EQ(seen_.painted, expected) << "the window shows every line that fits";
  EXPECT_EQ(seen_.lineHeight, kDebugLineHeight);
}

TEST_F(WindowProcTest, EachDebugLineIsPaintedWithTheOnesBefore) {
  // 2 * 13 + 5 = 31 pixels hold two whole lines, so the third text replaces the second in the last
  // slot.
  AppState().clientRect = Rect{0, 0, 100, 2 * kDebugLineHeight + 5};  // two whole lines
  testing::internal::CaptureStderr();
  DebugWindowPrint("first");
  EXPECT_EQ(seen_.painted, std::vector<std::string>{"first"});
  DebugWindowPrint("second");
  DebugWindowPrint("third");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen_.painted, (std::vector<std::string>{"first", "third"}));
  seen_.painted.clear();
  DebugWindowPrint(nullptr);
  EXPECT_EQ(seen_.painted, (std::vector<std::string>{"first", "third"})) << "a repaint";
  AppState().clientRect = Rect{0, 0, 100, kDebugLineHeight - 1};
  DebugWindowPrint(nullptr);
  // The list held two lines before, so finding it empty shows that the hook was called with none.
  EXPECT_TRUE(seen_.painted.empty()) << "no whole line fits";
}

// 1023 characters and the NUL byte fill a line's 1024 bytes exactly; 1024 characters are the
// shortest text that does not fit.
TEST_F(WindowProcTest, OverlongDebugLinesEndTheProgramWithoutOverrun) {
  const std::string fits(1023, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(DebugWindowPrint("%s", fits.c_str()), 1023);
  testing::internal::GetCapturedStderr();
  // Static, so that the lambdas can use it without a capture.
  static std::string tooLong;
  tooLong.assign(2000, 'y');
  EXPECT_EQ(ExitCodeOf([] { DebugWindowPrint("%s", tooLong.c_str()); }), 4);
  tooLong.assign(1024, 'y');
  EXPECT_EQ(ExitCodeOf([] { DebugWindowPrint("%s", tooLong.c_str()); }), 4);
}

}  // namespace
}  // namespace foundation
