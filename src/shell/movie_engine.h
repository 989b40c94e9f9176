#pragma once
// The movie engine: numbered media streams played for scripts (video into
// the screen or a texture, soundtrack music, recorded voice).

#include <cstdint>

namespace shell {

// Node flags kept beside the stream's own player flags.
inline constexpr uint32_t kMovieLoop = 0x1;
inline constexpr uint32_t kMoviePlaying = 0x2;
inline constexpr uint32_t kMovieConnected = 0x4;
// Player flags passed through to the stream.
inline constexpr uint32_t kMovieNoAudio = 0x08;
inline constexpr uint32_t kMovieNoVideo = 0x10;
inline constexpr uint32_t kMovieMusicVolume = 0x80;
inline constexpr uint32_t kMovieVoiceVolume = 0x100;

// What a stream opened without player flags gets, by its id: the intro
// movies play silent into their fixed textures, ids 101..999 are voice
// recordings, everything else is soundtrack music.
struct MovieDefaults {
  uint32_t playerFlags = 0;
  int32_t textureIndex = 0;  // 0: not tied to a texture
};
MovieDefaults MovieDefaultsById(int32_t id);

}  // namespace shell
