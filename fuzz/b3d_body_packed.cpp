// Fuzzes the packed text body through the file layer: the bytes become
// "V\00001.pbd" in the run's own folder, read with packed
// resources on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "b3d/bodies/text_body.h"
#include "b3d_body_fuzz.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    b3d_fuzz::Engine().host.packedTables = true;
    return ::mkdir(fuzzing::InScratch("V").c_str(), 0700) == 0;
  }();
  if (!ready) std::abort();
  std::FILE* f = std::fopen(fuzzing::InScratch("V/00001.pbd").c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return b3d_fuzz::RunBody([](b3d::B3DEngine& engine) { return b3d::B3D_LoadBodyText(engine, 1); });
}
