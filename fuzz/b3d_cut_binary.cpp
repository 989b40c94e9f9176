// Fuzzes the binary cut reader: any bytes; a cut that reads is freed again
// (with its embedded bodies), and every byte goes back either way.
#include "b3d_cut_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return b3d_fuzz::RunCut([&](b3d::B3DEngine& engine) {
    return b3d::J3D_ReadCutBinary(engine, 3, data, size);
  });
}
