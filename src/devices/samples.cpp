#include "devices/samples.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

#include "devices/sound.h"
#include "foundation/byte_reader.h"
#include "foundation/memory.h"

namespace devices {

using foundation::ByteReader;

namespace {

// The one program-wide error word of the sample readers.
int g_sampleError = kSampleOk;

// Allocation tag of sound records and blocks.
constexpr uint32_t kSoundMemory =
    foundation::MemCategory(static_cast<uint32_t>(foundation::MemStat::Sfx0));

std::nullptr_t Fail(int code) {
  g_sampleError = code;
  return nullptr;
}

SampleData* NewSampleData(uint16_t flags) {
  void* p = foundation::MemAlloc(sizeof(SampleData), foundation::kMemClear | kSoundMemory);
  if (!p) return Fail(kSampleErrorMemory);
  auto* d = new (p) SampleData{};
  d->flags = flags;
  d->defaultVolume = 64;
  return d;
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool EffectsAvailable(const SoundState* sound) {
  return sound && (sound->flags & kSoundEffectsOn) && !(sound->flags & kSoundEffectsOff);
}

}  // namespace

int SampleError() { return g_sampleError; }
void ResetSampleError() { g_sampleError = kSampleOk; }

void SampleFixSign(SampleData& data) {
  if ((data.flags & kSampleSigned8) && data.data) {
    for (uint32_t i = 0; i < data.sizeInMemory; ++i) data.data[i] ^= 0x80;
  }
  data.ready = 1;
}

void SampleClearReady(SampleData& data) { data.ready = 0; }

void FreeSampleData(SampleData* data) {
  if (!data) return;
  if (!(data->flags & kSampleNotOwned)) foundation::MemFree(data->data);
  data->~SampleData();
  foundation::MemFree(data);
}

namespace {

// An open sample file, read by ranges.
struct Source {
  const SampleFiles& files;
  void* file;
  uint64_t size;

  // Reads exactly `count` bytes at `offset`; false when the file has fewer
  // (it may have shrunk since its size was taken) or the read fails.
  bool read(uint64_t offset, uint8_t* out, size_t count) const {
    if (offset > size || count > size - offset) return false;
    return count == 0 || files.read(files.context, file, offset, out, count) == count;
  }
};

// A byte span as an open sample file, for the readers over memory.
int64_t SpanSize(void*, void* file) {
  return static_cast<int64_t>(static_cast<const std::span<const uint8_t>*>(file)->size());
}
size_t SpanRead(void*, void* file, uint64_t offset, uint8_t* out, size_t count) {
  const auto& bytes = *static_cast<const std::span<const uint8_t>*>(file);
  if (offset >= bytes.size()) return 0;
  size_t n = std::min<uint64_t>(count, bytes.size() - offset);
  std::memcpy(out, bytes.data() + offset, n);
  return n;
}
const SampleFiles kSpanFiles{nullptr, SpanSize, SpanRead, nullptr, nullptr};

Source SpanSource(const std::span<const uint8_t>& bytes) {
  return Source{kSpanFiles, const_cast<std::span<const uint8_t>*>(&bytes), bytes.size()};
}

// Reads the block of `count` bytes in the device's form that starts at the
// data's file position into a new block of `d`, and moves the position past
// it. Data of more than 16 bits a sample keeps its top two bytes, read a
// stretch at a time so that only the block itself is held.
bool ReadBlockAt(const Source& src, SampleData& d, uint32_t count) {
  d.sizeInMemory = d.loopStart = d.loopEnd = count;
  d.data = nullptr;
  if (count == 0) return true;
  auto fail = [&](uint8_t* block, int code) {
    foundation::MemFree(block);
    d.sizeInMemory = d.loopStart = d.loopEnd = 0;
    g_sampleError = code;
    return false;
  };
  const uint32_t width = d.fileSampleBytes;
  const uint64_t fileBytes = width == 0 ? count : uint64_t{count} / 2 * width;
  if (d.filePosition > src.size || fileBytes > src.size - d.filePosition) {
    return fail(nullptr, kSampleErrorRead);
  }
  auto* block = static_cast<uint8_t*>(foundation::MemAlloc(count, kSoundMemory));
  if (!block) return fail(nullptr, kSampleErrorMemory);
  if (width == 0) {
    if (!src.read(d.filePosition, block, count)) return fail(block, kSampleErrorRead);
    d.filePosition += count;
  } else {
    uint8_t stretch[3 * 4 * 1024];  // whole samples of 3 and of 4 bytes
    const uint32_t perStretch = sizeof stretch / width;
    const uint32_t samples = count / 2;
    for (uint32_t done = 0; done < samples;) {
      const uint32_t n = std::min(perStretch, samples - done);
      if (!src.read(d.filePosition, stretch, size_t{n} * width)) return fail(block, kSampleErrorRead);
      for (uint32_t i = 0; i < n; ++i) {
        block[2 * (done + i)] = stretch[i * width + width - 2];
        block[2 * (done + i) + 1] = stretch[i * width + width - 1];
      }
      d.filePosition += uint64_t{n} * width;
      done += n;
    }
  }
  d.data = block;
  return true;
}

// Copies `count` bytes from the reader into a new block of `d`.
bool ReadBlock(ByteReader& in, SampleData& d, uint32_t count) {
  std::span<const uint8_t> bytes = in.take(std::min<size_t>(in.remaining(), count));
  d.filePosition = 0;
  bool read = ReadBlockAt(SpanSource(bytes), d, count);
  d.filePosition = 0;
  return read;
}

// RIFF WAVE, little-endian:
//   0  "RIFF"  u32 size (of what follows)  "WAVE"
//  12  "fmt "  u32 fmt size (16 or more)
//  20  u16 format tag (1 = PCM)  u16 channels  u32 rate  u32 byte rate
//      u16 block alignment  u16 bits per sample  [fmt extension bytes]
//      then chunks (tag, u32 size, data, a pad byte after odd sizes)
//      until "data".
// Mono PCM of 8, 16, 24 or 32 bits a sample at a rate the device can play;
// anything else is refused rather than played as noise.
SampleData* ReadWav(const Source& src, uint16_t flags) {
  uint8_t head[36];
  if (src.size < sizeof head || !src.read(0, head, sizeof head)) return Fail(kSampleErrorRead);
  ByteReader in(head);
  bool tags = in.tag("RIFF");
  uint32_t riffSize = in.le32();
  tags = tags && in.tag("WAVE") && in.tag("fmt ");
  uint32_t fmtSize = in.le32();
  uint16_t formatTag = in.le16();
  uint16_t channels = in.le16();
  uint32_t rate = in.le32();
  in.le32();  // byte rate
  in.le16();  // block alignment
  uint16_t bits = in.le16();
  if (!tags || formatTag != 1 || channels != 1 || uint64_t{riffSize} + 8 > src.size ||
      fmtSize < 16 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      rate > platform::kFrequencyMax) {
    return Fail(kSampleErrorFormat);
  }
  // The fmt chunk may carry extension bytes (the common 18-byte form).
  uint64_t pos = 20 + uint64_t{fmtSize} + (fmtSize & 1);
  if (pos > src.size) return Fail(kSampleErrorFormat);

  uint32_t dataSize = 0;
  for (;;) {
    uint8_t chunk[8];
    if (src.size - pos < sizeof chunk) return Fail(kSampleErrorFormat);
    if (!src.read(pos, chunk, sizeof chunk)) return Fail(kSampleErrorRead);
    pos += sizeof chunk;
    ByteReader header(chunk);
    header.skip(4);
    uint32_t size = header.le32();
    if (std::memcmp(chunk, "data", 4) == 0) {
      dataSize = size;
      break;
    }
    uint64_t skip = uint64_t{size} + (size & 1);
    if (skip > src.size - pos) return Fail(kSampleErrorFormat);
    pos += skip;
  }
  if (dataSize > src.size - pos) return Fail(kSampleErrorRead);

  SampleData* d = NewSampleData(bits >= 16 ? static_cast<uint16_t>(flags | kSample16Bit) : flags);
  if (!d) return nullptr;
  // Sizes count the data in the device's form; a sample cut off at the end
  // of wider data is dropped.
  uint32_t played = dataSize;
  if (bits > 16) {
    d->fileSampleBytes = static_cast<uint8_t>(bits / 8);
    played = dataSize / d->fileSampleBytes * 2;
  }
  d->totalSize = d->remaining = played;
  uint32_t block = std::min(played, kStreamBlockBytes);
  if (played > kStreamBlockBytes) {
    d->flags |= kSampleStreamed;
    d->blockSize = kStreamBlockBytes;
  }
  d->remaining = played - block;
  d->rate = rate;
  d->filePosition = pos;
  if (!ReadBlockAt(src, *d, block)) {
    FreeSampleData(d);
    return nullptr;
  }
  if (!(d->flags & kSampleStreamed)) d->filePosition = 0;
  SampleFixSign(*d);
  return d;
}

int StreamReadBlock(const Source& src, SampleData& d) {
  if (!(d.flags & kSampleStreamed) || d.remaining == 0) return 0;
  uint32_t block = std::min(d.remaining, d.blockSize);
  d.blockSize = block;
  d.remaining -= block;
  if (!(d.flags & kSampleNotOwned)) foundation::MemFree(d.data);
  d.data = nullptr;
  // The new block is owned whatever the old one was.
  d.flags &= static_cast<uint16_t>(~kSampleNotOwned);
  if (!ReadBlockAt(src, d, block)) return 0;
  SampleFixSign(d);
  return 1;
}

}  // namespace

// A raw sample: `count` bytes of 8-bit data at 8363 Hz.
SampleData* ReadRawSample(std::span<const uint8_t> bytes, uint32_t count, uint16_t flags) {
  SampleData* d = NewSampleData(flags);
  if (!d) return nullptr;
  d->rate = kDefaultRawRate;
  ByteReader in(bytes);
  if (!ReadBlock(in, *d, count)) {
    FreeSampleData(d);
    return nullptr;
  }
  SampleFixSign(*d);
  return d;
}

SampleData* ReadWAV(std::span<const uint8_t> file, uint16_t flags) {
  return ReadWav(SpanSource(file), flags);
}

int StreamReadBlock(std::span<const uint8_t> file, SampleData& d) {
  return StreamReadBlock(SpanSource(file), d);
}

// Creative Voice, little-endian:
//   0  "Creative Voice File" 0x1A   20  u16 offset of the first block
//  22  u16 version  24  u16 check
//  blocks: u8 type, u24 size, then `size` bytes:
//    1  sound data: u8 time constant, u8 packing (0 = unsigned 8-bit PCM),
//       then size - 2 sample bytes; rate = 1000000 / (256 - time constant)
//    8  extended: u16 time constant, u8 packing, u8 mode (0 = mono)
//    other types are skipped.
SampleData* ReadVOC(std::span<const uint8_t> file, uint16_t flags) {
  static constexpr char kMagic[] = "Creative Voice File\x1A";
  ByteReader in(file);
  if (in.remaining() < 26) return Fail(kSampleErrorRead);
  if (std::memcmp(in.take(20).data(), kMagic, 20) != 0) return Fail(kSampleErrorFormat);
  uint16_t firstBlock = in.le16();
  in.skip(4);
  // The first block cannot start inside the header.
  if (firstBlock < 26) return Fail(kSampleErrorFormat);
  if (!in.skip(firstBlock - 26u)) return Fail(kSampleErrorRead);
  for (;;) {
    if (in.remaining() < 4) return Fail(kSampleErrorRead);
    uint8_t type = in.u8();
    uint32_t size = in.u8();
    size |= uint32_t{in.u8()} << 8;
    size |= uint32_t{in.u8()} << 16;
    if (type == 1) {
      if (size < 2) return Fail(kSampleErrorFormat);
      if (in.remaining() < 2) return Fail(kSampleErrorRead);
      uint8_t timeConstant = in.u8();
      uint8_t packing = in.u8();
      if (packing != 0) return Fail(kSampleErrorFormat);
      SampleData* d = ReadRawSample(file.subspan(in.offset()), size - 2, flags);
      if (!d) return nullptr;
      d->rate = static_cast<uint16_t>(1000000 / (256 - timeConstant));
      return d;
    }
    if (type == 8) {
      if (in.remaining() < 4) return Fail(kSampleErrorRead);
      in.skip(3);
      if (in.u8() != 0) return Fail(kSampleErrorFormat);
      continue;
    }
    if (!in.skip(size)) return Fail(kSampleErrorRead);
  }
}

// IFF 8SVX, big-endian:
//   0  "FORM"  u32 size  "8SVX"
//  chunks inside the FORM, each tag, u32 size, data padded to even:
//   "VHDR" (20 bytes): u32 one-shot, u32 repeat, u32 per-cycle samples,
//          u16 rate, u8 octaves, u8 compression (0 only), u32 volume
//   "CHAN" (4 bytes): one channel bit of the lowest four
//   "BODY": signed 8-bit samples; ends the reader
SampleData* Read8SVX(std::span<const uint8_t> file, uint16_t flags) {
  ByteReader in(file);
  if (in.remaining() < 12) return Fail(kSampleErrorRead);
  bool tags = in.tag("FORM");
  uint32_t formSize = in.be32();
  tags = tags && in.tag("8SVX");
  if (!tags) return Fail(kSampleErrorFormat);
  uint64_t formEnd = uint64_t{formSize} + 8;
  uint32_t rate = kDefaultRawRate;
  while (in.offset() < formEnd) {
    if (in.remaining() < 8) return Fail(kSampleErrorRead);
    std::span<const uint8_t> tag = in.take(4);
    uint32_t size = in.be32();
    uint64_t padded = uint64_t{size} + (size & 1);
    auto is = [&](const char* t) { return std::memcmp(tag.data(), t, 4) == 0; };
    if (is("VHDR")) {
      if (size != 20) return Fail(kSampleErrorFormat);
      if (in.remaining() < 20) return Fail(kSampleErrorRead);
      in.skip(12);
      rate = in.be16();
      in.u8();
      uint8_t compression = in.u8();
      in.skip(4);
      if (compression != 0) return Fail(kSampleErrorFormat);
    } else if (is("CHAN")) {
      if (size != 4) return Fail(kSampleErrorFormat);
      if (in.remaining() < 4) return Fail(kSampleErrorRead);
      if (std::popcount(in.be32() & 0xFu) != 1) return Fail(kSampleErrorFormat);
    } else if (is("BODY")) {
      // The pad byte of an odd body is read with it; a file that ends
      // without the pad keeps the odd size.
      uint32_t count = padded <= in.remaining() ? static_cast<uint32_t>(padded) : size;
      SampleData* d = ReadRawSample(file.subspan(in.offset()), count,
                                    static_cast<uint16_t>(flags | kSampleSigned8));
      if (!d) return nullptr;
      d->rate = static_cast<uint16_t>(rate);
      return d;
    } else {
      if (padded > in.remaining()) return Fail(kSampleErrorRead);
      in.skip(static_cast<size_t>(padded));
    }
  }
  return Fail(kSampleErrorFormat);
}

SampleData* ReadSampleFile(std::span<const uint8_t> file, int type, uint16_t flags) {
  switch (type) {
    case kSampleWave:
      return ReadWAV(file, flags);
    case kSampleVoc:
      return ReadVOC(file, flags);
    case kSample8svx:
      return Read8SVX(file, flags);
    case kSampleRaw:
      if (file.size() > UINT32_MAX) return Fail(kSampleErrorFormat);
      return ReadRawSample(file, static_cast<uint32_t>(file.size()),
                           static_cast<uint16_t>(flags | kSampleSigned8));
    default:
      return nullptr;
  }
}

namespace {

uint16_t ReaderFlags(uint32_t loadFlags) { return (loadFlags & kLoadAs3D) ? kSample3D : 0; }

// An open file of `files`, closed when it goes.
class OpenFile {
 public:
  OpenFile(const SampleFiles& files, const std::string& name)
      : files_(files), file_(files.open(files.context, name)) {}
  ~OpenFile() {
    if (file_) files_.close(files_.context, file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The file as a source; false (error 3) when its size cannot be told.
  bool source(std::optional<Source>& out) const {
    int64_t size = files_.size(files_.context, file_);
    if (size < 0) {
      g_sampleError = kSampleErrorRead;
      return false;
    }
    out.emplace(Source{files_, file_, static_cast<uint64_t>(size)});
    return true;
  }

 private:
  const SampleFiles& files_;
  void* file_;
};

// The whole file in memory, for the formats that are never streamed.
bool ReadWhole(const Source& src, std::vector<uint8_t>& out) {
  if (src.size > UINT32_MAX) {
    g_sampleError = kSampleErrorFormat;
    return false;
  }
  out.resize(static_cast<size_t>(src.size));
  if (!src.read(0, out.data(), out.size())) {
    g_sampleError = kSampleErrorRead;
    return false;
  }
  return true;
}

SampleData* ReadOpenFile(const OpenFile& file, int type, uint16_t flags) {
  std::optional<Source> src;
  if (!file.source(src)) return nullptr;
  if (type == kSampleWave) return ReadWav(*src, flags);
  std::vector<uint8_t> bytes;
  if (!ReadWhole(*src, bytes)) return nullptr;
  return ReadSampleFile(bytes, type, flags);
}

}  // namespace

SampleData* OpenSampleFile(const SampleFiles& files, uint32_t loadFlags, const std::string& name,
                           int type) {
  OpenFile file(files, name);
  if (!file.isOpen()) return Fail(kSampleErrorOpen);
  return ReadOpenFile(file, type, ReaderFlags(loadFlags));
}

Sample* LoadSample(const SoundState* sound, const SampleFiles& files, const std::string& name,
                   uint32_t loadFlags) {
  if (!EffectsAvailable(sound)) return nullptr;
  std::optional<OpenFile> file;
  file.emplace(files, name);
  int type = 0;
  if (file->isOpen()) {
    if (EndsWith(name, ".wav")) {
      type = kSampleWave;
    } else if (EndsWith(name, ".iff")) {
      type = kSample8svx;
    } else if (EndsWith(name, ".voc")) {
      type = kSampleVoc;
    } else {
      return Fail(kSampleErrorFormat);
    }
  } else {
    static constexpr struct {
      const char* suffix;
      int type;
    } kTries[] = {{".wav", kSampleWave}, {".iff", kSample8svx}, {".voc", kSampleVoc}};
    for (const auto& t : kTries) {
      file.emplace(files, name + t.suffix);
      if (file->isOpen()) {
        type = t.type;
        break;
      }
    }
    if (!file->isOpen()) return Fail(kSampleErrorOpen);
  }
  SampleData* d = ReadOpenFile(*file, type, ReaderFlags(loadFlags));
  file.reset();
  if (!d) return nullptr;
  void* p = foundation::MemAlloc(sizeof(Sample), foundation::kMemClear | kSoundMemory);
  if (!p) {
    FreeSampleData(d);
    return Fail(kSampleErrorMemory);
  }
  auto* s = new (p) Sample{};
  bool streamed = d->flags & kSampleStreamed;
  s->data = d->data;
  s->dataSize = d->sizeInMemory;
  s->frequency = d->rate ? d->rate : 1024;
  s->volume = 255;
  s->bytesPerSample = (d->flags & kSample16Bit) ? 2 : 1;
  s->flags = (d->flags & 1u) | loadFlags | kSampleHasData | (streamed ? kSampleIsStreamed : 0);
  s->totalLength = streamed ? d->totalSize : d->sizeInMemory;
  s->sampleData = d;
  return s;
}

int SampleReadNextBlock(const SoundState* sound, const SampleFiles& files, const std::string& name,
                        Sample& sample) {
  if (!EffectsAvailable(sound) || !(sample.flags & kSampleIsStreamed) || !sample.sampleData ||
      sample.sampleData->remaining == 0) {
    return 0;
  }
  std::optional<OpenFile> file;
  file.emplace(files, name);
  if (!file->isOpen()) file.emplace(files, name + ".wav");
  if (!file->isOpen()) {
    g_sampleError = kSampleErrorOpen;
    return 0;
  }
  std::optional<Source> src;
  if (!file->source(src) || !StreamReadBlock(*src, *sample.sampleData)) return 0;
  // The old block is gone: the handle names the new one.
  sample.data = sample.sampleData->data;
  sample.dataSize = sample.sampleData->blockSize;
  return 1;
}

void FreeSample(SoundState* sound, Sample* sample) {
  if (!sample) return;
  if (sample->flags & kSampleHasData) {
    if (sound && sample->sampleData) SoundReleaseChannelsOf(sound, sample->sampleData);
    FreeSampleData(sample->sampleData);
  } else if (sample->dataSize > 0) {
    foundation::MemFree(sample->data);
  }
  sample->~Sample();
  foundation::MemFree(sample);
}

void SampleSetVolume(Sample& sample, uint16_t volume) { sample.volume = volume; }

uint32_t SamplePlay(SoundState* sound, const Sample* sample, uint32_t channel, uint32_t volume,
                    int32_t loop, uint32_t frequency, uint32_t pan) {
  if (!EffectsAvailable(sound)) return kNoChannel;
  return SoundPlaySample(sound, volume, sample, channel, loop, frequency, pan);
}

void SampleStop(SoundState* sound, uint32_t channel, bool release) {
  if (!sound || (sound->flags & kSoundEffectsOff)) return;
  if (release) {
    SoundStopChannel(sound, channel);
  } else {
    ChannelStop(sound, channel);
  }
}

DsmfModule* OpenDsmfFile(const SampleFiles& files, const std::string& name) {
  OpenFile file(files, name);
  if (!file.isOpen()) return Fail(kSampleErrorOpen);
  std::optional<Source> src;
  std::vector<uint8_t> bytes;
  if (!file.source(src) || !ReadWhole(*src, bytes)) return nullptr;
  return ReadDSMF(bytes);
}

void FreeDSMF(DsmfModule* module) {
  if (!module) return;
  for (uint32_t i = 0; module->instruments && i < module->instrumentCount; ++i) {
    FreeSampleData(module->instruments[i]);
  }
  for (uint32_t i = 0; module->patterns && i < module->patternCount; ++i) {
    foundation::MemFree(module->patterns[i]);
  }
  foundation::MemFree(module->instruments);
  foundation::MemFree(module->patterns);
  foundation::MemFree(module->patternSizes);
  module->~DsmfModule();
  foundation::MemFree(module);
}

namespace {

// One stored SampleData record and the data after it.
SampleData* ReadStoredSample(ByteReader& in) {
  if (in.remaining() < kStoredSampleDataBytes) return Fail(kSampleErrorRead);
  uint16_t flags = in.le16();
  uint8_t volume = in.u8();
  in.u8();
  uint32_t size = in.le32();
  uint32_t loopStart = in.le32();
  uint32_t loopEnd = in.le32();
  in.le32();  // the data pointer of the program that wrote it
  uint16_t rate = in.le16();
  in.skip(kStoredSampleDataBytes - 22);
  // A record marked not owned has no data after it.
  if (flags & kSampleNotOwned) size = 0;
  // Whatever data follows belongs to the module now.
  flags &= static_cast<uint16_t>(~(kSampleNotOwned | kSampleStreamed));
  SampleData* d = NewSampleData(flags);
  if (!d) return nullptr;
  d->defaultVolume = volume;
  d->rate = rate;
  if (!ReadBlock(in, *d, size)) {
    FreeSampleData(d);
    return nullptr;
  }
  if (flags & kSampleLoopFromFile) {
    d->loopStart = loopStart;
    d->loopEnd = loopEnd;
  }
  SampleFixSign(*d);
  return d;
}

}  // namespace

// RIFF "DSMF", little-endian: "RIFF", u32 size, "DSMF", then chunks (tag,
// u32 size, data): "SONG" first, then "INST" and "PATT" chunks in any
// order; others are skipped.
DsmfModule* ReadDSMF(std::span<const uint8_t> file) {
  ByteReader in(file);
  if (in.remaining() < 12) return Fail(kSampleErrorRead);
  bool tags = in.tag("RIFF");
  uint32_t riffSize = in.le32();
  tags = tags && in.tag("DSMF");
  if (!tags || uint64_t{riffSize} + 8 > file.size()) return Fail(kSampleErrorFormat);
  void* mem = foundation::MemAlloc(sizeof(DsmfModule), foundation::kMemClear | kSoundMemory);
  if (!mem) return Fail(kSampleErrorMemory);
  auto* m = new (mem) DsmfModule{};
  auto fail = [&](int code) {
    FreeDSMF(m);
    return Fail(code);
  };
  bool haveSong = false;
  uint32_t instruments = 0, patterns = 0;
  while (in.remaining() > 0) {
    if (in.remaining() < 8) return fail(kSampleErrorRead);
    std::span<const uint8_t> tag = in.take(4);
    uint32_t size = in.le32();
    if (size > in.remaining()) return fail(kSampleErrorRead);
    ByteReader chunk(in.take(size));
    auto is = [&](const char* t) { return std::memcmp(tag.data(), t, 4) == 0; };
    if (is("SONG")) {
      // A second song would orphan the first one's slots.
      if (haveSong || size < kDsmfSongBytes) return fail(kSampleErrorFormat);
      // A longer chunk is cut to the record.
      std::memcpy(m->song, chunk.take(kDsmfSongBytes).data(), kDsmfSongBytes);
      uint32_t instrumentCount = m->song[38] | (m->song[39] << 8);
      uint32_t patternCount = m->song[40] | (m->song[41] << 8);
      m->instruments = static_cast<SampleData**>(foundation::MemAlloc(
          sizeof(SampleData*) * instrumentCount, foundation::kMemClear | kSoundMemory));
      m->patterns = static_cast<uint8_t**>(foundation::MemAlloc(
          sizeof(uint8_t*) * patternCount, foundation::kMemClear | kSoundMemory));
      m->patternSizes = static_cast<uint32_t*>(foundation::MemAlloc(
          sizeof(uint32_t) * patternCount, foundation::kMemClear | kSoundMemory));
      if (!m->instruments || !m->patterns || !m->patternSizes) return fail(kSampleErrorMemory);
      m->instrumentCount = instrumentCount;
      m->patternCount = patternCount;
      haveSong = true;
    } else if (is("INST")) {
      if (!haveSong || instruments >= m->instrumentCount) return fail(kSampleErrorFormat);
      SampleData* d = ReadStoredSample(chunk);
      if (!d) {
        int code = SampleError();
        return fail(code);
      }
      m->instruments[instruments++] = d;
    } else if (is("PATT")) {
      if (!haveSong || patterns >= m->patternCount) return fail(kSampleErrorFormat);
      auto* block = static_cast<uint8_t*>(foundation::MemAlloc(size, kSoundMemory));
      if (!block) return fail(kSampleErrorMemory);
      if (size) std::memcpy(block, chunk.take(size).data(), size);
      m->patterns[patterns] = block;
      m->patternSizes[patterns++] = size;
    }
    // RIFF chunks are padded to even sizes.
    if ((size & 1) && in.remaining() > 0) in.skip(1);
  }
  if (!haveSong) return fail(kSampleErrorFormat);
  return m;
}

}  // namespace devices
