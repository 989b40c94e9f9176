#pragma once
// A list a per-frame pass borrows from the record that keeps it and gives
// back with its storage, so that frames after the first allocate nothing.
// A pass started again from inside the first (a script callback) while the
// list is out finds it empty and grows one of its own; the larger of the
// two is kept.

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

}  // namespace foundation
