/*
 * Keeps one shared WindowState; resetting assigns in place, so references stay valid.
 */
#include "foundation/window_state.h"

namespace foundation {
namespace {

WindowState state_;

}  // namespace

WindowState& AppState() { return state_; }

void ResetAppState() { state_ = WindowState{}; }

}  // namespace foundation
