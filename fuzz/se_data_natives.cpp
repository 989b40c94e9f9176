// Calls the data natives (arrays, tables, mathematics, matrices, ranges,
// regular expressions, XML, expressions) with arguments built from
// arbitrary bytes, feeding results back as arguments of later calls, on a
// machine without a loaded script. Each call is: a native selector byte,
// an argument count byte (0 to 7), then two bytes per argument. The
// results go to four registers that later arguments may name. Everything
// is released and the machine freed at the end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "script/array.h"
#include "script/se_data_natives.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace {

using namespace script;

const char* const kTexts[] = {
    "",        "b",        "a(b",      "x*",    "(a+)(b)|c",     "&\\1\\\\",      "abcb",
    "5",       "[^a-c]+$", "^.",       "<a x='1'><b/>t</a>",
    "<sval type=\"array\" size=\"2\"><sval type=\"int\" val=\"3\"/></sval>",
    "<sval type=\"table\" size=\"1\"><sval type=\"string\" val=\"k\"/></sval>",
    "<obj><var name='x'><sval type='int' val='1'/></var></obj>",
    "<ROOT><lang id='44'><page id='0'><t id='5'>hi</t></page></lang></ROOT>", "<a"};
constexpr size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

const int32_t kInts[] = {0,  1,  2,      3,      -1,         5,          12,        0x10000,
                         -2, 40, 0x4000, 0xF333, 0x7FFFFFFF, -0x7FFFFFFF - 1, 1 << 30, 100};
constexpr size_t kIntCount = sizeof kInts / sizeof kInts[0];

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// One argument from two bytes: its kind and a detail.
void MakeArg(ScriptHeap& heap, ScriptValue* v, uint8_t kind, uint8_t detail,
             const ScriptValue registers[4]) {
  switch (kind % 8) {
    case 0:
    case 1:
      SetValueInt(heap, v, kInts[detail % kIntCount]);
      break;
    case 2:
      SetValueCString(heap, v, kTexts[detail % kTextCount]);
      break;
    case 3:
      CopyValue(heap, &registers[detail % 4], v);
      break;
    case 4: {
      // An array of small integers or of triples (a matrix or positions).
      NewArray(heap, v, detail % 7);
      for (int32_t i = 0; i < detail % 7; ++i) {
        if ((detail & 0x80) != 0) {
          ScriptValue row = MakeUndefined();
          NewArray(heap, &row, 3);
          for (int32_t j = 0; j < 3; ++j) ArraySetInt(heap, &row, j, (i * 7 + j * 3) % 11 - 5);
          ArraySetValue(heap, v, i, &row);
          ReleaseValue(heap, &row);
        } else {
          ArraySetInt(heap, v, i, kInts[(detail + i) % kIntCount]);
        }
      }
      break;
    }
    case 5:
      NewTable(heap, v);
      for (int32_t i = 0; i < detail % 5; ++i) {
        const ScriptValue key = MakeInt(i * 3);
        const ScriptValue value = MakeInt(i);
        TableAdd(heap, v, &key, &value);
      }
      break;
    case 6:
      NewArray(heap, v, detail - 128);
      break;
    default:
      SetValueFloat(heap, v, detail - 100.5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const struct Filled {
    SeNativeTable natives{};
    std::vector<int32_t> present;
    Filled() {
      InstallSeDataNatives(natives);
      for (int32_t i = 0; i < kSeNativeCount; ++i) {
        if (natives[i] != nullptr) present.push_back(i);
      }
    }
  } filled;

  ScriptVM* vm = CreateScriptVM();
  if (vm == nullptr) return 0;
  ScriptHeap& heap = vm->heap;
  ScriptTask* task = NewTask(vm);
  if (task == nullptr) {
    FreeScriptVM(vm);
    return 0;
  }
  HoldTask(task);
  ScriptValue registers[4] = {MakeUndefined(), MakeUndefined(), MakeUndefined(), MakeUndefined()};
  Input in{data, size};
  for (int calls = 0; in.more() && calls < 64; ++calls) {
    const int32_t index = filled.present[in.next() % filled.present.size()];
    const size_t argc = in.next() % 8;
    ScriptValue args[8];
    for (size_t i = 0; i < argc; ++i) {
      args[i] = MakeUndefined();
      const uint8_t kind = in.next();
      MakeArg(heap, &args[i], kind, in.next(), registers);
    }
    SeCall call{vm, task, kScriptEngineIndex, std::span<ScriptValue>(args, argc)};
    filled.natives[index](call);
    MoveValue(heap, &task->result, &registers[calls % 4]);
    for (size_t i = 0; i < argc; ++i) ReleaseValue(heap, &args[i]);
  }
  for (ScriptValue& r : registers) ReleaseValue(heap, &r);
  ReleaseRunHold(vm, task);
  EndTask(vm, task);
  FreeScriptVM(vm);
  return 0;
}
