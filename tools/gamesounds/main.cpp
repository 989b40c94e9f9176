// gamesounds DIR: writes the sample game's sound effects into DIR/S.
#include <cstdio>

#include "game_sounds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gamesounds DIR\n");
    return 2;
  }
  if (!gamesounds::WriteGameSounds(argv[1])) {
    std::fprintf(stderr, "gamesounds: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
