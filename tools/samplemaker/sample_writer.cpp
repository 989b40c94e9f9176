#include "sample_writer.h"

#include <cstdio>
#include <cstring>

#include "foundation/byte_reader.h"

namespace samplemaker {

using foundation::ByteWriter;

namespace {

uint32_t Adjust(uint64_t size, int64_t delta) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(size) + delta));
}

}  // namespace

std::vector<uint8_t> WriteWav(const WavOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.Tag("RIFF");
  w.Le32(0);  // patched below
  w.Tag("WAVE");
  w.Tag("fmt ");
  w.Le32(o.fmtSize);
  w.Le16(o.formatTag);
  w.Le16(o.channels);
  w.Le32(o.rate);
  uint16_t align = static_cast<uint16_t>(o.channels * ((o.bitsPerSample + 7) / 8));
  w.Le32(o.rate * align);
  w.Le16(align);
  w.Le16(o.bitsPerSample);
  for (uint32_t i = 16; i < o.fmtSize; ++i) w.U8(0);
  if (o.fmtSize & 1) w.U8(0);
  if (o.listChunkBeforeData) {
    w.Tag("LIST");
    w.Le32(5);
    w.Bytes("INFOx", 5);
    w.U8(0);  // pad
  }
  w.Tag("data");
  w.Le32(Adjust(o.data.size(), o.dataSizeDelta));
  w.Bytes(o.data);
  uint32_t riff = Adjust(out.size() - 8, o.riffSizeDelta);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  out.resize(out.size() - std::min(o.truncateBy, out.size()));
  return out;
}

std::vector<uint8_t> WriteVoc(const VocOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.Bytes("Creative Voice File\x1A", 20);
  w.Le16(o.firstBlock);
  w.Le16(0x010A);
  w.Le16(static_cast<uint16_t>(0x1234 + ~0x010A + 1));
  while (out.size() < o.firstBlock) w.U8(0);
  auto header = [&](uint8_t type, uint32_t size) {
    w.U8(type);
    w.U8(static_cast<uint8_t>(size));
    w.U8(static_cast<uint8_t>(size >> 8));
    w.U8(static_cast<uint8_t>(size >> 16));
  };
  if (o.commentBlock) {
    header(5, 6);
    w.Bytes("hello", 6);
  }
  if (o.extendedBlock) {
    header(8, 4);
    w.Le16(0xD8F0);
    w.U8(0);
    w.U8(o.extendedMode);
  }
  if (!o.omitSoundBlock) {
    uint32_t size = o.sizeOverride >= 0 ? static_cast<uint32_t>(o.sizeOverride)
                                        : static_cast<uint32_t>(o.data.size() + 2);
    header(1, size);
    w.U8(o.timeConstant);
    w.U8(o.packing);
    w.Bytes(o.data);
  }
  w.U8(0);  // terminator
  return out;
}

std::vector<uint8_t> Write8svx(const SvxOptions& o) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.Tag("FORM");
  w.Be32(0);
  w.Tag("8SVX");
  if (o.vhdr) {
    w.Tag("VHDR");
    w.Be32(o.vhdrSize);
    w.Be32(static_cast<uint32_t>(o.data.size()));
    w.Be32(0);
    w.Be32(0);
    w.Be16(o.rate);
    w.U8(1);
    w.U8(o.compression);
    w.Be32(0x10000);
    for (uint32_t i = 20; i < o.vhdrSize; ++i) w.U8(0);
  }
  if (o.annotation) {
    w.Tag("ANNO");
    w.Be32(3);
    w.Bytes("abc", 3);
    w.U8(0);
  }
  if (o.chan) {
    w.Tag("CHAN");
    w.Be32(4);
    w.Be32(o.chanValue);
  }
  if (o.body) {
    w.Tag("BODY");
    w.Be32(static_cast<uint32_t>(o.data.size()));
    w.Bytes(o.data);
    if (o.data.size() & 1) w.U8(0);
  }
  w.PatchBe32(4, Adjust(out.size() - 8, o.formSizeDelta));
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace samplemaker
