/*
 * Checks the animations against a clock and a movie engine that the tests control. The fixture
 * installs a host whose callbacks work on two globals; a test sets g_now, makes a state, moves it
 * with Step to chosen times and compares texture, start, flags or the end result with values
 * worked out by hand. g_now has to be set before a state is made, because the state takes its
 * start from it. TearDown puts an empty host back, which also clears the list of missing movies.
 */
#include "b3d/textures/tex_anim.h"

#include <gtest/gtest.h>

namespace b3d {
namespace {

// Globals, because the host holds plain function pointers and only lambdas without captures
// convert to those.
int32_t g_now = 0;
int32_t g_movieCalls = 0;

class TexAnimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    g_movieCalls = 0;
    TexAnimHost host;
    host.now = [](void*) { return g_now; };
    host.movieTexture = [](void*, int32_t movie, int32_t texture, const int32_t start[3],
                           const int32_t stop[3]) {
      ++g_movieCalls;
      // Record 17 meets all four conditions. Record 16 has the same movie and texture but other
      // times, so it is refused.
      return movie == 2 && texture == 90 && start[1] == 1 && stop[2] == 800 ? movie : -1;
    };
    SetTexAnimHost(host);
  }
  void TearDown() override { SetTexAnimHost(TexAnimHost{}); }

  // Frees the state when the test function is left, also by a failed ASSERT.
  struct Owned {
    TexAnimState* s;
    ~Owned() { FreeTexAnimState(s); }
  };
  int Step(TexAnimState* s, int32_t now) {
    g_now = now;
    return UpdateAnimatedTextures(1, &s);
  }
};

TEST_F(TexAnimTest, TellingRows) {
  const TextureAnimation& a0 = TexAnimRecord(0);
  EXPECT_EQ(a0.first, 73);
  EXPECT_EQ(a0.last, 89);
  EXPECT_EQ(a0.period, 500);
  EXPECT_EQ(a0.kind, kAnimOnce);
  EXPECT_EQ(TexAnimRecord(24).kind, kAnimLoop);
  EXPECT_EQ(TexAnimRecord(6).kind, kAnimPingPong);
  EXPECT_EQ(TexAnimRecord(5).count, 2);
  EXPECT_EQ(TexAnimRecord(16).period, -1);
  EXPECT_EQ(TexAnimRecord(17).start[2], 680);
  EXPECT_EQ(TexAnimRecord(36).count, 15);
  EXPECT_EQ(TexAnimRecord(38).count, 20);
  int composite = 0;
  for (int i = 0; i < kTexAnimCount; ++i) composite += TexAnimRecord(i).kind == kAnimComposite;
  EXPECT_GE(composite, 1) << "a tile list for composite pages";
  // The first numbers outside the table on either side.
  EXPECT_EQ(NewTexAnimState(67), nullptr);
  EXPECT_EQ(NewTexAnimState(-1), nullptr);
}

// A movie that cannot be opened is asked for once, not at every frame,
// until the host is set again.
TEST_F(TexAnimTest, AMissingMovieIsAskedForOnce) {
  Owned missing{NewTexAnimState(18)};  // movie 1, which the host cannot open
  ASSERT_NE(missing.s, nullptr);
  // The state's movie stays negative, so each of the five updates tries again; only the list of
  // failures keeps them from the host.
  for (int frame = 0; frame < 5; ++frame) Step(missing.s, frame * 40);
  EXPECT_EQ(g_movieCalls, 1);
  EXPECT_LT(missing.s->movie, 0);
  Owned found{NewTexAnimState(17)};  // movie 2 opens
  Step(found.s, 300);
  EXPECT_EQ(found.s->movie, 2);
  EXPECT_EQ(g_movieCalls, 2);
  TexAnimHost host;
  // This host has no clock, so the time reads 0 whatever Step is given; starting a movie does not
  // depend on it.
  host.movieTexture = [](void*, int32_t, int32_t, const int32_t*, const int32_t*) {
    ++g_movieCalls;
    return -1;
  };
  SetTexAnimHost(host);
  Step(missing.s, 400);
  EXPECT_EQ(g_movieCalls, 3) << "a new host (the files may have changed) is asked again";
}

TEST_F(TexAnimTest, LoopAndTheClockWrap) {
  g_now = 1000;
  Owned loop{NewTexAnimState(1)};  // 73 .. 89, 17 textures, period 1000
  ASSERT_NE(loop.s, nullptr);
  EXPECT_EQ(loop.s->texture, 73);
  EXPECT_EQ(Step(loop.s, 1000), 0);
  EXPECT_EQ(loop.s->texture, 73);
  EXPECT_EQ(Step(loop.s, 1500), 0);
  EXPECT_EQ(loop.s->texture, 73 + 17 * 500 / 1000);
  g_now = 32399800;
  Owned wrap{NewTexAnimState(24)};  // 139 .. 140 every 500
  EXPECT_EQ(Step(wrap.s, 32399900), 0);
  EXPECT_EQ(wrap.s->start, 32399800) << "100 ms in";
  EXPECT_EQ(Step(wrap.s, 100), 0);
  EXPECT_EQ(wrap.s->start, 32399800) << "300 ms in across the wrap: kept";
  // 200 ms up to the wrap and 100 after it: 2 * 300 / 500 = 1, texture 140.
  EXPECT_EQ(wrap.s->texture, 139 + 2 * 300 / 500);
  EXPECT_EQ(Step(wrap.s, 800), 0);
  // 1000 ms have passed with a period of 500, so the start moves on by 1000, from 32399800 over
  // the wrap at 32400000 to 800.
  EXPECT_EQ(wrap.s->start, 800) << "two whole periods on, across the wrap";
}

TEST_F(TexAnimTest, PlayOnceEndsOnItsLastTexture) {
  g_now = 5000;
  Owned once{NewTexAnimState(0)};
  EXPECT_EQ(Step(once.s, 5250), 0);
  EXPECT_EQ(once.s->texture, 73 + 17 * 250 / 500);
  EXPECT_EQ(Step(once.s, 5500), 1);
  EXPECT_EQ(once.s->texture, 89);
  EXPECT_EQ(Step(once.s, 9000), 1) << "and on every later call";
}

TEST_F(TexAnimTest, PingPongBackwards) {
  g_now = 0;
  Owned swing{NewTexAnimState(6)};  // 127 .. 130, period 1500
  EXPECT_EQ(Step(swing.s, 1500), 0);
  EXPECT_NE(swing.s->flags & kTexAnimBackwards, 0u);
  EXPECT_EQ(swing.s->texture, 130) << "the start of the backward half";
  // The step changes on exactly the next millisecond: 4 * 1124 / 1500 is 2, giving 130 - 2, and 4
  // * 1125 / 1500 is 3, giving 130 - 3.
  EXPECT_EQ(Step(swing.s, 1500 + 1124), 0);
  EXPECT_EQ(swing.s->texture, 128);
  EXPECT_EQ(Step(swing.s, 1500 + 1125), 0);
  EXPECT_EQ(swing.s->texture, 127);
  EXPECT_EQ(Step(swing.s, 3000), 0);
  EXPECT_EQ(swing.s->flags & kTexAnimBackwards, 0u) << "forward again";
}

TEST_F(TexAnimTest, FrameListsAndMarks) {
  g_now = 0;
  Owned two{NewTexAnimState(5)};  // 121 for 700, 122 for 300
  // A frame includes its last millisecond, so 700 still belongs to the first.
  EXPECT_EQ(Step(two.s, 700), 0);
  EXPECT_EQ(two.s->texture, 121);
  EXPECT_EQ(Step(two.s, 701), 0);
  EXPECT_EQ(two.s->texture, 122);
  // The start has moved to 1000, which leaves t = 100 in the first frame.
  EXPECT_EQ(Step(two.s, 1100), 0);
  EXPECT_EQ(two.s->texture, 121) << "looped";

  g_now = 0;
  Owned marked{NewTexAnimState(36)};  // 15 x 75 ms, frame 7 marked
  ASSERT_NE(marked.s, nullptr);
  EXPECT_EQ(marked.s->texture, 349);
  // A marked list moves one frame per call, so there is one call for each frame, 1 ms past its
  // end: 76 enters frame 1 and 526 enters frame 7.
  for (int frame = 1; frame < 8; ++frame) Step(marked.s, 75 * frame + 1);
  EXPECT_EQ(marked.s->frame, 7);
  // The flag comes with leaving the marked frame, and frame 7 is still showing.
  EXPECT_EQ(marked.s->flags & kTexAnimMarkReached, 0u);
  EXPECT_EQ(TexAnimRestartAtMark(*marked.s), 1);
  Step(marked.s, 75 * 8 + 1);
  EXPECT_EQ(marked.s->frame, 0) << "restarted at the mark";
  EXPECT_EQ(TexAnimRestartAtMark(*two.s), 0) << "not a marked list";
}

TEST_F(TexAnimTest, MarkedListEndsOnItsLastFrame) {
  g_now = 0;
  Owned marked{NewTexAnimState(36)};
  int ended = 0;
  // Steps of 10 ms are shorter than a frame, so the list does not fall behind. The last frame runs
  // out after 1125 ms and the loop stops at t = 1131; the 3000 only bounds a list that fails to
  // end.
  for (int32_t t = 1; t < 3000 && ended == 0; t += 10) ended = Step(marked.s, t);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(marked.s->frame, 14);
  EXPECT_NE(marked.s->flags & kTexAnimMarkReached, 0u);
}

TEST_F(TexAnimTest, PeriodsOfZeroOrLessNeverDivide) {
  g_now = 10;
  Owned page{NewTexAnimState(59)};  // composite: period 0
  EXPECT_EQ(Step(page.s, 20), 1) << "ends at once";
  EXPECT_EQ(page.s->texture, TexAnimRecord(59).last);
  Owned movie{NewTexAnimState(17)};
  EXPECT_EQ(Step(movie.s, 30), 0);
  EXPECT_EQ(movie.s->movie, 2) << "started through the movie engine";
  EXPECT_EQ(Step(movie.s, 40), 0);
  EXPECT_EQ(g_movieCalls, 1) << "once";
  // Movie 2 opened for record 17 above and so is not in the missing list; the host is asked again
  // and refuses these times.
  Owned other{NewTexAnimState(16)};
  Step(other.s, 50);
  EXPECT_EQ(other.s->movie, -1) << "a movie that cannot be opened";
}

}  // namespace
}  // namespace b3d
