#pragma once
// What the per-frame job update keeps from frame to frame: the lists it
// borrows (so that a steady frame allocates nothing) and the index through
// which constrained jobs find the instances they follow.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/list.h"

namespace b3d {

struct B3DInst;

// For one list of sibling instances: each sibling's place in the list, and
// for every path serial a sibling's tree holds, the tree's first instance
// (depth first) whose job follows a path of that serial.
struct SiblingIndex {
  struct Serial {
    int32_t serial;
    uint32_t sibling;  // place in the list
    B3DInst* found;
    bool operator<(const Serial& o) const {
      return serial != o.serial ? serial < o.serial : sibling < o.sibling;
    }
  };
  // An instance's place in the list, filed by open addressing on its
  // address: a table of a power of two, at most half full.
  struct Place {
    const B3DInst* inst;  // null: a free entry
    uint32_t place;
  };
  // The entries of one serial in `serials`, filed likewise by the serial
  // (count 0: a free entry).
  struct Run {
    int32_t serial;
    uint32_t start, count;
  };
  const foundation::ListHead* list = nullptr;
  std::vector<Place> places;
  std::vector<Serial> serials;  // by serial, then place
  std::vector<Run> runs;
};

// An object of a job update, and whether it had nothing to do when the
// update listed it: no job running and no cut camera to drive.
struct UpdateEntry {
  int32_t id;
  bool idle;
};

struct JobScratch {
  std::vector<UpdateEntry> ids;  // the update's objects, children first
  std::vector<int32_t> cameras;  // the frame's cut-camera instances
  std::vector<int32_t> takes;    // the takes' ids
  // The constraint index: valid while the update runs and nothing that
  // may change trees or jobs has happened since it was built (`events`
  // counts those: notes fired, owners told, jobs started).
  bool updating = false;
  uint32_t events = 0;
  uint32_t builtAt = 0;
  size_t listsUsed = 0;
  std::vector<SiblingIndex> lists;
};

}  // namespace b3d
