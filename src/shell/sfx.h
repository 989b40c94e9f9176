#pragma once
// The SFX_ engine: the script-facing sound engine. It keeps loaded samples
// by id, hands out 32 logical channels with priorities and expiry times,
// tells a waiting task when its sample has ended, holds the volumes, the
// panning state, the voice language and the music type, and drives CD
// music with a task that waits for the end of its track. Its 38 natives
// (SFX_ and CD_) form engine row 5. The sound-effect table (sound_table.h)
// and other engines play through the same channel logic.
//
// Sample ids: id >= 0 is the file "S\%03d", a negative id the speech file
// "T\%06d" of -id; the reader tries ".wav", ".iff" and ".voc".
//
// Times are milliseconds on the configuration's real clock (a circle of
// 32,400,000 ms). A channel is busy while its priority is not 0.
//
// Answers to tasks: a native either returns its value at once through the
// NativeCall, or the engine reports an integer to the calling engine's
// integer-result callback with the task id as cookie, at once inside the
// dispatch or later, when the sample or track ends (the task waits until
// then). Engine 0 is native code: a channel started with engine 0 reports
// to nobody.

#include <array>
#include <bitset>
#include <cstdint>

#include "devices/samples.h"
#include "devices/sound.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "foundation/list.h"
#include "script/engine.h"
#include "shell/native_call.h"
#include "shell/sound_table.h"

namespace shell {

// The engine-table row the game main gives the engine; saved games name it.
inline constexpr int kSfxEngineRow = 5;
inline constexpr int kSfxNativeCount = 38;
// The natives by index; the position is the native's index in calls.
extern const std::array<const char*, kSfxNativeCount> kSfxNames;
const char* const* SFX_GetNames();

inline constexpr int kSfxChannels = 32;
inline constexpr int kSfxModuleSlots = 10;    // numbered 1..10
inline constexpr uint16_t kModuleKeep = 0x2;  // slot attribute: survives a reset
// Music types in the sound device flags besides CD (0x80) and MIDI (0x40).
inline constexpr uint32_t kSoundStreamMusic = 0x800;
inline constexpr uint8_t kSfxChannelLooping = 0x1;
// A channel reserved because nothing can sound is answered after this long.
inline constexpr int32_t kSfxSilentWaitMs = 500;

// Player-flag masks of movie streams whose volume follows the music volume
// and the voice volume.
inline constexpr uint32_t kMovieMusicStream = 0x80;
inline constexpr uint32_t kMovieVoiceStream = 0x100;

struct SfxChannel {
  int32_t engine;    // who is told when the channel ends; 0 nobody
  int32_t task;      // the cookie handed back with the result
  int32_t expiry;    // real clock ms; 0 for a looping channel
  int32_t sampleId;  // kept after the channel ends: a replay prefers it
  int16_t priority;  // 0 free; a started channel has at least 1
  uint8_t flags;     // kSfxChannelLooping
  // What a streamed sample's next block is played with.
  int32_t volume;
  int32_t pan;
};

struct SampleNode {
  foundation::ListNode link;
  devices::Sample* sample;
  int32_t id;
  uint16_t loadFlags;  // kSoundFreeWhenEnded: freed when its channel ends
};

struct ModuleSlot {
  uint32_t handle;  // never set: there is no tracker-module player
  char* name;       // a counted copy, or nullptr
  uint16_t attributes;
};

// How reported answers reach tasks: call engine `engine`'s integer-result
// callback with `cookie` and `n` (the owner does so only while a script is
// loaded). Never called with engine 0. Without a function of its own the
// engine answers through its machine (CallEngineResultInt).
struct SfxReporter {
  void (*intResult)(void* context, int32_t engine, int32_t cookie, int32_t n) = nullptr;
  void* context = nullptr;
};

// Work of other engines that some natives hand on; a null entry does
// nothing.
struct SfxServices {
  // Sets the volume (0..255) of every open movie stream whose player flags
  // have any bit of `playerFlags`.
  void (*setMovieVolume)(void* context, uint32_t playerFlags, int32_t volume) = nullptr;
  void* context = nullptr;
};

struct SfxSetup {
  foundation::GeneralConfig* config = nullptr;  // required: clock, volumes, language
  devices::SoundState* sound = nullptr;         // nullptr: no sound device record
  devices::SampleFiles files{};                 // how sample files are read
  SfxReporter reporter;
  SfxServices services;
  // The machine whose engine table gets the row (at its next free index,
  // which the game main's order makes 5); nullptr registers nothing and
  // keeps `engineIndex`.
  script::ScriptVM* vm = nullptr;
  int32_t engineIndex = kSfxEngineRow;
};

struct SfxState {
  foundation::GeneralConfig* config;
  // The machine reported answers go through when the reporter has no
  // function; the game main points it at the game's machine.
  script::ScriptVM* vm;
  devices::SoundState* sound;
  devices::SampleFiles files;
  SfxReporter reporter;
  SfxServices services;

  foundation::ListHead samples;  // SampleNode, newest first
  std::array<SfxChannel, kSfxChannels> channels;
  SfxChannel spare;  // a refused request, answered at the next end
  std::array<ModuleSlot, kSfxModuleSlots> modules;
  int16_t currentModule;              // 0 none
  int32_t panningState;               // non-zero mirrors every pan as 128 - pan
  int32_t flags;                      // stored for scripts only
  int16_t language;                   // telephone country code
  int32_t cdEngine, cdTask, cdTrack;  // the task waiting for the CD track
  int32_t engineIndex;
  // Rows of the sound-effect table whose sample was loaded through it.
  std::bitset<kSoundTableIds> tableLoaded;
};

// Creates the state (counted, zero-filled): master volume and language
// from the configuration, the engine row in `setup.vm`, the music-end
// notification installed in the sound record, no CD wait. nullptr without
// a configuration, without memory or when the engine table is full (the
// game main then ends with the sound-effect base message). Only one state
// receives the music-end notification: the newest.
SfxState* SFX_Register(const SfxSetup& setup);
// Stops every channel (tasks not told), frees every sample and the state.
// Runs before the sound record is shut down, whose channels it releases.
// nullptr is fine.
void SFX_FreeState(SfxState* state);

// Stops every busy channel without telling its task and frees every
// sample; module slots go when `full` or when they lack kModuleKeep.
void SFX_Reset(SfxState& state, int full);

// The per-frame pass: ends channels whose time is past or whose buffer
// stopped (feeding streamed samples their next block), tells their tasks
// 1, frees samples loaded to be freed, answers a parked request.
void SFX_Update(SfxState& state);

// The sample of `id`, loaded on first use with `loadFlags`; nullptr when
// samples are off or loading fails.
const devices::Sample* SFX_AcquireSample(SfxState& state, int32_t id, uint16_t loadFlags);
// Loads `id` with the sound-effect table's load flags if it is not loaded
// and gives it the table's volume (0 without a row); tells task `task` of
// `engine` 1 or 0 (nobody for engine 0) and returns the same.
int SFX_LoadSampleFor(SfxState& state, int32_t engine, int32_t task, int32_t id);
// The loaded sample of `id`, or nullptr; never loads.
const devices::Sample* SFX_FindLoadedSample(const SfxState& state, int32_t id);

// Plays `id` for task `task` of engine `engine` (0 and 0: nobody is told).
// `length` in bytes, negative loops, 0 the whole sample; `rate` in Hz, 0
// the sample's; `volume` 0..255 (0 the sample's own); `pan` 0..128 (0
// centre). Returns the channel, or -1 when the request was parked, the
// sample cannot be had (the task is told 0, or 1 after 500 ms when nothing
// can sound), or the device refused it (the task is told 0).
int32_t SFX_PlaySample(SfxState& state, int32_t engine, int32_t task, int32_t id, int32_t length,
                       int32_t rate, int32_t volume, int16_t priority, int32_t pan);
// Stops `channel` when it is busy with `id` and tells its task 1; 1 when
// stopped.
int SFX_StopChannel(SfxState& state, int32_t channel, int32_t id);
// 1 when a busy channel plays `id`.
int SFX_FindSample(const SfxState& state, int32_t id);
// Stops the busy channel of lowest index playing `id`; 1 when one was.
int SFX_StopSample(SfxState& state, int32_t id);
// Unlinks every node of `id` and frees its sample once (its channels on the
// device go first); 0 when not loaded.
int SFX_FreeSample(SfxState& state, int32_t id);
// Frees every loaded sample that no busy channel plays.
void SFX_PurgeSamples(SfxState& state);
// Stops every busy channel through SFX_StopChannel.
void SFX_StopAllChannels(SfxState& state);

// Volume workers (0..255, stored in the configuration).
void SFX_SetMasterVolume(SfxState& state, int32_t volume);
void SFX_SetMODVolume(SfxState& state, int32_t volume);

// CD music for a calling engine and task: reported 1 at the track's end or
// when stopped or replaced, 0 at once when it cannot start.
void CD_PlayTrack(SfxState& state, int32_t engine, int32_t task, int32_t track);
// Ends a pending CD wait with 1 and stops the drive.
void CD_Stop(SfxState& state);
// The sound record's music-end notification: ends a pending CD wait with 1.
void SFX_OnMusicNotify();

// The engine's saved state (the chunks of sfx_chunk.h): the channels and
// the spare, the current module slot, the music, effects and master
// volumes, the module slots that hold a name, and the CD wait. Offered: no
// saved game holds them.
void SFX_SaveChunks(const SfxState& state, foundation::ByteWriter& out);
// Reads the chunks and, once all of them are accepted, puts them in place
// of the engine's: the channels of the run before are released on the
// device without telling anybody; a busy looping channel is not restored
// but its task is told 0; the other channels wait for their expiry, as no
// device channel plays them; the module slots take the saved names and
// attributes; a saved CD wait starts its track again (its task is told 0
// when it cannot start, as CD_PlayTrack tells it); with a current module
// the configuration's music volume is applied again. The volumes saved are
// the player's settings of the time and are not restored. 1, or 0 when the
// chunks are refused (nothing changed; the reader names the field).
int SFX_LoadChunks(SfxState& state, foundation::ByteReader& in);

// Native indices other parts refer to by number.
enum SfxNative : int {
  SFX_LoadSampleNative = 0,
  SFX_PlaySampleNative = 1,
  CD_PlayTrackNative = 23,
};

// Runs native `index` for task `task` (the cookie of reported answers) of
// the engine `call.callerEngine()`. Natives answered now leave their value
// in `call`; reported and waiting ones leave kNothing. Missing arguments
// read as 0; an index beyond the list answers 0. Always returns 1.
int SFX_Dispatch(SfxState& state, int index, NativeCall& call, int32_t task);

// The engine-table row: SFX_Dispatch on the state (an answer given now is
// stored into the task; a waiting task is answered later through the
// caller's callback), no result callbacks of its own, the name list.
script::EngineEntry SFX_EngineEntry(SfxState* state);

// Sample files through the file layer (catalogs first, then the disk).
devices::SampleFiles FileLayerSampleFiles();

}  // namespace shell
