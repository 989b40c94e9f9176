// Every sample reader over arbitrary bytes: the first byte picks the type
// (0xFF a music module), the rest is the file. A streamed WAVE also reads
// all its further blocks. With bit 0x40 of the first byte the file is
// followed by zeros past the streaming threshold, so that a header
// declaring a long body reaches the streamed reads from a small input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/samples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0xFF) {
    devices::FreeDSMF(devices::ReadDSMF(std::span<const uint8_t>(data + 1, size - 1)));
    return 0;
  }
  std::vector<uint8_t> padded;
  std::span<const uint8_t> file(data + 1, size - 1);
  if (data[0] & 0x40) {
    padded.assign(data + 1, data + size);
    padded.resize(padded.size() + 2 * size_t{devices::kStreamBlockBytes} + 1, 0);
    file = padded;
  }
  int type = devices::kSampleWave + data[0] % 4;
  devices::SampleData* d =
      devices::ReadSampleFile(file, type, data[0] & 0x80 ? devices::kSample3D : 0);
  if (d) {
    while (devices::StreamReadBlock(file, *d)) {
    }
    devices::FreeSampleData(d);
  }
  return 0;
}
