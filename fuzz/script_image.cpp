// Compiled-script images of any shape: the loader must refuse or load each
// without reading or writing outside its buffers, and a loaded image must
// hold what the loader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ImageResult result = script::ParseScriptImage({data, size});
  if (result.status != script::ImageStatus::kOk) return 0;
  const script::ScriptImage& image = *result.image;
  if (image.classes.empty() || image.classes[0].id != 0) std::abort();
  for (const script::ImageClass& c : image.classes) {
    if (c.initialValues.size() != c.varCount) std::abort();
    for (const script::ImageSymbol& s : c.mergedSymbols) {
      // Addresses are kept as stored; a call outside the code fails when made.
      if (image.text(s.name) == nullptr) std::abort();
    }
    for (const script::ImageSymbol& s : c.ownSymbols) {
      if (image.findClass(c.id) != &c || image.text(s.name) == nullptr) std::abort();
    }
    // The top level lends functions, never variables.
    if (c.father == 0 && c.firstOwnVar != 0) std::abort();
    for (const script::ImageConst& v : c.initialValues) {
      if (v.type == 2 && image.text(v.payload) == nullptr) std::abort();
    }
    // Walking the father chain ends.
    size_t steps = 0;
    for (int32_t f = c.father; f >= 0; f = image.classes[static_cast<size_t>(f)].father) {
      if (++steps > image.classes.size()) std::abort();
    }
  }
  return 0;
}
