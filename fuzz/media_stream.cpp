// The media decoders over arbitrary bytes: whatever container the bytes
// look like, a bounded number of frames and audio chunks is decoded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/media_decoder.h"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers may ask the codecs for huge frames; such blocks fail as
  // without memory instead of growing the process past the fuzzer's limit.
  static const bool bounded = (av_max_alloc(size_t{64} << 20), true);
  (void)bounded;
  std::span<const uint8_t> bytes(data, size);
  if (auto video = platform::VideoDecoder::open(platform::MemoryMediaReader(bytes))) {
    for (int i = 0; i < 16; ++i) {
      if (video->advanceTo(i * 400000) != platform::MediaStatus::Ok) break;
    }
    video->seek(0);
    video->advanceTo(0);
  }
  if (auto audio = platform::AudioDecoder::open(platform::MemoryMediaReader(bytes))) {
    std::vector<uint8_t> block(4096);
    platform::AudioChunk chunk;
    for (int i = 0; i < 16; ++i) {
      if (audio->read(block, &chunk) != platform::MediaStatus::Ok) break;
    }
    audio->seek(1000000);
    audio->read(block, &chunk);
  }
  return 0;
}
