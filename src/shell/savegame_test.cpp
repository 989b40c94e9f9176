/*
 * Drives the shell's save, load and list functions on real files in a directory made for the test,
 * and checks what reaches the file and what comes back. The fixture fills a SaveGameEnv with hooks
 * that record into its own members: the script chunk comes from a real machine, the other five
 * from FakeEngine objects that log to one shared trace, so chunk order can be compared. Games come
 * either from SaveGame or, when a header or chunk must be malformed, from a recipe handed to
 * savemaker. A fatal load throws instead of ending the process, and Listing reads the slots back
 * through the script native.
 */
#include "shell/savegame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "q7asm/assembler.h"
#include "saved_game_writer.h"
#include "script/image.h"
#include "script/array.h"
#include "script/value_ops.h"
#include "script/vm.h"
#include "shell/exit_game.h"
#include "shell/game.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using foundation::ByteReader;
using foundation::ByteWriter;

// A stand-in engine: its chunk is its tag, 4 and one word; it can be told
// to refuse either way. Every call is traced.
struct FakeEngine {
  // Used both as the four bytes of the chunk and as the label in the trace, so the trailing blank
  // of "B3D " and "INS " also appears in the expected traces.
  const char* tag = "";
  int32_t state = 0;
  bool failSave = false;
  bool failLoad = false;
  // Must be set before the slot is used: both callbacks push to it without a null test. SetUp
  // points the five engines at one vector, which is what makes their relative order visible.
  std::vector<std::string>* trace = nullptr;

  // The slot keeps this object's address as its context, so the engine has to stay where it is
  // while the environment is in use. The callbacks capture nothing because the slot holds plain
  // function pointers, and everything they need comes through that context.
  SaveChunkSlot slot() {
    SaveChunkSlot s;
    s.context = this;
    s.save = [](void* c, ByteWriter& out) {
      auto* e = static_cast<FakeEngine*>(c);
      // Traced before the refusal test, so an engine that refuses still shows that it was asked.
      e->trace->push_back(std::string("save ") + e->tag);
      if (e->failSave) return 0;
      out.tag(e->tag);
      out.be32(4);
      out.be32(static_cast<uint32_t>(e->state));
      return 1;
    };
    s.load = [](void* c, ByteReader& in) {
      auto* e = static_cast<FakeEngine*>(c);
      e->trace->push_back(std::string("load ") + e->tag);
      // The order of the operands is the order of the stream: the tag is consumed first, then the
      // length word. With failLoad set, nothing is consumed at all.
      if (e->failLoad || !in.tag(e->tag) || in.be32() != 4) return 0;
      e->state = in.beI32();
      // A stream that ends inside the word is only noticed here, after state has been assigned;
      // the return value, not state, tells whether the chunk was good.
      return in.ok() ? 1 : 0;
    };
    return s;
  }
};

// The chunks of the fake engines with these states, as the writer lays
// them out (for games built by the fixture maker).
std::vector<uint8_t> FakeChunks(script::ScriptVM& vm, bool withCockpit) {
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  // The machine's own section comes first, as in a written game, here without the interpreter's
  // additions (null objects).
  script::SaveScriptState(vm, out, 0, nullptr);
  for (const char* tag : {"B3D ", "MOVI", "GALA", "SECT", "INS "}) {
    // The cockpit's tag is last in the list, so leaving the loop drops that chunk and no other.
    if (!withCockpit && std::string(tag) == "INS ") break;
    out.tag(tag);
    out.be32(4);
    // Each chunk is 12 bytes: tag, length 4 and a zero word, the same layout FakeEngine::save
    // writes. The corrupt-tag case counts back from the end by this size.
    out.be32(0);
  }
  return bytes;
}

struct Calls {
  std::set<std::string> existing = {"SaveFinished2", "SaveFinished", "Restart", "Stop"};
  std::vector<std::string> made;
};

// Turns the end of the program into an exception, so that a test can go on and look at the state a
// refused load left behind.
void ThrowStatus(int status) { throw foundation::ExitRequested{status}; }
// The warning hook is a function without a context, so it reaches the running test's texts through
// this pointer, which SetUp aims at the fixture's vector.
std::vector<std::string>* warnings = nullptr;

// The environment holds pointers to this object and its members (clock, game, engines, script
// chunk), so the hooks see changes a test makes to those members between a save and a load without
// being installed again.
class SaveGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = fs::current_path();
    // Slot files have fixed names in the working directory. Process id and test name together keep
    // tests that run at the same time from overwriting each other's games.
    dir_ = fs::temp_directory_path() /
           ("q7-savegame-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);

    ASSERT_EQ(GameNew(game), 1);
    game.runClass = 2100;
    game.runParameter = -1;
    vm = script::CreateScriptVM();
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(script::VmSetStory(vm, "L\\q7story"));
    vm->compileTime = 777;
    scriptChunk.vm = vm;
    // No compiled script in these tests: the story counts as loaded.
    storyHooks.loadStory = [](void*, script::ScriptVM&, const char*) { return 1; };
    scriptChunk.objects = &storyHooks;

    // Four different values, so a load that swapped two clock fields would be caught by the round
    // trip.
    clock.frameDelay = 17;
    clock.gameClock = 123456;
    clock.realClock = 654321;
    clock.timeWarp = 0x8000;

    env.game = &game;
    env.clock = &clock;
    env.language = 44;
    env.gameSetting = 3;
    env.vm = vm;
    // A restored wait may name rows 1 to 11. The corrupt cases use 0 and 12, the first values
    // outside on either side.
    env.engineCount = 12;
    env.timerContext = this;
    env.collectWaits = [](void* c, std::vector<SavedTimerWait>& out) {
      out = static_cast<SaveGameTest*>(c)->waits;
    };
    env.restoreWait = [](void* c, const SavedTimerWait& w) {
      static_cast<SaveGameTest*>(c)->restored.push_back(w);
      return 1;
    };
    env.flushWaits = [](void* c) { ++static_cast<SaveGameTest*>(c)->flushes; };
    // Slot 0 is the real script chunk; the fakes fill slots 1 to 5. The tags below must follow the
    // order of SaveChunk, because a slot's index decides its place in the file.
    env.chunks[0] = ScriptStateChunk(scriptChunk);
    const char* tags[] = {"B3D ", "MOVI", "GALA", "SECT", "INS "};
    for (int i = 0; i < 5; ++i) {
      engines[i].tag = tags[i];
      engines[i].trace = &trace;
      env.chunks[static_cast<size_t>(i + 1)] = engines[i].slot();
    }
    env.cockpitContext = this;
    env.cockpitExists = [](void* c) { return static_cast<SaveGameTest*>(c)->cockpit ? 1 : 0; };
    // Success also sets the flag cockpitExists reports, so a test can clear it before a load and
    // see afterwards whether a manager was made.
    env.cockpitCreate = [](void* c) {
      auto* self = static_cast<SaveGameTest*>(c);
      if (!self->cockpitCanBeMade) return 0;
      self->cockpit = true;
      return 1;
    };
    env.scriptContext = &calls;
    env.callScript = [](void* c, int32_t classId, const char* name, int argCount, int32_t arg) {
      auto* calls = static_cast<Calls*>(c);
      if (!calls->existing.count(name)) return 0;
      // The record is name, class and, if there is one, the argument: a call of "Stop" without an
      // argument on class 2100 becomes "Stop 2100".
      calls->made.push_back(std::string(name) + " " + std::to_string(classId) +
                            (argCount > 0 ? " " + std::to_string(arg) : ""));
      return 1;
    };

    ResetExitState();
    // Installed after the reset, so the throwing end and the recorded warnings are what the test
    // runs with.
    GetExitState().terminate = ThrowStatus;
    GetExitState().services.warningBox = [](const char* text) { warnings->push_back(text); };
    warnings = &warningTexts;
  }

  void TearDown() override {
    ResetExitState();
    // The game is freed with the machine's heap, so this has to come before the machine goes.
    GameFree(game, &vm->heap);
    script::FreeScriptVM(vm);
    // The process leaves the test's directory before that directory is removed.
    fs::current_path(oldDir_);
    fs::remove_all(dir_);
  }

  // Name of the game in a slot as the list shows it; "" when listed as 0.
  std::map<int, std::string> Listing() {
    // Through the native, as scripts ask for it.
    NativeCall call(vm->heap, 0, {});
    LoadSaveNamesNative(call);
    EXPECT_EQ(call.resultKind(), NativeCall::kValue);
    script::ScriptValue list = call.takeResult();
    EXPECT_EQ(list.type, script::VARTYPE_ARRAY);
    // A slot listed as 0 gets no entry. Comparing the whole map with {{3, "Name"}} therefore also
    // proves that the other 22 slots are empty.
    std::map<int, std::string> names;
    for (int slot = 0; slot < kSaveSlotCount; ++slot) {
      script::ScriptValue* e = script::GetArrayElement(vm->heap, &list, slot);
      if (e->type == script::VARTYPE_ARRAY) {
        // Element 0 of a slot's array is the name. It is copied into the map, so it outlives the
        // release of the list below.
        names[slot] = script::GetValueString(vm->heap, script::GetArrayElement(vm->heap, e, 0));
      } else {
        EXPECT_EQ(script::GetValueInt(e), 0) << "slot " << slot << " lists 0 or an array";
      }
    }
    // The list was taken out of the call and belongs to this function, which has to release it.
    script::ReleaseValue(vm->heap, &list);
    return names;
  }

  // Loads and reports whether the program was ended with the saved-game
  // message.
  bool LoadEndsProgram(int slot) {
    try {
      LoadGame(env, slot);
    } catch (const foundation::ExitRequested&) {
      // The texts must consist of exactly this one message, so a test that ends the program more
      // than once clears warningTexts in between.
      return warningTexts == std::vector<std::string>{"Error loading savegame, may be corrupt!\n"};
    }
    // Reached when LoadGame returned normally, whatever it returned.
    return false;
  }

  savemaker::SavedGameRecipe GoodRecipe(bool withCockpit = true) {
    savemaker::SavedGameRecipe recipe;
    recipe.chunks = FakeChunks(*vm, withCockpit);
    return recipe;
  }

  fs::path oldDir_, dir_;
  Game game;
  script::ScriptVM* vm = nullptr;
  ScriptChunkContext scriptChunk;
  script::ScriptStateObjects storyHooks;
  foundation::Clock clock;
  SaveGameEnv env;
  FakeEngine engines[5];
  std::vector<std::string> trace;
  std::vector<SavedTimerWait> waits;
  std::vector<SavedTimerWait> restored;
  int flushes = 0;
  bool cockpit = true;
  bool cockpitCanBeMade = true;
  Calls calls;
  std::vector<std::string> warningTexts;
};

TEST_F(SaveGameTest, RoundTripRestoresRunClockWaitsAndEveryChunkInOrder) {
  // In field order: engine 4, flags 3, cookie 55, wake time 9000, interrupt list 2. Engine 4 lies
  // within the rows a load accepts.
  waits.push_back({4, 0x3, 55, 9000, 2});
  for (int i = 0; i < 5; ++i) engines[i].state = 100 + i;
  ASSERT_EQ(SaveGame(env, 3, "Name", "Description", 42), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"save B3D ", "save MOVI", "save GALA", "save SECT",
                                             "save INS "}));

  trace.clear();
  // Run, clock, engine states and cockpit are overwritten first, so the values checked after the
  // load can only have come from the file.
  game.runClass = 9;
  game.runParameter = 3;
  clock = foundation::Clock{};
  for (auto& e : engines) e.state = 0;
  cockpit = false;
  ASSERT_EQ(LoadGame(env, 3), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"load B3D ", "load MOVI", "load GALA", "load SECT",
                                             "load INS "}));
  // The next script is the story name from the header, which SaveGame took from the machine.
  EXPECT_STREQ(game.nextScript, "L\\q7story");
  EXPECT_EQ(game.runClass, 2100);
  EXPECT_EQ(game.runParameter, -1);
  EXPECT_EQ(clock.frameDelay, 17);
  EXPECT_EQ(clock.gameClock, 123456) << "the game clock comes back";
  EXPECT_EQ(clock.realClock, 654321);
  EXPECT_EQ(clock.timeWarp, 0x8000);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].engine, 4);
  EXPECT_EQ(restored[0].cookie, 55);
  EXPECT_EQ(restored[0].wakeTime, 9000);
  EXPECT_EQ(restored[0].interruptList, 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(engines[i].state, 100 + i) << engines[i].tag;
  EXPECT_TRUE(cockpit) << "the load made a cockpit manager";
  EXPECT_EQ(Listing(), (std::map<int, std::string>{{3, "Name"}}));
}

TEST_F(SaveGameTest, SavingTwiceIntoASlotLeavesOneFileWithTheSecondGame) {
  ASSERT_EQ(SaveGame(env, 3, "first", "", 0), 1);
  ASSERT_EQ(SaveGame(env, 3, "second", "", 0), 1);
  EXPECT_EQ(Listing(), (std::map<int, std::string>{{3, "second"}}));
  EXPECT_FALSE(fs::exists("Q99.sav")) << "the temporary file is renamed away";
}

TEST_F(SaveGameTest, TheRotatingGroupKeepsTheNewestThree) {
  struct Case {
    const char* what;
    std::vector<int> present;  // slots holding a game named after the slot
    std::vector<int> empty;    // slots holding an empty file
    int slot;
    std::map<int, std::string> after;
  };
  // Survivors close up towards 20 before the new game goes in. With 20 and 22 present, 22's game
  // moves to 21 and the new one takes 22. With three present, 20's game is dropped and the others
  // step down, so 20 then holds the game named "21".
  const Case cases[] = {
      {"none", {}, {}, 20, {{20, "new"}}},
      {"20", {20}, {}, 20, {{20, "20"}, {21, "new"}}},
      {"20 and 22", {20, 22}, {}, 20, {{20, "20"}, {21, "22"}, {22, "new"}}},
      {"all three", {20, 21, 22}, {}, 20, {{20, "21"}, {21, "22"}, {22, "new"}}},
      {"only 21", {21}, {}, 21, {{20, "21"}, {21, "new"}}},
      {"slot 57 joins the group", {20}, {}, 57, {{20, "20"}, {21, "new"}}},
      {"an empty 20 counts as none", {}, {20}, 20, {{20, "new"}}},
      {"an empty 21 between", {20}, {21}, 22, {{20, "20"}, {21, "new"}}},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, the temporary slot 99 included.
    for (int s = 0; s < 100; ++s) fs::remove(SaveSlotFileName(s));
    // Each game is written to slot 0 and moved by hand into its place.
    for (int s : c.present) {
      // Saving straight into the group would rotate it and close the gaps a case needs; slot 0 is
      // written directly.
      ASSERT_EQ(SaveGame(env, 0, std::to_string(s).c_str(), "", 0), 1);
      fs::rename("Q00.sav", SaveSlotFileName(s));
    }
    for (int s : c.empty) std::ofstream(SaveSlotFileName(s)).close();
    ASSERT_EQ(SaveGame(env, c.slot, "new", "", 0), 1) << c.what;
    EXPECT_EQ(Listing(), c.after) << c.what;
  }
}

// A rotation that cannot finish (here a folder stands where a file would
// go) refuses the save and keeps every game the group held.
TEST_F(SaveGameTest, ARotationThatCannotFinishKeepsEveryGame) {
  struct Case {
    const char* what;
    std::vector<int> present;
    const char* blocked;  // a folder of this name
    std::map<int, std::string> after;
  } cases[] = {
      {"the oldest cannot step aside", {20, 21, 22}, "Q20.sav.old",
       {{20, "20"}, {21, "21"}, {22, "22"}}},
      {"a folder in 20's place", {21, 22}, "Q20.sav", {{21, "21"}, {22, "22"}}},
      {"a folder in the free slot", {20, 21}, "Q22.sav", {{20, "20"}, {21, "21"}}},
  };
  for (const Case& c : cases) {
    for (int s = 0; s < 100; ++s) fs::remove_all(SaveSlotFileName(s));
    fs::remove_all("Q20.sav.old");
    for (int s : c.present) {
      ASSERT_EQ(SaveGame(env, 0, std::to_string(s).c_str(), "", 0), 1);
      fs::rename("Q00.sav", SaveSlotFileName(s));
    }
    // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear it
    // out of the way.
    fs::create_directories(std::string(c.blocked) + "/x");
    EXPECT_EQ(SaveGame(env, 20, "new", "", 0), 0) << c.what;
    EXPECT_EQ(Listing(), c.after) << c.what;
    EXPECT_FALSE(fs::exists("Q99.sav")) << c.what << ": the new game's file is removed";
    fs::remove_all(c.blocked);
  }
  fs::remove_all("Q20.sav.old");
}

TEST_F(SaveGameTest, AFailedSaveKeepsThePreviousGame) {
  ASSERT_EQ(SaveGame(env, 3, "good", "", 0), 1);
  // Engine 2 is "GALA", so the save breaks off with two fake chunks and the script state already
  // written.
  engines[2].failSave = true;
  EXPECT_EQ(SaveGame(env, 3, "bad", "", 0), 0) << "a chunk writer failed";
  engines[2].failSave = false;
  fs::create_directory("Q99.sav");  // the temporary file cannot be written
  EXPECT_EQ(SaveGame(env, 3, "bad", "", 0), 0) << "the temporary file cannot be written";
  fs::remove("Q99.sav");
  int interrupts = 0;
  env.hookContext = &interrupts;
  env.interruptMovies = [](void* context) { ++*static_cast<int*>(context); };
  EXPECT_EQ(SaveGame(env, -1, "bad", "", 0), 0) << "a negative slot is refused";
  EXPECT_EQ(interrupts, 1) << "the movies are halted before anything else, as for any save";
  env.interruptMovies = nullptr;
  EXPECT_EQ(Listing(), (std::map<int, std::string>{{3, "good"}}));
}

// A state whose records a load would refuse (the ownership hook names a
// fault) is not written: the previous game stays and stderr says why. A
// load that reads every chunk and then fails the same check ends the
// program with code 29, after the chunks' work is abandoned, and changes
// nothing else.
TEST_F(SaveGameTest, AStateALoadWouldRefuseIsNeitherSavedNorLoaded) {
  ASSERT_EQ(SaveGame(env, 3, "good", "", 0), 1);
  struct Hooks {
    std::string fault;
    int checks = 0, claims = 0, abandons = 0;
  } hooks;
  // The three hooks share this context. The good game above was saved before they were set, so
  // slot 3 holds a file that is sound in itself.
  env.hookContext = &hooks;
  env.checkOwners = [](void* c) {
    auto* h = static_cast<Hooks*>(c);
    ++h->checks;
    return h->fault;
  };
  env.claimOwnedTrees = [](void* c) { ++static_cast<Hooks*>(c)->claims; };
  env.abandonLoad = [](void* c) { ++static_cast<Hooks*>(c)->abandons; };

  hooks.fault = "instance 5 belongs to space object 1 and to cockpit 2";
  // The trace still holds the first save's calls; an unchanged size shows that the ownership check
  // comes before the chunk writers.
  const size_t written = trace.size();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveGame(env, 3, "bad", "", 0), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the game is not saved"), std::string::npos) << said;
  EXPECT_NE(said.find(hooks.fault), std::string::npos) << said;
  EXPECT_EQ(trace.size(), written) << "no engine was asked to write";
  EXPECT_EQ(Listing(), (std::map<int, std::string>{{3, "good"}})) << "the earlier game stays";

  game.runClass = 9;
  EXPECT_TRUE(LoadEndsProgram(3));
  EXPECT_EQ(hooks.abandons, 1) << "what the chunks made is dropped";
  EXPECT_EQ(hooks.claims, 0);
  EXPECT_EQ(game.runClass, 9) << "the game record is as it was";
  // The load above ended the program, so the exit state is set up again as in SetUp before the
  // next load.
  ResetExitState();
  GetExitState().terminate = ThrowStatus;
  GetExitState().services.warningBox = [](const char* text) { warnings->push_back(text); };

  // The same file now loads, which shows that the refusal came from the ownership check and not
  // from the bytes.
  hooks.fault.clear();
  std::string error;
  EXPECT_EQ(TryLoadGame(env, 3, error), 1) << error;
  EXPECT_EQ(hooks.claims, 1) << "a sound game keeps the trees of owned records";
  EXPECT_EQ(hooks.abandons, 1);
  env.checkOwners = nullptr;
  env.claimOwnedTrees = nullptr;
  env.abandonLoad = nullptr;
}

TEST_F(SaveGameTest, ListingChecksTheHeaderLimits) {
  struct Case {
    int slot;
    const char* what;
    savemaker::SavedGameRecipe recipe;
    bool listed;
  };
  auto withName = [&](size_t n) {
    auto s = GoodRecipe();
    s.name.assign(n, 'x');
    return s;
  };
  auto withStory = [&](size_t n) {
    auto s = GoodRecipe();
    s.story.assign(n, 's');
    return s;
  };
  auto withTag = [&] {
    auto s = GoodRecipe();
    s.tag = "QSA2";
    return s;
  };
  // The list needs room for the closing NUL within its limit, so 999 and 99 are the longest it
  // shows. Each case has its own slot, and one listing covers them together.
  std::vector<Case> cases = {
      {0, "name of 999", withName(999), true},   {1, "name of 1000", withName(1000), false},
      {2, "story of 99", withStory(99), true},   {4, "story of 100", withStory(100), false},
      {5, "another tag", withTag(), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(savemaker::WriteSavedGameFile(SaveSlotFileName(c.slot),
                                              savemaker::BuildSavedGame(c.recipe)));
  }
  std::ofstream("Q06.sav") << "plain text, not a game";
  const auto names = Listing();
  for (const Case& c : cases) EXPECT_EQ(names.count(c.slot) == 1, c.listed) << c.what;
  EXPECT_EQ(names.count(6), 0u) << "a file that is not a game lists as 0";

  // The loader accepts one character more than the list: slots 1 and 4 are listed as 0, yet their
  // games load.
  EXPECT_FALSE(LoadEndsProgram(1)) << "a name of exactly 1000 still loads";
  EXPECT_FALSE(LoadEndsProgram(4)) << "a story name of exactly 100 still loads";
}

TEST_F(SaveGameTest, OverlongNamesAreCutSoTheGameListsAndLoads) {
  const std::string longName(5000, 'n');
  ASSERT_EQ(SaveGame(env, 2, longName.c_str(), longName.c_str(), 0), 1);
  const auto names = Listing();
  ASSERT_EQ(names.count(2), 1u) << "a name the list could not read would hide the game";
  // Cut to 999 rather than 1000, because a name of 1000 loads but is not listed.
  EXPECT_EQ(names.at(2), std::string(999, 'n'));
  EXPECT_FALSE(LoadEndsProgram(2));
}

TEST_F(SaveGameTest, CorruptGamesEndTheProgramWithCode29AndChangeNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Handed to the file writer along with the bytes; CorruptCase may set it, and 0 yields the
    // empty file of the last case.
    std::optional<size_t> keep;
  };
  std::vector<Case> cases;
  for (const char* name :
       {"wrong-tag", "long-name", "negative-engine", "truncated-gzip", "bad-count"}) {
    Case c{name, {}, {}};
    c.bytes = *savemaker::CorruptCase(name, GoodRecipe(), c.keep);
    cases.push_back(c);
  }
  // Each of these games starts from the good recipe and has one thing changed, so a refusal has a
  // single possible cause.
  auto recipe = [&](auto change) {
    auto s = GoodRecipe();
    change(s);
    return savemaker::BuildSavedGame(s);
  };
  cases.push_back({"engine row 0", recipe([](auto& s) { s.waits.push_back({0, 0, 1, 1, 0}); }), {}});
  cases.push_back(
      {"engine row past the table", recipe([](auto& s) { s.waits.push_back({12, 0, 1, 1, 0}); }), {}});
  cases.push_back({"negative SYSB count", recipe([](auto& s) { s.sysbCount = -1; }), {}});
  // 1 << 28 words would be 1 GiB of values, far more than the stream holds.
  cases.push_back({"SYSB count beyond the file", recipe([](auto& s) { s.sysbCount = 1 << 28; }), {}});
  cases.push_back({"negative description length",
                   recipe([](auto& s) { s.descriptionLength = -1; }), {}});
  cases.push_back({"missing /QSA", recipe([](auto& s) { s.endTag = "/QSB"; }), {}});
  // The last chunk is the cockpit's 12 bytes, so this index is the first letter of its tag:
  // flipping the lowest bit turns 'I' into 'H'.
  cases.push_back({"a chunk tag wrong", recipe([](auto& s) { s.chunks[s.chunks.size() - 12] ^= 1; }), {}});
  cases.push_back({"empty file", {}, size_t{0}});

  for (const Case& c : cases) {
    ASSERT_TRUE(savemaker::WriteSavedGameFile("Q07.sav", c.bytes, c.keep)) << c.what;
    warningTexts.clear();
    restored.clear();
    // Marker values that the checks below expect to find untouched after the refusal.
    game.runClass = 9;
    game.runParameter = 7;
    clock.timeWarp = 0x10000;
    const int flushesBefore = flushes;
    EXPECT_TRUE(LoadEndsProgram(7)) << c.what << " should end the program with code 29";
    EXPECT_EQ(flushes, flushesBefore + 1) << c.what << ": the timer waits are flushed";
    EXPECT_TRUE(restored.empty()) << c.what << ": no wait was restored";
    EXPECT_EQ(game.runClass, 9) << c.what;
    EXPECT_EQ(game.runParameter, 7) << c.what;
    EXPECT_EQ(game.nextScript, nullptr) << c.what;
    EXPECT_EQ(clock.timeWarp, 0x10000) << c.what;
    ResetExitState();
    GetExitState().terminate = ThrowStatus;
    GetExitState().services.warningBox = [](const char* text) { warnings->push_back(text); };
  }
  // The last case left its message behind, and LoadEndsProgram accepts exactly one.
  warningTexts.clear();
  EXPECT_TRUE(LoadEndsProgram(8)) << "a missing slot ends the program too";
}

TEST_F(SaveGameTest, SysbCountsOtherThanSixReadOnlyTheirOwnValues) {
  auto s = GoodRecipe();
  // The time warp is the fourth value, 8. The two surplus values still have to be consumed, or the
  // "TIME" chunk would not be found after them.
  s.sysb = {5, 6, 7, 8, 9, 10, 11, 12};  // two more than written by the program
  ASSERT_TRUE(savemaker::WriteSavedGameFile("Q01.sav", savemaker::BuildSavedGame(s)));
  ASSERT_EQ(LoadGame(env, 1), 1);
  EXPECT_EQ(clock.timeWarp, 8);
  s.sysb = {1, 2};
  ASSERT_TRUE(savemaker::WriteSavedGameFile("Q02.sav", savemaker::BuildSavedGame(s)));
  // Set again because the first load changed it to 8. The second file ends its list before the
  // fourth value, so this one must survive.
  clock.timeWarp = 0x10000;
  ASSERT_EQ(LoadGame(env, 2), 1);
  EXPECT_EQ(clock.timeWarp, 0x10000) << "a count of 2 leaves the time warp alone";
}

TEST_F(SaveGameTest, AGameSavedWithoutACockpitLoads) {
  cockpit = false;
  ASSERT_EQ(SaveGame(env, 4, "no cockpit", "", 0), 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "save INS "), 0);
  trace.clear();
  ASSERT_EQ(LoadGame(env, 4), 1);
  EXPECT_TRUE(cockpit) << "a fresh manager is made";
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "load INS "), 0);
}

TEST_F(SaveGameTest, ACockpitThatCannotBeMadeLeavesItsChunkUnreadAndFails) {
  ASSERT_EQ(SaveGame(env, 4, "cockpit", "", 0), 1);
  // The file does contain a cockpit chunk, but no manager exists or can be made to take it, so the
  // load has to be refused.
  cockpit = false;
  cockpitCanBeMade = false;
  EXPECT_TRUE(LoadEndsProgram(4));
}

TEST_F(SaveGameTest, TheGameMachineRunsTheCallbacksByName) {
  // Class 2100 has "SaveFinished" only, which sets global 0 to 1.
  q7asm::AsmOutput out = q7asm::Assemble(R"(
    .var finished int 0
    end
.class 2100
.func SaveFinished
    room 4
    push1
    setg 0
    pop
    push0
    ret
)");
  ASSERT_TRUE(out.ok) << out.error;
  script::ImageResult parsed = script::ParseScriptImage(out.image);
  ASSERT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
  ASSERT_EQ(script::InstallScriptImage(vm, std::move(parsed.image), "L\\q7story"), 1);
  RunScriptCalls run{vm, 5};
  env.scriptContext = &run;
  env.callScript = CallRunFunction;
  EXPECT_EQ(CallRunFunction(&run, 2100, "SaveFinished2", 1, 1), 0)
      << "a function the class lacks is reported missing";
  EXPECT_EQ(CallRunFunction(&run, 2100, "SaveFinished", 0, 0), 1);
  // Global 0 starts at 0 and is read right after the call returns, so the task has already run by
  // then.
  EXPECT_EQ(script::GetValueInt(&vm->classes[0].vars[0]), 1)
      << "SaveFinished should have run as a task of the machine";
  EXPECT_EQ(CallRunFunction(&run, 2100, "Stop", 0, 0), 0) << "a missing function is skipped";
}

TEST_F(SaveGameTest, TheTimerEnginesWaitsGoThroughTheTimeChunk) {
  script::TimerEngine* timers = script::CreateTimerEngine(&clock);
  ASSERT_NE(timers, nullptr);
  // Replaces the fixture's recording timer hooks with the real engine's, so restored waits land in
  // the engine and not in the fixture's vector.
  UseTimerEngine(env, timers);
  ASSERT_NE(script::AddInterruptWait(timers, 5000, 3, 4, 77), nullptr);
  ASSERT_EQ(SaveGame(env, 2, "timers", "", 0), 1);
  // Without this the original wait would still be there, and the one found after the load would
  // prove nothing.
  script::FreeTimerWaits(timers);
  ASSERT_EQ(LoadGame(env, 2), 1);
  const std::vector<script::TimerWaitRecord> back = script::CollectTimerWaits(*timers);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].engine, 4);
  EXPECT_EQ(back[0].cookie, 77);
  EXPECT_EQ(back[0].interruptList, 3);
  EXPECT_NE(back[0].flags & script::kTimerWaitInterruptible, 0);
  script::FreeTimerEngine(timers);
}

}  // namespace
}  // namespace shell
