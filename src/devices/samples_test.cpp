/*
 * Builds sample and module files in memory with the samplemaker writers and checks what the
 * readers, the loader and the block streaming make of them. Reader tests hand the bytes straight
 * to a reader; loader tests store them in MemorySampleFiles and go through LoadSample with a sound
 * state on the headless host. Errors are read from one shared last-error value, so
 * ResetSampleError runs before a call whose code is checked. Handles from LoadSample are freed by
 * hand while their sound state still lives; SampleData, modules and sound states sit in
 * unique_ptrs with their own deleters.
 */
#include "devices/samples.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "devices/sample_files_test_support.h"
#include "devices/sound.h"
#include "sample_writer.h"

namespace devices {
namespace {

using samplemaker::SvxOptions;
using samplemaker::VocOptions;
using samplemaker::WavOptions;

// A unique_ptr runs its deleter only on a non-null pointer, so a refused file leaves nothing to
// free.
struct DataDeleter {
  void operator()(SampleData* d) const { FreeSampleData(d); }
};
using DataPtr = std::unique_ptr<SampleData, DataDeleter>;

// Gives 1, 8, 15 and so on, wrapping at 256: i = 37 makes 260, stored as 4. Because 7 is odd, 256
// neighbouring bytes all differ, so data taken from a slightly wrong offset does not compare
// equal.
std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// One reader case: the file, what the reader should make of it.
struct Case {
  // Printed with each failed check; it is what tells the rows apart in the test output.
  const char* what;
  int type;
  std::vector<uint8_t> file;
  int error;           // 0 when the file is accepted
  // Rows that expect an error leave this and the fields below at 0, and they are not compared.
  uint16_t flags = 0;  // SampleData flags
  uint32_t rate = 0;
  // Bytes held after the reader's conversion, not bytes written to the file. Both loop points are
  // compared with it too.
  uint32_t size = 0;
};

// Rows start from options that load and change as little as the case needs, so an unexpected
// outcome can be put down to that change.
std::vector<Case> ReaderCases() {
  std::vector<Case> cases;
  // The data is filled in before edit runs, so an edit can still clear it or add to it, as the
  // empty and odd-length rows do.
  auto wav = [](auto edit) {
    WavOptions o;
    o.data = Ramp(100);
    edit(o);
    return samplemaker::WriteWav(o);
  };
  auto voc = [](auto edit) {
    VocOptions o;
    o.data = Ramp(50);
    edit(o);
    return samplemaker::WriteVoc(o);
  };
  auto svx = [](auto edit) {
    SvxOptions o;
    o.data = Ramp(40);
    edit(o);
    return samplemaker::Write8svx(o);
  };
  // No rate is set in this row, so 22050 is what WavOptions starts with.
  cases.push_back({"8-bit mono", kSampleWave, wav([](WavOptions&) {}), 0, 0, 22050, 100});
  cases.push_back({"16-bit mono", kSampleWave, wav([](WavOptions& o) { o.bitsPerSample = 16; }), 0,
                   kSample16Bit, 22050, 100});
  cases.push_back({"18-byte fmt chunk", kSampleWave, wav([](WavOptions& o) { o.fmtSize = 18; }), 0,
                   0, 22050, 100});
  // RIFF chunks start at even offsets. A reader that stepped over the odd chunk without its pad
  // byte would look for the next tag one byte too early.
  cases.push_back({"odd LIST chunk with its pad before data", kSampleWave,
                   wav([](WavOptions& o) { o.listChunkBeforeData = true; }), 0, 0, 22050, 100});
  cases.push_back({"stereo", kSampleWave, wav([](WavOptions& o) { o.channels = 2; }), 1});
  cases.push_back({"not PCM", kSampleWave, wav([](WavOptions& o) { o.formatTag = 3; }), 1});
  // 100 bytes hold 33 samples of 3 bytes with 1 byte over; 2 bytes are kept of each sample, hence
  // 66.
  cases.push_back({"24-bit plays as 16-bit, not as 8-bit noise; the odd byte is no sample",
                   kSampleWave, wav([](WavOptions& o) { o.bitsPerSample = 24; }), 0, kSample16Bit,
                   22050, 66});
  // 100 bytes hold 25 samples of 4 bytes, and 2 bytes of each remain, hence 50.
  cases.push_back({"32-bit plays as 16-bit", kSampleWave,
                   wav([](WavOptions& o) { o.bitsPerSample = 32; }), 0, kSample16Bit, 22050, 50});
  cases.push_back({"4-bit PCM", kSampleWave, wav([](WavOptions& o) { o.bitsPerSample = 4; }), 1});
  // 30,464 is 96000 - 65536, the rate that would be left if it were stored in 16 bits.
  cases.push_back({"96 kHz keeps its rate, not played at 30,464 Hz", kSampleWave,
                   wav([](WavOptions& o) { o.rate = 96000; }), 0, 0, 96000, 100});
  // Together with the next row this pins the limit as inclusive: kFrequencyMax loads and one more
  // is refused.
  cases.push_back({"the device's highest rate", kSampleWave,
                   wav([](WavOptions& o) { o.rate = platform::kFrequencyMax; }), 0, 0,
                   platform::kFrequencyMax, 100});
  cases.push_back({"a rate above what the device plays", kSampleWave,
                   wav([](WavOptions& o) { o.rate = platform::kFrequencyMax + 1; }), 1});
  cases.push_back({"RIFF size beyond the file", kSampleWave,
                   wav([](WavOptions& o) { o.riffSizeDelta = 1; }), 1});
  // The RIFF size is moved the opposite way by the same amount, because a RIFF size beyond the
  // file is a different fault with error 1, as the row above shows.
  cases.push_back({"data chunk longer than the file", kSampleWave, wav([](WavOptions& o) {
                     o.dataSizeDelta = 10;
                     o.riffSizeDelta = -10;
                   }),
                   3});
  {
    auto bytes = wav([](WavOptions&) {});
    // The data tag starts at offset 36, so 30 bytes end inside the fmt chunk. The expected code is
    // 3, for bytes that run out, and not 1, for contents that are refused.
    bytes.resize(30);
    cases.push_back({"header cut short", kSampleWave, bytes, 3});
  }
  {
    auto bytes = wav([](WavOptions&) {});
    bytes[36] = 'x';  // "data" becomes "xata": no data chunk at all
    cases.push_back({"no data chunk", kSampleWave, bytes, 1});
  }
  // No samples at all is still an accepted file; the test then expects a null data pointer.
  cases.push_back(
      {"empty data", kSampleWave, wav([](WavOptions& o) { o.data.clear(); }), 0, 0, 22050, 0});

  // A VOC time constant stands for 1000000 / (256 - constant) Hz, so 156 gives 1000000 / 100 =
  // 10000.
  cases.push_back({"VOC time constant 156", kSampleVoc, voc([](VocOptions&) {}), 0, 0, 10000, 50});
  cases.push_back({"VOC with comment and mono extended blocks", kSampleVoc,
                   voc([](VocOptions& o) { o.commentBlock = o.extendedBlock = true; }), 0, 0, 10000,
                   50});
  cases.push_back({"VOC stereo extended block", kSampleVoc, voc([](VocOptions& o) {
                     o.extendedBlock = true;
                     o.extendedMode = 1;
                   }),
                   1});
  cases.push_back({"VOC packed data", kSampleVoc, voc([](VocOptions& o) { o.packing = 1; }), 1});
  // The block size also counts the rate and packing bytes that precede the samples, so 1 cannot
  // even cover those two.
  cases.push_back(
      {"VOC block size below 2", kSampleVoc, voc([](VocOptions& o) { o.sizeOverride = 1; }), 1});
  cases.push_back({"VOC block longer than the file", kSampleVoc,
                   voc([](VocOptions& o) { o.sizeOverride = 500; }), 3});
  // Running out of blocks gives 3 here, while a WAVE file without a data chunk gives 1.
  cases.push_back({"VOC without sound data", kSampleVoc,
                   voc([](VocOptions& o) { o.omitSoundBlock = true; }), 3});
  cases.push_back({"VOC first block inside the header", kSampleVoc,
                   voc([](VocOptions& o) { o.firstBlock = 20; }), 1});
  {
    auto bytes = voc([](VocOptions&) {});
    bytes[0] = 'c';
    cases.push_back({"VOC wrong magic", kSampleVoc, bytes, 1});
  }

  cases.push_back(
      {"8SVX with VHDR", kSample8svx, svx([](SvxOptions&) {}), 0, kSampleSigned8, 16000, 40});
  // The fallback rate is the same 8363 Hz that raw data gets below.
  cases.push_back({"8SVX without VHDR plays at 8363 Hz", kSample8svx,
                   svx([](SvxOptions& o) { o.vhdr = false; }), 0, kSampleSigned8, 8363, 40});
  // The pushed byte makes 41, the pad makes 42, and the reader counts both as sample data.
  cases.push_back({"8SVX odd body keeps its pad byte", kSample8svx,
                   svx([](SvxOptions& o) { o.data.push_back(5); }), 0, kSampleSigned8, 16000, 42});
  cases.push_back({"8SVX left channel", kSample8svx, svx([](SvxOptions& o) { o.chan = true; }), 0,
                   kSampleSigned8, 16000, 40});
  cases.push_back({"8SVX stereo", kSample8svx, svx([](SvxOptions& o) {
                     o.chan = true;
                     o.chanValue = 6;
                   }),
                   1});
  cases.push_back(
      {"8SVX compressed", kSample8svx, svx([](SvxOptions& o) { o.compression = 1; }), 1});
  cases.push_back(
      {"8SVX VHDR of the wrong size", kSample8svx, svx([](SvxOptions& o) { o.vhdrSize = 22; }), 1});
  cases.push_back(
      {"8SVX without BODY", kSample8svx, svx([](SvxOptions& o) { o.body = false; }), 1});
  // The preceding row lacks its BODY too but states its true size and gets 1. Here the FORM
  // promises 100 bytes more than exist, so the bytes run out and the code is 3.
  cases.push_back({"8SVX FORM beyond the file", kSample8svx, svx([](SvxOptions& o) {
                     o.body = false;
                     o.formSizeDelta = 100;
                   }),
                   3});

  // Raw data has no header to check, so the whole vector is the sample, and even an empty one
  // loads.
  cases.push_back({"raw", kSampleRaw, Ramp(33), 0, kSampleSigned8, 8363, 33});
  cases.push_back({"empty raw", kSampleRaw, {}, 0, kSampleSigned8, 8363, 0});
  return cases;
}

// Runs the table through ReadSampleFile. The EXPECT checks let later rows run after a mismatch;
// the ASSERT ends the test, because the lines after it dereference the result.
TEST(SampleReaderTest, FilesOfEveryKind) {
  for (const Case& c : ReaderCases()) {
    // Without the reset, a code left by an earlier row could satisfy or spoil the check of this
    // one.
    ResetSampleError();
    DataPtr d(ReadSampleFile(c.file, c.type, 0));
    if (c.error != 0) {
      EXPECT_EQ(d, nullptr) << c.what << ": should be refused";
      EXPECT_EQ(SampleError(), c.error) << c.what;
      // The result is null for a refused file, so the field checks below must not be reached.
      continue;
    }
    ASSERT_NE(d, nullptr) << c.what << ": should load, error " << SampleError();
    EXPECT_EQ(d->flags, c.flags) << c.what;
    EXPECT_EQ(d->rate, c.rate) << c.what;
    EXPECT_EQ(d->sizeInMemory, c.size) << c.what;
    // Both loop points at the end of the data make a loop of length zero.
    EXPECT_EQ(d->loopStart, c.size) << c.what;
    EXPECT_EQ(d->loopEnd, c.size) << c.what;
    EXPECT_EQ(d->defaultVolume, 64) << c.what;
    EXPECT_EQ(d->ready, 1u) << c.what;
    // The pointer must be null exactly when the size is 0, not merely when something went wrong.
    EXPECT_EQ(d->data == nullptr, c.size == 0) << c.what;
  }
}

// The conversion moves each byte by 0x80, wrapping at 256: 0x7F becomes 0xFF and 0x80 becomes
// 0x00. Applying it twice would give the input back, which the comparison would catch.
TEST(SampleReaderTest, SignedDataBecomesUnsignedOnce) {
  SvxOptions o;
  o.data = {0x00, 0x7F, 0x80, 0xFF};
  DataPtr d(Read8SVX(samplemaker::Write8svx(o), 0));
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> got(d->data, d->data + d->sizeInMemory);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F})) << "signed 0 is unsigned 0x80";
  EXPECT_TRUE(d->flags & kSampleSigned8) << "the flag stays set";

  // Eight-bit WAVE samples are unsigned by definition. The same conversion here would turn 0x00
  // into 0x80.
  WavOptions w;
  w.data = {0x00, 0x80};
  DataPtr u(ReadWAV(samplemaker::WriteWav(w), 0));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->data[0], 0x00) << "unsigned WAVE data is left as it is";
  EXPECT_EQ(u->data[1], 0x80);
}

// The reader's second argument is merged with the flags found in the file, so the caller's 3D
// request and the 16-bit width end up side by side.
TEST(SampleReaderTest, ThreeDFlagComesFromTheReaderFlags) {
  WavOptions o;
  o.data = Ramp(8);
  o.bitsPerSample = 16;
  DataPtr d(ReadWAV(samplemaker::WriteWav(o), kSample3D));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, kSample3D | kSample16Bit);
}

// Tests both sides of the limit: a full block of 524288 bytes is kept whole, and one byte more
// turns the sample into a stream of two blocks.
TEST(SampleReaderTest, WaveStreamingStartsOneByteAbove512KiB) {
  WavOptions o;
  o.data = Ramp(kStreamBlockBytes);
  DataPtr exact(ReadWAV(samplemaker::WriteWav(o), 0));
  ASSERT_NE(exact, nullptr);
  EXPECT_FALSE(exact->flags & kSampleStreamed) << "exactly 0x80000 bytes fit in memory";
  EXPECT_EQ(exact->sizeInMemory, kStreamBlockBytes);
  EXPECT_EQ(StreamReadBlock(samplemaker::WriteWav(o), *exact), 0) << "nothing to stream";

  // 524289 bytes split into a first block of 524288 and a remainder of 1.
  o.data = Ramp(kStreamBlockBytes + 1);
  std::vector<uint8_t> file = samplemaker::WriteWav(o);
  DataPtr d(ReadWAV(file, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->flags & kSampleStreamed);
  EXPECT_EQ(d->sizeInMemory, kStreamBlockBytes);
  EXPECT_EQ(d->totalSize, kStreamBlockBytes + 1);
  EXPECT_EQ(d->remaining, 1u);
  // The call updates the same SampleData in place, so the checks after it describe the second
  // block. It is an ASSERT because data[0] is read below.
  ASSERT_EQ(StreamReadBlock(file, *d), 1);
  EXPECT_EQ(d->sizeInMemory, 1u) << "the second block is the last byte";
  EXPECT_EQ(d->blockSize, 1u);
  EXPECT_EQ(d->remaining, 0u);
  EXPECT_EQ(d->data[0], o.data.back());
  EXPECT_EQ(StreamReadBlock(file, *d), 0) << "an exhausted stream reads nothing more";
}

// Wider samples keep their top two bytes (little-endian, signed as 16-bit
// data is), so that they sound as they were recorded.
TEST(SampleReaderTest, WideSamplesBecome16Bit) {
  struct Wide {
    // Width stored in the file; played lists the bytes expected in memory after narrowing to 16
    // bits.
    uint16_t bits;
    std::vector<uint8_t> data;
    std::vector<uint8_t> played;
  } cases[] = {
      {24, {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC, 0x01, 0x02}, {0x22, 0x33, 0xBB, 0xCC}},
      {32, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}, {0x33, 0x44, 0xCC, 0xDD}},
  };
  for (const Wide& c : cases) {
    WavOptions o;
    o.bitsPerSample = c.bits;
    o.rate = 96000;
    o.data = c.data;
    DataPtr d(ReadWAV(samplemaker::WriteWav(o), 0));
    ASSERT_NE(d, nullptr) << c.bits << " bits";
    EXPECT_EQ(d->flags, kSample16Bit) << c.bits << " bits";
    EXPECT_EQ(d->rate, 96000u) << c.bits << " bits";
    // The total is counted in converted bytes as well, 4 in both rows.
    EXPECT_EQ(d->totalSize, c.played.size()) << c.bits << " bits";
    EXPECT_EQ(std::vector<uint8_t>(d->data, d->data + d->sizeInMemory), c.played)
        << c.bits << " bits";
  }
}

// The load has already taken the first block, leaving 100 bytes. After the cut only 50 of them
// exist, and a partly readable block must count as a failure, not as a short block.
TEST(SampleReaderTest, StreamingFromAShortenedFileFails) {
  WavOptions o;
  o.data = Ramp(kStreamBlockBytes + 100);
  std::vector<uint8_t> file = samplemaker::WriteWav(o);
  DataPtr d(ReadWAV(file, 0));
  ASSERT_NE(d, nullptr);
  file.resize(file.size() - 50);  // the file changed on disk since
  ResetSampleError();
  EXPECT_EQ(StreamReadBlock(file, *d), 0);
  EXPECT_EQ(SampleError(), kSampleErrorRead);
  EXPECT_EQ(d->data, nullptr) << "no stale block is left behind";
  EXPECT_EQ(d->sizeInMemory, 0u);
}

using Files = MemorySampleFiles;

struct SoundDeleter {
  void operator()(SoundState* s) const { SoundShutdown(s); }
};

// A sound state with effects on is what LoadSample needs to load anything. The headless host
// supplies the device, so no sound hardware is involved.
std::unique_ptr<SoundState, SoundDeleter> EffectsOn() {
  return std::unique_ptr<SoundState, SoundDeleter>(
      SoundInit(kSoundEffectsOn, SoundSettings{}, HeadlessSoundHost()));
}

// A name may be given with or without its suffix. "b" finds b.iff and "c" finds c.voc, while the
// file d.WAV exists and is still refused: the suffix is compared with its case.
TEST(LoadSampleTest, NamesAndSuffixes) {
  auto sound = EffectsOn();
  ASSERT_NE(sound, nullptr);
  Files f;
  WavOptions w;
  w.data = Ramp(10);
  SvxOptions s;
  s.data = Ramp(12);
  VocOptions v;
  v.data = Ramp(14);
  f.files["a.wav"] = samplemaker::WriteWav(w);
  f.files["b.iff"] = samplemaker::Write8svx(s);
  f.files["c.voc"] = samplemaker::WriteVoc(v);
  f.files["d.WAV"] = samplemaker::WriteWav(w);
  f.files["e.raw"] = Ramp(5);
  f.files["g.iff"] = samplemaker::WriteWav(w);  // a WAVE under the 8SVX suffix
  f.files["g.wav"] = samplemaker::WriteWav(w);

  struct NameCase {
    const char* name;
    uint32_t size;  // 0: refused
    int error;
  } cases[] = {
      {"a.wav", 10, 0}, {"a", 10, 0},    {"b", 12, 0},      {"b.iff", 12, 0}, {"c", 14, 0},
      {"d.WAV", 0, 1},  {"e.raw", 0, 1}, {"missing", 0, 2}, {"g", 10, 0},  // ".wav" is tried first
  };
  for (const NameCase& c : cases) {
    ResetSampleError();
    Sample* sample = LoadSample(sound.get(), f.access(), c.name, 0);
    if (c.size == 0) {
      EXPECT_EQ(sample, nullptr) << c.name;
      EXPECT_EQ(SampleError(), c.error) << c.name;
      continue;
    }
    ASSERT_NE(sample, nullptr) << c.name << " error " << SampleError();
    EXPECT_EQ(sample->dataSize, c.size) << c.name;
    // The handle starts at volume 255, unlike the default volume of 64 that the reader puts into
    // SampleData.
    EXPECT_EQ(sample->volume, 255) << c.name;
    EXPECT_EQ(sample->flags, kSampleHasData) << c.name;
    FreeSample(sound.get(), sample);
  }

  // h.wav is stereo and therefore refused, while h.iff would load. A null result shows that the
  // loader did not go on to the second file.
  f.files["h.wav"] = samplemaker::WriteWav([] {
    WavOptions bad;
    bad.channels = 2;
    return bad;
  }());
  f.files["h.iff"] = samplemaker::Write8svx(s);
  ResetSampleError();
  EXPECT_EQ(LoadSample(sound.get(), f.access(), "h", 0), nullptr)
      << "the first name that opens decides; later suffixes are not tried";
  EXPECT_EQ(SampleError(), kSampleErrorFormat);
}

TEST(LoadSampleTest, FieldsOfTheHandle) {
  auto sound = EffectsOn();
  Files f;
  WavOptions w;
  // Three bytes beyond a block, so the handle has to tell its total length (524291) from the size
  // of the block in memory (524288).
  w.data = Ramp(kStreamBlockBytes + 3);
  w.bitsPerSample = 16;
  w.rate = 0;
  f.files["big.wav"] = samplemaker::WriteWav(w);
  Sample* s = LoadSample(sound.get(), f.access(), "big", kLoadAs3D);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->frequency, 1024u) << "a rate of 0 becomes 1024";
  EXPECT_EQ(s->bytesPerSample, 2);
  EXPECT_EQ(s->flags, kLoadAs3D | kSampleHasData | kSampleIsStreamed);
  EXPECT_EQ(s->totalLength, kStreamBlockBytes + 3) << "a streamed sample counts all its data";
  EXPECT_EQ(s->dataSize, kStreamBlockBytes);
  EXPECT_EQ(s->sampleData->flags, kSample3D | kSample16Bit | kSampleStreamed);

  ASSERT_EQ(SampleReadNextBlock(sound.get(), f.access(), "big", *s), 1)
      << "the name without suffix is retried with \".wav\"";
  EXPECT_EQ(s->dataSize, 3u);
  // Reading a block replaces the buffer in SampleData. A handle that kept its old pointer would
  // point at freed memory.
  EXPECT_EQ(s->data, s->sampleData->data) << "the handle names the new block, not the freed one";
  EXPECT_EQ(SampleReadNextBlock(sound.get(), f.access(), "big", *s), 0) << "nothing remains";
  FreeSample(sound.get(), s);
}

// A streamed sample reads its file by ranges: the load reads the header
// and the first block, each next block only its own bytes, so every byte
// of the file is read once and no read is larger than a block.
TEST(LoadSampleTest, AStreamedSampleReadsOneBlockAtATime) {
  auto sound = EffectsOn();
  struct Stream {
    const char* what;
    uint16_t bits;
    // A 24-bit block takes 524288 / 2 * 3 = 786432 bytes of the file to fill 524288 bytes of
    // memory.
    uint32_t fileBytesPerBlock;  // of the data
  } cases[] = {{"16-bit", 16, kStreamBlockBytes}, {"24-bit", 24, kStreamBlockBytes / 2 * 3}};
  for (const Stream& c : cases) {
    Files f;
    WavOptions w;
    w.bitsPerSample = c.bits;
    const size_t width = c.bits / 8u;
    // The 30 extra samples take 60 bytes in the 16-bit file and 90 in the 24-bit one, but 60 bytes
    // in memory either way.
    w.data = Ramp(2 * size_t{c.fileBytesPerBlock} + 30 * width);  // two blocks and 30 samples
    f.files["long.wav"] = samplemaker::WriteWav(w);
    // The data length is even in both rows, so no pad byte follows it and the difference is the
    // header alone.
    const uint64_t header = f.files["long.wav"].size() - w.data.size();
    Sample* s = LoadSample(sound.get(), f.access(), "long", 0);
    ASSERT_NE(s, nullptr) << c.what << ": error " << SampleError();
    EXPECT_EQ(s->dataSize, kStreamBlockBytes) << c.what;
    EXPECT_EQ(f.bytesRead, header + c.fileBytesPerBlock) << c.what << ": the header and one block";

    std::vector<uint32_t> blocks{s->dataSize};
    uint64_t before = f.bytesRead;
    while (SampleReadNextBlock(sound.get(), f.access(), "long", *s) == 1) {
      blocks.push_back(s->dataSize);
      // Turns the size in memory back into file bytes: a 24-bit block of 60 bytes came from 60 / 2
      // * 3 = 90.
      const uint64_t fileBytes = c.bits == 24 ? uint64_t{s->dataSize} / 2 * 3 : s->dataSize;
      EXPECT_EQ(f.bytesRead - before, fileBytes) << c.what << ": a block reads only itself";
      before = f.bytesRead;
      // Ends the test if the stream keeps delivering blocks, which would otherwise loop without
      // end.
      ASSERT_LE(blocks.size(), 3u) << c.what;
    }
    EXPECT_EQ(blocks, (std::vector<uint32_t>{kStreamBlockBytes, kStreamBlockBytes, 60}))
        << c.what;
    EXPECT_EQ(f.bytesRead, f.files["long.wav"].size()) << c.what << ": every byte read once";
    // A 24-bit block needs 786432 bytes, more than this limit, so it has to arrive in several
    // reads.
    EXPECT_LE(f.largestRead, kStreamBlockBytes) << c.what;
    // The load and the two further blocks account for the three openings; the last call, which
    // returns 0, opens nothing.
    EXPECT_EQ(f.opened("long.wav"), 3) << c.what << ": the file is opened again for each block";
    // The last block holds the last samples of the file.
    for (size_t i = 0; i < 30; ++i) {
      // For 24 bits the first of the 30 samples starts 90 bytes before the end, and its bytes at +
      // 1 and at + 2 are the two that must be in memory.
      const size_t at = w.data.size() - 30 * width + i * width;
      EXPECT_EQ(s->data[2 * i], w.data[at + width - 2]) << c.what << " sample " << i;
      EXPECT_EQ(s->data[2 * i + 1], w.data[at + width - 1]) << c.what << " sample " << i;
    }
    FreeSample(sound.get(), s);
  }
}

TEST(LoadSampleTest, NothingLoadsWithEffectsOffOrSwitchedOff) {
  Files f;
  f.files["a.wav"] = samplemaker::WriteWav(WavOptions{});
  // The first value never turns effects on; the second does, but the off flag wins over it.
  for (uint32_t flags : {0u, kSoundEffectsOn | kSoundEffectsOff}) {
    std::unique_ptr<SoundState, SoundDeleter> sound(
        SoundInit(flags, SoundSettings{}, HeadlessSoundHost()));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(LoadSample(sound.get(), f.access(), "a.wav", 0), nullptr) << "flags " << flags;
    EXPECT_TRUE(f.asked.empty()) << "no file is even opened";
  }
  EXPECT_EQ(LoadSample(nullptr, f.access(), "a.wav", 0), nullptr);
}

struct ModuleDeleter {
  void operator()(DsmfModule* m) const { FreeDSMF(m); }
};

// The valid module the DSMF tests start from. Its counts match the lists exactly, so lowering a
// count by one is enough to break it.
samplemaker::DsmfOptions TwoInstruments() {
  samplemaker::DsmfOptions o;
  o.instrumentCount = 2;
  o.patternCount = 1;
  o.instruments = {{kSampleSigned8, 8363, {0x00, 0x10, 0xF0}}, {kSample16Bit, 22050, {1, 2, 3, 4}}};
  o.patterns = {{9, 8, 7}};
  return o;
}

TEST(DsmfTest, ModuleWithInstrumentsAndPatterns) {
  std::unique_ptr<DsmfModule, ModuleDeleter> m(ReadDSMF(samplemaker::WriteDsmf(TwoInstruments())));
  ASSERT_NE(m, nullptr) << "error " << SampleError();
  EXPECT_STREQ(reinterpret_cast<const char*>(m->song), "test song");
  ASSERT_EQ(m->instrumentCount, 2u);
  ASSERT_NE(m->instruments[0], nullptr);
  EXPECT_EQ(m->instruments[0]->sizeInMemory, 3u);
  // Only the first instrument carries kSampleSigned8, so its 0x00 becomes 0x80.
  EXPECT_EQ(m->instruments[0]->data[0], 0x80) << "signed instrument data is made unsigned";
  EXPECT_EQ(m->instruments[1]->rate, 22050);
  EXPECT_EQ(m->instruments[1]->flags, kSample16Bit);
  ASSERT_EQ(m->patternCount, 1u);
  EXPECT_EQ(m->patternSizes[0], 3u);
  EXPECT_EQ(m->patterns[0][2], 7);
}

// Each edit breaks a fresh copy of the valid module in one respect. The lambdas capture nothing,
// which lets them convert to the plain function pointer in the table.
TEST(DsmfTest, BrokenModules) {
  struct Broken {
    const char* what;
    void (*edit)(samplemaker::DsmfOptions&);
    int error;
  } cases[] = {
      {"more instruments than the song counts",
       [](samplemaker::DsmfOptions& o) { o.instrumentCount = 1; }, 1},
      {"more patterns than the song counts",
       [](samplemaker::DsmfOptions& o) { o.patternCount = 0; }, 1},
      {"a song chunk shorter than its record",
       [](samplemaker::DsmfOptions& o) { o.songSize = 100; }, 1},
      {"instruments before the song", [](samplemaker::DsmfOptions& o) { o.songFirst = false; }, 1},
      {"RIFF size beyond the file", [](samplemaker::DsmfOptions& o) { o.riffSizeDelta = 2; }, 1},
  };
  for (const Broken& b : cases) {
    samplemaker::DsmfOptions o = TwoInstruments();
    b.edit(o);
    ResetSampleError();
    EXPECT_EQ(ReadDSMF(samplemaker::WriteDsmf(o)), nullptr) << b.what;
    EXPECT_EQ(SampleError(), b.error) << b.what;
  }
  std::vector<uint8_t> cut = samplemaker::WriteDsmf(TwoInstruments());
  cut.resize(cut.size() - 6);
  // Rewrites the little-endian RIFF size to match the shortened file: a length of 94 would give
  // 86. Otherwise the size check would refuse it first with error 1, and the overrunning chunk
  // would go untested.
  for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<uint8_t>((cut.size() - 8) >> (8 * i));
  ResetSampleError();
  EXPECT_EQ(ReadDSMF(cut), nullptr) << "a chunk running past the end";
  EXPECT_EQ(SampleError(), kSampleErrorRead);

  // The counterpart of the songSize = 100 row: extra bytes in the song chunk are tolerated,
  // missing ones are not.
  samplemaker::DsmfOptions longer = TwoInstruments();
  longer.songSize = 200;
  std::unique_ptr<DsmfModule, ModuleDeleter> m(ReadDSMF(samplemaker::WriteDsmf(longer)));
  EXPECT_NE(m, nullptr) << "a longer song chunk is cut to its record";
}

}  // namespace
}  // namespace devices
