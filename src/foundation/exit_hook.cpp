/*
 * Keeps one process-wide handler that FatalExit calls first; a throwing handler unwinds to the
 * caller, while one that returns falls through to std::exit.
 */
#include "foundation/exit_hook.h"

#include <cstdio>
#include <cstdlib>

namespace foundation {
namespace {

ExitHandler handler_ = nullptr;

[[noreturn]] void ThrowExit(int code) { throw ExitRequested{code}; }

}  // namespace

void SetExitHandler(ExitHandler handler) { handler_ = handler; }

void FatalExit(int code) {
  if (handler_ != nullptr) handler_(code);
  std::fprintf(stderr, "q7: exit code %d\n", code);
  std::exit(0);
}

void InstallThrowingExitHandler() { handler_ = ThrowExit; }

}  // namespace foundation
