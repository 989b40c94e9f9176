// The script interpreter against Lua 5.4 on the same five workloads: a
// tight integer loop, recursive calls, string building, table inserts and
// lookups, native calls. Each workload is one script function started by
// name per iteration, written as assembled bytecode for our machine and as
// the equivalent Lua function (while loops on both sides). After the runs
// the ratio of our time over Lua's is printed per workload.

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "q7asm/assembler.h"
#include "ratio_reporter.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace {

// getl and setl count slots from the top of the stack, 1 being the top. With nothing pushed the
// argument n is slot 4, and each value pushed moves it one further: Loop holds s and i, so after
// dup n is slot 7. Its body goes from s, i to s, i, s+i; setl 3 writes the sum over s and pop
// drops the copy. Any extra push means renumbering the slots after it. calla and native take the
// argument count from a push1 just before them. Loops test at the bottom, so they match Lua's
// while only for n of at least 1.
constexpr const char* kScript = R"(
    end
; Loop(n): the sum of 0 .. n-1
.func Loop
    room 4
    push0
    push0
loop_next:
    getl 2
    getl 2
    add
    setl 3
    pop
    push1
    add
    dup
    getl 7
    lt
    jt loop_next
    pop
    ret

; Fib(n), recursively
.func Fib
fib:
    room 6
    getl 4
    push2
    lt
    jf fib_rec
    getl 4
    ret
fib_rec:
    getl 4
    push1
    sub
    push1
    calla fib, Fib
    getl 5
    push2
    sub
    push1
    calla fib, Fib
    add
    ret

; Str(n): "x" appended n times
.func Str
    room 6
    pushds ""
    push0
str_next:
    getl 2
    pushs "x"
    add
    setl 3
    pop
    push1
    add
    dup
    getl 7
    lt
    jt str_next
    pop
    ret

; Tab(n): t[i] = i for 0 .. n-1, then the sum of t[i]
.func Tab
    room 8
    push0
    mktable
    push0
tab_insert:
    getl 1
    getl 2
    getl 4
    store
    pop
    push1
    add
    dup
    getl 7
    lt
    jt tab_insert
    pop
    push0
    push0
tab_look:
    getl 2
    getl 2
    getl 5
    index
    add
    setl 3
    pop
    push1
    add
    dup
    getl 8
    lt
    jt tab_look
    pop
    setl 2
    pop
    ret

; Nat(n): the sum of B_Inc(i) for 0 .. n-1
.func Nat
    room 6
    push0
    push0
nat_next:
    getl 1
    push1
    native B_Inc
    getl 3
    add
    setl 3
    pop
    push1
    add
    dup
    getl 7
    lt
    jt nat_next
    pop
    ret
)";

// Function names must match those in kScript, since one Workload name starts both. Fib and B_Inc
// are globals, looked up at each call.
constexpr const char* kLua = R"(
function Loop(n)
  local s, i = 0, 0
  while i < n do s = s + i; i = i + 1 end
  return s
end
function Fib(n)
  if n < 2 then return n end
  return Fib(n - 1) + Fib(n - 2)
end
function Str(n)
  local s, i = "", 0
  while i < n do s = s .. "x"; i = i + 1 end
  return s
end
function Tab(n)
  local t, i = {}, 0
  while i < n do t[i] = i; i = i + 1 end
  local s = 0
  i = 0
  while i < n do s = s + t[i]; i = i + 1 end
  return s
end
function Nat(n)
  local s, i = 0, 0
  while i < n do s = s + B_Inc(i); i = i + 1 end
  return s
end
)";

struct Workload {
  const char* name;
  int32_t n;
  const char* title;  // in scripts/bench's table
};
// The sizes are not comparable as loop counts: Fib(20) makes 21,891 calls, and Str in Lua builds a
// new string per append, so its copying grows with the square of n.
constexpr Workload kWorkloads[] = {
    {"Loop", 100000, "interpreter, integer loop"}, {"Fib", 20, "interpreter, calls"},
    {"Str", 2000, "interpreter, strings"},         {"Tab", 10000, "interpreter, tables"},
    {"Nat", 100000, "interpreter, natives"},
};

// BenchDispatch does not look at which native was called, so a second name here needs a branch
// there.
const char* const kBenchNatives[] = {"B_Inc", nullptr};

// The result goes back through ReturnIntToTask, not the return value. Nat therefore adds i + 1
// each round: for n = 3 it sums 1 + 2 + 3 = 6.
int BenchDispatch(void*, int32_t, script::ScriptTask* task, int32_t, int32_t argc,
                  script::ScriptValue* args) {
  script::ReturnIntToTask(task, task->vm, argc > 0 ? script::GetValueInt(&args[0]) + 1 : 0);
  return 1;
}

int32_t g_lastResult = 0;
void KeepResult(void*, int32_t, int32_t n) { g_lastResult = n; }

// The caller owns the machine and must release it with FreeScriptVM. Any failure ends the program,
// so no benchmark runs on a half-loaded script.
script::ScriptVM* MakeMachine() {
  script::ScriptVM* vm = script::CreateScriptVM();
  script::EngineEntry natives{};
  natives.dispatch = BenchDispatch;
  natives.names = kBenchNatives;
  natives.intResult = KeepResult;
  script::RegisterEngine(vm, natives);
  q7asm::AsmOutput out = q7asm::Assemble(kScript);
  if (!out.ok) {
    std::fprintf(stderr, "%s\n", out.error.c_str());
    std::exit(1);
  }
  script::ImageResult parsed = script::ParseScriptImage(out.image);
  // The status is tested first, so the image is moved out and installed only if it parsed.
  if (parsed.status != script::ImageStatus::kOk ||
      script::InstallScriptImage(vm, std::move(parsed.image), "bench") != 1) {
    std::fprintf(stderr, "bench script did not load: %s\n", parsed.message.c_str());
    std::exit(1);
  }
  return vm;
}

// Assembling and loading happen before the timed loop; finding the function by name is inside it,
// as lua_getglobal is in Lua().
void Ours(benchmark::State& state, Workload w) {
  script::ScriptVM* vm = MakeMachine();
  const int32_t args[] = {w.n};
  for (auto _ : state) {
    script::CallScriptFunction(vm, 2, 0, 0, w.name, script::kResultInt, args);
    benchmark::DoNotOptimize(g_lastResult);
  }
  script::FreeScriptVM(vm);
}

// The return value tells Lua how many results were pushed.
int LuaInc(lua_State* L) {
  lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
  return 1;
}

void Lua(benchmark::State& state, Workload w) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "B_Inc", LuaInc);
  // Running the chunk only defines the global functions; the workloads start in the loop below.
  if (luaL_dostring(L, kLua) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::exit(1);
  }
  for (auto _ : state) {
    lua_getglobal(L, w.name);
    lua_pushinteger(L, w.n);
    // The call consumes the function and its argument and leaves exactly one value, so the single
    // lua_pop keeps the stack level across iterations.
    lua_pcall(L, 1, 1, 0);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  // The q7/ and lua/ prefixes are the keys by which the ratios are looked up after the run, so
  // they must stay the same in all three loops.
  for (const Workload& w : kWorkloads) {
    // The fastest of short runs of both machines shuffled, after an
    // untimed one: on a busy machine the slower ones measure the
    // neighbours.
    bench::ShortShuffledRuns(
        benchmark::RegisterBenchmark((std::string("q7/") + w.name).c_str(), Ours, w));
    bench::ShortShuffledRuns(
        benchmark::RegisterBenchmark((std::string("lua/") + w.name).c_str(), Lua, w));
  }
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nq7 time / Lua 5.4 time (below 1.0: faster than Lua)\n");
  for (const Workload& w : kWorkloads) {
    // A pair without a ratio is left out. 3 ms against 4 ms would print 0.75.
    if (const auto r = reporter.ratio(std::string("q7/") + w.name, std::string("lua/") + w.name)) {
      std::printf("  %-6s %6.2f\n", w.name, *r);
    }
  }
  for (const Workload& w : kWorkloads) {
    reporter.row(w.title, std::string("q7/") + w.name, std::string("lua/") + w.name, "Lua 5.4");
  }
  benchmark::Shutdown();
  return 0;
}
