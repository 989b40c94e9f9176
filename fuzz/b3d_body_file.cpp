// Fuzzes the binary body reader through the file layer: the bytes become
// "V\00001.bob" in the run's own folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "b3d_body_fuzz.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = ::mkdir(fuzzing::InScratch("V").c_str(), 0700) == 0;
  if (!ready) std::abort();
  std::FILE* f = std::fopen(fuzzing::InScratch("V/00001.bob").c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return b3d_fuzz::RunBody(
      [](b3d::B3DEngine& engine) { return b3d::B3D_LoadBodyBinary(engine, 1); });
}
