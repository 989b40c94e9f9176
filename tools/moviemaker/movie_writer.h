#pragma once
// Test movies and soundtracks made with the ffmpeg encoders: frames of four
// flat coloured quadrants that change with the frame number, and a tone
// whose pitch rises over time, so that decoded pictures and sounds can be
// recognised after lossy coding.

#include <cstdint>
#include <string>

namespace moviemaker {

struct MovieRecipe {
  std::string container = "mpeg";  // a libavformat muxer: mpeg, avi, mp3, asf, wav
  int frames = 10;                  // 0: no video
  int width = 64, height = 48;      // even sizes
  int fps = 25;
  std::string videoCodec = "mpeg1video";
  int audioMs = 0;  // 0: no audio
  int sampleRate = 22050;
  int channels = 1;
  std::string audioCodec = "mp2";
  int audioBitRate = 64000;
};

// The colour (0xRRGGBB) of quadrant q (0 top left, 1 top right, 2 bottom
// left, 3 bottom right) of frame n.
uint32_t QuadrantColour(int frame, int quadrant);

// Sample i of channel c of the tone at `rate`.
int16_t ToneSample(int64_t i, int rate, int channel);

// Writes the movie to `path`; false with a reason in `error`.
bool WriteMovie(const std::string& path, const MovieRecipe& recipe, std::string* error);

}  // namespace moviemaker
