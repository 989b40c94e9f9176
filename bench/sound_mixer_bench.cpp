// The software mixer with all 32 channels playing: 16-bit mono buffers at
// 22,050 Hz mixed into 1024 stereo frames at 44,100 Hz, against SDL2 doing
// the same (each channel's 512 frames converted to 44,100 Hz stereo by
// SDL_ConvertAudio, then mixed at its volume by SDL_MixAudioFormat), and
// against a memcpy of the sample bytes the mix reads. Prints the ratios
// (aims: at most SDL2's time; under 1 ms, whatever memcpy takes).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/sound_device.h"
#include "ratio_reporter.h"

namespace {

constexpr int kChannels = 32;
constexpr size_t kFrames = 1024;
constexpr uint32_t kSourceRate = 22050;
constexpr size_t kSourceBytes = kFrames / 2 * 2;  // frames read per channel x 2 bytes

// The channels' sample bytes as the mixer's buffers hold them.
uint8_t SourceByte(int channel, uint32_t i) { return static_cast<uint8_t>(i * 31 + channel); }

void MixAllChannels(benchmark::State& state) {
  platform::SoundDevice device(platform::SoundDeviceConfig{44100, false});
  device.setCooperativeLevel(platform::kCoopPriority);
  for (int c = 0; c < kChannels; ++c) {
    platform::BufferDesc d;
    d.flags = platform::kBufferCtrlVolume | platform::kBufferCtrlPan |
              platform::kBufferCtrlFrequency | platform::kBufferStatic;
    d.bytes = 65536;
    d.format = platform::WaveFormat{1, 1, kSourceRate, kSourceRate * 2, 2, 16};
    platform::SoundBuffer* b = nullptr;
    device.createBuffer(d, &b);
    void* p = nullptr;
    uint32_t n = 0;
    b->lock(0, 0, &p, &n, nullptr, nullptr, platform::kLockEntireBuffer);
    auto* s = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) s[i] = SourceByte(c, i);
    b->unlock(p, n, nullptr, 0);
    b->setVolume(-100 * c);
    b->setPan(300 * c - 5000);
    b->play(platform::kPlayLooping);
  }
  std::vector<int16_t> out(kFrames * 2);
  for (auto _ : state) {
    device.mix(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
}

void SdlMixAllChannels(benchmark::State& state) {
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, AUDIO_S16SYS, 1, kSourceRate, AUDIO_S16SYS, 2, 44100) < 0) {
    state.SkipWithError("SDL cannot convert");
    return;
  }
  std::vector<std::vector<uint8_t>> sources(kChannels, std::vector<uint8_t>(65536));
  for (int c = 0; c < kChannels; ++c) {
    for (uint32_t i = 0; i < sources[c].size(); ++i) sources[c][i] = SourceByte(c, i);
  }
  std::vector<uint8_t> work(kSourceBytes * static_cast<size_t>(cvt.len_mult));
  std::vector<int16_t> out(kFrames * 2);
  const auto outBytes = static_cast<Uint32>(out.size() * sizeof(int16_t));
  size_t at = 0;  // where the channels read, moving on as the mixer's do
  for (auto _ : state) {
    std::memset(out.data(), 0, outBytes);
    for (int c = 0; c < kChannels; ++c) {
      std::memcpy(work.data(), sources[c].data() + at, kSourceBytes);
      cvt.buf = work.data();
      cvt.len = static_cast<int>(kSourceBytes);
      SDL_ConvertAudio(&cvt);
      // The mixer's volumes of -100 c hundredths of a decibel, on SDL's
      // scale of 128.
      const int volume = static_cast<int>(SDL_MIX_MAXVOLUME * std::pow(10.0, -c / 20.0));
      SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), work.data(), AUDIO_S16SYS,
                         std::min<Uint32>(static_cast<Uint32>(cvt.len_cvt), outBytes), volume);
    }
    at = (at + kSourceBytes) % (65536 - kSourceBytes);
    benchmark::DoNotOptimize(out.data());
  }
}

void CopySourceBytes(benchmark::State& state) {
  std::vector<uint8_t> in(kChannels * kSourceBytes, 1), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(MixAllChannels)->ComputeStatistics("min", bench::Fastest);
BENCHMARK(SdlMixAllChannels)->ComputeStatistics("min", bench::Fastest);
BENCHMARK(CopySourceBytes)->ComputeStatistics("min", bench::Fastest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("MixAllChannels", "SdlMixAllChannels")) {
    std::printf("\n32-channel mix: %.2fx the time of SDL2 converting and mixing them\n", *r);
    reporter.row("sound mixer, 32 channels", "MixAllChannels", "SdlMixAllChannels",
                 "SDL2 convert + SDL_MixAudioFormat");
  }
  if (const auto r = reporter.ratio("MixAllChannels", "CopySourceBytes")) {
    std::printf("\n32-channel mix: %.1fx the memcpy time of its input\n", *r);
    // The copy of the input is the floor; the mix's own budget is a small
    // part of the 23 ms of sound its 1024 frames last.
    reporter.row("sound mixer, 32 channels, against memcpy", "MixAllChannels", "CopySourceBytes",
                 "memcpy of its input", "under 1 ms");
  }
  benchmark::Shutdown();
  return 0;
}
