#pragma once
// Media streams: one numbered movie or soundtrack played frame by frame.
// The video is decoded at the stream's clock and copied into a 32-bit
// texture each frame; the audio is decoded in 2-second chunks and fed by
// hand into a looping 5-second buffer of the sound device, so that it can
// be cut at exact start and end positions (in whole sample frames).
//
// The movie engine opens, starts, positions, pumps and closes the streams,
// calling StreamUpdate once per frame for each open one. Files are found
// and read through the file layer, so archived movies play; the container
// is recognised from the bytes, not the name.
//
// The stream's clock: paused at opening; while running it advances with
// real time x rate from the position it was started or positioned at.
// Positions are milliseconds (int32), times inside 100 ns units.
//
// Main thread only. Every function accepts a null stream and then fails.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media_decoder.h"
#include "platform/sound_device.h"

namespace devices {

// Player flags. 0x80 and 0x100 belong to the movie engine (the volume it
// applies) and are kept untouched.
inline constexpr uint32_t kStreamNoAudio = 0x08;
inline constexpr uint32_t kStreamNoVideo = 0x10;
inline constexpr uint32_t kStreamOwnTime = 0x20;   // positions in the stream's own 100 ns time
inline constexpr uint32_t kStreamOwnAudio = 0x40;  // audio through the stream's buffer; always set

// Buffer states.
inline constexpr uint32_t kBufferStopped = 1;
inline constexpr uint32_t kBufferPlaying = 2;
inline constexpr uint32_t kBufferDraining = 4;  // the end was reached; the rest plays out

// Sample (chunk) states.
inline constexpr uint32_t kChunkWanted = 1;
inline constexpr uint32_t kChunkPending = 2;
inline constexpr uint32_t kChunkReady = 4;
inline constexpr uint32_t kAudioEnded = 8;

// Results of StreamUpdate and StreamPumpAudio.
inline constexpr int kStreamFailed = 0;
inline constexpr int kStreamPlaying = 1;
inline constexpr int kStreamEnded = 2;

// What streams are built on; DefaultMediaHost() takes everything from the
// program-wide records.
struct MediaHost {
  platform::SoundDevice* sound = nullptr;  // nullptr: no sound device
  std::string moviePattern = "mov\\%s";    // printf pattern around "%05d.dat"
  int64_t (*nowMs)(void* context) = nullptr;  // a monotonic clock in ms
  void* clockContext = nullptr;
  bool (*windowActive)() = nullptr;  // nullptr: always active
};

// The sound device of the sound record in its subsystem slot, the
// program's movie folder pattern, the steady clock and the application
// record's active flag.
MediaHost DefaultMediaHost();

// A frame as it lies in memory: the decoded video, or a test's. 16-bit
// pixels are little-endian words split by the masks; 32-bit pixels hold
// blue, green and red in their first three bytes.
struct VideoSurface {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int pitch = 0;  // bytes per row
  int bitsPerPixel = 32;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;  // 16-bit only
};

// The locked pixels of a texture.
struct TextureLock {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int pitch = 0;
  int bitsPerPixel = 0;
};

// Where StreamUpdate copies frames: `lock` opens the texture's surface for
// one copy (false when it cannot), `unlock` closes it again. A
// device-backed bitmap locks its device surface here; a memory bitmap or a
// test hands out its own pixels.
struct FrameTarget {
  void* context = nullptr;
  bool (*lock)(void* context, TextureLock* out) = nullptr;
  void (*unlock)(void* context) = nullptr;
};

struct MediaStream {
  MediaHost host;
  std::string fileName;
  uint32_t flags = 0;
  int32_t playing = 0;
  int32_t startPosition = 0;  // ms; audio before it is cut away
  int32_t endPosition = -1;   // ms; -1 none; audio after it is cut away

  // Video.
  std::unique_ptr<platform::VideoDecoder> video;
  bool videoSample = false;  // made by StreamStart, dropped when a copy fails

  // Audio.
  std::unique_ptr<platform::AudioDecoder> audio;
  platform::BufferDesc bufferDesc;
  platform::SoundBuffer* buffer = nullptr;
  uint32_t bufferState = 0;
  uint32_t writeOffset = 0;
  uint32_t drainLength = 0;
  uint8_t* decodeBlock = nullptr;  // counted, zero-filled
  uint32_t decodeBlockSize = 0;
  platform::AudioChunk chunk;
  uint32_t sampleState = 0;
  uint32_t bytesPerSample = 0;

  // The clock.
  bool running = false;
  int64_t clockBase = 0;     // 100 ns at the last start, pause or positioning
  int64_t clockStartMs = 0;  // host time of the last start
  double rate = 1.0;
};

// Opens movie `number` ("%05d.dat" in the movie folder), else soundtrack
// "soundtrack\%05d.mp3", else ".wma": the first that the file layer finds
// with a size above 0. A stream whose file has no decodable video gets
// kStreamNoVideo, one without audio or whose sound buffer cannot be made
// gets kStreamNoAudio. nullptr when no file is found, neither audio nor
// video can be kept, or the file has audio to play but there is no sound
// device. The stream is paused at position 0.
MediaStream* StreamOpen(const MediaHost& host, uint32_t flags, int32_t number);
// Stops and releases everything, then frees the record. nullptr is fine.
void StreamClose(MediaStream* stream);

// Runs the clock (and readies the video sample); 1, or 0 without a stream.
int StreamStart(MediaStream* stream);
// Pauses the clock and stops the sound buffer; 1 or 0.
int StreamStop(MediaStream* stream);
// Stops and positions the stream at `ms` (negative means 0) without running
// it; the start position becomes `ms`, the end position none. 1 or 0.
int StreamPlayFrom(MediaStream* stream, int32_t ms);
// The clock's position in ms; 1 or 0.
int StreamGetPosition(MediaStream* stream, int32_t* ms);
// Volume 0..255 (larger values count as 255) as v x 5000 / 256 - 5000
// hundredths of a decibel; 0 without audio.
int StreamSetVolume(MediaStream* stream, uint32_t volume);

// One frame's work: the video frame due now copied into `target`, then
// the audio pumped. kStreamEnded (2) at the end, also while the game window
// is inactive; kStreamPlaying (1); kStreamFailed (0).
int StreamUpdate(MediaStream* stream, const FrameTarget& target);

// Copies a frame into the locked target: only 32-bit targets are written,
// with alpha 255. A target of exactly twice the frame's size doubles each
// pixel, one of exactly half averages 2 x 2 blocks, any other size copies
// one to one, clipped to the smaller of the two. 1, or 0 when the target
// cannot be locked.
int StreamCopyVideoFrame(const VideoSurface& video, const FrameTarget& target);

// Moves decoded audio into the sound buffer; 2 once everything up to the
// end has played out, 1 while playing, 0 on a device failure.
int StreamPumpAudio(MediaStream* stream);

// Sets the clock's rate (and the sound buffer's frequency with it); 1, or
// 0 for a rate that is not above 0, with kStreamOwnTime, or without a
// stream.
int StreamSetRate(MediaStream* stream, double rate);
// Sets the end position (ms, -1 none); 1 or 0.
int StreamSetEndPosition(MediaStream* stream, int32_t ms);
// The player flags; 0 without a stream.
uint32_t StreamGetFlags(const MediaStream* stream);
// a x b / c with a 64-bit intermediate, truncated toward zero; -1 when c is
// 0 or the result does not fit 32 bits.
int32_t StreamMulDiv64(int32_t a, int32_t b, int32_t c);
// The OEM code page the system's console texts use.
uint32_t OemCodePage();
void StreamNothing();

// A filter looked up by its friendly name. The stand-in's decoders are
// built in, so there is never one to find: nullptr.
void* FindFilterByName(const char* name, int category);

// The movie engine's state block: `bytes` zero-filled counted bytes in the
// movie slot of the subsystem table, which MovieStateCreate returns (nullptr
// when no memory is left). MovieStateFree frees it and clears the slot.
void* MovieStateCreate(size_t bytes);
void MovieStateFree();

}  // namespace devices
