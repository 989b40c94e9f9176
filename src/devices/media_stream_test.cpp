/*
 * Checks media streams from end to end: small movies and soundtracks are written to disk, opened
 * by number, pumped, and compared with the pictures and samples they were made from. Two times
 * move only when a test moves them: the clock in FakeClock decides which video frame is due, and
 * mix() makes the sound device consume the ring. A test first makes its file, then opens and
 * starts the stream, and only then updates it. Sound takes two pumps to reach the ring, the first
 * decoding a chunk and the second writing it, so many tests update twice before they look at the
 * buffer.
 */
#include "devices/media_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "catalog_tool.h"
#include "foundation/catalog.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/scratch_dir.h"
#include "movie_writer.h"
#include "platform/media_test_support.h"

namespace devices {
namespace {

// A clock the test moves by hand.
struct FakeClock {
  // A start away from 0 exposes a position that forgets to subtract the starting time: 130 ms
  // later the host says 1130 while the stream must say 130.
  int64_t ms = 1000;
  static int64_t now(void* self) { return static_cast<FakeClock*>(self)->ms; }
};

// A memory texture behind a FrameTarget.
struct Texture {
  // `bits` is only what the lock reports. The storage keeps 4 bytes per pixel whatever it says, so
  // a 16-bit texture still has room for a mistaken 32-bit write, which a test can then detect.
  int width, height, bits = 32;
  std::vector<uint8_t> pixels;
  bool refuseLock = false;
  int locks = 0, unlocks = 0;

  // The fill value 0x11 marks texels that no copy has touched; the clipping and 16-bit tests look
  // for it afterwards.
  Texture(int w, int h, int bitsPerPixel = 32)
      : width(w), height(h), bits(bitsPerPixel), pixels(static_cast<size_t>(w) * h * 4, 0x11) {}
  // The target holds a plain pointer to this texture, so the texture must outlive it and must not
  // move. The lambdas capture nothing, because FrameTarget takes bare function pointers and hands
  // the object back through `context`.
  FrameTarget target() {
    FrameTarget t;
    t.context = this;
    t.lock = [](void* c, TextureLock* out) {
      auto* self = static_cast<Texture*>(c);
      // A refused lock is left out of the count, so `locks` and `unlocks` stay equal when each
      // successful lock is closed exactly once.
      if (self->refuseLock) return false;
      ++self->locks;
      *out = {self->pixels.data(), self->width, self->height, self->width * 4, self->bits};
      return true;
    };
    t.unlock = [](void* c) { ++static_cast<Texture*>(c)->unlocks; };
    return t;
  }
  // Points at the blue byte of a texel; green, red and alpha follow at indexes 1 to 3.
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

void ExpectQuadrants(const Texture& t, int frame) {
  EXPECT_TRUE(
      platform::mediatest::ShowsFrame(t.pixels.data(), t.width * 4, t.width, t.height, frame))
      << t.width << "x" << t.height << " texture";
}

// The assertion leaves only this helper when writing fails, not the calling test, which goes on
// and then fails at its open.
void MakeFile(const std::string& path, const moviemaker::MovieRecipe& recipe) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string error;
  ASSERT_TRUE(moviemaker::WriteMovie(path, recipe, &error)) << path << ": " << error;
}

moviemaker::MovieRecipe Soundtrack(const char* container, const char* codec, int rate, int channels,
                                 int ms) {
  moviemaker::MovieRecipe recipe;
  recipe.container = container;
  recipe.audioCodec = codec;
  // No frames means no video, so opening such a file leaves the stream with sound alone.
  recipe.frames = 0;
  recipe.audioMs = ms;
  recipe.sampleRate = rate;
  recipe.channels = channels;
  return recipe;
}

// Holds at most one stream at a time. The host record points into the fixture's own clock and
// sound device, so a stream has to be closed before those members are destroyed.
class MediaStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::ResetFileLayerForTests();
    host_.sound = &sound_;
    host_.nowMs = FakeClock::now;
    host_.clockContext = &clock_;
    // The callback has no context argument, so the flag it reads must be static. Being static it
    // outlives a test, which is why it is set again for each one.
    host_.windowActive = [] { return active_; };
    active_ = true;
  }
  // Runs before the members are destroyed, so the stream releases its buffer while the sound
  // device still exists.
  void TearDown() override { StreamClose(stream_); }

  // Closes the previous stream first, so any pointer returned earlier is dead after the next call.
  // After a failed open `stream_` is null, which closing accepts.
  MediaStream* open(uint32_t flags, int32_t number) {
    StreamClose(stream_);
    stream_ = StreamOpen(host_, flags, number);
    return stream_;
  }

  // Plays the sound device for `ms` milliseconds.
  void mix(int ms) {
    // The samples are stereo: 100 ms at 8000 Hz is 800 frames, or 1600 values, and the device is
    // given the frame count, hence the halving below.
    std::vector<int16_t> out(static_cast<size_t>(kOutputRate) * ms / 1000 * 2);
    sound_.mix(out.data(), out.size() / 2);
  }

  // The bytes the stream's ring holds from offset 0.
  std::vector<uint8_t> ring(uint32_t bytes) {
    void *p1, *p2;
    uint32_t n1, n2;
    EXPECT_TRUE(platform::Succeeded(stream_->buffer->lock(0, bytes, &p1, &n1, &p2, &n2, 0)));
    // Only the first part of the lock is copied. That is enough because the range starts at offset
    // 0 and the lengths asked for here are shorter than the ring, so nothing wraps. The copy is
    // taken before the unlock, after which the pointers may not be used.
    std::vector<uint8_t> copy(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
    stream_->buffer->unlock(p1, n1, p2, n2);
    return copy;
  }

  static constexpr uint32_t kOutputRate = 8000;
  static inline bool active_ = true;
  foundation::ScratchDir dir_;
  platform::SoundDevice sound_{platform::SoundDeviceConfig{kOutputRate, false}};
  FakeClock clock_;
  MediaHost host_;
  MediaStream* stream_ = nullptr;
};

TEST_F(MediaStreamTest, MovieFillsTexturesOfEverySizeAndEndsWithItsLastFrame) {
  moviemaker::MovieRecipe recipe;  // 64 x 48, 10 frames at 25 fps, no audio
  MakeFile("mov/00001.dat", recipe);
  ASSERT_TRUE(open(kStreamNoAudio, 1));
  EXPECT_EQ(StreamGetFlags(stream_), kStreamNoAudio | kStreamOwnAudio);
  EXPECT_EQ(stream_->fileName, "mov\\00001.dat");

  Texture same(64, 48), doubled(128, 96), halved(32, 24);
  EXPECT_EQ(StreamUpdate(stream_, same.target()), kStreamEnded) << "not started: no video sample";
  ASSERT_EQ(StreamStart(stream_), 1);
  // The clock stands still during the loop, so all three sizes must show frame 0: one to one,
  // doubled and halved.
  for (Texture* t : {&same, &doubled, &halved}) {
    ASSERT_EQ(StreamUpdate(stream_, t->target()), kStreamPlaying);
    ExpectQuadrants(*t, 0);
    EXPECT_EQ(t->locks, t->unlocks);
  }
  // At 25 fps a frame lasts 40 ms, so 130 ms falls between frame 3 at 120 ms and frame 4 at 160
  // ms.
  clock_.ms += 130;  // frame 3 is due at 120 ms
  ASSERT_EQ(StreamUpdate(stream_, doubled.target()), kStreamPlaying);
  ExpectQuadrants(doubled, 3);
  int32_t ms = 0;
  ASSERT_EQ(StreamGetPosition(stream_, &ms), 1);
  EXPECT_EQ(ms, 130);

  clock_.ms += 270;  // 400 ms: the last frame (at 360 ms) has had its 40 ms
  EXPECT_EQ(StreamUpdate(stream_, same.target()), kStreamEnded);
  EXPECT_EQ(stream_->playing, 0);

  // Positioned back and started again, it plays from there.
  ASSERT_EQ(StreamPlayFrom(stream_, 200), 1);
  ASSERT_EQ(StreamStart(stream_), 1);
  ASSERT_EQ(StreamUpdate(stream_, same.target()), kStreamPlaying);
  // 200 ms / 40 ms per frame = frame 5.
  ExpectQuadrants(same, 5);
}

TEST_F(MediaStreamTest, UpdateEndsWhileTheWindowIsInactiveAndPausesWhenTheTextureIsLost) {
  moviemaker::MovieRecipe recipe;
  MakeFile("mov/00002.dat", recipe);
  ASSERT_TRUE(open(kStreamNoAudio, 2));
  ASSERT_EQ(StreamStart(stream_), 1);
  Texture t(64, 48);
  // Inactivity reports the end but does not undo the start: once the window is active again, the
  // next update plays on without another StreamStart.
  active_ = false;
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamEnded);
  active_ = true;
  t.refuseLock = true;
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamPlaying) << "a lost texture pauses only";
  EXPECT_FALSE(stream_->running);
  // The failed copy dropped the video sample, and without one an update reports the end.
  // StreamStart makes it again, and since the clock has not moved, frame 0 is still due.
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamEnded) << "until the next start";
  t.refuseLock = false;
  ASSERT_EQ(StreamStart(stream_), 1);
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamPlaying);
  ExpectQuadrants(t, 0);
}

TEST(StreamCopyVideoFrame, SizeCasesChannelsAndClipping) {
  // A 4 x 2 frame of 32-bit pixels B, G, R, x with distinct values.
  std::vector<uint8_t> frame(4 * 2 * 4);
  // The values wrap past 255 from byte 26 on (261 becomes 5), yet all 32 remain different, so a
  // channel taken from the wrong pixel cannot match by chance.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(10 * i + 1);
  VideoSurface video{frame.data(), 4, 2, 16, 32};
  auto src = [&](int x, int y, int c) { return frame[(y * 4 + x) * 4 + c]; };

  Texture doubled(8, 4);
  ASSERT_EQ(StreamCopyVideoFrame(video, doubled.target()), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(doubled.at(x, y)[c], src(x / 2, y / 2, c)) << x << "," << y;
  // The source's fourth byte here is 55 (10 x 31 + 1 = 311, less 256), so 255 shows that alpha is
  // set and not copied.
  EXPECT_EQ(doubled.at(7, 3)[3], 255);

  Texture halved(2, 1);
  ASSERT_EQ(StreamCopyVideoFrame(video, halved.target()), 1);
  for (int x = 0; x < 2; ++x) {
    for (int c = 0; c < 3; ++c) {
      // The sum needs more than 8 bits: for the first texel's blue it is 1 + 41 + 161 + 201 = 404,
      // and 404 / 4 = 101.
      int sum = src(2 * x, 0, c) + src(2 * x + 1, 0, c) + src(2 * x, 1, c) + src(2 * x + 1, 1, c);
      EXPECT_EQ(halved.at(x, 0)[c], sum / 4) << "each texel averages its 2 x 2 block";
    }
    EXPECT_EQ(halved.at(x, 0)[3], 255);
  }

  // Other sizes copy one to one; a smaller texture clips instead of being
  // written past its end.
  Texture wide(6, 3), small(3, 1);
  // Neither size is exactly double (8 x 4) or half (2 x 1) of the 4 x 2 frame, so both take the
  // one-to-one path.
  ASSERT_EQ(StreamCopyVideoFrame(video, wide.target()), 1);
  ASSERT_EQ(StreamCopyVideoFrame(video, small.target()), 1);
  EXPECT_EQ(wide.at(3, 1)[0], src(3, 1, 0));
  EXPECT_EQ(wide.at(4, 1)[0], 0x11) << "outside the video stays untouched";
  EXPECT_EQ(wide.at(0, 2)[0], 0x11);
  EXPECT_EQ(small.at(2, 0)[2], src(2, 0, 2));

  // Only 32-bit textures are written; a texture that cannot be locked fails.
  Texture sixteen(4, 2, 16);
  // Leaving a 16-bit texture unwritten still counts as success; 0 is kept for a failed lock.
  EXPECT_EQ(StreamCopyVideoFrame(video, sixteen.target()), 1);
  EXPECT_EQ(sixteen.pixels[0], 0x11);
  Texture refused(4, 2);
  refused.refuseLock = true;
  EXPECT_EQ(StreamCopyVideoFrame(video, refused.target()), 0);
}

// Each channel is moved to the top of its byte and the low bits stay 0, so full 5-bit red 0x1F
// gives 0xF8 and full 6-bit green 0x3F gives 0xFC, not 0xFF.
TEST(StreamCopyVideoFrame, SixteenBitFramesSplitByTheirMasks) {
  struct Case {
    uint32_t red, green, blue;
    uint16_t pixel;
    // The expected bytes stand in memory order, blue first, while the masks above are listed red
    // first.
    uint8_t b, g, r;
  };
  const Case cases[] = {
      {0xF800, 0x07E0, 0x001F, 0xFFFF, 0xF8, 0xFC, 0xF8},  // R5G6B5 white
      {0xF800, 0x07E0, 0x001F, 0x8410, 0x80, 0x80, 0x80},  // R5G6B5 grey
      {0x7C00, 0x03E0, 0x001F, 0x7C00, 0x00, 0x00, 0xF8},  // X1R5G5B5 red
      {0x001F, 0x07E0, 0xF800, 0xF800, 0xF8, 0x00, 0x00},  // blue in the high bits
  };
  for (const Case& c : cases) {
    // Stored low byte first, whatever the byte order of the machine running the test.
    uint8_t bytes[2] = {static_cast<uint8_t>(c.pixel), static_cast<uint8_t>(c.pixel >> 8)};
    VideoSurface video{bytes, 1, 1, 2, 16, c.red, c.green, c.blue};
    Texture t(1, 1);
    ASSERT_EQ(StreamCopyVideoFrame(video, t.target()), 1);
    EXPECT_EQ(t.at(0, 0)[0], c.b) << std::hex << c.pixel;
    EXPECT_EQ(t.at(0, 0)[1], c.g) << std::hex << c.pixel;
    EXPECT_EQ(t.at(0, 0)[2], c.r) << std::hex << c.pixel;
    EXPECT_EQ(t.at(0, 0)[3], 255);
  }
}

// Decodes the whole file once for reference; `startFrame` gets the sample
// frame the file's first sound is timed at (WMA starts late).
std::vector<int16_t> ReferenceSamples(const std::string& path, int64_t* startFrame = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto audio = platform::AudioDecoder::open(platform::MemoryMediaReader(bytes));
  EXPECT_TRUE(audio);
  // The block holds one second, unlike the stream's 2-second chunks, so the reference does not
  // depend on where the stream divides the sound.
  std::vector<uint8_t> all, block(audio->format().avgBytesPerSec);
  platform::AudioChunk chunk;
  platform::MediaStatus s;
  bool first = true;
  do {
    s = audio->read(block, &chunk);
    // Converts 100 ns units to sample frames: a start of 1000000 (100 ms) at 22050 Hz is frame
    // 2205.
    if (first && startFrame) *startFrame = chunk.start * audio->format().samplesPerSec / 10000000;
    first = false;
    // Appended before the loop tests the status, so sound delivered together with the final status
    // is kept.
    all.insert(all.end(), block.begin(), block.begin() + chunk.bytes);
  } while (s == platform::MediaStatus::Ok);
  std::vector<int16_t> samples(all.size() / 2);
  std::memcpy(samples.data(), all.data(), samples.size() * 2);
  return samples;
}

TEST_F(MediaStreamTest, Mp3SoundtrackIsCutOnWholeFramesAndEndsAfterTheDrain) {
  // Stereo at 22050 Hz: 2 s chunks of 176400 bytes, so a cut at 250 ms is
  // 22050 bytes, which is not a whole stereo frame.
  MakeFile("soundtrack/00500.mp3", Soundtrack("mp3", "libmp3lame", 22050, 2, 3000));
  ASSERT_TRUE(open(0, 500));
  EXPECT_EQ(StreamGetFlags(stream_), kStreamNoVideo | kStreamOwnAudio) << "an MP3 has no video";
  EXPECT_EQ(stream_->fileName, "soundtrack\\00500.mp3");
  EXPECT_EQ(stream_->bufferDesc.bytes, 5u * 22050 * 4) << "a ring of 5 seconds";
  EXPECT_EQ(stream_->decodeBlockSize, 2u * 22050 * 4) << "chunks of 2 seconds";
  EXPECT_EQ(stream_->bufferDesc.flags & 0x10088u, 0x10088u)
      << "current position 2, volume and software";

  ASSERT_EQ(StreamStart(stream_), 1);
  // Written straight into the record because StreamPlayFrom would also move the decoder, and the
  // first chunk would then begin at the cut instead of containing it.
  stream_->startPosition = 250;  // as a coarse seek would leave it: inside the chunk
  ASSERT_EQ(StreamSetEndPosition(stream_, 1250), 1);
  Texture none(1, 1);
  ASSERT_EQ(StreamUpdate(stream_, none.target()), kStreamPlaying);  // decodes the first chunk
  EXPECT_EQ(stream_->chunk.start, 0);
  EXPECT_EQ(stream_->chunk.end, 2000 * platform::kMediaTicksPerMs);
  ASSERT_EQ(StreamUpdate(stream_, none.target()), kStreamPlaying);  // writes it, reaches the end
  EXPECT_EQ(stream_->bufferState, kBufferDraining);
  // Equality, not a bit test: no chunk may still be wanted, pending or ready once the end position
  // is reached.
  EXPECT_EQ(stream_->sampleState, kAudioEnded);

  // 250 ms in: byte 22050 rounded down to the frame at byte 22048; 1250 ms:
  // byte 110250, rounded down to 110248.
  const uint32_t first = 22048 / 4, last = 110248 / 4;
  // (27562 - 5512) x 4 = 88200 bytes, exactly one second. Both cuts round down by the same 2
  // bytes, so the length between them is kept.
  EXPECT_EQ(stream_->writeOffset, (last - first) * 4);
  std::vector<int16_t> reference = ReferenceSamples("soundtrack/00500.mp3");
  std::vector<uint8_t> held = ring((last - first) * 4);
  ASSERT_GE(reference.size(), last * 2);
  // The reference is interleaved 16-bit stereo, so frame n starts at index 2n.
  EXPECT_EQ(std::memcmp(held.data(), &reference[first * 2], held.size()), 0)
      << "the ring holds exactly the frames 5512..27561, left and right in order";

  // The end is reported only once everything written has played.
  mix(500);
  EXPECT_EQ(StreamPumpAudio(stream_), kStreamPlaying);
  mix(400);
  // 900 of the 1000 ms written have been mixed by now; the 200 ms that follow pass the end.
  EXPECT_EQ(StreamPumpAudio(stream_), kStreamPlaying) << "100 ms are still to play";
  mix(200);
  EXPECT_EQ(StreamPumpAudio(stream_), kStreamEnded);
  EXPECT_EQ(stream_->bufferState, kBufferStopped);
  uint32_t status = 0;
  stream_->buffer->getStatus(&status);
  EXPECT_EQ(status & platform::kStatusPlaying, 0u);
}

// Positioning decodes from the exact sample, in every container the
// soundtracks come in.
TEST_F(MediaStreamTest, PlayFromStartsTheSoundAtTheExactSample) {
  const struct {
    const char* path;
    const char* container;
    const char* codec;
    int number;
    int slack;  // frames: ASF times its packets in whole milliseconds only (22 frames)
  } cases[] = {
      {"soundtrack/00020.mp3", "mp3", "libmp3lame", 20, 0},
      {"soundtrack/00021.wma", "asf", "wmav2", 21, 22},
      {"mov/00022.dat", "wav", "pcm_s16le", 22, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MakeFile(c.path, Soundtrack(c.container, c.codec, 22050, 2, 4000));
    int64_t origin = 0;
    std::vector<int16_t> reference = ReferenceSamples(c.path, &origin);
    // 1000 ms is the whole frame 22050, while 2345 ms is 51707.25 frames and must round down to
    // 51707.
    for (int32_t ms : {1000, 2345}) {
      // Reopened for each position, so nothing decoded for the previous one can be left in the
      // ring.
      ASSERT_TRUE(open(0, c.number));
      ASSERT_EQ(StreamPlayFrom(stream_, ms), 1);
      ASSERT_EQ(StreamStart(stream_), 1);
      ASSERT_EQ(StreamPumpAudio(stream_), kStreamPlaying);
      EXPECT_NEAR(stream_->chunk.start, ms * platform::kMediaTicksPerMs, platform::kMediaTicksPerMs)
          << "the first chunk starts at the position";
      ASSERT_EQ(StreamPumpAudio(stream_), kStreamPlaying);
      // Makes sure that the 4000 bytes compared below, 1000 stereo frames, have really been
      // written.
      ASSERT_GT(stream_->writeOffset, 4000u);
      std::vector<uint8_t> held = ring(4000);
      size_t first = static_cast<size_t>(ms) * 22050 / 1000;
      // The reference begins with the file's first sound, not at time 0, so that offset is taken
      // off before indexing into it.
      size_t index = first - static_cast<size_t>(origin);
      ASSERT_GE(reference.size(), (index + 1001) * 2);
      bool found = false;
      // With a slack of 0 exactly one offset is tried; with 22 there are 45, about 1 ms to either
      // side.
      for (size_t i = index - c.slack; i <= index + c.slack; ++i) {
        found = found || std::memcmp(held.data(), &reference[i * 2], held.size()) == 0;
      }
      EXPECT_TRUE(found)
          << "the ring starts with frame " << first << " after positioning at " << ms << " ms";
    }
  }
}

TEST_F(MediaStreamTest, SoundtrackPlaysToItsNaturalEndThroughTheRing) {
  MakeFile("soundtrack/00007.wma", Soundtrack("asf", "wmav2", 22050, 1, 4500));
  ASSERT_TRUE(open(0, 7));
  EXPECT_EQ(stream_->fileName, "soundtrack\\00007.wma") << "WMA when there is no MP3";
  ASSERT_EQ(StreamStart(stream_), 1);
  Texture none(1, 1);
  int result = kStreamPlaying, updates = 0;
  uint32_t written = 0;
  // The limit of 200 updates turns a stream that never ends into a failed test instead of a hang.
  for (; result == kStreamPlaying && updates < 200; ++updates) {
    uint32_t before = stream_->writeOffset;
    result = StreamUpdate(stream_, none.target());
    // Adding the ring size before the remainder keeps the unsigned difference right across a wrap:
    // from 220000 to 1000 in a ring of 220500 bytes gives 1500. This holds as long as one update
    // writes less than a full ring.
    if (result == kStreamPlaying) written += (stream_->writeOffset + stream_->bufferDesc.bytes - before) % stream_->bufferDesc.bytes;
    mix(100);
  }
  EXPECT_EQ(result, kStreamEnded);
  // Mono 16-bit sound at 22050 Hz is about 44 bytes per ms, so the limits stand for 4.4 and 4.7
  // seconds.
  EXPECT_GE(written, 4400u * 44) << "about 4.5 s of sound went through the ring (the codec rounds to its frames)";
  EXPECT_LE(written, 4700u * 44);
  EXPECT_GE(updates, 40) << "the end comes only after the sound has played (100 ms per update)";
}

TEST_F(MediaStreamTest, MovieWithSoundFeedsTheRingWhileTheVideoPlays) {
  moviemaker::MovieRecipe recipe;
  recipe.audioMs = 400;
  recipe.sampleRate = 22050;
  MakeFile("mov/00144.dat", recipe);
  ASSERT_TRUE(open(0, 144));
  EXPECT_EQ(StreamGetFlags(stream_), kStreamOwnAudio);
  ASSERT_EQ(StreamStart(stream_), 1);
  Texture t(64, 48);
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamPlaying);
  EXPECT_EQ(StreamUpdate(stream_, t.target()), kStreamPlaying);
  EXPECT_EQ(stream_->bufferState, kBufferDraining) << "all 400 ms fit one chunk";
  EXPECT_GT(stream_->writeOffset, 0u);
  ExpectQuadrants(t, 0);
}

TEST_F(MediaStreamTest, VideoGoesOnToItsLastFrameAfterTheSoundHasEnded) {
  moviemaker::MovieRecipe recipe;  // 50 frames: 2 s of picture, 0.4 s of sound
  recipe.frames = 50;
  recipe.audioMs = 400;
  MakeFile("mov/00001.dat", recipe);
  ASSERT_TRUE(open(0, 1));
  ASSERT_EQ(StreamStart(stream_), 1);
  Texture t(64, 48);
  int shown = 0;
  int result = kStreamPlaying;
  // Thirty steps of 100 ms allow 3 seconds for 2 seconds of picture.
  for (int step = 0; step < 30 && result == kStreamPlaying; ++step) {
    result = StreamUpdate(stream_, t.target());
    if (result != kStreamPlaying) break;
    // The search starts at the last frame seen, so `shown` can stay or grow but not go back.
    for (int frame = shown; frame < 50; ++frame) {
      if (platform::mediatest::ShowsFrame(t.pixels.data(), t.width * 4, t.width, t.height, frame)) {
        shown = frame;
        break;
      }
    }
    if (step == 2) { EXPECT_EQ(stream_->sampleState, kAudioEnded) << "all the sound is decoded"; }
    // Clock and sound device move by the same 100 ms, as they would in real playback; the picture
    // follows the first and the drain of the ring the second.
    clock_.ms += 100;
    mix(100);
  }
  EXPECT_EQ(shown, 49) << "the picture reached its last frame";
  EXPECT_EQ(result, kStreamEnded);
  int32_t ms = 0;
  ASSERT_EQ(StreamGetPosition(stream_, &ms), 1);
  EXPECT_GE(ms, 2000) << "the clock ran on past the sound";
}

TEST_F(MediaStreamTest, VolumeMapsOntoTheBuffer) {
  MakeFile("soundtrack/00001.mp3", Soundtrack("mp3", "libmp3lame", 22050, 1, 300));
  ASSERT_TRUE(open(0, 1));
  const struct {
    uint32_t volume;
    int32_t hundredths;
  } cases[] = {{0, -5000}, {128, -2500}, {255, -20}, {1000, -20}};
  for (const auto& c : cases) {
    ASSERT_EQ(StreamSetVolume(stream_, c.volume), 1);
    int32_t v = 0;
    stream_->buffer->getVolume(&v);
    EXPECT_EQ(v, c.hundredths) << "volume " << c.volume;
  }
}

TEST_F(MediaStreamTest, OpeningFailsCleanly) {
  EXPECT_FALSE(open(0, 3)) << "no such movie or soundtrack";

  MakeFile("soundtrack/00004.mp3", Soundtrack("mp3", "libmp3lame", 22050, 1, 300));
  host_.sound = nullptr;
  EXPECT_FALSE(open(0, 4)) << "sound to play but no sound device";
  host_.sound = &sound_;
  // The flag rules out the sound and an MP3 has no video, so nothing is left to play.
  EXPECT_FALSE(open(kStreamNoAudio, 4)) << "neither video nor audio left";

  moviemaker::MovieRecipe recipe;
  MakeFile("mov/00005.dat", recipe);
  host_.sound = nullptr;
  // `s` is the fixture's stream, so the next open() closes it and it must not be used after that.
  MediaStream* s = open(0, 5);
  ASSERT_TRUE(s) << "a silent movie needs no sound device";
  EXPECT_EQ(StreamGetFlags(s), kStreamNoAudio | kStreamOwnAudio);
  EXPECT_EQ(StreamSetVolume(s, 100), 0) << "no audio to set";
  EXPECT_FALSE(open(kStreamNoVideo, 5)) << "a silent movie played for its sound";

  foundation::ScratchDir::write("mov/00006.dat", std::string(5000, '\x47'));
  EXPECT_FALSE(open(0, 6)) << "bytes that are no media file";
  std::ifstream in("mov/00005.dat", std::ios::binary);
  std::string good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  foundation::ScratchDir::write("mov/00008.dat", good.substr(0, good.size() / 2));
  // Half a file may or may not be recognised, and either outcome is accepted. If it does open, it
  // must end within 50 updates of 40 ms, 2 seconds for a movie that is 400 ms long when whole.
  MediaStream* cut = open(kStreamNoAudio, 8);
  if (cut) {
    StreamStart(cut);
    Texture t(64, 48);
    int result = kStreamPlaying;
    for (int i = 0; i < 50 && result == kStreamPlaying; ++i) {
      result = StreamUpdate(cut, t.target());
      clock_.ms += 40;
    }
    EXPECT_EQ(result, kStreamEnded) << "a truncated movie ends early";
  }
}

TEST_F(MediaStreamTest, RateScalesTheClockAndTheSoundAndNullStreamsFail) {
  MakeFile("soundtrack/00009.mp3", Soundtrack("mp3", "libmp3lame", 22050, 1, 300));
  ASSERT_TRUE(open(0, 9));
  ASSERT_EQ(StreamStart(stream_), 1);
  ASSERT_EQ(StreamSetRate(stream_, 2.0), 1);
  clock_.ms += 500;
  int32_t ms = 0;
  ASSERT_EQ(StreamGetPosition(stream_, &ms), 1);
  // 500 ms of host time x rate 2.0 = 1000 ms; the 22050 Hz buffer doubles to 44100 in the same
  // way.
  EXPECT_EQ(ms, 1000);
  uint32_t hz = 0;
  stream_->buffer->getFrequency(&hz);
  EXPECT_EQ(hz, 44100u);
  EXPECT_EQ(StreamSetRate(stream_, 0.0), 0);
  EXPECT_EQ(StreamSetRate(stream_, -1.0), 0);
  // Set directly in the record, since it is the flag itself that makes StreamSetRate refuse an
  // otherwise valid rate.
  stream_->flags |= kStreamOwnTime;
  EXPECT_EQ(StreamSetRate(stream_, 1.0), 0) << "no rate in the stream's own time";

  Texture t(1, 1);
  EXPECT_EQ(StreamStart(nullptr), 0);
  EXPECT_EQ(StreamStop(nullptr), 0);
  EXPECT_EQ(StreamPlayFrom(nullptr, 0), 0);
  EXPECT_EQ(StreamGetPosition(nullptr, &ms), 0);
  EXPECT_EQ(StreamUpdate(nullptr, t.target()), kStreamFailed);
  EXPECT_EQ(StreamPumpAudio(nullptr), kStreamFailed);
  StreamClose(nullptr);
}

TEST_F(MediaStreamTest, ArchivedMovieIsReadThroughTheCatalog) {
  moviemaker::MovieRecipe recipe;
  recipe.audioMs = 300;
  MakeFile("made/movie.bin", recipe);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(q7cat::ReadWholeFile("made/movie.bin", bytes));
  // With the loose copy deleted, and never placed in the movie folder, the open can only succeed
  // through the archive.
  std::filesystem::remove_all("made");
  q7cat::Archive archive;
  // The stored name uses a backslash, like the default movie pattern that the stream builds its
  // file name from.
  q7cat::AddFile(archive, "mov\\00011.dat", bytes);
  ASSERT_TRUE(q7cat::WriteArchive(archive, "01.cat"));
  foundation::CatalogTable table;
  table.slots.resize(2);
  ASSERT_TRUE(foundation::LoadCatalog(table, 0, "01.cat", 1));
  foundation::SetFileCatalogs(&table);

  MediaStream* s = open(0, 11);
  ASSERT_TRUE(s) << "the movie exists only inside the archive";
  EXPECT_EQ(StreamGetFlags(s), kStreamOwnAudio) << "both its video and its sound were found";
  ASSERT_EQ(StreamStart(s), 1);
  Texture t(64, 48);
  EXPECT_EQ(StreamUpdate(s, t.target()), kStreamPlaying);
  ExpectQuadrants(t, 0);
  StreamClose(s);
  // Closed by hand while the catalog table is still in place; clearing the pointer keeps TearDown
  // from closing it a second time.
  stream_ = nullptr;
  // The table is local to this test, so the file layer must let go of its address before the
  // function returns.
  foundation::SetFileCatalogs(nullptr);
}

TEST(MediaStreamHelpers, MulDivCodePageFilterAndMovieState) {
  // The product is 10000000000, beyond 32 bits, though the result fits again after the division.
  EXPECT_EQ(StreamMulDiv64(100000, 100000, 1000), 10000000);
  // -21 / 2 is cut toward zero to -10; rounding down would give -11.
  EXPECT_EQ(StreamMulDiv64(-7, 3, 2), -10);
  EXPECT_EQ(StreamMulDiv64(1, 2, 0), -1) << "division by zero";
  EXPECT_EQ(StreamMulDiv64(INT32_MAX, 4, 2), -1) << "a result beyond 32 bits";
  EXPECT_EQ(OemCodePage(), 437u);
  EXPECT_EQ(FindFilterByName("MPEG Layer-3 Decoder", 0), nullptr);

  void* state = MovieStateCreate(64);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(foundation::Subsystems().slots[foundation::kSlotMovie], state);
  // The last of the 64 bytes is checked, so clearing only the front of the block would be noticed.
  EXPECT_EQ(static_cast<uint8_t*>(state)[63], 0);
  MovieStateFree();
  EXPECT_EQ(foundation::Subsystems().slots[foundation::kSlotMovie], nullptr);
}

}  // namespace
}  // namespace devices
