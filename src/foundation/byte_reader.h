#pragma once
// A bounded cursor over bytes for every reader of a stored format, and the
// matching writer. A read past the end fails in every build type: the
// reader turns sticky-failed, the read yields zeros, and the first failure's
// offset and field name are kept for the error message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_order.h"

namespace foundation {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t offset() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  size_t size() const { return bytes_.size(); }
  bool ok() const { return !failed_; }
  bool failed() const { return failed_; }
  // Where the first failure happened and what was being read.
  size_t failOffset() const { return failOffset_; }
  const char* failField() const { return failField_; }

  // Marks the reader failed (for checks of values, not only of lengths).
  void fail(const char* field) {
    if (!failed_) {
      failed_ = true;
      failOffset_ = pos_;
      failField_ = field;
    }
  }

  // Whether `n` more bytes are there; fails the reader when not.
  bool need(size_t n, const char* field) {
    if (failed_) return false;
    if (n > remaining()) {
      fail(field);
      return false;
    }
    return true;
  }

  uint8_t u8(const char* field = "byte") {
    if (!need(1, field)) return 0;
    return bytes_[pos_++];
  }
  uint16_t be16(const char* field = "16-bit field") {
    if (!need(2, field)) return 0;
    uint16_t v = LoadBe16(bytes_.data() + pos_);
    pos_ += 2;
    return v;
  }
  uint32_t be32(const char* field = "32-bit field") {
    if (!need(4, field)) return 0;
    uint32_t v = LoadBe32(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }
  int16_t beI16(const char* field = "16-bit field") { return static_cast<int16_t>(be16(field)); }
  int32_t beI32(const char* field = "32-bit field") { return static_cast<int32_t>(be32(field)); }
  uint16_t le16(const char* field = "16-bit field") {
    if (!need(2, field)) return 0;
    uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t le32(const char* field = "32-bit field") {
    if (!need(4, field)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }

  // The next `n` bytes, or an empty span (and a failed reader) when short.
  std::span<const uint8_t> take(size_t n, const char* field = "bytes") {
    if (!need(n, field)) return {};
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool skip(size_t n, const char* field = "bytes") { return !take(n, field).empty() || n == 0; }
  // A NUL-terminated text among the bytes left, viewed in place; the reader
  // moves past its NUL. Fails when no NUL is left.
  bool cstring(std::string_view& out, const char* field = "text") {
    if (failed_) return false;
    const uint8_t* start = bytes_.data() + pos_;
    const void* nul = std::memchr(start, 0, remaining());
    if (nul == nullptr) {
      fail(field);
      return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    out = std::string_view(reinterpret_cast<const char*>(start), length);
    pos_ += length + 1;
    return true;
  }

  // True when the next four bytes are `tag`; consumes them then.
  bool tag(std::string_view tag) {
    if (failed_ || remaining() < 4 || std::memcmp(bytes_.data() + pos_, tag.data(), 4) != 0) {
      fail("tag");
      return false;
    }
    pos_ += 4;
    return true;
  }
  // Peeks at the next four bytes without consuming or failing.
  bool peekTag(std::string_view tag) const {
    return !failed_ && remaining() >= 4 && std::memcmp(bytes_.data() + pos_, tag.data(), 4) == 0;
  }

  // A count of records, each at least `minRecordBytes` long, is plausible
  // only when that many records fit in what is left; checked before any
  // allocation sized by the count.
  bool countFits(uint64_t count, size_t minRecordBytes, const char* field) {
    if (failed_) return false;
    if (minRecordBytes != 0 && count > remaining() / minRecordBytes) {
      fail(field);
      return false;
    }
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  size_t failOffset_ = 0;
  const char* failField_ = "";
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void be16(uint16_t v) {
    uint8_t b[2];
    StoreBe16(b, v);
    out_.insert(out_.end(), b, b + 2);
  }
  void be32(uint32_t v) {
    uint8_t b[4];
    StoreBe32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void le16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void le32(uint32_t v) {
    le16(static_cast<uint16_t>(v));
    le16(static_cast<uint16_t>(v >> 16));
  }
  void tag(std::string_view fourCc) { bytes(fourCc.data(), 4); }
  void bytes(const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  // Overwrites a 32-bit field written earlier (a length known only later).
  void patchBe32(size_t offset, uint32_t v) { StoreBe32(out_.data() + offset, v); }
  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace foundation
