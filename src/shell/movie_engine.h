#pragma once
// The movie engine MOV_: numbered media streams played for scripts (video
// into the screen or a texture, soundtrack music, recorded voice). Each open
// stream is a node; a script task that starts one waits until it ends, is
// stopped, replaced, interrupted or freed, and is then told 1, or 0 at once
// when it cannot start. The engine pumps its playing streams once per frame
// (MOV_Update), halts them all when the game is interrupted
// (MOV_InterruptAll) and stores its node list in saved games ("MOVI").
//
// Voice recordings are long streams cut into pieces: the voice info file
// "%05d.xml" (in the movie folder) of a number maps voice index 1..998,
// voice key and piece id to a start and a length in milliseconds.
//
// Answers to tasks go to the calling engine's integer-result callback with
// the task id as cookie; engine 0 or task 0 is native code and nobody is
// told. Through the game's machine the callback runs only while a story is
// loaded.
//
// Main thread only. Every operation taking a state accepts its absence
// where it is a pointer.

#include <array>
#include <cstddef>
#include <cstdint>

#include "devices/media_stream.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "gfx2d/ebm.h"
#include "script/engine.h"
#include "shell/native_call.h"

namespace shell {

// Node flags kept beside the stream's own player flags.
inline constexpr uint32_t kMovieLoop = 0x1;
inline constexpr uint32_t kMoviePlaying = 0x2;
inline constexpr uint32_t kMovieConnected = 0x4;
// Player flags passed through to the stream.
inline constexpr uint32_t kMovieNoAudio = 0x08;
inline constexpr uint32_t kMovieNoVideo = 0x10;
inline constexpr uint32_t kMovieMusicVolume = 0x80;
inline constexpr uint32_t kMovieVoiceVolume = 0x100;

// What a stream opened without player flags gets, by its id: the intro
// movies play silent into their fixed textures, ids 101..999 are voice
// recordings, everything else is soundtrack music.
struct MovieDefaults {
  uint32_t playerFlags = 0;
  int32_t textureIndex = 0;  // 0: not tied to a texture
};
MovieDefaults MovieDefaultsById(int32_t id);

// The engine-table row the game main gives the engine; saved games name it.
inline constexpr int kMovieEngineRow = 6;
inline constexpr int kMovieNativeCount = 14;
// The natives by index; the position is the native's index in calls.
extern const std::array<const char*, kMovieNativeCount> kMovieNames;
const char* const* MOV_GetNames();

// Voice indices 1..kVoiceIndexLimit - 1 have tables; others are absent.
inline constexpr int32_t kVoiceIndexLimit = 999;
// The voice info loaded when the current language has none.
inline constexpr int32_t kFallbackVoiceLanguage = 44;

// The media-stream functions the engine plays through; a test puts a fake
// here. DeviceMovieStreams() is the devices layer.
struct MovieStreamOps {
  devices::MediaStream* (*open)(const devices::MediaHost& host, uint32_t flags, int32_t number);
  void (*close)(devices::MediaStream* stream);
  int (*start)(devices::MediaStream* stream);
  int (*stop)(devices::MediaStream* stream);
  int (*playFrom)(devices::MediaStream* stream, int32_t ms);
  int (*setEndPosition)(devices::MediaStream* stream, int32_t ms);
  int (*setRate)(devices::MediaStream* stream, double rate);
  int (*setVolume)(devices::MediaStream* stream, uint32_t volume);
  int (*update)(devices::MediaStream* stream, const devices::FrameTarget& target);
  uint32_t (*flags)(const devices::MediaStream* stream);
};
MovieStreamOps DeviceMovieStreams();

// Where video frames go. `texture` gives the loaded bitmap of texture entry
// `index` (0 <= index < textureCount), nullptr when none is loaded; `screen`
// the bitmap drawn on the screen. Either may be null (then there is no such
// bitmap); `ebm` is the bitmap layer's state their locks go through.
struct MovieTargets {
  void* context = nullptr;
  gfx2d::Ebm* (*texture)(void* context, int32_t index) = nullptr;
  gfx2d::Ebm* (*screen)(void* context) = nullptr;
  int32_t textureCount = 0;
  gfx2d::EbmContext* ebm = nullptr;
};

// How reported answers reach tasks (see sfx.h): without a function of its
// own the engine answers through its machine (CallEngineResultInt, which
// does nothing while no story is loaded). Never called with engine 0.
struct MovieReporter {
  void (*intResult)(void* context, int32_t engine, int32_t cookie, int32_t n) = nullptr;
  void* context = nullptr;
};

struct MovieSetup {
  foundation::GeneralConfig* config = nullptr;  // required: volumes, language
  devices::MediaHost host;                      // what streams open with; its movie folder too
  MovieStreamOps streams = DeviceMovieStreams();
  MovieTargets targets;
  MovieReporter reporter;
  // The sound engine's current language; null: the configuration's.
  int32_t (*language)(void* context) = nullptr;
  void* languageContext = nullptr;
  // The machine whose engine table gets the row (at its next free index,
  // which the game main's order makes 6); nullptr registers nothing and
  // keeps `engineIndex`.
  script::ScriptVM* vm = nullptr;
  int32_t engineIndex = kMovieEngineRow;
};

// One open stream.
struct MovieNode {
  foundation::ListNode link;
  int32_t movieId;
  int32_t task;        // the waiting task; 0 when nobody waits
  int32_t engine;      // its engine index; 0 when nobody waits
  int32_t stopTimeMs;  // as last requested; not above 0: none
  devices::MediaStream* stream;
  gfx2d::Ebm* target;  // where the last frame went
  uint32_t flags;      // kMovie* with the stream's player flags
  int32_t textureIndex;
  int32_t voiceIndex, voiceKey, voiceEntry;  // the last voice piece played
};

// A voice key's stream and its pieces (keyed by piece id + 1).
struct VoiceStream {
  int32_t streamNumber;
  foundation::HashTable* pieces;  // VoicePiece values
};
struct VoicePiece {
  int32_t startMs;
  int32_t lengthMs;
};

// Lives in the movie slot of the subsystem table from MOV_Register to
// MOV_FreeAll.
struct MovieState {
  foundation::ListHead nodes;  // MovieNode, in opening order
  int32_t engineIndex;
  foundation::HashTable* loadedVoiceInfo;  // keys: voice info numbers; values null
  // Per voice index: voice key -> VoiceStream; null until first defined.
  std::array<foundation::HashTable*, kVoiceIndexLimit> voiceTables;

  foundation::GeneralConfig* config;
  script::ScriptVM* vm;
  devices::MediaHost host;
  MovieStreamOps streams;
  MovieTargets targets;
  MovieReporter reporter;
  int32_t (*language)(void* context);
  void* languageContext;
};

// Creates the state in the movie slot and, with `setup.vm`, its engine row.
// nullptr without a configuration, without memory or when the engine table
// is full.
MovieState* MOV_Register(const MovieSetup& setup);
// Frees every node (their tasks told 1), every voice table, the loaded
// numbers and the state, and empties the slot. nullptr is fine.
void MOV_FreeAll(MovieState* state);

// Opens stream `id` with `playerFlags` (0: chosen by id) and appends its
// node, idle, its volume set from the configuration by its flags. nullptr
// when the stream cannot be opened.
MovieNode* MOV_OpenMovie(MovieState& state, uint32_t playerFlags, int32_t id);
// The node of `id`, or nullptr.
MovieNode* MOV_FindNode(const MovieState& state, int32_t id);
// Plays `id` (opened by id when it is not) for task `task` of `engine` from
// start to stop (minutes, seconds, ms each; a stop not above 0 plays to the
// end). The previous waiting task is told 1 and the caller waits; when the
// stream cannot be had or started the caller is told 0 (and the node goes).
void MOV_StartMovie(MovieState& state, int32_t engine, int32_t task, int32_t id, int32_t startMin,
                    int32_t startSec, int32_t startMs, int32_t stopMin, int32_t stopSec,
                    int32_t stopMs);
// Plays one voice piece of `id` for a task: told 0 at once when the piece
// is not defined (any voice index outside 1..998 included).
void MOV_PlayMovieVoice(MovieState& state, int32_t engine, int32_t task, int32_t id,
                        int32_t voiceIndex, int32_t voiceKey, int32_t piece);
// Clears the playing flag, stops the stream and tells the waiting task 1.
void MOV_StopNode(MovieState& state, MovieNode& node);
// Tells the waiting task 1, closes the stream, unlinks and frees the node.
void MOV_FreeNode(MovieState& state, MovieNode* node);
// Frees every node.
void MOV_FreeAllNodes(MovieState& state);

// The per-frame pass: pumps every playing stream into its texture or the
// screen; at the end a looping one starts again, any other is told 1 and
// goes idle; a failing one is told 1 and freed.
void MOV_Update(MovieState& state);
// Halts every playing stream and tells its task 1; nothing resumes.
void MOV_InterruptAll(MovieState& state);
// Sets the volume (0..255) of every node whose flags have a bit of `mask`
// (kMovieMusicVolume, kMovieVoiceVolume); the sound engine's hook.
void MOV_SetVolumeByFlags(MovieState& state, uint32_t mask, int32_t volume);

// Reads voice info `number` into the voice tables and records the number;
// 1, or 0 (tables untouched) when the file is missing or unreadable.
int MOV_LoadVoiceInfo(MovieState& state, int32_t number);
// Reads a voice info text into the voice tables (the number is not
// recorded); 1, or 0 (tables untouched) when the text cannot be parsed.
int MOV_ReadVoiceInfo(MovieState& state, const char* text, size_t length);
// Frees every voice table; the recorded numbers stay.
void MOV_FreeVoiceInfo(MovieState& state);
// The piece's start / length in ms and the key's stream number; -1 when
// absent.
int32_t MOV_GetVoiceStart(const MovieState& state, int32_t voiceIndex, int32_t voiceKey,
                          int32_t piece);
int32_t MOV_GetVoiceLength(const MovieState& state, int32_t voiceIndex, int32_t voiceKey,
                           int32_t piece);
int32_t MOV_GetVoiceStream(const MovieState& state, int32_t voiceIndex, int32_t voiceKey);

// The "MOVI" chunk of saved games. Loading reopens the saved streams idle
// (ids 101..199 in the current language) and loads the current language's
// voice info (else 44) when any was loaded; 0 for a chunk that does not
// read whole, with nothing changed.
int MOV_SaveChunk(MovieState& state, foundation::ByteWriter& out);
int MOV_LoadChunk(MovieState& state, foundation::ByteReader& in);

// Runs native `index` for task `task` of the engine `call.callerEngine()`.
// Natives answered now leave their value in `call`; reported ones leave
// kNothing. Missing arguments read as 0; an index beyond the list answers
// 0. Always returns 1.
int MOV_Dispatch(MovieState& state, int index, NativeCall& call, int32_t task);
// The engine-table row: MOV_Dispatch on the state, no result callbacks of
// its own, the name list.
script::EngineEntry MOV_EngineEntry(MovieState* state);

// A frame target over a bitmap: locks it through the bitmap layer for one
// copy. Only a 32-bit chunky bitmap locks; a missing one never does. The
// record must outlive the target's use.
struct EbmFrameTarget {
  gfx2d::EbmContext* context = nullptr;
  gfx2d::Ebm* ebm = nullptr;
};
devices::FrameTarget MakeEbmFrameTarget(EbmFrameTarget& target);

}  // namespace shell
