#pragma once
// The window procedure of the game window, the message pump the frame loop
// calls once per frame, the warning box and the debug text lines: the part
// of the foundation that needs the window and message layer (library
// foundation_window). The directory search is in foundation/find_files.h.
//
// The procedure reaches the input device, the screen, the key ring and the
// movie and music players, all of which live above the foundation, through
// WindowHooks (foundation/window_hooks.h); a hook left null does nothing.

#include <cstdarg>
#include <cstdint>

#include "foundation/window_hooks.h"
#include "platform/window_messages.h"

namespace foundation {

// Replaces the whole table (members may be null).
void SetWindowHooks(const WindowHooks& hooks);
const WindowHooks& GetWindowHooks();

// The game window's procedure. Closing the window ends the program as a
// normal exit through FatalExit(0).
intptr_t MainWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam);

// Polls the input, then handles the waiting messages and returns. While
// the window is inactive (and the input does not ask to run on) it waits
// for messages instead and returns only once the window is active again; a
// quit message while waiting ends the program as a normal exit.
void PumpMessages();

// A warning box captioned with the program name ("DEDIZEV" before the
// configuration exists); on headless runs the text goes to stderr. Its
// result is the message box's, which callers may ignore.
int WarningBox(const char* text);

// Debug text lines: a store of 50 lines of at most 1023 characters. A text
// that does not fit ends the program with exit code 4. Each call paints the
// stored lines that fit into the window (the paintLines hook); each line
// also goes to stderr. Returns the formatted length; a null format only
// repaints.
inline constexpr int kDebugStoreLines = 50;
inline constexpr int kDebugStoreLineBytes = 1024;
inline constexpr int kDebugLineHeight = 13;  // pixels, for the lines that fit
int DebugWindowPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The store as it stands: the lines 0..count (count included).
int DebugLineCount();
const char* DebugLine(int index);
void ResetDebugLinesForTests();

}  // namespace foundation
