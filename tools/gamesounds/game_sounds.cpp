/*
 * Synthesises a fixed set of effects and wraps them as WAVE files. Generators return samples as
 * doubles, nominally -1..1; Make turns them into bytes, adds the header through samplemaker and
 * names the file. MakeGameSounds rebuilds the whole set on each call, and WriteGameSounds saves
 * what it returns. No state is kept between calls.
 */
#include "game_sounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "foundation/random.h"
#include "sample_writer.h"

namespace gamesounds {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Samples in -1..1 become unsigned 8-bit bytes.
std::vector<uint8_t> ToBytes(const std::vector<double>& samples) {
  std::vector<uint8_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    double v = std::clamp(samples[i], -1.0, 1.0);
    // Silence is 128, and the clamp keeps the result within 1..255, so the cast cannot wrap: -1
    // gives 1, 0 gives 128, 1 gives 255.
    out[i] = static_cast<uint8_t>(std::lround(128.0 + v * 127.0));
  }
  return out;
}

// Part frames are dropped: 0.075 s is 1653.75 frames and becomes 1653.
size_t Frames(double seconds) { return static_cast<size_t>(seconds * kRate); }

// A tone whose pitch glides from `from` to `to` Hz, with short fades so that
// it starts and stops without a click.
std::vector<double> Glide(double seconds, double from, double to, double level) {
  std::vector<double> s(Frames(seconds));
  double phase = 0.0;
  const double fade = 0.005 * kRate;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / static_cast<double>(s.size());
    // Phase is summed step by step because the pitch moves; multiplying the current pitch by the
    // elapsed time would bend the glide away from `from`..`to`.
    phase += kTwoPi * (from + (to - from) * t) / kRate;
    // The fade lasts 110.25 frames at each end. The first sample is exactly 0 and the last is
    // scaled by 1/110.25.
    double edge =
        std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(s.size() - i) / fade});
    s[i] = level * edge * std::sin(phase);
  }
  return s;
}

std::vector<double> Click() {
  std::vector<double> s(Frames(0.04));
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    // No fade is needed: the sine starts at 0, and after 0.04 s the decay has reached exp(-4.8),
    // about 0.008.
    s[i] = 0.8 * std::exp(-t * 120.0) * std::sin(kTwoPi * 1000.0 * t);
  }
  return s;
}

std::vector<double> Confirm() {
  std::vector<double> s = Glide(0.075, 660, 660, 0.6);
  std::vector<double> high = Glide(0.075, 880, 880, 0.6);
  s.insert(s.end(), high.begin(), high.end());
  return s;
}

// Whole periods of 63 Hz (350 frames each), so the loop joins seamlessly.
std::vector<double> EngineHum() {
  std::vector<double> s(size_t{350} * 32);
  for (size_t i = 0; i < s.size(); ++i) {
    double p = kTwoPi * static_cast<double>(i) / 350.0;
    // The overtones are whole multiples of the base, so they also complete whole periods in 350
    // frames. The levels add up to 0.75, below clipping.
    s[i] = 0.45 * std::sin(p) + 0.2 * std::sin(2 * p) + 0.1 * std::sin(5 * p);
  }
  return s;
}

std::vector<double> Explosion() {
  foundation::RandomGenerator random;
  random.state = 918;
  std::vector<double> s(Frames(1.2));
  double low = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    double noise = static_cast<double>(random.next()) / foundation::kRandMax * 2.0 - 1.0;
    low += (noise - low) * 0.08;  // a rumble rather than a hiss
    // The envelope holds at 1 for about 0.31 s (ln 3 / 3.5), then decays. The 2.5 makes up for
    // level lost in the smoothing; peaks beyond 1 are clamped in ToBytes.
    s[i] = std::min(1.0, 3.0 * std::exp(-t * 3.5)) * low * 2.5;
  }
  return s;
}

std::vector<double> Alarm() {
  std::vector<double> s;
  for (int beat = 0; beat < 4; ++beat) {
    std::vector<double> part = Glide(0.25, beat % 2 ? 600 : 800, beat % 2 ? 600 : 800, 0.5);
    s.insert(s.end(), part.begin(), part.end());
  }
  return s;
}

GameSound Make(int32_t id, const std::vector<double>& samples) {
  samplemaker::WavOptions o;
  o.rate = kRate;
  o.data = ToBytes(samples);
  char path[32];
  std::snprintf(path, sizeof path, "S/%03d.wav", id);
  return GameSound{id, path, samplemaker::WriteWav(o)};
}

}  // namespace

std::vector<GameSound> MakeGameSounds() {
  return {
      Make(0, Click()),
      Make(1, Confirm()),
      Make(2, Glide(0.1, 440, 440, 0.6)),
      Make(3, Glide(0.1, 520, 520, 0.6)),
      Make(4, Glide(0.1, 330, 330, 0.6)),
      Make(5, Glide(0.2, 440, 220, 0.6)),
      Make(100, EngineHum()),
      Make(918, Explosion()),
      Make(923, Glide(0.25, 2000, 300, 0.7)),
      Make(925, Glide(0.4, 900, 1400, 0.6)),  // the alert of a missile coming in
      Make(930, Alarm()),
  };
}

bool WriteGameSounds(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir + "/S", error);
  bool ok = true;
  for (const GameSound& sound : MakeGameSounds()) {
    // `&=` does not short-circuit, so one failed file does not stop the others from being written.
    ok &= samplemaker::WriteFile(dir + "/" + sound.path, sound.wave);
  }
  return ok;
}

}  // namespace gamesounds
