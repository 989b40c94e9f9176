/*
 * Builds WAVE, VOC, 8SVX and DSMF files in memory from option structs, and writes finished bytes
 * to disk. Each builder appends header and chunks in file order. The three chunked formats start
 * with a zero size field that is patched once the total is known. Size deltas and overrides change
 * the stored numbers and not the data, which is how a file comes to disagree with itself.
 */
#include "sample_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/byte_reader.h"

namespace samplemaker {

using foundation::ByteWriter;

namespace {

// Adds in signed 64 bits and keeps the low 32, so a delta may push a size below zero: size 0 with
// delta -1 is stored as 0xFFFFFFFF.
uint32_t Adjust(uint64_t size, int64_t delta) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(size) + delta));
}

}  // namespace

std::vector<uint8_t> WriteWav(const WavOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.tag("RIFF");
  w.le32(0);  // patched below
  w.tag("WAVE");
  w.tag("fmt ");
  w.le32(o.fmtSize);
  w.le16(o.formatTag);
  w.le16(o.channels);
  w.le32(o.rate);
  // Bits are rounded up to whole bytes per channel: 12 bits take 2 bytes, and 16-bit stereo gives
  // an align of 4.
  uint16_t align = static_cast<uint16_t>(o.channels * ((o.bitsPerSample + 7) / 8));
  w.le32(o.rate * align);
  w.le16(align);
  w.le16(o.bitsPerSample);
  // The 16 fixed bytes are written even if fmtSize is smaller; a larger size is filled with zeros,
  // and an odd one gets a pad byte that the size does not count.
  for (uint32_t i = 16; i < o.fmtSize; ++i) w.u8(0);
  if (o.fmtSize & 1) w.u8(0);
  if (o.listChunkBeforeData) {
    w.tag("LIST");
    w.le32(5);
    w.bytes("INFOx", 5);
    w.u8(0);  // pad
  }
  w.tag("data");
  w.le32(Adjust(o.data.size(), o.dataSizeDelta));
  w.bytes(o.data);
  // The RIFF size leaves out the tag and the size field itself, 8 bytes in all. It is set before
  // the cut below, so a truncated file still claims its full length.
  uint32_t riff = Adjust(out.size() - 8, o.riffSizeDelta);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  // The min keeps the subtraction from wrapping: cutting more than the file holds leaves it empty.
  out.resize(out.size() - std::min(o.truncateBy, out.size()));
  return out;
}

std::vector<uint8_t> WriteVoc(const VocOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.bytes("Creative Voice File\x1A", 20);
  w.le16(o.firstBlock);
  w.le16(0x010A);
  w.le16(static_cast<uint16_t>(0x1234 + ~0x010A + 1));
  while (out.size() < o.firstBlock) w.u8(0);
  // Block sizes are 24 bits, low byte first, so 0x010203 is stored as 03 02 01.
  auto header = [&](uint8_t type, uint32_t size) {
    w.u8(type);
    w.u8(static_cast<uint8_t>(size));
    w.u8(static_cast<uint8_t>(size >> 8));
    w.u8(static_cast<uint8_t>(size >> 16));
  };
  if (o.commentBlock) {
    header(5, 6);
    w.bytes("hello", 6);
  }
  if (o.extendedBlock) {
    header(8, 4);
    w.le16(0xD8F0);
    w.u8(0);
    w.u8(o.extendedMode);
  }
  if (!o.omitSoundBlock) {
    // The size covers the time constant and packing bytes as well, so 64 data bytes give 66. An
    // override of 0 or more replaces it, while the data is written whole.
    uint32_t size = o.sizeOverride >= 0 ? static_cast<uint32_t>(o.sizeOverride)
                                        : static_cast<uint32_t>(o.data.size() + 2);
    header(1, size);
    w.u8(o.timeConstant);
    w.u8(o.packing);
    w.bytes(o.data);
  }
  w.u8(0);  // terminator
  return out;
}

std::vector<uint8_t> Write8svx(const SvxOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.tag("FORM");
  w.be32(0);
  w.tag("8SVX");
  if (o.vhdr) {
    w.tag("VHDR");
    w.be32(o.vhdrSize);
    w.be32(static_cast<uint32_t>(o.data.size()));
    w.be32(0);
    w.be32(0);
    w.be16(o.rate);
    w.u8(1);
    w.u8(o.compression);
    w.be32(0x10000);
    for (uint32_t i = 20; i < o.vhdrSize; ++i) w.u8(0);
  }
  if (o.annotation) {
    w.tag("ANNO");
    w.be32(3);
    w.bytes("abc", 3);
    w.u8(0);
  }
  if (o.chan) {
    w.tag("CHAN");
    w.be32(4);
    w.be32(o.chanValue);
  }
  if (o.body) {
    w.tag("BODY");
    // The stored size leaves out the pad: 65 bytes of data are stored as 65 but take 66 in the
    // file.
    w.be32(static_cast<uint32_t>(o.data.size()));
    w.bytes(o.data);
    if (o.data.size() & 1) w.u8(0);
  }
  w.patchBe32(4, Adjust(out.size() - 8, o.formSizeDelta));
  return out;
}

std::vector<uint8_t> WriteDsmf(const DsmfOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.tag("RIFF");
  w.le32(0);
  w.tag("DSMF");
  auto song = [&] {
    w.tag("SONG");
    w.le32(o.songSize);
    // The buffer has at least 192 bytes even for a smaller songSize, so the name and the counts at
    // 38 to 41 always have room. Only songSize bytes are written out.
    std::vector<uint8_t> record(std::max<uint32_t>(o.songSize, 192), 0);
    // At most 27 characters are copied, so byte 27 stays zero and ends the name.
    std::memcpy(record.data(), o.name.data(), std::min<size_t>(o.name.size(), 27));
    record[38] = static_cast<uint8_t>(o.instrumentCount);
    record[39] = static_cast<uint8_t>(o.instrumentCount >> 8);
    record[40] = static_cast<uint8_t>(o.patternCount);
    record[41] = static_cast<uint8_t>(o.patternCount >> 8);
    w.bytes(record.data(), o.songSize);
    if (o.songSize & 1) w.u8(0);
  };
  if (o.songFirst) song();
  for (const DsmfInstrument& inst : o.instruments) {
    w.tag("INST");
    // 72 is the instrument header: 20 bytes up to the pointer, 2 for the rate and 50 zeros. With
    // 64 sample bytes the size is 136.
    uint32_t size = static_cast<uint32_t>(72 + inst.data.size());
    w.le32(size);
    w.le16(inst.flags);
    w.u8(64);
    w.u8(0);
    uint32_t n = static_cast<uint32_t>(inst.data.size());
    w.le32(n);
    w.le32(n);
    w.le32(n);
    w.le32(0xDEADBEEF);  // a pointer of the writing program
    w.le16(inst.rate);
    for (int i = 22; i < 72; ++i) w.u8(0);
    w.bytes(inst.data);
    if (size & 1) w.u8(0);
  }
  for (const auto& p : o.patterns) {
    w.tag("PATT");
    w.le32(static_cast<uint32_t>(p.size()));
    w.bytes(p);
    if (p.size() & 1) w.u8(0);
  }
  if (!o.songFirst) song();
  uint32_t riff = Adjust(out.size() - 8, o.riffSizeDelta);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write, and a failure to
  // flush on closing counts as well.
  return std::fclose(f) == 0 && ok;
}

}  // namespace samplemaker
