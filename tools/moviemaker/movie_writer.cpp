/*
 * Encodes synthetic pictures and tones into a container file with the ffmpeg libraries. WriteMovie
 * builds a Writer, whose run opens the muxer, adds the wanted streams, writes the header, feeds
 * both encoders in time order, flushes them and writes the trailer. Packets from either encoder
 * pass through drain to the muxer. One frame and one packet object are reused for both streams.
 * QuadrantColour and ToneSample depend on their arguments alone, so a reader of the movie can
 * compute the expected content.
 */
#include "movie_writer.h"

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace moviemaker {
namespace {

constexpr uint32_t kPalette[8] = {0xE02020, 0x20C020, 0x2040E0, 0xE0E020,
                                  0x20E0E0, 0xE020E0, 0xF0F0F0, 0x404040};

// Owns the ffmpeg objects for one movie. The recipe is held by reference and must outlive the
// writer. Pointers start null so that the destructor can clean up after a failure at any stage of
// run.
struct Writer {
  const MovieRecipe& recipe;
  std::string* error;
  AVFormatContext* out = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  int64_t audioSamples = 0;  // written so far
  int64_t audioTotal = 0;
  int64_t audioPts = 0;

  ~Writer() {
    sws_freeContext(scaler);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    // The file handle is reached through `out`, so it is closed before the context is freed. The
    // streams belong to the context and go with it.
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
  }

  // Always returns false, so callers can report and leave in one statement. `error` may be null.
  bool fail(const std::string& text) {
    if (error) *error = text;
    return false;
  }

  bool addVideo() {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.videoCodec.c_str());
    if (!codec) return fail("no video encoder " + recipe.videoCodec);
    video = avcodec_alloc_context3(codec);
    video->width = recipe.width;
    video->height = recipe.height;
    // One tick is one frame, which lets writeVideoFrame use the frame number as its timestamp.
    video->time_base = AVRational{1, recipe.fps};
    video->framerate = AVRational{recipe.fps, 1};
    video->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    video->gop_size = 5;
    video->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag this asks for a constant quantiser of 2 instead of a target bit rate,
    // keeping the flat colours close to their originals.
    video->global_quality = FF_QP2LAMBDA * 2;
    // Must be set before the encoder is opened: such containers keep the codec headers in the file
    // header, not in the packets.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(video, codec, nullptr) < 0) return fail("video encoder refused");
    videoStream = avformat_new_stream(out, nullptr);
    videoStream->time_base = video->time_base;
    // Copied after opening, so that header data produced by the encoder is included.
    avcodec_parameters_from_context(videoStream->codecpar, video);
    // Source and target sizes are equal; the scaler only converts BGRA to the encoder's pixel
    // format.
    scaler = sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_BGRA, recipe.width, recipe.height,
                            video->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    return scaler != nullptr || fail("no scaler");
  }

  bool addAudio() {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.audioCodec.c_str());
    if (!codec) return fail("no audio encoder " + recipe.audioCodec);
    audio = avcodec_alloc_context3(codec);
    audio->sample_rate = recipe.sampleRate;
    av_channel_layout_default(&audio->ch_layout, recipe.channels);
    audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    audio->bit_rate = recipe.audioBitRate;
    audio->time_base = AVRational{1, recipe.sampleRate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(audio, codec, nullptr) < 0) return fail("audio encoder refused");
    audioStream = avformat_new_stream(out, nullptr);
    audioStream->time_base = audio->time_base;
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, recipe.channels);
    // Input and output rates are the same, so this only converts interleaved 16-bit samples to the
    // encoder's sample format.
    int r = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt,
                                recipe.sampleRate, &layout, AV_SAMPLE_FMT_S16, recipe.sampleRate, 0,
                                nullptr);
    av_channel_layout_uninit(&layout);
    if (r < 0 || swr_init(resampler) < 0) return fail("no resampler");
    // Widened before multiplying so long soundtracks do not overflow. 100 ms at 22050 Hz gives
    // 2205 samples per channel.
    audioTotal = static_cast<int64_t>(recipe.audioMs) * recipe.sampleRate / 1000;
    return true;
  }

  // Passes on every packet the encoder has ready. EAGAIN means it wants more input and EOF that
  // flushing is complete; both count as success.
  bool drain(AVCodecContext* codec, AVStream* stream) {
    while (true) {
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail("encoding failed");
      // The muxer may replace the stream's time base when the header is written. With a 1/90000
      // base, frame 1 at 25 fps becomes 3600.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, ready for the next
      // pass.
      if (av_interleaved_write_frame(out, packet) < 0) return fail("writing failed");
    }
  }

  bool writeVideoFrame(int n) {
    std::vector<uint8_t> bgra(static_cast<size_t>(recipe.width) * recipe.height * 4);
    for (int y = 0; y < recipe.height; ++y) {
      for (int x = 0; x < recipe.width; ++x) {
        // Bit 1 selects the bottom half and bit 0 the right half, giving the numbering
        // QuadrantColour expects.
        int q = (y >= recipe.height / 2 ? 2 : 0) + (x >= recipe.width / 2 ? 1 : 0);
        uint32_t c = QuadrantColour(n, q);
        uint8_t* p = &bgra[(static_cast<size_t>(y) * recipe.width + x) * 4];
        // BGRA stores blue first: 0xE02020 becomes the bytes 20 20 E0 FF.
        p[0] = c & 0xFF;
        p[1] = (c >> 8) & 0xFF;
        p[2] = (c >> 16) & 0xFF;
        p[3] = 255;
      }
    }
    // Drops the last buffer, which the encoder may still reference, so a fresh one is allocated
    // below. This also clears the fields, so format and size are set again.
    av_frame_unref(frame);
    frame->format = video->pix_fmt;
    frame->width = recipe.width;
    frame->height = recipe.height;
    if (av_frame_get_buffer(frame, 0) < 0) return fail("out of memory");
    const uint8_t* src[1] = {bgra.data()};
    int stride[1] = {recipe.width * 4};
    sws_scale(scaler, src, stride, 0, recipe.height, frame->data, frame->linesize);
    frame->pts = n;
    if (avcodec_send_frame(video, frame) < 0) return fail("video encoding failed");
    return drain(video, videoStream);
  }

  bool writeAudioFrame() {
    // A frame_size of 0 means the encoder takes any count, and 1024 is used. For 2205 samples, a
    // fixed size of 1152 gives two frames, the second holding 1053 samples and 99 of silence; with
    // 1024 the last frame is cut to 157.
    int count = audio->frame_size > 0 ? audio->frame_size : 1024;
    int64_t left = audioTotal - audioSamples;
    if (left < count && !(audio->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        audio->frame_size > 0) {
      // The last frame of a fixed-size encoder is padded with silence.
    } else if (left < count) {
      count = static_cast<int>(left);
    }
    std::vector<int16_t> pcm(static_cast<size_t>(count) * recipe.channels, 0);
    for (int i = 0; i < count && audioSamples + i < audioTotal; ++i) {
      for (int c = 0; c < recipe.channels; ++c) {
        pcm[static_cast<size_t>(i) * recipe.channels + c] =
            ToneSample(audioSamples + i, recipe.sampleRate, c);
      }
    }
    av_frame_unref(frame);
    frame->format = audio->sample_fmt;
    frame->nb_samples = count;
    frame->sample_rate = recipe.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) return fail("out of memory");
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(pcm.data())};
    if (swr_convert(resampler, frame->data, count, src, count) < 0) return fail("resampling");
    frame->pts = audioPts;
    audioPts += count;
    // Padding is counted too, so this can pass audioTotal; run therefore tests with `<`.
    audioSamples += count;
    if (avcodec_send_frame(audio, frame) < 0) return fail("audio encoding failed");
    return drain(audio, audioStream);
  }

  bool run(const std::string& path) {
    if (avformat_alloc_output_context2(&out, nullptr, recipe.container.c_str(), path.c_str()) < 0) {
      return fail("no muxer " + recipe.container);
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (recipe.frames > 0 && !addVideo()) return false;
    if (recipe.audioMs > 0 && !addAudio()) return false;
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot create " + path);
    // Streams must exist and the file be open before the header is written, and no packet may come
    // earlier.
    if (avformat_write_header(out, nullptr) < 0) return fail("header refused");
    int n = 0;
    bool videoLeft = video != nullptr, audioLeft = audio != nullptr;
    while (videoLeft || audioLeft) {
      // Interleave by time: the stream that is behind writes next.
      bool takeVideo = videoLeft && (!audioLeft || av_compare_ts(n, video->time_base, audioSamples,
                                                                audio->time_base) <= 0);
      // Ties go to video. At 25 fps and 22050 Hz, with 1152-sample frames, the order starts video
      // 0, audio, video 1 (0.04 s against 0.052 s), audio.
      if (takeVideo) {
        if (!writeVideoFrame(n++)) return false;
        videoLeft = n < recipe.frames;
      } else {
        if (!writeAudioFrame()) return false;
        audioLeft = audioSamples < audioTotal;
      }
    }
    // A null frame tells the encoder that input has ended, so drain can fetch the packets it still
    // holds. Both flushes must precede the trailer.
    if (video && (avcodec_send_frame(video, nullptr) < 0 || !drain(video, videoStream))) return false;
    if (audio && (avcodec_send_frame(audio, nullptr) < 0 || !drain(audio, audioStream))) return false;
    if (av_write_trailer(out) < 0) return fail("trailer refused");
    return true;
  }
};

}  // namespace

// Steps of 2 give the four quadrants different colours within a frame: frame 0 uses entries 0, 2,
// 4, 6 and frame 1 uses 1, 3, 5, 7. The pattern repeats after 8 frames.
uint32_t QuadrantColour(int frame, int quadrant) { return kPalette[(frame + quadrant * 2) % 8]; }

int16_t ToneSample(int64_t i, int rate, int channel) {
  double t = static_cast<double>(i) / rate;
  double pitch = 220.0 + 110.0 * t + 55.0 * channel;
  // The phase is pitch times t, so the heard frequency climbs twice as fast as `pitch`: on channel
  // 0 it goes from 220 Hz at the start to 440 Hz after one second.
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * pitch * t)));
}

bool WriteMovie(const std::string& path, const MovieRecipe& recipe, std::string* error) {
  // This setting is global to the process and stays in force after the call.
  av_log_set_level(AV_LOG_ERROR);
  Writer writer{recipe, error};
  return writer.run(path);
}

}  // namespace moviemaker
