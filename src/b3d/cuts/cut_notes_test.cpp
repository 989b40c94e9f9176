// Cut notes as a job passes them, with "CutEvent" handled by an assembled
// script that hands its arguments to a recording native; and the calls out
// of the update (owner notices, "CutEvent") freeing what the update walks.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "b3d/cuts/cut_clock_fixture.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "q7asm/assembler.h"
#include "q7cut.h"
#include "q7cut_sample.h"
#include "script/image.h"
#include "shell/engine_adapter.h"

namespace b3d {
namespace {

using namespace jobs;

// The class number that kScript declares with ".class 5"; the two must agree. It must not be 0
// either, because a job whose scriptObject is 0 calls nothing.
constexpr int32_t kEventClass = 5;

// One call as the script passed it on. The defaulted equality lets a test compare a whole list of
// calls, order included, in one expectation.
struct CutCall {
  std::string text;
  int32_t duration;
  friend bool operator==(const CutCall&, const CutCall&) = default;
};

// A static that outlives each test, so SetUp has to empty it or calls would leak from one test
// into the next.
std::vector<CutCall>& Calls() {
  static std::vector<CutCall> calls;
  return calls;
}
// Run by the recording native after it records, and by the owner row's
// callback; may free anything.
std::function<void()>& OnEvent() {
  static std::function<void()> action;
  return action;
}
// Called with the owner's handle and the notice code through the row that SetUp registers second.
// Like OnEvent it stays empty until a test sets it.
std::function<void(int32_t handle, int32_t code)>& OnNotice() {
  static std::function<void(int32_t, int32_t)> action;
  return action;
}

// The call is recorded and its result set before OnEvent runs, so a hook that frees the object or
// the cut can't lose the record. A null text is recorded as "?", which matches no expected text.
int RecordDispatch(void*, int32_t callerEngine, script::ScriptTask* task, int32_t, int32_t argc,
                   script::ScriptValue* args) {
  return shell::DispatchNative(callerEngine, task, argc, args, [](shell::NativeCall& call) {
    const char* text = call.text(0);
    Calls().push_back({text != nullptr ? text : "?", call.integer(1)});
    call.returnInt(0);
    if (OnEvent()) OnEvent()();
    return 1;
  });
}
// The name has to match the "native" line of kScript. No count is passed with the list, so the
// null pointer marks its end.
constexpr const char* kRecordNames[] = {"T_CutEvent", nullptr};

// CutEvent(text, duration) of class 5 passes both on.
constexpr const char* kScript = R"(
    end
.class 5
.func CutEvent
    room 4
    getl 5
    getl 5
    push2
    native T_CutEvent
    ret
)";

class CutNotesTest : public CutClockFixture {
 protected:
  // The row that the owner callback must get. SetUp registers the recording native first (row 4)
  // and the callback second (row 5); another registration before them would shift both numbers,
  // and the asserts there would stop the test.
  static constexpr int32_t kActionRow = 5;

  void SetUp() override {
    B3DFixture::SetUp();
    Calls().clear();
    OnEvent() = nullptr;
    OnNotice() = nullptr;
    SetUpClock(500000);
    script::EngineEntry record{};
    record.dispatch = RecordDispatch;
    record.names = kRecordNames;
    ASSERT_EQ(script::RegisterEngine(vm_, record), 4);
    script::EngineEntry action{};
    // The hook is looked up at the time of the notice, not at registration, so a test can set,
    // replace or clear OnNotice while the row stays registered.
    action.intResult = [](void*, int32_t handle, int32_t code) {
      if (OnNotice()) OnNotice()(handle, code);
    };
    ASSERT_EQ(script::RegisterEngine(vm_, action), kActionRow);
    q7asm::AsmOutput out = q7asm::Assemble(kScript);
    ASSERT_TRUE(out.ok) << out.error;
    script::ImageResult parsed = script::ParseScriptImage(out.image);
    ASSERT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
    ASSERT_EQ(script::InstallScriptImage(vm_, std::move(parsed.image), "cut events"), 1);
  }
  // The hooks go before the base teardown. They capture locals of the test body by reference, and
  // those are gone by now, so no notice or event raised during teardown may reach them.
  void TearDown() override {
    OnEvent() = nullptr;
    OnNotice() = nullptr;
    B3DFixture::TearDown();
  }

  // Returns the calls since the last Take and empties the record, so each expectation covers just
  // the frames run in between.
  std::vector<CutCall> Take() {
    std::vector<CutCall> calls = Calls();
    Calls().clear();
    return calls;
  }
};

TEST_F(CutNotesTest, EventsReachTheScriptWithTheirSpeechTimes) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 6000,
                             {{1000, "event speak hello"},
                              {2000, "EVENT   boom  \t"},
                              {3500, "end speak"},
                              {3600, ""},
                              {3700, "start 2"},
                              {4000, "event speak again"},
                              {4500, "Event Speak twice"},
                              {5000, "endspeak"},
                              {5500, "event speak alone"}})});
  ASSERT_NE(cut, nullptr);
  B3DInst* o = Top();
  o->job.scriptObject = kEventClass;
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 0);
  Frame(1000);
  // The speech starts at 1000 and the "end speak" note lies at 3500, so the duration is 3500 -
  // 1000 = 2500. The "EVENT   boom" note in between is skipped in that search.
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"speak hello", 2500}}));
  Frame(1000);
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"boom", 0}})) << "capitals, trailing blanks gone";
  // This frame covers 2000 to 4000. The empty note and "start 2" match none of the handled words
  // and call nothing, so only "end speak" and "speak again" are heard.
  Frame(2000);
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"endspeak", 0}, {"speak again", 0}}))
      << "another line of speech before the end: no duration";
  Frame(2000);
  // "Speak twice" lasts 5000 - 4500 = 500. The "endspeak" note at 5000 ends that speech but makes
  // no call itself, since only the spelling "end speak" does. Nothing follows "speak alone", so it
  // gets 0.
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"Speak twice", 500}, {"speak alone", 0}}));
  // Without a script object nothing is called.
  o->job.scriptObject = 0;
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 0);
  Frame(6000);
  EXPECT_TRUE(Take().empty());
}

// The notes a frame passes fire in note order, whether the path lists
// them in time order or not: each frame fires those after the previous
// path time up to the current one (and within the job's length).
TEST_F(CutNotesTest, AFrameFiresThePassedNotesInNoteOrder) {
  struct Case {
    const char* what;
    std::vector<q7cut::Note> notes;
    std::vector<int32_t> frames;
    std::vector<std::vector<std::string>> fired;  // per frame
  };
  // In the second case the first frame covers times up to 150 and passes b (100) and d (150); they
  // fire by their place in the list, then c at 200 and a at 900. The event at 2500 lies beyond the
  // length of 2000 and stays silent, while the third case shows that a note exactly at the length
  // still fires.
  const Case cases[] = {
      {"in time order",
       {{100, "event a"}, {200, "event b"}, {200, "event c"}, {900, "event d"}, {2500, "event e"}},
       {150, 50, 700, 2000},
       {{"a"}, {"b", "c"}, {"d"}, {}}},
      {"out of time order",
       {{900, "event a"}, {100, "event b"}, {200, "event c"}, {150, "event d"}, {2500, "event e"}},
       {150, 50, 700, 2000},
       {{"b", "d"}, {"c"}, {"a"}, {}}},
      {"many in one frame",
       {{10, "event a"}, {20, "event b"}, {30, "event c"}, {1999, "event d"}, {2000, "event e"}},
       {1999, 1},
       {{"a", "b", "c", "d"}, {"e"}}},
  };
  for (const Case& c : cases) {
    J3DCut* cut = Cut(1, {LinePath(1, 7, 2000, c.notes)});
    ASSERT_NE(cut, nullptr);
    B3DInst* o = Top();
    o->job.scriptObject = kEventClass;
    J3D_JobStart(*engine_, *o, *cut, 0, 0, 0);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      Frame(c.frames[f]);
      std::vector<std::string> texts;
      for (const CutCall& call : Take()) texts.push_back(call.text);
      EXPECT_EQ(texts, c.fired[f]) << c.what << ", frame " << f;
    }
    // Each case loads its cut under id 1, so the object and the cut of this case are released
    // before the next one is built.
    B3D_InstFree(*engine_, o);
    J3D_FreeCut(*engine_, cut);
  }
}

TEST_F(CutNotesTest, ShiftedJobsFireTheRestAsRetimed) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 4000,
                             {{1000, "event a"},
                              {2500, "event speak b"},
                              {3000, "end speak"},
                              {4000, "event c"}})});
  B3DInst* o = Top();
  o->job.scriptObject = kEventClass;
  Own(o, 3);
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 0);
  Frame(2000);
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"a", 0}}));
  B3D_ShiftJobTimes(*engine_);
  Frame(16);
  // By its notes speech b would last 3000 - 2500 = 500, but kJobRetimed replaces every duration
  // with -1, that of "end speak" too. Even the note at 4000 fires after only 2016 of frame time,
  // because the shift has carried the job to its end.
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"speak b", -1}, {"endspeak", -1}, {"c", -1}}));
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kOwnerRow, 3, kNoticeJobEnded}}));
}

TEST_F(CutNotesTest, CameraNotesHandTheCutCameraOver) {
  // Blanks after "camera" are skipped and the name stops at the next space, so the first note asks
  // for "Path2" and ignores "now".
  J3DCut* cut = Cut(1, {LinePath(1, 7, 4000, {{1000, "camera  Path2 now"}, {2000, "camera nobody"}}),
                        LinePath(2, 7, 4000), LinePath(3, 7, 4000)});
  B3DInst* director = Top();
  B3DInst* holder = Top();
  B3DInst* second = Top();
  B3DInst* child = B3D_InstAlloc(*engine_);
  // The child follows path 2 below a parent that has no job of its own, so the search must walk
  // down the tree to find it.
  B3D_InstAddToInst(*engine_, child, second);
  J3D_JobStart(*engine_, *holder, *cut, 2, 0, 0);
  J3D_JobStart(*engine_, *child, *cut, 1, 0, 0);
  J3D_JobStart(*engine_, *director, *cut, 0, 0, 0);
  holder->job.flags |= kJobCutCamera;
  Frame(1000);
  EXPECT_EQ(holder->job.flags & kJobCutCamera, 0u) << "the scene's holders lose it";
  EXPECT_NE(child->job.flags & kJobCutCamera, 0u) << "found inside a top-level tree, any case";
  second->job.flags |= kJobCutCamera;
  // The clearing loop touches only top-level objects whose cutId equals that of the object passing
  // the note. This one never started a job, so it gets the flag and the cut id by hand.
  second->job.cutId = 1;
  Frame(1000);
  EXPECT_EQ(second->job.flags & kJobCutCamera, 0u) << "a name nobody follows only clears";
}

// An object with nothing to do when the update lists it can be given work
// by a note of an object listed before it: it still does that work in the
// same update. Here the director's note hands the cut camera to a follower
// whose job has ended, and the camera takes the follower's place at once.
TEST_F(CutNotesTest, WhatANoteGivesALaterObjectIsDoneInTheSameUpdate) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 4000, {{1000, "camera path2"}}), LinePath(2, 7, 500)});
  ASSERT_NE(cut, nullptr);
  B3DInst* director = Top();
  B3DInst* follower = Top();
  J3D_JobStart(*engine_, *director, *cut, 0, 0, 0);
  J3D_JobStart(*engine_, *follower, *cut, 1, 0, 0);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  follower->job.cutCamera = camera->id;
  // At 600 the follower's path of 500 is over, while the director has not yet reached its note at
  // 1000. The next frame brings it to 1200 and passes the note.
  Frame(600);
  ASSERT_NE(follower->job.flags & kJobEnded, 0u) << "the follower's path is over";
  // A position set by hand after the path has ended: the camera can show these numbers only if it
  // took them from the follower in the coming update.
  follower->position = {7, 8, 9};
  Frame(600);
  EXPECT_NE(follower->job.flags & kJobCutCamera, 0u);
  EXPECT_EQ(camera->position, (foundation::Vector3{7, 8, 9})) << "the camera follows in the note's update";
  B3D_CameraFree(*engine_, camera);
}

TEST_F(CutNotesTest, HandlersMayFreeWhatTheUpdateWalks) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 3000, {{1000, "event first"}, {1000, "event second"}}),
                        LinePath(2, 7, 3000, {{1000, "event third"}}), LinePath(3, 7, 2000)});
  // The handler frees the object whose note it hears.
  B3DInst* a = Top();
  B3DInst* b = Top();
  a->job.scriptObject = b->job.scriptObject = kEventClass;
  J3D_JobStart(*engine_, *a, *cut, 0, 0, 0);
  J3D_JobStart(*engine_, *b, *cut, 1, 0, 0);
  // The id is kept because the pointer is dead once the handler has freed the object; the handler
  // and the check below both look it up by id.
  const int32_t aId = a->id;
  OnEvent() = [&] {
    B3D_InstFree(*engine_, B3D_FindObject(*engine_, aId));
    // The hook works once. "event third" fires later in the same frame and would otherwise run it
    // again for an object already freed.
    OnEvent() = nullptr;
  };
  Frame(1000);
  EXPECT_EQ(B3D_FindObject(*engine_, aId), nullptr);
  EXPECT_EQ(Take(), (std::vector<CutCall>{{"first", 0}, {"third", 0}}))
      << "the freed object's later note does not fire";
  // The handler frees the cut: the rest of the update leaves the jobs alone.
  OnEvent() = [&] { J3D_FreeCut(*engine_, B3D_FindCut(*engine_, 1)); };
  J3D_JobStart(*engine_, *b, *cut, 1, 0, 0);
  Frame(1000);
  EXPECT_EQ(B3D_FindCut(*engine_, 1), nullptr);
  // One more frame with b's job started on a cut that has been freed; the update has to get
  // through without its path.
  Frame(1000);

  // The owner of a take's job frees the take and the scene when told.
  cut = Cut(2, {LinePath(1, 7, 1000), LinePath(2, 7, 2000), LinePath(3, 7, 1000)});
  ASSERT_NE(cut, nullptr);
  J3DTake* take = J3D_TakeAlloc(*engine_);
  const int32_t takeId = take->id;
  ASSERT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, nullptr), 1);
  // Each object of the take reports to the callback row under its index in the take, so the
  // expected list below can tell which path a notice belongs to.
  for (int i = 0; i < 3; ++i) {
    B3DInst* o = B3D_FindObject(*engine_, take->instances[i]);
    o->ownerEngine = kActionRow;
    o->ownerHandle = i;
    o->job.flags |= kJobOwnerNotices;
  }
  take->ownerEngine = kActionRow;
  take->ownerHandle = 99;
  std::vector<int32_t> heard;
  OnNotice() = [&](int32_t handle, int32_t code) {
    // Handle and code are packed into one number, which works while codes stay below 10: 15 is
    // handle 1 with code 5, and 991 is handle 99, the take's owner, with code 1.
    heard.push_back(handle * 10 + code);
    // Freeing the take sends further notices into this same lambda while it is still running. They
    // are recorded, but the condition keeps them from starting a second round of frees.
    if (handle == 0 && code == kNoticeJobEnded) {
      if (J3DTake* t = J3D_FindTake(*engine_, takeId)) J3D_TakeFree(*engine_, *t);
      J3D_FreeCut(*engine_, B3D_FindCut(*engine_, 2));
      B3D_SceneFree(*engine_, scene_);
      scene_ = nullptr;
    }
  };
  // Paths 0 and 2 are both 1000 long and would end in this frame. Path 0 is handled first and its
  // owner frees the take, so object 2 hears code 5 (stopped) instead of code 4 (ended).
  Frame(1000);
  EXPECT_EQ(J3D_FindTake(*engine_, takeId), nullptr);
  EXPECT_EQ(heard, (std::vector<int32_t>{4, 15, 25, 991}))
      << "path 0 ends; freeing the take stops the other two, tells the take's owner, then "
         "frees all three (whose owners have heard their end already)";
  Frame(1000);
  EXPECT_EQ(engine_->cutMemory.now, 0);
}

// Many objects on random paths of the sample's cuts, with owners that stop
// jobs, free objects, takes and cuts, and start new ones from inside the
// update; the memory counters come back to where they started.
TEST_F(CutNotesTest, SeededSoakEndsAtTheBaseline) {
  // The cuts are kept as bytes, with ids in the same order, so that load can bring back a cut that
  // a handler has freed.
  std::vector<std::vector<uint8_t>> files;
  std::vector<int32_t> ids;
  for (const auto& [id, c] : q7cut::SampleCuts()) {
    files.push_back(q7cut::WriteCutBinary(c));
    ids.push_back(id);
  }
  auto load = [&](size_t i) {
    if (B3D_FindCut(*engine_, ids[i]) == nullptr)
      J3D_ReadCutBinary(*engine_, ids[i], files[i].data(), files[i].size());
  };
  for (size_t i = 0; i < ids.size(); ++i) load(i);
  std::mt19937 random(4242);
  // A number from 0 to n - 1, or 0 when n is not positive, which avoids a remainder by zero. The
  // fixed seed above makes the generator deliver the same sequence in each run.
  auto pick = [&](int32_t n) {
    return n > 0 ? static_cast<int32_t>(random() % static_cast<uint32_t>(n)) : 0;
  };
  auto any = [&](const std::vector<int32_t>& list) {
    return list.empty() ? 0 : list[static_cast<size_t>(pick(static_cast<int32_t>(list.size())))];
  };
  // The lists hold ids, not pointers: a handler can free an object or take in the middle of an
  // update, and a stale id then just finds nothing.
  std::vector<int32_t> objects;
  std::vector<int32_t> takes;
  auto start = [&](B3DInst* o) {
    const size_t c = static_cast<size_t>(pick(static_cast<int32_t>(ids.size())));
    load(c);
    const J3DCut* cut = B3D_FindCut(*engine_, ids[c]);
    // A cut without paths is left out here because pick(0) would return 0, an index that such a
    // cut does not have.
    if (cut == nullptr || cut->pathCount == 0) return;
    o->ownerEngine = kActionRow;
    o->ownerHandle = o->id;
    o->job.flags |= kJobOwnerNotices;
    o->job.scriptObject = pick(2) != 0 ? kEventClass : 0;
    J3D_JobStart(*engine_, *o, *cut, pick(cut->pathCount), pick(3000) - 100, pick(3) * 1000);
  };
  int notices = 0;
  OnNotice() = [&](int32_t handle, int32_t code) {
    ++notices;
    if (code == kNoticeObjectFreed) return;  // a freeing tree is not to be touched
    // Cases 0 to 3 free the notifying object, another object, a take or a cut; the remaining two
    // values restart the object, so jobs keep running.
    switch (pick(6)) {
      case 0:
        B3D_InstFree(*engine_, B3D_FindObject(*engine_, handle));
        break;
      case 1:
        // A random id may belong to an object that is gone or in the middle of being freed. The
        // test of freeing keeps a free from being entered twice for the same object.
        if (B3DInst* o = B3D_FindObject(*engine_, any(objects));
            o != nullptr && o->freeing == 0 && o->id != handle)
          B3D_InstFree(*engine_, o);
        break;
      case 2:
        if (J3DTake* t = J3D_FindTake(*engine_, any(takes)))
          J3D_TakeFree(*engine_, *t);
        break;
      case 3:
        if (J3DCut* c = B3D_FindCut(*engine_, any(ids)))
          J3D_FreeCut(*engine_, c);
        break;
      default:
        if (B3DInst* o = B3D_FindObject(*engine_, handle); o != nullptr && o->freeing == 0) start(o);
        break;
    }
  };
  OnEvent() = [&] {
    if (pick(4) == 0) {
      if (B3DInst* o = B3D_FindObject(*engine_, any(objects)))
        J3D_JobStop(*engine_, *o);
    }
  };
  constexpr int kObjects = 1000;
  constexpr int kFrames = 5000;
  for (int frame = 0; frame < kFrames; ++frame) {
    // Keep the population up: new objects, sometimes children, and takes.
    while (static_cast<int>(objects.size()) < kObjects) {
      B3DInst* o = pick(3) == 0 ? static_cast<B3DInst*>(B3D_LightAlloc(*engine_)) : B3D_InstAlloc(*engine_);
      B3DInst* parent = objects.empty() ? nullptr : B3D_FindObject(*engine_, any(objects));
      // One object in four goes below an existing one, if the random id still finds it; the rest
      // are top-level. Both kinds are needed for frees to hit whole trees.
      if (parent != nullptr && pick(4) == 0) {
        B3D_InstAddToInst(*engine_, o, parent);
      } else {
        B3D_InstAddToScene(*engine_, o, scene_);
      }
      objects.push_back(o->id);
      start(o);
    }
    if (takes.size() < 8 || pick(50) == 0) {
      J3DTake* t = J3D_TakeAlloc(*engine_);
      const size_t c = static_cast<size_t>(pick(static_cast<int32_t>(ids.size())));
      load(c);
      t->ownerEngine = kActionRow;
      // Objects use their own id as handle. The negated id keeps a take's notice from being looked
      // up as an object that happens to have the same number.
      t->ownerHandle = -t->id;
      takes.push_back(t->id);
      if (const J3DCut* cut = B3D_FindCut(*engine_, ids[c])) J3D_TakeStart(*engine_, *t, *cut, *scene_, nullptr);
    }
    for (int i = 0; i < 5; ++i) {
      B3DInst* o = B3D_FindObject(*engine_, any(objects));
      if (o != nullptr && (o->job.flags & kJobEnded) != 0) start(o);
    }
    Frame(1 + pick(60));
    // Dead ids are dropped after the update. Otherwise the list would stay at kObjects entries and
    // the refill loop above would never replace what was freed.
    std::erase_if(objects, [&](int32_t id) { return B3D_FindObject(*engine_, id) == nullptr; });
    std::erase_if(takes, [&](int32_t id) { return J3D_FindTake(*engine_, id) == nullptr; });
    if (pick(100) == 0) B3D_ShiftJobTimes(*engine_);
  }
  // The hooks are switched off before the final cleanup, since a notice from it could otherwise
  // load a cut or start a job again and upset the counters checked below.
  OnNotice() = nullptr;
  OnEvent() = nullptr;
  for (int32_t id : takes) {
    if (J3DTake* t = J3D_FindTake(*engine_, id)) J3D_TakeFree(*engine_, *t);
  }
  B3D_SceneFree(*engine_, scene_);
  scene_ = nullptr;
  for (int32_t id : ids) {
    if (J3DCut* c = B3D_FindCut(*engine_, id)) J3D_FreeCut(*engine_, c);
  }
  EXPECT_EQ(engine_->cutMemory.now, 0);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
  // Guards against an empty success: counters also match when nothing happens, so the soak must
  // have produced more than one notice per frame on average.
  EXPECT_GT(notices, kFrames) << "the owners were busy";
  EXPECT_GT(Calls().size(), size_t{100}) << "and the scripts";
}

}  // namespace
}  // namespace b3d
