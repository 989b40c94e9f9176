/*
 * Plays a SoundDevice through SDL: AttachSdlAudio opens a paused stream, gives the device the
 * means to close it, then starts the callback that pulls mixed sound.
 */
#include "platform/sdl_audio.h"

#include <SDL.h>

namespace platform {

namespace {

void Pull(void* userdata, Uint8* stream, int len) {
  auto* device = static_cast<SoundDevice*>(userdata);
  // A stereo frame of 16-bit samples is 4 bytes, so a 4096-byte request asks for 1024 frames.
  device->mix(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 4);
}

void Close(void* handle) {
  SDL_AudioDeviceID id = static_cast<SDL_AudioDeviceID>(reinterpret_cast<uintptr_t>(handle));
  SDL_CloseAudioDevice(id);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

bool AttachSdlAudio(SoundDevice& device) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(device.outputRate());
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = Pull;
  want.userdata = &device;
  SDL_AudioSpec have{};
  // With no changes allowed, SDL converts to the wanted format itself, so Pull can count on it.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device.attachOutput(AudioOutput{Close, reinterpret_cast<void*>(uintptr_t{id})});
  SDL_PauseAudioDevice(id, 0);
  return true;
}

std::unique_ptr<SoundDevice> CreateSdlSoundDevice(void*, bool environmental) {
  auto device = std::make_unique<SoundDevice>(SoundDeviceConfig{44100, environmental});
  if (!AttachSdlAudio(*device)) return nullptr;
  return device;
}

}  // namespace platform
