#pragma once
// Sound samples: the readers of RIFF WAVE, Creative Voice (VOC), IFF 8SVX
// and headerless raw files into `SampleData` (format facts and the bytes in
// the device's form), and the `Sample` handle the sound engine keeps.
//
// Readers trust nothing in a file. Every failure returns nullptr and sets
// the program-wide error word (SampleError): 1 format, 2 cannot open,
// 3 truncated or read failure, 4 out of memory. WAVE data longer than
// 512 KiB is streamed: one block of at most kStreamBlockBytes is in memory
// at a time, and the next block is read from the file again by name. A
// WAVE file is read by ranges, never whole, so that a long stream costs
// one block of memory and one block of reading per block played.
//
// WAVE data of 24 or 32 bits a sample is played as 16-bit (its top two
// bytes), and its rate is kept whole up to what the device can play
// (platform::kFrequencyMax), since any other reading of it sounds wrong.
//
// Records and data blocks are counted allocations; a `SampleData` owns its
// block unless kSampleNotOwned is set.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devices {

struct SoundState;

// Sample file types.
inline constexpr int kSampleWave = 128;
inline constexpr int kSampleVoc = 129;
inline constexpr int kSample8svx = 130;
inline constexpr int kSampleRaw = 131;

// SampleData flags.
inline constexpr uint16_t kSampleLoopFromFile = 0x1;
inline constexpr uint16_t kSampleSigned8 = 0x2;  // converted to unsigned on load; stays set
inline constexpr uint16_t kSample16Bit = 0x4;
inline constexpr uint16_t kSampleNotOwned = 0x80;
inline constexpr uint16_t kSampleStreamed = 0x100;
inline constexpr uint16_t kSample3D = 0x200;

// Sample flags (besides bit 0, copied from the SampleData).
inline constexpr uint32_t kSampleHasData = 0x8;
inline constexpr uint32_t kSampleIsStreamed = 0x10;
inline constexpr uint32_t kLoadAs3D = 0x20;  // load flag: make a 3D sample

inline constexpr uint32_t kStreamBlockBytes = 0x80000;
inline constexpr uint32_t kDefaultRawRate = 8363;

// Error word values.
enum SampleErrorCode : int {
  kSampleOk = 0,
  kSampleErrorFormat = 1,
  kSampleErrorOpen = 2,
  kSampleErrorRead = 3,
  kSampleErrorMemory = 4,
};

struct SampleData {
  uint16_t flags;
  uint8_t defaultVolume;  // 64 for every file read
  uint32_t sizeInMemory;  // bytes in `data`
  uint32_t loopStart;     // both equal sizeInMemory unless kSampleLoopFromFile
  uint32_t loopEnd;
  uint8_t* data;          // nullptr when sizeInMemory is 0
  uint32_t rate;          // Hz
  uint32_t totalSize;     // bytes of all the sample data in the device's form
  uint32_t remaining;     // streamed: such bytes after the block in memory
  uint32_t blockSize;     // streamed: size of the block in memory
  uint64_t filePosition;  // streamed: where the next block starts in the file
  uint32_t ready;         // 1 once the data is in the device's form
  // Bytes a sample takes in the file when the file's data is converted to
  // 16 bits on reading (3 or 4); 0 when the bytes are played as they are.
  uint8_t fileSampleBytes;
};

struct Sample {
  uint8_t* data;       // the SampleData's current block
  uint32_t dataSize;   // bytes of the block in memory
  uint32_t frequency;  // Hz; 1024 when the file gives 0
  uint16_t volume;     // 255
  uint16_t bytesPerSample;
  uint32_t flags;
  uint32_t totalLength;  // bytes of all the data
  SampleData* sampleData;
};

// The error word of the last failing reader, and its reset for tests.
int SampleError();
void ResetSampleError();

// Converts signed 8-bit data to the device's unsigned form (once per block)
// and marks the data ready.
void SampleFixSign(SampleData& data);
void SampleClearReady(SampleData& data);

// Readers over a whole file held in memory. `flags` are SampleData flags
// to start from (kSample3D for a 3D sample).
SampleData* ReadWAV(std::span<const uint8_t> file, uint16_t flags);
SampleData* ReadVOC(std::span<const uint8_t> file, uint16_t flags);
SampleData* Read8SVX(std::span<const uint8_t> file, uint16_t flags);
// The first `count` bytes of `bytes` as 8-bit data at 8363 Hz.
SampleData* ReadRawSample(std::span<const uint8_t> bytes, uint32_t count, uint16_t flags);
// By type; raw files are signed 8-bit. nullptr (without an error word)
// for an unknown type.
SampleData* ReadSampleFile(std::span<const uint8_t> file, int type, uint16_t flags);
// Replaces the block of a streamed sample with the next one from `file`
// (the same file again); 1, or 0 when not streamed, exhausted or failing.
int StreamReadBlock(std::span<const uint8_t> file, SampleData& data);

// Frees the record and its block (unless not owned). nullptr is fine. A
// channel still naming the record must be released first; FreeSample does.
void FreeSampleData(SampleData* data);

// How sample files are reached by name; the file layer supplies it, tests
// a map. A file is opened for one read of a sample or of one streamed
// block, and read by ranges.
struct SampleFiles {
  // Opens `name` for reading: a handle, or nullptr when it cannot be opened.
  void* (*open)(void* context, const std::string& name);
  // The open file's size in bytes; negative when it cannot be told.
  int64_t (*size)(void* context, void* file);
  // Reads up to `count` bytes at byte `offset` into `out`; the bytes read.
  size_t (*read)(void* context, void* file, uint64_t offset, uint8_t* out, size_t count);
  void (*close)(void* context, void* file);
  void* context;
};

// Opens `name` and reads it as `type`; kLoadAs3D in `loadFlags` makes a 3D
// sample.
SampleData* OpenSampleFile(const SampleFiles& files, uint32_t loadFlags, const std::string& name,
                           int type);

// Loads a sample by name: a name that opens as given takes its type from
// its last four characters (".wav", ".iff", ".voc", compared exactly);
// otherwise ".wav", ".iff" and ".voc" are appended in turn and the first
// name that opens decides. nullptr unless sound effects are on and not
// switched off in `sound`.
Sample* LoadSample(const SoundState* sound, const SampleFiles& files, const std::string& name,
                   uint32_t loadFlags);

// Reads the next block of a streamed sample (reopening `name`, or `name`
// with ".wav"); 1 on success.
int SampleReadNextBlock(const SoundState* sound, const SampleFiles& files, const std::string& name,
                        Sample& sample);

// Frees a sample. Channels of `sound` still holding its data are stopped
// and released first, so no channel outlives the data it names.
void FreeSample(SoundState* sound, Sample* sample);

void SampleSetVolume(Sample& sample, uint16_t volume);

// SoundPlaySample only while sound effects are on and not switched off;
// kNoChannel otherwise.
uint32_t SamplePlay(SoundState* sound, const Sample* sample, uint32_t channel, uint32_t volume,
                    int32_t loop, uint32_t frequency, uint32_t pan);
// Stops a channel's buffer (and with `release` frees the channel) unless
// sound effects are switched off.
void SampleStop(SoundState* sound, uint32_t channel, bool release);

// A RIFF "DSMF" music module: the "SONG" chunk kept verbatim (192 bytes:
// song name of 28, version, flags, a 32-bit pad, order count, instrument
// count at byte 38, pattern count at byte 40, channel count, global and
// master volume, initial speed and tempo, a 16-byte channel map, 128
// orders), then one SampleData per "INST" chunk and one block per "PATT"
// chunk, in file order, no more than the song's counts allow.
struct DsmfModule {
  uint8_t song[192];
  SampleData** instruments;  // instrumentCount slots, unfilled ones nullptr
  uint32_t instrumentCount;
  uint8_t** patterns;      // patternCount slots
  uint32_t* patternSizes;  // bytes of each pattern block
  uint32_t patternCount;
};
inline constexpr size_t kDsmfSongBytes = 192;
inline constexpr size_t kStoredSampleDataBytes = 72;

// The stored form of a SampleData inside a module (little-endian, 32-bit
// alignment, the data pointer meaningless): flags u16 @0, default volume
// u8 @2, size in memory @4, loop words @8 and @12, data pointer @16, rate
// u16 @20, total size @24, remaining @28, block size @32, file position
// @36, ready @40, zeros to 72.
DsmfModule* ReadDSMF(std::span<const uint8_t> file);
DsmfModule* OpenDsmfFile(const SampleFiles& files, const std::string& name);
void FreeDSMF(DsmfModule* module);

}  // namespace devices
