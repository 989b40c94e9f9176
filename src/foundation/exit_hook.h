#pragma once
// The foundation cannot reach the game shell's ExitGame, which tears every
// engine down; it calls it through this hook instead. The shell installs
// ExitGame at start-up; tests install the throwing handler so that a fatal
// path can be asserted without ending the test process.

#include <cstdint>

namespace foundation {

// Exit codes used below the shell (texts are the shell's).
inline constexpr int kExitNormal = 0;
inline constexpr int kExitFatalError = 4;
inline constexpr int kExitOutOfMemory = 3;

using ExitHandler = void (*)(int code);

// nullptr restores the default, which prints the code to stderr and ends
// the process with status 0.
void SetExitHandler(ExitHandler handler);

// Hands the code to the installed handler. Never returns: a handler that
// does return is followed by the default behaviour.
[[noreturn]] void FatalExit(int code);

// What the test handler throws.
struct ExitRequested {
  int code;
};

// Installs a handler that throws ExitRequested{code}.
void InstallThrowingExitHandler();

}  // namespace foundation
