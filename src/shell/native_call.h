#pragma once
// One native call as an engine's natives see it: the calling engine, the
// typed arguments read by the machine's rules, and the result the native
// leaves for the calling task. The machine's dispatch entry of an engine
// wraps its arguments in a NativeCall, runs the native, and then stores
// the result into the task according to resultKind().
//
// Reading past the argument count gives 0 and no text, so a script that
// passes too few arguments never reads its caller's stack.

#include <cstdint>
#include <span>

#include "script/heap.h"
#include "script/value.h"
#include "script/value_ops.h"

namespace shell {

class NativeCall {
 public:
  enum ResultKind : uint8_t {
    kValue,    // store result() for the task and wake it
    kNothing,  // store nothing: the task waits, or the engine answers later
    // Store nothing; instead, while a script is loaded, call the calling
    // engine's integer-result callback with the task's id as cookie and 0.
    kCallerCallbackZero,
  };

  NativeCall(script::ScriptHeap& heap, int callerEngine, std::span<const script::ScriptValue> args)
      : heap_(heap), callerEngine_(callerEngine), args_(args) {}
  // Releases a result nobody took.
  ~NativeCall() { script::ReleaseValue(heap_, &result_); }
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;

  script::ScriptHeap& heap() { return heap_; }
  int callerEngine() const { return callerEngine_; }
  int count() const { return static_cast<int>(args_.size()); }

  // The argument's 32-bit payload, whatever its type.
  int32_t integer(int k) const { return inRange(k) ? args_[index(k)].asInt() : 0; }
  // The text of a STRING or DSTRING argument; null for any other.
  const char* text(int k) const {
    return inRange(k) ? script::GetValueString(heap_, &args_[index(k)]) : nullptr;
  }
  const script::ScriptValue* value(int k) const { return inRange(k) ? &args_[index(k)] : nullptr; }

  void returnInt(int32_t n) {
    kind_ = kValue;
    script::SetValueInt(heap_, &result_, n);
  }
  // A new dynamic string with a copy of the text up to its first NUL.
  void returnText(const char* text) {
    kind_ = kValue;
    script::SetValueCString(heap_, &result_, text);
  }
  // Hands the task a value the native made; the call takes it over.
  void returnValue(script::ScriptValue value) {
    kind_ = kValue;
    script::ReleaseValue(heap_, &result_);
    result_ = value;
  }
  void returnNothing() {
    kind_ = kNothing;
    script::ReleaseValue(heap_, &result_);
  }
  void notifyCallerZero() {
    kind_ = kCallerCallbackZero;
    script::ReleaseValue(heap_, &result_);
  }

  ResultKind resultKind() const { return kind_; }
  // INTEGER 0 until a native returns something.
  const script::ScriptValue& result() const { return result_; }
  // Moves the result out (the call then holds INTEGER 0).
  script::ScriptValue takeResult() {
    script::ScriptValue out = result_;
    result_ = script::MakeInt(0);
    return out;
  }

 private:
  bool inRange(int k) const { return k >= 0 && static_cast<size_t>(k) < args_.size(); }
  static size_t index(int k) { return static_cast<size_t>(k); }

  script::ScriptHeap& heap_;
  int callerEngine_;
  std::span<const script::ScriptValue> args_;
  ResultKind kind_ = kValue;
  script::ScriptValue result_ = script::MakeInt(0);
};

}  // namespace shell
