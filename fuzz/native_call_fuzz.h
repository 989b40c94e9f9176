#pragma once
// What the fuzz targets that call an engine's natives share: a reader of
// the input that yields zeros past its end, and the arguments of one call
// read from it.

#include <cstdint>
#include <vector>

#include "script/array.h"
#include "script/heap.h"
#include "script/value_ops.h"

namespace fuzzing {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
  bool done() const { return at >= size; }
};

// A heap for the arguments, made once per fuzz process.
inline script::ScriptHeap& ArgumentHeap() {
  static script::ScriptHeap heap = [] {
    script::ScriptHeap h;
    script::HeapInit(h);
    return h;
  }();
  return heap;
}

// `count` arguments, each chosen by a byte: an id from `ids` (0 when there
// are none), a small signed number, a raw word, a text of seven letters,
// and with `arrays` also an array of 0-10 raw words. The caller releases
// them.
inline std::vector<script::ScriptValue> ReadArguments(script::ScriptHeap& heap, Reader& in,
                                                      const std::vector<int32_t>& ids, int count,
                                                      bool arrays) {
  const int kinds = arrays ? 5 : 4;
  std::vector<script::ScriptValue> args;
  for (int k = 0; k < count; ++k) {
    const uint8_t kind = in.byte();
    const int choice = kind / kinds;
    script::ScriptValue v = script::MakeInt(0);
    switch (kind % kinds) {
      case 0:
        v = script::MakeInt(ids.empty() ? 0 : ids[static_cast<size_t>(choice) % ids.size()]);
        break;
      case 1:
        v = script::MakeInt(static_cast<int8_t>(in.byte()));
        break;
      case 2:
        v = script::MakeInt(in.word());
        break;
      case 3:
        if (arrays) {
          const int32_t length = choice % 11;
          script::NewArray(heap, &v, length);
          for (int32_t i = 0; i < length; ++i) script::ArraySetInt(heap, &v, i, in.word());
          break;
        }
        [[fallthrough]];
      default: {
        char text[8] = {};
        for (int i = 0; i < 7; ++i) text[i] = static_cast<char>('a' + in.byte() % 26);
        script::SetValueCString(heap, &v, text);
        break;
      }
    }
    args.push_back(v);
  }
  return args;
}

}  // namespace fuzzing
