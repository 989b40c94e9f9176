/*
 * Reads audio or video through libav from any MediaReader and hands out BGRA pictures or 16-bit
 * PCM, with times in 100 ns ticks from the start of the file. IoRead and IoSeek connect the reader
 * to the demuxer; Input owns the libav objects and turns packets of one chosen stream into frames.
 * VideoDecoder holds one frame ahead to find the picture due at a given time, while AudioDecoder
 * resamples frames into a byte queue and counts samples for its times. A decoding failure recorded
 * in Input is final: later decodes and seeks fail too.
 */
#include "platform/media_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

constexpr AVRational kTicks{1, 10000000};
constexpr int kIoBufferBytes = 32 * 1024;
// The scaler's vector loops may store a few pixels past the end of the
// last row (for odd widths it does), into memory no sanitizer watches;
// the converted frame keeps this much slack behind it.
constexpr size_t kScalerSlackBytes = 256;
// How much the demuxer may read to recognise a file and its streams.
constexpr int64_t kProbeBytes = 1 << 20;
// A frame must come out of at most this many packets; broken files
// otherwise spin through megabytes of garbage in one call.
constexpr int kMaxPacketsPerFrame = 4096;
// Counted over the whole life of an Input, not in a row; a seek does not reset the count, and the
// 65th bad packet ends decoding.
constexpr int kMaxBadPackets = 64;
constexpr int64_t kAudioPreroll = 250 * kMediaTicksPerMs;

// Reads from memory it does not own: the bytes must outlive the reader and whatever decoder it is
// given to.
class MemoryReader final : public MediaReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t read(uint8_t* buffer, size_t bytes) override {
    // pos_ never passes the end, so the subtraction cannot wrap; at the end n is 0, which IoRead
    // reports as end of file.
    size_t n = std::min(bytes, bytes_.size() - pos_);
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  bool seek(int64_t offset) override {
    // An offset equal to the size is allowed and makes the next read return 0.
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size()) return false;
    pos_ = static_cast<size_t>(offset);
    return true;
  }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The libav I/O callbacks over a MediaReader, which knows no current
// position of its own.
struct IoState {
  std::unique_ptr<MediaReader> reader;
  int64_t position = 0;
};

// A MediaReader returns a negative number on failure and 0 at the end; libav expects its own error
// codes for both. The position moves by what was really read, which may be less than asked for.
int IoRead(void* opaque, uint8_t* buffer, int bytes) {
  auto* io = static_cast<IoState*>(opaque);
  if (bytes <= 0) return 0;
  int64_t n = io->reader->read(buffer, static_cast<size_t>(bytes));
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  io->position += n;
  return static_cast<int>(n);
}

int64_t IoSeek(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<IoState*>(opaque);
  int64_t size = io->reader->size();
  // libav asks for the length through the seek callback; this must not move the reader. A negative
  // size means the length is unknown.
  if (whence & AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
  int64_t target;
  // AVSEEK_FORCE is only a hint mixed into whence and has to be masked off before comparing.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = io->position + offset; break;
    case SEEK_END:
      if (size < 0) return AVERROR(ENOSYS);
      target = size + offset;
      break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0 || !io->reader->seek(target)) return AVERROR(EIO);
  // Updated only once the reader has accepted the move, so a failed seek leaves later SEEK_CUR
  // requests correct.
  io->position = target;
  return target;
}

// `error` may be null. Callers join this call to their return value with a comma, which keeps each
// failure on one line.
void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

// One opened file with one chosen stream and its decoder. Packets of every
// other stream are discarded by the demuxer.
struct Input {
  // libav keeps the address of this member as the callbacks' argument, so an Input must not move
  // while open; it lives inside a heap-allocated Impl for that reason.
  IoState io;
  AVIOContext* avio = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  int64_t origin = 0;  // the file's start time in the stream's time base
  // Set once the decoder has been told that no more packets follow; only a seek clears it.
  bool flushed = false;
  bool failed = false;
  int badPackets = 0;

  // Also runs after an open() that stopped half way, so each pointer may still be null. The format
  // context goes before the I/O context it reads through. `stream` belongs to the format and is
  // not freed.
  ~Input() {
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    // avio_context_free leaves the buffer alone, and libav may have replaced the one passed in, so
    // the current pointer is freed and not the original.
    if (avio) av_freep(&avio->buffer);
    avio_context_free(&avio);
  }

  // On false, whatever was created so far stays in the members for the destructor to free.
  bool open(std::unique_ptr<MediaReader> reader, AVMediaType type, std::string* error) {
    // Decoders print every broken packet on stderr; the result codes are
    // what matters to us.
    av_log_set_level(AV_LOG_QUIET);
    io.reader = std::move(reader);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return SetError(error, "out of memory"), false;
    avio = avio_alloc_context(buffer, kIoBufferBytes, 0, &io, IoRead, nullptr, IoSeek);
    if (!avio) {
      // No context has taken over the buffer yet, so it must be freed here.
      av_free(buffer);
      return SetError(error, "out of memory"), false;
    }
    format = avformat_alloc_context();
    if (!format) return SetError(error, "out of memory"), false;
    format->pb = avio;
    // Tells libav that the I/O context is ours, so closing the format does not close it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->probesize = kProbeBytes;
    format->format_probesize = kProbeBytes;
    format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
      return SetError(error, "not a media file"), false;  // format freed by libav
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
      return SetError(error, "no stream information"), false;
    }
    const AVCodec* decoder = nullptr;
    // Picks the stream and looks up its decoder in one go; a stream without a usable decoder
    // counts as none.
    int index = av_find_best_stream(format, type, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
      return SetError(error, type == AVMEDIA_TYPE_VIDEO ? "no video" : "no audio"), false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    stream = format->streams[index];
    // Each later time conversion divides by this fraction.
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0) {
      return SetError(error, "bad time base"), false;
    }
    codec = avcodec_alloc_context3(decoder);
    packet = av_packet_alloc();
    if (!codec || !packet) return SetError(error, "out of memory"), false;
    if (avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
      return SetError(error, "bad codec parameters"), false;
    }
    codec->pkt_timebase = stream->time_base;
    // Makes the decoder itself refuse larger pictures, even when the size changes after opening.
    codec->max_pixels = kMaxVideoPixels;
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return SetError(error, "codec refused"), false;
    // start_time is in microseconds. A file starting at 1.4 s with a time base of 1/90000 gets
    // origin 126000, so its first timestamp maps to tick 0.
    if (format->start_time != AV_NOPTS_VALUE) {
      origin = av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
    }
    return true;
  }

  // With that origin, timestamp 129600 is 3600 / 90000 s = 40 ms after the start, or 400000 ticks.
  // fromTicks is the inverse, apart from rounding.
  int64_t toTicks(int64_t timestamp) const {
    return av_rescale_q(timestamp - origin, stream->time_base, kTicks);
  }
  int64_t fromTicks(int64_t ticks) const {
    return av_rescale_q(ticks, kTicks, stream->time_base) + origin;
  }

  // The next decoded frame of the stream.
  MediaStatus decode(AVFrame* frame) {
    // Frames the decoder already holds are fetched first, and a packet is read only when it asks
    // for more, since one packet may yield no frame or several.
    if (failed) return MediaStatus::Error;
    for (int packets = 0; packets < kMaxPacketsPerFrame; ++packets) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) return MediaStatus::Ok;
      if (r == AVERROR_EOF) return MediaStatus::EndOfStream;
      if (r != AVERROR(EAGAIN)) return fail();
      // After the flush no packet can follow, so a decoder still asking for input has nothing left
      // to give.
      if (flushed) return MediaStatus::EndOfStream;
      r = av_read_frame(format, packet);
      if (r < 0) {
        // The end of the file, or bytes the demuxer cannot go on with: both
        // end the stream after what was decoded so far.
        avcodec_send_packet(codec, nullptr);
        flushed = true;
        continue;
      }
      if (packet->stream_index == stream->index) {
        r = avcodec_send_packet(codec, packet);
        // Single broken packets are skipped. The order of the conditions matters: the counter goes
        // up only for a real error.
        if (r < 0 && r != AVERROR(EAGAIN) && ++badPackets > kMaxBadPackets) {
          av_packet_unref(packet);
          return fail();
        }
      }
      av_packet_unref(packet);
    }
    // The packet limit is used up without a frame, which is treated as a broken file.
    return fail();
  }

  // The decoders call this too when scaling or resampling fails, so that the next call does not
  // carry on from a half-finished state.
  MediaStatus fail() {
    failed = true;
    return MediaStatus::Error;
  }

  // Lands on a point at or before the wanted time where decoding can begin, often earlier than
  // asked; the callers skip forward from there. Negative times count as 0.
  bool seek(int64_t ticks) {
    if (failed) return false;
    int64_t target = fromTicks(std::max<int64_t>(ticks, 0));
    if (av_seek_frame(format, stream->index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format, stream->index, INT64_MIN, target, target, 0) < 0) {
      // Formats without an index can still go back to their first byte.
      if (ticks > 0 || av_seek_frame(format, stream->index, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    }
    // Drops frames from before the jump and also ends the drained state, without which a decoder
    // that reached the end would accept no more packets.
    avcodec_flush_buffers(codec);
    flushed = false;
    return true;
  }
};

}  // namespace

std::unique_ptr<MediaReader> MemoryMediaReader(std::span<const uint8_t> bytes) {
  return std::make_unique<MemoryReader>(bytes);
}

// ---------------------------------------------------------------- video

struct VideoDecoder::Impl {
  Input input;
  int width = 0, height = 0;
  // Used to date frames that have no timestamp and to decide when the last frame is over.
  int64_t frameDuration = 0;  // ticks
  // `current` is the picture on show and `pending` the one decoded after it, kept until its time
  // comes.
  AVFrame* current = nullptr;
  AVFrame* pending = nullptr;
  bool haveCurrent = false, havePending = false, ended = false, converted = false;
  int64_t currentTime = 0, pendingTime = 0;
  SwsContext* scaler = nullptr;
  std::vector<uint8_t> pixels;

  ~Impl() {
    av_frame_free(&current);
    av_frame_free(&pending);
    sws_freeContext(scaler);
  }

  int64_t frameTime(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    // A frame without a timestamp follows its predecessor by one frame duration: after one at 40
    // ms in a 25 fps file it gets 80 ms.
    if (ts == AV_NOPTS_VALUE) return haveCurrent ? currentTime + frameDuration : 0;
    return input.toTicks(ts);
  }

  // Runs only for the frame advanceTo settles on, so skipped frames cost no conversion, and only
  // once for each frame.
  bool convert() {
    if (converted) return true;
    // The source size and format come from the frame, which may change within a stream, and the
    // cached context is rebuilt when they do. The output size stays that of opening, so `pixels`
    // always fits.
    scaler = sws_getCachedContext(scaler, current->width, current->height,
                                  static_cast<AVPixelFormat>(current->format), width, height,
                                  AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(scaler, current->data, current->linesize, 0, current->height, planes, strides) <
        0) {
      return false;
    }
    converted = true;
    return true;
  }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

std::unique_ptr<VideoDecoder> VideoDecoder::open(std::unique_ptr<MediaReader> reader,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (!reader || !impl->input.open(std::move(reader), AVMEDIA_TYPE_VIDEO, error)) return nullptr;
  const AVCodecContext* c = impl->input.codec;
  // The product is taken in 64 bits, as two large int sizes could overflow before the comparison.
  if (c->width <= 0 || c->height <= 0 ||
      static_cast<int64_t>(c->width) * c->height > kMaxVideoPixels) {
    SetError(error, "bad frame size");
    return nullptr;
  }
  impl->width = c->width;
  impl->height = c->height;
  AVRational rate = impl->input.stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = impl->input.stream->r_frame_rate;
  // The duration is the inverse of the rate: 25/1 gives 400000 ticks, 30000/1001 gives 333667.
  // Without a usable rate 40 ms is assumed.
  impl->frameDuration = rate.num > 0 && rate.den > 0
                            ? av_rescale_q(1, AVRational{rate.den, rate.num}, kTicks)
                            : 40 * kMediaTicksPerMs;
  // An absurdly high rate rounds to 0 ticks, which would make the last frame end the moment it
  // begins.
  if (impl->frameDuration <= 0) impl->frameDuration = 40 * kMediaTicksPerMs;
  impl->current = av_frame_alloc();
  impl->pending = av_frame_alloc();
  if (!impl->current || !impl->pending) return SetError(error, "out of memory"), nullptr;
  impl->pixels.assign(static_cast<size_t>(impl->width) * impl->height * 4 + kScalerSlackBytes, 0);
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
}

int VideoDecoder::width() const { return impl_->width; }
int VideoDecoder::height() const { return impl_->height; }
int VideoDecoder::pitch() const { return impl_->width * 4; }
int64_t VideoDecoder::frameTime() const { return impl_->currentTime; }
// Null before the first successful advanceTo and again after a seek.
const uint8_t* VideoDecoder::pixels() const {
  return impl_->haveCurrent && impl_->converted ? impl_->pixels.data() : nullptr;
}

// Moves on to the last frame whose time is not after `time`. With frames at 0, 40 and 80 ms and a
// time of 50, the first two pass through `current` and the third waits in `pending`. An earlier
// time leaves the current frame in place; going back takes a seek.
MediaStatus VideoDecoder::advanceTo(int64_t time) {
  Impl& d = *impl_;
  while (!d.ended) {
    if (!d.havePending) {
      MediaStatus s = d.input.decode(d.pending);
      if (s == MediaStatus::Error) return s;
      if (s == MediaStatus::EndOfStream) {
        d.ended = true;
        break;
      }
      d.havePending = true;
      d.pendingTime = d.frameTime(d.pending);
    }
    // Without a current frame the first one is taken even if it lies after `time`, so there is a
    // picture to show from the start.
    if (d.haveCurrent && d.pendingTime > time) break;
    // av_frame_move_ref overwrites its target without releasing it, so the old picture must be let
    // go first.
    av_frame_unref(d.current);
    av_frame_move_ref(d.current, d.pending);
    d.currentTime = d.pendingTime;
    d.haveCurrent = true;
    d.havePending = false;
    d.converted = false;
  }
  if (!d.haveCurrent) return MediaStatus::EndOfStream;
  if (!d.convert()) return d.input.fail();
  // The last frame stays valid for its own duration; after that the end is reported, with its
  // pixels still available.
  if (d.ended && time >= d.currentTime + d.frameDuration) return MediaStatus::EndOfStream;
  return MediaStatus::Ok;
}

bool VideoDecoder::seek(int64_t time) {
  Impl& d = *impl_;
  if (!d.input.seek(time)) return false;
  // Both frames come from before the jump. `current` is only marked as gone here; advanceTo
  // releases it when the next frame arrives.
  av_frame_unref(d.pending);
  d.havePending = false;
  d.haveCurrent = false;
  d.converted = false;
  d.ended = false;
  return true;
}

// ---------------------------------------------------------------- audio

struct AudioDecoder::Impl {
  Input input;
  AudioFormat format;
  AVChannelLayout outLayout{};
  SwrContext* resampler = nullptr;
  // What the resampler was last set up for, compared with each frame in configure().
  int inRate = 0, inFormat = -1;
  AVChannelLayout inLayout{};
  AVFrame* frame = nullptr;
  std::vector<uint8_t> pending;  // converted bytes not yet handed out
  size_t pendingOffset = 0;
  int64_t samplePosition = 0;  // sample index of the next byte handed out
  bool positionKnown = false;
  int64_t dropBefore = 0;  // samples before this index are dropped after a seek
  bool ended = false;

  ~Impl() {
    av_frame_free(&frame);
    swr_free(&resampler);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
  }

  // Sets up the resampler on the first frame, after a seek and when the stream changes its rate,
  // sample format or channels. The output format never changes, so readers do not notice.
  bool configure(const AVFrame* f) {
    if (resampler && f->sample_rate == inRate && f->format == inFormat &&
        av_channel_layout_compare(&f->ch_layout, &inLayout) == 0) {
      return true;
    }
    swr_free(&resampler);
    av_channel_layout_uninit(&inLayout);
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return false;
    // Only the number of channels is known here, so the usual layout for that number is assumed.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) {
      return false;
    }
    if (swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_S16,
                            static_cast<int>(format.samplesPerSec), &inLayout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(resampler) < 0) {
      // Leaves the pointer null so that a half-built resampler is never taken for a usable one.
      swr_free(&resampler);
      return false;
    }
    inRate = f->sample_rate;
    inFormat = f->format;
    return true;
  }

  int64_t ticksOf(int64_t sample) const {
    return av_rescale(sample, 10000000, format.samplesPerSec);
  }

  // Decodes the next frame into `pending`; Ok, EndOfStream or Error.
  MediaStatus refill() {
    MediaStatus s = input.decode(frame);
    if (s != MediaStatus::Ok) return s;
    if (!configure(frame)) return input.fail();
    // An upper bound that includes samples the resampler still holds; the real number comes back
    // from swr_convert and `out` is cut to it.
    int room = swr_get_out_samples(resampler, frame->nb_samples);
    // Bounds the allocation below to 4194304 samples for each channel.
    if (room < 0 || room > 1 << 22) return input.fail();
    std::vector<uint8_t> out(static_cast<size_t>(room) * format.blockAlign);
    uint8_t* planes[1] = {out.data()};
    int got = swr_convert(resampler, planes, room, const_cast<const uint8_t**>(frame->extended_data),
                          frame->nb_samples);
    if (got < 0) return input.fail();
    out.resize(static_cast<size_t>(got) * format.blockAlign);
    if (!positionKnown) {
      // The first frame after opening or seeking fixes the timeline; later
      // frames follow on sample by sample so chunk times never drift.
      int64_t ts = frame->best_effort_timestamp;
      int64_t ticks = ts == AV_NOPTS_VALUE ? 0 : input.toTicks(ts);
      samplePosition = av_rescale(std::max<int64_t>(ticks, 0), format.samplesPerSec, 10000000);
      positionKnown = true;
    }
    size_t skip = 0;
    // After a seek to 1 s at 48000 Hz dropBefore is 48000. A frame of 1152 samples starting at
    // 47520 loses its first 480 and keeps 672; one that ends earlier is dropped whole and leaves
    // `pending` empty. Once playback is past the mark this has no effect, so it needs no clearing.
    if (samplePosition < dropBefore) {
      int64_t drop = std::min<int64_t>(dropBefore - samplePosition, got);
      skip = static_cast<size_t>(drop) * format.blockAlign;
      samplePosition += drop;
    }
    pending.assign(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
    pendingOffset = 0;
    av_frame_unref(frame);
    return MediaStatus::Ok;
  }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecoder::~AudioDecoder() = default;

std::unique_ptr<AudioDecoder> AudioDecoder::open(std::unique_ptr<MediaReader> reader,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  if (!reader || !impl->input.open(std::move(reader), AVMEDIA_TYPE_AUDIO, error)) return nullptr;
  const AVCodecContext* c = impl->input.codec;
  if (c->sample_rate < 1000 || c->sample_rate > 384000 || c->ch_layout.nb_channels <= 0) {
    SetError(error, "bad audio format");
    return nullptr;
  }
  AudioFormat& f = impl->format;
  // Mono stays mono and everything else is mixed to stereo, at the file's own rate. At 44100 Hz
  // stereo that is 4 bytes a sample and 176400 bytes a second.
  f.channels = c->ch_layout.nb_channels >= 2 ? 2 : 1;
  f.samplesPerSec = static_cast<uint32_t>(c->sample_rate);
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(f.channels * 2);
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  av_channel_layout_default(&impl->outLayout, f.channels);
  impl->frame = av_frame_alloc();
  if (!impl->frame) return SetError(error, "out of memory"), nullptr;
  return std::unique_ptr<AudioDecoder>(new AudioDecoder(std::move(impl)));
}

const AudioFormat& AudioDecoder::format() const { return impl_->format; }

// Fills the block from `pending`, decoding more whenever it runs dry, so the chunk size does not
// depend on the codec's frame size.
MediaStatus AudioDecoder::read(std::span<uint8_t> block, AudioChunk* chunk) {
  Impl& d = *impl_;
  *chunk = {};
  // Rounds down to whole samples: 1023 bytes with 4 to a sample become 1020. A block too small for
  // one sample is an error, but does not end the stream.
  size_t capacity = block.size() / d.format.blockAlign * d.format.blockAlign;
  if (capacity == 0) return MediaStatus::Error;
  size_t filled = 0;
  int64_t first = d.samplePosition;
  MediaStatus status = MediaStatus::Ok;
  while (filled < capacity) {
    size_t left = d.pending.size() - d.pendingOffset;
    if (left) {
      size_t n = std::min(left, capacity - filled);
      std::memcpy(block.data() + filled, d.pending.data() + d.pendingOffset, n);
      // Taken at the first copy and not before the loop, because the first refill after opening or
      // seeking may move samplePosition.
      if (filled == 0) first = d.samplePosition;
      filled += n;
      d.pendingOffset += n;
      d.samplePosition += static_cast<int64_t>(n / d.format.blockAlign);
      continue;
    }
    // The end is reported only when the block could not be filled, so the last bytes may arrive
    // together with EndOfStream.
    if (d.ended) {
      status = MediaStatus::EndOfStream;
      break;
    }
    MediaStatus s = d.refill();
    // The chunk is still zeroed here, so bytes already copied into the block are not announced.
    if (s == MediaStatus::Error) return s;
    if (s == MediaStatus::EndOfStream) d.ended = true;
  }
  if (filled == 0) first = d.samplePosition;
  chunk->bytes = static_cast<uint32_t>(filled);
  chunk->start = d.ticksOf(first);
  // Computed from the sample count, so the end of one chunk equals the start of the next with no
  // rounding gap.
  chunk->end = d.ticksOf(first + static_cast<int64_t>(filled / d.format.blockAlign));
  return status;
}

bool AudioDecoder::seek(int64_t time) {
  Impl& d = *impl_;
  time = std::max<int64_t>(time, 0);
  // Codecs with a bit reservoir or overlapping windows (MP3, WMA) decode
  // their first frames after a jump wrongly; start early and drop them.
  if (!d.input.seek(std::max<int64_t>(time - kAudioPreroll, 0))) return false;
  // The resampler may hold samples from before the jump; configure() builds a new one for the next
  // frame.
  swr_free(&d.resampler);
  d.pending.clear();
  d.pendingOffset = 0;
  // The seek may land anywhere before the target, so the next frame's timestamp has to set the
  // position anew.
  d.positionKnown = false;
  d.dropBefore = av_rescale(time, d.format.samplesPerSec, 10000000);
  // If the stream ends before another sample is decoded, the empty chunk carries the requested
  // time.
  d.samplePosition = d.dropBefore;
  d.ended = false;
  return true;
}

}  // namespace platform
