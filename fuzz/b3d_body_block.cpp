// Fuzzes the binary body reader over a caller's block (a cut's embedded
// body): any bytes with an explicit end.
#include "b3d_body_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return b3d_fuzz::RunBody([&](b3d::B3DEngine& engine) {
    return b3d::B3D_LoadBodyBinary(engine, 1, data, data + size);
  });
}
