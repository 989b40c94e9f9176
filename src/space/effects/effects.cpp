/*
 * Explosions, engine glows, impact flashes, debris pieces and particle emitters are made, moved
 * and freed here. Text tables give numbered rows of sub-effects; SpawnEffect copies a row into a
 * live record that hangs both in the world's list and in its owner's chain, and UpdateEffects
 * brings the records up to date, frees the spent ones and emits particles. The world, the
 * definition tables and the bound state are shared by the whole program, so SA_BindEffects must
 * come before anything is spawned. A record taken out of a list leaves a null behind, which keeps
 * the other records' listIndex valid until CloseUp moves them together.
 */
#include "space/effects/effects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/draw_list.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/tables/tokenizer.h"
#include "b3d/tables/type_tables.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/space_objects.h"

namespace space {

using foundation::Fixed;
using foundation::FixMul;
using foundation::ListHead;
using foundation::ListNode;
using foundation::Matrix3;
using foundation::Vector3;

namespace {

// 1.0 in 16.16 fixed point, the scale of the sizes, speed factors and progress values below.
constexpr int32_t kOne = 0x10000;
// A sub-effect is at least its 15 values with their terminators.
constexpr size_t kMinSubEffectBytes = 30;
// Bits of the display options that let particles be made at all, and
// those of bullets.
constexpr uint32_t kParticlesOn = 0x40000000;
constexpr uint32_t kBulletParticlesOn = 0x2;
// The 3D engine's cut table marks a cut whose keys effects have scaled.
constexpr int32_t kCutScaledForEffects = 0x40000000;

// ReadFlags looks for these words as substrings, so EEDF_GROWANDSHRINK sets kEffGrow as well and
// EEDF_FADEOUTBODY sets kEffFadeOut. PlaceAndSize must for this reason ask for kEffGrowAndShrink
// before kEffGrow.
constexpr b3d::KeywordBit kEffectKeywords[] = {
    {"EEDF_SPEEDDEPENDENT", kEffSpeedDependent}, {"EEDF_RELATIVESIZE", kEffRelativeSize},
    {"EEDF_LENSFLARE", kEffLensFlare},           {"EEDF_GROWANDSHRINK", kEffGrowAndShrink},
    {"EEDF_TIMEOUT", kEffTimeout},               {"EEDF_CUT", kEffCut},
    {"EEDF_CAMERARELATIVE", kEffCameraRelative}, {"EEDF_LIGHT", kEffLight},
    {"EEDF_GROW", kEffGrow},                     {"EEDF_RANDOMROT", kEffRandomRot},
    {"EEDF_FADEOUT", kEffFadeOut},               {"EEDF_FADEOUTBODY", kEffFadeOutBody},
    {"EEDF_BULLETROT", kEffBulletRot},
};
constexpr b3d::KeywordBit kInstKeywords[] = {
    {"I3DF_2D", b3d::kInst2D},
    {"I3DF_HASLENSFLARE", b3d::kInstLensFlare},
};

// A flag field: a number when the whole field is one, else the keywords
// found in it.
const char* ReadFlags(const char* p, uint32_t* flags, std::span<const b3d::KeywordBit> keywords) {
  *flags = 0;
  // A null position means the text has ended. It is passed on from reader to reader, so a caller
  // needs to test only once, after the last field.
  if (p == nullptr) return nullptr;
  const char* field = b3d::TokSkipBlanks(p);
  if (*field == '\0') return nullptr;
  char text[201];
  const char* next = b3d::TokReadField(field, text, sizeof text);
  const char* start = text;
  while (*start == ' ') ++start;
  if ((*start >= '0' && *start <= '9') || *start == '-') {
    char* end = nullptr;
    // Base 0 accepts decimal and 0x numbers alike. Trailing blanks are skipped before the end is
    // tested, so "12 " is a number, while "12 EEDF_CUT" goes on to the keyword search.
    const long long v = std::strtoll(start, &end, 0);
    while (end != nullptr && *end == ' ') ++end;
    if (end != nullptr && *end == '\0') {
      *flags = static_cast<uint32_t>(v);
      return next;
    }
  }
  uint32_t result = 0;
  for (const b3d::KeywordBit& k : keywords)
    if (std::strstr(text, k.keyword) != nullptr) result |= k.bit;
  *flags = result;
  return next;
}

const char* ReadSubEffect(const char* p, SubEffectDef& s) {
  // The order of the reads is the order of the fields in the text. The flags come first because
  // they decide how the offset is read further down.
  p = ReadFlags(p, &s.flags, kEffectKeywords);
  p = ReadFlags(p, &s.instFlags, kInstKeywords);
  p = b3d::TokReadIntTo(p, &s.body);
  p = b3d::TokReadFixed(p, &s.sizeA);
  p = b3d::TokReadFixed(p, &s.sizeB);
  p = b3d::TokReadIntTo(p, &s.duration);
  p = b3d::TokReadFixed(p, &s.randomShrink);
  for (int32_t& v : s.offset) {
    // With EEDF_RELATIVESIZE the offset is a 16.16 factor of the owner's radius, so it may have a
    // fraction; otherwise it is whole world units. PlaceAndSize makes the same distinction.
    p = (s.flags & kEffRelativeSize) != 0 ? b3d::TokReadFixed(p, &v) : b3d::TokReadIntTo(p, &v);
  }
  p = b3d::TokReadIntTo(p, &s.flareKind);
  p = b3d::TokReadIntTo(p, &s.flareBrightness);
  p = b3d::TokReadFixed(p, &s.speedFactor);
  p = b3d::TokReadIntTo(p, &s.startDelay);
  return p;
}

// Null as long as no state is bound; callers test for it and then do nothing.
b3d::B3DEngine* Engine() {
  SAState* s = Effects().state;
  return s != nullptr ? s->b3d : nullptr;
}

int32_t Now() {
  SAState* s = Effects().state;
  return s != nullptr ? SA_GameTime(*s) : 0;
}

bool ParticlesOn() {
  const foundation::GeneralConfig* c = foundation::Config();
  // Without a configuration particles count as switched on.
  return c == nullptr || (c->videoD3DFlags & kParticlesOn) != 0;
}

bool InScene(const SpaceObject* o) {
  return o != nullptr && o->inst != nullptr && o->inst->scene != nullptr;
}

int32_t Sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The sizes of sub-effects are 16.16 numbers: factors of the owner's
// radius with EEDF_RELATIVESIZE, else world units with a fraction, which
// the instance takes rounded.
foundation::Units EffectSize(const SpaceObject* owner, const SubEffectDef& s, int32_t size) {
  // Half a radius is 0x8000: for an owner of radius 3000 that gives 1500 units.
  if ((s.flags & kEffRelativeSize) != 0) return Fixed::Raw(size) * owner->radius;
  return foundation::UnitsFromFixedLength(Fixed::Raw(size));
}

// Row numbers come from text tables and type records, so they pass through here before they index
// the rows.
bool ValidRow(int32_t index) { return index >= 0 && index < kEffectRows; }

const TypeRecord* Record(const SpaceObject* o) {
  SAState* s = Effects().state;
  return s != nullptr && o != nullptr ? GetTypeRecord(s->types, o->mainType, o->subType) : nullptr;
}

int32_t MaxSpeedOf(const SpaceObject* o) {
  SAState* s = Effects().state;
  return s != nullptr ? SA_CalcBaseMaxSpeed(*s, o) : 0;
}

// The product is formed in 64 bits and the result clamped to 32, so large values saturate instead
// of wrapping. The division drops the fraction, and a divisor of 0 gives 0: Ratio(500, 65536,
// 1000) is 32768.
int32_t Ratio(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(a * b / c, INT32_MIN, INT32_MAX));
}

void FreeInst(b3d::B3DInst* inst) {
  if (inst != nullptr) {
    if (b3d::B3DEngine* e = Engine()) b3d::B3D_InstFree(*e, inst);
  }
}

// The reference is cleared along with the instance, because a null instance is how the update code
// knows that a part is gone.
void FreeInst(InstRef& inst) {
  FreeInst(inst.get());
  inst = nullptr;
}

void SetBody(b3d::B3DInst* inst, int32_t body) {
  b3d::B3DEngine* e = Engine();
  if (e == nullptr || inst == nullptr) return;
  // When the engine returns 0 the number is still noted on the instance, so that it keeps the body
  // it was asked to show.
  if (b3d::B3D_InstSetBody(*e, inst, body) == 0) inst->bodyId = body;
}

// Effects come and go many times a second: the bodies they show keep their
// device buffers when their last instance goes.
void SetEffectBody(b3d::B3DInst* inst, int32_t body) {
  SetBody(inst, body);
  b3d::B3DEngine* e = Engine();
  if (b3d::B3DBody* b = e != nullptr ? b3d::B3D_FindBody(*e, body) : nullptr)
    b->flags |= b3d::kBodyKeepBuffers;
}

// Reaches the instance and its direct children, which is as deep as CreateSub hangs the parts of a
// cut. The casts from list node to instance rely on the node lying at the start of the instance.
void SetAlphaTree(b3d::B3DInst* inst, int32_t alpha) {
  if (inst == nullptr) return;
  inst->alphaOverride = alpha;
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next)
    reinterpret_cast<b3d::B3DInst*>(n)->alphaOverride = alpha;
}

// A job counts as over when it is not running or when it runs but has reached its end, so a part
// whose job never started is over as well.
bool JobEnded(const b3d::B3DInst* inst) {
  return (inst->job.flags & b3d::kJobRunning) == 0 || (inst->job.flags & b3d::jobs::kJobEnded) != 0;
}

Vector3 V(const Vec3& v) { return {v[0], v[1], v[2]}; }

// The rotation of a new instance of sub-effect `s`.
void CreationRotation(const EffectInstance& fx, const SubEffectDef& s, const Matrix3& owner,
                      Matrix3& out) {
  // The third angle is centred on zero: a draw of 16384 gives 32768 for the first two and 0 for
  // the third. The random rotation lasts only on 2D instances without EEDF_BULLETROT, since
  // PlaceAndSize writes the rotation of the others anew at each update.
  if ((s.flags & kEffRandomRot) != 0) {
    const int32_t a = Ratio(foundation::Rand(), 65536, 32768);
    const int32_t b = Ratio(foundation::Rand(), 65536, 32768);
    const int32_t c = Ratio(foundation::Rand(), 32768, 32768) - 16384;
    foundation::MatrixFromAngles(out, a, b, c);
  } else if ((s.flags & kEffBulletRot) != 0) {
    out = fx.rotation2;
  } else {
    foundation::MatrixMultiply(fx.rotation, owner, out);
  }
}

void ScaleCutOnce(b3d::J3DCut& cut) {
  // Cuts are shared by the effects that show them, so the mark lies on the cut itself. Without it
  // each spawn would multiply the positions by 65.536 again.
  if ((cut.flags & kCutScaledForEffects) != 0) return;
  cut.flags |= kCutScaledForEffects;
  for (int32_t i = 0; i < cut.pathCount && cut.paths != nullptr; ++i) {
    b3d::J3DPath& path = cut.paths[i];
    for (int32_t k = 0; k < path.positionCount && path.positions != nullptr; ++k) {
      Vector3& p = reinterpret_cast<Vector3&>(path.positions[k].x);
      // From thousandths to 16.16: a key at 500 becomes 32768, half the size of the instance the
      // part hangs on.
      p.x = Ratio(p.x, 65536, 1000);
      p.y = Ratio(p.y, 65536, 1000);
      p.z = Ratio(p.z, 65536, 1000);
    }
  }
}

// Makes the instance or light of sub-effect `i`; its state becomes 1, or 2
// when nothing could be made.
void CreateSub(EffectInstance& fx, size_t i) {
  b3d::B3DEngine* e = Engine();
  SpaceObject* owner = fx.owner;
  const SubEffectDef& s = fx.subs[i].def;
  SubEffectState& st = fx.subs[i];
  // Set first, so that each early return below leaves the part finished. In state 0 it would be
  // tried again at every update and would keep its effect alive.
  st.state = 2;
  if (e == nullptr) return;
  b3d::B3DScene* scene = owner->inst->scene;
  const Matrix3& ownerRot = owner->inst->rotation;
  b3d::B3DInst* inst = nullptr;
  if ((s.flags & kEffLight) != 0) {
    // Light types outside the table make no light.
    if (s.body < 0 || s.body >= b3d::kLightTypeCount) return;
    inst = b3d::B3D_LightAlloc(*e);
    if (inst == nullptr) return;
    const b3d::LightType& t = e->lightTypes[static_cast<size_t>(s.body)];
    // A light type of kind 0 still gives an instance, but one without range or colour and outside
    // the scene.
    if (t.kind != 0) {
      b3d::B3D_LightSetAttenuation(*e, inst, kOne, 0, 8 * kOne);
      // A type without a range of its own gets 10000 units.
      b3d::B3D_LightSetRange(*e, inst, foundation::Units(t.values[3] > 0 ? t.values[3] : 10000));
      b3d::B3D_LightSetColor(*e, inst, t.red, t.green, t.blue);
      if (t.kind == 1) inst->flags |= 0x800000;
      if (t.kind == 2) inst->flags |= 0x400000;
      if (t.kind == 3) inst->flags |= 0x10;
      if (t.values[1] > 0) {
        inst->flags |= 0x20000;
        inst->shadowRange = Fixed::Raw(t.values[1]);
      }
      if (t.values[0] > 0) inst->flags |= 0x80000;
      b3d::B3D_InstAddToScene(*e, inst, scene);
    }
  } else {
    inst = b3d::B3D_InstAlloc(*e);
    if (inst == nullptr) return;
    inst->flags |= s.instFlags;
    if ((s.flags & kEffCut) != 0) {
      b3d::B3D_InstSetSize(inst, foundation::UnitsFromFixedLength(Fixed::Raw(s.sizeA)));
      inst->position = owner->inst->position;
      CreationRotation(fx, s, ownerRot, inst->rotation);
      // Unlike B3D_FindCut, which other passes use for cuts already in use, the cut is fetched
      // here for its first showing.
      b3d::J3DCut* cut = b3d::J3D_GetCut(*e, s.body);
      if (cut != nullptr) {
        ScaleCutOnce(*cut);
        inst->job.cutId = cut->id;
        for (int32_t p = 0; p < cut->pathCount && cut->paths != nullptr; ++p) {
          // Paths without a positive body number show nothing and get no part.
          if (cut->paths[p].bodyId <= 0) continue;
          b3d::B3DInst* child = b3d::B3D_InstAlloc(*e);
          // The parts made so far stay and play; only the rest are left out.
          if (child == nullptr) break;
          SetEffectBody(child, cut->paths[p].bodyId);
          b3d::B3D_InstAddToInst(*e, child, inst);
          child->job.pathIndex = p;
          child->markerSpare = kRoleCutPart;
          SA_SetBodyRoleFlags(child);
          // The part's place and size now follow the effect's instance, which is what the scaled
          // key positions are meant for.
          child->flags |= b3d::kInstFollowParentSize;
          // Size A in thousandths of the part's own size.
          b3d::B3D_InstSetSize(child, foundation::UnitsFromFixedLength(Fixed::Raw(
                                          Ratio(s.sizeA, child->size.value(), 1000))));
          // Each part plays its own path from time 0. When the last of these jobs is over,
          // UpdateEffectInstance ends the whole sub-effect.
          b3d::jobs::J3D_JobStart(*e, *child, *cut, p, 0, 0);
        }
      } else {
        // Without its cut the instance has no children, so the update that made it finds nothing
        // running and frees it again.
        inst->job.cutId = 0;
      }
    } else if (s.body >= 1) {
      SetEffectBody(inst, s.body);
      // A first size only: PlaceAndSize runs in the same update and sets the one that counts.
      b3d::B3D_InstSetSize(inst, (s.flags & kEffRelativeSize) != 0
                                     ? owner->radius
                                     : foundation::UnitsFromFixedLength(Fixed::Raw(s.sizeA)));
      CreationRotation(fx, s, ownerRot, inst->rotation);
    }
    b3d::B3D_InstAddToScene(*e, inst, scene);
  }
  // From here the instance belongs to the sub-effect, which frees it when it times out, ends or
  // loses its record.
  st.inst = inst;
  st.state = 1;
  if ((s.flags & kEffLensFlare) != 0) {
    inst->flareKind = s.flareKind;
    inst->flareBrightness = s.flareBrightness;
    inst->flags |= b3d::kInstLensFlare;
    // A light's device record is sent again with the colour; an instance's
    // device data is its body's, with no light to send.
    if ((inst->flags & b3d::kInstLight) != 0) {
      b3d::B3D_LightSetColor(*e, inst, 255, 255, 255);
    } else {
      inst->lightColour[0] = inst->lightColour[1] = inst->lightColour[2] = 255;
    }
  }
}

// u / duration as 16.16 clamped to 0..1; a duration of 0 has run out.
int32_t Progress(int32_t u, int32_t duration) {
  // Time 250 of a duration of 1000 gives 16384, a quarter. Time before the start counts as 0.
  if (duration <= 0) return kOne;
  return std::clamp(Ratio(std::max(u, 0), kOne, duration), 0, kOne);
}

void PlaceAndSize(EffectInstance& fx, size_t i, int32_t u) {
  b3d::B3DEngine* e = Engine();
  SpaceObject* owner = fx.owner;
  const SubEffectDef& s = fx.subs[i].def;
  b3d::B3DInst* inst = fx.subs[i].inst;
  const Matrix3& ownerRot = owner->inst->rotation;
  // Place.
  Vec3 sub = s.offset;
  // The copy in `sub` is scaled, not the definition, so the offset follows an owner whose radius
  // changes and never compounds.
  if ((s.flags & kEffRelativeSize) != 0)
    for (int32_t& v : sub) v = (Fixed::Raw(v) * owner->radius).value();
  const Vector3 local{fx.offset[0] + sub[0], fx.offset[1] + sub[1], fx.offset[2] + sub[2]};
  Vector3 world;
  // The effect's offset and the part's own are both in the owner's axes. Added first and turned
  // together, they stay fixed to the owner as it rotates.
  foundation::VectorMulMatrix(ownerRot, local, world);
  const Vector3& at = owner->inst->position;
  inst->position = {at.x + world.x, at.y + world.y, at.z + world.z};
  if ((s.flags & kEffBulletRot) != 0) {
    // A world rotation, not multiplied by the owner's: the part keeps the direction of the shot
    // while the object it hit turns.
    inst->rotation = fx.rotation2;
  } else if ((inst->flags & b3d::kInst2D) == 0) {
    foundation::MatrixMultiply(fx.rotation, ownerRot, inst->rotation);
  }
  // Size, or a light's colour.
  const bool light = (s.flags & kEffLight) != 0;
  int32_t size = s.sizeA;
  int32_t fade = -1;  // 16.16 part of a light's colour taken away
  if ((s.flags & kEffSpeedDependent) != 0) {
    // With k the top speed times the factor, the size is A at rest and nears B without reaching
    // it. For A = 1.0 and B = 3.0 a speed equal to k gives 3.0 - 2.0 / 2 = 2.0. A light is fully
    // dark at rest and brightens in the same way.
    const int32_t k = FixMul(MaxSpeedOf(owner), s.speedFactor);
    const int64_t speed = std::llabs(int64_t{owner->speed});
    if (k > 0 && !light) {
      size = s.sizeB - Ratio(int64_t{s.sizeB} - s.sizeA, k, speed + k);
    } else if (k > 0) {
      fade = Ratio(kOne, k, speed + k);
    } else {
      // With no top speed or no factor there is nothing to compare with, so the full size B is
      // used and a light keeps its colour.
      size = s.sizeB;
    }
  } else if ((s.flags & kEffGrowAndShrink) != 0) {
    // s = 2u / d - 1, D = s x s; at 0 and at the end D = 1.
    const int32_t sv =
        s.duration > 0 ? std::clamp(Ratio(2 * int64_t{std::max(u, 0)}, kOne, s.duration) - kOne, -kOne, kOne)
                       : kOne;
    // With a duration of 1000, time 250 gives s = -0.5 and D = 0.25; sizes 1.0 and 5.0 then give
    // 5.0 - 4.0 x 0.25 = 4.0. B is reached half way and A at both ends. The size is never let
    // below A, so a B smaller than A has no effect.
    const int32_t d = FixMul(sv, sv);
    if (light) {
      fade = d;
    } else {
      size = std::max(s.sizeB - FixMul(s.sizeB - s.sizeA, d), s.sizeA);
    }
  } else if ((s.flags & kEffGrow) != 0) {
    // Grows evenly from A to B and stays at B once the duration is over. A light goes dark over
    // the same time instead.
    const int32_t d = Progress(u, s.duration);
    if (light) {
      fade = d;
    } else {
      size = s.sizeA + FixMul(s.sizeB - s.sizeA, d);
    }
  }
  // Drawn anew at each update, so the size flickers: 0x4000 takes away up to a quarter. Values of
  // 1.0 and more are ignored, since they could leave nothing or less.
  if (s.randomShrink > 0 && s.randomShrink < kOne)
    size = FixMul(size, kOne - foundation::Random(s.randomShrink));
  // A fade of -1 means no rule above asked for one, and the light's colour is left alone. The
  // colour is worked out from the light type, not from the light, so the fade does not build up
  // from update to update.
  if (light && fade >= 0 && e != nullptr && s.body >= 0 && s.body < b3d::kLightTypeCount) {
    const b3d::LightType& t = e->lightTypes[static_cast<size_t>(s.body)];
    auto c = [fade](int32_t v) { return v - FixMul(v, fade); };
    b3d::B3D_LightSetColor(*e, inst, c(t.red), c(t.green), c(t.blue));
  }
  // Lights take their size as well: what fades a light is its colour.
  b3d::B3D_InstSetSize(inst, EffectSize(owner, s, size));
  if ((s.flags & kEffFadeOut) != 0 && !light) {
    // Falls from 254 to 1 over the duration; half way through 1000 it is 254 - 127 = 127. It stops
    // at 1 because an alphaOverride of 0 means no override and would show the part in full again.
    const int32_t alpha = s.duration > 0 ? 254 - Ratio(std::max(u, 0), 255, s.duration) : 1;
    SetAlphaTree(inst, std::max(alpha, 1));
  }
  if ((inst->flags & b3d::kInstLensFlare) != 0 && !light)
    inst->lightColour[0] = inst->lightColour[1] = inst->lightColour[2] = 255;
}

// Frees the parts and the record but leaves the world's list and the owner's chain alone; the
// caller must have taken the record out of both.
void FreeEffect(EffectInstance* fx) {
  for (SubEffectState& s : fx->subs) FreeInst(s.inst);
  delete fx;
}

// The emitter lies inside the link, so the engine has to let go of it before the link's memory is
// freed.
void FreeLink(ParticleLink* link) {
  if (b3d::B3DEngine* e = Engine()) b3d::B3D_RemoveEmitter(*e, link->emitter);
  delete link;
}

// Takes a record out of its list (a null stays in its place) and out of
// its owner's chain; the caller frees it.
void Unlist(EffectInstance* fx) {
  EffectWorld& w = Effects();
  // A null instead of an erase: UpdateEffects walks this list by index while it calls here, and
  // the other records must keep their listIndex.
  w.effects[fx->listIndex] = nullptr;
  ++w.effectHoles;
  if (fx->owner == nullptr) return;
  // The walk holds the address of the pointer that leads to each record, so the first record of
  // the chain comes out in the same way as a later one.
  for (EffectInstance** at = &fx->owner->firstEffect; *at != nullptr; at = &(*at)->nextOfOwner) {
    if (*at == fx) {
      *at = fx->nextOfOwner;
      break;
    }
  }
  fx->nextOfOwner = nullptr;
}

// Closes up the nulls of a list, keeping the order.
template <typename T>
void CloseUp(std::vector<T*>& list, size_t& holes) {
  // Records move, so their listIndex is written anew. It must not run while UpdateEffects walks
  // the list, which is what `updating` guards.
  if (holes == 0) return;
  size_t to = 0;
  for (T* item : list) {
    if (item == nullptr) continue;
    item->listIndex = to;
    list[to++] = item;
  }
  list.resize(to);
  holes = 0;
}

// The following pieces move down by one, so a loop that removes piece i looks at i again instead
// of stepping on.
void RemoveDebris(size_t i) {
  DebrisNode* d = Effects().debris[i];
  Effects().debris.erase(Effects().debris.begin() + static_cast<ptrdiff_t>(i));
  FreeInst(d->inst);
  delete d;
}

// A piece in state 1 waits unseen for its start, in state 2 it lives until its end, and in state 3
// its parts repeat for good. Flag 4 marks a piece made of child instances with jobs, flag 1 one
// whose size runs from startSize to endSize.
void DebrisPass() {
  EffectWorld& w = Effects();
  const int32_t now = Now();
  const int32_t frame = w.state != nullptr && w.state->clock != nullptr ? w.state->clock->frameDelay : 0;
  for (size_t i = 0; i < w.debris.size();) {
    DebrisNode* d = w.debris[i];
    b3d::B3DInst* inst = d->inst;
    // A node can be left without an instance, for example when LoadExplChunk could not claim one,
    // and then has nothing to show.
    if (inst == nullptr) {
      RemoveDebris(i);
      continue;
    }
    if (d->state == 1) {
      if (foundation::TimeDiffSigned(now, d->start) >= 0) {
        // The piece is shown from this frame on; it moves and ages from the next, since the
        // branches below are skipped this time.
        d->state = 2;
        inst->flags &= ~b3d::kInstInvisible;
      }
    } else if (d->state == 2 && (d->flags & 4) != 0) {
      bool running = false;
      const int32_t left = foundation::TimeDiffSigned(d->end, now);
      // The children's size follows from the piece's body and size, never
      // from what the last frame gave them, which would compound.
      b3d::B3DEngine* e = Engine();
      const b3d::B3DBody* body = e != nullptr ? b3d::B3D_FindBody(*e, inst->bodyId) : nullptr;
      const foundation::Units bodySize =
          body != nullptr && body->meshCount > 0 && body->meshes != nullptr && body->meshes[0] != nullptr
              ? body->meshes[0]->radius
              : inst->size;
      // Shrinks with the time left: a body of 4000 on a piece of size 2000 gives 2000, and with
      // 4500 ms left half of it, 1000. At 9000 ms left the size is full.
      const foundation::Units childSize =
          foundation::MulDiv(foundation::MulDiv(bodySize, inst->size, foundation::Units(4000)), left, 9000);
      for (ListNode* n = inst->children.head(); !ListHead::isEnd(n);) {
        // The next node is read before the child may be freed, since freeing takes it out of this
        // list.
        ListNode* next = n->next;
        auto* child = reinterpret_cast<b3d::B3DInst*>(n);
        if (JobEnded(child)) {
          FreeInst(child);
        } else {
          running = true;
          b3d::B3D_InstSetSize(child, childSize);
        }
        n = next;
      }
      // The piece goes with its last part, whatever time it has left.
      if (!running) {
        RemoveDebris(i);
        continue;
      }
    } else if (d->state == 2) {
      const int32_t left = foundation::TimeDiffSigned(d->end, now);
      // The end of the body's animation ends the piece early; the end time is the latest it can
      // last.
      if ((inst->flags & b3d::kInstAnimEnded) != 0 || left <= 0) {
        RemoveDebris(i);
        continue;
      }
      // Velocity is per second and the frame's length in milliseconds: 500 with a frame of 20
      // moves the piece by 10. Anything below one unit is dropped.
      inst->position.x += Ratio(inst->velocity.x, frame, 1000);
      inst->position.y += Ratio(inst->velocity.y, frame, 1000);
      inst->position.z += Ratio(inst->velocity.z, frame, 1000);
      if ((d->flags & 1) != 0) {
        const int32_t span = foundation::TimeDiffSigned(d->end, d->start);
        const int32_t done = foundation::TimeDiffSigned(now, d->start);
        // A span of 0 or less is taken as 1, which keeps the division meaningful for a piece
        // without a lifetime. The size is always reckoned from startSize, so rounding does not add
        // up.
        b3d::B3D_InstSetSize(inst, foundation::Units(d->startSize +
                                                     Ratio(int64_t{d->endSize} - d->startSize,
                                                           done, span > 0 ? span : 1)));
      }
    } else if (d->state == 3 && (d->flags & 4) != 0) {
      b3d::B3DEngine* e = Engine();
      for (ListNode* n = inst->children.head(); e != nullptr && !ListHead::isEnd(n); n = n->next) {
        auto* child = reinterpret_cast<b3d::B3DInst*>(n);
        // Parts that have ended start again from time 0, so this state has no end of its own. Only
        // a cut that is already loaded is used.
        if (!JobEnded(child)) continue;
        if (const b3d::J3DCut* cut = b3d::B3D_FindCut(*e, child->job.cutId))
          b3d::jobs::J3D_JobStart(*e, *child, *cut, child->job.pathIndex, 0, 0);
      }
    }
    ++i;
  }
}

void ParticlePass() {
  EffectWorld& w = Effects();
  b3d::B3DEngine* e = Engine();
  // With particles switched off nothing is emitted and the existing ones are not aged either.
  if (e == nullptr || !ParticlesOn()) return;
  const int32_t now = Now();
  for (ParticleLink* link : w.links) {
    SpaceObject* o = link != nullptr ? link->owner : nullptr;
    if (o == nullptr || o->inst == nullptr) continue;
    const int32_t max = MaxSpeedOf(o);
    // The part of the top speed now flown, as 16.16; an object without a top speed counts as
    // standing.
    link->emitter.relativeSpeed = max != 0 ? Ratio(o->speed, kOne, max) : 0;
    foundation::Quat q;
    foundation::QuatFromMatrix(o->inst->rotation, q);
    // Written each time, because the owner may have changed to another sector's scene since the
    // last frame.
    link->emitter.scene = o->inst->scene;
    const int64_t turn =
        std::llabs(int64_t{o->rotSpeed[0]}) + std::llabs(int64_t{o->rotSpeed[1]}) + std::llabs(int64_t{o->rotSpeed[2]});
    // Turning counts as speed too: a summed turn rate of 65536 and a radius of 100 give 600. The
    // 0x8000 rounds to the nearest unit.
    const int32_t speedB = static_cast<int32_t>(std::clamp<int64_t>(
        (turn * (6 * int64_t{o->radius.value()}) + 0x8000) >> 16, INT32_MIN, INT32_MAX));
    b3d::B3D_EmitParticles(*e, link->emitter, o->inst->position, q, o->inst->velocity, o->speed,
                           speedB, now);
  }
  // While the engine replays, the particles keep their age.
  if ((e->flags & b3d::kEngineReplaying) == 0) b3d::B3D_AgeParticles(*e, now);
}

// An explosion or debris object showing `body`; it has no type table, so
// the allocation native's subtype check does not apply.
SpaceObject* MakeDebrisObject(SAState& state, int32_t body) {
  SpaceObject* o = NewObjectRecord(kMainDebris);
  // The body number takes the place of the subtype in the type word, which is how the object
  // learns what to show. A failed creation shows as an id of 0 or a missing instance, and the
  // half-made record is freed here.
  SA_CreateObject(state, *o, TypeWord(kMainDebris, body));
  if (o->id == 0 || o->inst == nullptr) {
    SA_DestroyAndFree(state, o);
    return nullptr;
  }
  return o;
}

// Row `e` is the explosion's and gives the speed and delay of the pieces; row `p` is the effect
// for parts whose body has no entry of its own.
void SpawnDebrisObjects(SpaceObject* o, int32_t e, int32_t p) {
  SAState& state = *Effects().state;
  const EffectTables& tables = ProgramEffectTables();
  const EffectDef& def = tables.rows[static_cast<size_t>(e)];
  b3d::B3DInst* inst = o->inst;
  // The children are gathered before the first object is made, so that making objects cannot
  // disturb the walk through the list.
  std::vector<std::pair<b3d::B3DInst*, int32_t>> pieces;
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    auto* child = reinterpret_cast<b3d::B3DInst*>(n);
    if ((child->flags2 & b3d::kInst2EngineJet) != 0) continue;
    const int32_t body = child->bodyId;
    // The two ranges are those the body table covers, without body 0.
    if (!((body >= 1 && body <= 999) || (body >= 10000 && body <= 10999))) continue;
    const int32_t entry = BodyEffectOf(tables, body);
    // An entry of 0 keeps the body from becoming a piece, a positive one names its own effect row,
    // and a negative one, which is also the default, falls back to `p`.
    if (entry == 0) continue;
    const int32_t effect = entry > 0 ? entry : p;
    if (!ValidRow(effect)) continue;
    pieces.emplace_back(child, effect);
  }
  for (const auto& [child, effect] : pieces) {
    SpaceObject* piece = MakeDebrisObject(state, child->bodyId);
    if (piece == nullptr) continue;
    Vector3 rel;
    // The child's position turned into world axes. It places the piece and at the same time gives
    // the direction in which it flies off.
    foundation::VectorMulMatrix(inst->rotation, child->position, rel);
    const Vector3 at{inst->position.x + rel.x, inst->position.y + rel.y, inst->position.z + rel.z};
    piece->inst->position = at;
    foundation::MatrixMultiply(child->rotation, inst->rotation, piece->inst->rotation);
    // The angles are taken from the matrix just built, so that both describe the same attitude
    // when the motion code goes on from them.
    const foundation::Angles a = foundation::MatrixToAngles(piece->inst->rotation);
    piece->angles = {a.yaw, a.pitch, a.roll};
    piece->speed = 0;
    // Parts farther from the centre fly off faster: 1000 units out with a debrisSpeed of 0x8000
    // gives 500, on top of the speed the object had.
    piece->pushVelocity = {FixMul(rel.x, def.debrisSpeed) + inst->velocity.x,
                           FixMul(rel.y, def.debrisSpeed) + inst->velocity.y,
                           FixMul(rel.z, def.debrisSpeed) + inst->velocity.z};
    piece->rotSpeed = {foundation::Random(8192) - 4096, foundation::Random(8192) - 4096,
                       foundation::Random(16384) - 8192};
    // The piece must be in its container before its effect is spawned, because CreateSub puts the
    // parts into the scene of the owner's instance.
    if (o->container != nullptr && o->container->mainType == kMainSector) {
      SA_PutIntoSector(state, piece, o->container);
    } else if (o->container != nullptr) {
      SA_MoveIntoContainer(state, piece, o->container);
    }
    // A random part of debrisDelay, so that the pieces do not all blow up at once. Until then the
    // record exists with nothing begun.
    const int32_t delay = def.debrisDelay > 0 ? Ratio(def.debrisDelay, foundation::Rand(), 32768) : 0;
    const Vec3 zero{};
    SpawnEffect(piece, kKeyDebris, piece->id, effect, &zero, delay, nullptr);
  }
}

}  // namespace

// --- Definitions --------------------------------------------------------------

EffectTables& ProgramEffectTables() {
  // One set for the whole program, made at the first call.
  static EffectTables tables;
  return tables;
}

void ParseEffectDefinitions(const char* text, EffectTables& tables) {
  for (EffectDef& row : tables.rows) row = EffectDef{};
  int32_t leading = 0;
  // The number at the head of the text is read only to get past it; the rows end where the text
  // does, not after a count.
  const char* p = b3d::TokReadInt(&leading, text);
  for (;;) {
    int32_t index = 0, count = 0, delay = 0, speed = 0;
    uint32_t flags = 0;
    p = b3d::TokReadIntTo(p, &index);
    // The end of the text and a row number out of range both end the reading. Rows read up to
    // there stay valid.
    if (p == nullptr || !ValidRow(index)) return;
    p = b3d::TokReadIntTo(p, &count);
    // No keywords are given for the row's own flags, so only a number has an effect here.
    p = ReadFlags(p, &flags, {});
    p = b3d::TokReadIntTo(p, &delay);
    p = b3d::TokReadFixed(p, &speed);
    if (p == nullptr || count < 0) return;
    // A count the rest of the text cannot hold is refused before room is
    // made for it.
    if (static_cast<size_t>(count) > std::strlen(p) / kMinSubEffectBytes + 1) return;
    EffectDef& row = tables.rows[static_cast<size_t>(index)];
    // A row number that comes twice keeps the later definition only, with none of the earlier
    // parts.
    row = EffectDef{};
    row.flags = flags;
    row.debrisDelay = delay;
    row.debrisSpeed = speed;
    row.subs.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      SubEffectDef s;
      p = ReadSubEffect(p, s);
      // A part that is cut off is dropped, but the complete ones before it stay in the row.
      if (p == nullptr) return;
      row.subs.push_back(s);
    }
  }
}

void ParseBodyEffects(const char* text, EffectTables& tables) {
  // -1 means no entry, and is not the same as 0, which a table can use to say that a body has no
  // effect.
  tables.bodies.fill(-1);
  tables.highBodies.fill(-1);
  int32_t leading = 0;
  const char* p = b3d::TokReadInt(&leading, text);
  for (;;) {
    int32_t body = 0, effect = 0;
    p = b3d::TokReadIntTo(p, &body);
    // Numbers between the two ranges end the reading, while 11000 is let through: its pair is read
    // and dropped, and the reading goes on.
    if (p == nullptr || body < 0 || (body >= 1000 && body < 10000) || body > 11000) return;
    p = b3d::TokReadIntTo(p, &effect);
    if (p == nullptr) return;
    if (body < 1000) {
      tables.bodies[static_cast<size_t>(body)] = effect;
    } else if (body < 11000) {
      tables.highBodies[static_cast<size_t>(body - 10000)] = effect;
    }
  }
}

// Body 10005 is row 5 of the high table. Numbers outside both tables give -1, just like a body
// without an entry.
int32_t BodyEffectOf(const EffectTables& tables, int32_t body) {
  if (body >= 0 && body < kBodyEffectRows) return tables.bodies[static_cast<size_t>(body)];
  if (body >= 10000 && body < 10000 + kBodyEffectRows)
    return tables.highBodies[static_cast<size_t>(body - 10000)];
  return -1;
}

namespace {
// Together with ParseBodiesInto this gives the table loader one form of callback, in which the
// target travels as a void pointer.
void ParseEffectsInto(const char* text, void* target) {
  ParseEffectDefinitions(text, *static_cast<EffectTables*>(target));
}
void ParseBodiesInto(const char* text, void* target) {
  ParseBodyEffects(text, *static_cast<EffectTables*>(target));
}
bool PackedFirst() {
  b3d::B3DEngine* e = Engine();
  // With no engine bound yet the answer is no.
  return e != nullptr && e->host.packedTables;
}
}  // namespace

int LoadEffectDefinitions(const char* name) {
  EffectTables& t = ProgramEffectTables();
  // Cleared before loading, because the parser does not run when the table is missing, and old
  // rows would stay behind. The result tells only whether a table was found, not whether it held
  // rows.
  for (EffectDef& row : t.rows) row = EffectDef{};
  return b3d::LoadTypeTable(name, PackedFirst(), ParseEffectsInto, &t) != b3d::TableSource::Missing
             ? 1
             : 0;
}

int LoadBodyEffectDefinitions(const char* name) {
  EffectTables& t = ProgramEffectTables();
  t.bodies.fill(-1);
  t.highBodies.fill(-1);
  return b3d::LoadTypeTable(name, PackedFirst(), ParseBodiesInto, &t) != b3d::TableSource::Missing
             ? 1
             : 0;
}

// --- Live effects ---------------------------------------------------------------

EffectWorld& Effects() {
  // Whatever holds an effect asked for the world first: from then on the
  // objects and scenes that go drop what the effects hold of them.
  static EffectWorld& world = []() -> EffectWorld& {
    HeldByEffects() = {FreeEffectsOfOwner, FreeDebrisInScene};
    static EffectWorld w;
    return w;
  }();
  return world;
}

void SA_BindEffects(SAState* state) {
  // The old state must still be bound during the freeing, since the instances are given back to
  // the engine it points to. Changing states also empties the definitions, so they have to be
  // loaded again.
  if (Effects().state != nullptr && Effects().state != state) FreeAllEffects();
  Effects().state = state;
}

// The world owns the record that is returned. A later UpdateEffects frees it when its parts are
// done, so a caller may use the pointer at once but must not keep it.
EffectInstance* SpawnEffect(SpaceObject* owner, int32_t key, int32_t key2, int32_t index,
                            const Vec3* offset, int32_t delay, const Matrix3* rotation) {
  EffectWorld& w = Effects();
  if (owner == nullptr || w.state == nullptr || !ValidRow(index)) return nullptr;
  EffectInstance* fx = nullptr;
  EffectInstance** end = &owner->firstEffect;
  // One walk finds both a record with the same two keys and the end of the chain, where a new one
  // is hung.
  for (; *end != nullptr; end = &(*end)->nextOfOwner)
    if ((*end)->key == key && (*end)->key2 == key2) fx = *end;
  if (fx == nullptr) {
    fx = new EffectInstance;
    fx->row = index;
    const EffectDef& row = ProgramEffectTables().rows[static_cast<size_t>(index)];
    // The definitions are copied into the record, so loading new tables does not change effects
    // that already run.
    fx->subs.resize(row.subs.size());
    for (size_t i = 0; i < row.subs.size(); ++i) fx->subs[i].def = row.subs[i];
    fx->owner = owner;
    fx->key = key;
    fx->key2 = key2;
    foundation::MatrixIdentity(fx->rotation);
    foundation::MatrixIdentity(fx->rotation2);
    fx->listIndex = w.effects.size();
    w.effects.push_back(fx);
    *end = fx;
  }
  // Here a new and a found record meet. A found one keeps its row and its parts, whatever `index`
  // says, and gets only a new place and start time. An engine effect spawned again in each frame
  // thus stays at time 0 and never times out.
  fx->offset = offset != nullptr ? *offset : Vec3{};
  if (rotation != nullptr) fx->rotation = *rotation;
  fx->start = foundation::TimeAdd(delay, Now());
  // Parts with no delay are made right here, so the effect shows without waiting for the next
  // pass.
  UpdateEffectInstance(*fx);
  return fx;
}

int SpawnObjectEffect(int32_t index, int32_t key, int32_t key2, SpaceObject* owner) {
  return SpawnEffect(owner, key, key2, index, nullptr, 0, nullptr) != nullptr ? 1 : 0;
}

EffectInstance* SpawnEffectAt(const Matrix3* rotation, int32_t index, const Vec3* offset,
                              int32_t key, int32_t key2, SpaceObject* owner) {
  return SpawnEffect(owner, key, key2, index, offset, 0, rotation);
}

void UpdateEffectInstance(EffectInstance& fx) {
  SpaceObject* owner = fx.owner;
  if (owner == nullptr || owner->inst == nullptr) return;
  // Before its start time t is negative, and nothing begins.
  const int32_t t = foundation::TimeDiffSigned(Now(), fx.start);
  for (size_t i = 0; i < fx.subs.size(); ++i) {
    const SubEffectDef& s = fx.subs[i].def;
    SubEffectState& st = fx.subs[i];
    // Only state 0 can begin. A part that has ended is in state 2 and is not made a second time in
    // the life of the record.
    if (st.inst == nullptr && st.state == 0 && t >= s.startDelay) CreateSub(fx, i);
    if (st.inst == nullptr) continue;
    const int32_t u = t - s.startDelay;
    PlaceAndSize(fx, i, u);
    if ((s.flags & kEffCut) != 0) {
      bool running = false;
      // Parts leave one by one as their jobs end, and the instance that carries them goes after
      // the last.
      for (ListNode* n = st.inst->children.head(); !ListHead::isEnd(n);) {
        ListNode* next = n->next;
        auto* child = reinterpret_cast<b3d::B3DInst*>(n);
        if (JobEnded(child)) {
          FreeInst(child);
        } else {
          running = true;
        }
        n = next;
      }
      if (!running) {
        FreeInst(st.inst);
        st.state = 2;
        continue;
      }
    }
    // Duration 500 with a start delay of 200 ends the part once t is above 700. The sum is formed
    // in 64 bits because both numbers come from the table.
    if ((s.flags & kEffTimeout) != 0 && int64_t{s.duration} + s.startDelay < t) {
      FreeInst(st.inst);
      st.state = 2;
    }
  }
  if (owner->mainType == kMainDebris) {
    // When the body of the debris object itself starts to fade: at the delay of the first part
    // with EEDF_FADEOUTBODY, else at the smallest delay of its parts that is not negative, else at
    // 10000.
    int32_t d = -1;
    for (const SubEffectState& sub : fx.subs)
      if ((sub.def.flags & kEffFadeOutBody) != 0) {
        d = sub.def.startDelay;
        break;
      }
    if (d < 0) {
      for (const SubEffectState& sub : fx.subs)
        if (sub.def.startDelay >= 0 && (d < 0 || sub.def.startDelay < d)) d = sub.def.startDelay;
    }
    if (d < 0) d = 10000;
    // The fade takes one second. With d = 2000 and t = 2500, x is 500 and alpha 255 - 127 = 128;
    // it ends at 1. Full opacity is written as 0, which stands for no override.
    const int64_t x = std::clamp<int64_t>(int64_t{t} - d, 0, 1000);
    const int32_t alpha = static_cast<int32_t>(255 - x * 254 / 1000);
    owner->inst->alphaOverride = alpha == 255 ? 0 : alpha;
  }
}

void UpdateEffects() {
  EffectWorld& w = Effects();
  if (w.state == nullptr) return;
  DebrisPass();
  // The list of owners to remove reuses storage kept in the world, so a frame without explosions
  // does not allocate.
  ScratchList<SpaceObject*> scratch(w.spentOwners);
  std::vector<SpaceObject*>& spent = *scratch;
  // While this is above 0, FreeEffectsOfOwner leaves its nulls in place instead of closing up the
  // list under the walk.
  ++w.updating;
  // By index and with the size read anew, since an effect spawned during the pass is appended and
  // may move the vector's storage.
  for (size_t i = 0; i < w.effects.size(); ++i) {
    EffectInstance* fx = w.effects[i];
    if (fx == nullptr) continue;
    const int32_t t = foundation::TimeDiffSigned(Now(), fx->start);
    if (fx->owner != nullptr) UpdateEffectInstance(*fx);
    bool live = false;
    for (size_t k = 0; k < fx->subs.size(); ++k) {
      SubEffectState& st = fx->subs[k];
      const SubEffectDef& s = fx->subs[k].def;
      if (st.inst != nullptr) {
        // Besides the timeout, which the update above also tests, the end of a body's animation
        // ends a part here.
        if ((st.inst->flags & b3d::kInstAnimEnded) != 0 ||
            ((s.flags & kEffTimeout) != 0 && int64_t{s.duration} + s.startDelay < t)) {
          FreeInst(st.inst);
          st.state = 2;
        } else {
          live = true;
        }
      } else if (st.state == 0) {
        live = true;
      }
    }
    // A record without an owner is freed even if its parts still live, as there is nothing left to
    // place them by.
    if (live && fx->owner != nullptr) continue;
    Unlist(fx);
    if (fx->owner != nullptr && fx->owner->mainType == kMainDebris) spent.push_back(fx->owner);
    FreeEffect(fx);
  }
  --w.updating;
  CloseUp(w.effects, w.effectHoles);
  // Explosion and debris objects go with their last effect; forgetting
  // them frees their other effects, so it waits until the pass is done.
  for (SpaceObject* o : spent) {
    // An owner is listed twice when two of its effects end in the same pass; the flag skips one
    // that is already dead.
    if ((o->flags & kObjectDead) == 0) SA_MarkDeadAndForget(*w.state, o);
  }
  ParticlePass();
}

// Meant to be called again and again for a flying object: the fixed keys make each call refresh
// the same effects and links instead of adding new ones.
void UpdateEngineEffects(SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return;
  const TypeRecord* r = Record(o);
  if (r == nullptr) return;
  int32_t effect = 0, type = 0;
  switch (o->mainType) {
    case kMainBullet:
      effect = r->bullet.engineEffect;
      type = r->bullet.engineParticleType;
      break;
    case kMainShip:
      effect = r->ship.engineEffect;
      type = r->ship.engineParticleType;
      break;
    case kMainMissile:
      effect = r->missile.engineEffect;
      type = r->missile.engineParticleType;
      break;
    default:
      return;
  }
  // With a particle type alone the effect of row 0 is spawned all the same.
  if (effect == 0 && type == 0) return;
  const bool particles = type > 0 && type < b3d::kParticleTypeCount && ParticlesOn();
  b3d::B3DInst* inst = o->inst;
  const Vec3 zero{};
  if (o->mainType == kMainBullet) {
    // A bullet that is not in view gets no new effect and does not refresh the one it has.
    if ((inst->flags & b3d::kInstVisible) == 0) return;
    SpawnEffect(o, kKeyEngine, 0, effect, &zero, 0, nullptr);
    const foundation::GeneralConfig* c = foundation::Config();
    if (particles && (c == nullptr || (c->videoD3DFlags2 & kBulletParticlesOn) != 0))
      AttachObjectParticles(zero, 0, type, o);
    return;
  }
  // Counts only the jets that are used. The number is the key of both effect and link, so a jet
  // finds its own again as long as the children keep their order.
  int32_t n = 0;
  for (ListNode* node = inst->children.head(); !ListHead::isEnd(node); node = node->next) {
    auto* child = reinterpret_cast<b3d::B3DInst*>(node);
    if ((child->flags2 & b3d::kInst2EngineJet) == 0) continue;
    const uint32_t jet = static_cast<uint32_t>(child->ownerWord);
    // A jet with a bit of this mask set is passed over and takes no number.
    if ((jet & 0xFFE) != 0) continue;
    Vec3 offset{child->position.x, child->position.y, child->position.z};
    for (size_t k = 0; k < 3; ++k) {
      // Positions of such children are 16.16 parts of the parent's size: 0x8000 on a ship of size
      // 3000 is 1500 units. The instance's scale then applies along each axis.
      if ((child->flags & b3d::kInstFollowParentSize) != 0)
        offset[k] = (Fixed::Raw(offset[k]) * inst->size).value();
      offset[k] = FixMul(offset[k], inst->scale[k].raw());
    }
    SpawnEffect(o, kKeyEngine, n, effect, &offset, 0, nullptr);
    // Bit 0x2000 takes away the particles but leaves the jet its effect.
    if (particles && (jet & 0x2000) == 0) AttachObjectParticles(offset, n, type, o);
    ++n;
  }
}

void SpawnImpactEffect(SpaceObject* a, SpaceObject* b) {
  if (!InScene(a) || !InScene(b)) return;
  auto projectile = [](const SpaceObject* o) {
    return o->mainType == kMainBullet || o->mainType == kMainMissile;
  };
  SpaceObject* shot = nullptr;
  SpaceObject* hit = nullptr;
  // When both are projectiles, b counts as the shot and a as the object hit. With no projectile
  // there is no effect.
  if (!projectile(b)) {
    if (!projectile(a)) return;
    shot = a;
    hit = b;
  } else {
    shot = b;
    hit = a;
  }
  const TypeRecord* r = Record(shot);
  if (r == nullptr) return;
  const int32_t effect = shot->mainType == kMainMissile ? r->missile.impactEffect : r->bullet.impactEffect;
  if (!ValidRow(effect)) return;
  // The contact point is read from the smaller of the two, in that object's own axes, whichever of
  // them is the shot.
  SpaceObject* smaller = b->radius < a->radius ? b : a;
  Vector3 contact{smaller->inst->contactResults[0], smaller->inst->contactResults[1],
                  smaller->inst->contactResults[2]};
  Vector3 world;
  foundation::VectorMulMatrix(smaller->inst->rotation, contact, world);
  const Vector3& sp = smaller->inst->position;
  const Vector3& hp = hit->inst->position;
  const Vector3 rel{sp.x + world.x - hp.x, sp.y + world.y - hp.y, sp.z + world.z - hp.z};
  Vector3 local;
  // Back into the axes of the object hit, because PlaceAndSize turns the offset by the owner's
  // rotation again. The flash therefore stays at the same spot on the hull.
  foundation::MatrixMulVector(hit->inst->rotation, rel, local);
  const Vec3 offset{local.x, local.y, local.z};
  // The shot's id is the second key, so several shots can burn on one object at the same time. The
  // rotation is copied into the record, since the shot may be gone before the effect is.
  if (EffectInstance* fx = SpawnEffect(hit, kKeyImpact, shot->id, effect, &offset, 0, nullptr))
    fx->rotation2 = shot->inst->rotation;
}

void SpawnBulletEffect(int32_t bulletType, const foundation::Matrix3& rotation, SpaceObject* owner,
                       int32_t laserPos, const Vec3& offset) {
  const EffectWorld& w = Effects();
  if (w.state == nullptr || owner == nullptr) return;
  const TypeRecord* r = GetTypeRecord(w.state->types, kMainBullet, bulletType);
  if (r == nullptr || r->bullet.flyEffect == 0) return;
  // The gun position is the second key: each gun has its own flash, and firing again while it
  // still runs refreshes that one.
  SpawnEffect(owner, kKeyFly, laserPos, r->bullet.flyEffect, &offset, 0, &rotation);
}

void SpawnShieldFlare(SpaceObject* target, const b3d::B3DInst* at) {
  if (target == nullptr || !InScene(target)) return;
  const b3d::B3DInst* inst = target->inst;
  Vec3 offset{};
  // With no instance given, or the target's own, the flare sits at the target's centre.
  if (at != nullptr && at != inst) {
    const Vector3& p = at->worldPosition;
    const Vector3& o = inst->worldPosition;
    // Subtracted in 64 bits and clamped, because two world positions far apart could overflow an
    // int32_t.
    const Vector3 rel{Sat32(int64_t{p.x} - o.x), Sat32(int64_t{p.y} - o.y),
                      Sat32(int64_t{p.z} - o.z)};
    Vector3 local;
    foundation::MatrixMulVector(inst->worldRotation, rel, local);
    offset = {local.x, local.y, local.z};
  }
  // Both keys are fixed, so a target has one flare at a time, and a new hit moves it.
  SpawnEffect(target, kKeyShieldFlare, 0, kShieldFlareEffect, &offset, 0, nullptr);
}

// Returns 1 in every case, also when nothing could be shown, so the result says nothing about the
// effect.
int SpawnDestructionEffect(SpaceObject* o, SpaceObject* killer) {
  EffectWorld& w = Effects();
  if (w.state == nullptr || !InScene(o)) return 1;
  SAState& state = *w.state;
  const TypeRecord* r = Record(o);
  // What an object gets that is neither station nor ship: the fallback explosion, and row 0 for
  // parts without an entry of their own.
  int32_t e = kFallbackExplosion, p = 0;
  if (o->mainType == kMainDock || o->mainType == kMainFactory || o->mainType == kMainShip) {
    const int32_t te = r == nullptr ? 0
                       : o->mainType == kMainShip ? r->ship.explosionEffect
                                                  : r->station.explosionEffect;
    const int32_t tp = r == nullptr ? 0
                       : o->mainType == kMainShip ? r->ship.debrisEffect
                                                  : r->station.debrisEffect;
    e = te != 0 ? te : kFallbackExplosion;
    p = tp != 0 ? tp : kFallbackDebris;
  } else if ((o->flags & kObjectGuidedMissile) != 0) {
    // A guided missile that was shot down by somebody has no destruction effect; only one that
    // ends without a killer does.
    if (killer != nullptr) return 1;
    const int32_t te = r != nullptr ? r->missile.destructionEffect : 0;
    e = te != 0 ? te : kFallbackExplosion;
  }
  b3d::B3DInst* inst = o->inst;
  // A separate object takes over the body, place, size and drift, because the effect has to
  // outlive the object that is destroyed.
  SpaceObject* x = MakeDebrisObject(state, inst->bodyId);
  if (x == nullptr) return 1;
  x->inst->position = inst->position;
  x->inst->rotation = inst->rotation;
  x->inst->size = inst->size;
  x->angles = o->angles;
  x->speed = 0;
  x->radius = o->radius;
  x->pushVelocity = {inst->velocity.x, inst->velocity.y, inst->velocity.z};
  // Into the container first: the explosion's parts are put into the scene this object's instance
  // is in.
  if (o->container != nullptr && o->container->mainType == kMainSector) {
    SA_PutIntoSector(state, x, o->container);
  } else if (o->container != nullptr) {
    SA_MoveIntoContainer(state, x, o->container);
  }
  const Vec3 zero{};
  SpawnEffect(x, kKeyExplosion, x->id, e, &zero, 0, nullptr);
  // The parts are read from the old object, which must still have its instance and children at
  // this point.
  if (ValidRow(p) && ValidRow(e)) SpawnDebrisObjects(o, e, p);
  return 1;
}

// --- Debris pieces, particle links, sounds ----------------------------------------

int SpawnDebris(b3d::B3DScene* scene, int32_t body, int32_t x, int32_t y, int32_t z, int32_t size) {
  b3d::B3DEngine* e = Engine();
  if (e == nullptr) return 0;
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(*e);
  if (inst == nullptr) return 0;
  inst->position = {x, y, z};
  // A random turn in steps of 16, so that pieces with the same body do not look alike.
  foundation::MatrixFromAngles(inst->rotation, 0, 0, Ratio(foundation::Rand(), 4096, 32767) * 16);
  inst->flags |= b3d::kInst2D;
  SetBody(inst, body);
  b3d::B3D_InstSetSize(inst, foundation::Units(size / 4));
  b3d::B3D_InstAddToScene(*e, inst, scene);
  auto* d = new DebrisNode;
  d->inst = inst;
  d->start = Now();
  d->end = foundation::TimeAdd(kDebrisLifeMs, d->start);
  // Starts at once. Flag 2 has neither bit 1 nor bit 4, so DebrisPass only moves the piece and
  // removes it at its end.
  d->state = 2;
  d->flags = 2;
  Effects().debris.push_back(d);
  return 1;
}

void SA_ShowRelativeExplosion(SpaceObject* o, int32_t body, int32_t x, int32_t y, int32_t z,
                              int32_t size) {
  if (!InScene(o)) return;
  Vector3 d;
  // The offset is turned into world axes before it is scaled; an x of 0x10000 lies one radius
  // along the object's own x axis.
  foundation::VectorMulMatrix(o->inst->rotation, {x, y, z}, d);
  const Vector3& p = o->inst->position;
  // The offset is in parts of the radius.
  auto along = [o](int32_t v) { return (Fixed::Raw(v) * o->radius).value(); };
  SpawnDebris(o->inst->scene, body, p.x + along(d.x), p.y + along(d.y), p.z + along(d.z), size);
}

ParticleLink* AttachObjectParticles(const Vec3& offset, int32_t key, int32_t type,
                                    SpaceObject* owner) {
  EffectWorld& w = Effects();
  b3d::B3DEngine* e = Engine();
  if (owner == nullptr || owner->inst == nullptr || e == nullptr || type < 0 ||
      type >= b3d::kParticleTypeCount)
    return nullptr;
  // A link with this key only gets the new offset and keeps its particle type. Otherwise the walk
  // ends at the chain's last pointer, where the new link is hung.
  ParticleLink** end = &owner->firstLink;
  for (; *end != nullptr; end = &(*end)->nextOfOwner) {
    if ((*end)->key == key) {
      (*end)->emitter.offset = V(offset);
      return *end;
    }
  }
  auto* link = new ParticleLink;
  b3d::B3DEmitter& em = link->emitter;
  em.offset = V(offset);
  foundation::MatrixIdentity(em.rotation);
  em.type = type;
  const int32_t max = MaxSpeedOf(owner);
  em.relativeSpeed = max != 0 ? Ratio(owner->speed, kOne, max) : 0;
  const int32_t now = Now();
  // The emitter begins at the owner's present place and time, so its first emission does not
  // stretch back to the origin or to time 0.
  em.lastTime = now;
  em.lastPosition = owner->inst->position;
  em.lastVelocity = owner->inst->velocity;
  foundation::QuatFromMatrix(owner->inst->rotation, em.lastRotation);
  em.scene = owner->inst->scene;
  // A refused emitter leaves no trace: the link is in neither list nor chain yet.
  if (!b3d::B3D_AddEmitter(*e, em)) {
    delete link;
    return nullptr;
  }
  const b3d::ParticleType& t = e->particleTypes[static_cast<size_t>(type)];
  if (t.descriptors != nullptr && t.descriptorCount > 0) {
    // One state for each descriptor of the particle type, with its index and the present time as
    // its beginning.
    link->states.resize(static_cast<size_t>(t.descriptorCount));
    for (int32_t i = 0; i < t.descriptorCount; ++i)
      link->states[static_cast<size_t>(i)] = {i, now};
  }
  // The emitter points into the vector's storage, so the states must not be resized as long as the
  // link lives.
  em.states = link->states.empty() ? nullptr : link->states.data();
  em.stateCount = static_cast<int32_t>(link->states.size());
  link->key = key;
  link->owner = owner;
  link->listIndex = w.links.size();
  w.links.push_back(link);
  *end = link;
  return link;
}

void PlayImpactSound(SpaceObject* a, SpaceObject* b) {
  SAState* state = Effects().state;
  if (state == nullptr || !InScene(b) || a == nullptr || a->inst == nullptr) return;
  const ObjectSoundHooks& h = state->sounds;
  if (h.playAtInst == nullptr) return;
  if (a->mainType == kMainBullet) {
    if (const TypeRecord* r = Record(a)) h.playAtInst(h.context, a->inst, r->bullet.impactSound);
    return;
  }
  // Silent here: a guided missile has its own sound in PlayExplosionSound.
  if (a->mainType == kMainMissile && (a->flags & kObjectGuidedMissile) != 0) return;
  if (a->mainType == kMainShip && a->subType == 70) {
    h.playAtInst(h.context, a->inst, kSoundStationImpact);
    return;
  }
  // Only the smaller object sounds, so a pair reported in both orders is heard once unless the
  // radii are equal.
  if (b->radius < a->radius) return;
  const int32_t id = a->radius.value() > 20000 || b->radius.value() > 20000 ? kSoundBigImpact : kSoundSmallImpact;
  // The two plain impact sounds are not started again while they play, which keeps a scraping
  // contact from piling them up.
  if (h.isPlaying != nullptr && h.isPlaying(h.context, id)) return;
  h.playAtInst(h.context, a->inst, id);
}

void PlayExplosionSound(SpaceObject* o) {
  SAState* state = Effects().state;
  if (state == nullptr || !InScene(o)) return;
  const ObjectSoundHooks& h = state->sounds;
  if (h.playAtInst == nullptr) return;
  if (o->mainType == kMainMissile && (o->flags & kObjectGuidedMissile) != 0) {
    if (const TypeRecord* r = Record(o)) h.playAtInst(h.context, o->inst, r->missile.explosionSound);
    return;
  }
  // Both limits are exclusive: a radius of exactly 20000 still gets the small sound and exactly
  // 100000 the medium one.
  const int32_t id = o->radius > foundation::Units(100000)  ? kSoundBigExplosion
                     : o->radius > foundation::Units(20000) ? kSoundMediumExplosion
                                         : kSoundSmallExplosion;
  h.playAtInst(h.context, o->inst, id);
}

// Removes from the back, so that no other piece has to move. The particle links go too, although
// effects stay.
void FreeDebrisList() {
  EffectWorld& w = Effects();
  while (!w.debris.empty()) RemoveDebris(w.debris.size() - 1);
  FreeParticleLinks();
}

// Called when a scene goes, because the pieces hold instances in it and have no owner that would
// free them.
void FreeDebrisInScene(const b3d::B3DScene* scene) {
  EffectWorld& w = Effects();
  for (size_t i = 0; i < w.debris.size();) {
    if (w.debris[i]->inst != nullptr && w.debris[i]->inst->scene == scene) {
      RemoveDebris(i);
    } else {
      ++i;
    }
  }
}

// The list without nulls, for callers that walk it whole. Closing up moves records, so it must not
// be asked for during the update's walk.
std::vector<EffectInstance*>& LiveEffects() {
  EffectWorld& w = Effects();
  CloseUp(w.effects, w.effectHoles);
  return w.effects;
}

std::vector<ParticleLink*>& LiveLinks() {
  EffectWorld& w = Effects();
  CloseUp(w.links, w.linkHoles);
  return w.links;
}

void FreeParticleLinks() {
  EffectWorld& w = Effects();
  std::vector<ParticleLink*> links;
  // The world's list is emptied before the first link is freed. Since each link goes, clearing the
  // owner's first pointer is enough to drop its whole chain.
  links.swap(w.links);
  w.linkHoles = 0;
  for (ParticleLink* link : links) {
    if (link == nullptr) continue;
    if (link->owner != nullptr) link->owner->firstLink = nullptr;
    FreeLink(link);
  }
}

void FreeEffectInstances() {
  EffectWorld& w = Effects();
  std::vector<EffectInstance*> effects;
  effects.swap(w.effects);
  w.effectHoles = 0;
  std::vector<SpaceObject*> spent;
  for (EffectInstance* fx : effects) {
    if (fx == nullptr) continue;
    // Cleared before the owners are marked dead below, so that FreeEffectsOfOwner finds no chain
    // that leads to freed records.
    if (fx->owner != nullptr) fx->owner->firstEffect = nullptr;
    if (fx->owner != nullptr && fx->owner->mainType == kMainDebris) spent.push_back(fx->owner);
    FreeEffect(fx);
  }
  // Explosion and debris objects would outlive the save otherwise.
  if (w.state != nullptr) {
    for (SpaceObject* o : spent) {
      if ((o->flags & kObjectDead) == 0) SA_MarkDeadAndForget(*w.state, o);
    }
  }
}

void FreeEffectsOfOwner(SpaceObject* owner) {
  if (owner == nullptr) return;
  EffectWorld& w = Effects();
  if (owner->firstEffect == nullptr && owner->firstLink == nullptr) return;
  // The chains come off the owner before anything is freed.
  EffectInstance* fx = std::exchange(owner->firstEffect, nullptr);
  ParticleLink* link = std::exchange(owner->firstLink, nullptr);
  while (fx != nullptr) {
    EffectInstance* next = fx->nextOfOwner;
    // Unlist is not needed, as the chain is already off the owner; only the null and the count of
    // holes remain to be done.
    w.effects[fx->listIndex] = nullptr;
    ++w.effectHoles;
    FreeEffect(fx);
    fx = next;
  }
  while (link != nullptr) {
    ParticleLink* next = link->nextOfOwner;
    w.links[link->listIndex] = nullptr;
    ++w.linkHoles;
    FreeLink(link);
    link = next;
  }
  // Many deaths between two frames leave many nulls: close up before the
  // lists hold more nulls than records (not under the update's walk).
  if (w.updating > 0) return;
  // Three nulls among five entries close the list up, two do not. The work of moving the records
  // is thus spread over many deaths.
  if (2 * w.effectHoles > w.effects.size()) CloseUp(w.effects, w.effectHoles);
  if (2 * w.linkHoles > w.links.size()) CloseUp(w.links, w.linkHoles);
}

// Unlike FreeEffectInstances it leaves explosion and debris objects in the world, without their
// effects. The effect rows are emptied as well, so LoadEffects must run before the next spawn
// shows anything.
void FreeAllEffects() {
  FreeDebrisList();
  EffectWorld& w = Effects();
  std::vector<EffectInstance*> effects;
  effects.swap(w.effects);
  w.effectHoles = 0;
  for (EffectInstance* fx : effects) {
    if (fx == nullptr) continue;
    if (fx->owner != nullptr) fx->owner->firstEffect = nullptr;
    FreeEffect(fx);
  }
  for (EffectDef& row : ProgramEffectTables().rows) row = EffectDef{};
  w.linksMade = false;
}

// Reports 1 even if a table is missing; the rows concerned are then empty and the effects show
// nothing.
int LoadEffects() {
  Effects().linksMade = true;
  LoadBodyEffectDefinitions("bodyeffects");
  LoadEffectDefinitions("effects");
  return 1;
}

// --- "EXPL" -------------------------------------------------------------------------

int SaveExplChunk(foundation::ByteWriter& out) {
  const EffectWorld& w = Effects();
  out.tag("EXPL");
  // The count comes before the nodes. Each is written as six words, 24 bytes, in the order
  // LoadExplChunk reads them, and names its instance by id, with 0 for none.
  out.be32(static_cast<uint32_t>(w.debris.size()));
  for (const DebrisNode* d : w.debris) {
    for (int32_t v : {d->start, d->end, d->inst != nullptr ? d->inst->id : 0, d->state, d->flags,
                      d->endSize})
      out.be32(static_cast<uint32_t>(v));
  }
  out.tag("/EXP");
  return 1;
}

int LoadExplChunk(foundation::ByteReader& in) {
  if (!in.tag("EXPL")) return 0;
  const uint32_t n = in.be32("node count");
  // The count is checked against the bytes that are left, 24 for each node, so a damaged count
  // cannot start a long run of allocations.
  if (!in.ok() || !in.countFits(n, 24, "node count")) return 0;
  b3d::B3DEngine* e = Engine();
  for (uint32_t i = 0; i < n; ++i) {
    int32_t v[6];
    for (int32_t& x : v) x = in.beI32("node field");
    // Nodes read before a failure stay in the list; the caller has to free them if it gives up the
    // load.
    if (!in.ok()) return 0;
    auto* d = new DebrisNode;
    d->start = v[0];
    d->end = v[1];
    // Only an instance the load being read made, and that nobody has
    // claimed yet, becomes the node's: one with an owner (claimed by this
    // load, or live outside a load) would be freed twice.
    b3d::B3DInst* inst = e != nullptr && v[2] != 0 ? b3d::B3D_FindObject(*e, v[2]) : nullptr;
    if (inst != nullptr &&
        ((inst->flags2 & (b3d::kInst2Claimed | b3d::kInst2Pending)) != b3d::kInst2Pending ||
         inst->parent != nullptr || (inst->flags & (b3d::kInstCamera | b3d::kInstLight)) != 0))
      inst = nullptr;
    d->inst = inst;
    // From now on the instance belongs to this node, and a second node with the same id will not
    // get it. A node without an instance is still added, and DebrisPass drops it.
    if (inst != nullptr) inst->flags2 |= b3d::kInst2Claimed;
    d->state = v[3];
    d->flags = v[4];
    d->endSize = v[5];
    Effects().debris.push_back(d);
  }
  return in.tag("/EXP") ? 1 : 0;
}

int IsPointNearSceneInstance(const Vec3& point, const b3d::B3DScene* scene, int32_t distance) {
  // The second test covers a list whose head was never set up, as in a scene that has only been
  // zeroed.
  if (scene == nullptr || scene->instances.first.next == nullptr) return 0;
  for (const ListNode* n = scene->instances.first.next; !ListHead::isEnd(n); n = n->next) {
    const foundation::Vector3& p = reinterpret_cast<const b3d::B3DInst*>(n)->position;
    // In double, since the squares of integer coordinates would overflow. The distance must be
    // strictly smaller, so 0 finds nothing, and only instances directly in the scene are measured,
    // not their children.
    const double dx = static_cast<double>(p.x) - point[0];
    const double dy = static_cast<double>(p.y) - point[1];
    const double dz = static_cast<double>(p.z) - point[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < static_cast<double>(distance)) return 1;
  }
  return 0;
}

}  // namespace space
