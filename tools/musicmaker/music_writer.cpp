/*
 * Generates CD audio and a MIDI tune from formulas and writes them to disk. WriteDiscImage samples
 * DiscSample for each track and pairs the raw data with a text sheet; WriteMidi turns notes into
 * timed events and returns the bytes. Both outputs are assembled in memory before WriteFile saves
 * them, and WriteSampleMusic supplies the fixed content.
 */
#include "music_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace musicmaker {
namespace {

constexpr int kCdRate = 44100;
constexpr uint32_t kSectorBytes = 2352;
// Four bytes hold one 16-bit stereo frame, so a sector has 588 frames and 75 sectors make 44100,
// one second.
constexpr uint32_t kSectorFrames = kSectorBytes / 4;

void Be32(Bytes& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A variable-length quantity: 7 bits a byte, high bit set on all but the last.
void Vlq(Bytes& out, uint32_t v) {
  // Five bytes suffice for 32 bits. Groups are collected lowest first and emitted in reverse: 480
  // becomes 83 60. The do-while makes 0 a single zero byte.
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

}  // namespace

int16_t DiscSample(int track, int64_t frame, int channel) {
  const double hz = (channel == 0 ? 220.0 : 330.0) * track;
  // Starts at a quarter of full level and reaches it after 0.75 s, at frame 33075.
  const double ramp = std::min(1.0, 0.25 + static_cast<double>(frame) / kCdRate);
  const double v = 9000.0 * ramp * std::sin(2.0 * M_PI * hz * static_cast<double>(frame) / kCdRate);
  return static_cast<int16_t>(std::lround(v));
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::filesystem::path p(path);
  // A bare file name has an empty parent, which must not be passed to create_directories.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteDiscImage(const std::string& cuePath, const std::vector<uint32_t>& trackSectors) {
  const std::filesystem::path cue(cuePath);
  const std::filesystem::path bin = std::filesystem::path(cue).replace_extension(".bin");
  Bytes data;
  std::string sheet = "FILE \"" + bin.filename().string() + "\" BINARY\n";
  uint32_t start = 0;
  for (size_t t = 0; t < trackSectors.size(); ++t) {
    char line[96];
    // INDEX is minutes:seconds:sectors from the start of the BIN. After a first track of 150
    // sectors, track 2 is at 00:02:00.
    std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\n    INDEX 01 %02u:%02u:%02u\n", t + 1,
                  start / 75 / 60, start / 75 % 60, start % 75);
    sheet += line;
    const int64_t frames = int64_t{trackSectors[t]} * kSectorFrames;
    for (int64_t i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        const auto v = static_cast<uint16_t>(DiscSample(static_cast<int>(t + 1), i, c));
        // Samples are stored low byte first, left before right.
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    start += trackSectors[t];
  }
  // The sheet is written only once the BIN has been saved.
  return WriteFile(bin.string(), data) && WriteFile(cue.string(), Bytes(sheet.begin(), sheet.end()));
}

Bytes WriteMidi(const std::vector<MidiNote>& notes) {
  struct Event {
    uint32_t tick;
    uint8_t status, key, velocity;
  };
  std::vector<Event> events;
  for (const MidiNote& n : notes) {
    events.push_back({n.start, 0x90, n.key, n.velocity});
    events.push_back({n.start + n.length, 0x80, n.key, 0});
  }
  // Note-offs before note-ons at the same tick.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    // 0x80 sorts below 0x90. Otherwise a key struck again on the tick where its previous note ends
    // would be silenced by that note's off event. A length must be at least 1 tick for the off to
    // follow its own on.
    return a.tick != b.tick ? a.tick < b.tick : a.status < b.status;
  });
  Bytes track;
  Vlq(track, 0);
  track.insert(track.end(), {0xC0, 0x00});  // program 0
  uint32_t at = 0;
  for (const Event& e : events) {
    // Times are stored as gaps between events: an off at 400 after an on at 0 is 83 10, and the
    // next on at 480 is 50.
    Vlq(track, e.tick - at);
    at = e.tick;
    track.insert(track.end(), {e.status, e.key, e.velocity});
  }
  Vlq(track, 0);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});  // end of track
  Bytes out = {'M', 'T', 'h', 'd'};
  Be32(out, 6);
  out.insert(out.end(), {0, 0, 0, 1, 0x01, 0xE0});  // format 0, one track, 480 ticks a beat
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  // The track is built separately because its length has to precede its data.
  Be32(out, static_cast<uint32_t>(track.size()));
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

bool WriteSampleMusic(const std::string& dir) {
  const std::vector<MidiNote> tune = {
      {60, 0, 400}, {64, 480, 400}, {67, 960, 400}, {72, 1440, 800},
  };
  return WriteDiscImage(dir + "/cd.cue", {2 * 75, 75}) &&
         WriteFile(dir + "/music/00001.mid", WriteMidi(tune));
}

}  // namespace musicmaker
