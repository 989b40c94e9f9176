#pragma once
// A record's hold on a 3D instance. Every hold that names an instance is
// listed under it, so that when the 3D engine frees the instance
// (ForgetInstance) exactly those holds are cleared, instead of every object
// and effect being searched for it: a sector in a fight frees several
// instances a frame.

namespace b3d {
struct B3DInst;
}  // namespace b3d

namespace space {

// Reads as the plain pointer; assigning lists it under the named instance
// and takes it off the previous one's list.
class InstRef {
 public:
  InstRef() = default;
  InstRef(const InstRef& other) { link(other.target_); }
  InstRef& operator=(const InstRef& other) {
    set(other.target_);
    return *this;
  }
  InstRef& operator=(b3d::B3DInst* target) {
    set(target);
    return *this;
  }
  ~InstRef() { unlink(); }

  operator b3d::B3DInst*() const { return target_; }
  b3d::B3DInst* operator->() const { return target_; }
  b3d::B3DInst* get() const { return target_; }

 private:
  friend int ForgetInstance(const b3d::B3DInst& gone);
  void set(b3d::B3DInst* target) {
    if (target == target_) return;
    unlink();
    link(target);
  }
  void link(b3d::B3DInst* target);
  void unlink();

  // The holds of one instance form a list from the table's head. It is
  // singly linked: an instance has few holds, and a hold sits in the first
  // line of every object record, where each word counts.
  b3d::B3DInst* target_ = nullptr;
  InstRef* next_ = nullptr;
};

// Clears every hold that names `gone` (an instance being freed) and returns
// how many there were.
int ForgetInstance(const b3d::B3DInst& gone);

// How many instances some hold names (for tests).
int HeldInstanceCount();

}  // namespace space
