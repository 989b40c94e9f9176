/*
 * Turns window messages into input fields, key writes and hook calls, pumps the message queue, and
 * keeps a store of debug lines that is painted into the window. MainWindowProc deals with
 * activation, system commands and music notices, and passes the rest to InputMessage, which falls
 * back to DefWindowProc. The active flag in AppState ties the parts together: activation messages
 * set it, and PumpMessages blocks while it is 0 unless the input flags say otherwise. Each hook is
 * tested for null before its call, so the code also runs before SetWindowHooks.
 */
#include "foundation/window_proc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/window_state.h"
#include "platform/message_box.h"
#include "platform/perf_counter.h"

namespace foundation {
namespace {

using namespace platform;

WindowHooks hooks_{};

struct DebugStore {
  char lines[kDebugStoreLines][kDebugStoreLineBytes];
  int count;
  bool stalled;  // the count did not grow at the last print
};
DebugStore debug_{};

// The input record the procedure works on: the device's, or a scratch one
// so that writes without an input device go nowhere.
MessageInput& Input(MessageInput& scratch) {
  MessageInput* input = hooks_.input != nullptr ? hooks_.input() : nullptr;
  if (input != nullptr) return *input;
  // A default record also reports no devices, so InputMessage then handles both keys and mouse.
  scratch = MessageInput{};
  return scratch;
}

bool Screen(ScreenView& view) { return hooks_.screen != nullptr && hooks_.screen(view); }

void Acquire(int deactivate) {
  if (hooks_.inputAcquire != nullptr) hooks_.inputAcquire(deactivate);
}

void WriteKey(uint32_t value, uint8_t keyFlag) {
  if (hooks_.keyRingWrite != nullptr) hooks_.keyRingWrite(value, keyFlag);
}

int32_t Clamp(int64_t v, int32_t high) {
  // A negative high counts as 0, because std::clamp needs a lower bound no greater than the upper.
  // The upper end is inclusive: with a width of 640, 700 becomes 640.
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::max<int32_t>(high, 0)));
}

// Updates the cursor fields from the pointer position, as a relative or an absolute reading
// depending on in.active. Without a video bitmap, or while the window is inactive, the record
// stays as it was.
void TrackCursor(MessageInput& in) {
  ScreenView screen;
  WindowState& ws = AppState();
  if (!Screen(screen) || !screen.hasVideoBitmap || ws.active == 0) return;
  if (const GeneralConfig* config = Config()) in.mouseTime = config->clock.gameClock;
  const Point at = GetCursorPos();
  const int32_t halfW = screen.width / 2;
  const int32_t halfH = screen.height / 2;
  in.previousX = in.cursorX;
  in.previousY = in.cursorY;
  int64_t x, y;
  if (in.active != 0) {
    // Relative: the cursor is kept at the centre, so every report is a
    // movement away from it.
    in.dx = at.x - halfW;
    in.dy = at.y - halfH;
    x = int64_t{in.cursorX} + in.dx;
    y = int64_t{in.cursorY} + in.dy;
  } else {
    x = at.x;
    y = at.y;
    in.dx = static_cast<int32_t>(int64_t{at.x} - in.previousX);
    in.dy = static_cast<int32_t>(int64_t{at.y} - in.previousY);
  }
  in.cursorX = Clamp(x, screen.width);
  in.cursorY = Clamp(y, screen.height);
  if (in.active != 0) {
    ShowCursor(false);
    // With a bitmap 640 wide and the pointer at 325, dx is 5 and the cursor moves by 5. Unless the
    // pointer went back to 320, the next report would add the same 5 again.
    if (in.dx != 0 || in.dy != 0) SetCursorPos(ws.mainWindow, halfW, halfH);
  }
}

// The keyboard and mouse messages, handled here only while the input
// device does not read that device itself.
intptr_t InputMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  MessageInput scratch;
  MessageInput& in = Input(scratch);
  const bool keys = !in.directInput || !in.keyboardDevice;
  const bool mouse = !in.directInput || !in.mouseDevice;
  WindowState& ws = AppState();

  // Clicks on the window frame count as ordinary clicks only on an active, acquired full-screen
  // display; otherwise they stay with the system.
  auto nonClient = [&]() {
    ScreenView screen;
    return ws.active != 0 && in.active != 0 && Screen(screen) &&
           (screen.flags & kScreenWindowed) == 0;
  };

  switch (message) {
    case kWmKeyDown:
      if (!keys) break;
      in.keyHit = 1;
      // These keys come again as characters.
      if (wParam == 0x08 || wParam == 0x20 || (wParam >= 0x30 && wParam <= 0x6F)) return 0;
      // Key 0x41 has already returned above and arrives through kWmChar; 0x25 lies outside those
      // ranges and is written here as a virtual key.
      WriteKey(static_cast<uint32_t>(wParam), 1);
      return 0;
    case kWmChar:
    case kWmSysChar:
      if (!keys) break;
      WriteKey(static_cast<uint32_t>(wParam), 0);
      return 0;
    case kWmNcLButtonDown:
    case kWmNcLButtonUp:
    case kWmNcLButtonDblClk:
    case kWmNcRButtonDown:
    case kWmNcRButtonUp:
      if (!mouse || !nonClient()) break;
      // Works because both groups of messages have the same order: kWmNcRButtonDown is three past
      // kWmNcLButtonDown, just as kWmRButtonDown is three past kWmLButtonDown.
      return InputMessage(window, message - kWmNcLButtonDown + kWmLButtonDown, wParam, lParam);
    case kWmLButtonDown:
    case kWmLButtonUp:
      if (!mouse) break;
      in.leftClick = in.leftHeld = message == kWmLButtonDown ? 1 : 0;
      return 0;
    case kWmLButtonDblClk:
      if (!mouse) break;
      in.doubleClick = 1;
      return 0;
    case kWmRButtonDown:
    case kWmRButtonUp:
      if (!mouse) break;
      in.rightClick = in.rightHeld = message == kWmRButtonDown ? 1 : 0;
      return 0;
    case kWmSetCursor:
      if (!mouse) break;
      TrackCursor(in);
      return 1;
    default:
      break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

void SetWindowHooks(const WindowHooks& hooks) { hooks_ = hooks; }
const WindowHooks& GetWindowHooks() { return hooks_; }

intptr_t MainWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  WindowState& ws = AppState();
  // While mainWindow is still 0, messages for any window are handled below, which covers those
  // sent before the handle is recorded.
  if (ws.mainWindow != 0 && window != ws.mainWindow) {
    return DefWindowProc(window, message, wParam, lParam);
  }
  switch (message) {
    case kWmActivate: {
      // The high word carries the minimised state, so it is masked off before the comparison.
      const bool inactive = (wParam & 0xFFFF) == kWaInactive;
      Acquire(inactive ? 1 : 0);
      MessageInput scratch;
      MessageInput& in = Input(scratch);
      if (inactive) {
        in.active = 0;
        ws.active = 0;
        if (hooks_.interruptMovies != nullptr) hooks_.interruptMovies();
      } else {
        in.active = 1;
        ws.active = 1;
      }
      return 0;
    }
    case kWmActivateApp:
      Acquire(wParam == 0 ? 1 : 0);
      return 0;
    case kWmSysCommand:
      // The system uses the low four bits of the command itself, so they are cleared before
      // matching.
      switch (wParam & 0xFFF0) {
        case kScClose:
          FatalExit(kExitNormal);
        case kScSize:
        case kScMove:
        case kScMaximize:
        case kScKeyMenu:
        case kScScreenSave:
        case kScMonitorPower:
          // Returning without DefWindowProc is what suppresses sizing, moving, the key menu, the
          // screen saver and monitor power-down.
          return 1;
        default:
          break;
      }
      break;
    case kWmNcHitTest:
      return kHtClient;
    case kMmMciNotify:
      if (wParam == kMciNotifySuccessful && lParam != 0 &&
          (static_cast<uint32_t>(lParam) == ws.cdDevice ||
           static_cast<uint32_t>(lParam) == ws.midiDevice) &&
          hooks_.musicNotify != nullptr) {
        hooks_.musicNotify(static_cast<uint32_t>(lParam));
      }
      break;
    default:
      break;
  }
  return InputMessage(window, message, wParam, lParam);
}

void PumpMessages() {
  if (hooks_.inputPoll != nullptr) hooks_.inputPoll();
  WindowState& ws = AppState();
  auto runsWhileInactive = [] {
    MessageInput* in = hooks_.input != nullptr ? hooks_.input() : nullptr;
    return in != nullptr && (in->flags & kInputRunWhileInactive) != 0;
  };
  Message m;
  if (ws.active != 0 || runsWhileInactive()) {
    while (PeekMessage(m, true)) {
      if (m.message == kWmQuit) continue;
      TranslateMessage(m);
      DispatchMessage(m);
    }
    return;
  }
  // Inactive: nothing else runs until the window is active again.
  for (;;) {
    const int got = GetMessage(m);
    if (got == 0) FatalExit(kExitNormal);
    if (got < 0) {
      // The queue cannot be waited on; do not spin at full speed.
      SleepMilliseconds(10);
      continue;
    }
    TranslateMessage(m);
    DispatchMessage(m);
    // Dispatching can run MainWindowProc, which sets the flag on activation; until then the loop
    // goes back to waiting.
    if (ws.active == 0) continue;
    while (PeekMessage(m, true)) {
      if (m.message == kWmQuit) FatalExit(kExitNormal);
      TranslateMessage(m);
      DispatchMessage(m);
    }
    // A message drained above may have deactivated the window again, so the flag is tested once
    // more.
    if (ws.active != 0) return;
  }
}

int WarningBox(const char* text) {
  const GeneralConfig* config = Config();
  const char* caption = config != nullptr && config->description != nullptr
                            ? config->description->programName
                            : "DEDIZEV";
  return ShowWarningBox(caption, text);
}

int DebugWindowPrint(const char* format, ...) {
  int length = 0;
  if (format != nullptr) {
    char text[kDebugStoreLineBytes];
    va_list args;
    va_start(args, format);
    length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A line must fit the store with its terminating zero.
    if (length < 0 || length >= kDebugStoreLineBytes) FatalExit(kExitFatalError);
    // Once the store stops growing, the lines below the two fixed top ones
    // scroll up so that the newest text stays visible at the bottom.
    if (debug_.stalled && debug_.count > 2) {
      // The ranges overlap, hence memmove. The test for a count above 2 keeps the length from
      // going negative.
      std::memmove(debug_.lines[2], debug_.lines[3],
                   static_cast<size_t>(debug_.count - 2) * kDebugStoreLineBytes);
    }
    std::memcpy(debug_.lines[debug_.count], text, static_cast<size_t>(length) + 1);
    std::fprintf(stderr, "%s\n", text);
  }
  // The lines that fit the client area decide how far the store grows; it
  // never grows past its last line.
  const Rect& r = AppState().clientRect;
  const int fit = std::max(0, (r.bottom - r.top) / kDebugLineHeight);
  if (hooks_.paintLines != nullptr) {
    const char* shown[kDebugStoreLines];
    // The extra one takes in the line just written, since the count advances only after painting.
    const int count = std::min({debug_.count + 1, fit, kDebugStoreLines});
    for (int i = 0; i < count; ++i) shown[i] = debug_.lines[i];
    hooks_.paintLines(shown, count, kDebugLineHeight);
  }
  if (format != nullptr) {
    const int limit = std::min(fit - 1, kDebugStoreLines - 1);
    // Worked out again at each print, so the store can resume growing when the client area becomes
    // taller.
    debug_.stalled = debug_.count >= limit;
    if (!debug_.stalled) ++debug_.count;
  }
  return length;
}

int DebugLineCount() { return debug_.count; }
const char* DebugLine(int index) {
  return index >= 0 && index < kDebugStoreLines ? debug_.lines[index] : "";
}
void ResetDebugLinesForTests() { debug_ = DebugStore{}; }

}  // namespace foundation
