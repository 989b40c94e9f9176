#pragma once
// Who owns which 3D record: the one rule a saved game must keep for the
// engines to tear it down again, checked before a game is written and
// once every chunk of a loaded game is read.
//
// Owners are the space objects (each its instance, its second instance
// when it rides no carrier, a sun's, planet's, ship's or bullet's light)
// and the cockpits (each its camera, lights and the instances of its HUD
// slots; its scene). Every one frees what it owns when it goes. So:
//   1. no instance, light or camera is owned twice;
//   2. none lies inside the tree of another owner's record (a camera's
//      children outlive it, so the tree ends at a camera);
//   3. none lies in a scene another owner owns, except a space object's
//      in a sector's scene (the sector destroys its objects first) and a
//      cockpit's grid, which it shows in a sector's scene (the cockpit
//      uses it only while its id names it); a cockpit's scene belongs to
//      that cockpit alone.
// Records an owner only refers to (a rider's mount, a cockpit's sector
// camera, a camera object's camera) may lie anywhere.

#include <string>

namespace b3d {
struct B3DEngine;
}  // namespace b3d
namespace space {
struct SAState;
}  // namespace space
namespace cockpit {
struct CockpitManager;
}  // namespace cockpit

namespace game {

struct OwnedWorld {
  b3d::B3DEngine* b3d = nullptr;
  space::SAState* space = nullptr;
  cockpit::CockpitManager* cockpits = nullptr;  // null: no cockpits
};

// Empty when the rules hold; otherwise what breaks the first one broken,
// naming the records and owners by id.
std::string CheckOwnership(const OwnedWorld& world);

// After a load, before the 3D engine frees what no chunk claimed: a tree
// that nobody claimed but that holds a record an owner claims or refers to
// is claimed as a whole, so that it is not freed from under that record.
void ClaimTreesOfOwnedRecords(const OwnedWorld& world);

}  // namespace game
