#pragma once
// Animated textures: a fixed table of 67 animations, each changing a
// surface's texture number over time (ranges that loop, swing or play once,
// frame lists with their own durations, timed frame lists with marks, and
// movies drawn into a texture), and the per-surface states that run them
// against the game clock. Kind-8 records hold the tiles of a composite
// texture page instead of frames.
//
// Times are game-clock milliseconds on the 32,400,000 ms circle; every
// difference is taken on the circle.

#include <cstdint>

namespace b3d {

inline constexpr int kTexAnimCount = 67;

// Kinds.
inline constexpr int32_t kAnimLoop = 1;
inline constexpr int32_t kAnimPingPong = 2;
inline constexpr int32_t kAnimOnce = 3;
inline constexpr int32_t kAnimMovie = 4;
inline constexpr int32_t kAnimLoopFrames = 5;
inline constexpr int32_t kAnimPingPongFrames = 6;
inline constexpr int32_t kAnimOnceFrames = 7;
inline constexpr int32_t kAnimComposite = 8;
inline constexpr int32_t kAnimMarkedFrames = 9;

// A frame: texture, duration (ms), flags (bit 0 marks it). A tile of a
// composite page: page, left, top, source left, source top, width, height.
inline constexpr int kFrameValues = 3;
inline constexpr int kTileValues = 7;

struct TextureAnimation {
  int16_t first, last;
  const int16_t* list;  // frames or tiles; null
  int32_t count;
  int32_t period;  // ms; -1 for movies, 0 for composite pages
  int32_t kind;
  int32_t movie;
  int32_t start[3];  // minutes, seconds, ms
  int32_t stop[3];
};

const TextureAnimation& TexAnimRecord(int32_t number);  // 0 .. 66
bool TexAnimValid(int32_t number);

// State flags.
inline constexpr uint32_t kTexAnimNew = 0x1;
inline constexpr uint32_t kTexAnimBackwards = 0x2;
inline constexpr uint32_t kTexAnimRestartAtMark = 0x4;
inline constexpr uint32_t kTexAnimMarkReached = 0x8;

struct TexAnimState {
  int16_t animation;
  int32_t start;
  int32_t texture;
  uint32_t flags;
  int32_t frame;
  int32_t accumulated;
  int32_t markTime;
  int32_t movie;  // -1 until a movie texture was started
};

// What the states need from outside: the clock and the movie engine.
struct TexAnimHost {
  int32_t (*now)(void* user) = nullptr;  // the game clock; 0 when null
  // Connects movie `movie` to `texture` and starts it from `start` to
  // `stop`; the movie number, or -1 when it cannot be opened.
  int32_t (*movieTexture)(void* user, int32_t movie, int32_t texture, const int32_t start[3],
                          const int32_t stop[3]) = nullptr;
  void* user = nullptr;
};
// Setting the host (at start-up and after a display reset) also forgets
// the movies that could not be opened.
void SetTexAnimHost(const TexAnimHost& host);
const TexAnimHost& GetTexAnimHost();
// A movie that could not be opened is not asked for again until this
// (the end of a run) or a new host.
void ForgetMissingMovies();
int32_t TexAnimNow();

// A new state (counted allocation) of animation `number` starting now; null
// for a number outside 0 .. 66 or without memory.
TexAnimState* NewTexAnimState(int32_t number);
void FreeTexAnimState(TexAnimState* state);
// Advances each state; 1 when any of them has ended (a play-once animation
// past its period, a marked frame list timed out on its last frame).
int UpdateAnimatedTextures(int32_t count, TexAnimState* const* states);
int TexAnimRestartAtMark(TexAnimState& state);
int32_t TexAnimFirstTexture(const TexAnimState& state);
int32_t MovieTexture(int32_t animation, int32_t texture);

}  // namespace b3d
