#include "shell/movie_engine.h"

namespace shell {

MovieDefaults MovieDefaultsById(int32_t id) {
  if (id == 1 || id == 3) return {kMovieNoAudio, 66};
  if (id == 2) return {kMovieNoAudio, 61};
  if (id >= 101 && id <= 999) return {kMovieNoVideo | kMovieVoiceVolume, 0};
  return {kMovieNoVideo | kMovieMusicVolume, 0};
}

}  // namespace shell
