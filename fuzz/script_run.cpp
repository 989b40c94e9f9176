// Compiled scripts of any shape, loaded and run: every global function is
// started by name, the scheduler runs a few passes while a fuzz engine
// answers its natives at once, later or by ending the pass, and the run is
// bounded by a branch budget. Nothing may read or write outside its
// buffers, and the machine must come apart without leaks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/task.h"
#include "script/vm.h"

namespace {

struct FuzzEngine {
  std::vector<int32_t> waiting;
};

constexpr const char* kNames[] = {"F_Now", "F_Later", "F_Stop", "F_Text", "F_Value", nullptr};

int Dispatch(void* context, int32_t, script::ScriptTask* task, int32_t index, int32_t argc,
             script::ScriptValue* args) {
  auto* engine = static_cast<FuzzEngine*>(context);
  switch (index) {
    case 0:
      script::ReturnIntToTask(task, task->vm, argc);
      return 1;
    case 1:
      engine->waiting.push_back(task->id);
      return 1;
    case 2:
      script::EndTask(task->vm, task);
      return 0;
    case 3:
      script::ReturnStringToTask(task, task->vm, "text");
      return 1;
    default:
      script::ReturnValueToTask(task, task->vm, argc > 0 ? &args[argc - 1] : nullptr);
      return 1;
  }
}

void Ignore(void*, int32_t, int32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script::ImageResult parsed = script::ParseScriptImage({data, size});
  if (parsed.status != script::ImageStatus::kOk) return 0;
  std::vector<uint32_t> functions;
  for (const script::ImageSymbol& s : parsed.image->classes[0].ownSymbols) {
    if (functions.size() < 8) functions.push_back(s.name);
  }
  std::vector<int32_t> classIds;
  for (const script::ImageClass& c : parsed.image->classes) classIds.push_back(c.id);

  script::ScriptVM* vm = script::CreateScriptVM();
  if (vm == nullptr) return 0;
  FuzzEngine engine;
  script::EngineEntry row{};
  row.dispatch = Dispatch;
  row.intResult = Ignore;
  row.names = kNames;
  row.context = &engine;
  const int32_t caller = script::RegisterEngine(vm, row);
  // Forks copy their frame, so a loop that forks costs the square of its
  // branches; this budget keeps such inputs near a second under the
  // sanitizers, far from the per-input time limit.
  vm->branchBudget = 5000;
  if (script::InstallScriptImage(vm, std::move(parsed.image), "fuzz") == 1) {
    int32_t cookie = 0;
    for (uint32_t name : functions) {
      const char* text = vm->image != nullptr ? vm->image->text(name) : nullptr;
      if (text == nullptr) continue;
      const int32_t args[] = {1, 2, 3};
      ++cookie;
      script::CallScriptFunction(vm, caller, 0, cookie, text, 1 + cookie % 3, args);
      const int32_t classId = classIds[static_cast<size_t>(cookie) % classIds.size()];
      ++cookie;
      script::CallScriptFunction(vm, caller, classId, cookie, text, 1, {});
    }
    for (int pass = 0; pass < 4; ++pass) {
      std::vector<int32_t> answer;
      answer.swap(engine.waiting);
      for (int32_t id : answer) script::SE_OnIntResult(vm, id, pass);
      script::RunAllTasks(vm);
    }
  }
  script::FreeScriptVM(vm);
  return 0;
}
