#include "space/record/inst_ref.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace space {
namespace {

// The first hold of every named instance, by the instance's address: an
// open-addressed table, so that listing and unlisting holds allocates only
// when the table grows, never in a steady frame. An instance's address is
// unique in the process while it lives, and its holds are cleared when it
// goes, so one table serves every engine.
class HeadTable {
 public:
  static constexpr size_t kNone = SIZE_MAX;
  // The slot of `key`, or kNone.
  size_t slotOf(const b3d::B3DInst* key) const {
    if (slots_.empty()) return kNone;
    for (size_t i = home(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return i;
      if (slots_[i].key == nullptr) return kNone;
    }
  }
  InstRef*& headAt(size_t slot) { return slots_[slot].head; }
  InstRef** find(const b3d::B3DInst* key) {
    const size_t i = slotOf(key);
    return i != kNone ? &slots_[i].head : nullptr;
  }

  InstRef*& at(const b3d::B3DInst* key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = home(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask();
    if (slots_[i].key == nullptr) {
      slots_[i] = Slot{key, nullptr};
      ++used_;
    }
    return slots_[i].head;
  }

  // Takes the entry at slot `i` out and moves the entries behind it back,
  // so that every key stays reachable from its home slot without markers.
  void eraseAt(size_t i) {
    for (size_t j = (i + 1) & mask(); slots_[j].key != nullptr; j = (j + 1) & mask()) {
      const size_t h = home(slots_[j].key);
      // The entry at j may fill the hole at i only if its home is not in
      // the cyclic range (i, j].
      const bool between = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (between) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --used_;
  }

  size_t size() const { return used_; }

 private:
  struct Slot {
    const b3d::B3DInst* key = nullptr;
    InstRef* head = nullptr;
  };

  size_t mask() const { return slots_.size() - 1; }
  size_t home(const b3d::B3DInst* key) const {
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32) & mask();
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& s : old)
      if (s.key != nullptr) at(s.key) = s.head;
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

HeadTable& Heads() {
  // Never destroyed: holds in records that outlive static destruction
  // still unlist themselves.
  static HeadTable* table = new HeadTable();
  return *table;
}

}  // namespace

void InstRef::link(b3d::B3DInst* target) {
  target_ = target;
  next_ = nullptr;
  if (target == nullptr) return;
  InstRef*& head = Heads().at(target);
  next_ = head;
  head = this;
}

void InstRef::unlink() {
  if (target_ == nullptr) return;
  HeadTable& heads = Heads();
  if (const size_t slot = heads.slotOf(target_); slot != HeadTable::kNone) {
    InstRef** at = &heads.headAt(slot);
    while (*at != nullptr && *at != this) at = &(*at)->next_;
    if (*at == this) *at = next_;
    if (heads.headAt(slot) == nullptr) heads.eraseAt(slot);
  }
  target_ = nullptr;
  next_ = nullptr;
}

int ForgetInstance(const b3d::B3DInst& gone) {
  int cleared = 0;
  for (;;) {
    InstRef** head = Heads().find(&gone);
    if (head == nullptr || *head == nullptr) return cleared;
    (*head)->set(nullptr);
    ++cleared;
  }
}

int HeldInstanceCount() { return static_cast<int>(Heads().size()); }

}  // namespace space
