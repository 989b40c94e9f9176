// picturemaker: writes picture files.
//   picturemaker sample DIR   the sample game's pictures under DIR
//   picturemaker seeds DIR    small fixtures of every reader (fuzz seeds)
#include <cstdio>
#include <string>

#include "picture_seeds.h"
#include "picture_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picturemaker sample|seeds DIR\n");
    return 2;
  }
  const std::string what = argv[1], dir = argv[2];
  bool ok;
  if (what == "sample") {
    ok = pictures::WriteSamplePictures(dir);
  } else if (what == "seeds") {
    ok = pictures::WriteSeeds(dir);
  } else {
    std::fprintf(stderr, "picturemaker: unknown kind %s\n", what.c_str());
    return 2;
  }
  if (!ok) std::fprintf(stderr, "picturemaker: could not write every file under %s\n", dir.c_str());
  return ok ? 0 : 1;
}
