/*
 * Answers what role a body id plays by searching constant tables from front to back. The plain id
 * lists carry their own count in element 0, and one shared helper does their membership tests;
 * doorway and turret rows are structs matched on their body field. The instance flags are derived
 * from four of the lists, tried in a fixed order. Nothing here changes at run time, so lookups
 * need no setup and may come in any order.
 */
#include "space/record/body_tables.h"

#include "foundation/list.h"

namespace space {
namespace {

// clang-format off
const int32_t k2DBodies[] = {
    9, 78, 385, 428, 254, 587, 589, 592, 593, 594,
};
// The count of 164 takes in the repeated 10164 and the closing 0, so body 0 is a member of this
// list. Adding or removing an id means changing the count too.
const int32_t k2D2Bodies[] = {
    164, 590, 591, 509, 555, 585, 420, 528, 529, 531, 532, 536, 537, 538, 539, 579, 709, 710, 711,
    712, 713, 726, 727, 728, 729, 730, 751, 775, 10001, 10002, 10003, 10004, 10005, 10006, 10007,
    10008, 10009, 10010, 10011, 10012, 10078, 10079, 10083, 10084, 10085, 10086, 10087, 10088,
    10089, 10090, 10091, 10092, 10093, 10094, 10095, 10096, 10097, 10098, 10099, 10100, 10101,
    10102, 10103, 10104, 10105, 10106, 10107, 10108, 10109, 10110, 10111, 10112, 10113, 10114,
    10115, 10116, 10117, 10118, 10119, 10120, 10121, 10122, 10123, 10124, 10125, 10126, 10127,
    10128, 10129, 10130, 10131, 10132, 10133, 10134, 10135, 10136, 10137, 10138, 10139, 10140,
    10141, 10142, 10143, 10144, 10145, 10146, 10147, 10148, 10149, 10150, 10151, 10152, 10153,
    10154, 10155, 10156, 10157, 10158, 10159, 10160, 10161, 10162, 10163, 10164, 10164, 10165,
    10166, 10167, 10168, 10169, 10170, 10171, 10172, 10173, 10174, 10175, 10176, 10177, 10178,
    10179, 10180, 10181, 10182, 10183, 10184, 10185, 10186, 10187, 10188, 10189, 10190, 10191,
    10192, 10193, 10194, 10195, 10196, 10197, 10198, 10199, 10200, 10201, 10202, 10203, 0,
};
const int32_t k2DYBodies[] = {
    2, 354, 358,
};
const int32_t kFCBodies[] = {
    24, 11, 189, 213, 274, 282, 284, 573, 574, 578, 436, 440, 449, 552, 733, 734, 10322, 10323,
    10324, 10325, 10326, 10327, 10328, 10329, 10434,
};
const int32_t kEngineJetBodies[] = {
    22, 905, 912, 773, 770, 779, 782, 783, 67, 102, 105, 108, 114, 127, 237, 239, 272, 273, 566,
    10209, 10318, 10320, 10434,
};
// clang-format on

constexpr DoorwayRow kDoorways[kDoorwayRows] = {
    {71, 1, {600, 601, 602, 603}},      {79, 1, {604, 605, 606, 607}},
    {77, 1, {608, 609, 610, 611}},      {10213, 1, {650, 651, 652, 653}},
    {10216, 1, {654, 655, 656, 657}},   {320, 9, {0, 0, 0, 0}},
    {367, 9, {0, 0, 0, 0}},             {371, 9, {0, 0, 0, 0}},
    {370, 9, {0, 0, 0, 0}},             {369, 9, {0, 0, 0, 0}},
    {368, 9, {0, 0, 0, 0}},             {372, 9, {0, 0, 0, 0}},
    {875, 2, {639, 640, 642, 641}},     {10224, 2, {658, 659, 660, 661}},
    {10226, 2, {662, 663, 664, 665}},   {874, 4, {0, 0, 0, 0}},
};

// Parts left out are zeroed, so their axes read 0. Body 91 turns part 90 on yaw alone, but part 89
// on yaw and pitch (1 | 2 = 3).
constexpr TurretBodyRow kTurretBodies[kTurretBodyRows] = {
    {106, kTurretRecoils, 4291, 4292, {}},
    {107, kTurretRecoils, 4293, 4294, {}},
    {91, kTurretTurns, 4290, 0, {{{90, kAimYaw}, {89, kAimYaw | kAimPitch}, {0, 0}}}},
    {708, kTurretTurns, 4295, 0,
     {{{980, kAimRollGimbal}, {981, kAimRollGimbal | kAimPitch}, {0, 0}}}},
};

constexpr int32_t kGroup10Parts[] = {5, 425, 80, 476, 424, 452};

// Only the pointer is passed on, without the array's size, so the list's own count has to be
// right.
bool InList(const int32_t* list, int32_t body) { return foundation::IntListContains(list, body) != 0; }

}  // namespace

// The span covers the whole array, count included: 10 elements for nine bodies. Callers wanting
// only ids must skip the first.
std::span<const int32_t> Body2DList() { return k2DBodies; }
std::span<const int32_t> Body2D2List() { return k2D2Bodies; }
std::span<const int32_t> Body2DYList() { return k2DYBodies; }
std::span<const int32_t> BodyFCList() { return kFCBodies; }
std::span<const int32_t> EngineJetBodyList() { return kEngineJetBodies; }

bool SA_Is2DBody(int32_t body) { return InList(k2DBodies, body); }
bool SA_Is2D2Body(int32_t body) { return InList(k2D2Bodies, body); }
bool SA_Is2DYBody(int32_t body) { return InList(k2DYBodies, body); }
bool SA_IsFCBody(int32_t body) { return InList(kFCBodies, body); }
bool SA_IsEngineJetBody(int32_t body) { return InList(kEngineJetBodies, body); }

// The four lists share no body, so the order would matter only once an id stood in two of them.
// Body 10434 is also an engine jet, yet gets just the FC flag 0x20.
uint32_t SA_GetBodyInstFlags(int32_t body) {
  if (SA_Is2DBody(body)) return 0x4000;
  if (SA_Is2D2Body(body)) return 0x10000000;
  if (SA_Is2DYBody(body)) return 0x200;
  if (SA_IsFCBody(body)) return 0x20;
  return 0;
}

// The row belongs to the static table and stays valid; null means that the body is no doorway.
const DoorwayRow* SA_FindDoorwayRow(int32_t body) {
  for (const DoorwayRow& row : kDoorways)
    if (row.body == body) return &row;
  return nullptr;
}

bool SA_IsDoorwayBody(int32_t body) { return SA_FindDoorwayRow(body) != nullptr; }

const TurretBodyRow* SA_FindTurretBodyRow(int32_t body) {
  for (const TurretBodyRow& row : kTurretBodies)
    if (row.body == body) return &row;
  return nullptr;
}

bool SA_IsGroup10FactoryPart(int32_t body) { return InList(kGroup10Parts, body); }

// Frames don't follow race order (race 1 gives 910, race 2 gives 909), so they can't be computed
// from the number. Zero, negative and unknown races get 915.
int32_t SA_RaceTexture(int32_t race) {
  switch (race) {
    case 3: case 6: return 908;
    case 2: return 909;
    case 1: return 910;
    case 7: return 911;
    case 5: return 912;
    case 4: return 913;
    case 8: return 914;
    default: return 915;
  }
}

}  // namespace space
