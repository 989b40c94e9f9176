#pragma once
// Writers of the sample file formats the sound readers take, for test
// fixtures and fuzz seeds. Every knob defaults to a valid file; tests turn
// one knob to make the case they need (a stereo WAVE, an 18-byte fmt, a
// truncated body...).

#include <cstdint>
#include <string>
#include <vector>

namespace samplemaker {

struct WavOptions {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t rate = 22050;
  uint16_t bitsPerSample = 8;
  uint32_t fmtSize = 16;             // 18 adds a zero extension size
  std::vector<uint8_t> data;         // the sample bytes
  bool listChunkBeforeData = false;  // an odd-sized LIST chunk with its pad
  int64_t riffSizeDelta = 0;         // added to the RIFF size field
  int64_t dataSizeDelta = 0;         // added to the data size field
  size_t truncateBy = 0;             // bytes cut from the end of the file
};
std::vector<uint8_t> WriteWav(const WavOptions& o);

struct VocOptions {
  uint16_t firstBlock = 26;
  uint8_t timeConstant = 156;  // 10,000 Hz
  uint8_t packing = 0;
  std::vector<uint8_t> data;
  bool extendedBlock = false;  // a type-8 block before the data
  uint8_t extendedMode = 0;    // 0 mono, 1 stereo
  bool commentBlock = false;   // a type-5 text block before the data
  int32_t sizeOverride = -1;   // the type-1 block's size field, when >= 0
  bool omitSoundBlock = false;
};
std::vector<uint8_t> WriteVoc(const VocOptions& o);

struct SvxOptions {
  bool vhdr = true;
  uint32_t vhdrSize = 20;
  uint16_t rate = 16000;
  uint8_t compression = 0;
  bool chan = false;
  uint32_t chanValue = 2;  // left
  bool body = true;
  std::vector<uint8_t> data;  // signed 8-bit
  bool annotation = true;     // an "ANNO" chunk to skip, odd-sized
  int64_t formSizeDelta = 0;
};
std::vector<uint8_t> Write8svx(const SvxOptions& o);

struct DsmfInstrument {
  uint16_t flags = 0;
  uint16_t rate = 8363;
  std::vector<uint8_t> data;
};
struct DsmfOptions {
  std::string name = "test song";
  uint16_t instrumentCount = 0;  // the song's counts
  uint16_t patternCount = 0;
  uint32_t songSize = 192;
  bool songFirst = true;
  std::vector<DsmfInstrument> instruments;
  std::vector<std::vector<uint8_t>> patterns;
  int64_t riffSizeDelta = 0;
};
std::vector<uint8_t> WriteDsmf(const DsmfOptions& o);

// Writes `bytes` to `path`; false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace samplemaker
