/*
 * Turns the sound engine's state into five tagged chunks and back. The writer and the reader walk
 * the same fields in the same order, so a change to one needs the same change in the other. While
 * reading, errors gather in the ByteReader, and the values go into a local struct that is handed
 * over only if no step failed. A caller therefore gets either the whole state or a default one.
 */
#include "shell/sfx_chunk.h"

#include <bitset>
#include <cstring>

namespace shell {

namespace {

// Four 32-bit fields and two 16-bit ones: 4 * 4 + 2 * 2 = 20. It must change together with
// WriteChannel and ReadChannel.
constexpr size_t kChannelBytes = 20;
// A module record without its name: slot, name length, attributes.
constexpr size_t kModuleBytes = 6;

// Signed fields keep their bit pattern through the casts, so a sample id of -3 goes out as FF FF
// FF FD.
void WriteChannel(foundation::ByteWriter& out, const SfxChunkChannel& c) {
  for (int32_t v : {c.engine, c.task, c.expiry, c.sampleId}) out.be32(static_cast<uint32_t>(v));
  out.be16(static_cast<uint16_t>(c.priority));
  out.be16(c.flags);
}

// Row 0 passes: with engineCount 8 the accepted rows are 0 to 7.
bool EngineRow(int32_t engine, int32_t engineCount) { return engine >= 0 && engine < engineCount; }

SfxChunkChannel ReadChannel(foundation::ByteReader& in, int32_t engineCount) {
  SfxChunkChannel c;
  c.engine = in.beI32("sound channel engine");
  // A failure does not stop the reading here; ReadSfxChunks drops the half-checked record when it
  // asks in.failed() at the end.
  if (!EngineRow(c.engine, engineCount)) in.fail("sound channel engine");
  c.task = in.beI32("sound channel task");
  c.expiry = in.beI32("sound channel expiry");
  c.sampleId = in.beI32("sound channel sample");
  c.priority = in.beI16("sound channel priority");
  uint16_t flags = in.be16("sound channel flags");
  // The pad byte before the flags was always zero.
  if (flags > 0xFF) in.fail("sound channel flags");
  c.flags = static_cast<uint8_t>(flags);
  return c;
}

}  // namespace

void WriteSfxChunks(foundation::ByteWriter& out, const SfxChunks& chunks) {
  out.tag("SFXA");
  for (const SfxChunkChannel& c : chunks.channels) WriteChannel(out, c);
  WriteChannel(out, chunks.spare);

  out.tag("SFXB");
  out.be16(static_cast<uint16_t>(chunks.currentModule));
  for (uint16_t v :
       {chunks.musicVolume, chunks.channelCount, chunks.effectsVolume, chunks.masterVolume}) {
    out.be16(v);
  }

  out.tag("SFXC");
  out.be16(static_cast<uint16_t>(chunks.modules.size()));
  for (const SfxChunkModule& m : chunks.modules) {
    out.be16(static_cast<uint16_t>(m.slot));
    out.be16(static_cast<uint16_t>(m.name.size()));
    out.bytes(m.name.data(), m.name.size());
    out.be16(m.attributes);
  }

  out.tag("SFXM");
  for (int32_t v : {chunks.cdEngine, chunks.cdTask, chunks.cdTrack}) {
    out.be32(static_cast<uint32_t>(v));
  }
  out.tag("SFXD");
}

bool ReadSfxChunks(foundation::ByteReader& in, int32_t engineCount, SfxChunks& out) {
  // Cleared before anything is read, so a refusal leaves defaults even if the caller passed in a
  // filled struct.
  out = SfxChunks{};
  SfxChunks chunks;
  if (in.tag("SFXA") && in.countFits(kSfxChunkChannels + 1, kChannelBytes, "sound channels")) {
    for (SfxChunkChannel& c : chunks.channels) c = ReadChannel(in, engineCount);
    chunks.spare = ReadChannel(in, engineCount);
  }

  if (in.tag("SFXB")) {
    chunks.currentModule = in.beI16("current module slot");
    // 0 passes here, while a module record's own slot number must start at 1.
    if (chunks.currentModule < 0 || chunks.currentModule > kSfxChunkModuleSlots) {
      in.fail("current module slot");
    }
    chunks.musicVolume = in.be16("music volume");
    chunks.channelCount = in.be16("sound channel count");
    // The channel records above were written for this many channels.
    if (chunks.channelCount != kSfxChunkChannels) in.fail("sound channel count");
    chunks.effectsVolume = in.be16("effects volume");
    chunks.masterVolume = in.be16("master volume");
  }

  if (in.tag("SFXC")) {
    uint16_t count = in.be16("module count");
    // After a count of 11 the loop's in.ok() test keeps the records from being read.
    if (count > kSfxChunkModuleSlots) in.fail("module count");
    if (in.countFits(count, kModuleBytes, "module count")) {
      // Slots count from 1, so slot 10 needs an eleventh bit; bit 0 stays unused.
      std::bitset<kSfxChunkModuleSlots + 1> seen;
      for (uint16_t i = 0; i < count && in.ok(); ++i) {
        SfxChunkModule m;
        m.slot = in.beI16("module slot");
        // The range tests must come first, since the slot is then used as an index into the
        // bitset.
        if (m.slot < 1 || m.slot > kSfxChunkModuleSlots || seen[static_cast<size_t>(m.slot)]) {
          in.fail("module slot");
          break;
        }
        seen.set(static_cast<size_t>(m.slot));
        uint16_t length = in.be16("module name length");
        std::span<const uint8_t> name = in.take(length, "module name");
        // An empty name is accepted and skips memchr, whose pointer might otherwise be null.
        if (!name.empty() && std::memchr(name.data(), 0, name.size()) != nullptr) {
          in.fail("module name");
        }
        m.name.assign(name.begin(), name.end());
        m.attributes = in.be16("module attributes");
        chunks.modules.push_back(std::move(m));
      }
    }
  }

  if (in.tag("SFXM")) {
    chunks.cdEngine = in.beI32("CD wait engine");
    if (!EngineRow(chunks.cdEngine, engineCount)) in.fail("CD wait engine");
    chunks.cdTask = in.beI32("CD wait task");
    chunks.cdTrack = in.beI32("CD wait track");
  }
  in.tag("SFXD");
  // The one place where the outcome is decided, covering every tag and field above.
  if (in.failed()) return false;
  out = std::move(chunks);
  return true;
}

}  // namespace shell
