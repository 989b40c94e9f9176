#pragma once
// Sample files held in memory by name, for tests: every name asked for,
// every open that found its file and every byte read is counted, so that a
// test can tell what a reader read.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/samples.h"

namespace devices {

struct MemorySampleFiles {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> asked;    // every name tried, in order, found or not
  std::map<std::string, int> opens;  // the opens that found their file
  uint64_t bytesRead = 0;
  size_t largestRead = 0;  // the most bytes one read asked for

  // Files may be added between uses, but not while one is open.
  SampleFiles access() { return SampleFiles{Open, Size, Read, Close, this}; }

  int opened(const std::string& name) const {
    auto it = opens.find(name);
    return it == opens.end() ? 0 : it->second;
  }

 private:
  static void* Open(void* context, const std::string& name) {
    auto* self = static_cast<MemorySampleFiles*>(context);
    self->asked.push_back(name);
    auto it = self->files.find(name);
    if (it == self->files.end()) return nullptr;
    ++self->opens[name];
    return &it->second;
  }
  static int64_t Size(void*, void* file) {
    return static_cast<int64_t>(static_cast<std::vector<uint8_t>*>(file)->size());
  }
  static size_t Read(void* context, void* file, uint64_t offset, uint8_t* out, size_t count) {
    auto* self = static_cast<MemorySampleFiles*>(context);
    const auto& bytes = *static_cast<std::vector<uint8_t>*>(file);
    self->largestRead = std::max(self->largestRead, count);
    if (offset >= bytes.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes.size() - offset));
    std::memcpy(out, bytes.data() + offset, n);
    self->bytesRead += n;
    return n;
  }
  static void Close(void*, void*) {}
};

}  // namespace devices
