/*
 * Gives the sounding objects of a scene their 3D sound channels, loudest first, and keeps those
 * channels in step with the camera. A scene update reorders the scene's top-level list by
 * loudness, then walks each object's tree with one shared counter of channels in use. Each object
 * with a sound is then started, moved or stopped, according to its distance, its mute flag and the
 * slots left. What it holds between updates is its channel number and the looping and step bits of
 * flags3. Camera-space positions must be current before the update, since range and loudness are
 * measured from them.
 */
#include "b3d/frame/inst_sounds.h"
#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/scene/transform.h"
#include "foundation/config.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;
using foundation::Vector3;

// Valid only while the list link is the first member of B3DInst.
B3DInst* InstOf(ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

int64_t Length(double x, double y, double z) {
  const double d = std::sqrt(x * x + y * y + z * z);
  // Capped because converting a double beyond the int64_t range is undefined.
  return d >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(d);
}

int64_t CameraDistance(const B3DInst& o) {
  return Length(o.cameraPosition.x, o.cameraPosition.y, o.cameraPosition.z);
}

int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t TotalUnits(B3DInst& o) { return std::max(B3D_InstGetTotalSize(&o).value(), 0); }

// 16.16 product rounded to nearest: 3 times 0x8000 (a half) is 1.5 and gives 2.
int64_t Fix(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

// `d` (world units) taken into the camera's frame.
Vector3 IntoCamera(const B3DCamera& camera, int64_t dx, int64_t dy, int64_t dz) {
  const foundation::Matrix3& m = camera.rotation;
  return {Sat32(Fix(dx, m[0]) + Fix(dy, m[1]) + Fix(dz, m[2])),
          Sat32(Fix(dx, m[3]) + Fix(dy, m[4]) + Fix(dz, m[5])),
          Sat32(Fix(dx, m[6]) + Fix(dy, m[7]) + Fix(dz, m[8]))};
}

int32_t SoundSlots(const B3DEngine& engine) {
  return engine.host.config != nullptr ? engine.host.config->audioNum3DSounds : 0;
}

// The cone of the body's sound block; the block's defaults without a body.
void BodyCone(const B3DEngine& engine, const B3DInst& o, int32_t angles[2], int32_t cone[3]) {
  const B3DBody* body = o.bodyId >= 0 ? B3D_FindBody(engine, o.bodyId) : nullptr;
  angles[0] = body != nullptr ? body->soundValues[0] : 180;
  angles[1] = body != nullptr ? body->soundValues[1] : 60;
  cone[0] = body != nullptr ? body->soundFixes[0] : 0;
  cone[1] = body != nullptr ? body->soundFixes[1] : 0;
  // The default direction is -1.0 in 16.16 along z, backwards like the cone that Move sends.
  cone[2] = body != nullptr ? body->soundFixes[2] : -0x10000;
}

void Stop(B3DEngine& engine, B3DInst& o) {
  if (o.soundId > 0 && o.soundChannel >= 0 && engine.host.stopChannel != nullptr)
    engine.host.stopChannel(engine.host.user, o.soundChannel, o.soundId);
  // Cleared even when no stop call was made. The sound id stays, so a later update can start the
  // sound again once it is in range and a slot is free.
  o.soundChannel = -1;
  o.flags3 &= ~(kSoundLooping | kSoundStep1 | kSoundStep2 | kSoundStep3);
}

void Move(B3DEngine& engine, B3DInst& o, const B3DCamera& camera) {
  const InstSoundCalls* calls = engine.host.sounds;
  if (calls == nullptr) return;
  void* user = calls->user;
  const int32_t ch = o.soundChannel;
  if ((o.flags3 & kSoundOnAxis) != 0) {
    // The point of the object's axis nearest the camera.
    const int32_t* axis = &o.worldRotation[6];
    // Widened before subtracting, so that positions far apart don't overflow 32 bits.
    const int64_t d[3] = {int64_t{o.worldPosition.x} - camera.position.x,
                          int64_t{o.worldPosition.y} - camera.position.y,
                          int64_t{o.worldPosition.z} - camera.position.z};
    // The axis is 16.16, so the shift brings the projection back to world units. Subtracting t
    // along the axis leaves the point nearest the camera, and the clamp keeps it within the
    // object's total size. With the object 5,000 ahead, its axis along z and a total size of 500,
    // t is cut from 5,000 to 500 and the sound sits at 4,500.
    int64_t t = (d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]) >> 16;
    const int64_t limit = TotalUnits(o);
    t = std::clamp<int64_t>(t, -limit, limit);
    const Vector3 at = IntoCamera(camera, d[0] - Fix(t, axis[0]), d[1] - Fix(t, axis[1]),
                                  d[2] - Fix(t, axis[2]));
    if (calls->setPosition != nullptr) calls->setPosition(user, ch, at);
    if (calls->setVelocity != nullptr) calls->setVelocity(user, ch, o.cameraVelocity);
  } else {
    if (calls->setPosition != nullptr) calls->setPosition(user, ch, o.cameraPosition);
    if (calls->setVelocity != nullptr) calls->setVelocity(user, ch, o.cameraVelocity);
    // The object's forward axis in the camera's frame, reversed: the cone
    // points backwards along the object.
    const int32_t* f = &o.worldRotation[6];
    const Vector3 forward = IntoCamera(camera, f[0], f[1], f[2]);
    const int32_t cone[3] = {-forward.x, -forward.y, -forward.z};
    if (calls->setCone != nullptr) calls->setCone(user, ch, cone);
  }
  // Sent only on a change; volumeSent remembers what the channel last got.
  if (o.soundVolume != o.volumeSent && calls->setVolume != nullptr) {
    calls->setVolume(user, ch, o.soundVolume);
    o.volumeSent = o.soundVolume;
  }
  // One step bit is set per move, and the third move starts the loop. Later moves find all three
  // set, so playLooping is called once per start.
  if ((o.flags3 & kSoundStep1) == 0) {
    o.flags3 |= kSoundStep1;
  } else if ((o.flags3 & kSoundStep2) == 0) {
    o.flags3 |= kSoundStep2;
  } else if ((o.flags3 & kSoundStep3) == 0) {
    o.flags3 |= kSoundStep3;
    if (calls->playLooping != nullptr) calls->playLooping(user, ch);
  }
}

void Start(B3DEngine& engine, B3DInst& o) {
  const InstSoundCalls* calls = engine.host.sounds;
  if (calls == nullptr || calls->start == nullptr) return;
  const int32_t ch = calls->start(calls->user, o.soundId);
  if (ch < 0) {
    o.soundId = 0;  // given up for good
    return;
  }
  o.soundChannel = ch;
  int32_t angles[2], cone[3];
  BodyCone(engine, o, angles, cone);
  const int64_t minimum = int64_t{kSoundMinDistance} + o.soundDistanceOffset.value();
  if (calls->setAll != nullptr)
    calls->setAll(calls->user, ch, angles[0], angles[1], cone, Sat32(minimum), -1, o.soundVolume);
  o.volumeSent = o.soundVolume;
  // The looping bit means that a channel is held, from here on, although playLooping waits for the
  // third move.
  o.flags3 = (o.flags3 & ~(kSoundStep1 | kSoundStep2 | kSoundStep3)) | kSoundLooping;
}

void UpdateOne(B3DEngine& engine, B3DInst& o, const B3DCamera& camera, int32_t& counter) {
  const int32_t slots = SoundSlots(engine);
  // Slots are 0 without a configuration, so nothing starts and whatever is looping is stopped.
  const bool inRange = CameraDistance(o) < SoundHearingLimit(TotalUnits(o));
  const bool muted = (o.flags3 & kSoundMuted) != 0;
  if ((o.flags3 & kSoundLooping) != 0) {
    if (!inRange || counter >= slots || muted) {
      Stop(engine, o);
      return;
    }
    ++counter;
    Move(engine, o, camera);
    return;
  }
  if (!inRange || counter >= slots || muted) return;
  Start(engine, o);
  // Start may have been refused a channel; only a sound that got one uses up a slot.
  if ((o.flags3 & kSoundLooping) != 0) ++counter;
}

}  // namespace

int64_t SoundHearingLimit(int32_t totalSize) { return 6 * int64_t{totalSize} + kHearingBase; }

int32_t SoundLoudness(int32_t volume, int64_t distance, int32_t totalSize) {
  if (distance >= SoundHearingLimit(totalSize) || totalSize <= 0 || distance <= 0) return 0;
  // Counts the distance in steps of total size plus minimum distance. A volume of 200 stays 200
  // for q of 0 or 1, then falls to 100 at 2 and 50 at 3.
  const int64_t q = distance / (int64_t{totalSize} + kSoundMinDistance);
  if (q < 1) return volume;
  // Halved q - 1 times; past 31 halvings nothing is left.
  return q - 1 >= 31 ? (volume < 0 ? -1 : 0) : volume >> (q - 1);
}

// The walk only collects; relinking waits until it ends, because it follows the same links. With
// silent S1, S2, S3 and sounding A, B, the list S1 A S2 B S3 becomes S3 S2 S1, then A and B by
// loudness. Only an object's own sound counts here, not those of its children.
void B3D_OrderSceneSounds(B3DEngine&, B3DScene& scene) {
  std::vector<B3DInst*> silent, sounding;
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next) {
    B3DInst* o = InstOf(n);
    if (o->soundId <= 0) {
      // Silent objects before the first sounding one keep their places;
      // later ones move to the front.
      if (!sounding.empty()) silent.push_back(o);
      continue;
    }
    o->soundLoudness =
        SoundLoudness(o->soundVolume, CameraDistance(*o), TotalUnits(*o));
    sounding.push_back(o);
  }
  if (sounding.empty()) return;
  for (B3DInst* o : silent) {
    foundation::ListRemove(&o->link);
    foundation::ListAddHead(&scene.instances, &o->link);
  }
  // Stable, so equally loud sounds keep their order and don't trade slots from one update to the
  // next.
  std::stable_sort(sounding.begin(), sounding.end(), [](const B3DInst* a, const B3DInst* b) {
    return a->soundLoudness > b->soundLoudness;
  });
  for (B3DInst* o : sounding) {
    foundation::ListRemove(&o->link);
    foundation::ListAddTail(&scene.instances, &o->link);
  }
}

void B3D_UpdateInstSounds(B3DEngine& engine, B3DInst& object, const B3DCamera& camera,
                          int32_t& counter) {
  ForEachInTree(&object, [&](B3DInst* o) {
    if (o->soundId > 0) UpdateOne(engine, *o, camera, counter);
  });
}

void B3D_UpdateSceneSounds(B3DEngine& engine, B3DScene& scene, B3DCamera& camera) {
  B3D_OrderSceneSounds(engine, scene);
  int32_t counter = 0;
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next)
    B3D_UpdateInstSounds(engine, *InstOf(n), camera, counter);
}

// Writes the sound block into the body itself, so other instances of that body read the same cone
// when their sounds start. Returns 0, changing nothing, without an object or a body that can be
// found.
int B3D_InstSetBodySound(B3DEngine& engine, B3DInst* object, int32_t soundId) {
  if (object == nullptr || object->bodyId < 0) return 0;
  B3DBody* body = B3D_FindBody(engine, object->bodyId);
  if (body == nullptr) return 0;
  body->soundId = static_cast<int16_t>(soundId);
  body->soundFlags = 1;
  body->soundValues[0] = 180;
  body->soundValues[1] = 60;
  body->soundFixes[0] = 0;
  body->soundFixes[1] = 0;
  body->soundFixes[2] = -0x10000;
  body->soundValues67[0] = body->soundValues67[1] = -1;
  body->soundValues89[0] = body->soundValues89[1] = 255;
  object->soundId = soundId;
  // Our reading of the block's first 16-bit value: the volume an object
  // plays its body's sound at until its owner gives it one.
  if (object->soundVolume == 0) object->soundVolume = body->soundValues89[0];
  return 1;
}

}  // namespace b3d
