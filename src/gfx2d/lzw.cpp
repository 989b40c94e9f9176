#include "gfx2d/lzw.h"

#include <array>
#include <cstring>
#include <memory>

#include "foundation/file.h"

namespace gfx2d {
namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeSize = 12;

bool UsableInitialSize(int size) { return size >= 2 && size <= 8; }

class LzwDecoder {
 public:
  LzwDecoder(std::span<const uint8_t> blocks, int initialSize)
      : src_(blocks),
        initialSize_(initialSize),
        clear_(1 << initialSize),
        end_(clear_ + 1),
        codeSize_(initialSize + 1),
        nextFree_(clear_ + 2),
        limit_(2 * clear_) {}

  // Bytes of the sub-blocks read so far.
  size_t consumed() const { return pos_; }

  int nextPixel() {
    if (fresh_) {
      fresh_ = false;
      return restart();
    }
    if (sp_ > 0) return stack_[--sp_];

    int code = getCode();
    if (code == clear_) return restart();
    if (code == end_) {
      skipToEnd();
      return 0;
    }

    // A code past the next free one cannot occur in a sound stream.
    const int in = code > nextFree_ ? 0 : code;
    if (code >= nextFree_) {
      push(firstByte_);
      code = prev_;
    }
    // Prefix chains always point at lower codes; the bound only guards
    // against a table left inconsistent by a damaged stream.
    for (int steps = 0; code >= clear_ && steps < kMaxCodes; ++steps) {
      push(suffix_[code]);
      code = prefix_[code];
    }
    firstByte_ = code & 0xFF;
    if (nextFree_ < kMaxCodes) {
      prefix_[nextFree_] = static_cast<uint16_t>(prev_);
      suffix_[nextFree_] = static_cast<uint8_t>(firstByte_);
      ++nextFree_;
      if (nextFree_ >= limit_ && codeSize_ < kMaxCodeSize) {
        ++codeSize_;
        limit_ *= 2;
      }
    }
    prev_ = in;
    return firstByte_;
  }

  // True once the stream has ended and every decoded byte was handed out:
  // all further bytes are 0.
  bool exhausted() const { return done_ && sp_ == 0 && !fresh_; }

  // Reads the code that follows the last pixel, which ends the stream. The
  // sub-blocks after it are not looked at: in a packed file the next
  // bitmap's record follows the stream directly, with no empty block
  // between them.
  void finish() { getCode(); }

 private:
  int restart() {
    codeSize_ = initialSize_ + 1;
    limit_ = 2 * clear_;
    nextFree_ = clear_ + 2;
    sp_ = 0;
    int code;
    do {
      code = getCode();
    } while (code == clear_);
    if (code > clear_) code = 0;
    prev_ = firstByte_ = code;
    return code;
  }

  void push(int byte) {
    if (sp_ < kMaxCodes) stack_[sp_++] = static_cast<uint8_t>(byte);
  }

  // Reads the next sub-block behind the two bytes kept from the previous
  // one; a missing or short block counts as the empty terminator.
  int readBlock() {
    if (pos_ >= src_.size()) return 0;
    const size_t n = src_[pos_];
    if (n == 0 || src_.size() - pos_ - 1 < n) {
      pos_ += 1;
      return 0;
    }
    std::memcpy(buf_.data() + 2, src_.data() + pos_ + 1, n);
    pos_ += 1 + n;
    return static_cast<int>(n);
  }

  int getCode() {
    while (curBit_ + codeSize_ > lastBit_) {
      if (done_) return end_;
      if (!firstBlock_) {
        buf_[0] = buf_[lastBit_ / 8 - 2];
        buf_[1] = buf_[lastBit_ / 8 - 1];
      }
      firstBlock_ = false;
      const int n = readBlock();
      if (n == 0) done_ = true;
      curBit_ += 16 - lastBit_;
      lastBit_ = (n + 2) * 8;
    }
    const int at = curBit_ >> 3;
    const uint32_t bits = buf_[at] | (uint32_t{buf_[at + 1]} << 8) | (uint32_t{buf_[at + 2]} << 16);
    curBit_ += codeSize_;
    return static_cast<int>((bits >> ((curBit_ - codeSize_) & 7)) & ((1u << codeSize_) - 1));
  }

  void skipToEnd() {
    if (!done_) {
      while (readBlock() != 0) {
      }
    }
    done_ = true;
  }

  std::span<const uint8_t> src_;
  size_t pos_ = 0;
  const int initialSize_;
  const int clear_;
  const int end_;
  int codeSize_;
  int nextFree_;
  int limit_;
  // Two carried bytes, a block of up to 255, and slack for the three-byte
  // read at the end of a block.
  std::array<uint8_t, 2 + 255 + 3> buf_{};
  int curBit_ = 0;
  int lastBit_ = 0;
  bool firstBlock_ = true;
  bool done_ = false;
  bool fresh_ = true;
  std::array<uint16_t, kMaxCodes> prefix_{};
  std::array<uint8_t, kMaxCodes> suffix_{};
  std::array<uint8_t, kMaxCodes> stack_{};
  int sp_ = 0;
  int prev_ = 0;
  int firstByte_ = 0;
};

class LzwEncoder {
 public:
  LzwEncoder(std::vector<uint8_t>& out, int initialSize)
      : out_(out), initialSize_(initialSize), clear_(1 << initialSize), end_(clear_ + 1) {
    resetCodes();
    clearHash();
    putCode(clear_);
  }

  void add(uint8_t byte) {
    if (first_) {
      first_ = false;
      prefix_ = byte;
      return;
    }
    const uint32_t key = (uint32_t{static_cast<uint32_t>(prefix_)} << 8) | byte;
    int slot = prefix_ + byte * 16;
    if (slot > kHashSize - 1) slot -= kHashSize;
    const int step = slot == 0 ? 1 : kHashSize - slot;
    while (codes_[slot] != 0) {
      if (keys_[slot] == key) {
        prefix_ = codes_[slot];
        return;
      }
      slot -= step;
      if (slot < 0) slot += kHashSize;
    }
    putCode(prefix_);
    if (nextFree_ > kMaxCodes - 1) {
      clearHash();
      putCode(clear_);
      resetCodes();
    } else {
      codes_[slot] = static_cast<uint16_t>(nextFree_++);
      keys_[slot] = key;
    }
    prefix_ = byte;
  }

  void finish() {
    if (!first_) putCode(prefix_);
    putCode(end_);
    if (bitCount_ > 0) appendByte(static_cast<uint8_t>(accumulator_));
    flushPacket();
  }

 private:
  static constexpr int kHashSize = 5003;  // a prime

  void resetCodes() {
    codeSize_ = initialSize_ + 1;
    limit_ = (1 << codeSize_) - 1;
    nextFree_ = clear_ + 2;
  }

  void clearHash() {
    codes_.fill(0);
    keys_.fill(0);
  }

  void putCode(int code) {
    accumulator_ |= uint32_t(code) << bitCount_;
    bitCount_ += codeSize_;
    while (bitCount_ >= 8) {
      appendByte(static_cast<uint8_t>(accumulator_));
      accumulator_ >>= 8;
      bitCount_ -= 8;
    }
    if (nextFree_ > limit_) {
      ++codeSize_;
      limit_ = codeSize_ == kMaxCodeSize ? kMaxCodes : (1 << codeSize_) - 1;
    }
  }

  void appendByte(uint8_t byte) {
    packet_[packetLength_++] = byte;
    if (packetLength_ == 255) flushPacket();
  }

  void flushPacket() {
    if (packetLength_ == 0) return;
    out_.push_back(static_cast<uint8_t>(packetLength_));
    out_.insert(out_.end(), packet_.begin(), packet_.begin() + packetLength_);
    packetLength_ = 0;
  }

  std::vector<uint8_t>& out_;
  const int initialSize_;
  const int clear_;
  const int end_;
  int codeSize_ = 0;
  int limit_ = 0;
  int nextFree_ = 0;
  bool first_ = true;
  int prefix_ = 0;
  uint32_t accumulator_ = 0;
  int bitCount_ = 0;
  std::array<uint8_t, 255> packet_{};
  int packetLength_ = 0;
  std::array<uint16_t, kHashSize> codes_{};
  std::array<uint32_t, kHashSize> keys_{};
};

}  // namespace

size_t UnpackLzwBitmap(const LzwRows& rows, int initialSize, std::span<const uint8_t> stream) {
  if (!UsableInitialSize(initialSize) || stream.size() < 2 || stream[0] != '4' ||
      stream[1] != '2') {
    return 0;
  }
  // The tables are large; keep them off the stack.
  auto decoder = std::make_unique<LzwDecoder>(stream.subspan(2), initialSize);
  for (size_t y = 0; y < rows.height; ++y) {
    uint8_t* row = rows.pixels + y * rows.pitch;
    size_t x = 0;
    // A stream that ended early leaves zeros; a short file can claim a
    // large bitmap, so they are not produced one code at a time.
    while (x < rows.rowBytes && !decoder->exhausted()) {
      row[x++] = static_cast<uint8_t>(decoder->nextPixel());
    }
    std::memset(row + x, 0, rows.rowBytes - x);
  }
  decoder->finish();
  return 2 + decoder->consumed();
}

bool PackLzwBitmap(const LzwRows& rows, int initialSize, std::vector<uint8_t>& out) {
  if (!UsableInitialSize(initialSize)) return false;
  const unsigned maxByte = (1u << initialSize) - 1;
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = rows.pixels + y * rows.pitch;
    for (size_t x = 0; x < rows.rowBytes; ++x) {
      if (row[x] > maxByte) return false;
    }
  }
  out.push_back('4');
  out.push_back('2');
  auto encoder = std::make_unique<LzwEncoder>(out, initialSize);
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* row = rows.pixels + y * rows.pitch;
    for (size_t x = 0; x < rows.rowBytes; ++x) encoder->add(row[x]);
  }
  encoder->finish();
  return true;
}

int PackLzwBitmap(const LzwRows& rows, int initialSize, foundation::FileHandle* file) {
  if (file == nullptr) return 0;
  std::vector<uint8_t> stream;
  if (!PackLzwBitmap(rows, initialSize, stream)) return 0;
  return foundation::FileWrite(file, stream.data(), 1, stream.size()) == stream.size() ? 1 : 0;
}

}  // namespace gfx2d
