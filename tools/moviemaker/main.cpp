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
  moviemaker::MovieSpec spec;
  spec.container = argv[2];
  spec.frames = std::atoi(argv[3]);
  spec.width = std::atoi(argv[4]);
  spec.height = std::atoi(argv[5]);
  spec.audioMs = std::atoi(argv[6]);
  if (argc > 7) spec.videoCodec = argv[7];
  if (argc > 8) spec.audioCodec = argv[8];
  if (argc > 9) spec.sampleRate = std::atoi(argv[9]);
  if (argc > 10) spec.channels = std::atoi(argv[10]);
  std::string error;
  if (!moviemaker::WriteMovie(argv[1], spec, &error)) {
    std::fprintf(stderr, "moviemaker: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
