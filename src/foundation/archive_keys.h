#pragma once
// The scrambling keys of catalog archives and packed files, shared by the
// readers here and by the archive tool (tools/catalog), so that both always
// agree. Changing any of them makes every archive and packed file built
// before unreadable.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace foundation {

// Every byte of a catalog's data file (".dat") is XORed with this key.
inline constexpr uint8_t kCatalogDataKey = 0xB6;

// Byte i of a catalog's index file (".cat") is XORed with
// (low byte of i) + kCatalogIndexKey, modulo 256.
inline constexpr uint8_t kCatalogIndexKey = 0x5D;

// A packed file starts with a seed byte; its gzip member is XORed with
// seed ^ kPackedFileKey.
inline constexpr uint8_t kPackedFileKey = 0xA7;

constexpr uint8_t CatalogIndexMask(size_t position) {
  return static_cast<uint8_t>((position & 0xFF) + kCatalogIndexKey);
}

// Scrambles or descrambles (the XOR is its own inverse) an index file held
// whole in memory; `bytes` starts at file offset 0.
inline void ScrambleCatalogIndex(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] ^= CatalogIndexMask(i);
}

// Scrambles or descrambles data-file bytes; the key does not depend on the
// position, so any stretch of the file can be converted on its own. Works a
// word at a time: every archived byte passes through here.
inline void ScrambleCatalogData(uint8_t* bytes, size_t length) {
  // 16-byte vectors (SSE2 on x86-64, NEON elsewhere, plain code otherwise).
  typedef uint8_t Block __attribute__((vector_size(16)));
  constexpr Block kKey = {kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey};
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    Block a, b;
    std::memcpy(&a, bytes + i, 16);
    std::memcpy(&b, bytes + i + 16, 16);
    a ^= kKey;
    b ^= kKey;
    std::memcpy(bytes + i, &a, 16);
    std::memcpy(bytes + i + 16, &b, 16);
  }
  for (; i < length; ++i) bytes[i] ^= kCatalogDataKey;
}

// The same from `from` into `to` (which must not overlap), in the one pass
// of a copy.
inline void DescrambleCatalogDataInto(uint8_t* to, const uint8_t* from, size_t length) {
  typedef uint8_t Block __attribute__((vector_size(16)));
  constexpr Block kKey = {kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey,
                          kCatalogDataKey, kCatalogDataKey, kCatalogDataKey, kCatalogDataKey};
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    // The source is usually a mapped file in small pages, where the
    // hardware's own read-ahead stops at every page end: asking for the
    // bytes a page ahead keeps them coming. A prefetch never faults, so
    // its address may lie past the end.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(from) + i + 4096));
    Block a, b, c, d;
    std::memcpy(&a, from + i, 16);
    std::memcpy(&b, from + i + 16, 16);
    std::memcpy(&c, from + i + 32, 16);
    std::memcpy(&d, from + i + 48, 16);
    a ^= kKey;
    b ^= kKey;
    c ^= kKey;
    d ^= kKey;
    std::memcpy(to + i, &a, 16);
    std::memcpy(to + i + 16, &b, 16);
    std::memcpy(to + i + 32, &c, 16);
    std::memcpy(to + i + 48, &d, 16);
  }
  for (; i < length; ++i) to[i] = from[i] ^ kCatalogDataKey;
}

}  // namespace foundation
