#pragma once
// The graphics dialog's view of the display's adapters: what the game's
// VideoDevice lists, turned into the launcher's adapter records, and the
// adapter choice the dialog starts from.

#include <vector>

#include "devices/adapters.h"
#include "shell/launcher.h"

namespace shell {

// Every enumerated adapter with its description, full-screen modes and
// window sizes, each mode with its format's bits and name.
std::vector<DisplayAdapterInfo> AdapterListFromVideo(const devices::VideoDevice& video);

// Points the state's adapter services at `video` (which must outlive the
// state's use): the lists enumerate the adapters on first need, and the
// graphics dialog chooses from the settings through SelectAdapterAndMode.
void UseVideoDevice(LauncherState& state, devices::VideoDevice& video);

}  // namespace shell
