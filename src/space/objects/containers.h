#pragma once
// The tree of space objects: moving objects between child lists (into a
// container, into a sector's space), destroying and freeing them, purging
// the dead ones after each frame's step, clearing every reference to an
// object before it goes, and the searches over a container's children.
//
// Moves refuse what would break the tree: an object never enters itself,
// one of its own descendants or something that is no container, and only
// sectors take objects into space. Nor do they nest containers deeper than
// kMaxContainerDepth: every walk down the tree stays bounded, and every
// tree a game is saved with loads again.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// Most containers an object may sit in, one inside the other.
inline constexpr int kMaxContainerDepth = 64;

// 1 when `o` is now a child of container `c`; 0 (nothing changed) when c
// is no container, is o itself or lies inside o, when c is a ship whose
// body has laser mounts that lasers already fill, or when o's tree would
// then nest deeper than kMaxContainerDepth.
int32_t SA_MoveIntoContainer(SAState& state, SpaceObject* o, SpaceObject* c);
// Puts `o` into sector `s`'s space: 1 done (also when it was there
// already, which changes nothing); 0 when s is no sector, o is one, or
// o's tree would nest deeper than kMaxContainerDepth.
int32_t SA_PutIntoSector(SAState& state, SpaceObject* o, SpaceObject* s);

// Releases everything the object owns (its children first), answers its
// waiting tasks with 8, clears every reference to it and leaves it in no
// list and no table; the caller frees the record.
void SA_DestroyObject(SAState& state, SpaceObject* o);
// Destroy, release its result value, free the record; clears
// `playerObject` first when it is this object.
void SA_DestroyAndFree(SAState& state, SpaceObject* o);
// The worker of "SA_FreeObject": frees the object at once, or, while the
// sectors are stepped, marks it dead and forgets it so that the purge
// after the step frees it.
void SA_FreeObject(SAState& state, SpaceObject* o);
// Dead flag, then every reference to it cleared (shooters too).
void SA_MarkDeadAndForget(SAState& state, SpaceObject* o);
// A kill: the object is marked dead and forgotten; loud causes (all but
// 14, 16, 17 and 18) stop an object with hull where it is. Nothing for an
// object already dead. The purge frees it.
void SA_KillObjectByCause(SAState& state, SpaceObject* o, int32_t cause, SpaceObject* killer);
// Frees the dead children of `container` and, below them, the dead
// objects inside its live children.
void SA_PurgeDeadObjects(SAState& state, SpaceObject& container);

// Clears every reference to `v`: every object's (the references `v` keeps
// the list of), the cockpits', the takes'; frees its effects. With
// `keepShooters` (a move) bullets and missiles keep their shooter and the
// takes keep the object.
void SA_ForgetObject(SAState& state, SpaceObject* v, bool keepShooters);

// Searches over the children of `container`, continuing after `previous`
// when it is one of them (from the start otherwise); null when none.
SpaceObject* SA_FindChildByMainType(const SpaceObject* container, const SpaceObject* previous,
                                    int32_t main);
SpaceObject* SA_FindChildByType(const SpaceObject* container, const SpaceObject* previous,
                                int32_t main, int32_t sub);
// By the cut path the child's instance plays: its index in the cut, the
// path's body and the path's custom value (its group).
SpaceObject* SA_FindChildByPathSerial(const SpaceObject* container, const SpaceObject* previous,
                                      int32_t pathIndex);
SpaceObject* SA_FindChildByPathBody(SAState& state, const SpaceObject* container,
                                    const SpaceObject* previous, int32_t body);
SpaceObject* SA_FindChildByPathClass(const SpaceObject* container, const SpaceObject* previous,
                                     int32_t group);

// Whether `o` lies somewhere inside `ancestor` (o itself not counted).
bool SA_IsInside(const SpaceObject* o, const SpaceObject* ancestor);

}  // namespace space
