#pragma once
// Music fixtures made from nothing recorded: a CD disc image (a CUE sheet
// with one BIN of raw 2352-byte audio sectors) whose tracks are tones that
// tell track, position and channel apart, and Standard MIDI Files of a few
// notes.

#include <cstdint>
#include <string>
#include <vector>

namespace musicmaker {

using Bytes = std::vector<uint8_t>;

// Sample `frame` (44.1 kHz) of `channel` (0 left, 1 right) of `track`
// (from 1): a tone of 220 x track Hz on the left and 330 x track Hz on the
// right, ramping up over the first second so that positions differ.
int16_t DiscSample(int track, int64_t frame, int channel);

// Writes `cuePath` and, beside it, the BIN it names (the CUE's stem with
// ".bin"), with one audio track per entry of `trackSectors` (75 sectors a
// second). False when a file cannot be written.
bool WriteDiscImage(const std::string& cuePath, const std::vector<uint32_t>& trackSectors);

struct MidiNote {
  uint8_t key;          // 60 is middle C
  uint32_t start;       // ticks (480 a quarter note, 120 beats a minute)
  uint32_t length;      // ticks
  uint8_t velocity = 100;
};

// A format-0 Standard MIDI File of the notes on channel 0 (a piano).
Bytes WriteMidi(const std::vector<MidiNote>& notes);

// The sample game's music under `dir`: "cd.cue" with "cd.bin" (two tracks
// of 2 seconds and 1 second) and "music/00001.mid" (a short tune). False on a
// write failure.
bool WriteSampleMusic(const std::string& dir);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace musicmaker
