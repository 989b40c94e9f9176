#pragma once
// A list a per-frame pass borrows from the record that keeps it and gives
// back with its storage, so that frames after the first allocate nothing.
// A pass started again from inside the first (a script callback) while the
// list is out finds it empty and grows one of its own; the larger of the
// two is kept.

#include <cstddef>
#include <utility>
#include <vector>

namespace foundation {

template <typename T>
class ScratchList {
 public:
  explicit ScratchList(std::vector<T>& home) : home_(home), list_(std::move(home)) {
    list_.clear();
  }
  ~ScratchList() {
    list_.clear();
    if (list_.capacity() > home_.capacity()) home_ = std::move(list_);
  }
  ScratchList(const ScratchList&) = delete;
  ScratchList& operator=(const ScratchList&) = delete;
  std::vector<T>& operator*() { return list_; }
  std::vector<T>* operator->() { return &list_; }

 private:
  std::vector<T>& home_;
  std::vector<T> list_;
};

// Writes `value` at place `at` of a list renewed in place from frame to
// frame, which is at most one past its end: the list keeps its storage,
// and the caller cuts it to the new length at the end.
template <typename T>
void StoreAt(std::vector<T>& list, size_t at, const T& value) {
  if (at < list.size()) {
    list[at] = value;
  } else {
    list.push_back(value);
  }
}

}  // namespace foundation
