// moviemaker OUT CONTAINER FRAMES WIDTH HEIGHT AUDIO_MS [VIDEO_CODEC AUDIO_CODEC RATE CHANNELS]
// Writes a test movie or soundtrack (see movie_writer.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "movie_writer.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: moviemaker OUT CONTAINER FRAMES WIDTH HEIGHT AUDIO_MS"
                 " [VIDEO_CODEC AUDIO_CODEC RATE CHANNELS]\n");
    return 2;
  }
  moviemaker::MovieRecipe recipe;
  recipe.container = argv[2];
  recipe.frames = std::atoi(argv[3]);
  recipe.width = std::atoi(argv[4]);
  recipe.height = std::atoi(argv[5]);
  recipe.audioMs = std::atoi(argv[6]);
  if (argc > 7) recipe.videoCodec = argv[7];
  if (argc > 8) recipe.audioCodec = argv[8];
  if (argc > 9) recipe.sampleRate = std::atoi(argv[9]);
  if (argc > 10) recipe.channels = std::atoi(argv[10]);
  std::string error;
  if (!moviemaker::WriteMovie(argv[1], recipe, &error)) {
    std::fprintf(stderr, "moviemaker: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
