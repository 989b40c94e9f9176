#pragma once
// Shared fixture of the value tests: a heap with a small string pool, and a
// check after every test that all values were released (no live slot, no
// block left in any category).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap.h"
#include "script/value.h"
#include "script/value_ops.h"

namespace script {

class HeapTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(HeapInit(heap));
    poolBytes.reserve(4096);
    poolBytes.assign(1, '\0');  // offset 0 is never a text
    SyncPool();
  }

  void TearDown() override {
    if (expectAllReleased) {
      EXPECT_EQ(HeapLiveSlots(heap), 0u) << "every value made by the test should be released";
      for (int c = 0; c < kAllocTypeCount; ++c) {
        EXPECT_EQ(heap.stats.currentBlocks[c], 0) << "blocks left in category " << c;
        EXPECT_EQ(heap.stats.currentBytes[c], 0) << "bytes left in category " << c;
      }
    }
    HeapFree(heap);
  }

  // The pool offset of a text added to the pool.
  int32_t Pool(const std::string& text) {
    const auto offset = static_cast<int32_t>(poolBytes.size());
    poolBytes += text;
    poolBytes += '\0';
    SyncPool();
    return offset;
  }
  void SyncPool() {
    heap.pool.bytes = poolBytes.data();
    heap.pool.size = static_cast<uint32_t>(poolBytes.size());
  }

  ScriptValue Int(int32_t n) { return MakeInt(n); }
  ScriptValue PoolString(const std::string& text) { return MakeString(Pool(text)); }
  ScriptValue DString(const char* text) {
    ScriptValue v = MakeUndefined();
    SetValueCString(heap, &v, text);
    return v;
  }
  ScriptValue Float(double x) {
    ScriptValue v = MakeUndefined();
    SetValueFloat(heap, &v, x);
    return v;
  }
  ScriptValue Quad(int64_t x) {
    ScriptValue v = MakeUndefined();
    SetValueQuad(heap, &v, x);
    return v;
  }
  ScriptValue Typed(uint8_t type, uint32_t payload = 0) {
    ScriptValue v;
    v.setRaw(type, payload);
    return v;
  }
  std::string Text(const ScriptValue& v) {
    const char* text = GetValueString(heap, &v);
    return text != nullptr ? text : "<null>";
  }
  // A new array holding the items, which it takes over.
  ScriptValue array(std::vector<ScriptValue> items) {
    ScriptValue a = MakeUndefined();
    NewArray(heap, &a, 0);
    for (ScriptValue& item : items) {
      ArrayAppend(heap, &item, &a);
      Release(item);
    }
    return a;
  }
  // The value's text form, as "{1,'x'}".
  std::string form(const ScriptValue& v) {
    std::string text(static_cast<size_t>(TextForm(heap, nullptr, &v)), '\0');
    TextForm(heap, text.data(), &v);
    return text;
  }
  void Release(ScriptValue& v) { ReleaseValue(heap, &v); }
  template <typename... Values>
  void Release(ScriptValue& first, Values&... rest) {
    Release(first);
    Release(rest...);
  }

  ScriptHeap heap;
  std::string poolBytes;
  bool expectAllReleased = true;
};

}  // namespace script
