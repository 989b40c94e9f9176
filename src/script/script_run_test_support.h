#pragma once
// Fixture of the interpreter tests: a machine with an assembled script, a
// caller engine that records every result handed back, and a test engine
// whose natives answer at once ("T_Now"), later ("T_Later"), end the pass
// ("T_Stop", which also kills its task), or give back a text ("T_Text").

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "q7asm/assembler.h"
#include "script/array.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {

// A value as short text: I7, S"ab", D"ab", F1.5, A2 (array of 2), T1
// (table of 1 entry), U (undefined), O-3 (object), X<type> otherwise.
inline std::string Describe(const ScriptHeap& heap, const ScriptValue* v) {
  char buffer[64];
  switch (v->type) {
    case VARTYPE_INTEGER:
      return "I" + std::to_string(v->asInt());
    case VARTYPE_STRING:
      return "S\"" + std::string(GetValueString(heap, v)) + "\"";
    case VARTYPE_DSTRING: {
      const char* text = GetValueString(heap, v);
      return "D\"" + std::string(text != nullptr ? text : "<none>") + "\"";
    }
    case VARTYPE_FLOAT:
      std::snprintf(buffer, sizeof buffer, "F%g", GetValueFloat(heap, v));
      return buffer;
    case VARTYPE_ARRAY:
      return "A" + std::to_string(ArraySize(heap, v));
    case VARTYPE_TABLE:
      return "T" + std::to_string(TableSize(heap, v));
    case VARTYPE_UNDEFINED:
      return "U";
    case VARTYPE_OBJECT:
      return "O" + std::to_string(ValueRecordId(heap, v, 0));
    default:
      return "X" + std::to_string(v->type);
  }
}

class ScriptRunTest : public ::testing::Test {
 public:
  static constexpr const char* kTestNatives[] = {"T_Now", "T_Later", "T_Stop", "T_Text", nullptr};

  void SetUp() override {
    vm = CreateScriptVM();
    ASSERT_NE(vm, nullptr);
    EngineEntry recorder{};
    recorder.intResult = [](void* context, int32_t cookie, int32_t n) {
      static_cast<ScriptRunTest*>(context)->results[cookie] = "I" + std::to_string(n);
    };
    recorder.stringResult = [](void* context, int32_t cookie, const char* text) {
      static_cast<ScriptRunTest*>(context)->results[cookie] =
          text != nullptr ? "S" + std::string(text) : "null";
    };
    recorder.valueResult = [](void* context, int32_t cookie, const ScriptValue* value) {
      auto* self = static_cast<ScriptRunTest*>(context);
      self->results[cookie] = Describe(self->vm->heap, value);
    };
    recorder.context = this;
    caller = RegisterEngine(vm, recorder);
    ASSERT_EQ(caller, 2);
    EngineEntry natives{};
    natives.dispatch = [](void* context, int32_t callerEngine, ScriptTask* task, int32_t index,
                          int32_t argc, ScriptValue* args) -> int {
      auto* self = static_cast<ScriptRunTest*>(context);
      EXPECT_EQ(callerEngine, kScriptEngineIndex) << "natives are called on behalf of row 1";
      self->nativeCalls.push_back(index);
      switch (index) {
        case 0:  // T_Now(n): 2n at once
          ReturnIntToTask(task, task->vm, argc > 0 ? GetValueInt(&args[0]) * 2 : -1);
          return 1;
        case 1:  // T_Later(): answered by the test later
          self->waiting.push_back(task->id);
          return 1;
        case 2:  // T_Stop(): kills its task and ends the pass
          EndTask(task->vm, task);
          return 0;
        case 3:
          ReturnStringToTask(task, task->vm, "answer");
          return 1;
      }
      return 1;
    };
    natives.names = kTestNatives;
    natives.context = this;
    testEngine = RegisterEngine(vm, natives);
    ASSERT_EQ(testEngine, 3);
  }

  void TearDown() override {
    FreeScriptVM(vm);
  }

  // Assembles and installs a script; false with a test failure when it
  // does not assemble or load.
  bool Load(const std::string& source) {
    q7asm::AsmOutput out = q7asm::Assemble(source);
    EXPECT_TRUE(out.ok) << out.error;
    if (!out.ok) return false;
    labels = out.labels;
    ImageResult parsed = ParseScriptImage(out.image);
    EXPECT_EQ(parsed.status, ImageStatus::kOk) << parsed.message;
    if (parsed.status != ImageStatus::kOk) return false;
    return InstallScriptImage(vm, std::move(parsed.image), "test") == 1;
  }

  // Starts a function of class or object `id`; the result (if any) is
  // results[cookie] afterwards.
  int Call(const char* name, std::vector<int32_t> args = {}, int kind = kResultValue,
           int32_t id = 0) {
    lastCookie = nextCookie++;
    return CallScriptFunction(vm, caller, id, lastCookie, name, kind, args);
  }
  // The result of the last call, "none" when nothing was delivered.
  std::string Result() const { return ResultOf(lastCookie); }
  std::string ResultOf(int32_t cookie) const {
    auto it = results.find(cookie);
    return it != results.end() ? it->second : "none";
  }

  ScriptVM* vm = nullptr;
  int32_t caller = 0;
  int32_t testEngine = 0;
  std::map<std::string, uint32_t> labels;
  std::map<int32_t, std::string> results;
  std::vector<int32_t> nativeCalls;
  std::vector<int32_t> waiting;
  int32_t nextCookie = 100;
  int32_t lastCookie = 0;
};

}  // namespace script
