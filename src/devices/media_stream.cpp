/*
 * Plays a numbered movie or soundtrack, with one decoder for the picture and another for the
 * sound. A clock in 100 ns ticks sets which picture is due, while the sound runs at the pace of a
 * looping ring buffer that is refilled from decoded chunks. StreamOpen builds the parts,
 * StreamStart sets the clock going, and StreamUpdate, called once a frame, copies the picture to a
 * texture and pumps the audio. Two states steer the sound: bufferState for the ring and
 * sampleState for the chunk being decoded or waiting. StreamPlayFrom leaves the clock paused, so
 * StreamStart has to follow it.
 */
#include "devices/media_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "devices/sound.h"
#include "foundation/config.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/window_state.h"

namespace devices {
namespace {

using platform::MediaStatus;
using platform::SoundResult;

// StreamSetVolume and StreamSetRate depend on the volume and frequency flags: DirectSound refuses
// those controls on a buffer created without them.
constexpr uint32_t kStreamBufferCaps =
    platform::kBufferGetCurrentPosition2 | platform::kBufferCtrlVolume |
    platform::kBufferLocSoftware | platform::kBufferCtrlFrequency;

// A decoder's bytes through the file layer: an archived movie reads from
// its catalog slice, any other from the disk.
class FileReader final : public platform::MediaReader {
 public:
  // Takes over the handle and closes it in the destructor.
  FileReader(foundation::FileHandle* file, int64_t size) : file_(file), size_(size) {}
  ~FileReader() override { foundation::FileClose(file_); }
  int64_t read(uint8_t* buffer, size_t bytes) override {
    return static_cast<int64_t>(foundation::FileRead(file_, buffer, 1, bytes));
  }
  bool seek(int64_t offset) override { return foundation::FileSeek(file_, offset, SEEK_SET) == 0; }
  int64_t size() const override { return size_; }

 private:
  foundation::FileHandle* file_;
  int64_t size_;
};

// Null for a missing or empty file. StreamOpen calls this once per decoder, so picture and sound
// each have their own file position and can read and seek apart.
std::unique_ptr<platform::MediaReader> OpenReader(const std::string& name) {
  int64_t size = foundation::FileSize(name);
  foundation::FileHandle* file = size > 0 ? foundation::FileOpen(name, "rb") : nullptr;
  if (!file) return nullptr;
  return std::make_unique<FileReader>(file, size);
}

// A steady clock does not jump when the system time is changed. The unused parameter matches the
// host's clock callback.
int64_t SteadyMs(void*) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool HasOwnAudio(const MediaStream* s) {
  return (s->flags & kStreamOwnAudio) && !(s->flags & kStreamNoAudio) && s->buffer;
}

// ---- the clock

int64_t NowMs(const MediaStream* s) { return s->host.nowMs(s->host.clockContext); }

// Media time is the base plus the real time since the last start, scaled by the rate. With a base
// of 20,000,000 ticks (2 s), 500 ms elapsed and rate 2, the result is 30,000,000. While paused,
// the base alone is the time.
int64_t ClockTicks(const MediaStream* s) {
  if (!s->running) return s->clockBase;
  double elapsed = static_cast<double>(NowMs(s) - s->clockStartMs) * s->rate;
  return s->clockBase + static_cast<int64_t>(elapsed * platform::kMediaTicksPerMs);
}

void ClockRun(MediaStream* s) {
  // A second start must not reset clockStartMs, or the time run so far would be lost.
  if (s->running) return;
  s->clockStartMs = NowMs(s);
  s->running = true;
}

void ClockPause(MediaStream* s) {
  // The base has to be taken while running is still true; afterwards ClockTicks would return the
  // old base. Pausing twice changes nothing.
  s->clockBase = ClockTicks(s);
  s->running = false;
}

// Rounds a byte count down to whole sample frames.
uint32_t WholeFrames(int64_t bytes, uint32_t blockAlign) {
  if (bytes <= 0) return 0;
  return static_cast<uint32_t>(bytes - bytes % blockAlign);
}

// The pointers are cleared because StreamOpen may call this and StreamClose calls it again later.
// From here on HasOwnAudio is false.
void ReleaseAudio(MediaStream* s) {
  if (s->buffer) s->buffer->release();
  s->buffer = nullptr;
  s->audio.reset();
  foundation::MemFree(s->decodeBlock);
  s->decodeBlock = nullptr;
  s->decodeBlockSize = 0;
}

// Step 8 of opening: the decode block and the streaming buffer. False drops
// the audio.
bool MakeAudioParts(MediaStream* s) {
  const platform::AudioFormat& f = s->audio->format();
  s->bytesPerSample = f.bitsPerSample / 8u;
  // The decode block holds 2 seconds and the ring below 5, so the next chunk can be written while
  // earlier sound still plays. At 176,400 bytes per second that is 352,800 and 882,000 bytes. On
  // failure the caller frees whatever was made.
  s->decodeBlockSize = WholeFrames(int64_t{f.avgBytesPerSec} * 2000 / 1000, f.blockAlign);
  s->decodeBlock = static_cast<uint8_t*>(foundation::MemAlloc(s->decodeBlockSize, foundation::kMemClear));
  if (!s->decodeBlock) return false;
  s->bufferDesc.flags = kStreamBufferCaps;
  s->bufferDesc.bytes = WholeFrames(int64_t{f.avgBytesPerSec} * 5000 / 1000, f.blockAlign);
  s->bufferDesc.format = platform::WaveFormat{1, f.channels, f.samplesPerSec, f.avgBytesPerSec,
                                              f.blockAlign, f.bitsPerSample};
  if (!platform::Succeeded(s->host.sound->createBuffer(s->bufferDesc, &s->buffer))) {
    s->buffer = nullptr;
    return false;
  }
  s->bufferState = kBufferStopped;
  return true;
}

// ticks x bytes / span without overflow: ticks <= span, both below 2^63,
// bytes below 2^32.
int64_t MulDivTicks(int64_t ticks, uint32_t bytes, int64_t span) {
  return static_cast<int64_t>(static_cast<__int128>(ticks) * bytes / span);
}

bool HasVideo(const MediaStream* s) { return !(s->flags & kStreamNoVideo) && s->video; }

// The audio has ended (or broke): keep the buffer playing out what it holds.
// Decoding runs up to a ring ahead of the picture, so a stream with video
// keeps its clock: the video goes on to its own end.
void BeginDrain(MediaStream* s, uint32_t playCursor) {
  s->sampleState = kAudioEnded;
  if (!HasVideo(s)) ClockPause(s);
  s->bufferState = kBufferDraining;
  uint32_t size = s->bufferDesc.bytes;
  // Bytes still to be played. The size is added first because the write offset may lie below the
  // cursor: offset 100, cursor 900 and size 1000 give 200.
  s->drainLength = (s->writeOffset + size - playCursor) % size;
}

// Writes `bytes` from `data` (nullptr: zeros) at the write offset.
bool WriteRing(MediaStream* s, const uint8_t* data, uint32_t bytes) {
  void *p1, *p2;
  uint32_t n1, n2;
  // A span that crosses the end of the ring comes back in two parts. Writing 352,800 bytes at
  // offset 800,000 of an 882,000-byte ring gives 82,000 at the end and 270,800 at the start;
  // without a wrap p2 is null.
  SoundResult r = s->buffer->lock(s->writeOffset, bytes, &p1, &n1, &p2, &n2, 0);
  if (r == SoundResult::BufferLost) {
    s->buffer->restore();
    r = s->buffer->lock(s->writeOffset, bytes, &p1, &n1, &p2, &n2, 0);
  }
  if (!platform::Succeeded(r)) return false;
  if (data) {
    std::memcpy(p1, data, n1);
    if (p2) std::memcpy(p2, data + n1, n2);
  } else {
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
  }
  s->buffer->unlock(p1, n1, p2, n2);
  return true;
}

// One colour channel of a 16-bit pixel scaled to 8 bits by the top bit of
// its mask; masks may sit on either side of bit 8.
uint8_t MaskChannel(uint32_t pixel, uint32_t mask) {
  // Counts the bits up to the top of the mask, then shifts that top bit to bit 7. Mask 0xF800
  // gives 16, a shift right by 8; mask 0x001F gives 5, a shift left by 3. Either way a full
  // channel becomes 0xF8, and an empty mask gives 0.
  int top = 0;
  for (uint32_t m = mask; m; m >>= 1) ++top;
  uint32_t v = pixel & mask;
  return static_cast<uint8_t>(top >= 8 ? v >> (top - 8) : v << (8 - top));
}

// Blue, green, red of the video pixel at (x, y).
void ReadPixel(const VideoSurface& v, int x, int y, uint32_t bgr[3]) {
  const uint8_t* row = v.pixels + static_cast<ptrdiff_t>(y) * v.pitch;
  if (v.bitsPerPixel == 16) {
    uint32_t p = row[2 * x] | row[2 * x + 1] << 8;
    bgr[0] = MaskChannel(p, v.blueMask);
    bgr[1] = MaskChannel(p, v.greenMask);
    bgr[2] = MaskChannel(p, v.redMask);
  } else {
    const uint8_t* p = row + 4 * x;
    bgr[0] = p[0];
    bgr[1] = p[1];
    bgr[2] = p[2];
  }
}

void WritePixel(const TextureLock& t, int x, int y, const uint32_t bgr[3]) {
  uint8_t* p = t.pixels + static_cast<ptrdiff_t>(y) * t.pitch + 4 * x;
  p[0] = static_cast<uint8_t>(bgr[0]);
  p[1] = static_cast<uint8_t>(bgr[1]);
  p[2] = static_cast<uint8_t>(bgr[2]);
  // Video pixels carry no alpha that is used here, so the texture is made opaque.
  p[3] = 255;
}

}  // namespace

MediaHost DefaultMediaHost() {
  MediaHost host;
  // The device is only borrowed from the sound state and must outlive the streams using it. With
  // an empty sound slot it is null, and StreamOpen then fails for a file with audio unless
  // kStreamNoAudio is set.
  auto* sound = static_cast<SoundState*>(foundation::Subsystems().slots[foundation::kSlotSound]);
  host.sound = sound ? sound->device.get() : nullptr;
  const foundation::GeneralConfig* config = foundation::Config();
  if (config && config->description && config->description->moviePattern) {
    host.moviePattern = config->description->moviePattern;
  }
  host.nowMs = SteadyMs;
  host.windowActive = [] { return foundation::AppState().active != 0; };
  return host;
}

MediaStream* StreamOpen(const MediaHost& host, uint32_t flags, int32_t number) {
  void* block = foundation::MemAlloc(sizeof(MediaStream), foundation::kMemClear);
  if (!block) return nullptr;
  // The object is built inside a block from the foundation allocator, so StreamClose must run the
  // destructor by hand and free the block with MemFree; delete would not match.
  auto* s = new (block) MediaStream;
  s->host = host;
  if (!s->host.nowMs) s->host.nowMs = SteadyMs;
  s->flags = flags | kStreamOwnAudio;
  s->startPosition = 0;
  s->endPosition = -1;

  // The movie, else the soundtrack as MP3, else as WMA.
  char leaf[32], name[512];
  std::snprintf(leaf, sizeof leaf, "%05d.dat", number);
  // The pattern is itself the format string and receives the leaf as its only argument; number 7
  // gives the leaf 00007.dat.
  std::snprintf(name, sizeof name, s->host.moviePattern.c_str(), leaf);
  std::string candidates[3] = {name, "", ""};
  std::snprintf(name, sizeof name, "soundtrack\\%05d.mp3", number);
  candidates[1] = name;
  std::snprintf(name, sizeof name, "soundtrack\\%05d.wma", number);
  candidates[2] = name;
  for (const std::string& c : candidates) {
    if (foundation::FileSize(c) > 0) {
      s->fileName = c;
      break;
    }
  }
  // This and the later failures go through StreamClose, which copes with a stream whose parts are
  // only partly made.
  if (s->fileName.empty()) return StreamClose(s), nullptr;

  if (!(s->flags & kStreamNoVideo)) {
    s->video = platform::VideoDecoder::open(OpenReader(s->fileName));
    if (!s->video) {
      // A file without video plays as a soundtrack, if it has audio.
      if (s->flags & kStreamNoAudio) return StreamClose(s), nullptr;
      s->flags |= kStreamNoVideo;
    }
  }
  if (!(s->flags & kStreamNoAudio)) {
    s->audio = platform::AudioDecoder::open(OpenReader(s->fileName));
    if (!s->audio) {
      if (s->flags & kStreamNoVideo) return StreamClose(s), nullptr;
      s->flags |= kStreamNoAudio;
    } else {
      if (!s->host.sound) return StreamClose(s), nullptr;
      // Without a ring or decode block a movie goes on silently, but a soundtrack has nothing left
      // to play and the open fails.
      if (!MakeAudioParts(s)) {
        if (s->flags & kStreamNoVideo) return StreamClose(s), nullptr;
        ReleaseAudio(s);
        s->flags |= kStreamNoAudio;
      }
    }
  }
  return s;
}

void StreamClose(MediaStream* stream) {
  if (!stream) return;
  ClockPause(stream);
  ReleaseAudio(stream);
  stream->~MediaStream();
  foundation::MemFree(stream);
}

// Starts no sound itself: the states set here make StreamPumpAudio rewind the ring, decode a chunk
// and begin playing once data is in it. Setting videoSample also revives a picture that
// StreamUpdate gave up when its texture could not be locked.
int StreamStart(MediaStream* s) {
  if (!s) return 0;
  if (!(s->flags & kStreamNoVideo) && s->video) s->videoSample = true;
  if (HasOwnAudio(s)) {
    s->bufferState = kBufferStopped;
    s->sampleState = kChunkWanted;
  }
  ClockRun(s);
  s->playing = 1;
  return 1;
}

int StreamStop(MediaStream* s) {
  if (!s) return 0;
  ClockPause(s);
  if (HasOwnAudio(s)) {
    if (!platform::Succeeded(s->buffer->stop())) return 0;
    s->bufferState = kBufferStopped;
    s->sampleState = kChunkWanted;
  }
  s->playing = 0;
  return 1;
}

int StreamPlayFrom(MediaStream* s, int32_t ms) {
  if (!s) return 0;
  if (s->bufferState != kBufferStopped) {
    if (HasOwnAudio(s) && !platform::Succeeded(s->buffer->stop())) return 0;
    s->bufferState = kBufferStopped;
    s->playing = 0;
  }
  ClockPause(s);
  s->sampleState = kChunkWanted;
  // The start position is kept because a chunk may begin before it; StreamPumpAudio cuts off the
  // surplus. The end position is cleared, so StreamSetEndPosition has to be called after this
  // function.
  s->startPosition = ms;
  s->endPosition = -1;
  int64_t ticks = std::max<int64_t>(ms, 0) * platform::kMediaTicksPerMs;
  if (s->video && !s->video->seek(ticks)) return 0;
  if (s->audio && !s->audio->seek(ticks)) return 0;
  // Set only after the seeks succeed, so the clock does not move to a place the decoders failed to
  // reach.
  s->clockBase = ticks;
  return 1;
}

int StreamGetPosition(MediaStream* s, int32_t* ms) {
  if (!s || !ms) return 0;
  int64_t v = ClockTicks(s) / platform::kMediaTicksPerMs;
  *ms = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return 1;
}

int StreamSetVolume(MediaStream* s, uint32_t volume) {
  if (!s || !HasOwnAudio(s)) return 0;
  // The volume maps to hundredths of a decibel: 0 gives -5000, 128 gives -2500 and 255 gives -20.
  int32_t v = static_cast<int32_t>(std::min<uint32_t>(volume, 255));
  return platform::Succeeded(s->buffer->setVolume(v * 5000 / 256 - 5000)) ? 1 : 0;
}

int StreamUpdate(MediaStream* s, const FrameTarget& target) {
  if (!s) return kStreamFailed;
  // Nothing in the stream changes here, so a caller can't take kStreamEnded alone as the end of
  // the file.
  if (s->host.windowActive && !s->host.windowActive()) return kStreamEnded;
  if (!(s->flags & kStreamNoVideo) && s->video) {
    if (!s->videoSample) return kStreamEnded;
    // The clock leads and the decoder follows, so a late call moves on to the picture due now. A
    // decoding error ends the movie just as its last picture does.
    if (s->video->advanceTo(ClockTicks(s)) != MediaStatus::Ok) {
      ClockPause(s);
      s->playing = 0;
      return kStreamEnded;
    }
    if (s->endPosition > 0 &&
        ClockTicks(s) / platform::kMediaTicksPerMs > s->endPosition) {
      ClockPause(s);
      s->playing = 0;
      return kStreamEnded;
    }
    VideoSurface frame{s->video->pixels(), s->video->width(), s->video->height(),
                       s->video->pitch(), 32};
    if (!StreamCopyVideoFrame(frame, target)) {
      // The texture is gone for now: pause, and let the next start pick up.
      ClockPause(s);
      if (HasOwnAudio(s)) {
        if (!platform::Succeeded(s->buffer->stop())) return kStreamFailed;
        s->bufferState = kBufferStopped;
      }
      s->videoSample = false;
    }
  }
  if (!HasOwnAudio(s)) return kStreamPlaying;
  const int audio = StreamPumpAudio(s);
  // Sound that has played out ends a movie only at the end of its picture.
  if (audio == kStreamEnded && HasVideo(s) && s->videoSample) return kStreamPlaying;
  return audio;
}

int StreamCopyVideoFrame(const VideoSurface& v, const FrameTarget& target) {
  TextureLock t;
  // A failed lock is the only case that returns 0. A texture or video format that is not handled
  // copies nothing but is still unlocked and returns 1.
  if (!target.lock || !target.lock(target.context, &t)) return 0;
  if (t.bitsPerPixel == 32 && t.pixels && v.pixels &&
      (v.bitsPerPixel == 16 || v.bitsPerPixel == 32)) {
    uint32_t bgr[3];
    if (t.width == 2 * v.width && t.height == 2 * v.height) {
      for (int y = 0; y < v.height; ++y) {
        for (int x = 0; x < v.width; ++x) {
          ReadPixel(v, x, y, bgr);
          WritePixel(t, 2 * x, 2 * y, bgr);
          WritePixel(t, 2 * x + 1, 2 * y, bgr);
          WritePixel(t, 2 * x, 2 * y + 1, bgr);
          WritePixel(t, 2 * x + 1, 2 * y + 1, bgr);
        }
      }
    } else if (v.width == 2 * t.width && v.height == 2 * t.height) {
      for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
          uint32_t sum[3] = {0, 0, 0};
          for (int k = 0; k < 4; ++k) {
            // k runs through the 2 x 2 block, bit 0 choosing the column and bit 1 the row. Channel
            // values 10, 20, 30 and 41 add up to 101 and average to 25.
            ReadPixel(v, 2 * x + (k & 1), 2 * y + (k >> 1), bgr);
            for (int c = 0; c < 3; ++c) sum[c] += bgr[c];
          }
          for (int c = 0; c < 3; ++c) sum[c] /= 4;
          WritePixel(t, x, y, sum);
        }
      }
    } else {
      // Any other size: one to one, clipped to what both hold.
      int w = std::min(v.width, t.width), h = std::min(v.height, t.height);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ReadPixel(v, x, y, bgr);
          WritePixel(t, x, y, bgr);
        }
      }
    }
  }
  if (target.unlock) target.unlock(target.context);
  return 1;
}

// Each call places a waiting chunk, then decodes the next, then checks the drain. A chunk is
// therefore written one call after it was decoded: the first call after a start only decodes, and
// the second can begin to play.
int StreamPumpAudio(MediaStream* s) {
  if (!s || !HasOwnAudio(s)) return kStreamFailed;
  const uint32_t size = s->bufferDesc.bytes;
  const uint32_t frameBytes = s->bufferDesc.format.blockAlign;
  // Both states together mean a fresh start. A stream that has played out is stopped too, but
  // holds kAudioEnded and so is not rewound.
  if (s->bufferState == kBufferStopped && s->sampleState == kChunkWanted) {
    s->buffer->stop();
    s->writeOffset = 0;
    s->drainLength = 0;
    s->buffer->setCurrentPosition(0);
  }
  uint32_t play = 0, write = 0;
  if (!platform::Succeeded(s->buffer->getCurrentPosition(&play, &write))) return kStreamFailed;

  // Decoding completes at once in this stand-in.
  if (s->sampleState == kChunkPending) s->sampleState = kChunkReady;

  if (s->sampleState == kChunkReady) {
    const platform::AudioChunk& c = s->chunk;
    // Offset 352,800 and cursor 100,000 in a ring of 882,000 leave 629,200 bytes. The test below
    // is strict, so the offset never catches up with the cursor, which would look like an empty
    // ring. A stopped ring skips the test, because with both at 0 the free span is 0 and playing
    // could never begin.
    uint32_t freeSpan = (size - s->writeOffset + play) % size;
    // While the ring plays, a chunk waits until it fits behind the play cursor.
    if (s->bufferState != kBufferPlaying || freeSpan > c.bytes) {
      // The cuts are proportional to the chunk's time span; reckoned in the
      // decoder's own 100 ns units so that a cut at a whole millisecond
      // lands on its exact sample frame.
      const int64_t tick = platform::kMediaTicksPerMs;
      const int64_t startTicks = int64_t{s->startPosition} * tick;
      const int64_t endTicks = int64_t{s->endPosition} * tick;
      const int64_t span = c.end - c.start;
      // For a chunk of 352,800 bytes from 1000 to 3000 ms, a start at 1500 skips a quarter, 88,200
      // bytes, and an end at 2500 keeps three quarters, 264,600. The 176,400 bytes between them
      // are written. Whole frames keep the channels from changing places.
      uint32_t skip = 0, keep = c.bytes;
      if (span > 0 && startTicks > c.start) {
        skip = WholeFrames(MulDivTicks(std::min(startTicks - c.start, span), c.bytes, span),
                           frameBytes);
      }
      if (s->endPosition >= 0 && c.end > endTicks) {
        keep = span > 0 && endTicks > c.start
                   ? WholeFrames(MulDivTicks(endTicks - c.start, c.bytes, span), frameBytes)
                   : 0;
      }
      uint32_t remaining = keep > skip ? keep - skip : 0;
      // Set before the write, so a chunk that is cut away entirely or can't be written is dropped
      // and decoding goes on.
      s->sampleState = kChunkWanted;
      if (remaining > 0 && WriteRing(s, s->decodeBlock + skip, remaining)) {
        s->writeOffset = (s->writeOffset + remaining) % size;
        if (s->bufferState == kBufferStopped) {
          if (!platform::Succeeded(s->buffer->play(platform::kPlayLooping))) return kStreamFailed;
          s->bufferState = kBufferPlaying;
        }
      }
      if (s->endPosition >= 0 && c.end >= endTicks) BeginDrain(s, play);
    }
  }

  if (s->sampleState == kChunkWanted) {
    // Decoding reuses the one decode block, so it may run only after the previous chunk has left
    // it. A last chunk delivered with EndOfStream is still played; the read after it starts the
    // drain.
    MediaStatus r = s->audio->read(std::span<uint8_t>(s->decodeBlock, s->decodeBlockSize), &s->chunk);
    if (r == MediaStatus::Ok || (r == MediaStatus::EndOfStream && s->chunk.bytes > 0)) {
      s->sampleState = kChunkReady;
    } else {
      // The end of the stream, or a stream that broke: play out what the
      // ring holds either way.
      BeginDrain(s, play);
    }
  }

  if (s->bufferState == kBufferDraining) {
    uint32_t outstanding = (s->writeOffset + size - play) % size;
    // What is outstanding shrinks until the cursor passes the write offset, then jumps up. With
    // offset 100,000 in a ring of 882,000, cursor 90,000 leaves 10,000 and cursor 105,000 gives
    // 877,000, which marks the end. Zero also covers a stream that never wrote any sound.
    if (outstanding > s->drainLength || outstanding == 0) {
      s->buffer->stop();
      s->bufferState = kBufferStopped;
      s->writeOffset = 0;
      return kStreamEnded;
    }
    s->drainLength = outstanding;
    // Zero what lies between the end of the sound and the play cursor, so
    // that the looping ring does not play stale audio again.
    uint32_t freeSpan = (play + size - s->writeOffset) % size;
    // The span from the play cursor to the write cursor is already committed to the device and
    // must not be written. With size 1000, play 100 and write 150, offset 300 gives 800 < 950 and
    // is zeroed; offset 120 gives 980 and is left alone.
    uint32_t cursorSpan = (play + size - write) % size;
    if (freeSpan > 0 && freeSpan < cursorSpan) WriteRing(s, nullptr, freeSpan);
  }
  return kStreamPlaying;
}

int StreamSetRate(MediaStream* s, double rate) {
  // The negated comparison also turns away NaN.
  if (!s || !(rate > 0.0) || !std::isfinite(rate) || (s->flags & kStreamOwnTime)) return 0;
  bool wasRunning = s->running;
  // Pausing books the time run so far at the old rate; changing the rate on a running clock would
  // rescale that time and make the position jump.
  ClockPause(s);
  s->rate = rate;
  if (wasRunning) ClockRun(s);
  if (HasOwnAudio(s)) {
    double hz = rate * s->bufferDesc.format.samplesPerSec;
    hz = std::clamp(hz, double{platform::kFrequencyMin}, double{platform::kFrequencyMax});
    s->buffer->setFrequency(static_cast<uint32_t>(hz));
  }
  return 1;
}

int StreamSetEndPosition(MediaStream* s, int32_t ms) {
  if (!s) return 0;
  // Any negative value means no end, stored as -1.
  s->endPosition = ms < 0 ? -1 : ms;
  return 1;
}

uint32_t StreamGetFlags(const MediaStream* s) { return s ? s->flags : 0; }

int32_t StreamMulDiv64(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  // The product of two 32-bit values fits in 64 bits. The quotient is cut toward zero, so 7 x 1 /
  // 2 gives 3. Since -1 stands for a zero divisor or an overflow but can also be a true result, it
  // does not prove an error.
  int64_t r = int64_t{a} * b / c;
  return r < INT32_MIN || r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

uint32_t OemCodePage() { return 437; }

void StreamNothing() {}

void* FindFilterByName(const char*, int) { return nullptr; }

// The slot is overwritten even when the allocation fails and then holds null. An earlier block has
// to be given back through MovieStateFree first.
void* MovieStateCreate(size_t bytes) {
  void* block = foundation::MemAlloc(bytes, foundation::kMemClear);
  foundation::Subsystems().slots[foundation::kSlotMovie] = block;
  return block;
}

void MovieStateFree() {
  // Bound by reference, so clearing it empties the subsystem table itself and leaves no stale
  // pointer there.
  void*& slot = foundation::Subsystems().slots[foundation::kSlotMovie];
  foundation::MemFree(slot);
  slot = nullptr;
}

}  // namespace devices
