#pragma once
// The records of the 3D engine's scene model: scenes, and the three kinds
// of 3D object that share one id space (instances showing a body, lights,
// cameras). Every object sits in exactly one list: the engine's free-object
// list (no scene, no parent), a scene's instance or camera list (top-level,
// scene set), or its parent's child list (scene set while the parent's tree
// is in a scene). Every object of a tree carries its top's scene.
//
// Records are counted allocations of the engine's object category, zeroed
// when made and again before they are freed; scene.h makes and frees them.
// Fields that later parts of the engine fill (transforms, sounds, jobs,
// flares, collision results) are here so that the layout is settled once;
// their meaning is given where they are used.

#include <cstdint>
#include <vector>

#include "foundation/fixed_math.h"
#include "foundation/list.h"
#include "foundation/units.h"

namespace b3d {

struct B3DScene;
struct B3DInst;
struct TexAnimState;

// First flag word of an object.
inline constexpr uint32_t kInstCamera = 0x1;
inline constexpr uint32_t kInstVisible = 0x2;
inline constexpr uint32_t kInstLight = 0x4;
inline constexpr uint32_t kInstFixedLod = 0x8;
inline constexpr uint32_t kInstSpotLight = 0x10;
inline constexpr uint32_t kInstFaceCamera = 0x20;
inline constexpr uint32_t kInstFollowParentSize = 0x40;
inline constexpr uint32_t kInstMarked = 0x80;
inline constexpr uint32_t kInstDeviceData = 0x1000;
inline constexpr uint32_t kInstNoChildScale = 0x10000;
inline constexpr uint32_t kInstShadows = 0x20000;
inline constexpr uint32_t kInstInvisible = 0x100000;
inline constexpr uint32_t kInstPointLight = 0x400000;
inline constexpr uint32_t kInstCollisionModel = 0x1000000;
inline constexpr uint32_t kInstNoFog = 0x2000000;
inline constexpr uint32_t kInstNoModelCollision = 0x8000000;  // the space engine's, on parts
inline constexpr uint32_t kInstLensFlare = 0x20000000;

// Second flag word: the space engine's part marks, and the marks a
// saved-game load leaves on what it made.
inline constexpr uint32_t kInst2EngineJet = 0x1;
inline constexpr uint32_t kInst2NotGroup10 = 0x40;
inline constexpr uint32_t kInst2GroupInstance = 0x20;
inline constexpr uint32_t kInst2Claimed = 0x80;
inline constexpr uint32_t kInst2Pending = 0x100;

// Sound state word (flags3).
inline constexpr uint32_t kSoundLooping = 0x10;

// Job flags.
inline constexpr uint32_t kJobRunning = 0x1;
inline constexpr uint32_t kJobOwnerNotices = 0x40;  // the owner engine hears the codes below

// Codes of the owner notices.
inline constexpr int32_t kNoticeTakeStopped = 1;
inline constexpr int32_t kNoticeObjectFreed = 2;
inline constexpr int32_t kNoticeCameraFreed = 3;
inline constexpr int32_t kNoticeJobEnded = 4;
inline constexpr int32_t kNoticeJobStopped = 5;

// Scene flags.
inline constexpr uint32_t kSceneEnabled = 0x1;
inline constexpr uint32_t kSceneParticleBatch = 0x2;

// Camera flags.
inline constexpr uint32_t kCameraActive = 0x1;
inline constexpr uint32_t kCameraListening = 0x8;

// The cut job an object runs on one path of a cut (job.h drives it). Game
// times are milliseconds on the clock's circle.
struct B3DJob {
  int32_t startTime;     // the game time of path time 0
  int32_t times[2];      // the last update, the end
  int32_t scriptObject;  // told of the path's event notes ("CutEvent"); 0 none
  uint32_t flags;        // kJobRunning, kJobOwnerNotices, job.h's
  int32_t cutCamera;     // id of the camera driven while kJobCutCamera is set; 0 none
  // Three angles (yaw, pitch, roll, low 16 bits), or with kJobQuaternion a
  // quaternion w, x, y, z.
  int32_t rotation[4];
  int32_t spare[14];  // kept in saved games only
  int32_t cutId;
  int32_t pathIndex;
  int32_t custom;      // the path's custom value, copied at the start
  int32_t loopMarker;  // the marker number a looping job restarts between; 0 none
};

struct B3DInst {
  foundation::ListNode link;  // in a scene's instance list, a child list or the free list
  int32_t ownerWord;          // kept in saved games only
  // Beside the link: the walks over every instance of a scene test the
  // flags before anything else of an object.
  uint32_t flags;
  foundation::ListHead children;
  B3DInst* parent;  // null for a top-level object
  // The second line: what the space simulation's step reads and moves of
  // every object in a sector. In the parent's space, world units; a child
  // with kInstFollowParentSize gives its position in 16.16 parts of its
  // parent's size instead.
  foundation::Vector3 position;
  foundation::Matrix3 rotation;  // relative to the parent
  foundation::Vector3 velocity;
  int32_t id;                     // key in the engine's object table
  // The third line: the world transform and what it is made from.
  foundation::Vector3 worldPosition;
  foundation::Matrix3 worldRotation;
  foundation::Units size;         // radius of the body at scale 1; -1 for a new light
  foundation::Fixed scale[3];     // per axis
  // The fourth line: what a camera's walks read of every object to tell
  // whether and how it is seen.
  foundation::Vector3 cameraPosition;
  int32_t screenSize;             // projected size in pixels of a 640-pixel screen
  foundation::Units radius;       // size x the largest scale
  foundation::Units totalSize;    // with every child; -1 to be recomputed
  uint32_t flags2;
  int32_t bodyId;  // -1 none
  int32_t lod;
  int32_t alphaOverride;
  TexAnimState* texAnim;
  B3DScene* scene;  // the scene of the tree's top; null in none
  char* name;       // counted string or null
  foundation::Vector3 cameraVelocity;
  int32_t soundLoudness;
  int32_t soundVolume;
  int32_t volumeSent;
  uint32_t flags3;  // sound state
  foundation::Units soundDistanceOffset;
  int32_t texAnimValue;
  int32_t soundId;       // -1 none
  int32_t soundChannel;  // -1 none
  int16_t lightColour[3];
  foundation::Units lightRange;
  int32_t lightAttenuation[3];
  foundation::Fixed shadowRange;  // the shadow's length in the body's unit space
  void* deviceData;  // lights: the device light; instances: their render data
  void* shadowData;
  // The collision queries' contact point (own frame, world units) in the
  // first three words, and the instance of the other tree that touched;
  // the space simulation's beam trace uses the words too.
  int32_t contactResults[4];
  B3DInst* contactPartner;
  int16_t markerBody;
  int16_t markerSpare;
  int32_t flareKind;
  int32_t overrideEffect;
  int32_t overrideEffectPar;
  int32_t materialAnimCount;
  TexAnimState** materialAnims;  // per-object array of the object memory
  int32_t flareBrightness;
  int32_t groupMemberCount;
  B3DInst** groupMembers;  // per-object array of the object memory
  B3DJob job;
  int32_t ownerEngine;  // engine-table row told of the object's end
  int32_t ownerHandle;  // handed back to it
  uint32_t freeing;     // set while the object is being freed
  int32_t collisionMesh;  // the mesh of the collision box last made
};

// Lights are instances with kInstLight.
using B3DLight = B3DInst;

inline constexpr int kCameraNearInstances = 256;

// A camera: an object with kInstCamera, in a scene's camera list.
struct B3DCamera : B3DInst {
  uint32_t cameraFlags;
  int32_t roll;
  void* deviceViewport;  // while active in an enabled scene
  int32_t viewport[4];   // top, bottom, left, right as 16.16 fractions of the screen
  int32_t fieldOfView;   // 16-bit angle
  int32_t priority;      // draw order, lowest first
  foundation::ListHead flares;
  int32_t background[3];
  int32_t scaleWords[3];  // kept in saved games only
  foundation::Matrix3 secondRotation;
  int32_t aspect[2];
  int32_t motionTime;
  foundation::Vector3 motionPosition;
  foundation::Matrix3 motionRotation;
  foundation::Vector3 forwardRate;
  int32_t fogColour;  // 0xRRGGBB; -1 after B3D_CameraFogOff
  foundation::Units fogStart, fogEnd;
  int32_t causticValue;
  TexAnimState* causticAnim;
  B3DInst* nearInstances[kCameraNearInstances];
};

// A lens-flare entry of a camera for one object, with the instances of its
// elements (in the engine's lens-flare scene).
inline constexpr int kFlareElements = 13;
struct B3DCamera;
struct LensFlare {
  foundation::ListNode link;  // in the camera's flare list
  B3DInst* object;            // the flaring object
  B3DInst* elements[kFlareElements];
  int32_t visibility;  // 0..200, moving by 100 a frame
  B3DCamera* camera;
  int32_t screenX, screenY;  // 16.16 of the screen, from its centre (x right, y up)
  int32_t depth;             // 0.5
  int32_t visible;           // 1 while the object is in view this frame
  int32_t size;              // 16.16 scale of the elements
  int32_t kind;              // flare definition, the object's flare kind
  int32_t drawn;             // 1 once its camera's flares were placed this frame
  int32_t hiddenLater;       // hidden by a camera drawn after them: counts at the next placing
};

// A top-level object of a scene and its first child (or null), as the
// last world-transform walk met them. A scene's records lie wherever they
// were allocated, so a walk over its objects asks for those some places
// ahead of it by these. Only hints: by the next walk a pointer may be of
// a freed record, and it is never read through.
struct InstWalkHint {
  const B3DInst* top;
  const B3DInst* child;
};

struct B3DScene {
  foundation::ListNode link;  // in the engine's scene list
  foundation::ListHead instances;
  int32_t id;
  uint32_t flags;  // kSceneEnabled, kSceneParticleBatch; the rest are the scripts'
  foundation::ListHead cameras;
  char* name;
  float systemScale;
  int32_t ambient[3];
  void* particleBatch;
  int32_t particleBatchBytes;
  std::vector<InstWalkHint> walkHints;  // the top-level objects in list order
};

struct BodyMesh;
struct BodyPart;

// A node of the draw list of deferred parts.
struct B3DDrawNode {
  foundation::ListNode link;
  BodyPart* part;
  BodyMesh* mesh;
  B3DInst* inst;
  foundation::Units depth;  // camera-space depth of the part's centre
  int32_t pass;   // 0 when made by submission
};

// A particle of the engine's pool.
struct B3DParticle {
  foundation::ListNode link;  // in the free or the active list
  foundation::Vector3 position;
  foundation::Matrix3 rotation;
  foundation::Vector3 velocity;
  B3DScene* scene;
  int32_t look[5];
  int32_t spin;
  int32_t lastUpdate;
  int32_t state;  // 0 made, 1 free, 2 taken, 3 taken over while alive, 4 alive
  int32_t spacing;
  int32_t deathTime;
  int32_t angle;
  int32_t alpha;
  int32_t spinSpeed;
  int32_t randomSpin;
  int32_t fadeDuration;
  int32_t size;  // 16.16 half extent, the descriptor's size value at birth
};

struct BodyMesh;
struct BodyMaterial;
struct DirectionMarker;
struct PointMarker;
struct SizedDot;

// The marker lists of a body, made from its first mesh after it loads.
struct BodyMarkers {
  int32_t direction1Count;
  DirectionMarker* direction1;
  int32_t direction2Count;
  DirectionMarker* direction2;
  int32_t pointCount;
  PointMarker* points;
  int32_t sizedDotCount;
  SizedDot* sizedDots;
  int32_t dotCount;
  PointMarker* dots;
};

// A loaded body (key id + 1 in the body table, listed in the body list);
// body.h describes its meshes and the reader.
struct B3DBody {
  foundation::ListNode link;
  int32_t id;
  BodyMesh** meshes;  // first = most detailed
  int16_t meshCount;
  int16_t soundId;
  int32_t soundFlags;      // default 1
  int32_t soundValues[2];  // defaults 180, 60
  int32_t soundFixes[3];   // 16.16; defaults 0, 0, -1.0
  int32_t soundValues67[2];
  int16_t soundValues89[2];
  char* name;
  BodyMarkers markers;
  uint32_t flags;
  int32_t cacheValue;
  int32_t materialCount;
  BodyMaterial* materials;
  void* collisionModel;  // built on demand by the collision library
  uint32_t bytes;        // counted in the engine's body memory
};

// Cuts and takes, by id in their tables; a cut is cut.h's. A take holds
// one object of a scene per path of its cut and plays them together
// (job.h). It names its objects, scene and supplied object by id, since
// whatever hears its notices may free them.
struct J3DCut;
struct J3DTake {
  int32_t id;
  int32_t cutId;        // 0: none built
  int32_t ownerEngine;  // engine-table row told when the take stops; 0 none
  int32_t ownerHandle;
  int32_t instanceCount;
  int32_t* instances;  // object id per path index, 0 where a path got none
  int32_t sceneId;
  int32_t suppliedId;  // the caller's object given to the first free-slot path
  foundation::Vector3 placementPosition;
  foundation::Matrix3 placementRotation;
  foundation::Vector3 placementVelocity;
  int32_t spare;  // kept in saved games only
  int32_t state;  // 0 new, 1 built or stopped, 2 running
  uint32_t bytes;  // the record and its id array, counted in the cut memory
};

}  // namespace b3d
