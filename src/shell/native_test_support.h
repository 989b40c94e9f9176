#pragma once
// Test support for natives: a value heap whose texts the test makes and
// releases, and a plain copy of what a native returned.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/heap.h"
#include "script/value.h"
#include "script/value_ops.h"
#include "shell/native_call.h"

namespace shell {

class NativeTestHeap {
 public:
  NativeTestHeap() { EXPECT_TRUE(script::HeapInit(heap)); }
  ~NativeTestHeap() {
    for (script::ScriptValue& v : texts_) script::ReleaseValue(heap, &v);
    EXPECT_EQ(script::HeapLiveSlots(heap), 0u) << "every value a native made was released";
    script::HeapFree(heap);
  }
  NativeTestHeap(const NativeTestHeap&) = delete;
  NativeTestHeap& operator=(const NativeTestHeap&) = delete;

  // A DSTRING argument, released with the heap.
  script::ScriptValue text(const char* text) {
    script::ScriptValue v = script::MakeUndefined();
    script::SetValueCString(heap, &v, text);
    texts_.push_back(v);
    return v;
  }
  static script::ScriptValue integer(int32_t n) { return script::MakeInt(n); }

  script::ScriptHeap heap;

 private:
  std::vector<script::ScriptValue> texts_;
};

// What a native left for the task, copied out of the call.
struct Answer {
  NativeCall::ResultKind kind = NativeCall::kValue;
  uint8_t type = script::VARTYPE_INTEGER;
  int32_t integer = 0;  // the INTEGER's value; 0 for a text
  std::string text;     // the DSTRING's text
  bool isText() const { return type == script::VARTYPE_DSTRING; }
};

inline Answer AnswerOf(const NativeCall& call, const script::ScriptHeap& heap) {
  Answer a;
  a.kind = call.resultKind();
  a.type = call.result().type;
  a.integer = script::GetValueInt(&call.result());
  if (const char* t = script::GetValueString(heap, &call.result())) a.text = t;
  return a;
}

}  // namespace shell
