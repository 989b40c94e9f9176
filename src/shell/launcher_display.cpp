/*
 * Fills the launcher's adapter list and mode selection services from a Direct3D video device,
 * copying its adapters into the plain records the dialogs read.
 */
#include "shell/launcher_display.h"

#include <cstring>

#include "devices/video_modes.h"

namespace shell {

namespace {

DisplayModeInfo ModeInfo(const devices::VideoModeEntry& m) {
  DisplayModeInfo info;
  info.width = static_cast<int32_t>(m.width);
  info.height = static_cast<int32_t>(m.height);
  info.format = m.format;
  info.bits = devices::FormatBits(m.format);
  info.formatName = devices::FormatName(m.format);
  return info;
}

}  // namespace

std::vector<DisplayAdapterInfo> AdapterListFromVideo(const devices::VideoDevice& video) {
  std::vector<DisplayAdapterInfo> list;
  for (const devices::VideoAdapter& a : video.adapters) {
    DisplayAdapterInfo info;
    // The description is a fixed-size array, so strnlen stops at its end even when no terminating
    // zero is found.
    info.description.assign(a.identifier.description,
                            strnlen(a.identifier.description, sizeof a.identifier.description));
    for (const devices::VideoModeEntry& m : a.windowSizes) info.windowModes.push_back(ModeInfo(m));
    for (const devices::VideoModeEntry& m : a.modes) info.fullscreenModes.push_back(ModeInfo(m));
    list.push_back(std::move(info));
  }
  return list;
}

// Both callbacks hold the device by reference, so it must outlive the services stored in the
// state.
void UseVideoDevice(LauncherState& state, devices::VideoDevice& video) {
  state.services.adapters = [&video] {
    // Direct3D is started on first use, by whichever callback runs first; while the list stays
    // empty, each later call tries again.
    if (video.adapters.empty()) devices::InitDirect3D(video);
    return AdapterListFromVideo(video);
  };
  state.services.selectAdapterAndMode = [&video](foundation::GeneralConfig& config,
                                                 foundation::DeviceSettings& device) {
    if (video.adapters.empty()) devices::InitDirect3D(video);
    return devices::SelectAdapterAndMode(video, config, device) != 0;
  };
}

}  // namespace shell
