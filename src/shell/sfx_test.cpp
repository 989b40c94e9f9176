/*
 * Tests the sound engine in layers: the list of native names, the channels, the natives through
 * the dispatch, saving and loading, and scripts that wait inside a machine. A typical test adds
 * generated WAV samples, starts them for numbered tasks, moves the clock with advance or the mixer
 * with pull, and calls update so that the engine notices what has ended. takeTold then hands over
 * the answers given to tasks since it was last called, so each check sees only what is new. Clock
 * and mixer move separately, which lets a test end a channel by its time or by its buffer.
 */
#include "shell/sfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/sound.h"
#include "foundation/scratch_dir.h"
#include "q7asm/assembler.h"
#include "script/call.h"
#include "script/image.h"
#include "script/task.h"
#include "script/textdb.h"
#include "script/vm.h"
#include "shell/native_test_support.h"
#include "shell/sfx_test_support.h"

namespace shell {
namespace {

TEST(SfxNames, ListIndexByIndex) {
  ASSERT_EQ(kSfxNativeCount, 38);
  struct Sample {
    int index;
    const char* name;
  };
  // Natives are dispatched by their position in the list, so these never move.
  const Sample samples[] = {
      {0, "SFX_LoadSample"},         {1, "SFX_PlaySample"},       {9, "SFX_StopSample"},
      {15, "SFX_ReadMODAttributes"}, {21, "SFX_GetPanningState"}, {22, "CD_Stop"},
      {26, "CD_GetTrackLength"},     {27, "SFX_GetMODVolume"},    {32, "SFX_GetLanguage"},
      {37, "SFX_SetEAXRoom"},
  };
  for (const Sample& s : samples) {
    EXPECT_STREQ(SFX_GetNames()[s.index], s.name) << "index " << s.index;
  }
  // Reads one entry past the last name on purpose: the array holds kSfxNativeCount names and then
  // the null.
  EXPECT_EQ(SFX_GetNames()[kSfxNativeCount], nullptr) << "the list ends with a null";
  // A set drops duplicates, so its size falls below the list's as soon as one name appears twice.
  std::set<std::string> unique(kSfxNames.begin(), kSfxNames.end());
  EXPECT_EQ(unique.size(), kSfxNames.size()) << "a name listed twice would shadow a native";
  for (int i = 0; i < kSfxNativeCount; ++i) {
    const std::string name = SFX_GetNames()[i];
    // The CD natives sit in one block, from CD_Stop at 22 to CD_GetTrackLength at 26.
    const bool cd = i >= 22 && i <= 26;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind(cd ? "CD_" : "SFX_", 0), 0u) << "index " << i << ": " << name;
  }
  EXPECT_EQ(kSfxEngineRow, 5);
}

// 1 s of sound at 22050 Hz, 8-bit.
constexpr int32_t kSecond = 22050;

// Leaves the shared fixture as it is and only gives these tests a suite name. The length passed to
// play counts samples; 0 plays the whole sample and -1 loops it.
class SfxChannelsTest : public SfxFixture {};

// 1 s of a sample at 1000 Hz, for samples of many seconds that are not
// streamed.
constexpr int32_t kSlowSecond = 1000;

TEST_F(SfxChannelsTest, ThirtyThirdEqualRequestTakesTheSoonestEndingChannel) {
  addSample(7, ToneWav(60 * kSlowSecond, 1000));
  // Fills every channel at the same priority, so that only the end times differ: channel 0 ends
  // after 3 s, channel 17 after 2 s and channel 31 after 34 s. All of these fit in the 60 s
  // sample.
  for (int32_t c = 0; c < kSfxChannels; ++c) {
    // Channel 17 ends after 2 s, every other one later.
    int32_t seconds = c == 17 ? 2 : 3 + c;
    ASSERT_EQ(play(100 + c, 7, seconds * kSlowSecond, 120), c);
  }
  EXPECT_TRUE(takeTold().empty()) << "nobody is told while channels start";

  // An equal priority is enough to take a busy channel. The displaced task gets 1, the same answer
  // as for a normal end, so its script does not stay waiting.
  EXPECT_EQ(play(200, 7, kSlowSecond, 120), 17) << "the channel that ends soonest is taken";
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 117, 1}}))
      << "the task of the taken channel is told its sample is over";
  EXPECT_EQ(state_->channels[17].task, 200);

  // One millisecond past the new 1 s sample. The next channel to end has 3 s, so exactly one
  // answer is due.
  advance(1001);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 200, 1}})) << "the new task at its end";
}

TEST_F(SfxChannelsTest, LowerPriorityIsParkedAndToldAtTheNextEnd) {
  addSample(7, ToneWav(60 * kSlowSecond, 1000));
  for (int32_t c = 0; c < kSfxChannels; ++c) {
    // The end times are staggered by a second, from 2 s on channel 0 to 33 s on channel 31, so
    // each step of the clock below ends one channel.
    ASSERT_EQ(play(100 + c, 7, (2 + c) * kSlowSecond, 100), c);
  }

  EXPECT_EQ(play(300, 7, kSlowSecond, 99), -1) << "below every busy priority: refused";
  EXPECT_TRUE(takeTold().empty()) << "a parked request waits";
  // There is a single spare record. The second refused request needs it, so the first one must be
  // answered now or its task would wait without end.
  EXPECT_EQ(play(301, 7, kSlowSecond, 50), -1);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 300, 1}}))
      << "the next refusal takes the spare record and answers the one parked there";

  // Passes the 2 s of channel 0 but not the 3 s of channel 1. The parked request is answered in
  // the same update, although its sample was not played.
  advance(2001);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 100, 1}, {kScript, 301, 1}}))
      << "the channel that ended, then the parked request";
  // The clock now stands at 3001 ms, past channel 1's end. A spare record that was not cleared
  // would tell task 301 again here.
  advance(1000);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 101, 1}})) << "the spare is answered once";
}

TEST_F(SfxChannelsTest, ReplayPrefersTheChannelThatLastHeldTheId) {
  addSample(5, ToneWav(kSecond / 10));
  addSample(7, ToneWav(kSecond / 10));
  addSample(9, ToneWav(kSecond / 10));
  ASSERT_EQ(play(1, 5, 0, 10), 0);
  ASSERT_EQ(play(2, 7, 0, 10), 1);
  ASSERT_EQ(play(3, 9, 0, 10), 2);
  // Each sample lasts 100 ms, so all three channels are free again and channel 0 would be the
  // first choice by index.
  advance(200);
  update();
  EXPECT_EQ(takeTold().size(), 3u);
  EXPECT_EQ(play(4, 7, 0, 10), 1) << "id 7 goes back to channel 1, not the first free one";
  // A request that fails to load is not parked: the caller gets -1 and the task is answered at
  // once, without an update.
  EXPECT_EQ(play(5, 11, 0, 10), -1) << "no file for 11";
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 5, 0}})) << "a sample that cannot load: 0";
}

TEST_F(SfxChannelsTest, LoopingChannelNeverExpires) {
  // Only 10 ms long, so each pull below runs past its end many times and the buffer has to wrap.
  addSample(3, ToneWav(kSecond / 100));
  ASSERT_EQ(play(1, 3, -1, 10), 0);
  EXPECT_EQ(state_->channels[0].flags & kSfxChannelLooping, kSfxChannelLooping);
  // Adds up to 20,000,000 ms of clock time, far beyond the end a timed channel of this length
  // would have.
  for (int i = 0; i < 40; ++i) {
    advance(500'000);
    pull(4410);
    update();
  }
  EXPECT_TRUE(takeTold().empty()) << "a loop ends only when stopped or taken";
  EXPECT_EQ(SFX_FindSample(*state_, 3), 1);
  // Stopping by id ends the loop and tells its task 1, as a natural end would.
  EXPECT_EQ(SFX_StopSample(*state_, 3), 1);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}));
  EXPECT_EQ(SFX_FindSample(*state_, 3), 0);
}

TEST_F(SfxChannelsTest, ChannelEndsWhenItsBufferStops) {
  addSample(3, ToneWav(441));  // 20 ms
  ASSERT_EQ(play(1, 3, 0, 10), 0);
  update();
  EXPECT_TRUE(takeTold().empty()) << "still playing";
  // The clock stays where it is and only the mixer runs, so the channel can end only because its
  // buffer has stopped. A tenth of a second at 44100 Hz is well over the sample's 20 ms.
  pull(44100 / 10);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}))
      << "a buffer that stopped ends the channel before its time";
}

TEST_F(SfxChannelsTest, PanningStateMirrorsThePan) {
  addSample(3, ToneWav(kSecond));
  NativeTestHeap values;
  std::vector<script::ScriptValue> args = {script::MakeInt(1)};
  NativeCall call(values.heap, kScript, args);
  // Native 20 sets the panning state, here to 1, and reports to the calling task. It must come
  // before play, because the pan is worked out when the sample starts.
  SFX_Dispatch(*state_, 20, call, 9);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 9, 1}}));
  ASSERT_EQ(play(1, 3, 0, 10, 32), 0);
  int32_t pan = 0;
  ASSERT_TRUE(platform::Succeeded(sound_->channels[0].buffer->getPan(&pan)));
  EXPECT_EQ(pan, devices::PanValue(96)) << "pan 32 plays as 128 - 32";
}

TEST_F(SfxChannelsTest, FreedWhenEndedAndSpeech) {
  addSample(-12, ToneWav(kSecond / 10));
  ASSERT_EQ(play(1, -12, 0, 10), 0);
  // The minus sign selects the T directory, and the number is padded to six digits.
  EXPECT_EQ(loads("T\\000012.wav"), 1) << "negative ids are speech files";
  advance(200);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}));
  EXPECT_EQ(SFX_FindLoadedSample(*state_, -12), nullptr) << "speech is freed when it ends";
  // The channel drops the id as well, so it no longer refers to a sample that has been freed.
  EXPECT_EQ(state_->channels[0].sampleId, 0);
}

TEST_F(SfxChannelsTest, TakingAChannelOfASampleToFreeStopsItFirst) {
  addSample(-1, ToneWav(60 * kSlowSecond, 1000));
  addSample(7, ToneWav(60 * kSlowSecond, 1000));
  // Two channels share one speech sample and the rest play an ordinary one, all for the full 60 s
  // and at the same priority.
  ASSERT_EQ(play(1, -1, 0, 10), 0);
  ASSERT_EQ(play(2, -1, 0, 10), 1);
  for (int32_t c = 2; c < kSfxChannels; ++c) ASSERT_EQ(play(10 + c, 7, 0, 10), c);
  pull(1000);
  // Taking channel 0 ends speech sample -1, which is freed at its end. Channel 1 still plays from
  // the same data, so it has to be stopped and its task told before the memory goes.
  EXPECT_EQ(play(99, 7, kSlowSecond, 10), 0) << "equal expiries: the lowest index is taken";
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}, {kScript, 2, 1}}))
      << "both channels of the freed speech sample are told";
  EXPECT_EQ(SFX_FindLoadedSample(*state_, -1), nullptr);
  EXPECT_EQ(state_->channels[1].priority, 0);
  EXPECT_EQ(sound_->channels[1].buffer, nullptr) << "its device channel was released";
  // Runs the mixer once more after the free; a device channel still attached to the sample would
  // now read released memory.
  pull(1000);
}

TEST_F(SfxChannelsTest, StreamedSampleFeedsItsNextBlock) {
  // One full block and a remainder of 2205 bytes, which lasts 100 ms at 22050 Hz and 8 bits.
  const uint32_t bytes = devices::kStreamBlockBytes + 2205;
  addSample(20, ToneWav(bytes));
  ASSERT_EQ(play(1, 20, 0, 10), 0);
  ASSERT_TRUE(state_->channels[0].priority != 0);
  // The block's playing time, rounded down to milliseconds, plus one to get past it. The ull
  // suffix makes the product 64 bits wide before the division.
  advance(static_cast<int32_t>(devices::kStreamBlockBytes * 1000ull / kSecond) + 1);
  update();
  EXPECT_TRUE(takeTold().empty()) << "the next block plays for the same task";
  EXPECT_EQ(loads("S\\020.wav"), 2) << "the next block is read from the file again";
  // Just past the 100 ms of the remainder. Only now is the task told, once for the whole sample
  // and not once per block.
  advance(101);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}));
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 20), nullptr) << "a finished stream is freed";
}

// The file layer's sample files read a disk file by ranges: each block of
// a long sample holds the file's bytes at its place.
TEST(SfxSampleFiles, TheFileLayerReadsAStreamByBlocks) {
  foundation::ScratchDir dir;
  samplemaker::WavOptions o;
  o.data.resize(devices::kStreamBlockBytes + 1000);
  // The i / 256 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0, and byte 256
  // would be 0 again from i * 13 alone but becomes 1. A block read from the wrong place in the
  // file therefore fails the comparison.
  for (size_t i = 0; i < o.data.size(); ++i) o.data[i] = static_cast<uint8_t>(i * 13 + i / 256);
  std::vector<uint8_t> file = samplemaker::WriteWav(o);
  foundation::ScratchDir::write("S/021.wav", std::string(file.begin(), file.end()));
  devices::SoundState* sound = devices::SoundInit(devices::kSoundEffectsOn, devices::SoundSettings{},
                                                  devices::HeadlessSoundHost());
  ASSERT_NE(sound, nullptr);
  devices::SampleFiles files = FileLayerSampleFiles();
  // The name is passed with a backslash and without its extension, while the file on disk is
  // S/021.wav; the lookup has to bridge both.
  devices::Sample* s = devices::LoadSample(sound, files, "S\\021", 0);
  ASSERT_NE(s, nullptr) << "error " << devices::SampleError();
  ASSERT_EQ(s->dataSize, devices::kStreamBlockBytes);
  EXPECT_TRUE(std::equal(s->data, s->data + s->dataSize, o.data.begin()));
  // The same Sample is refilled in place: dataSize shrinks to the last 1000 bytes, and the return
  // value says whether a block was read.
  ASSERT_EQ(devices::SampleReadNextBlock(sound, files, "S\\021", *s), 1);
  ASSERT_EQ(s->dataSize, 1000u);
  EXPECT_TRUE(std::equal(s->data, s->data + s->dataSize, o.data.end() - 1000));
  EXPECT_EQ(devices::SampleReadNextBlock(sound, files, "S\\021", *s), 0) << "nothing remains";
  // FreeSample needs the sound record, so the sample goes first and the shutdown follows.
  devices::FreeSample(sound, s);
  devices::SoundShutdown(sound);
}

TEST_F(SfxChannelsTest, ResetStopsWithoutTelling) {
  addSample(3, ToneWav(kSecond));
  ASSERT_EQ(play(1, 3, -1, 10), 0);
  // The loop would go on for ever, so nothing but the reset can have emptied the channel. Unlike
  // SFX_StopSample, it leaves the task without an answer.
  SFX_Reset(*state_, 0);
  EXPECT_EQ(state_->channels[0].priority, 0);
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 3), nullptr);
  EXPECT_EQ(sound_->channels[0].buffer, nullptr);
  EXPECT_TRUE(takeTold().empty()) << "a reset tells nobody";
}

TEST_F(SfxChannelsTest, StopPurgeAndModuleSlotsAcrossAReset) {
  addSample(3, ToneWav(kSecond));
  addSample(4, ToneWav(kSecond));
  ASSERT_EQ(play(1, 3, 0, 10), 0);
  // Loads sample 4 without playing it, which gives the purge below one idle sample next to the
  // playing one.
  ASSERT_NE(SFX_AcquireSample(*state_, 4, 0), nullptr);
  // Channel and id must both match. This guards a channel that has been given to another sample
  // since the caller last looked.
  EXPECT_EQ(SFX_StopChannel(*state_, 0, 4), 0) << "the channel plays another id";
  EXPECT_EQ(SFX_StopChannel(*state_, 32, 3), 0) << "no such channel";
  EXPECT_EQ(SFX_StopChannel(*state_, -1, 3), 0);
  SFX_PurgeSamples(*state_);
  EXPECT_NE(SFX_FindLoadedSample(*state_, 3), nullptr) << "a playing sample stays";
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 4), nullptr) << "an idle one goes";
  EXPECT_EQ(SFX_StopChannel(*state_, 0, 3), 1);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}));

  // No module player exists, so only a restored slot has a handle.
  state_->modules[0].handle = 1;
  // Slot 1 carries the keep bit and slot 2 does not. modules is indexed from 0 but currentModule
  // counts from 1, so a value of 1 means modules[0].
  state_->modules[0].attributes = kModuleKeep;
  state_->modules[1].handle = 2;
  state_->modules[1].attributes = 1;
  state_->currentModule = 1;
  SFX_Reset(*state_, 0);
  EXPECT_EQ(state_->currentModule, 1) << "a kept slot stays current";
  EXPECT_EQ(state_->modules[0].handle, 1u);
  EXPECT_EQ(state_->modules[1].handle, 0u) << "a slot without the keep bit goes";
  // A nonzero second argument overrides the keep bit and clears the current module too.
  SFX_Reset(*state_, 1);
  EXPECT_EQ(state_->currentModule, 0);
  EXPECT_EQ(state_->modules[0].handle, 0u) << "a full reset takes every slot";
}

class SfxSilentTest : public SfxFixture {
 protected:
  // Left empty so that each test can call start with its own device flags; such a test also calls
  // stop itself.
  void SetUp() override {}
};

TEST_F(SfxSilentTest, SamplesOffTellTheTaskAfterHalfASecond) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool withSound;
  };
  // Both ways of having no sample output must look the same to a script. The fixture is started
  // and stopped once per case, so no state carries over.
  for (const Case& c :
       {Case{"samples switched off", devices::kSoundEffectsOn | devices::kSoundEffectsOff, true},
        Case{"no sound record", 0, false}}) {
    SCOPED_TRACE(c.what);
    start(c.flags, c.withSound);
    addSample(3, ToneWav(kSecond));
    // The return value is -1, as no sample is playing, yet the task is not forgotten: a time is
    // reserved for it and it is answered when that has passed.
    EXPECT_EQ(play(1, 3, 0, 10), -1);
    EXPECT_TRUE(takeTold().empty()) << "the task waits";
    // The end must be strictly passed: at exactly 500 ms nothing happens, and at 501 ms the answer
    // comes.
    advance(500);
    update();
    EXPECT_TRUE(takeTold().empty()) << "not before 500 ms";
    advance(1);
    update();
    EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}}));
    stop();
  }
}

TEST_F(SfxSilentTest, ReservedChannelFormerlyLoopingStillExpires) {
  start(devices::kSoundEffectsOn);
  addSample(3, ToneWav(kSecond));
  // Leaves channel 0 with the history of a loop. The request made further down lands on the same
  // channel and must not pick up the old flag, as a looping channel has no end time and its task
  // would wait for ever.
  ASSERT_EQ(play(1, 3, -1, 10), 0);
  ASSERT_EQ(SFX_StopSample(*state_, 3), 1);
  ASSERT_EQ(SFX_FreeSample(*state_, 3), 1) << "a loaded sample would be tried on the device";
  takeTold();
  sound_->flags |= devices::kSoundEffectsOff;
  EXPECT_EQ(play(2, 3, 0, 0), -1);
  // Priority 0 marks a channel as free, so a request with priority 0 has to be stored as 1 to hold
  // its place.
  EXPECT_EQ(state_->channels[0].priority, 1) << "priority 0 still reserves the channel";
  advance(501);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 2, 1}}))
      << "a reservation never inherits the loop flag of the channel's last sample";
  stop();
}

// Natives through the dispatch.
class SfxNativesTest : public SfxFixture {
 protected:
  // Runs one native by its list index and returns the immediate answer. Natives that report later
  // leave the kind at kNothing, and their answer appears in takeTold under the task number, 77
  // unless given.
  Answer run(int index, std::vector<script::ScriptValue> args = {}, int32_t task = 77) {
    NativeCall call(values_.heap, kScript, args);
    EXPECT_EQ(SFX_Dispatch(*state_, index, call, task), 1) << "the dispatch always returns 1";
    return AnswerOf(call, values_.heap);
  }
  static script::ScriptValue I(int32_t n) { return script::MakeInt(n); }
  NativeTestHeap values_;
};

TEST_F(SfxNativesTest, NowAndReported) {
  // Length and rate are chosen so that seconds, milliseconds and kilobytes all leave a remainder
  // to be cut off.
  addSample(4, ToneWav(2500, 1000));  // 2.5 s of 1000 Hz
  Answer a = run(0, {I(4)});
  EXPECT_EQ(a.kind, NativeCall::kNothing) << "SFX_LoadSample reports";
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 1}}));
  run(0, {I(404)});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 0}})) << "a missing file loads as 0";
  addSample(5, ToneWav(100));
  run(0, {I(5)});
  ASSERT_NE(SFX_FindLoadedSample(*state_, 5), nullptr);
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 5)->volume, 100) << "the table's volume for id 5";
  EXPECT_EQ(SFX_FindLoadedSample(*state_, 4)->volume, 155) << "and for id 4";
  EXPECT_EQ(run(11, {I(5)}).integer, 1);
  // Throws away the answer from loading sample 5, so the next check sees only the two length
  // natives.
  takeTold();

  // Native 16 gives the whole seconds and native 17 the milliseconds left over, not the full
  // length: 2500 ms becomes 2 and 500.
  run(16, {I(4)});
  run(17, {I(4)});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 2}, {kScript, 77, 500}}))
      << "2.5 s as seconds and milliseconds";
  // 2500 / 1024 is rounded down to 2.
  EXPECT_EQ(run(8, {I(4)}).integer, 2) << "2500 bytes are 2 K";
  EXPECT_EQ(run(8, {I(5)}).integer, 0) << "not loaded";

  struct Key {
    int32_t key;
    int32_t n;
  };
  // Key 0x10000 + 1204 gives the same 10 as 1204, so only the low 16 bits of the key count. An
  // unknown key such as 7 gives 0.
  for (Key k : {Key{1204, 10}, Key{1201, 0}, Key{1202, 0}, Key{1203, 0}, Key{1205, 0}, Key{1206, 1},
                Key{0x10000 + 1204, 10}, Key{7, 0}}) {
    Answer e = run(19, {I(k.key)});
    EXPECT_EQ(e.kind, NativeCall::kValue);
    EXPECT_EQ(e.integer, k.n) << "SFX_ExportPrivateInfo key " << k.key;
  }

  EXPECT_EQ(run(11, {I(4)}).integer, 1) << "freed";
  EXPECT_EQ(run(11, {I(4)}).integer, 0) << "nothing left to free";
  // Index 38 is the first one past the list. The dispatch itself still returns 1, which run
  // checks, and the value 0 is the script's answer.
  EXPECT_EQ(run(38).integer, 0) << "an index beyond the list answers 0";
  EXPECT_EQ(run(-1).integer, 0);
  EXPECT_TRUE(takeTold().empty());
}

TEST_F(SfxNativesTest, PlaySampleWaitsForTheEnd) {
  addSample(4, ToneWav(kSecond));
  // The arguments are id, length, rate and three more. With length and rate 0 the sample plays
  // whole at its own rate, one second here.
  Answer a = run(1, {I(4), I(0), I(0), I(200), I(50), I(64)}, 31);
  EXPECT_EQ(a.kind, NativeCall::kNothing) << "the task waits for its sample";
  EXPECT_TRUE(takeTold().empty());
  advance(1001);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 31, 1}}));

  run(1, {I(4), I(0), I(5512)}, 32);
  // 5512 * 4 = 22048, slightly less than the sample's own 22050, which shows that the argument was
  // used and not the file's rate.
  uint32_t hz = 0;
  sound_->channels[0].buffer->getFrequency(&hz);
  EXPECT_EQ(hz, 22048u) << "the script's rate counts four times";
  run(1, {I(999)}, 33);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 33, 0}}))
      << "too few arguments read as 0; a missing sample answers 0 at once";
}

TEST_F(SfxNativesTest, ModuleSlotsNeverGetAModule) {
  NativeTestHeap& v = values_;
  // No module is loaded behind the slot, so it stays available and the same number comes back each
  // time instead of 1, 2, 3.
  for (int i = 0; i < 3; ++i) {
    run(2, {v.text("theme.mod")});
    EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 1}})) << "slot 1 on every call";
  }
  run(2, {I(5)});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 0}})) << "no name: 0";
  // Natives 3, 14 and 15 report to the task, so their three zeros arrive together in call order,
  // while natives 5 and 4 below answer directly.
  run(3, {I(1)});
  run(14, {I(1), I(3)});
  run(15, {I(1)});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 0}, {kScript, 77, 0}, {kScript, 77, 0}}));
  EXPECT_EQ(run(5, {I(1)}).integer, 0) << "FreeMOD finds no module";
  EXPECT_EQ(run(4).integer, 1) << "StopMOD with music on";

  // With music off the natives refuse before they change anything, which the configuration check
  // at the end confirms.
  sound_->flags |= devices::kSoundMusicOff;
  run(2, {v.text("theme.mod")});
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 0}})) << "music off";
  EXPECT_EQ(run(4).integer, 0);
  EXPECT_EQ(run(6, {I(10)}).integer, 0);
  EXPECT_EQ(run(12, {I(10)}).integer, 0);
  EXPECT_EQ(run(13).integer, 0) << "master volume reads 0 with music off";
  EXPECT_EQ(config_.audioMasterVolume, 255) << "and nothing changed";
}

TEST_F(SfxNativesTest, VolumesAndSettings) {
  // Native 12 sets the master volume on the primary buffer, and native 13 reads it back on the
  // script's scale.
  EXPECT_EQ(run(12, {I(255)}).integer, 1);
  int32_t primary = 0;
  sound_->primary->getVolume(&primary);
  EXPECT_EQ(primary, -6) << "255 is -6 hundredths of a decibel";
  EXPECT_EQ(run(13).integer, 255);
  // The effects volume has to reach two places: the configuration, where it is kept, and the sound
  // record.
  EXPECT_EQ(run(6, {I(90)}).integer, 1);
  EXPECT_EQ(config_.audioFXVolume, 90);
  EXPECT_EQ(sound_->masterVolume, 90u);
  EXPECT_EQ(run(28).integer, 90);
  EXPECT_EQ(run(7, {I(80)}).integer, 1);
  EXPECT_EQ(run(27).integer, 80);
  EXPECT_EQ(run(35, {I(70)}).integer, 0);
  EXPECT_EQ(run(29).integer, 70);

  EXPECT_EQ(run(32).integer, 44) << "the language starts from the configuration";
  // 0x10031 is cut to its low 16 bits, 0x31, or 49.
  EXPECT_EQ(run(33, {I(0x10031)}).integer, 0);
  EXPECT_EQ(run(32).integer, 0x31) << "16 bits";
  // Native 34 gives back the number of a language it accepts and 0 for the others, including 44,
  // the language in use at the start.
  for (int32_t lang : {7, 34}) EXPECT_EQ(run(34, {I(lang)}).integer, lang);
  for (int32_t lang : {0, 44, 49}) EXPECT_EQ(run(34, {I(lang)}).integer, 0);
  EXPECT_EQ(run(31, {I(0x55)}).integer, 0);
  EXPECT_EQ(run(30).integer, 0x55);

  // 0x1FFFF keeps its low half, 0xFFFF, which reads back as -1 when taken as a signed 16-bit
  // number.
  run(20, {I(0x1FFFF)});
  run(21);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 1}, {kScript, 77, -1}}))
      << "the panning state keeps its low 16 bits, sign-extended";

  const uint32_t music = devices::kSoundCdMusic | devices::kSoundMidiMusic | kSoundStreamMusic;
  struct Type {
    int32_t type;
    uint32_t bits;
  };
  for (Type t : {Type{1, devices::kSoundCdMusic}, Type{2, devices::kSoundMidiMusic},
                 Type{3, kSoundStreamMusic}, Type{4, 0}, Type{0, 0}}) {
    // Sets all three music bits before each call, so the check shows which ones the native clears.
    // Type 1 leaves only the CD bit, while types 0 and 4 leave none.
    sound_->flags |= music;
    EXPECT_EQ(run(36, {I(t.type)}).integer, 0);
    EXPECT_EQ(sound_->flags & music, t.bits) << "music type " << t.type;
  }
  EXPECT_EQ(run(37, {I(2), I(1)}).integer, 0);
}

TEST_F(SfxNativesTest, CdWithoutADriveAnswersZero) {
  // CD music is switched on although no drive is open, so the request gets as far as the drive and
  // fails there.
  sound_->flags |= devices::kSoundCdMusic;
  EXPECT_EQ(run(23, {I(2)}).kind, NativeCall::kNothing);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 0}}))
      << "no drive: the track cannot start";
  EXPECT_EQ(run(25).integer, 0);
  EXPECT_EQ(run(26, {I(2)}).integer, 0);
  EXPECT_EQ(run(24, {I(100)}).integer, 1);
  run(22);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 77, 1}}));
  // A notification may come when no task waits for a track; it must then answer nobody.
  SFX_OnMusicNotify();
  EXPECT_TRUE(takeTold().empty()) << "no wait is pending";
}

TEST_F(SfxNativesTest, CdWaitEndsByNotifyStopOrReplacement) {
  // A drive made of plain functions that accept every command. Each status query gets the same
  // reply, built from track 3, 20 minutes, so the tests need no disc.
  struct Drive {
    int plays = 0;
    static uint32_t Open(void*, const char*, const char*) { return 5; }
    static bool SetFormat(void*, uint32_t, uint32_t) { return true; }
    static bool Status(void*, uint32_t, uint32_t, uint32_t, uint32_t* result) {
      *result = platform::Tmsf(3, 20, 0, 0);
      return true;
    }
    static bool Play(void* c, uint32_t, const platform::CdPlayRequest&) {
      ++static_cast<Drive*>(c)->plays;
      return true;
    }
    static bool Stop(void*, uint32_t) { return true; }
    static void Close(void*, uint32_t) {}
  } drive;
  // Starts from the backend without devices and replaces only the calls used here, so every other
  // entry keeps a valid function.
  platform::MediaCommandBackend backend = platform::NoMediaCommandDevices();
  backend.open = Drive::Open;
  backend.setTimeFormat = Drive::SetFormat;
  backend.status = Drive::Status;
  backend.play = Drive::Play;
  backend.stop = Drive::Stop;
  backend.close = Drive::Close;
  backend.context = &drive;
  sound_->media.backend = backend;
  // The same handle that Drive::Open returns, as if the drive had been opened before.
  sound_->media.cdDevice = 5;
  sound_->flags |= devices::kSoundCdMusic;
  // The engine's registration has to put its handler in the sound record; the call through this
  // pointer below stands for the end of a track.
  ASSERT_EQ(sound_->musicNotification, &SFX_OnMusicNotify);

  run(23, {I(2)}, 1);
  EXPECT_TRUE(takeTold().empty()) << "the task waits for the track";
  // There is one CD wait. A second play takes it over, so the first task is answered before its
  // number is overwritten.
  run(23, {I(3)}, 2);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 1}})) << "replaced";
  sound_->musicNotification();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 2, 1}})) << "the track ended";
  run(23, {I(4)}, 3);
  // The order matters to scripts: the task that waited for the track hears of its end before the
  // one that stopped it.
  run(22, {}, 4);
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 3, 1}, {kScript, 4, 1}}))
      << "CD_Stop answers the waiting task, then itself";
  // The backend points at the local drive, so it must be detached before drive goes out of scope
  // and the fixture shuts the sound down.
  sound_->media.backend = platform::NoMediaCommandDevices();
  sound_->media.cdDevice = 0;
}

// The engine's saved state comes back in a new engine: a timed channel
// waits for its time and then tells its task, a busy loop is answered 0 at
// once, the spare and the module slots return, a CD wait that cannot start
// again is answered 0, and the current module has the music volume applied
// again.
TEST_F(SfxNativesTest, SavedChunksComeBackInANewEngine) {
  addSample(4, ToneWav(kSecond));
  // Channel 0 holds a loop and channel 1 a timed sample, because loading treats the two
  // differently.
  ASSERT_EQ(play(1, 4, -1, 10), 0) << "a loop";
  ASSERT_EQ(play(2, 4, 0, 10), 1) << "one second";
  run(2, {values_.text("theme.mod")});
  state_->currentModule = 1;
  // The spare record, the current module and the CD wait are filled in by hand, as nothing in this
  // test would bring them about by playing.
  state_->spare = SfxChannel{kScript, 9, 0, 5, 3, 0, 0, 0};
  state_->cdEngine = kScript;
  state_->cdTask = 8;
  state_->cdTrack = 2;
  takeTold();
  std::vector<uint8_t> bytes;
  foundation::ByteWriter w(bytes);
  SFX_SaveChunks(*state_, w);

  // Ends the first engine and starts another. Only the saved bytes cross over, so whatever is
  // found below must have come from them.
  stop();
  start(devices::kSoundEffectsOn);
  config_.audioModVolume = 123;
  sound_->flags |= kSoundStreamMusic;
  std::vector<std::pair<uint32_t, int32_t>> volumes;
  // The lambda captures nothing and finds the vector through the context pointer, which must be
  // set along with it.
  state_->services.setMovieVolume = [](void* context, uint32_t flags, int32_t volume) {
    static_cast<std::vector<std::pair<uint32_t, int32_t>>*>(context)->push_back({flags, volume});
  };
  state_->services.context = &volumes;

  // Drops the last letter of the final tag, so everything before it reads well and the failure
  // comes at the very end. This catches a loader that applies chunks as it goes.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
  foundation::ByteReader refused(cut);
  EXPECT_EQ(SFX_LoadChunks(*state_, refused), 0);
  EXPECT_EQ(state_->channels[1].priority, 0) << "a refused load changes nothing";
  EXPECT_EQ(state_->modules[0].name, nullptr);
  EXPECT_TRUE(takeTold().empty());

  foundation::ByteReader r(bytes);
  ASSERT_EQ(SFX_LoadChunks(*state_, r), 1) << r.failField();
  // A loop has no end time, so its task would wait for ever in the new engine; it gets 0 at once.
  // The CD wait follows, because only stream music is switched on here.
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 1, 0}, {kScript, 8, 0}}))
      << "the loop, then the CD wait without CD music";
  EXPECT_EQ(state_->channels[0].priority, 0) << "the loop is cleared";
  EXPECT_EQ(state_->channels[1].task, 2);
  EXPECT_EQ(state_->channels[1].sampleId, 4);
  EXPECT_EQ(state_->spare.task, 9);
  ASSERT_NE(state_->modules[0].name, nullptr);
  EXPECT_STREQ(state_->modules[0].name, "theme.mod");
  EXPECT_EQ(state_->modules[0].attributes, 1);
  EXPECT_EQ(state_->currentModule, 1);
  // The volume is the new configuration's 123, not one from the saved chunks, and it is applied
  // once.
  EXPECT_EQ(volumes, (std::vector<std::pair<uint32_t, int32_t>>{{kMovieMusicStream, 123}}));
  EXPECT_EQ(state_->cdTask, 0);

  // The time left is kept across the save: after 999 ms of the one second nothing is due, and the
  // 2 ms below pass the end.
  advance(999);
  update();
  EXPECT_TRUE(takeTold().empty()) << "no device channel plays it: it waits for its time";
  advance(2);
  update();
  EXPECT_EQ(takeTold(), (std::vector<Told>{{kScript, 2, 1}, {kScript, 9, 1}}))
      << "the channel's task, then the parked request";
}

TEST_F(SfxNativesTest, HostileArgumentsAreHarmless) {
  addSample(4, ToneWav(kSecond));
  // Turns the panning state on, so the extreme pan values also go through the mirroring.
  run(20, {I(1)});
  takeTold();
  const int32_t extremes[] = {INT32_MIN, -1, INT32_MAX};
  // Tries all 27 combinations. Stopping every channel after each one answers tasks that are still
  // waiting, so the loop over takeTold sees an outcome for those too.
  for (int32_t length : extremes) {
    for (int32_t rate : extremes) {
      for (int32_t other : extremes) {
        run(1, {I(4), I(length), I(rate), I(other), I(other), I(other)}, 5);
        update();
        SFX_StopAllChannels(*state_);
      }
    }
  }
  for (const Told& t : takeTold()) {
    EXPECT_TRUE(t.n == 0 || t.n == 1) << "every play is answered with 0 or 1";
  }
  // Jumps half of the clock's circle at once. No channel holds sample 4 any more, and the jump
  // must not bring one back.
  advance(foundation::kClockHalfCircle);
  update();
  EXPECT_EQ(SFX_FindSample(*state_, 4), 0) << "nothing is left waiting";
}

// A sample playing on the device while the audio thread mixes is stopped
// and freed by a script: the mixer must never read the freed bytes.
TEST_F(SfxNativesTest, StopAndFreeWhileTheMixerRuns) {
  addSample(4, ToneWav(kSecond / 2));
  addSample(-6, ToneWav(kSecond / 4));
  // Atomic because this thread clears it while the mixer thread reads it.
  std::atomic<bool> running{true};
  platform::SoundDevice* device = sound_->device.get();
  std::thread mixer([&] {
    // Room for 256 frames of two 16-bit channels, the size of each mix call.
    std::vector<int16_t> out(2 * 256);
    while (running.load()) device->mix(out.data(), 256);
  });
  // Many short rounds, since a clash between the two threads depends on timing and a single pass
  // could miss it.
  for (int round = 0; round < 200; ++round) {
    // Sample 4 is started twice, once as a loop, and -6 is a speech sample that is freed when it
    // ends. Two channels therefore share one buffer of data while the mixer reads it.
    run(1, {I(4), I(-1), I(0), I(200), I(10), I(64)}, 1);
    run(1, {I(-6), I(0), I(0), I(200), I(10), I(64)}, 2);
    run(1, {I(4), I(0), I(0), I(200), I(10), I(64)}, 3);
    std::this_thread::yield();
    // Odd rounds stop sample 4 before freeing it, while even rounds free it as it plays, so the
    // free itself has to detach the channels.
    if (round % 2) {
      run(9, {I(4)});
      run(11, {I(4)});
      run(11, {I(-6)});
    } else {
      run(11, {I(4)});
      run(9, {I(-6)});
    }
    // Longer than the 500 ms of sample 4 and the 250 ms of -6, so update also ends whatever timed
    // channels remain.
    advance(600);
    update();
    SFX_StopAllChannels(*state_);
  }
  // The flag must be cleared before join, or the join would not return. Both come before the
  // fixture tears down the device that the thread uses.
  running.store(false);
  mixer.join();
  for (int32_t c = 0; c < kSfxChannels; ++c) {
    EXPECT_EQ(state_->channels[c].priority, 0) << "channel " << c;
  }
}

// The engine in a machine's table: a script's task waits in SFX_PlaySample
// until its sample ends and then goes on with the answer.
class SfxMachineTest : public SfxFixture {
 protected:
  // Replaces the fixture's setup, because the sound engine has to be registered in a real machine.
  // The caller's engine is registered first and gets row 2, so the sound engine follows in row 3.
  void SetUp() override {
    vm_ = script::CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    script::EngineEntry caller{};
    // Receives the result of a finished script function and stores it with its cookie, which tells
    // the tests which call it belongs to.
    caller.intResult = [](void* context, int32_t cookie, int32_t n) {
      static_cast<SfxMachineTest*>(context)->results_.push_back({cookie, n});
    };
    caller.context = this;
    callerRow_ = script::RegisterEngine(vm_, caller);
    ASSERT_EQ(callerRow_, 2);
    config_.clock.realClock = 1000;
    devices::SoundSettings settings;
    sound_ = devices::SoundInit(devices::kSoundEffectsOn, settings, devices::HeadlessSoundHost());
    ASSERT_NE(sound_, nullptr);
    SfxSetup setup;
    setup.config = &config_;
    setup.sound = sound_;
    setup.files = files_.access();
    setup.vm = vm_;
    state_ = SFX_Register(setup);
    ASSERT_NE(state_, nullptr);
    EXPECT_EQ(state_->engineIndex, 3) << "the next free row of this machine";
  }
  void TearDown() override {
    // The engine's state points at the machine, so the fixture must take the engine down before
    // the machine is freed.
    SfxFixture::TearDown();
    script::FreeScriptVM(vm_);
  }

  // Assembles, parses and installs a script, and returns false at the first step that fails, so
  // that the caller's ASSERT_TRUE ends the test there.
  bool load(const std::string& source) {
    q7asm::AsmOutput out = q7asm::Assemble(source);
    EXPECT_TRUE(out.ok) << out.error;
    if (!out.ok) return false;
    script::ImageResult parsed = script::ParseScriptImage(out.image);
    EXPECT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
    if (parsed.status != script::ImageStatus::kOk) return false;
    return script::InstallScriptImage(vm_, std::move(parsed.image), "sfxtest") == 1;
  }
  // Starts a script function whose result goes to the caller's row. If it finishes without
  // waiting, the result is in results_ when this returns.
  void call(const char* function, int32_t cookie) {
    script::CallScriptFunction(vm_, callerRow_, 0, cookie, function, script::kResultInt, {});
  }

  struct Result {
    int32_t cookie, n;
    bool operator==(const Result&) const = default;
  };
  script::ScriptVM* vm_ = nullptr;
  int32_t callerRow_ = 0;
  std::vector<Result> results_;
};

TEST_F(SfxMachineTest, TaskWaitsForItsSampleAndIsToldOne) {
  // Half a second long, so the 501 ms below pass its end.
  files_.files["S\\004.wav"] = ToneWav(kSecond / 2);
  // Arguments are pushed last first: the first lies nearest the count.
  ASSERT_TRUE(load(R"(
    end
.func Play
    room 8
    pushi 64
    pushi 10
    pushi 200
    push0
    push0
    pushi 4
    pushi 6
    native SFX_PlaySample
    push1
    add
    ret
.func Language
    room 4
    push0
    native SFX_GetLanguage
    ret
.func Missing
    room 8
    pushi 5
    push1
    native SFX_PlaySample
    ret
)"));
  config_.language = 0;
  call("Play", 10);
  EXPECT_TRUE(results_.empty()) << "the task waits while its sample plays";
  ASSERT_EQ(SFX_FindSample(*state_, 4), 1);
  // A second task runs to its end while the first one still waits, which shows that a waiting
  // native holds up its own task and not the machine.
  call("Language", 11);
  EXPECT_EQ(results_, (std::vector<Result>{{11, state_->language}})) << "answered now";
  call("Missing", 12);
  EXPECT_EQ(results_.back(), (Result{12, 0})) << "a sample that cannot load answers 0";

  // update tells the waiting task its answer, and RunAllTasks lets the script go on from there.
  // The script adds 1 to the answer, so a final 2 proves that it resumed with a 1 and ran on to
  // its return.
  advance(501);
  update();
  script::RunAllTasks(vm_);
  EXPECT_EQ(results_.back(), (Result{10, 2})) << "SFX_PlaySample gave 1 when the sample ended";
}

TEST_F(SfxMachineTest, TextByIdInTheConfiguredLanguage) {
  config_.language = 44;
  // The same id is stored under two languages, so the text returned shows which one was looked up.
  ASSERT_TRUE(script::MergeTexts(vm_->heap, vm_->text, 44, 0, {{5, "Shields down"}}));
  ASSERT_TRUE(script::MergeTexts(vm_->heap, vm_->text, 49, 0, {{5, "Schilde unten"}}));
  EXPECT_STREQ(TextByID(*state_, 5), "Shields down");
  EXPECT_STREQ(TextByID(*state_, 6), "=TextIDNotFound=");
  // The language is taken from the configuration on every lookup, so a change counts from the next
  // call without loading the texts again.
  config_.language = 49;
  EXPECT_STREQ(TextByID(*state_, 5), "Schilde unten");
  state_->vm = nullptr;
  EXPECT_STREQ(TextByID(*state_, 5), "=TextIDNotFound=") << "no machine, no texts";
  // Puts the machine back so that the teardown finds the engine as it was set up.
  state_->vm = vm_;
}

}  // namespace
}  // namespace shell
