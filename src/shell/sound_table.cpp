/*
 * Plays game sounds by number from a constant table. The run list is expanded at compile time into
 * one row per id, and GetSoundEntry decides which ids have a row. A play looks up its row,
 * acquires the sample, which sets the id's mark in the SfxState, and only then asks the sound
 * engine for a channel. PlaceSound turns positions into pan and volume without touching any state.
 * ReleaseTableSounds later walks the marks to stop and free what was loaded.
 */
#include "shell/sound_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "foundation/fixed_math.h"
#include "script/textdb.h"
#include "script/vm.h"
#include "shell/sfx.h"

namespace shell {

namespace {

// Runs of equal rows, as the sound designers listed them. Every bank's rows
// are contiguous from its row 0, so an id without a row is simply one whose
// priority stays 0.
struct Run {
  // Both ends are included: {900, 901} gives two rows.
  int16_t first, last;
  SoundTableEntry entry;
};

// The runs are in ascending order and do not overlap. In an overlap the later run would win,
// because BuildTable writes them in turn.
constexpr Run kRuns[] = {
    {0, 0, {210, 128, 0, 0}},
    {1, 1, {50, 100, 0, 0}},
    {2, 2, {180, 155, 0, 0}},
    {3, 3, {180, 115, 0, 0}},
    {4, 4, {180, 155, 0, 0}},
    {5, 5, {180, 100, 0, 0}},
    {100, 114, {180, 0, 0x21, 0}},
    {800, 822, {180, 0, 0x40, 0}},
    {900, 901, {180, 250, 0x40, 500'000}},
    {902, 902, {180, 250, 0x40, 700'000}},
    {903, 904, {180, 200, 0, 500'000}},
    {905, 905, {180, 200, 0x40, 500'000}},
    {906, 906, {180, 160, 0, 300'000}},
    {907, 909, {180, 160, 0, 170'000}},
    {910, 911, {180, 0, 0, 100'000}},
    {912, 914, {180, 125, 0, 90'000}},
    {915, 917, {180, 165, 0, 90'000}},
    {918, 918, {200, 512, 0, 200'000}},
    {919, 919, {200, 512, 0, 500'000}},
    {920, 920, {200, 512, 0, 1'500'000}},
    {921, 922, {180, -100, 0, 0}},
    {923, 925, {180, 255, 0x40, 0}},
    {926, 927, {180, -100, 0x40, 0}},
    {928, 929, {180, 255, 0x40, 0}},
    {930, 930, {180, 255, 0, 0}},
    {931, 934, {180, -100, 0, 0}},
    {935, 935, {180, 155, 0, 0}},
    {936, 936, {180, -100, 0, 0}},
    {937, 939, {120, -100, 0, 0}},
    {940, 941, {180, -100, 0, 0}},
    {942, 942, {180, -100, 0x40, 0}},
    {943, 943, {180, 155, 0x40, 500'000}},
    {944, 944, {180, 140, 0x40, 500'000}},
    {945, 945, {180, 155, 0x40, 500'000}},
    {946, 946, {180, 150, 0, 0}},
    {947, 948, {255, 255, 0x40, 0}},
    {949, 952, {120, -100, 0, 0}},
    {953, 957, {190, 155, 0, 0}},
    {958, 960, {180, 125, 0, 90'000}},
    {961, 961, {150, 200, 0x40, 0}},
    {962, 962, {150, 110, 0, 0}},
    {963, 963, {150, 210, 0, 0}},
    {964, 964, {150, 110, 0x40, 0}},
    {965, 965, {150, 255, 0x40, 0}},
    {966, 970, {150, 155, 0x40, 0}},
    {971, 971, {150, 255, 0x40, 0}},
    {972, 972, {150, 155, 0, 0}},
    {973, 973, {150, 255, 0x40, 0}},
    {974, 974, {150, 80, 0x40, 0}},
    {975, 975, {150, 155, 0x40, 0}},
    {976, 976, {150, 190, 0x40, 0}},
    {977, 977, {150, 235, 0x40, 0}},
    {978, 978, {150, 225, 0x40, 0}},
    {979, 979, {150, 150, 0, 0}},
    {980, 981, {150, 120, 0, 0}},
    {982, 982, {150, 110, 0, 0}},
    {983, 986, {250, 255, 0x40, 0}},
    {987, 992, {250, 155, 0, 0}},
    {993, 994, {250, 255, 0x40, 0}},
    {995, 996, {250, 205, 0x40, 0}},
    {997, 997, {250, 225, 0x40, 0}},
    {998, 998, {250, 235, 0x40, 0}},
    {999, 999, {250, 185, 0x40, 0}},
    {1000, 1000, {250, 225, 0x40, 0}},
    {1001, 1001, {250, 255, 0x40, 0}},
    {1002, 1008, {250, 225, 0x40, 0}},
    {1100, 1170, {250, 225, 0x40, 0}},
};

// Ids between runs, such as 6 to 99, keep the zeroed row and so priority 0. A run reaching past
// kSoundTableIds would stop the build, as the table is evaluated at compile time.
constexpr std::array<SoundTableEntry, kSoundTableIds> BuildTable() {
  std::array<SoundTableEntry, kSoundTableIds> table{};
  for (const Run& run : kRuns) {
    for (int id = run.first; id <= run.last; ++id) table[static_cast<size_t>(id)] = run.entry;
  }
  return table;
}

constexpr std::array<SoundTableEntry, kSoundTableIds> kTable = BuildTable();

// Only negative volumes change: -100 becomes 255, while 0 and 512 pass through.
int32_t RowVolume(int32_t volume) { return volume < 0 ? 255 : volume; }

int32_t LengthOf(const SoundTableEntry& e) { return (e.flags & kSoundLoop) ? -1 : 0; }

// The row's sample, loaded on first use with the row's flags, and noted as
// loaded through the table.
const devices::Sample* AcquireRowSample(SfxState& state, int32_t id, const SoundTableEntry& entry) {
  const devices::Sample* sample = SFX_AcquireSample(state, id, entry.flags & 0xFFFF);
  // Marked only on success, so a sample that could not be loaded is not taken for loaded.
  if (sample) state.tableLoaded[static_cast<size_t>(id)] = true;
  return sample;
}

// A null `volume` selects the row's own. A caller's volume is passed on as given, so a negative
// one is not turned into 255 here.
int PlayRow(SfxState& state, int32_t id, int32_t pan, const int32_t* volume) {
  const SoundTableEntry* entry = GetSoundEntry(id);
  if (!entry || !AcquireRowSample(state, id, *entry)) return 0;
  // Only the low 16 bits count: 0x10000 becomes 0 and 0xFFFF becomes -1, and both then play
  // centred.
  auto pan16 = static_cast<int16_t>(static_cast<uint16_t>(pan));
  int32_t playPan = (pan16 == 0 || pan16 == -1) ? kSoundCentrePan : pan16;
  int32_t playVolume = volume ? *volume : RowVolume(entry->volume);
  // Ids 100 to 114 carry flags 0x21, so they play at 255 here instead of their row's 180.
  int16_t priority = (entry->flags & kSoundTopPriority) ? int16_t{255} : entry->priority;
  SFX_PlaySample(state, 0, 0, id, LengthOf(*entry), 0, playVolume, priority, playPan);
  return 1;
}

}  // namespace

// The range check must precede the indexing. The pointer refers to the constant table, so it stays
// valid and the caller never frees it.
const SoundTableEntry* GetSoundEntry(int32_t id) {
  if (id < 0 || id >= kSoundTableIds) return nullptr;
  const SoundTableEntry& e = kTable[static_cast<size_t>(id)];
  return e.priority == 0 ? nullptr : &e;
}

uint32_t GetSoundFlags(int32_t id) {
  const SoundTableEntry* e = GetSoundEntry(id);
  return e ? e->flags : 0;
}

// The raw table value: -100 is returned as -100, and 0 can also come from a row, as for ids 100 to
// 114.
int32_t GetSoundVolume(int32_t id) {
  const SoundTableEntry* e = GetSoundEntry(id);
  return e ? e->volume : 0;
}

int PlaySoundID(SfxState& state, int32_t id, int32_t pan) {
  return PlayRow(state, id, pan, nullptr);
}

int PlaySoundIDVolume(SfxState& state, int32_t id, int32_t pan, int32_t volume) {
  return PlayRow(state, id, pan, &volume);
}

PlacedSound PlaceSound(int32_t volume, int32_t range, const SoundPlacement& p) {
  int64_t d[3];
  // Widened before subtracting, since the difference of two 32-bit positions may need 33 bits.
  for (int i = 0; i < 3; ++i) d[i] = int64_t{p.position[i]} - p.listener[i];

  PlacedSound out{kSoundCentrePan, 0};
  // At zero distance there is no direction and the division by `length` would fail, so the pan
  // stays centred.
  if (d[0] != 0 || d[1] != 0 || d[2] != 0) {
    double length = std::sqrt(static_cast<double>(d[0]) * static_cast<double>(d[0]) +
                              static_cast<double>(d[1]) * static_cast<double>(d[1]) +
                              static_cast<double>(d[2]) * static_cast<double>(d[2]));
    // Sums the cosine between the direction and the listener's row in 16.16. Dividing by 2048 maps
    // 65536 to 32 steps, so a sound straight along the row gets 64 + 32 = 96 and one opposite gets
    // 32.
    int64_t dot = 0;
    for (int i = 0; i < 3; ++i) {
      // A unit component lies within +-65536, so the truncation is exact.
      auto u = static_cast<int32_t>(static_cast<double>(d[i]) * 65536.0 / length);
      dot += foundation::FixMulRound(u, p.listenerRow0[i]);
    }
    // A first row that is not a unit vector could swing further; the device
    // pan only means something inside the stated 32..96.
    out.pan = static_cast<int32_t>(std::clamp<int64_t>(kSoundCentrePan + dot / 2048, 32, 96));
  }

  // The largest difference along one axis, not the straight-line length: an offset of (1000, 1000,
  // 0) counts as 1000.
  int64_t distance = std::max({std::llabs(d[0]), std::llabs(d[1]), std::llabs(d[2])});
  int64_t v = RowVolume(volume);
  int64_t r = range == 0 ? kSoundDefaultRange : range;
  // With v = 100, r = 50,000 and distance 150,000 this is 100 x 100,000 / 200,000 = 50. A negative
  // range skips the falloff and keeps v.
  int64_t scaled = r > 0 ? v * (5 * r - distance) / (4 * r) : v;
  // Nearer than r the formula exceeds v (1.25 v at distance 0), so v caps it. Past 5r it is
  // negative and is raised to 1.
  out.volume = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>({scaled, 255, v}), 1));
  return out;
}

int32_t PlaySoundAt(SfxState& state, int32_t id, const SoundPlacement* placement) {
  const SoundTableEntry* entry = GetSoundEntry(id);
  if (!entry) return 0;
  if (!AcquireRowSample(state, id, *entry)) return -1;
  // Without a placement the row's volume goes out unclamped, so 918 plays at 512, while a placed
  // sound stays within 1 to 255.
  PlacedSound placed{kSoundCentrePan, RowVolume(entry->volume)};
  if (placement) placed = PlaceSound(entry->volume, entry->range, *placement);
  return SFX_PlaySample(state, 0, 0, id, LengthOf(*entry), 0, placed.volume, entry->priority,
                        placed.pan);
}

void StopSoundID(SfxState& state, int32_t id) {
  if (SFX_FindSample(state, id)) SFX_StopSample(state, id);
}

// Bypasses the table: row 1 has priority 50, but this plays at 180, and the id is not marked as
// loaded.
void PlaySampleOne(SfxState& state) { SFX_PlaySample(state, 0, 0, 1, 0, 0, 100, 180, 64); }

void ReleaseTableSounds(SfxState& state) {
  // Returns before the loop, so the marks stay set when there is no sound record.
  if (!state.sound) return;
  for (int32_t id = 0; id < kSoundTableIds; ++id) {
    if (!state.tableLoaded[static_cast<size_t>(id)]) continue;
    // Several channels may play the same id, so stopping repeats until no channel is left, before
    // the sample is freed.
    while (SFX_StopSample(state, id)) {
    }
    // The mark can outlast the sample, as rows with kSoundFreeWhenEnded may have been freed when
    // they ended.
    if (SFX_FindLoadedSample(state, id)) SFX_FreeSample(state, id);
    state.tableLoaded[static_cast<size_t>(id)] = false;
  }
}

void PreloadTableSounds(SfxState& state) {
  for (int32_t id = 0; id < kSoundTableIds; ++id) {
    const SoundTableEntry* entry = GetSoundEntry(id);
    // Rows freed at their end would have to be loaded again after one play, so they are skipped. A
    // sample that fails to load does not stop the loop.
    if (entry && !(entry->flags & kSoundFreeWhenEnded)) AcquireRowSample(state, id, *entry);
  }
}

bool TableSoundLoaded(const SfxState& state, int32_t id) {
  return id >= 0 && id < kSoundTableIds && state.tableLoaded[static_cast<size_t>(id)];
}

const char* TextByID(const SfxState& state, int32_t id) {
  if (!state.vm) return script::kTextIdNotFound;
  return script::GetText(state.vm->heap, state.vm->text, state.config->language, id);
}

}  // namespace shell
