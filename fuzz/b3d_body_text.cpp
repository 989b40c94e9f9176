// Fuzzes the text body reader over any text. A limit ends the program
// through the (throwing) exit hook; the body is freed on the way.
#include "b3d/bodies/text_body.h"
#include "b3d_body_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return b3d_fuzz::RunBody([&](b3d::B3DEngine& engine) {
    return b3d::B3D_LoadBodyText(engine, 1, reinterpret_cast<const char*>(data), size);
  });
}
