/*
 * Checks the video and audio decoders against small movies generated on the spot. Each test sets
 * up a scratch directory, fills in a recipe, has the movie maker write it, reads the bytes back
 * and opens decoders over them in memory. Pictures are compared with the quadrants the maker draws
 * for a given frame number, and sound with the tone it computes for a given sample number, so a
 * wrong time shows up as wrong content. The last test feeds damaged bytes and asks only that
 * decoding comes to an end.
 */
#include "platform/media_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/scratch_dir.h"
#include "movie_writer.h"
#include "platform/media_test_support.h"

namespace platform {
namespace {

// The file goes to a relative path, so callers create their ScratchDir first. The bytes come back
// by value and must be held in a variable that outlives the decoder, because the memory reader
// only refers to them.
std::vector<uint8_t> MakeMovie(const moviemaker::MovieRecipe& recipe) {
  std::string error;
  EXPECT_TRUE(moviemaker::WriteMovie("movie.bin", recipe, &error)) << error;
  std::ifstream in("movie.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectQuadrants(const VideoDecoder& video, int frame) {
  EXPECT_TRUE(
      mediatest::ShowsFrame(video.pixels(), video.pitch(), video.width(), video.height(), frame));
}

constexpr int64_t kFrame = 400000;  // one frame at 25 fps in 100 ns units

TEST(VideoDecoder, FramesFollowTheClockAndEndAfterTheLast) {
  foundation::ScratchDir dir;
  moviemaker::MovieRecipe recipe;  // MPEG-1 system stream, 64 x 48, 10 frames
  std::vector<uint8_t> bytes = MakeMovie(recipe);
  auto video = VideoDecoder::open(MemoryMediaReader(bytes));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->width(), 64);
  EXPECT_EQ(video->height(), 48);
  EXPECT_EQ(video->pixels(), nullptr) << "no frame before the first advance";

  ASSERT_EQ(video->advanceTo(0), MediaStatus::Ok);
  ExpectQuadrants(*video, 0);
  // Time 1400000 lies halfway through frame 3, which began at 1200000; frame 4 is not due until
  // 1600000, so the decoder has to stop at 3 and report that frame's own start.
  ASSERT_EQ(video->advanceTo(3 * kFrame + kFrame / 2), MediaStatus::Ok);
  EXPECT_EQ(video->frameTime(), 3 * kFrame);
  ExpectQuadrants(*video, 3);
  // Asking for an earlier time keeps the current frame.
  ASSERT_EQ(video->advanceTo(kFrame), MediaStatus::Ok);
  EXPECT_EQ(video->frameTime(), 3 * kFrame);
  // The last frame stays until its own duration has passed.
  ASSERT_EQ(video->advanceTo(9 * kFrame + kFrame / 2), MediaStatus::Ok);
  ExpectQuadrants(*video, 9);
  // Ten frames are numbered 0 to 9, so the last one covers 3600000 up to but not including
  // 4000000, and the stream is over exactly at 4000000.
  EXPECT_EQ(video->advanceTo(10 * kFrame), MediaStatus::EndOfStream);

  // Seeking has to work after EndOfStream too, and here it also goes backwards, which advanceTo
  // alone does not do.
  ASSERT_TRUE(video->seek(5 * kFrame));
  ASSERT_EQ(video->advanceTo(5 * kFrame), MediaStatus::Ok);
  EXPECT_EQ(video->frameTime(), 5 * kFrame);
  ExpectQuadrants(*video, 5);
}

// An odd width makes the scaler store past the last row's end; the frame
// buffer has room for it, and every frame still converts.
TEST(VideoDecoder, OddWidthsConvertEveryFrame) {
  foundation::ScratchDir dir;
  moviemaker::MovieRecipe recipe;
  recipe.width = 31;
  recipe.height = 16;
  recipe.frames = 4;
  std::vector<uint8_t> bytes = MakeMovie(recipe);
  auto video = VideoDecoder::open(MemoryMediaReader(bytes));
  ASSERT_TRUE(video);
  ASSERT_EQ(video->width(), 31);
  // Rows are packed without padding even at an odd width: 31 pixels of 4 bytes make 124.
  EXPECT_EQ(video->pitch(), 31 * 4);
  for (int frame = 0; frame < 4; ++frame) {
    ASSERT_EQ(video->advanceTo(frame * kFrame), MediaStatus::Ok) << "frame " << frame;
    ExpectQuadrants(*video, frame);
  }
}

// The container is recognised from the bytes, whatever the file is called.
TEST(MediaDecoders, ContainersAreFoundByContent) {
  struct Case {
    const char* container;
    const char* videoCodec;
    const char* audioCodec;
    int frames;
    int audioMs;
    int rate;
    int channels;
  };
  // A case with 0 frames has an empty video codec and holds sound only, so opening it for video
  // must give nullptr while the audio still opens.
  const Case cases[] = {
      {"mpeg", "mpeg1video", "mp2", 5, 500, 22050, 1},
      {"avi", "mjpeg", "pcm_s16le", 5, 500, 11025, 2},
      {"mp3", "", "libmp3lame", 0, 500, 22050, 2},
      {"asf", "", "wmav2", 0, 500, 22050, 1},
      {"wav", "", "pcm_s16le", 0, 500, 8000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    foundation::ScratchDir dir;
    moviemaker::MovieRecipe recipe;
    recipe.container = c.container;
    recipe.videoCodec = c.videoCodec;
    recipe.audioCodec = c.audioCodec;
    recipe.frames = c.frames;
    recipe.audioMs = c.audioMs;
    recipe.sampleRate = c.rate;
    recipe.channels = c.channels;
    std::vector<uint8_t> bytes = MakeMovie(recipe);
    auto video = VideoDecoder::open(MemoryMediaReader(bytes));
    EXPECT_EQ(video != nullptr, c.frames > 0);
    if (video) {
      ASSERT_EQ(video->advanceTo(0), MediaStatus::Ok);
      ExpectQuadrants(*video, 0);
    }
    auto audio = AudioDecoder::open(MemoryMediaReader(bytes));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->format().samplesPerSec, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(audio->format().channels, c.channels);
    EXPECT_EQ(audio->format().blockAlign, 2 * c.channels);
    std::vector<uint8_t> block(audio->format().avgBytesPerSec);  // one second
    AudioChunk chunk;
    EXPECT_EQ(audio->read(block, &chunk), MediaStatus::EndOfStream)
        << "half a second of sound ends inside a one-second block";
    // Codecs may trim or pad the sound, hence the slack of 8192 bytes. The sum is done in signed
    // 64 bits because it can drop below zero: 8000 Hz mono gives 16000 / 2 - 8192 = -192, which
    // would wrap to a huge number if unsigned.
    EXPECT_GE(int64_t{chunk.bytes}, int64_t{audio->format().avgBytesPerSec} / 2 - 8192);
    EXPECT_EQ(chunk.bytes % audio->format().blockAlign, 0u);
  }
}

TEST(AudioDecoder, ChunksAreExactAndContiguousAndSeekIsSampleExact) {
  foundation::ScratchDir dir;
  moviemaker::MovieRecipe recipe;
  recipe.container = "wav";
  recipe.frames = 0;
  recipe.audioMs = 1000;
  recipe.sampleRate = 8000;
  recipe.audioCodec = "pcm_s16le";
  std::vector<uint8_t> bytes = MakeMovie(recipe);
  auto audio = AudioDecoder::open(MemoryMediaReader(bytes));
  ASSERT_TRUE(audio);

  std::vector<uint8_t> block(6000);  // 3000 samples, 375 ms
  AudioChunk chunk;
  int64_t sample = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(audio->read(block, &chunk), MediaStatus::Ok);
    EXPECT_EQ(chunk.bytes, 6000u);
    // 3000 samples at 8000 Hz last 375 ms, or 3750000 ticks, so the second chunk must start on the
    // very tick where the first one ended.
    EXPECT_EQ(chunk.start, i * 3750000);
    EXPECT_EQ(chunk.end, (i + 1) * 3750000);
    for (int s = 0; s < 3000; s += 499) {
      // Samples are stored low byte first, and the cast to int16_t brings back the sign.
      int16_t v = static_cast<int16_t>(block[2 * s] | block[2 * s + 1] << 8);
      EXPECT_EQ(v, moviemaker::ToneSample(sample + s, 8000, 0)) << "sample " << sample + s;
    }
    sample += 3000;
  }
  // One second holds 8000 samples and two full blocks took 6000, so 2000 samples (4000 bytes)
  // remain. The short block arrives together with EndOfStream, so a caller must use chunk.bytes
  // before it stops.
  EXPECT_EQ(audio->read(block, &chunk), MediaStatus::EndOfStream);
  EXPECT_EQ(chunk.bytes, 2u * 2000) << "the last 2000 samples";
  EXPECT_EQ(chunk.end, 1000 * kMediaTicksPerMs);
  EXPECT_EQ(audio->read(block, &chunk), MediaStatus::EndOfStream);
  EXPECT_EQ(chunk.bytes, 0u);

  // 250 ms at 8 samples per millisecond is sample 2000, which is inside the first block and not on
  // a block boundary; the read must begin there, not at a nearby packet.
  ASSERT_TRUE(audio->seek(250 * kMediaTicksPerMs));
  ASSERT_EQ(audio->read(block, &chunk), MediaStatus::Ok);
  EXPECT_EQ(chunk.start, 250 * kMediaTicksPerMs);
  int16_t first = static_cast<int16_t>(block[0] | block[1] << 8);
  EXPECT_EQ(first, moviemaker::ToneSample(2000, 8000, 0)) << "the seek lands on sample 2000";
}

TEST(MediaDecoders, BrokenBytesFailCleanly) {
  foundation::ScratchDir dir;
  moviemaker::MovieRecipe recipe;
  recipe.audioMs = 400;
  std::vector<uint8_t> good = MakeMovie(recipe);
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      std::vector<uint8_t>(100, 0),
      std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3),
  };
  std::vector<uint8_t> flipped = good;
  // The first 64 bytes stay intact and damage starts after them. XOR with a nonzero value changes
  // every byte it touches.
  for (size_t i = 64; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
  inputs.push_back(flipped);
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    // Refusing to open is a fine outcome for broken input; only a decoder that does open has to
    // prove that it ends.
    if (auto video = VideoDecoder::open(MemoryMediaReader(bytes))) {
      MediaStatus s = MediaStatus::Ok;
      // The limit of 100 frames is ten times the length of the intact movie, so a decoder still
      // answering Ok by then is not ending, and the loop stops in either case.
      for (int64_t t = 0; s == MediaStatus::Ok && t < 100 * kFrame; t += kFrame) {
        s = video->advanceTo(t);
      }
      EXPECT_NE(s, MediaStatus::Ok) << "a broken movie still ends";
    }
    if (auto audio = AudioDecoder::open(MemoryMediaReader(bytes))) {
      // A block holds a quarter of a second, so 100 reads ask for 25 seconds from a soundtrack of
      // 400 ms.
      std::vector<uint8_t> block(audio->format().avgBytesPerSec / 4);
      AudioChunk chunk;
      MediaStatus s = MediaStatus::Ok;
      for (int i = 0; s == MediaStatus::Ok && i < 100; ++i) s = audio->read(block, &chunk);
      EXPECT_NE(s, MediaStatus::Ok) << "a broken soundtrack still ends";
    }
  }
}

}  // namespace
}  // namespace platform
