#pragma once
// One native call as an engine's natives see it, apart from the script
// machine: the arguments already read by the machine's rules and the result
// the native leaves for the calling task. The machine's dispatch entry
// turns its typed values into NativeArgs (an integer is the value's 32-bit
// payload; a text is the string pool's or the dynamic string's text, null
// for any other type) and stores the NativeResult into the task.

#include <cstdint>
#include <span>
#include <string>

namespace shell {

struct NativeArg {
  int32_t value = 0;           // the 32-bit payload, whatever the type
  const char* text = nullptr;  // the text of a STRING or DSTRING, else null
};

// Arguments with their count. Reading past the count gives 0 and no text,
// so a script that passes too few arguments never reads its caller's stack.
class NativeArgs {
 public:
  NativeArgs() = default;
  explicit NativeArgs(std::span<const NativeArg> args) : args_(args) {}

  int count() const { return static_cast<int>(args_.size()); }
  int32_t integer(int k) const { return inRange(k) ? args_[static_cast<size_t>(k)].value : 0; }
  const char* text(int k) const {
    return inRange(k) ? args_[static_cast<size_t>(k)].text : nullptr;
  }

 private:
  bool inRange(int k) const { return k >= 0 && static_cast<size_t>(k) < args_.size(); }
  std::span<const NativeArg> args_;
};

struct NativeResult {
  enum Kind : uint8_t {
    kInteger,  // store `integer` for the task and wake it
    kText,     // store a new dynamic string of `text` (up to its first NUL)
    kNothing,  // store nothing: the task waits, or the engine answers later
    // Store nothing; instead, while a script is loaded, call the calling
    // engine's integer-result callback with the task's id as cookie and 0.
    kCallerCallbackZero,
  };
  Kind kind = kInteger;
  int32_t integer = 0;
  std::string text;

  void setInteger(int32_t v) {
    kind = kInteger;
    integer = v;
    text.clear();
  }
  void setText(const char* t) {
    kind = kText;
    integer = 0;
    text = t != nullptr ? t : "";
  }
};

}  // namespace shell
