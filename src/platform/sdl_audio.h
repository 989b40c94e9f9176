#pragma once
// The real back end of the sound device: an SDL audio stream (stereo,
// signed 16-bit, the device's output rate) whose callback pulls
// `SoundDevice::mix`. Tests never link this; they pull the mixer by hand.

#include <memory>

#include "platform/sound_device.h"

namespace platform {

// Opens the default playback device and starts pulling `device`; the
// device stops the stream when it is destroyed. False (and the device left
// silent) when SDL has no audio device.
bool AttachSdlAudio(SoundDevice& device);

// A device heard through SDL audio, in the shape the sound layer's host
// takes; nullptr when there is no playback device.
std::unique_ptr<SoundDevice> CreateSdlSoundDevice(void* context, bool environmental);

}  // namespace platform
