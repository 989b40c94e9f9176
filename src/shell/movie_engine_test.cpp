/*
 * Drives the movie engine through its natives and its direct entry points and checks what it does
 * to streams, bitmaps and waiting tasks. Most tests run on a fake media layer: a test sets how a
 * stream will answer, calls a native, steps time with MOV_Update, then compares the answers the
 * engine reported with the expected ones. A load, stop or free is answered at once, while a
 * started movie holds its task until it ends, fails, is stopped, restarted, interrupted or freed.
 * The remaining tests cover voice tables read from XML, the save chunk, reporting through a script
 * machine, and one generated movie played by the real media layer.
 */
#include "shell/movie_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/scratch_dir.h"
#include "movie_writer.h"
#include "script/engine.h"
#include "script/vm.h"
#include "shell/movie_engine_chunk.h"
#include "shell/native_test_support.h"

namespace shell {
namespace {

// One answer the engine reported: n for a task of an engine. Equality lets a test compare whole
// lists, so order and duplicates count as well as content.
struct Told {
  int32_t engine, task, n;
  bool operator==(const Told&) const = default;
};
// gtest finds this operator by argument lookup and uses it to print readable lists when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Told& t) {
  return os << "{engine " << t.engine << ", task " << t.task << ", n " << t.n << "}";
}

// A stream of the fake media layer: it records what the engine asked of it
// and answers each pump with `pump`.
struct FakeStream : devices::MediaStream {
  int32_t number = 0;
  uint32_t openedWith = 0;
  int starts = 0, stops = 0;
  // The -1 here and in the next two fields means the engine never set a value, which a plain 0
  // could not show, since 0 is a valid position and volume.
  int32_t from = -1;  // the last position played from
  int32_t end = -1;   // the end position; -1 none
  int32_t volume = -1;
  double rate = 1.0;
  // A test changes this between calls of MOV_Update to make the stream end or fail at its next
  // pump.
  int pump = devices::kStreamPlaying;
  int pumps = 0;
  bool locked = false;  // whether the last pump could lock its target
};

// The fake media layer: which numbers exist and which refuse to start.
struct FakeMedia {
  std::set<int32_t> missing;
  std::set<int32_t> refuseStart;
  int closes = 0;
  std::vector<int32_t> opened;

  // The stream operations are lambdas without captures and get no pointer to the fake, so they
  // reach it through this static. It must be set before the engine opens a stream and stay set
  // until the engine has closed its last one.
  static inline FakeMedia* current = nullptr;
  // The cast holds because the streams passed in were made by open below, which creates nothing
  // but FakeStream objects.
  static FakeStream* of(devices::MediaStream* s) { return static_cast<FakeStream*>(s); }

  static MovieStreamOps ops() {
    MovieStreamOps o{};
    o.open = [](const devices::MediaHost&, uint32_t flags, int32_t number) -> devices::MediaStream* {
      // The number is recorded before the check for missing ones, so opened counts attempts, not
      // successes.
      current->opened.push_back(number);
      if (current->missing.count(number)) return nullptr;
      auto* s = new FakeStream;
      s->number = number;
      s->openedWith = flags;
      // The stream's own flags differ from those asked for: the added bit turns 0x91 into 0xd1,
      // which is what the engine's node and the save chunk then show. openedWith keeps the request
      // unchanged.
      s->flags = flags | devices::kStreamOwnAudio;
      return s;
    };
    o.close = [](devices::MediaStream* s) {
      ++current->closes;
      // Deletes through the real type, so the base type needs no virtual destructor.
      delete of(s);
    };
    o.start = [](devices::MediaStream* s) {
      // A refused start is not counted in starts, so that counter holds successful starts only.
      if (current->refuseStart.count(of(s)->number)) return 0;
      ++of(s)->starts;
      return 1;
    };
    o.stop = [](devices::MediaStream* s) {
      ++of(s)->stops;
      return 1;
    };
    o.playFrom = [](devices::MediaStream* s, int32_t ms) {
      of(s)->from = ms;
      // Playing from a position clears the end, so an end left by an earlier start cannot pass for
      // a new one. The engine therefore has to call setEndPosition after playFrom for a stop time
      // to take hold.
      of(s)->end = -1;
      return 1;
    };
    o.setEndPosition = [](devices::MediaStream* s, int32_t ms) {
      of(s)->end = ms;
      return 1;
    };
    o.setRate = [](devices::MediaStream* s, double rate) {
      of(s)->rate = rate;
      return 1;
    };
    o.setVolume = [](devices::MediaStream* s, uint32_t volume) {
      of(s)->volume = static_cast<int32_t>(volume);
      return 7;  // whatever the layer answers is handed on
    };
    o.update = [](devices::MediaStream* s, const devices::FrameTarget& target) {
      FakeStream* f = of(s);
      ++f->pumps;
      devices::TextureLock lock;
      // A target may have no lock function, or its lock may refuse; both leave locked false and
      // the pixels untouched. Unlock is called only after a lock that succeeded.
      f->locked = target.lock && target.lock(target.context, &lock);
      if (f->locked) {
        // The stream's number in the first byte shows which movie drew on a bitmap, so a test can
        // tell the texture's movie from the screen's.
        lock.pixels[0] = static_cast<uint8_t>(f->number);  // mark the bitmap drawn on
        target.unlock(target.context);
      }
      return f->pump;
    };
    o.flags = [](const devices::MediaStream* s) { return s->flags; };
    return o;
  }
};

class MovieEngineTest : public ::testing::Test {
 protected:
  static constexpr int32_t kScript = 1;  // the machine's own row

  void SetUp() override {
    foundation::ResetFileLayerForTests();
    // Comes before MOV_Register and the first open, since the stream operations dereference this
    // pointer.
    FakeMedia::current = &media_;
    config_.language = 44;
    // The two volumes differ, so a test can tell which one a stream was given: 200 goes to music,
    // 150 to voice.
    config_.audioModVolume = 200;
    config_.audioVoiceVolume = 150;
    textures_.fill(nullptr);
    state_ = MOV_Register(setup());
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    // The engine goes first: freeing it closes its open streams through FakeMedia::current, and
    // its nodes may still point at the bitmaps freed below. The slot check then shows that the
    // engine took itself out of the subsystem table.
    MOV_FreeAll(state_);
    EXPECT_EQ(foundation::Subsystems().slots[foundation::kSlotMovie], nullptr);
    for (gfx2d::Ebm* e : textures_) gfx2d::EbmFree(ebm_, e);
    gfx2d::EbmFree(ebm_, screen_);
    FakeMedia::current = nullptr;
  }

  // Builds a fresh setup on each call, so a test can free the engine and register a second one
  // over the same bitmaps, configuration and fake media.
  MovieSetup setup() {
    MovieSetup s;
    s.config = &config_;
    s.streams = FakeMedia::ops();
    s.targets.context = this;
    s.targets.texture = [](void* c, int32_t i) {
      // The index is not checked here: the table has textureCount entries, and the engine must
      // refuse an index outside it before asking for the bitmap.
      return static_cast<MovieEngineTest*>(c)->textures_[static_cast<size_t>(i)];
    };
    s.targets.screen = [](void* c) { return static_cast<MovieEngineTest*>(c)->screen_; };
    s.targets.textureCount = kTextures;
    s.targets.ebm = &ebm_;
    s.reporter = MovieReporter{Record, this};
    s.language = [](void* c) { return static_cast<MovieEngineTest*>(c)->language_; };
    s.languageContext = this;
    return s;
  }

  // Runs native `index` for `task` with integer arguments.
  Answer call(int index, int32_t task, std::vector<int32_t> args) {
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    // The call keeps a span over values, not a copy, so the vector has to outlive it.
    NativeCall c(heap_.heap, kScript, values);
    // Dispatch gives 1 even for an index that names no native; such a call shows only in its
    // answer of 0.
    EXPECT_EQ(MOV_Dispatch(*state_, index, c, task), 1);
    return AnswerOf(c, heap_.heap);
  }
  void play(int32_t task, int32_t id) { call(1, task, {id}); }

  MovieNode* node(int32_t id) { return MOV_FindNode(*state_, id); }
  // The pointer is valid only while the node exists. After a free or a failed start this gives
  // null, so look the stream up again instead of keeping it.
  FakeStream* stream(int32_t id) {
    MovieNode* n = node(id);
    return n ? FakeMedia::of(n->stream) : nullptr;
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (foundation::ListNode* n = state_->nodes.head(); !foundation::ListHead::isEnd(n);
         n = n->next)
      out.push_back(reinterpret_cast<MovieNode*>(n)->movieId);
    return out;
  }
  std::vector<Told> takeTold() {
    std::vector<Told> out;
    // Empties told_ as it reads it, so each check sees just the answers reported since the last
    // one.
    out.swap(told_);
    return out;
  }
  gfx2d::Ebm* bitmap(int depth) {
    uint32_t flags = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
    return gfx2d::EbmNew(ebm_, flags, 8, 8, depth);
  }

  static constexpr int32_t kTextures = 100;
  foundation::ScratchDir dir_;
  foundation::GeneralConfig config_;
  FakeMedia media_;
  NativeTestHeap heap_;
  gfx2d::EbmContext ebm_;
  // A null entry stands for a texture that is not loaded; the tests that draw fill in the ones
  // they need.
  std::array<gfx2d::Ebm*, kTextures> textures_{};
  gfx2d::Ebm* screen_ = nullptr;
  int32_t language_ = 44;
  MovieState* state_ = nullptr;
  std::vector<Told> told_;

 private:
  static void Record(void* context, int32_t engine, int32_t task, int32_t n) {
    static_cast<MovieEngineTest*>(context)->told_.push_back(Told{engine, task, n});
  }
};

TEST(MovieEngine, PlayerFlagsChosenById) {
  struct Case {
    int32_t id;
    uint32_t flags;
    int32_t texture;
  };
  // The ids sit on both sides of each change: 3 and 4, 100 and 101, 999 and 1000. Ids of 0 and
  // below get the same defaults as 4 to 100.
  const Case cases[] = {
      {1, 0x08, 66},  {2, 0x08, 61},   {3, 0x08, 66},   {4, 0x90, 0},   {0, 0x90, 0},
      {-1, 0x90, 0},  {100, 0x90, 0},  {101, 0x110, 0}, {999, 0x110, 0}, {1000, 0x90, 0},
  };
  for (const Case& c : cases) {
    MovieDefaults d = MovieDefaultsById(c.id);
    EXPECT_EQ(d.playerFlags, c.flags) << "player flags of id " << c.id;
    EXPECT_EQ(d.textureIndex, c.texture) << "texture of id " << c.id;
  }
}

TEST(MovieEngine, NameListIsInNativeOrderAndTerminated) {
  const char* const* names = MOV_GetNames();
  EXPECT_STREQ(names[0], "MOV_LoadMovie");
  EXPECT_STREQ(names[6], "MOV_PlayMovieVoice");
  EXPECT_STREQ(names[13], "MOV_GetVoiceStream");
  // The list ends with a null entry just past the last native, so a reader can walk it without
  // knowing the count.
  EXPECT_EQ(names[kMovieNativeCount], nullptr);
}

TEST_F(MovieEngineTest, LoadMovieOpensOnceWithTheFlagsOfItsIdAndTheirVolume) {
  struct Case {
    int32_t id;
    uint32_t openedWith;
    int32_t texture;
    int32_t volume;  // -1: none set
  };
  // Flags of 0 in the script's call ask for the defaults of the id. 144 and 999 get 0x110 and so
  // the voice volume 150, 7 gets 0x90 and the music volume 200, and ids 1 to 3 get no volume at
  // all.
  const Case cases[] = {{1, 0x08, 66, -1},   {2, 0x08, 61, -1},    {3, 0x08, 66, -1},
                        {144, 0x110, 0, 150}, {999, 0x110, 0, 150}, {7, 0x90, 0, 200}};
  for (const Case& c : cases) {
    Answer a = call(0, 20, {c.id, 0});
    // The native leaves nothing in the call because its answer goes through the reporter; a value
    // here as well would answer the task twice.
    EXPECT_EQ(a.kind, NativeCall::kNothing) << "LoadMovie is reported";
    ASSERT_NE(stream(c.id), nullptr) << "id " << c.id;
    EXPECT_EQ(stream(c.id)->openedWith, c.openedWith) << "id " << c.id;
    EXPECT_EQ(node(c.id)->textureIndex, c.texture) << "id " << c.id;
    EXPECT_EQ(node(c.id)->flags & (kMovieConnected | kMoviePlaying), 0u)
        << "opened idle; the texture waits for a connection, id " << c.id;
    EXPECT_EQ(stream(c.id)->volume, c.volume) << "voice and music volume by flags, id " << c.id;
  }
  EXPECT_EQ(takeTold(), std::vector<Told>(6, Told{kScript, 20, 1}));

  // The second load asks for other flags, yet the node stays as it was opened and the caller still
  // gets 1.
  call(0, 21, {7, 0x91});
  EXPECT_EQ(media_.opened.size(), 6u) << "an id with a node is not opened again";
  media_.missing.insert(8);
  call(0, 22, {8, 0});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 21, 1}, {kScript, 22, 0}}));
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 144, 999, 7})) << "opening order";

  call(0, 23, {9, 0x91});
  EXPECT_EQ(node(9)->flags & kMovieLoop, kMovieLoop) << "player flag 0x1 makes it loop";
}

TEST_F(MovieEngineTest, PlayMovieOfAnIdNeverLoadedOpensItAndTheTaskWaits) {
  play(30, 5);
  ASSERT_NE(stream(5), nullptr);
  EXPECT_EQ(stream(5)->openedWith, 0x90u);
  EXPECT_EQ(stream(5)->from, 0);
  EXPECT_EQ(stream(5)->end, -1) << "no stop time";
  EXPECT_EQ(stream(5)->starts, 1);
  EXPECT_NE(node(5)->flags & kMoviePlaying, 0u);
  EXPECT_EQ(node(5)->task, 30);
  EXPECT_EQ(node(5)->engine, kScript);
  EXPECT_TRUE(takeTold().empty()) << "the task waits for the end";

  MOV_Update(*state_);
  EXPECT_TRUE(takeTold().empty()) << "still playing";
  // The first update pumped a playing stream and this one sees it end, which makes two pumps. The
  // third update must add none, because the node is idle by then.
  stream(5)->pump = devices::kStreamEnded;
  MOV_Update(*state_);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 30, 1}}));
  ASSERT_NE(node(5), nullptr) << "the node stays, idle";
  EXPECT_EQ(node(5)->flags & kMoviePlaying, 0u);
  MOV_Update(*state_);
  EXPECT_EQ(stream(5)->pumps, 2) << "idle nodes are not pumped";
}

TEST_F(MovieEngineTest, ASecondStartTellsTheFirstTaskOneAndTheSecondWaits) {
  play(40, 5);
  // A node holds one waiting task, so the restart has to answer task 40 before it stores 41, or 40
  // would wait for good.
  play(41, 5);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 40, 1}}));
  EXPECT_EQ(node(5)->task, 41);
  EXPECT_EQ(stream(5)->starts, 2);
  stream(5)->pump = devices::kStreamEnded;
  MOV_Update(*state_);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 41, 1}}));
}

TEST_F(MovieEngineTest, ALoopingMovieNeverEndsAndStopTellsItsTaskAndTheCaller) {
  call(0, 50, {7, 0x91});
  takeTold();
  play(51, 7);
  stream(7)->pump = devices::kStreamEnded;
  // A position no start would use, so the 0 checked below can only come from the loop playing
  // again.
  stream(7)->from = 1234;
  for (int frame = 0; frame < 5; ++frame) MOV_Update(*state_);
  EXPECT_TRUE(takeTold().empty()) << "a loop reports no end";
  EXPECT_EQ(stream(7)->from, 0) << "played again from the start";
  // One start by the play native and one for each of the five updates that found the stream at its
  // end.
  EXPECT_EQ(stream(7)->starts, 6);

  Answer a = call(3, 52, {7});
  EXPECT_EQ(a.kind, NativeCall::kNothing);
  // The waiting task hears before the caller of the stop, and both get 1.
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 51, 1}, {kScript, 52, 1}}));
  EXPECT_EQ(node(7)->flags & kMoviePlaying, 0u);
  EXPECT_EQ(stream(7)->stops, 1);

  call(3, 53, {8});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 53, 0}})) << "no node of 8";
}

TEST_F(MovieEngineTest, AFailedStartGivesZero) {
  media_.missing.insert(5);
  play(60, 5);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 60, 0}})) << "no stream to open";
  EXPECT_TRUE(ids().empty());

  // A stream that opens but will not start: the waiting task is released
  // with 1 when its node goes, the caller gets 0.
  play(61, 6);
  media_.refuseStart.insert(6);
  play(62, 6);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 61, 1}, {kScript, 62, 0}}));
  EXPECT_TRUE(ids().empty());
  // Only movie 6 was closed, as movie 5 never got a stream.
  EXPECT_EQ(media_.closes, 1);

  // Native 0 of a missing id, and a failed pump.
  call(0, 63, {5, 0});
  play(64, 9);
  stream(9)->pump = devices::kStreamFailed;
  MOV_Update(*state_);
  // A load that fails gives 0, but a movie that fails while playing answers its task with 1, just
  // as a normal end does.
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 63, 0}, {kScript, 64, 1}}));
  EXPECT_EQ(node(9), nullptr) << "a failing stream is freed";
}

TEST_F(MovieEngineTest, PlayMovieFromSetsStartAndStopAndStopZeroPlaysToTheEnd) {
  struct Case {
    std::vector<int32_t> args;  // id, start m s ms, stop m s ms
    int32_t from, end;
  };
  // Minutes, seconds and milliseconds become one number: 1, 2, 3 gives 60000 + 2000 + 3 = 62003. A
  // stop time of zero or below sets no end, so the stream keeps -1, while a single millisecond is
  // already a real stop.
  const Case cases[] = {
      {{5, 1, 2, 3, 0, 0, 0}, 62003, -1},
      {{5, 0, 0, 500, 0, 1, 500}, 500, 1500},
      {{5, 0, 0, 0, -1, -1, -1}, 0, -1},
      {{5, 0, 0, 0, 0, 0, 1}, 0, 1},
  };
  // All cases restart the same movie, so each one also checks that nothing of the previous stop
  // time is left over.
  for (const Case& c : cases) {
    call(5, 70, c.args);
    EXPECT_EQ(stream(5)->from, c.from);
    EXPECT_EQ(stream(5)->end, c.end) << "stop " << c.args[4] << ":" << c.args[5] << ":" << c.args[6];
  }
  EXPECT_EQ(node(5)->stopTimeMs, 1);
  // Hostile minutes saturate instead of wrapping.
  call(5, 71, {5, 0x7fffffff, 0, 0, 0x7fffffff, 0, 0});
  EXPECT_EQ(stream(5)->from, INT32_MAX);
}

TEST_F(MovieEngineTest, FreeMovieTellsTheWaitingTaskFirst) {
  play(80, 5);
  call(2, 81, {5});
  call(2, 82, {5});
  // The free answers the waiting task 80 before its own caller 81. The second free finds no node
  // and gives 0.
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 80, 1}, {kScript, 81, 1}, {kScript, 82, 0}}));
  EXPECT_EQ(media_.closes, 1);
}

TEST_F(MovieEngineTest, UpdateSurvivesFreeingTheNodeItVisits) {
  for (int32_t id : {5, 6, 7}) play(90 + id, id);
  // Two neighbours fail in one pass, so the walk must take the next node before it frees the
  // current one, twice in a row.
  stream(5)->pump = devices::kStreamFailed;
  stream(6)->pump = devices::kStreamFailed;
  MOV_Update(*state_);
  EXPECT_EQ(ids(), std::vector<int32_t>{7});
  EXPECT_EQ(stream(7)->pumps, 1) << "the node after the freed ones is still visited";
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 95, 1}, {kScript, 96, 1}}));
}

TEST_F(MovieEngineTest, InterruptTellsEveryPlayingTaskOne) {
  play(100, 5);
  play(101, 6);
  // Opened but never started, so it has no task to tell and no stream to stop.
  call(0, 102, {7, 0});
  takeTold();
  MOV_InterruptAll(*state_);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 100, 1}, {kScript, 101, 1}}));
  EXPECT_EQ(stream(5)->stops, 1);
  EXPECT_EQ(stream(7)->stops, 0) << "an idle stream is left alone";
  for (int32_t id : {5, 6, 7}) EXPECT_EQ(node(id)->flags & kMoviePlaying, 0u);
  MOV_Update(*state_);
  EXPECT_EQ(stream(5)->pumps, 0) << "interrupted streams do not resume";
}

// A native engine's callback may free the movie whose end it is told of
// while the interrupt walks the list.
TEST_F(MovieEngineTest, InterruptSurvivesACallbackThatFreesTheNode) {
  play(100, 5);
  play(101, 6);
  takeTold();
  struct Freeing {
    MovieState* state;
    std::vector<Told>* told;
  } freeing{state_, &told_};
  // The context is a local of this test and is gone by TearDown, so no task may still be waiting
  // on the engine when the test ends.
  state_->reporter = MovieReporter{
      [](void* context, int32_t engine, int32_t task, int32_t n) {
        auto* f = static_cast<Freeing*>(context);
        f->told->push_back(Told{engine, task, n});
        if (task == 100) MOV_FreeNode(*f->state, MOV_FindNode(*f->state, 5));
      },
      &freeing};
  MOV_InterruptAll(*state_);
  // Task 100 appears once although its node is freed inside its own callback: the node has to
  // forget its task before the callback runs, or the free would report it again.
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 100, 1}, {kScript, 101, 1}}));
  EXPECT_EQ(ids(), std::vector<int32_t>{6});
}

TEST_F(MovieEngineTest, NativeZeroAndEngineZeroReportToNobody) {
  // Engine 0 and task 0 mean nobody waits. The calls here take the three paths that would
  // otherwise report: a restart, an end, and a movie that cannot be opened.
  MOV_StartMovie(*state_, 0, 0, 5, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(node(5), nullptr);
  MOV_StartMovie(*state_, 0, 0, 5, 0, 0, 0, 0, 0, 0);
  stream(5)->pump = devices::kStreamEnded;
  MOV_Update(*state_);
  media_.missing.insert(6);
  MOV_StartMovie(*state_, 0, 0, 6, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(takeTold().empty());
}

TEST_F(MovieEngineTest, RateVolumeAndUnknownNatives) {
  play(110, 5);
  EXPECT_EQ(call(7, 111, {5, 50000}).integer, 1);
  // The script gives the rate in units of 1/100000, so 50000 is half speed and 100000 is normal
  // speed.
  EXPECT_DOUBLE_EQ(stream(5)->rate, 0.5);
  EXPECT_EQ(call(7, 111, {6, 50000}).integer, 0) << "no node";
  // The node keeps its own copy of the flags beside the stream's, so the test sets the bit in
  // both.
  stream(5)->flags |= devices::kStreamOwnTime;
  node(5)->flags |= devices::kStreamOwnTime;
  EXPECT_EQ(call(7, 111, {5, 100000}).integer, 0) << "media-seeking units take no rate";
  EXPECT_DOUBLE_EQ(stream(5)->rate, 0.5);

  EXPECT_EQ(call(8, 112, {5, 99}).integer, 7) << "the stream layer's answer";
  EXPECT_EQ(stream(5)->volume, 99);
  // The stream takes an unsigned volume, so -1 handed on as it is would arrive as 4294967295; it
  // has to be raised to 0 first.
  call(8, 112, {5, -1});
  EXPECT_EQ(stream(5)->volume, 0) << "a negative volume is silence, not the loudest";
  EXPECT_EQ(call(8, 112, {6, 99}).integer, 0);

  Answer beyond = call(kMovieNativeCount, 113, {5});
  // An unknown native still leaves a value, INTEGER 0, so the calling task is woken and does not
  // wait for an answer that never comes.
  EXPECT_EQ(beyond.kind, NativeCall::kValue);
  EXPECT_EQ(beyond.integer, 0);
  EXPECT_EQ(call(-1, 113, {}).integer, 0);
}

TEST_F(MovieEngineTest, VolumeHookReachesOnlyStreamsOfItsKind) {
  call(0, 120, {7, 0});    // music
  call(0, 120, {144, 0});  // voice
  call(0, 120, {1, 0});    // silent movie
  MOV_SetVolumeByFlags(*state_, kMovieMusicVolume, 11);
  MOV_SetVolumeByFlags(*state_, kMovieVoiceVolume, 22);
  EXPECT_EQ(stream(7)->volume, 11);
  EXPECT_EQ(stream(144)->volume, 22);
  // The -1 shows that neither call touched this stream; its flags, 0x08, name no volume kind.
  EXPECT_EQ(stream(1)->volume, -1);
}

TEST_F(MovieEngineTest, ConnectedMoviesDrawIntoTheirTextureOthersIntoTheScreen) {
  textures_[66] = bitmap(32);
  textures_[61] = bitmap(16);
  screen_ = bitmap(32);
  call(0, 130, {1, 0});
  call(0, 130, {2, 0});
  call(0, 130, {3, 0});
  EXPECT_EQ(call(4, 131, {1, 66}).integer, 1);
  EXPECT_EQ(call(4, 131, {2, 61}).integer, 1);
  // Valid indices run from 0 to kTextures - 1, so the count itself is the first one refused. A
  // refused connection leaves movie 3 unconnected, which is why it draws into the screen below.
  EXPECT_EQ(call(4, 131, {3, kTextures}).integer, 0) << "beyond the texture table";
  EXPECT_EQ(call(4, 131, {3, -1}).integer, 0);
  EXPECT_EQ(call(4, 131, {4, 10}).integer, 0) << "no node";
  EXPECT_EQ(node(3)->flags & kMovieConnected, 0u);
  for (int32_t id : {1, 2, 3}) play(140 + id, id);
  MOV_Update(*state_);
  EXPECT_EQ(node(1)->target, textures_[66]);
  EXPECT_TRUE(stream(1)->locked);
  // The fake writes the movie's number, so 1 here and 3 in the screen bitmap show that each movie
  // drew in its own place.
  EXPECT_EQ(textures_[66]->pixels[0], 1);
  EXPECT_EQ(node(2)->target, textures_[61]);
  EXPECT_FALSE(stream(2)->locked) << "a 16-bit texture cannot take frames";
  EXPECT_EQ(node(3)->target, screen_);
  EXPECT_EQ(screen_->pixels[0], 3);

  // A connected movie whose texture is not loaded draws nowhere, not over
  // the screen.
  gfx2d::EbmFree(ebm_, textures_[66]);
  // The table must not keep the freed bitmap: the engine asks it again at the next update, and
  // TearDown frees whatever it still holds. The same goes for screen_ below.
  textures_[66] = nullptr;
  play(141, 1);
  MOV_Update(*state_);
  EXPECT_EQ(node(1)->target, nullptr) << "not the screen";
  EXPECT_FALSE(stream(1)->locked);

  // Without a screen bitmap or a loaded texture there is nothing to lock.
  gfx2d::EbmFree(ebm_, screen_);
  screen_ = nullptr;
  MOV_Update(*state_);
  EXPECT_EQ(node(1)->target, nullptr);
  EXPECT_FALSE(stream(1)->locked);
}

// In this data v is an index, k a key with its stream number, and p a piece with start s and
// length l in milliseconds. It mixes valid entries with a piece defined twice, a key given twice
// with different streams, absent attributes, a negative piece id, and the indices 0 and 999 on
// either side of the valid range 1 to 998.
constexpr const char* kVoiceXml = R"(<?xml version="1.0"?>
<ROOT>
  <v id="1">
    <k id="7" stream="144">
      <p id="0" s="100" l="400"/>
      <p id="1" s="600" l="300"/>
      <p id="1" s="9999" l="9999"/>
    </k>
    <k id="7" stream="555">
      <p id="2" s="1000" l="250"/>
    </k>
    <k id="8"><p id="3" l="20"/></k>
  </v>
  <v id="0"><k id="7" stream="1"><p id="0" s="1" l="1"/></k></v>
  <v id="999"><k id="7" stream="1"><p id="0" s="1" l="1"/></k></v>
  <v id="998"><k id="1" stream="12"><p id="-5" s="5" l="6"/></k></v>
</ROOT>)";

TEST_F(MovieEngineTest, VoiceInfoKeepsFirstDefinitionsAndSkipsBadIndices) {
  // The file name is the voice info number padded with zeros to five digits, so 44 reads
  // 00044.xml.
  foundation::ScratchDir::write("mov/00044.xml", kVoiceXml);
  EXPECT_EQ(call(9, 150, {44}).integer, 1);
  struct Case {
    int32_t index, key, piece, start, length;
  };
  // An absent entry gives -1 for start and length alike, so it differs from a piece whose missing
  // attribute reads as 0.
  const Case cases[] = {
      {1, 7, 0, 100, 400},      // piece 0 is a piece
      {1, 7, 1, 600, 300},      // the first definition stays
      {1, 7, 2, 1000, 250},     // a repeated key gains pieces
      {1, 8, 3, 0, 20},         // a missing attribute is 0
      {998, 1, -5, 5, 6},       // the last index
      {1, 7, 3, -1, -1},        // undefined piece
      {1, 9, 0, -1, -1},        // undefined key
      {2, 7, 0, -1, -1},        // index never defined
      {0, 7, 0, -1, -1},        // skipped in the file
      {999, 7, 0, -1, -1},      // beyond the table
      {-1, 7, 0, -1, -1},       // hostile indices are absent, never read
      {INT32_MIN, 7, 0, -1, -1},
      {100000, 7, 0, -1, -1},
      {1, 7, INT32_MAX, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(11, 151, {c.index, c.key, c.piece}).integer, c.start)
        << "start of " << c.index << "/" << c.key << "/" << c.piece;
    EXPECT_EQ(call(12, 151, {c.index, c.key, c.piece}).integer, c.length)
        << "length of " << c.index << "/" << c.key << "/" << c.piece;
  }
  EXPECT_EQ(call(13, 152, {1, 7}).integer, 144) << "the first stream number stays";
  EXPECT_EQ(call(13, 152, {998, 1}).integer, 12);
  EXPECT_EQ(call(13, 152, {999, 7}).integer, -1);
  EXPECT_EQ(call(13, 152, {1, 0}).integer, -1);

  // A missing or unreadable file leaves the tables as they were.
  EXPECT_EQ(call(9, 153, {45}).integer, 0);
  foundation::ScratchDir::write("mov/00046.xml", "no markup at all");
  // Text without markup fails just as an absent file does, and the check after it shows that the
  // pieces of 44 are still there.
  EXPECT_EQ(call(9, 153, {46}).integer, 0);
  EXPECT_EQ(call(11, 151, {1, 7, 0}).integer, 100);

  // Freeing drops the pieces but keeps the number in loadedVoiceInfo, the set of files that were
  // loaded. A number whose load failed, such as 45, never gets into it.
  EXPECT_EQ(call(10, 154, {}).integer, 0);
  EXPECT_EQ(call(11, 151, {1, 7, 0}).integer, -1) << "freed";
  EXPECT_TRUE(foundation::HashContains(state_->loadedVoiceInfo, 44)) << "the number stays";
  EXPECT_FALSE(foundation::HashContains(state_->loadedVoiceInfo, 45));
}

TEST_F(MovieEngineTest, VoiceInfoWithoutAnOuterRootReadsItsTopLevel) {
  // The v elements stand at the top level here. The second one has a leading blank and a plus sign
  // in its id and a blank before its start; both still read as 4 and 1500.
  foundation::ScratchDir::write("mov/00049.xml",
                                "<v id='3'><k id='1' stream='149'><p id='0' s='7' l='8'/></k></v>"
                                "<v id=' +4'><k id='1' stream='1'><p id='0' s=' 1500' l='8'/></k></v>");
  EXPECT_EQ(MOV_LoadVoiceInfo(*state_, 49), 1);
  EXPECT_EQ(MOV_GetVoiceStart(*state_, 3, 1, 0), 7);
  EXPECT_EQ(MOV_GetVoiceStart(*state_, 4, 1, 0), 1500) << "numbers are read as atoi reads them";
}

TEST_F(MovieEngineTest, PlayMovieVoicePlaysOnePieceAndRefusesAbsentOnes) {
  foundation::ScratchDir::write("mov/00044.xml", kVoiceXml);
  ASSERT_EQ(MOV_LoadVoiceInfo(*state_, 44), 1);
  // The arguments are movie, index, key and piece. Piece 1 of key 7 starts at 600 and lasts 300,
  // so the movie plays from 600 and stops at 600 + 300 = 900.
  call(6, 160, {144, 1, 7, 1});
  ASSERT_NE(stream(144), nullptr);
  EXPECT_EQ(stream(144)->from, 600);
  EXPECT_EQ(stream(144)->end, 900);
  EXPECT_EQ(node(144)->stopTimeMs, 900);
  EXPECT_EQ(node(144)->voiceIndex, 1);
  EXPECT_EQ(node(144)->voiceKey, 7);
  EXPECT_EQ(node(144)->voiceEntry, 1);
  EXPECT_EQ(node(144)->task, 160);
  EXPECT_TRUE(takeTold().empty());

  call(6, 161, {144, 1, 7, 0});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 160, 1}}));

  // 0 and 999 lie outside the index range, -7 is negative, and 2 is a valid index with nothing
  // defined. Each must answer 0 before any stream is opened.
  for (int32_t index : {0, 999, -7, 2}) call(6, 162, {145, index, 7, 0});
  EXPECT_EQ(takeTold(), std::vector<Told>(4, Told{kScript, 162, 0}));
  EXPECT_EQ(node(145), nullptr) << "nothing is opened for an absent piece";
}

TEST_F(MovieEngineTest, MoviChunkRoundTripsThroughTheEngine) {
  foundation::ScratchDir::write("mov/00044.xml", kVoiceXml);
  ASSERT_EQ(MOV_LoadVoiceInfo(*state_, 44), 1);
  textures_[66] = bitmap(32);
  call(0, 170, {7, 0x91});
  call(0, 170, {1, 0});
  call(4, 171, {1, 66});
  play(172, 1);
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  ASSERT_EQ(MOV_SaveChunk(*state_, out), 1);

  foundation::ByteReader check(bytes);
  MovieChunk saved;
  ASSERT_TRUE(ReadMovieChunk(check, saved));
  ASSERT_EQ(saved.nodes.size(), 2u);
  // The fields are movie, task, engine, stop time, flags, texture, voice index, key and piece. The
  // flags are the 0x91 asked for plus the 0x40 that the fake stream adds.
  EXPECT_EQ(saved.nodes[0], (MovieChunkNode{7, 0, 0, 0, 0xd1, 0, 0, 0, 0}))
      << "a movie never started has the stop time 0 of its zero-filled node";
  // The play native passes -1 for each part of the stop time, and these add up to -60000 - 1000 -
  // 1 = -61001, which is negative and so means no stop. The flags 0x4e are 0x08 of the id, 0x40
  // from the stream, 0x04 for connected and 0x02 for playing.
  EXPECT_EQ(saved.nodes[1], (MovieChunkNode{1, 172, kScript, -61001, 0x4e, 66, 0, 0, 0}));
  EXPECT_EQ(saved.voiceInfoNumbers, std::vector<int32_t>{44});

  // Into a fresh engine: the same streams, idle, and the voice info.
  MOV_FreeAll(state_);
  // Discards anything the free told the waiting task, so the empty check further down speaks only
  // of the loaded engine.
  takeTold();
  state_ = MOV_Register(setup());
  ASSERT_NE(state_, nullptr);
  foundation::ByteReader in(bytes);
  ASSERT_EQ(MOV_LoadChunk(*state_, in), 1);
  EXPECT_EQ(ids(), (std::vector<int32_t>{7, 1}));
  EXPECT_EQ(node(7)->flags, 0xd1u);
  // The saved 0x4e without the playing bit 0x02.
  EXPECT_EQ(node(1)->flags, 0x4cu) << "connected again, not playing";
  EXPECT_EQ(node(1)->textureIndex, 66);
  EXPECT_EQ(node(1)->task, 0) << "waits are not restored";
  EXPECT_EQ(MOV_GetVoiceStart(*state_, 1, 7, 0), 100);
  EXPECT_TRUE(takeTold().empty());

  // Saving again shows that a loaded engine holds all it needs for the next save, the list of
  // voice info numbers included.
  std::vector<uint8_t> againBytes;
  foundation::ByteWriter again(againBytes);
  MOV_SaveChunk(*state_, again);
  foundation::ByteReader reread(againBytes);
  MovieChunk second;
  ASSERT_TRUE(ReadMovieChunk(reread, second));
  EXPECT_EQ(second.nodes.size(), 2u);
  EXPECT_EQ(second.voiceInfoNumbers, std::vector<int32_t>{44});
}

TEST_F(MovieEngineTest, AVoiceStreamSavedAs144ReopensAs149UnderLanguage49) {
  foundation::ScratchDir::write("mov/00044.xml", kVoiceXml);
  MovieChunk chunk;
  // The stream 144 belongs to language 44 and 149 to language 49, so this node is the one that has
  // to change its number; 200 and 5 keep theirs. The flags 0x152 contain the playing bit 0x02,
  // which must go before the stream is opened.
  chunk.nodes.push_back({144, 9, kScript, 900, 0x152, 0, 1, 7, 1});
  chunk.nodes.push_back({200, 0, 0, -1, 0xd0, 0, 0, 0, 0});
  chunk.nodes.push_back({5, 0, 0, -1, 0xd0, 5000, 0, 0, 0});
  chunk.voiceInfoNumbers = {44};
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  WriteMovieChunk(out, chunk);
  // Set before the load, as the engine asks for the language through its callback.
  language_ = 49;
  foundation::ByteReader in(bytes);
  ASSERT_EQ(MOV_LoadChunk(*state_, in), 1);
  EXPECT_EQ(ids(), (std::vector<int32_t>{149, 200, 5}));
  EXPECT_EQ(stream(149)->openedWith, 0x150u) << "saved flags without the playing flag";
  EXPECT_EQ(node(5)->flags & kMovieConnected, 0u) << "a texture beyond the table is refused";
  EXPECT_EQ(MOV_GetVoiceStart(*state_, 1, 7, 0), 100)
      << "no voice info 49: the voice info 44 is loaded instead";
}

TEST_F(MovieEngineTest, ABrokenChunkFailsAndChangesNothing) {
  MovieChunk chunk;
  chunk.nodes.push_back({5, 0, 0, -1, 0x90, 0, 0, 0, 0});
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  WriteMovieChunk(out, chunk);
  // The damage is in the last byte, behind a complete node record, so a reader that opened movies
  // as it went would already have added movie 5.
  bytes[bytes.size() - 1] = 'X';  // "/MOX"
  foundation::ByteReader in(bytes);
  EXPECT_EQ(MOV_LoadChunk(*state_, in), 0);
  EXPECT_TRUE(ids().empty());
}

// Through the machine, answers reach the calling engine's callback only
// while a story is loaded.
TEST(MovieEngineOnAMachine, AnswersReachTasksOnlyWhileAStoryIsLoaded) {
  script::ScriptVM* vm = script::CreateScriptVM();
  ASSERT_NE(vm, nullptr);
  std::vector<std::pair<int32_t, int32_t>> got;
  script::EngineEntry listener{};
  listener.context = &got;
  // The cookie is the task id, so a pair reads as task and answer.
  listener.intResult = [](void* c, int32_t cookie, int32_t n) {
    static_cast<std::vector<std::pair<int32_t, int32_t>>*>(c)->push_back({cookie, n});
  };
  const int32_t caller = script::RegisterEngine(vm, listener);
  ASSERT_GT(caller, 0);
  FakeMedia media;
  FakeMedia::current = &media;
  // The movie cannot be opened, so a start fails at once and gives its answer without any update.
  media.missing.insert(5);
  foundation::GeneralConfig config;
  MovieSetup setup;
  setup.config = &config;
  setup.streams = FakeMedia::ops();
  setup.vm = vm;
  MovieState* state = MOV_Register(setup);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->engineIndex, caller + 1) << "the next free row";
  int32_t row = -1, index = -1;
  // Registering also makes the natives known to the machine by name; the index found is the
  // native's place in the name list.
  ASSERT_TRUE(script::FindNative(*vm, "MOV_PlayMovieFrom", &row, &index));
  EXPECT_EQ(row, state->engineIndex);
  EXPECT_EQ(index, 5);

  // The same failing start runs twice, before and after a story is set, so the story is the only
  // difference between silence and an answer of 0 for task 9.
  MOV_StartMovie(*state, caller, 9, 5, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(got.empty()) << "no story loaded: nobody to tell";
  ASSERT_TRUE(script::VmSetStory(vm, "story"));
  MOV_StartMovie(*state, caller, 9, 5, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{9, 0}}));
  // The engine goes before the machine, since it keeps the machine's pointer and its row there.
  MOV_FreeAll(state);
  script::FreeScriptVM(vm);
  FakeMedia::current = nullptr;
}

// The real media layer on a movie made for the test: it plays into its
// texture and its task hears of the end.
TEST(MovieEngineOnStreams, MadeMoviePlaysIntoItsTextureAndReportsItsEnd) {
  foundation::ScratchDir dir;
  foundation::ResetFileLayerForTests();
  std::filesystem::create_directories("mov");
  moviemaker::MovieRecipe recipe;  // 64 x 48, 10 frames at 25 fps, no audio
  std::string error;
  ASSERT_TRUE(moviemaker::WriteMovie("mov/00001.dat", recipe, &error)) << error;

  struct World {
    int64_t ms = 1000;
    gfx2d::EbmContext ebm;
    gfx2d::Ebm* texture = nullptr;
    std::vector<Told> told;
  } w;
  w.texture = gfx2d::EbmNew(w.ebm, gfx2d::kEbmChunky | gfx2d::kEbmNoMask, 64, 48, 32);
  ASSERT_NE(w.texture, nullptr);
  foundation::GeneralConfig config;
  MovieSetup setup;
  setup.config = &config;
  // The test owns the clock, so playback moves only when ms changes and does not depend on how
  // fast the test runs. No stream operations are set, which leaves the engine on the real media
  // layer.
  setup.host.nowMs = [](void* c) { return static_cast<World*>(c)->ms; };
  setup.host.clockContext = &w;
  setup.targets.context = &w;
  setup.targets.texture = [](void* c, int32_t i) {
    return i == 66 ? static_cast<World*>(c)->texture : nullptr;
  };
  setup.targets.textureCount = 922;
  setup.targets.ebm = &w.ebm;
  setup.reporter.context = &w;
  setup.reporter.intResult = [](void* c, int32_t engine, int32_t task, int32_t n) {
    static_cast<World*>(c)->told.push_back({engine, task, n});
  };
  MovieState* state = MOV_Register(setup);
  ASSERT_NE(state, nullptr);

  // Flags of 0 take the defaults of id 1, texture 66 among them, so setting the connected flag by
  // hand is enough to send the frames there.
  MovieNode* node = MOV_OpenMovie(*state, 0, 1);
  ASSERT_NE(node, nullptr);
  node->flags |= kMovieConnected;
  MOV_StartMovie(*state, 1, 77, 1, 0, 0, 0, -1, -1, -1);
  MOV_Update(*state);
  // Row 12, column 16 at 4 bytes per pixel: the middle of the 32 x 24 quadrant, well away from the
  // colours next to it. The bytes lie in the order blue, green, red, alpha, so p[2] is compared
  // with the top byte of the colour.
  const uint8_t* p = w.texture->pixels + 12 * w.texture->pitch + 16 * 4;  // top left quadrant
  const uint32_t rgb = moviemaker::QuadrantColour(0, 0);
  EXPECT_NEAR(p[2], (rgb >> 16) & 0xff, 12);
  EXPECT_NEAR(p[1], (rgb >> 8) & 0xff, 12);
  EXPECT_NEAR(p[0], rgb & 0xff, 12);
  EXPECT_EQ(p[3], 255);
  EXPECT_TRUE(w.told.empty());

  // Ten frames at 25 per second last 400 ms, so one more second on the clock is well past the end,
  // and a single update must notice it.
  w.ms += 1000;  // past the last frame
  MOV_Update(*state);
  EXPECT_EQ(w.told, (std::vector<Told>{{1, 77, 1}}));
  MOV_FreeAll(state);
  gfx2d::EbmFree(w.ebm, w.texture);
}

}  // namespace
}  // namespace shell
