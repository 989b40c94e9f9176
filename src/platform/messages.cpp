/*
 * Turns SDL events into window messages and hands them to the procedure set for each window.
 * PeekMessage and GetMessage serve the pending queue first and ask SDL only when it is empty;
 * Translate then adds zero, one or several messages per event. Posted messages take a detour
 * through SDL's own queue as a registered user event, which lets another thread post and wakes a
 * waiting GetMessage. They therefore line up behind whatever SDL already holds.
 */
#include <SDL.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

struct WindowProcEntry {
  WindowHandle window;
  WindowProc proc;
};

// The one message queue of the program (it has one thread and one window).
struct Queue {
  std::deque<Message> pending;
  std::vector<WindowProcEntry> procs;
  Point cursor;
};

Queue queue_;
// Posting may come from any thread; 0 until registered.
std::atomic<uint32_t> postedEventType_{0};

bool EnsureEvents() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0 && SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return false;
  if (postedEventType_.load() == 0) {
    static std::mutex registering;
    std::lock_guard<std::mutex> lock(registering);
    // Looked at again under the lock, so that two threads arriving together do not register two
    // event types.
    if (postedEventType_.load() == 0) {
      uint32_t type = SDL_RegisterEvents(1);
      // SDL answers -1 when it has no event types left; the stored type then stays 0 and the
      // function reports failure.
      if (type != static_cast<uint32_t>(-1)) postedEventType_ = type;
    }
  }
  return postedEventType_.load() != 0;
}

// The window that hears about SDL_QUIT: the first one with a procedure.
WindowHandle GameWindow() { return queue_.procs.empty() ? 0 : queue_.procs.front().window; }

void Add(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  queue_.pending.push_back(Message{window, message, wParam, lParam});
}

// Code points of a UTF-8 text; malformed bytes are skipped.
void AddCharacters(WindowHandle window, const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p;
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0) {
      ++p;
      continue;
    }
    // Keeps only the payload bits of the lead byte. For C3 A9 the mask is 1F, leaving 3, and the
    // next byte makes 3 << 6 | 29 = E9 in hexadecimal.
    if (extra > 0) c &= 0x3Fu >> extra;
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The terminating zero fails this test as well, so a sequence cut short cannot run past the
      // text. The offending byte is not consumed and is tried next as a lead byte.
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = c << 6 | (*p & 0x3F);
      ++p;
    }
    if (ok) Add(window, kWmChar, c, 1);
  }
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      // With a window, quitting is a close request its procedure can act on; without one, a quit
      // message makes GetMessage return 0.
      if (WindowHandle w = GameWindow(); w != 0) {
        Add(w, kWmSysCommand, kScClose, 0);
      } else {
        Add(0, kWmQuit, 0, 0);
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          Add(e.window.windowID, kWmActivate, kWaActive, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          Add(e.window.windowID, kWmActivate, kWaInactive, 0);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          Add(e.window.windowID, kWmSysCommand, kScClose, 0);
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN: {
      uint32_t vk = VirtualKeyFromSdl(e.key.keysym.sym);
      if (vk == 0) break;
      bool system = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == kVkMenu || vk == kVkF10;
      Add(e.key.windowID, system ? kWmSysKeyDown : kWmKeyDown, vk, e.key.repeat ? 0x40000001 : 1);
      // SDL sends text input for printable text, not for these keys, so their character message is
      // made here, with the virtual key code doubling as the character. System keys get none.
      if (!system && (vk == kVkBack || vk == kVkTab || vk == kVkReturn || vk == kVkEscape)) {
        Add(e.key.windowID, kWmChar, vk, 1);
      }
      break;
    }
    case SDL_KEYUP: {
      uint32_t vk = VirtualKeyFromSdl(e.key.keysym.sym);
      if (vk != 0) Add(e.key.windowID, kWmKeyUp, vk, static_cast<intptr_t>(0xC0000001u));
      break;
    }
    case SDL_TEXTINPUT:
      AddCharacters(e.text.windowID, e.text.text);
      break;
    case SDL_MOUSEMOTION:
      // The cursor moves when the event is translated, which can be before the matching message is
      // taken from the queue.
      queue_.cursor = WindowToPicture(e.motion.windowID, Point{e.motion.x, e.motion.y});
      Add(e.motion.windowID, kWmSetCursor, e.motion.windowID,
          kHtClient | static_cast<intptr_t>(kWmMouseMove) << 16);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      const Point p = WindowToPicture(e.button.windowID, Point{e.button.x, e.button.y});
      // Each half is masked to 16 bits so that a negative x cannot spill into y: -5 is stored as
      // FFFB, and a reader has to extend the sign.
      intptr_t at = (p.x & 0xFFFF) | static_cast<intptr_t>(p.y & 0xFFFF) << 16;
      queue_.cursor = p;
      if (e.button.button == SDL_BUTTON_LEFT) {
        Add(e.button.windowID, down ? kWmLButtonDown : kWmLButtonUp, 0, at);
        // The double click follows the ordinary button-down message rather than replacing it, and
        // a third quick click is a plain press again.
        if (down && e.button.clicks == 2) Add(e.button.windowID, kWmLButtonDblClk, 0, at);
      } else if (e.button.button == SDL_BUTTON_RIGHT) {
        Add(e.button.windowID, down ? kWmRButtonDown : kWmRButtonUp, 0, at);
      }
      break;
    }
    default:
      // The type is assigned at run time and so cannot be a case label.
      if (postedEventType_.load() != 0 && e.type == postedEventType_.load()) {
        Add(e.user.windowID, static_cast<uint32_t>(e.user.code),
            reinterpret_cast<uintptr_t>(e.user.data1), reinterpret_cast<intptr_t>(e.user.data2));
      }
      break;
  }
}

// The two parameters travel in the event's pointer fields as plain numbers and are never
// dereferenced. SDL_PushEvent copies the event, so the local one may go. Nothing is posted if
// events cannot be started.
void Post(const Message& m) {
  if (!EnsureEvents()) return;
  SDL_Event e{};
  e.type = postedEventType_.load();
  e.user.windowID = m.window;
  e.user.code = static_cast<int32_t>(m.message);
  e.user.data1 = reinterpret_cast<void*>(m.wParam);
  e.user.data2 = reinterpret_cast<void*>(m.lParam);
  SDL_PushEvent(&e);
}

// The pending queue must not be empty; both callers make sure of that.
bool Take(Message& out, bool remove) {
  out = queue_.pending.front();
  if (remove) queue_.pending.pop_front();
  return true;
}

}  // namespace

bool PeekMessage(Message& out, bool remove) {
  if (!queue_.pending.empty()) return Take(out, remove);
  if (!EnsureEvents()) return false;
  // Events that translate to nothing do not end the polling loop; it stops at the first one that
  // yields a message and leaves the rest with SDL.
  SDL_Event e;
  while (queue_.pending.empty() && SDL_PollEvent(&e) != 0) Translate(e);
  if (queue_.pending.empty()) return false;
  return Take(out, remove);
}

// Gives 1 for a message, 0 for the quit message and -1 on failure, so a loop that only tests for
// nonzero would carry on after an error.
int GetMessage(Message& out) {
  if (queue_.pending.empty()) {
    if (!EnsureEvents()) return -1;
    SDL_Event e;
    while (queue_.pending.empty()) {
      if (SDL_WaitEvent(&e) == 0) return -1;
      Translate(e);
    }
  }
  Take(out, true);
  return out.message == kWmQuit ? 0 : 1;
}

intptr_t DispatchMessage(const Message& m) {
  for (const auto& entry : queue_.procs) {
    // Returning straight from the loop lets a procedure change the list of procedures without
    // upsetting the iteration.
    if (entry.window == m.window) return entry.proc(m.window, m.message, m.wParam, m.lParam);
  }
  return 0;
}

intptr_t DefWindowProc(WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

void PostMessage(const Message& message) { Post(message); }

void PostQuitMessage(int exitCode) {
  Post(Message{0, kWmQuit, static_cast<uintptr_t>(exitCode), 0});
}

void PostMciNotify(uint32_t deviceId, uintptr_t flags) {
  Post(Message{GameWindow(), kMmMciNotify, flags, static_cast<intptr_t>(deviceId)});
}

// A null procedure removes the entry. Replacing one keeps its place, which matters because
// GameWindow picks the first entry.
void SetWindowProc(WindowHandle window, WindowProc proc) {
  for (auto it = queue_.procs.begin(); it != queue_.procs.end(); ++it) {
    if (it->window == window) {
      if (proc == nullptr) {
        queue_.procs.erase(it);
      } else {
        it->proc = proc;
      }
      return;
    }
  }
  if (proc != nullptr) queue_.procs.push_back({window, proc});
}

Point GetCursorPos() { return queue_.cursor; }

void SetCursorPos(WindowHandle window, int32_t x, int32_t y) {
  // Stored at once in picture pixels, so GetCursorPos is right without waiting for a motion event
  // from the warp.
  queue_.cursor = Point{x, y};
  const Point to = PictureToWindow(window, Point{x, y});
  if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_WarpMouseInWindow(w, to.x, to.y);
}

void ShowCursor(bool show) {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void ResetMessageQueueForTests() {
  // Clears messages, procedures and cursor, but keeps the registered event type, which lives
  // outside the queue.
  queue_ = Queue{};
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace platform
