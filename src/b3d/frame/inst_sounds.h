#pragma once
// Looping 3D sounds of instances. Every frame that a listening camera
// draws a scene, the scene's top-level objects are ordered by loudness
// (their volume halved for every further (total size + 4,500) units of
// distance) and the loudest get the configured number of 3D channels. A
// sound starts on a free channel at once, silent in place; the channel
// follows the object in the camera's space (deferred until the listener
// commits) and starts looping on its third listening frame. A sound stops
// when its object goes out of hearing (6 x total size + 37,000 units),
// loses its channel to louder ones or is muted.
//
// The channels are reached through InstSoundCalls (the sound engine and
// device in the game, a fake in tests); without them no sound starts.
// Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// Sound state bits of flags3 besides kSoundLooping.
inline constexpr uint32_t kSoundStep1 = 0x2;
inline constexpr uint32_t kSoundStep2 = 0x4;
inline constexpr uint32_t kSoundStep3 = 0x1;
inline constexpr uint32_t kSoundMuted = 0x8;
inline constexpr uint32_t kSoundOnAxis = 0x20;

inline constexpr int32_t kSoundMinDistance = 4500;
inline constexpr int32_t kHearingBase = 37000;

struct InstSoundCalls {
  void* user = nullptr;
  // Starts `soundId` looping, silent and waiting for PlayLooping; the
  // channel, or -1 when the sample or a channel cannot be had.
  int32_t (*start)(void* user, int32_t soundId) = nullptr;
  // Every 3D setting of the channel at once (not deferred); the cone
  // orientation 16.16, distances in world units (-1: none), volume 0..255.
  bool (*setAll)(void* user, int32_t channel, int32_t insideAngle, int32_t outsideAngle,
                 const int32_t cone[3], int32_t minDistance, int32_t maxDistance,
                 int32_t volume) = nullptr;
  // Deferred until the listener commits.
  bool (*setPosition)(void* user, int32_t channel, const foundation::Vector3& p) = nullptr;
  bool (*setVelocity)(void* user, int32_t channel, const foundation::Vector3& v) = nullptr;
  bool (*setCone)(void* user, int32_t channel, const int32_t cone[3]) = nullptr;
  bool (*setVolume)(void* user, int32_t channel, int32_t volume) = nullptr;
  bool (*playLooping)(void* user, int32_t channel) = nullptr;
};

// The object's hearing limit and its loudness at `distance` units, for a
// total size in world units (B3D_InstGetTotalSize).
int64_t SoundHearingLimit(int32_t totalSize);
int32_t SoundLoudness(int32_t volume, int64_t distance, int32_t totalSize);

// Computes every top-level object's loudness for the camera and orders the
// scene's instance list: objects without a sound in front, then the
// sounding ones loudest first (equal loudness keeps its order).
void B3D_OrderSceneSounds(B3DEngine& engine, B3DScene& scene);

// Updates the sound of `object` and its descendants; `counter` counts the
// sounds that play in this scene pass.
void B3D_UpdateInstSounds(B3DEngine& engine, B3DInst& object, const B3DCamera& camera,
                          int32_t& counter);

// Both of the above for a scene and its listening camera.
void B3D_UpdateSceneSounds(B3DEngine& engine, B3DScene& scene, B3DCamera& camera);

// Gives the object's loaded body the sound `soundId` with the default
// sound block; the object takes the id. 1, or 0 without a loaded body.
int B3D_InstSetBodySound(B3DEngine& engine, B3DInst* object, int32_t soundId);

}  // namespace b3d
