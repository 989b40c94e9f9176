/*
 * Implements the SFX_ and CD_ natives: sample playback on a fixed set of channels, music module
 * slots and CD tracks. SFX_Dispatch turns a script call into one of the functions here, which work
 * on a single SfxState and drive the device layer through its sound record. A task that starts a
 * sound is remembered on the channel and answered through Report when the sound ends, is stopped
 * or is pushed out. SFX_Update has to be called regularly, since it notices ended channels, feeds
 * streamed samples and answers the spare request. Samples live in a list keyed by id and are
 * loaded on first use.
 */
#include "shell/sfx.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "devices/cd_audio.h"
#include "devices/environment.h"
#include "foundation/clock.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "script/task.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "shell/sfx_chunk.h"

namespace shell {

// The position of a name is the index that SFX_Dispatch switches on: "CD_Stop" is entry 22 and is
// handled by case 22. Inserting or moving a name means renumbering the cases with it.
const std::array<const char*, kSfxNativeCount> kSfxNames = {
    "SFX_LoadSample",
    "SFX_PlaySample",
    "SFX_LoadMOD",
    "SFX_PlayMOD",
    "SFX_StopMOD",
    "SFX_FreeMOD",
    "SFX_SetFXVolume",
    "SFX_SetMODVolume",
    "SFX_GetSampleLenInK",
    "SFX_StopSample",
    "SFX_FindSample",
    "SFX_FreeSample",
    "SFX_SetMasterVolume",
    "SFX_GetMasterVolume",
    "SFX_SetMODAttributes",
    "SFX_ReadMODAttributes",
    "SFX_GetSampleSec",
    "SFX_GetSampleMilliSec",
    "SFX_SetChannelInfo",
    "SFX_ExportPrivateInfo",
    "SFX_SetPanningState",
    "SFX_GetPanningState",
    "CD_Stop",
    "CD_PlayTrack",
    "CD_SetVolume",
    "CD_GetNumTracks",
    "CD_GetTrackLength",
    "SFX_GetMODVolume",
    "SFX_GetFXVolume",
    "SFX_GetVoiceVolume",
    "SFX_GetFlags",
    "SFX_SetFlags",
    "SFX_GetLanguage",
    "SFX_SetLanguage",
    "SFX_GetVoiceLanguage",
    "SFX_SetVoiceVolume",
    "SFX_SetMusicType",
    "SFX_SetEAXRoom",
};

namespace {

constexpr uint32_t kSfxMemory =
    foundation::MemCategory(static_cast<uint32_t>(foundation::MemStat::Sfx0));

// The music-end notification of the sound record is a plain function, so
// the state it answers for is the program's one SFX_ state.
SfxState* musicTarget = nullptr;

// Without a sound record the flags read as 0, so no music kind is set and the device counts as not
// open.
uint32_t SoundFlags(const SfxState& s) { return s.sound ? s.sound->flags : 0; }
// Off and on are separate bits, so SamplesOff being false does not mean that the device is open.
// Without a sound record both tests are false.
bool SamplesOff(const SfxState& s) { return SoundFlags(s) & devices::kSoundEffectsOff; }
bool DeviceOpen(const SfxState& s) { return SoundFlags(s) & devices::kSoundEffectsOn; }
bool MusicOff(const SfxState& s) { return SoundFlags(s) & devices::kSoundMusicOff; }

int32_t Now(const SfxState& s) { return s.config->clock.realClock; }
// Strictly later: a time equal to the present clock is not past yet. Going through the signed
// difference keeps the test right when the clock wraps.
bool Past(const SfxState& s, int32_t t) { return foundation::TimeDiffSigned(Now(s), t) > 0; }
int32_t Later(const SfxState& s, int64_t ms) {
  // Beyond half the circle a time could no longer be told from a past one.
  if (ms >= foundation::kClockHalfCircle) ms = foundation::kClockHalfCircle - 1;
  if (ms < 0) ms = 0;
  return foundation::TimeAdd(static_cast<int32_t>(ms), Now(s));
}

// Engine 0 means that nobody waits for the answer. A reporter callback takes precedence over the
// VM, which is used only when no callback was set.
void Report(SfxState& s, int32_t engine, int32_t task, int32_t n) {
  if (engine == 0) return;
  if (s.reporter.intResult) {
    s.reporter.intResult(s.reporter.context, engine, task, n);
  } else if (s.vm) {
    script::CallEngineResultInt(s.vm, engine, task, n);
  }
}
// Reads engine and task from the channel, so it has to run before those two fields are cleared.
void Report(SfxState& s, const SfxChannel& ch, int32_t n) { Report(s, ch.engine, ch.task, n); }

// Priority doubles as the busy mark. That is why a requested priority of 0 is stored as 1 wherever
// a channel or the spare is filled.
bool Busy(const SfxChannel& ch) { return ch.priority != 0; }

SampleNode* FindNode(const SfxState& s, int32_t id) {
  for (foundation::ListNode* n = s.samples.head(); !foundation::ListHead::isEnd(n); n = n->next) {
    // The cast from list node to SampleNode holds only while the link is the first member of
    // SampleNode; the other walks over this list rely on the same layout.
    auto* node = reinterpret_cast<SampleNode*>(n);
    if (node->id == id) return node;
  }
  return nullptr;
}

// Id 12 is formatted with samplePattern and id -12 with textNamePattern, both with the number 12.
// Each pattern is used as a printf format and must take exactly one int. A name longer than 63
// characters is cut.
std::string SampleName(const SfxState& s, int32_t id) {
  const foundation::ProgramDescription* d =
      s.config->description ? s.config->description : &foundation::kGameDescription;
  // -id through unsigned: the most negative id stays a (missing) name.
  int number = id >= 0 ? id : static_cast<int>(0u - static_cast<uint32_t>(id));
  char name[64];
  std::snprintf(name, sizeof name, id >= 0 ? d->samplePattern : d->textNamePattern, number);
  return name;
}

// Whether ending a channel of `id` frees its sample: speech and samples
// loaded to be freed after one play.
bool FreedWhenEnded(const SfxState& s, int32_t id) {
  if (id < 0) return true;
  const SampleNode* node = FindNode(s, id);
  return node && (node->loadFlags & kSoundFreeWhenEnded);
}

// Passes true to SampleStop, for channels whose sample is being let go. Where a sound is only
// silenced and its sample stays loaded, SampleStop is called with false instead.
void ReleaseDeviceChannel(SfxState& s, int c) {
  if (!SamplesOff(s)) devices::SampleStop(s.sound, static_cast<uint32_t>(c), true);
}

// Removes every node with this id but leaves the channel records alone. A channel that was playing
// the id stays busy until SFX_Update finds it ended. The next pointer is read first because the
// node is gone by the end of the round.
void FreeNodes(SfxState& s, int32_t id) {
  foundation::ListNode* n = s.samples.head();
  while (!foundation::ListHead::isEnd(n)) {
    foundation::ListNode* next = n->next;
    auto* node = reinterpret_cast<SampleNode*>(n);
    if (node->id == id) {
      foundation::ListRemove(n);
      // FreeSample releases every device channel still holding the data,
      // so the mixer never reads freed bytes.
      devices::FreeSample(s.sound, node->sample);
      node->~SampleNode();
      foundation::MemFree(node);
    }
    n = next;
  }
}

// Frees the sample of `id` once every channel playing it has been stopped
// on the device and told 1.
void FreeIdAndStopItsChannels(SfxState& s, int32_t id) {
  for (int c = 0; c < kSfxChannels; ++c) {
    SfxChannel& ch = s.channels[c];
    // Idle channels also match, because a channel keeps its sampleId after a normal end. They are
    // released on the device too, but only busy ones have a task to answer.
    if (ch.sampleId != id) continue;
    if (Busy(ch)) {
      ch.priority = 0;
      Report(s, ch, 1);
    }
    ch.engine = ch.task = 0;
    ReleaseDeviceChannel(s, c);
    ch.sampleId = 0;
  }
  FreeNodes(s, id);
}

// The spare holds one request that found no channel. Its sample is not started later; its task is
// just told 1, as if the sound had ended.
void AnswerSpare(SfxState& s) {
  if (!Busy(s.spare)) return;
  s.spare.priority = 0;
  Report(s, s.spare, 1);
  s.spare.engine = s.spare.task = 0;
}

// Starts `sample` on channel `c`; the channel, or -1 with the task told 0.
int32_t StartChannel(SfxState& s, int c, int32_t engine, int32_t task, int32_t id,
                     const devices::Sample& sample, int32_t length, int32_t rate, int32_t volume,
                     int16_t priority, int32_t pan) {
  // The channel record is filled in before the device is tried and is emptied again if the device
  // refuses. Engine, task and the rest arrive by value, so SFX_Update can pass a channel's own
  // fields back in.
  SfxChannel& ch = s.channels[c];
  ch.flags = 0;
  int32_t played = length;
  if (length < 0) {
    ch.expiry = 0;
    ch.flags |= kSfxChannelLooping;
    played = -1;
  } else {
    // The length is in bytes, the time in samples: 44100 bytes at 2 bytes per sample are 22050
    // samples, which last 1000 ms at a rate of 22050. A rate of 0 gives no duration, so the expiry
    // is the present time.
    played = length / (sample.bytesPerSample ? sample.bytesPerSample : 1);
    int64_t ms = rate != 0 ? int64_t{played} * 1000 / rate : 0;
    ch.expiry = Later(s, ms);
  }
  ch.priority = priority == 0 ? int16_t{1} : priority;
  ch.engine = engine;
  ch.task = task;
  ch.sampleId = id;
  ch.volume = volume;
  ch.pan = pan;
  // Wrapped through unsigned: a hostile pan must not overflow.
  int32_t devicePan =
      s.panningState != 0 ? static_cast<int32_t>(128u - static_cast<uint32_t>(pan)) : pan;

  // DeviceOpen is tested first and is false without a sound record, so SamplePlay is reached only
  // with one.
  if (DeviceOpen(s) && !SamplesOff(s) &&
      devices::SamplePlay(s.sound, &sample, static_cast<uint32_t>(c), static_cast<uint32_t>(volume),
                          played, static_cast<uint32_t>(rate),
                          static_cast<uint32_t>(devicePan)) != devices::kNoChannel) {
    return c;
  }
  ch.priority = 0;
  ch.engine = ch.task = 0;
  ch.sampleId = 0;
  Report(s, engine, task, 0);
  return -1;
}

// Ends a busy channel that a new request takes over.
void TakeOver(SfxState& s, int c) {
  SfxChannel& ch = s.channels[c];
  Report(s, ch, 1);
  ch.priority = 0;
  // The id is kept in a local, as the channel's own field is cleared before the sample is freed by
  // id.
  int32_t id = ch.sampleId;
  if (FreedWhenEnded(s, id)) {
    ch.engine = ch.task = 0;
    ReleaseDeviceChannel(s, c);
    ch.sampleId = 0;
    FreeIdAndStopItsChannels(s, id);
  } else if (!SamplesOff(s)) {
    // Silenced now: the task was told its sample is over.
    devices::SampleStop(s.sound, static_cast<uint32_t>(c), false);
  }
  ch.engine = ch.task = 0;
}

int CountNodes(const SfxState& s) {
  int n = 0;
  for (foundation::ListNode* p = s.samples.head(); !foundation::ListHead::isEnd(p); p = p->next)
    ++n;
  return n;
}

void EndCdWait(SfxState& s, int32_t n) {
  // All three fields at 0 mean that nobody waits. A second call finds them cleared, so one wait is
  // answered once.
  if (s.cdEngine == 0 && s.cdTask == 0 && s.cdTrack == 0) return;
  Report(s, s.cdEngine, s.cdTask, n);
  s.cdEngine = s.cdTask = s.cdTrack = 0;
}

// Slot numbers start at 1, which leaves 0 free to mean no module. Number 1 is modules[0], and
// anything outside the range gives null.
ModuleSlot* Slot(SfxState& s, int32_t number) {
  if (number < 1 || number > kSfxModuleSlots) return nullptr;
  return &s.modules[static_cast<size_t>(number - 1)];
}

// The slot owns its name, so the name is freed before the record is blanked; overwriting it first
// would lose the only pointer.
void ClearSlot(ModuleSlot& slot) {
  foundation::MemFree(slot.name);
  slot = ModuleSlot{};
}

void* OpenSampleFile(void*, const std::string& name) { return foundation::FileOpen(name, "rb"); }

int64_t SampleFileSize(void*, void* file) {
  auto* f = static_cast<foundation::FileHandle*>(file);
  // The position is remembered and restored, so that asking for the size does not move a read in
  // progress. Any failure on the way gives -1.
  int64_t at = foundation::FileTell(f);
  if (at < 0 || foundation::FileSeek(f, 0, SEEK_END) != 0) return -1;
  int64_t size = foundation::FileTell(f);
  if (foundation::FileSeek(f, at, SEEK_SET) != 0) return -1;
  return size;
}

// The offset counts from the start of the file, so reads do not depend on each other's position.
// One above INT64_MAX is refused before the cast could turn it negative. With an element size of
// 1, the result is a number of bytes.
size_t ReadSampleFile(void*, void* file, uint64_t offset, uint8_t* out, size_t count) {
  auto* f = static_cast<foundation::FileHandle*>(file);
  if (offset > INT64_MAX || foundation::FileSeek(f, static_cast<int64_t>(offset), SEEK_SET) != 0)
    return 0;
  return foundation::FileRead(f, out, 1, count);
}

void CloseSampleFile(void*, void* file) {
  foundation::FileClose(static_cast<foundation::FileHandle*>(file));
}

}  // namespace

const char* const* SFX_GetNames() { return TerminatedNames<kSfxNames>(); }

script::EngineEntry SFX_EngineEntry(SfxState* state) {
  return StateEngineEntry<SfxState, SFX_Dispatch>(state, SFX_GetNames());
}

devices::SampleFiles FileLayerSampleFiles() {
  return devices::SampleFiles{OpenSampleFile, SampleFileSize, ReadSampleFile, CloseSampleFile,
                              nullptr};
}

// Builds the state in memory from MemAlloc, so it must end through SFX_FreeState and not through
// delete. With a VM the index given by RegisterEngine replaces the one from the setup. Null comes
// back without a config, without memory or when the registration fails.
SfxState* SFX_Register(const SfxSetup& setup) {
  if (!setup.config) return nullptr;
  void* mem = foundation::MemAlloc(sizeof(SfxState), foundation::kMemClear | kSfxMemory);
  if (!mem) return nullptr;
  auto* s = new (mem) SfxState{};
  foundation::ListInit(&s->samples);
  s->config = setup.config;
  s->sound = setup.sound;
  s->files = setup.files;
  s->reporter = setup.reporter;
  s->services = setup.services;
  s->vm = setup.vm;
  s->engineIndex = setup.engineIndex;
  if (setup.vm) {
    s->engineIndex = script::RegisterEngine(setup.vm, SFX_EngineEntry(s));
    if (s->engineIndex < 0) {
      s->~SfxState();
      foundation::MemFree(mem);
      return nullptr;
    }
  }
  // Needs config and sound in place already. It also sends the configured music volume on, since
  // setting the master volume calls SFX_SetMODVolume.
  SFX_SetMasterVolume(*s, setup.config->audioMasterVolume);
  s->language = static_cast<int16_t>(setup.config->language);
  if (s->sound) s->sound->musicNotification = SFX_OnMusicNotify;
  // Set only after every failure exit, so a state that was given up is never the target. A later
  // registration takes the music notification over from an earlier one.
  musicTarget = s;
  return s;
}

void SFX_FreeState(SfxState* state) {
  if (!state) return;
  SFX_Reset(*state, 1);
  // The names of slots that never got a module go with the state.
  for (ModuleSlot& slot : state->modules) ClearSlot(slot);
  // Only a state that is still the target clears the pointer; freeing an older one must not cut
  // off its successor. The notification function stays installed and does nothing while the target
  // is null.
  if (musicTarget == state) musicTarget = nullptr;
  state->~SfxState();
  foundation::MemFree(state);
}

// Silences the busy channels, frees all samples and empties module slots. Waiting tasks are not
// answered, unlike in SFX_StopAllChannels. With full at 0, modules marked kModuleKeep survive, and
// so does the current module if its slot has the mark. Slots that have a name but no handle are
// left as they are.
void SFX_Reset(SfxState& s, int full) {
  for (int c = 0; c < kSfxChannels; ++c) {
    if (!Busy(s.channels[c])) continue;
    ReleaseDeviceChannel(s, c);
    s.channels[c].priority = 0;
  }
  foundation::ListNode* n = s.samples.head();
  while (!foundation::ListHead::isEnd(n)) {
    foundation::ListNode* next = n->next;
    auto* node = reinterpret_cast<SampleNode*>(n);
    foundation::ListRemove(n);
    devices::FreeSample(s.sound, node->sample);
    node->~SampleNode();
    foundation::MemFree(node);
    n = next;
  }
  ModuleSlot* current = Slot(s, s.currentModule);
  if (full || !current || !(current->attributes & kModuleKeep)) s.currentModule = 0;
  for (ModuleSlot& slot : s.modules) {
    if (slot.handle && (full || !(slot.attributes & kModuleKeep))) ClearSlot(slot);
  }
}

const devices::Sample* SFX_FindLoadedSample(const SfxState& s, int32_t id) {
  const SampleNode* node = FindNode(s, id);
  return node ? node->sample : nullptr;
}

// A sample that is already in the list is returned as it is, and loadFlags then have no effect.
// Null means that samples are off, memory ran out or the file did not load.
const devices::Sample* SFX_AcquireSample(SfxState& s, int32_t id, uint16_t loadFlags) {
  if (SamplesOff(s)) return nullptr;
  if (const SampleNode* node = FindNode(s, id)) return node->sample;
  void* mem = foundation::MemAlloc(sizeof(SampleNode), foundation::kMemClear | kSfxMemory);
  if (!mem) return nullptr;
  auto* node = new (mem) SampleNode{};
  node->id = id;
  node->loadFlags = loadFlags;
  node->sample = devices::LoadSample(s.sound, s.files, SampleName(s, id), loadFlags);
  if (!node->sample) {
    node->~SampleNode();
    foundation::MemFree(mem);
    return nullptr;
  }
  // Linked only after the load succeeded, so a node added here has a sample and users of the list
  // need not test for it.
  foundation::ListAddHead(&s.samples, &node->link);
  return node->sample;
}

// Picks a channel in three steps: a free one that last played this id, else the first free one,
// else a busy one of the lowest priority. A request below that lowest priority gets no channel and
// becomes the spare. Returns the channel number, or -1 when nothing was started; the task's answer
// comes through Report, possibly later.
int32_t SFX_PlaySample(SfxState& s, int32_t engine, int32_t task, int32_t id, int32_t length,
                       int32_t rate, int32_t volume, int16_t priority, int32_t pan) {
  int sameId = -1, firstFree = -1;
  int16_t lowest = INT16_MAX;
  for (int c = 0; c < kSfxChannels; ++c) {
    const SfxChannel& ch = s.channels[c];
    if (!Busy(ch)) {
      if (sameId < 0 && ch.sampleId == id) sameId = c;
      if (firstFree < 0) firstFree = c;
    }
    // Free channels count here with priority 0, but the value is used only when no channel is
    // free.
    if (ch.priority < lowest) lowest = ch.priority;
  }
  int chosen = sameId >= 0 ? sameId : firstFree;
  if (chosen < 0) {
    // With all channels at 5 or above, a request of 4 becomes the spare, while one of 5 takes a
    // channel over. The spare holds one request, so the one before it is answered now.
    if (priority < lowest) {
      AnswerSpare(s);
      s.spare.engine = engine;
      s.spare.task = task;
      s.spare.sampleId = id;
      s.spare.priority = priority == 0 ? int16_t{1} : priority;
      return -1;
    }
    int32_t soonest = 0;
    for (int c = 0; c < kSfxChannels; ++c) {
      const SfxChannel& ch = s.channels[c];
      if (ch.priority != lowest) continue;
      // Among channels of equal priority the one with the least time left is given up.
      int32_t left = foundation::TimeDiffSigned(ch.expiry, Now(s));
      if (chosen < 0 || left < soonest) {
        chosen = c;
        soonest = left;
      }
    }
    TakeOver(s, chosen);
  }

  // Looked up only after TakeOver, which may have freed this very sample when the channel was
  // playing the same id.
  SampleNode* node = FindNode(s, id);
  // The volume from the sound table is applied only when this call loads the sample. One that was
  // already in the list keeps the volume it has.
  if (!node && SFX_AcquireSample(s, id, static_cast<uint16_t>(GetSoundFlags(id) & 0xFFFF))) {
    node = FindNode(s, id);
    devices::SampleSetVolume(*node->sample, static_cast<uint16_t>(GetSoundVolume(id)));
  }
  devices::Sample* sample = node ? node->sample : nullptr;
  if (!sample) {
    // The channel is occupied without a sound, so SFX_Update tells the task 1 once
    // kSfxSilentWaitMs has passed. If the device could play and only the sample is missing, the
    // task is told 0 at once. Both ways return -1.
    if (!DeviceOpen(s) || SamplesOff(s)) {
      // Nothing can sound: the waiting task is still told, after a while.
      SfxChannel& ch = s.channels[chosen];
      ch.flags = 0;
      ch.expiry = Later(s, kSfxSilentWaitMs);
      ch.priority = priority == 0 ? int16_t{1} : priority;
      ch.engine = engine;
      ch.task = task;
      ch.sampleId = id;
    } else {
      Report(s, engine, task, 0);
    }
    return -1;
  }
  // Length 0 means the loaded data in full and rate 0 the sample's own frequency. A negative
  // length passes through and makes StartChannel loop the sample.
  if (length == 0) length = static_cast<int32_t>(sample->dataSize);
  if (rate == 0) rate = static_cast<int32_t>(sample->frequency);
  return StartChannel(s, chosen, engine, task, id, *sample, length, rate, volume, priority, pan);
}

// Applies the table's volume also when the sample was loaded before. The task is answered before
// the call returns: 1 for a sample in memory, 0 otherwise.
int SFX_LoadSampleFor(SfxState& s, int32_t engine, int32_t task, int32_t id) {
  int loaded = 0;
  if (SFX_AcquireSample(s, id, static_cast<uint16_t>(GetSoundFlags(id) & 0xFFFF))) {
    // FindNode cannot come back empty here, since a successful acquire leaves a node for this id
    // in the list.
    devices::SampleSetVolume(*FindNode(s, id)->sample, static_cast<uint16_t>(GetSoundVolume(id)));
    loaded = 1;
  }
  Report(s, engine, task, loaded);
  return loaded;
}

// Looping channels are passed over, as they have no end; they go on until they are stopped or
// taken over. Other channels end at their expiry time or earlier, if the device reports them
// finished.
void SFX_Update(SfxState& s) {
  for (int c = 0; c < kSfxChannels; ++c) {
    SfxChannel& ch = s.channels[c];
    if (!Busy(ch) || (ch.flags & kSfxChannelLooping)) continue;
    bool ended = Past(s, ch.expiry) ||
                 (s.sound && devices::ChannelFinished(s.sound, static_cast<uint32_t>(c)));
    if (!ended) continue;

    bool streamFinished = false;
    SampleNode* node = FindNode(s, ch.sampleId);
    if (node && (node->sample->flags & devices::kSampleIsStreamed)) {
      // A streamed sample ends one block at a time. While there is a next block it is played on
      // the same channel with the same task, and the task hears nothing in between. If that
      // restart fails, StartChannel has told the task 0 and emptied the channel.
      if (devices::SampleReadNextBlock(s.sound, s.files, SampleName(s, ch.sampleId),
                                       *node->sample)) {
        StartChannel(s, c, ch.engine, ch.task, ch.sampleId, *node->sample,
                     static_cast<int32_t>(node->sample->dataSize),
                     static_cast<int32_t>(node->sample->frequency), ch.volume, ch.priority, ch.pan);
        continue;
      }
      streamFinished = true;
    }

    ch.priority = 0;
    Report(s, ch, 1);
    int32_t id = ch.sampleId;
    // A stream that ran out is freed whatever its load flags say. Other samples stay loaded unless
    // FreedWhenEnded asks for their release.
    if (streamFinished || FreedWhenEnded(s, id)) {
      ch.engine = ch.task = 0;
      ReleaseDeviceChannel(s, c);
      ch.sampleId = 0;
      FreeIdAndStopItsChannels(s, id);
    }
    ch.engine = ch.task = 0;
    // A channel has come free, so the request that found none is told that it is over.
    AnswerSpare(s);
  }
}

// The caller names both channel and sample, so a stale channel number cannot stop a sound that has
// since replaced the expected one. The spare request is not answered here; it waits for SFX_Update
// or for the next request that is turned away.
int SFX_StopChannel(SfxState& s, int32_t channel, int32_t id) {
  if (channel < 0 || channel >= kSfxChannels) return 0;
  SfxChannel& ch = s.channels[static_cast<size_t>(channel)];
  if (!Busy(ch) || ch.sampleId != id) return 0;
  ch.priority = 0;
  if (!SamplesOff(s)) devices::SampleStop(s.sound, static_cast<uint32_t>(channel), false);
  Report(s, ch, 1);
  ch.engine = ch.task = 0;
  if (FreedWhenEnded(s, id)) {
    ReleaseDeviceChannel(s, channel);
    ch.sampleId = 0;
    FreeIdAndStopItsChannels(s, id);
  }
  return 1;
}

int SFX_FindSample(const SfxState& s, int32_t id) {
  for (const SfxChannel& ch : s.channels) {
    if (Busy(ch) && ch.sampleId == id) return 1;
  }
  return 0;
}

int SFX_StopSample(SfxState& s, int32_t id) {
  for (int c = 0; c < kSfxChannels; ++c) {
    const SfxChannel& ch = s.channels[c];
    // Only the first match is stopped: with the same id on channels 2 and 5, channel 5 plays on.
    // The exception is a sample that is freed when it ends, because freeing it stops its other
    // channels too.
    if (Busy(ch) && ch.sampleId == id) return SFX_StopChannel(s, c, id);
  }
  return 0;
}

int SFX_FreeSample(SfxState& s, int32_t id) {
  if (!FindNode(s, id)) return 0;
  FreeNodes(s, id);
  return 1;
}

// Frees the samples that no busy channel uses. Each round takes one node out of the list, and the
// loop ends after a full walk that finds nothing to free.
void SFX_PurgeSamples(SfxState& s) {
  for (bool freed = true; freed;) {
    freed = false;
    for (foundation::ListNode* n = s.samples.head(); !foundation::ListHead::isEnd(n); n = n->next) {
      int32_t id = reinterpret_cast<SampleNode*>(n)->id;
      if (SFX_FindSample(s, id)) continue;
      FreeNodes(s, id);  // the walk starts again: the list has changed
      freed = true;
      break;
    }
  }
}

void SFX_StopAllChannels(SfxState& s) {
  for (int c = 0; c < kSfxChannels; ++c) {
    // Busy is tested anew for each channel, since stopping one may already have ended others that
    // played the same sample.
    if (Busy(s.channels[c])) SFX_StopChannel(s, c, s.channels[c].sampleId);
  }
}

void SFX_SetMasterVolume(SfxState& s, int32_t volume) {
  s.config->audioMasterVolume = volume;
  if (s.sound) devices::SoundSetPrimaryVolume(s.sound, static_cast<uint32_t>(volume));
  // The CD volume is scaled by the master volume, so the music volume has to be worked out again
  // whenever the master changes.
  SFX_SetMODVolume(s, s.config->audioModVolume);
}

void SFX_SetMODVolume(SfxState& s, int32_t volume) {
  s.config->audioModVolume = volume;
  uint32_t flags = SoundFlags(s);
  // Stream music gets the volume unscaled, and its bit wins if the CD bit is set as well. With
  // neither bit only the config value changes.
  if (flags & kSoundStreamMusic) {
    if (s.services.setMovieVolume) {
      s.services.setMovieVolume(s.services.context, kMovieMusicStream, volume);
    }
  } else if (flags & devices::kSoundCdMusic) {
    // Music volume 100 under a master of 128 gives 12800 / 255 = 50. The product is taken in 64
    // bits because both factors can come from a script.
    int64_t line = int64_t{volume} * s.config->audioMasterVolume / 255;
    devices::MixerSetCdVolume(s.sound, static_cast<uint32_t>(line));
  }
}

void CD_PlayTrack(SfxState& s, int32_t engine, int32_t task, int32_t track) {
  if (!(SoundFlags(s) & devices::kSoundCdMusic)) {
    Report(s, engine, task, 0);
    return;
  }
  // A task still waiting for an earlier track is told 1 even if the new track then fails to start.
  EndCdWait(s, 1);
  if (track > 0 && devices::CdPlayTrack(s.sound, static_cast<uint32_t>(track))) {
    // The new task gets no answer yet. It is told 1 when the music notification arrives, on
    // CD_Stop, or when another track is requested.
    s.cdEngine = engine;
    s.cdTask = task;
    s.cdTrack = track;
    return;
  }
  Report(s, engine, task, 0);
}

void CD_Stop(SfxState& s) {
  // The wait ends before the device is stopped, so a notification caused by the stop would find
  // nobody to answer twice.
  EndCdWait(s, 1);
  if (s.sound) devices::CdStop(s.sound);
}

void SFX_OnMusicNotify() {
  if (musicTarget) EndCdWait(*musicTarget, 1);
}

// Channels are saved without volume and pan, and the three volumes are cut to 16 bits. A module
// slot is written if it has a name, with or without a handle, under its number from 1 up.
void SFX_SaveChunks(const SfxState& s, foundation::ByteWriter& out) {
  SfxChunks chunks;
  auto saved = [](const SfxChannel& ch) {
    return SfxChunkChannel{ch.engine, ch.task, ch.expiry, ch.sampleId, ch.priority, ch.flags};
  };
  for (int c = 0; c < kSfxChannels; ++c) chunks.channels[c] = saved(s.channels[c]);
  chunks.spare = saved(s.spare);
  chunks.currentModule = s.currentModule;
  chunks.musicVolume = static_cast<uint16_t>(s.config->audioModVolume);
  chunks.effectsVolume = static_cast<uint16_t>(s.config->audioFXVolume);
  chunks.masterVolume = static_cast<uint16_t>(s.config->audioMasterVolume);
  for (int n = 1; n <= kSfxModuleSlots; ++n) {
    const ModuleSlot& slot = s.modules[static_cast<size_t>(n - 1)];
    if (slot.name) chunks.modules.push_back({static_cast<int16_t>(n), slot.name, slot.attributes});
  }
  chunks.cdEngine = s.cdEngine;
  chunks.cdTask = s.cdTask;
  chunks.cdTrack = s.cdTrack;
  WriteSfxChunks(out, chunks);
}

int SFX_LoadChunks(SfxState& s, foundation::ByteReader& in) {
  // Bounds the engine numbers that the reader accepts. Without a VM there is no count to hold them
  // against, so the limit is the largest int.
  const int32_t engineCount = s.vm ? s.vm->engineCount : INT32_MAX;
  SfxChunks chunks;
  if (!ReadSfxChunks(in, engineCount, chunks)) return 0;
  // Every name is copied before anything changes, so that a copy that
  // cannot be had leaves the engine as it was.
  std::array<char*, kSfxModuleSlots> names{};
  for (const SfxChunkModule& m : chunks.modules) {
    auto* copy = static_cast<char*>(foundation::MemAlloc(m.name.size() + 1, kSfxMemory));
    if (!copy) {
      for (char* name : names) foundation::MemFree(name);
      return 0;
    }
    std::memcpy(copy, m.name.c_str(), m.name.size() + 1);
    names[static_cast<size_t>(m.slot - 1)] = copy;
  }

  // The tasks of the run before went with it.
  for (int c = 0; c < kSfxChannels; ++c) {
    if (Busy(s.channels[c])) ReleaseDeviceChannel(s, c);
  }
  // Puts back the wait and not the sound: a restored channel is busy but silent, and SFX_Update
  // answers its task when the saved expiry has passed. Volume and pan return to their defaults.
  auto restore = [&](SfxChannel& ch, const SfxChunkChannel& saved) {
    ch = SfxChannel{};
    if (saved.priority != 0 && (saved.flags & kSfxChannelLooping)) {
      // A loop has no end to wait for once its sound is gone.
      Report(s, saved.engine, saved.task, 0);
      return;
    }
    ch.engine = saved.engine;
    ch.task = saved.task;
    ch.expiry = foundation::TimeAdd(saved.expiry, 0);
    ch.sampleId = saved.sampleId;
    ch.priority = saved.priority;
    ch.flags = saved.flags;
  };
  for (int c = 0; c < kSfxChannels; ++c) restore(s.channels[c], chunks.channels[c]);
  restore(s.spare, chunks.spare);

  for (size_t n = 0; n < s.modules.size(); ++n) {
    ClearSlot(s.modules[n]);
    // The copies made above change owner here; from now on ClearSlot frees them.
    s.modules[n].name = names[n];
  }
  for (const SfxChunkModule& m : chunks.modules) {
    s.modules[static_cast<size_t>(m.slot - 1)].attributes = m.attributes;
  }
  s.currentModule = chunks.currentModule;

  EndCdWait(s, 1);
  // The saved track is requested again for its task. CD_PlayTrack answers 0 if CD music is not
  // selected or the track does not start.
  if (chunks.cdEngine != 0 || chunks.cdTask != 0 || chunks.cdTrack != 0) {
    CD_PlayTrack(s, chunks.cdEngine, chunks.cdTask, chunks.cdTrack);
  }
  // Sends out the music volume of the running config, not the one read from the chunks.
  if (s.currentModule != 0) SFX_SetMODVolume(s, s.config->audioModVolume);
  return 1;
}

// Natives answer in one of two ways: through returnInt as the value of the call, or through Report
// with returnNothing, where the task gets its answer from a callback. Changing a native from one
// way to the other changes what its scripts have to wait for. The result is 1 for any index, and
// an unknown one answers 0.
int SFX_Dispatch(SfxState& s, int index, NativeCall& call, int32_t task) {
  const int32_t engine = call.callerEngine();
  auto a = [&](int k) { return call.integer(k); };
  // Reported answers reach the task through its engine's callback.
  auto report = [&](int32_t n) {
    Report(s, engine, task, n);
    call.returnNothing();
  };
  auto loadedSample = [&]() { return SFX_FindLoadedSample(s, a(0)); };

  switch (index) {
    case 0:  // SFX_LoadSample
      SFX_LoadSampleFor(s, engine, task, a(0));
      call.returnNothing();
      break;
    case 1: {  // SFX_PlaySample
      // Scripts give a quarter of the rate: 5512 becomes 22048. The product is taken unsigned so
      // that a large argument wraps instead of overflowing, and 0 stays 0, which selects the
      // sample's own frequency.
      auto rate = static_cast<int32_t>(static_cast<uint32_t>(a(2)) * 4u);
      // The priority keeps only its low 16 bits, so 65536 arrives as 0 and is then treated as 1.
      SFX_PlaySample(s, engine, task, a(0), a(1), rate, a(3),
                     static_cast<int16_t>(static_cast<uint16_t>(a(4))), a(5));
      call.returnNothing();
      break;
    }
    case 2: {  // SFX_LoadMOD
      const char* name = call.text(0);
      if (MusicOff(s) || !name) {
        report(0);
        break;
      }
      int32_t result = 0;
      for (int32_t n = 1; n <= kSfxModuleSlots; ++n) {
        ModuleSlot& slot = *Slot(s, n);
        // The handle, not the name, marks a slot as taken. A slot that has just a name is used
        // again and its name replaced.
        if (slot.handle) continue;
        size_t bytes = std::strlen(name) + 1;
        auto* copy = static_cast<char*>(foundation::MemAlloc(bytes, kSfxMemory));
        if (!copy) break;
        std::memcpy(copy, name, bytes);
        // The old name is freed only once the copy exists, so running out of memory leaves the
        // slot unchanged and reports 0.
        foundation::MemFree(slot.name);
        slot.name = copy;
        slot.attributes = 1;
        result = n;
        break;
      }
      report(result);
      break;
    }
    case 3: {  // SFX_PlayMOD
      ModuleSlot* slot = Slot(s, a(0));
      if (slot && slot->handle) s.currentModule = static_cast<int16_t>(a(0));
      report(slot && slot->handle ? 1 : 0);
      break;
    }
    case 4:  // SFX_StopMOD
      if (!MusicOff(s)) s.currentModule = 0;
      call.returnInt(MusicOff(s) ? 0 : 1);
      break;
    case 5: {  // SFX_FreeMOD
      ModuleSlot* slot = Slot(s, a(0));
      if (MusicOff(s) || !slot || !slot->handle) {
        call.returnInt(0);
        break;
      }
      ClearSlot(*slot);
      call.returnInt(1);
      break;
    }
    case 6:  // SFX_SetFXVolume
      if (MusicOff(s)) {
        call.returnInt(0);
        break;
      }
      s.config->audioFXVolume = a(0);
      if (s.sound) s.sound->masterVolume = static_cast<uint32_t>(a(0));
      call.returnInt(1);
      break;
    case 7:  // SFX_SetMODVolume
      if (!MusicOff(s)) SFX_SetMODVolume(s, a(0));
      call.returnInt(MusicOff(s) ? 0 : 1);
      break;
    case 8: {  // SFX_GetSampleLenInK
      const devices::Sample* sample = loadedSample();
      // Whole units of 1024, rounded down: a total length of 1023 answers 0, the same as a sample
      // that is not loaded.
      call.returnInt(sample ? static_cast<int32_t>(sample->totalLength / 1024) : 0);
      break;
    }
    case 9:  // SFX_StopSample
      call.returnInt(SFX_StopSample(s, a(0)));
      break;
    case 10:  // SFX_FindSample
      call.returnInt(SFX_FindSample(s, a(0)));
      break;
    case 11:  // SFX_FreeSample
      call.returnInt(SFX_FreeSample(s, a(0)));
      break;
    case 12:  // SFX_SetMasterVolume
      if (!MusicOff(s)) SFX_SetMasterVolume(s, a(0));
      call.returnInt(MusicOff(s) ? 0 : 1);
      break;
    case 13:  // SFX_GetMasterVolume
      call.returnInt(MusicOff(s) ? 0 : s.config->audioMasterVolume);
      break;
    case 14: {  // SFX_SetMODAttributes
      ModuleSlot* slot = Slot(s, a(0));
      bool stored = slot && slot->handle && !MusicOff(s);
      if (stored) slot->attributes = static_cast<uint16_t>(a(1));
      report(stored ? 1 : 0);
      break;
    }
    case 15: {  // SFX_ReadMODAttributes
      ModuleSlot* slot = Slot(s, a(0));
      // An answer of 0 can mean an empty slot as well as a module whose attributes are 0.
      report(slot && slot->handle ? slot->attributes : 0);
      break;
    }
    case 16:    // SFX_GetSampleSec
    case 17: {  // SFX_GetSampleMilliSec
      const devices::Sample* sample = loadedSample();
      int64_t ms =
          sample && sample->frequency ? int64_t{sample->totalLength} * 1000 / sample->frequency : 0;
      // The two natives split one duration: a totalLength of 33075 at frequency 22050 is 1500 ms,
      // of which 16 reports 1 and 17 reports 500. A sample that is not loaded reports 0 in both.
      report(static_cast<int32_t>(index == 16 ? ms / 1000 : ms % 1000));
      break;
    }
    case 18:  // SFX_SetChannelInfo
      report(0);
      break;
    case 19: {  // SFX_ExportPrivateInfo
      int32_t n = 0;
      switch (static_cast<int16_t>(static_cast<uint16_t>(a(0)))) {
        case 1204:
          n = kSfxModuleSlots;
          break;
        case 1205:
          for (const ModuleSlot& slot : s.modules) n += slot.handle ? 1 : 0;
          break;
        case 1206:
          n = CountNodes(s);
          break;
        default:
          break;
      }
      call.returnInt(n);
      break;
    }
    case 20:  // SFX_SetPanningState
      s.panningState = static_cast<int16_t>(static_cast<uint16_t>(a(0)));
      report(1);
      break;
    case 21:  // SFX_GetPanningState
      report(s.panningState);
      break;
    case 22:  // CD_Stop
      CD_Stop(s);
      report(1);
      break;
    case 23:  // CD_PlayTrack
      CD_PlayTrack(s, engine, task, a(0));
      call.returnNothing();
      break;
    case 24:  // CD_SetVolume
      // Sets the CD line directly: the value is not scaled by the master volume and not stored in
      // the config, so the next SFX_SetMODVolume with CD music replaces it.
      if (s.sound) devices::MixerSetCdVolume(s.sound, static_cast<uint32_t>(a(0)));
      call.returnInt(1);
      break;
    case 25:  // CD_GetNumTracks
      call.returnInt(s.sound ? devices::CdTrackCount(s.sound) : 0);
      break;
    case 26:  // CD_GetTrackLength
      call.returnInt(s.sound ? devices::CdTrackLength(s.sound, static_cast<uint32_t>(a(0))) : 0);
      break;
    case 27:  // SFX_GetMODVolume
      call.returnInt(s.config->audioModVolume);
      break;
    case 28:  // SFX_GetFXVolume
      call.returnInt(s.config->audioFXVolume);
      break;
    case 29:  // SFX_GetVoiceVolume
      call.returnInt(s.config->audioVoiceVolume);
      break;
    case 30:  // SFX_GetFlags
      call.returnInt(s.flags);
      break;
    case 31:  // SFX_SetFlags
      s.flags = a(0);
      call.returnInt(0);
      break;
    case 32:  // SFX_GetLanguage
      call.returnInt(s.language);
      break;
    case 33:  // SFX_SetLanguage
      s.language = static_cast<int16_t>(static_cast<uint16_t>(a(0)));
      call.returnInt(0);
      break;
    case 34:  // SFX_GetVoiceLanguage
      call.returnInt(a(0) == 7 || a(0) == 34 ? a(0) : 0);
      break;
    case 35:  // SFX_SetVoiceVolume
      s.config->audioVoiceVolume = a(0);
      if (s.services.setMovieVolume) {
        s.services.setMovieVolume(s.services.context, kMovieVoiceStream, a(0));
      }
      call.returnInt(0);
      break;
    case 36: {  // SFX_SetMusicType
      if (s.sound) {
        uint32_t& flags = s.sound->flags;
        // The three kinds exclude each other, so all are cleared before one is set. Any value
        // other than 1 to 3 leaves no kind selected, after which CD_PlayTrack answers 0.
        flags &= ~(devices::kSoundCdMusic | devices::kSoundMidiMusic | kSoundStreamMusic);
        switch (a(0)) {
          case 1:
            flags |= devices::kSoundCdMusic;
            break;
          case 2:
            flags |= devices::kSoundMidiMusic;
            break;
          case 3:
            flags |= kSoundStreamMusic;
            break;
          default:
            break;
        }
      }
      call.returnInt(0);
      break;
    }
    case 37:  // SFX_SetEAXRoom
      if (s.sound) devices::EaxSelectPreset(s.sound, a(0), a(1));
      call.returnInt(0);
      break;
    default:
      call.returnInt(0);
      break;
  }
  return 1;
}

}  // namespace shell
