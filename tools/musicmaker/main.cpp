// musicmaker DIR: writes the sample game's disc image and MIDI tune.
#include <cstdio>

#include "music_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: musicmaker DIR\n");
    return 2;
  }
  if (!musicmaker::WriteSampleMusic(argv[1])) {
    std::fprintf(stderr, "musicmaker: cannot write the music under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
