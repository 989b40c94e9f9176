// Every hook record of every engine is filled by the game main's start-up:
// an engine whose tests install a hook the game never connects would pass
// them and still do nothing in the game. The start-up runs here as the game
// main runs it (headless, on the sample's catalog), then every function
// and pointer member of every record is looked at; the hooks left empty on
// purpose are listed with the reason. A record's members are visited
// without naming them, so a hook added later is checked without a change
// here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/frame/frame.h"
#include "b3d/frame/inst_sounds.h"
#include "b3d/textures/materials.h"
#include "b3d/natives/natives.h"
#include "b3d/bodies/body.h"
#include "b3d/textures/tex_anim.h"
#include "b3d/bodies/text_body.h"
#include "foundation/scratch_dir.h"
#include "foundation/window_hooks.h"
#include "foundation/window_proc.h"
#include "game/frame.h"
#include "game/startup.h"
#include "game/world.h"
#include "q7body.h"
#include "render/render_device.h"
#include "shell/exit_game.h"
#include "shell/native_test_support.h"
#include "space/objects/containers.h"
#include "space/space_engine.h"
#include "space/objects/space_objects.h"
#include "space/record/type_tables.h"

namespace game {
namespace {

// --- Members of an aggregate, without their names -------------------------

struct AnyMember {
  // As a template it takes whatever type the initialised member asks for, so one placeholder can
  // stand for members of unlike types.
  template <class T>
  operator T() const;  // never defined: only asked whether it converts
};

// Counts members by trying to brace-initialise T with ever more placeholders until one too many no
// longer compiles. For a record of two members, one and two placeholders fit, three do not, and
// the answer is 2. A C array member counts once for each element, since its braces may be left
// out; the binding in ForEachMember then has too many names and the build stops.
template <class T, class... A>
consteval size_t MemberCount() {
  // The requires expression turns an initialisation that is not allowed into false instead of an
  // error, which is what ends the recursion.
  if constexpr (requires { T{std::declval<A>()..., std::declval<AnyMember>()}; }) {
    return MemberCount<T, A..., AnyMember>();
  } else {
    // The pack holds the placeholders that still fitted, so its size is the member count.
    return sizeof...(A);
  }
}

// Calls f(member, index) for every member in declaration order. A record
// this cannot take apart (more members than listed here, or members that
// the count above misjudges) does not compile.
template <class T, class F>
void ForEachMember(T& t, F&& f) {
  // A compile-time constant, because the chain below has to choose its branch while compiling.
  constexpr size_t n = MemberCount<T>();
  // The upper bound guards the last branch, which is a plain else written for exactly 48 names. To
  // allow larger records, add branches and raise the bound together.
  static_assert(n > 0 && n <= 48, "a record of 1 to 48 members");
// A structured binding needs exactly as many names as the record has members, so the macro takes
// the list of names and uses it twice: once to bind, once to pass the members on. The binding is
// by reference, so f gets the members themselves and their addresses can be compared. The comma
// fold runs from left to right, which makes i the position in declaration order, from 0. The
// do-while keeps the expansion a single statement between if and else.
#define Q7_VISIT(...)                                                   \
  do {                                                                   \
    auto& [__VA_ARGS__] = t;                                             \
    size_t i = 0;                                                        \
    auto each = [&](auto&... m) { ((f(m, i++)), ...); };                 \
    each(__VA_ARGS__);                                                   \
  } while (false)
  // The branches not taken are discarded without being instantiated, so their wrong number of
  // names is no error. Names run in tens, a0 to a9, then b0 and on: 48 members end at e7, four
  // full tens and eight more.
  if constexpr (n == 1) Q7_VISIT(a0);
  else if constexpr (n == 2) Q7_VISIT(a0, a1);
  else if constexpr (n == 3) Q7_VISIT(a0, a1, a2);
  else if constexpr (n == 4) Q7_VISIT(a0, a1, a2, a3);
  else if constexpr (n == 5) Q7_VISIT(a0, a1, a2, a3, a4);
  else if constexpr (n == 6) Q7_VISIT(a0, a1, a2, a3, a4, a5);
  else if constexpr (n == 7) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6);
  else if constexpr (n == 8) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7);
  else if constexpr (n == 9) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8);
  else if constexpr (n == 10) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
  else if constexpr (n == 11) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0);
  else if constexpr (n == 12) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1);
  else if constexpr (n == 13) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2);
  else if constexpr (n == 14) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3);
  else if constexpr (n == 15) Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4);
  else if constexpr (n == 16)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5);
  else if constexpr (n == 17)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6);
  else if constexpr (n == 18)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7);
  else if constexpr (n == 19)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8);
  else if constexpr (n == 20)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9);
  else if constexpr (n == 21)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0);
  else if constexpr (n == 22)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1);
  else if constexpr (n == 23)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2);
  else if constexpr (n == 24)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3);
  else if constexpr (n == 25)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4);
  else if constexpr (n == 26)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5);
  else if constexpr (n == 27)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6);
  else if constexpr (n == 28)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7);
  else if constexpr (n == 29)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8);
  else if constexpr (n == 30)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9);
  else if constexpr (n == 31)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0);
  else if constexpr (n == 32)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1);
  else if constexpr (n == 33)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2);
  else if constexpr (n == 34)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3);
  else if constexpr (n == 35)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4);
  else if constexpr (n == 36)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5);
  else if constexpr (n == 37)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6);
  else if constexpr (n == 38)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7);
  else if constexpr (n == 39)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8);
  else if constexpr (n == 40)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9);
  else if constexpr (n == 41)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0);
  else if constexpr (n == 42)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1);
  else if constexpr (n == 43)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2);
  else if constexpr (n == 44)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2, e3);
  else if constexpr (n == 45)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2, e3, e4);
  else if constexpr (n == 46)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2, e3, e4, e5);
  else if constexpr (n == 47)
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2, e3, e4, e5, e6);
  else
    Q7_VISIT(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, c0,
             c1, c2, c3, c4, c5, c6, c7, c8, c9, d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, e0, e1,
             e2, e3, e4, e5, e6, e7);
#undef Q7_VISIT
}

// The answer for a type that is not a std::function; the specialisation below catches those of
// every signature.
template <class M>
struct IsStdFunction : std::false_type {};
// Matches only the bare type. IsEmptyHook deduces its M without const, so the members of a const
// record match too.
template <class R, class... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {};

// A hook is a function pointer, a std::function or a pointer to what an
// engine reads (another record, a setting); other members are settings.
// An untyped context is handed back to the hooks only, which may well
// reach their world without one.
template <class M>
bool IsEmptyHook(const M& m, bool* isHook) {
  // This test has to come before the general pointer test: an untyped context is a pointer as well
  // and would otherwise be reported as an empty hook when null.
  if constexpr (std::is_same_v<M, void*> || std::is_same_v<M, const void*>) {
    *isHook = false;
    return false;
  } else if constexpr (std::is_pointer_v<M>) {
    *isHook = true;
    // Covers function pointers and pointers to data alike.
    return m == nullptr;
  } else if constexpr (IsStdFunction<M>::value) {
    *isHook = true;
    // The conversion of std::function to bool is explicit, so a plain return would not compile.
    return !static_cast<bool>(m);
  } else {
    *isHook = false;
    return false;
  }
}

// --- The check ---------------------------------------------------------------

struct Deliberate {
  // The member is known by its address alone, untyped so that hooks of different types fit in one
  // list. The record must therefore stay where it is between listing and checking.
  const void* member;
  // Used, like the reason, only in the message of a failure.
  const char* name;
  const char* why;
  // Set by Check when it meets this member empty. If it is still false at the end, the member was
  // filled or its record never went through Check.
  bool seenEmpty = false;
};

// Prepares a start-up that needs no real screen, sound or user settings, and keeps the list of
// hooks that may stay empty. A test starts the game, names the exceptions with Empty, passes each
// record to Check and ends with ExpectDeliberateOnesEmpty, which turns the list itself into
// something that is tested.
class HookRecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string sample = Q7_SAMPLE_DIR;
    // The catalog and its data file are copied into the scratch directory. The copy throws if the
    // sample is missing, so the test fails here and not somewhere in the start-up.
    for (const char* file : {"01.cat", "01.dat"}) {
      std::filesystem::copy_file(sample + "/" + file, dir_.path() / file);
    }
    // SDL reads both driver names when it starts its subsystems, so they must be in the
    // environment before StartGame.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Headless as the game main's own headless start: with a display named,
    // the system bus library the video layer loads keeps memory past exit.
    unsetenv("DISPLAY");
    // Points into the scratch directory, so the run has a settings path of its own. The input
    // script variable is cleared next for a stronger reason: with a script active, WatchHitShakes
    // puts its own function into the cockpit's startHitShake, and that hook would look connected
    // even if the game had left it empty.
    setenv("Q7_CONFIG_DIR", (dir_.path() / "settings").c_str(), 1);
    unsetenv("Q7_INPUT_SCRIPT");
    // A start-up that ends the program ends this test instead.
    shell::GetExitState().terminate = [](int status) {
      // The exception unwinds out of StartGame, where ASSERT_NO_THROW reports it as a failure, so
      // the test program itself goes on.
      throw std::runtime_error("start-up ended the program with status " + std::to_string(status));
    };
  }

  // Hooks an engine leaves empty on purpose, by the member's address.
  template <class M>
  void Empty(const M& member, const char* name, const char* why) {
    // Taken by reference because the address is the key: pass the member inside the live record,
    // since the address of a copy would match nothing in Check.
    deliberate_.push_back({&member, name, why});
  }

  // Reports each empty hook of one record unless its address is on the list. The record's name
  // only serves the message.
  template <class T>
  void Check(const char* record, T& t) {
    ForEachMember(t, [&](auto& m, size_t index) {
      bool hook = false;
      // Filled hooks leave here, and so do plain settings and untyped contexts, which never count
      // as empty.
      if (!IsEmptyHook(m, &hook)) return;
      for (Deliberate& d : deliberate_) {
        if (d.member == static_cast<const void*>(&m)) {
          // Noted so that ExpectDeliberateOnesEmpty can tell a listed hook that is still empty
          // from one that was filled in the meantime.
          d.seenEmpty = true;
          return;
        }
      }
      // Does not stop the test, so one run names every empty hook it meets. The member's name is
      // not known here; its index, counted from 0 in declaration order, and its type lead to it.
      ADD_FAILURE() << record << ": member " << index << " ("
                    << typeid(std::remove_cvref_t<decltype(m)>).name()
                    << ") is empty after start-up; connect it, or list it here with the reason";
    });
  }

  // Keeps the list from going stale: once the game connects a listed hook, its entry has to go.
  // Call it after the last Check, because until then the entries not yet visited still look
  // filled.
  void ExpectDeliberateOnesEmpty() {
    for (const Deliberate& d : deliberate_) {
      EXPECT_TRUE(d.seenEmpty) << d.name << " is listed as empty on purpose (" << d.why
                               << ") but start-up filled it: take it off the list";
    }
  }

  foundation::ScratchDir dir_;
  std::vector<Deliberate> deliberate_;
};

TEST_F(HookRecordsTest, StartUpFillsEveryHookOfEveryEngine) {
  std::vector<std::string> args{"WinCalled", "-noabout", "-window"};
  ASSERT_NO_THROW(StartGame(args));
  GameWorld& w = World();
  b3d::B3DEngine* engine = b3d::B3DEngineInstance();
  // These are fatal assertions because the pointers are followed below, where a null would crash
  // the test instead of failing it.
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(w.renderContext, nullptr);
  ASSERT_NE(engine->frameWorkers, nullptr);
  ASSERT_NE(engine->cutWorkers, nullptr);
  ASSERT_NE(engine->host.sounds, nullptr);
  ASSERT_NE(w.sfx, nullptr);
  ASSERT_NE(w.movies, nullptr);

  // The exceptions have to be listed before the first Check, which reports an empty member at once
  // if it does not find it on the list.
  Empty(w.space.bodies.laserMount, "ObjectBodyHooks::laserMount",
        "without it the 3D engine's bodies are asked for their mounts");
  Empty(b3d::TextureRegistryInstance().host.loadImage, "RegistryHost::loadImage",
        "without it pictures are read with EbmLoadImage");
  const b3d::CutWorkers& cuts = *engine->cutWorkers;
  // The four hooks have different types, so their addresses are cast to one type to share the
  // loop. Each still gets an entry of its own and must be met empty on its own; only the name in
  // the message is common to them.
  for (const auto* own : {reinterpret_cast<const void*>(&cuts.pathCount),
                          reinterpret_cast<const void*>(&cuts.path),
                          reinterpret_cast<const void*>(&cuts.freeCut),
                          reinterpret_cast<const void*>(&cuts.setCutPos)}) {
    deliberate_.push_back({own, "CutWorkers::pathCount, path, freeCut, setCutPos",
                           "a stand-in for the cut engine's cuts; without it the engine's own"});
  }

  Check("B3DHost", engine->host);
  // The engine holds its worker records through pointers to const. The casts only remove that for
  // the visit; Check reads the members and writes none.
  Check("FrameWorkers", *const_cast<b3d::FrameWorkers*>(engine->frameWorkers));
  Check("CutWorkers", *const_cast<b3d::CutWorkers*>(engine->cutWorkers));
  Check("InstSoundCalls", *const_cast<b3d::InstSoundCalls*>(engine->host.sounds));
  // These hooks are members of the engine itself, not of a record that is visited, so they are
  // tested by name. Another one added beside them needs its own line here.
  EXPECT_NE(engine->bodyMemberNames, nullptr) << "group instances find no members";
  EXPECT_NE(engine->jobPathName, nullptr) << "group instances find no members";
  EXPECT_NE(engine->cutOwnsBody, nullptr) << "the body cache ages a cut's own bodies away";
  EXPECT_NE(engine->recordPageOp, nullptr) << "drawings on texture pages are not recorded";
  Check("RenderHost", w.renderContext->host);
  Check("RegistryHost", b3d::TextureRegistryInstance().host);
  Check("TexAnimHost", const_cast<b3d::TexAnimHost&>(b3d::GetTexAnimHost()));
  Check("TypeTableSources", w.space.typeSources);
  Check("ObjectBodyHooks", w.space.bodies);
  Check("CockpitHooks", w.space.cockpit);
  Check("NameTexts", w.space.texts);
  Check("WaiterHooks", w.space.waiters);
  Check("ScriptCallHooks", w.space.scripts);
  Check("ObjectSoundHooks", w.space.sounds);
  Check("CombatHooks", w.space.combat);
  Check("ContactModelHooks", w.space.models);
  // Also direct members, of the space engine's record, and so named one by one.
  EXPECT_NE(w.space.inputFlags, nullptr);
  EXPECT_NE(w.space.b3d, nullptr);
  EXPECT_NE(w.space.clock, nullptr);
  EXPECT_NE(w.space.types, nullptr);
  // This record is checked in a local copy. A hook of it that is meant to stay empty would have to
  // be listed by its address in this copy, after this line.
  cockpit::CockpitEnv cockpits = CockpitEnvironment();
  Check("CockpitEnv", cockpits);
  Check("PServices", w.program.services);
  Check("Q7Services", w.q7.services);
  Check("SfxServices", w.sfx->services);
  Check("MovieTargets", w.movies->targets);
  Check("DeviceRebuildHooks", w.launcher.services.rebuild);
  Check("ExitServices", shell::GetExitState().services);
  Check("WindowHooks", const_cast<foundation::WindowHooks&>(foundation::GetWindowHooks()));
  Check("RunHooks", w.run.hooks);
  ExpectDeliberateOnesEmpty();

  // What the render back end reads through the game's hooks: record 907
  // of the registry that override effect 9 rewrites, and the collision
  // library's kilobytes on the statistics line (3,200 bytes read 0003).
  const render::RenderHost& host = w.renderContext->host;
  ASSERT_NE(host.materialRecord, nullptr);
  // Compares addresses, not contents: the hook must hand out the registry's own record, so that a
  // change made through it reaches the registry.
  EXPECT_EQ(host.materialRecord(host.user, 907), &b3d::TextureRegistryInstance().records[907]);
  // For this number the hook has to answer null, not the address of some record.
  EXPECT_EQ(host.materialRecord(host.user, 922), nullptr);
  // Set by hand so that the expected text does not depend on what start-up loaded. 3200 bytes are
  // a little over 3 kilobytes, and the line drops the fraction.
  w.collisions.bytesHeld = 3200;
  char line[foundation::kDebugLineBytes];
  render::FormatStatisticsLine(*w.renderContext, line);
  EXPECT_NE(std::string(line).find("Rapid: 0003 KB"), std::string::npos) << line;

  // A ship whose type names a body that cannot be loaded has no body: its
  // instance's body is -1, which SA_GetBody answers.
  ASSERT_NE(w.space.types, nullptr);
  // The change is made in a local copy, which takes the place of the program's tables only while a
  // ship is being allocated.
  space::SpaceTypeTables tables = *w.space.types;
  ASSERT_FALSE(tables.records[space::kMainShip].empty()) << "the sample has ship types";
  // Entry 0, because the ship below is allocated with type 0.
  tables.records[space::kMainShip][0].body = 4321;
  const space::SpaceTypeTables* programTables = w.space.types;
  w.space.types = &tables;
  // The allocation answers an id, which is then looked up to get the object.
  space::SpaceObject* ship =
      space::SA_GetObjectByID(w.space, space::SA_AllocObject(w.space, space::kMainShip, 0));
  // Put back before the assertions: a fatal one returns from the test at once, and the world would
  // be left pointing at a local that is gone.
  w.space.types = programTables;
  ASSERT_NE(ship, nullptr);
  ASSERT_NE(ship->inst, nullptr);
  EXPECT_EQ(ship->inst->bodyId, -1);
  // Freed so that this ship is not still in the world when the next ones are made.
  space::SA_FreeObject(w.space, ship);

  // A body's first mesh gives its radius in world units, in the binary and
  // in the text format alike; a ship of that body takes it as its
  // instance's size and radius, and as its own radius and mass, through the
  // game's own body hooks. Radius 300 in both.
  q7body::Body cube = q7body::Cube();
  cube.meshes[0].header = 300;
  const std::vector<uint8_t> binary = q7body::WriteBob(cube);
  // Loaded from memory, between a begin and an end pointer. The two bodies get ids of their own,
  // 4322 here and 4323 for the text, so that both are present for the loop below.
  ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine, 4322, binary.data(), binary.data() + binary.size()),
            nullptr);
  const std::string text =
      "NAME:tri;\n"
      "MATERIAL:1;0;0;0;0;255;255;255;0;0;0;\n"
      "300;\n"
      "0;0;0;\n"
      "300;0;0;\n"
      "0;150;0;\n"
      "-1;-1;-1;\n"
      "1;0;1;2;-1;\n"
      "-99;0;\n"
      "-99;1;\n";
  ASSERT_NE(b3d::B3D_LoadBodyText(*engine, 4323, text.c_str(), text.size()), nullptr);
  shell::NativeTestHeap values;
  // The native's number is looked up by name, so the test does not depend on its place in the
  // table. The -1 remains if the name is missing, and the assertion after the loop stops before it
  // could be used as an index.
  int getMass = -1;
  for (int i = 0; i < space::kSANativeCount; ++i)
    if (std::string(space::kSANames[static_cast<size_t>(i)]) == "SA_GetMass") getMass = i;
  ASSERT_GE(getMass, 0);
  // The same expectations for the binary body and then for the text body, so a difference between
  // the two loaders shows up with the body's id in the message.
  for (int32_t body : {4322, 4323}) {
    tables.records[space::kMainShip][0].body = body;
    w.space.types = &tables;
    space::SpaceObject* o =
        space::SA_GetObjectByID(w.space, space::SA_AllocObject(w.space, space::kMainShip, 0));
    // Restored before the assertions, for the same reason as with the first ship.
    w.space.types = programTables;
    ASSERT_NE(o, nullptr) << "body " << body;
    ASSERT_NE(o->inst, nullptr) << "body " << body;
    // Where the first ship got -1, a body that loads leaves its own id in the instance.
    EXPECT_EQ(o->inst->bodyId, body);
    EXPECT_EQ(o->inst->size.value(), 300) << "body " << body;
    EXPECT_EQ(o->inst->radius.value(), 300) << "body " << body;
    EXPECT_EQ(o->radius.value(), 300) << "body " << body;
    // The native gets the ship as a script would name it, by its id in an integer value, not by
    // pointer.
    std::vector<script::ScriptValue> args = {script::MakeInt(o->id)};
    shell::NativeCall call(values.heap, 1, args);
    // The return value only shows that the call was carried out; the mass itself comes back in the
    // call's result.
    EXPECT_EQ(space::SA_Dispatch(w.space, getMass, call), 1);
    EXPECT_EQ(call.result().asInt(), 300) << "SA_GetMass of body " << body;
    space::SA_FreeObject(w.space, o);
  }
}

}  // namespace
}  // namespace game
