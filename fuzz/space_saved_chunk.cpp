// The space group of a saved game ("SECT" ... "/SEC") read into an empty
// universe, after the 3D engine's chunk when the input starts with one (as
// a saved game holds them, so that stored instance ids find objects). A
// group that loads is written again, and that copy must load as well (into
// a second universe beside the first, over the same 3D objects and takes);
// everything is freed after each input for the address checker.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/saved/saved_chunk.h"
#include "foundation/byte_reader.h"
#include "foundation/hash_table.h"
#include "space/saved/saved_chunk.h"
#include "space/space_engine.h"
#include "space/docking/takes.h"

namespace {

// Lets go of the copy's records without its instances and 3D takes, which
// the first universe owns.
void ForgetCopy(space::SAState& copy) {
  std::vector<space::SpaceObject*> objects;
  for (int32_t id = foundation::HashNextKey(copy.objectsById, 0); id != 0;
       id = foundation::HashNextKey(copy.objectsById, 0)) {
    objects.push_back(
        static_cast<space::SpaceObject*>(foundation::HashRemove(copy.objectsById, id)));
  }
  // Every object leaves its list before any list head goes with its record.
  for (space::SpaceObject* o : objects) foundation::ListRemove(&o->node);
  for (space::SpaceObject* o : objects) space::FreeObjectRecord(o);
  for (int32_t id = foundation::HashNextKey(copy.takesById, 0); id != 0;
       id = foundation::HashNextKey(copy.takesById, 0)) {
    delete static_cast<space::SATake*>(foundation::HashRemove(copy.takesById, id));
  }
  copy.playerObject = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  static space::SAState* state = [] {
    auto* s = new space::SAState;
    return space::SA_InitEngine(*s, nullptr);
  }();
  static space::SAState* copy = [] {
    auto* s = new space::SAState;
    foundation::ListInit(&s->freeObjects);
    s->objectsById = foundation::HashCreate();
    s->takesById = foundation::HashCreate();
    s->b3d = engine;
    return s;
  }();
  if (engine == nullptr || state == nullptr) return 0;
  foundation::ByteReader in({data, size});
  const bool b3dRead = !in.peekTag("B3D ") || b3d::B3D_LoadChunk(*engine, in) == 1;
  if (b3dRead && space::SA_LoadChunk(*state, in) == 1) {
    b3d::B3D_FreeUnclaimedObjects(*engine);
    std::vector<uint8_t> again;
    foundation::ByteWriter out(again);
    if (space::SA_SaveChunk(*state, out) != 1) std::abort();
    foundation::ByteReader reread(again);
    if (space::SA_LoadChunk(*copy, reread) != 1) std::abort();
    ForgetCopy(*copy);
  }
  space::SA_FreeAllObjects(*state);
  b3d::B3D_Reset(*engine);
  return 0;
}
