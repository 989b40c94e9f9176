// Fuzzes the universe import: any bytes as the XML text, with and without
// the flag. The conversion must finish, and releasing the result must give
// back every heap slot it took.

#include <cstdint>
#include <cstdlib>

#include "script/heap.h"
#include "script/value_ops.h"
#include "shell/galaxy_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ScriptHeap heap;
  if (!script::HeapInit(heap)) return 0;
  const bool withFlag = size > 0 && (data[0] & 1) != 0;
  script::ScriptValue value = script::MakeInt(0);
  if (!shell::ImportGalaxyText(heap, &value, reinterpret_cast<const char*>(data), size, withFlag) &&
      (value.type != script::VARTYPE_INTEGER || value.asInt() != 0)) {
    std::abort();  // a refused text leaves the value alone
  }
  script::ReleaseValue(heap, &value);
  if (script::HeapLiveSlots(heap) != 0) std::abort();
  script::HeapFree(heap);
  return 0;
}
