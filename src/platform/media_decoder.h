#pragma once
// The media-stream stand-in: decoders for the video and the audio of one
// movie or soundtrack file, on the ffmpeg libraries. The container is found
// by probing the bytes (never by the file's extension), so any container and
// codec that libavformat and libavcodec read will play.
//
// Video comes out as 32-bit BGRA frames (blue, green, red, 255 in memory
// order); audio as interleaved signed 16-bit PCM at the source's rate and
// channel count (mono or stereo; more channels are mixed down to stereo).
// Times are in units of 100 ns from the start of the file.
//
// Each decoder reads through its own MediaReader, so the video and the
// audio of one file never wait for each other's packets. Readers are made
// by the caller (the file layer sits above this library).
//
// Bounded: frames larger than kMaxVideoPixels, more than 2 channels after
// mixing, absurd rates and broken packets are refused or skipped; a file
// that keeps failing ends with Error instead of looping. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Where a decoder's bytes come from. `read` returns the bytes read (0 at
// the end, -1 on failure); `seek` moves to an absolute offset and returns
// false when it cannot; `size` is the total size, or -1 when unknown.
class MediaReader {
 public:
  virtual ~MediaReader() = default;
  virtual int64_t read(uint8_t* buffer, size_t bytes) = 0;
  virtual bool seek(int64_t offset) = 0;
  virtual int64_t size() const = 0;
};

// A reader over bytes the caller keeps alive (tests, fuzzing).
std::unique_ptr<MediaReader> MemoryMediaReader(std::span<const uint8_t> bytes);

enum class MediaStatus {
  Ok,
  EndOfStream,  // nothing more to deliver
  Error,        // the stream is broken; later calls keep failing
};

inline constexpr int64_t kMediaTicksPerMs = 10000;  // 100 ns units
inline constexpr int kMaxVideoPixels = 4096 * 4096;

class VideoDecoder {
 public:
  // The first video stream of the file, or nullptr (with a reason in
  // `error` when given) when the bytes are no media file or hold no video
  // that can be decoded.
  static std::unique_ptr<VideoDecoder> open(std::unique_ptr<MediaReader> reader,
                                            std::string* error = nullptr);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  int width() const;
  int height() const;

  // Decodes forward to the last frame whose time is at or before `time`
  // and makes it the current frame. Ok while a frame is current (also when
  // no newer one was due yet); EndOfStream once the file has no frame left
  // and `time` has passed the end of the last one; Error when decoding
  // failed for good.
  MediaStatus advanceTo(int64_t time);

  // The current frame: width() x height() BGRA pixels, `pitch()` bytes
  // per row; nullptr before the first advanceTo that returned Ok.
  const uint8_t* pixels() const;
  int pitch() const;
  int64_t frameTime() const;  // of the current frame

  // Moves so that the next advanceTo starts from `time`; false on failure.
  bool seek(int64_t time);

 private:
  struct Impl;
  explicit VideoDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct AudioFormat {
  uint16_t channels = 0;        // 1 or 2
  uint32_t samplesPerSec = 0;   // 1000..384000
  uint16_t bitsPerSample = 16;  // always 16
  uint16_t blockAlign = 0;      // channels x 2
  uint32_t avgBytesPerSec = 0;  // samplesPerSec x blockAlign
};

// One decoded piece of audio: its bytes and the times of its first sample
// and of the sample after its last.
struct AudioChunk {
  uint32_t bytes = 0;
  int64_t start = 0;
  int64_t end = 0;
};

class AudioDecoder {
 public:
  // The first audio stream of the file, or nullptr as for VideoDecoder.
  static std::unique_ptr<AudioDecoder> open(std::unique_ptr<MediaReader> reader,
                                            std::string* error = nullptr);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  const AudioFormat& format() const;

  // Fills `block` with as many whole sample frames as fit and the file
  // still has. Ok with a full block; EndOfStream at the end of the file,
  // with chunk->bytes the part that was left (possibly 0); Error when
  // decoding failed for good (chunk->bytes 0).
  MediaStatus read(std::span<uint8_t> block, AudioChunk* chunk);

  // Moves so that the next read starts exactly at `time` (samples before it
  // are decoded and dropped); false on failure.
  bool seek(int64_t time);

 private:
  struct Impl;
  explicit AudioDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
