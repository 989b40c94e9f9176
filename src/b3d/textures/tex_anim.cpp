/*
 * Runs the animated textures from a constant table, with one TexAnimState per use holding its
 * progress. NewTexAnimState stamps a state with the host's clock. UpdateAnimatedTextures then
 * reads that clock and sends each state, by its record's kind, to the movie start, the marked-list
 * stepper or the timed update; the latter two write the texture number to show into the state. The
 * host callbacks and the list of movies that failed to open are shared by all states. The host has
 * to be set before states are made, since without a clock they start at time 0.
 */
#include "b3d/textures/tex_anim.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/clock.h"
#include "foundation/memory.h"

namespace b3d {
namespace {

// Frame lists: texture, duration (ms), flags (1 marks the frame).
constexpr int16_t kTwoFrames[] = {121, 700, 0, 122, 300, 0};
// Fifteen frames of 75 ms come to 1125, the period in record 36, though UpdateMarked goes by the
// durations alone. The mark sits on frame 7, counted from 0.
constexpr int16_t kMarked[] = {
    349, 75, 0, 350, 75, 0, 351, 75, 0, 349, 75, 0, 350, 75, 0,  //
    351, 75, 0, 349, 75, 0, 350, 75, 1, 351, 75, 0, 349, 75, 0,  //
    350, 75, 0, 351, 75, 0, 349, 75, 0, 350, 75, 0, 351, 75, 0};
// Twenty frames of 100 ms add up to the 2000 ms period of records 38 and 39. Sum and period have
// to match: UpdateTimed loops or ends by the period while FrameAt picks by the durations, so a
// shorter sum would hold the last frame and a longer one would never show its tail.
constexpr int16_t kTwenty[] = {73, 100, 0, 74, 100, 0, 75, 100, 0, 76, 100, 0, 77, 100, 0,
                               78, 100, 0, 79, 100, 0, 80, 100, 0, 81, 100, 0, 82, 100, 0,
                               83, 100, 0, 84, 100, 0, 85, 100, 0, 86, 100, 0, 87, 100, 0,
                               88, 100, 0, 89, 100, 0, 90, 100, 0, 91, 100, 0, 92, 100, 0};
constexpr int16_t kBlink[] = {139, 900, 0, 140, 100, 0};
// The list opens on 350 although record 37 has 349 as its first texture; a state takes its opening
// texture from the list.
constexpr int16_t kSweep[] = {350, 200, 0, 351, 200, 1, 349, 400, 0};
// Composite pages: page, left, top, source left, source top, width, height.
// 59: the cockpit's two 256 x 256 pages side by side (512 x 256).
constexpr int16_t kWide[] = {56, 0, 0, 0, 0, 256, 256, 65, 256, 0, 0, 0, 256, 256};
// 60: the lower and upper halves of page 340 stacked under page 56's top.
constexpr int16_t kStack[] = {56, 0, 0, 0, 0, 256, 128, 340, 0, 128, 0, 0, 256, 180};

// Takes the count from the array itself, so a row cannot disagree with its list: the 6 values of
// kTwoFrames give 2. Values left over after the last full frame are not counted.
template <size_t N>
constexpr int32_t Frames(const int16_t (&)[N]) {
  return static_cast<int32_t>(N / kFrameValues);
}
template <size_t N>
constexpr int32_t Tiles(const int16_t (&)[N]) {
  return static_cast<int32_t>(N / kTileValues);
}

constexpr TextureAnimation Range(int16_t first, int16_t last, int32_t period, int32_t kind) {
  return TextureAnimation{first, last, nullptr, 0, period, kind, 0, {0, 0, 0}, {0, 0, 0}};
}
// First and last are both the target texture, so a new state has it from the start. The period of
// -1 is never divided by, because movies do not reach UpdateTimed.
constexpr TextureAnimation Movie(int16_t texture, int32_t movie, int32_t s0, int32_t s1,
                                 int32_t s2, int32_t e0, int32_t e1, int32_t e2) {
  return TextureAnimation{texture, texture, nullptr, 0, -1, kAnimMovie, movie, {s0, s1, s2},
                          {e0, e1, e2}};
}

// clang-format off
constexpr TextureAnimation kTable[kTexAnimCount] = {
  /*  0 */ Range(73, 89, 500, kAnimOnce),
  /*  1 */ Range(73, 89, 1000, kAnimLoop),
  /*  2 */ Range(90, 98, 2000, kAnimOnce),
  /*  3 */ Range(90, 98, 1000, kAnimLoop),
  /*  4 */ Range(121, 122, 400, kAnimLoop),
  /*  5 */ {121, 122, kTwoFrames, Frames(kTwoFrames), 1000, kAnimLoopFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /*  6 */ Range(127, 130, 1500, kAnimPingPong),
  /*  7 */ Range(127, 130, 600, kAnimLoop),
  /*  8 */ Range(131, 138, 800, kAnimLoop),
  /*  9 */ Range(131, 138, 1600, kAnimPingPong),
  /* 10 */ Range(131, 138, 800, kAnimOnce),
  /* 11 */ Range(141, 148, 1200, kAnimLoop),
  /* 12 */ Range(141, 148, 2400, kAnimPingPong),
  /* 13 */ Range(150, 157, 1000, kAnimLoop),
  /* 14 */ Range(158, 165, 1000, kAnimLoop),
  /* 15 */ Range(166, 169, 500, kAnimLoop),
  /* 16 */ Movie(90, 2, 0, 0, 0, 0, 1, 640),
  /* 17 */ Movie(90, 2, 0, 1, 680, 0, 4, 800),
  /* 18 */ Movie(66, 1, 0, 0, 0, 0, 0, 0),
  /* 19 */ Movie(61, 2, 0, 0, 0, 0, 0, 0),
  /* 20 */ Range(200, 207, 800, kAnimLoop),
  /* 21 */ Range(208, 215, 800, kAnimLoop),
  /* 22 */ Range(216, 219, 400, kAnimLoop),
  /* 23 */ Range(220, 229, 1000, kAnimPingPong),
  /* 24 */ Range(139, 140, 500, kAnimLoop),
  /* 25 */ {139, 140, kBlink, Frames(kBlink), 1000, kAnimLoopFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 26 */ {139, 140, kBlink, Frames(kBlink), 1000, kAnimPingPongFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 27 */ Range(300, 303, 400, kAnimLoop),
  /* 28 */ Range(304, 307, 400, kAnimLoop),
  /* 29 */ Range(308, 311, 400, kAnimLoop),
  /* 30 */ Range(312, 319, 800, kAnimLoop),
  /* 31 */ Range(320, 327, 800, kAnimOnce),
  /* 32 */ Range(328, 335, 800, kAnimOnce),
  /* 33 */ Range(336, 339, 400, kAnimLoop),
  /* 34 */ Range(341, 348, 1600, kAnimPingPong),
  /* 35 */ Range(349, 351, 225, kAnimLoop),
  /* 36 */ {349, 351, kMarked, Frames(kMarked), 1125, kAnimMarkedFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 37 */ {349, 351, kSweep, Frames(kSweep), 800, kAnimMarkedFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 38 */ {73, 92, kTwenty, Frames(kTwenty), 2000, kAnimOnceFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 39 */ {73, 92, kTwenty, Frames(kTwenty), 2000, kAnimLoopFrames, 0, {0, 0, 0}, {0, 0, 0}},
  /* 40 */ Range(352, 359, 800, kAnimLoop),
  /* 41 */ Range(360, 367, 800, kAnimLoop),
  /* 42 */ Range(368, 375, 800, kAnimPingPong),
  /* 43 */ Range(376, 383, 800, kAnimOnce),
  /* 44 */ Range(384, 391, 800, kAnimLoop),
  /* 45 */ Range(392, 399, 800, kAnimLoop),
  /* 46 */ Range(400, 407, 1600, kAnimLoop),
  /* 47 */ Range(408, 415, 1600, kAnimPingPong),
  /* 48 */ Range(416, 419, 800, kAnimLoop),
  /* 49 */ Range(420, 427, 800, kAnimLoop),
  /* 50 */ Range(428, 435, 800, kAnimLoop),
  /* 51 */ Range(436, 443, 800, kAnimOnce),
  /* 52 */ Range(444, 451, 800, kAnimLoop),
  /* 53 */ Range(452, 459, 800, kAnimLoop),
  /* 54 */ Range(460, 467, 800, kAnimPingPong),
  /* 55 */ Range(468, 475, 800, kAnimLoop),
  /* 56 */ Range(476, 483, 800, kAnimLoop),
  /* 57 */ Range(484, 491, 800, kAnimLoop),
  /* 58 */ Range(492, 499, 800, kAnimLoop),
  /* 59 */ {56, 65, kWide, Tiles(kWide), 0, kAnimComposite, 0, {0, 0, 0}, {0, 0, 0}},
  /* 60 */ {56, 340, kStack, Tiles(kStack), 0, kAnimComposite, 0, {0, 0, 0}, {0, 0, 0}},
  /* 61 */ Range(500, 507, 800, kAnimLoop),
  /* 62 */ Range(508, 515, 800, kAnimLoop),
  /* 63 */ Range(516, 519, 400, kAnimLoop),
  /* 64 */ Range(530, 537, 800, kAnimLoop),
  /* 65 */ Range(538, 545, 800, kAnimPingPong),
  /* 66 */ Range(546, 553, 800, kAnimOnce),
};
// clang-format on

TexAnimHost& Host() {
  // Built on first use, so it is ready even for a caller that runs during static initialisation.
  static TexAnimHost host;
  return host;
}

// Movies that could not be opened: a movie texture asks for its movie at
// every frame until it plays, so one that is not there is asked for once.
std::vector<int32_t>& MissingMovies() {
  static std::vector<int32_t> movies;
  return movies;
}

// Composite records have a list too, but of seven-value tiles; read in steps of three it would
// give nonsense textures. FrameTexture, FrameDuration and FrameMarked do not check this themselves
// and rely on it having been asked.
bool HasFrames(const TextureAnimation& a) {
  return a.list != nullptr && a.count > 0 && a.kind != kAnimComposite;
}

int16_t FrameTexture(const TextureAnimation& a, int32_t i) { return a.list[i * kFrameValues]; }
int32_t FrameDuration(const TextureAnimation& a, int32_t i) { return a.list[i * kFrameValues + 1]; }
bool FrameMarked(const TextureAnimation& a, int32_t i) {
  return (a.list[i * kFrameValues + 2] & 1) != 0;
}

// A timed frame list with marks: one step per call at most.
bool UpdateMarked(const TextureAnimation& a, TexAnimState& s, int32_t now) {
  if (!HasFrames(a)) return false;
  if (s.frame < 0 || s.frame >= a.count) s.frame = 0;
  // The start does not move for a marked list. accumulated holds the summed durations of the
  // frames already left, so the current frame ends at start + accumulated + its own duration.
  const int64_t elapsed = foundation::TimeDiffSigned(now, s.start);
  const int32_t left = s.frame;
  // A frame keeps its full duration: the first 75 ms frame of kMarked still shows at 75 and goes
  // at 76. After a long gap the following calls catch up frame by frame.
  if (elapsed <= int64_t{s.accumulated} + FrameDuration(a, left)) return false;
  // Tested before the end of the list, so a mark on the last frame would lead back to frame 0
  // instead of ending. One restart uses up the request.
  if ((s.flags & kTexAnimRestartAtMark) != 0 && FrameMarked(a, left)) {
    s.frame = 0;
    s.flags &= ~kTexAnimRestartAtMark;
  } else if (left == a.count - 1) {
    // The state is left as it is, so the next call finds the same frame run out and reports the
    // end again.
    return true;
  } else {
    if (FrameMarked(a, left)) {
      s.flags |= kTexAnimMarkReached;
      s.markTime = now;
    }
    ++s.frame;
  }
  // Adds the frame just left, on a restart as well, so frame 0 gets its full duration again from
  // this point on.
  s.accumulated += FrameDuration(a, left);
  s.texture = FrameTexture(a, s.frame);
  return false;
}

// t counts from the start of the present run in either direction, so the backward walk adds
// durations from the end of the list. With kBlink backwards, t = 100 still gives 140 and t = 101
// gives 139. A t beyond the sum stays on the frame where the walk ends.
int32_t FrameAt(const TextureAnimation& a, int64_t t, bool backwards) {
  int64_t end = 0;
  if (!backwards) {
    for (int32_t i = 0; i < a.count; ++i) {
      end += FrameDuration(a, i);
      if (end >= t) return FrameTexture(a, i);
    }
    return FrameTexture(a, a.count - 1);
  }
  for (int32_t i = a.count - 1; i >= 0; --i) {
    end += FrameDuration(a, i);
    if (end >= t) return FrameTexture(a, i);
  }
  return FrameTexture(a, 0);
}

bool UpdateTimed(const TextureAnimation& a, TexAnimState& s, int32_t now) {
  int64_t t = foundation::TimeDiffSigned(now, s.start);
  // A start that lies ahead of the clock is pulled to now, so the texture formula below never sees
  // a negative time.
  if (t < 0) {
    s.start = now;
    t = 0;
  }
  const int64_t period = a.period;
  // A page or a record without a period has nothing to run: it ends on its
  // last texture instead of dividing by its period.
  if (period <= 0) {
    s.texture = a.last;
    return true;
  }
  if (t >= period) {
    // Whole periods beyond the first. The start moves on by whole + 1 periods, which keeps the
    // phase after a late call: period 500 and t = 1200 give whole = 1, a start 1000 later and t =
    // 200.
    const int64_t whole = (t - period) / period;
    switch (a.kind) {
      case kAnimLoop:
      case kAnimLoopFrames:
        s.start = foundation::TimeAdd(static_cast<int32_t>((period + period * whole) % foundation::kClockCircle), s.start);
        break;
      case kAnimPingPong:
      case kAnimPingPongFrames:
        s.start = foundation::TimeAdd(static_cast<int32_t>((period + period * whole) % foundation::kClockCircle), s.start);
        // whole + 1 runs have passed and each turns the direction, so only an odd number leaves it
        // turned. With period 1500, t = 1500 gives whole = 0 and a flip; t = 3000 gives 1 and
        // none.
        if (whole % 2 == 0) s.flags ^= kTexAnimBackwards;
        break;
      default:
        // The start stays where it was, so the next call comes here again and repeats the end.
        s.texture = a.last;
        return true;
    }
    t = foundation::TimeDiffSigned(now, s.start);
    if (t < 0) t = 0;
  }
  const bool backwards = (s.flags & kTexAnimBackwards) != 0;
  if (HasFrames(a)) {
    s.texture = FrameAt(a, t, backwards);
    return false;
  }
  const int64_t n = int64_t{a.last} - a.first + 1;
  // t is below the period here, so step stays within 0 .. n - 1. Record 1 at t = 500: 17 * 500 /
  // 1000 = 8, which is texture 81.
  const int64_t step = n * t / period;
  s.texture = static_cast<int32_t>(backwards ? a.last - step : a.first + step);
  return false;
}

}  // namespace

bool TexAnimValid(int32_t number) { return number >= 0 && number < kTexAnimCount; }

// A number outside the table gets record 0, so the reference always points at a record; a caller
// that must tell the difference asks TexAnimValid first.
const TextureAnimation& TexAnimRecord(int32_t number) {
  return kTable[TexAnimValid(number) ? number : 0];
}

void SetTexAnimHost(const TexAnimHost& host) {
  Host() = host;
  ForgetMissingMovies();
}

void ForgetMissingMovies() { MissingMovies().clear(); }

const TexAnimHost& GetTexAnimHost() { return Host(); }

int32_t TexAnimNow() { return Host().now != nullptr ? Host().now(Host().user) : 0; }

TexAnimState* NewTexAnimState(int32_t number) {
  if (!TexAnimValid(number)) return nullptr;
  void* block = foundation::MemAlloc(sizeof(TexAnimState), foundation::kMemClear);
  if (block == nullptr) return nullptr;
  // FreeTexAnimState returns the block without a destructor call, so TexAnimState has to stay a
  // plain struct that owns nothing.
  auto* s = new (block) TexAnimState{};
  const TextureAnimation& a = kTable[number];
  s->animation = static_cast<int16_t>(number);
  s->flags = kTexAnimNew;
  s->start = TexAnimNow();
  s->texture = HasFrames(a) ? FrameTexture(a, 0) : a.first;
  // Zero would pass for a started movie, since the update asks for one only while this is
  // negative.
  s->movie = -1;
  return s;
}

void FreeTexAnimState(TexAnimState* state) { foundation::MemFree(state); }

int32_t TexAnimFirstTexture(const TexAnimState& state) {
  const TextureAnimation& a = TexAnimRecord(state.animation);
  return HasFrames(a) ? FrameTexture(a, 0) : a.first;
}

// Requests a jump to frame 0 for the moment the next marked frame runs out; UpdateMarked carries
// it out. The search starts at the current frame, so once kMarked is past frame 7 no mark lies
// ahead and the answer is 0 with no flag set.
int TexAnimRestartAtMark(TexAnimState& state) {
  const TextureAnimation& a = TexAnimRecord(state.animation);
  if (a.kind != kAnimMarkedFrames || !HasFrames(a)) return 0;
  for (int32_t i = state.frame < 0 ? 0 : state.frame; i < a.count; ++i) {
    if (FrameMarked(a, i)) {
      state.flags |= kTexAnimRestartAtMark;
      return 1;
    }
  }
  return 0;
}

int32_t MovieTexture(int32_t animation, int32_t texture) {
  if (!TexAnimValid(animation) || Host().movieTexture == nullptr) return -1;
  const TextureAnimation& a = kTable[animation];
  std::vector<int32_t>& missing = MissingMovies();
  // Failures are kept by movie number, not by animation: records 16, 17 and 19 all name movie 2
  // and share one entry.
  if (std::find(missing.begin(), missing.end(), a.movie) != missing.end()) return -1;
  const int32_t movie = Host().movieTexture(Host().user, a.movie, texture, a.start, a.stop);
  if (movie < 0) missing.push_back(a.movie);
  return movie;
}

int UpdateAnimatedTextures(int32_t count, TexAnimState* const* states) {
  if (states == nullptr) return 0;
  // One reading for the whole call, so states started together stay in step.
  const int32_t now = TexAnimNow();
  bool ended = false;
  for (int32_t i = 0; i < count; ++i) {
    TexAnimState* s = states[i];
    if (s == nullptr || !TexAnimValid(s->animation)) continue;
    const TextureAnimation& a = kTable[s->animation];
    if (a.kind == kAnimMovie) {
      // A movie draws into its texture by itself once started.
      if (s->movie < 0) s->movie = MovieTexture(s->animation, s->texture);
      continue;
    }
    if (a.kind == kAnimMarkedFrames) {
      // The update runs for each state whatever ended already holds; a short-circuiting || would
      // freeze the states after the first one that ended.
      ended |= UpdateMarked(a, *s, now);
    } else {
      ended |= UpdateTimed(a, *s, now);
    }
  }
  return ended ? 1 : 0;
}

}  // namespace b3d
