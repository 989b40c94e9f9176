#pragma once
// Test support for the sound engine: a configuration whose real clock the
// test sets, a sound record on the headless device (mixed only when
// pulled), sample files from a map, and a record of every answer the
// engine reports to a task.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/sample_files_test_support.h"
#include "devices/sound.h"
#include "foundation/config.h"
#include "sample_writer.h"
#include "shell/sfx.h"

namespace shell {

struct Told {
  int32_t engine, task, n;
  bool operator==(const Told&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Told& t) {
  return os << "{engine " << t.engine << ", task " << t.task << ", n " << t.n << "}";
}

// An 8-bit mono WAVE of `bytes` bytes at `rate` Hz: bytes / rate seconds.
inline std::vector<uint8_t> ToneWav(uint32_t bytes, uint32_t rate = 22050) {
  samplemaker::WavOptions o;
  o.rate = rate;
  o.data.resize(bytes);
  for (uint32_t i = 0; i < bytes; ++i)
    o.data[i] = static_cast<uint8_t>(128 + ((i / 8) % 2 ? 40 : -40));
  return samplemaker::WriteWav(o);
}

class SfxFixture : public ::testing::Test {
 protected:
  // Engine 1 is the script machine's own row, which wakes tasks.
  static constexpr int32_t kScript = 1;

  void SetUp() override { start(devices::kSoundEffectsOn); }
  void TearDown() override { stop(); }

  void start(uint32_t soundFlags, bool withSound = true) {
    config_.audioMasterVolume = 255;
    config_.audioModVolume = 200;
    config_.language = 44;
    config_.clock.realClock = 1000;
    if (withSound) {
      devices::SoundSettings settings;
      sound_ = devices::SoundInit(soundFlags, settings, devices::HeadlessSoundHost());
      ASSERT_NE(sound_, nullptr);
    }
    SfxSetup setup;
    setup.config = &config_;
    setup.sound = sound_;
    setup.files = files_.access();
    setup.reporter = SfxReporter{Record, this};
    state_ = SFX_Register(setup);
    ASSERT_NE(state_, nullptr);
  }
  void stop() {
    SFX_FreeState(state_);
    state_ = nullptr;
    devices::SoundShutdown(sound_);
    sound_ = nullptr;
  }

  // Sample `id` as the file the engine looks for first.
  void addSample(int32_t id, std::vector<uint8_t> bytes) {
    char name[32];
    if (id >= 0) {
      std::snprintf(name, sizeof name, "S\\%03d.wav", id);
    } else {
      std::snprintf(name, sizeof name, "T\\%06d.wav", -id);
    }
    files_.files[name] = std::move(bytes);
  }
  // How often the file `name` was opened.
  int loads(const std::string& name) const { return files_.opened(name); }

  void advance(int32_t ms) {
    config_.clock.realClock = foundation::TimeAdd(ms, config_.clock.realClock);
  }
  void update() { SFX_Update(*state_); }
  // Mixes `frames` output frames, as the audio thread would.
  void pull(size_t frames) {
    std::vector<int16_t> out(2 * frames);
    sound_->device->mix(out.data(), frames);
  }

  int32_t play(int32_t task, int32_t id, int32_t length, int16_t priority, int32_t pan = 64,
               int32_t volume = 200) {
    return SFX_PlaySample(*state_, kScript, task, id, length, 0, volume, priority, pan);
  }

  std::vector<Told> takeTold() {
    std::vector<Told> out;
    out.swap(told_);
    return out;
  }

  foundation::GeneralConfig config_;
  devices::SoundState* sound_ = nullptr;
  SfxState* state_ = nullptr;
  devices::MemorySampleFiles files_;
  std::vector<Told> told_;

 private:
  static void Record(void* context, int32_t engine, int32_t task, int32_t n) {
    static_cast<SfxFixture*>(context)->told_.push_back(Told{engine, task, n});
  }
};

}  // namespace shell
