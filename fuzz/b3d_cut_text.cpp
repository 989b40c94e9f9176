// Fuzzes the text cut reader (with its embedded text bodies).
#include "b3d_cut_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return b3d_fuzz::RunCut([&](b3d::B3DEngine& engine) {
    return b3d::J3D_ReadCutText(engine, 3, reinterpret_cast<const char*>(data), size);
  });
}
