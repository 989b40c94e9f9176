#pragma once
// The cockpit and HUD: the cockpit manager of a run with its cockpits, each
// a view onto the universe with its own scene, camera and lights; their
// camera and view modes; the per-frame update; the player ship controls;
// the saved-game chunk "INS " and the INS_ engine's natives.
//
// The manager exists from a run's start (after its "Init") to its end; the
// natives and the result callback answer their "unknown" values without
// one. The HUD workers (bodies, markers, scanner, gauges, ticker, dust) are
// entry points of cockpit_hud.cpp that the update calls in its fixed
// order.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "script/heap.h"
#include "script/value.h"
#include "shell/native_call.h"

namespace b3d {
struct B3DEngine;
struct B3DScene;
struct B3DInst;
struct B3DCamera;
}  // namespace b3d
namespace foundation {
struct Clock;
}  // namespace foundation
namespace space {
struct SpaceObject;
struct SAState;
struct Galaxy;
}  // namespace space

namespace cockpit {

// View mode 1 is the view from inside the own ship; the value 0x4 of the
// same field makes the own ship the one the player's controls steer.
inline constexpr int32_t kViewInside = 1;
inline constexpr int32_t kCockpitOwnShip = 0x4;
// HUD flag word: a missile is on its way to the player.
inline constexpr uint32_t kHudMissileAlert = 0x4;

inline constexpr int kCockpitLights = 16;
inline constexpr int kMarkerSlots = 30;
inline constexpr int kGuideArrows = 4;
inline constexpr int kSixBodies = 6;
inline constexpr int32_t kDefaultRadarRange = 10'000'000;
inline constexpr int32_t kFieldOfViewFloor = 262;
inline constexpr int32_t kZoomSound = 979;

// Zoom flag word.
inline constexpr uint32_t kZoomRequest = 0x1;
inline constexpr uint32_t kZoomedIn = 0x2;
inline constexpr uint32_t kZoomReleaseSound = 0x4;

// One body of a HUD element.
struct HudSlot {
  int32_t shown = 0;
  b3d::B3DInst* inst = nullptr;
  int32_t instId = 0;  // the instance is only used while this id names it
  int32_t body = -1;  // the body it shows; -1 none
  int32_t word = 0;
  int32_t extra = 0;  // element-specific
};

inline constexpr int kPanelSlots = 3;

// Panel states.
inline constexpr int32_t kPanelClosed = 0;
inline constexpr int32_t kPanelOpening = 1;
inline constexpr int32_t kPanelOpen = 2;
inline constexpr int32_t kPanelClosing = 3;
inline constexpr int32_t kPanelReopening = 4;

// A three-body panel (the message panel and the navigation map) that
// opens, idles and closes through cut animations.
struct CockpitPanel {
  std::array<HudSlot, kPanelSlots> slots;
  int32_t startTime = 0;
  int32_t duration = 0;  // ms; 0 stays open (the message panel only)
  int32_t state = kPanelClosed;
};

// A text waiting on the ticker, and the task waiting for it to pass.
struct CockpitTextEntry {
  std::string text;
  int32_t width = 0;  // page units
  int32_t engine = 0;
  int32_t cookie = 0;
};

struct Cockpit;

struct GridElement {
  HudSlot slot;
  std::array<int32_t, 3> words{};
  int32_t flag = 0;
  Cockpit* cockpit = nullptr;
};

struct BodyElement {
  int32_t count = 0;
  HudSlot* slots = nullptr;  // `count` slots; null while empty
  int32_t cockpitBodies = 0, radarBody = 0, displayBody = 0;
  int32_t word = 0;
  Cockpit* cockpit = nullptr;
};

struct SixBodyElement {
  std::array<HudSlot, kSixBodies> slots;
  std::array<HudSlot*, kSixBodies> order{};
  Cockpit* cockpit = nullptr;
  std::array<int32_t, 3> words{};
};

struct CameraMessageElement {
  HudSlot slot;
  int32_t word = 0;
  int32_t shown = 0;
  Cockpit* cockpit = nullptr;
};

struct MarkerElement {
  std::array<HudSlot, kMarkerSlots> slots;
  int32_t bodiesOn = 1;
  Cockpit* cockpit = nullptr;
  int32_t spare = 0;
  int32_t spinnerAngle = 0;
  int32_t rangeAngle = 0;
  int32_t pulse = 0;
  int32_t warningStart = 0;
  int32_t landingStart = 0;
};

struct GuideArrowElement {
  std::array<HudSlot, kGuideArrows> slots;
  int32_t flag = 0;
  Cockpit* cockpit = nullptr;
};

// The 3D records a cockpit uses are named by their ids as well: scripts
// can free any 3D object, and a record is used only while its id still
// names it (RefreshCockpitRecords).
struct Cockpit {
  int32_t id = 0;
  int32_t sceneId = 0, cameraId = 0;
  std::array<int32_t, 16> lightIds{};
  int32_t sectorCameraId = 0, galaxyCameraId = 0, dustCameraId = 0;
  b3d::B3DScene* scene = nullptr;  // "Cockpit Scene", owned
  b3d::B3DCamera* camera = nullptr;
  space::SpaceObject* referenceObject = nullptr;
  space::SpaceObject* ownShip = nullptr;
  std::array<b3d::B3DInst*, kCockpitLights> lights{};
  space::SpaceObject* sectorSpace = nullptr;
  b3d::B3DCamera* sectorCamera = nullptr;
  b3d::B3DCamera* galaxyCamera = nullptr;
  b3d::B3DCamera* dustCamera = nullptr;
  std::array<int32_t, 3> angles{};       // current alpha, beta, gamma (16-bit turn units)
  std::array<int32_t, 3> angleSpeeds{};  // 16.16
  std::array<int32_t, 3> targetAngles{};
  foundation::Matrix3 viewMatrix{};
  int32_t viewLock = 0;
  foundation::Vector3 viewPos{};
  int32_t viewMode = 0;
  foundation::Vector3 viewCameraOffset{};
  int32_t connectMode = 0;
  int32_t connectStart = 0;
  int32_t spare = 0;
  int32_t randomAngle = 0;
  uint32_t viewFlags = 0;  // bit 0: the external camera circles
  int32_t cockpitNumber = 0;
  int32_t monitorNumber = -1;
  space::SpaceObject* tracked = nullptr;
  int16_t trackingMode = 0;
  int32_t trackingWord = 1;
  int32_t trackingStart = 0;
  space::SpaceObject* scannerLastSeen = nullptr;
  int16_t scannerBlinks = 0;
  int32_t scannerNextBlink = 0;
  int32_t hitShakeEnd = 0;
  int32_t hitShakeLevel = 0;
  int32_t secondShakeEnd = 0;
  std::array<int32_t, 2> shake{};  // this frame's shake angles
  int32_t radarMode = 1;
  int32_t radarRange = kDefaultRadarRange;
  int32_t secondRange = kDefaultRadarRange;
  int32_t inLaserRange = 0, shieldLow = 0, laserLow = 0;
  int32_t overSpeedStart = 0;
  int16_t missileSubtype = -1;
  int16_t missileWord = 0;
  int32_t missileInt = 0;
  int32_t missileValue = 0;
  int32_t fieldOfView = 0x4000;
  std::deque<CockpitTextEntry> textQueue;
  int32_t tickerRunning = 0, tickerStart = 0, tickerWidth = 0;
  int32_t staticTextChanged = 0;
  char* staticText = nullptr;  // own copy, or null
  int32_t draw2D = 1;
  int32_t zoom = 0x10000;  // 16.16
  int32_t zoomStart = 0, zoomTarget = 0, zoomStartTime = 0;
  uint32_t zoomFlags = 0;
  GridElement grid;
  BodyElement bodies;
  std::array<int32_t, 3> swayAngles{};
  foundation::Vector3 swayOffset{};
  std::array<int32_t, 3> previousRotSpeeds{};
  int32_t previousSpeed = 0, previousAcceleration = 0;
  int32_t cockpitCut = -1;
  int32_t shading = 0;
  SixBodyElement six;
  CameraMessageElement cameraMessage;
  MarkerElement markers;
  GuideArrowElement guideArrows;
  CockpitPanel messagePanel;
  CockpitPanel navMapPanel;
  // Set when a script freed the cockpit while the frame updated it: it is
  // out of the table already, and goes once its update has returned.
  bool freeAfterUpdate = false;
};

// What the cockpit reaches but does not own. Every pointer may be null:
// without a 3D engine no cockpit can be made, without a space engine no
// object is found, without a clock the game time is 0.
struct CockpitEnv {
  b3d::B3DEngine* b3d = nullptr;
  space::SAState* space = nullptr;
  const foundation::Clock* clock = nullptr;
  void* user = nullptr;
  // Plays sound `id` centred; null: silent.
  void (*playSound)(void* user, int32_t id) = nullptr;
  // Stops sound `id` when it plays; null: nothing is stopped.
  void (*stopSound)(void* user, int32_t id) = nullptr;
  // Starts script function `name` on the game script (class 2100) with
  // integer arguments, wanting an integer through INS_OnIntResult; 1 when
  // it exists. Null: no script, every answer 0.
  int (*callScript)(void* user, const char* name, const int32_t* args, int32_t count) = nullptr;
  // The same on script class or object `id` (the galaxy map asks class 0
  // for sector names). Null: every answer 0.
  int (*callScriptOn)(void* user, int32_t id, const char* name, const int32_t* args,
                      int32_t count) = nullptr;
  // Text `id` of text page `page` in the game's language; null: none.
  const char* (*pageText)(void* user, int32_t id, int32_t page) = nullptr;
  // The galaxy whose gates the galaxy map shows; null: no gates.
  const space::Galaxy* galaxy = nullptr;
  // Plays sample `id` once (the tracking search's click); null: silent.
  void (*playSample)(void* user, int32_t id) = nullptr;
  // Hands `value` to the task `cookie` waits with in engine `engine` (that
  // engine's integer-result callback); null: nobody is told.
  void (*releaseCaller)(void* user, int32_t engine, int32_t cookie, int32_t value) = nullptr;
};

struct CockpitManager {
  foundation::HashTable* cockpits = nullptr;  // Cockpit* by cockpit id
  int32_t alertLevel = 0;
  int32_t pendingAlertLevel = 0;
  int32_t timeWarp = 0;
  int32_t unitDisplay = 0;
  int32_t activeCockpitId = 0;  // the active control cockpit
  int32_t hudFont = -1;         // font slot; -1 when the font cannot be opened
  int32_t radarFlag = 0;
  uint32_t hudFlags = 0;
  int32_t crosshair = 0;
  int32_t spare = 0;
  // The answer of the last script function the cockpit called.
  int32_t resultReady = 0;
  script::ScriptValue result = script::MakeUndefined();
  CockpitEnv env;
  // Storage of the radar's and the scanner's list of a sector's objects,
  // kept from frame to frame (foundation/scratch_list.h).
  std::vector<int32_t> objectIds;
  // The cockpit the frame is updating (null between updates); a script the
  // update calls may free it, and it then waits for the update's end.
  Cockpit* updating = nullptr;
  std::vector<int32_t> updateOrder;  // the table's keys at the frame's start
};

// The HUD slots every cockpit has (all but the cockpit-body list): grid,
// camera message, both panels, the six bodies, markers and guide arrows.
std::vector<HudSlot*> FixedHudSlots(Cockpit& cockpit);

// Beside the manager: the bay-door status and content the gauges show.
struct BayDoor {
  int32_t status = 0;
  int16_t a = 0, b = 0;
  int32_t c = 0;
};
BayDoor& TheBayDoor();

// --- Manager and cockpits -----------------------------------------------------

// Makes a manager in the caller's storage (its HUD font "Main" 13 opened
// through the 3D engine) and registers its exit step (the exit frees it);
// null when its table cannot be created.
CockpitManager* CockpitManagerNew(CockpitManager& storage, const CockpitEnv& env = {});
// Frees every cockpit and the table and releases the answer into `heap`
// (without one the machine frees it when it goes); the caller frees the
// storage.
void CockpitManagerFree(CockpitManager& manager, script::ScriptHeap* heap);

int32_t GameTime(const CockpitManager& manager);
// A new cockpit with its scene, camera and lights in the table under a
// fresh id; null when any part of it cannot be made (nothing is left).
Cockpit* CockpitAlloc(CockpitManager& manager);
// Takes the cockpit out of the table and frees it with everything it owns;
// the cockpit the frame is updating goes when its update returns.
void CockpitDelete(CockpitManager& manager, Cockpit* cockpit);
Cockpit* FindCockpit(const CockpitManager* manager, int32_t id);
// The first cockpit in table order on `monitor` (any for a negative one)
// whose own ship (ownShip set) or reference object is `object`.
Cockpit* FindCockpitByObject(const CockpitManager* manager, int32_t monitor,
                             const space::SpaceObject* object, bool ownShip);
// Every reference of every cockpit to `object`, which is going.
void ClearCockpitObjectRefs(CockpitManager* manager, const space::SpaceObject* object);
// Shakes the inside views of `ship` for 1 s at `level` (0..100).
int32_t StartCockpitHitRappel(CockpitManager& manager, int32_t level,
                              const space::SpaceObject* ship);
void ChangeCockpitView(Cockpit& cockpit, int32_t alpha, int32_t beta, int32_t gamma);
// Points the cockpit's scene, camera, lights and the sector, galaxy and
// dust cameras at the records their ids name now (null for freed ones).
void RefreshCockpitRecords(const CockpitManager& manager, Cockpit& cockpit);
// The camera with 3D object id `id`; null for any other object.
b3d::B3DCamera* FindCamera(const CockpitManager& manager, int32_t id);
// Asks the game script's function `name` and reads its answer from the
// manager's slot; 0 when there is no such function or no script.
int32_t AskScript(CockpitManager& manager, const char* name, const int32_t* args, int32_t count);
// After any call into a script during the frame's update: the cockpit
// being updated looks its 3D records up again (the script may have freed
// any of them). False when the script freed the cockpit itself, whose
// update must then end at once.
bool CockpitStillThere(CockpitManager& manager);
// Fills the space engine's hook record so that it reaches the manager in
// `*manager` (which may be null, or change from run to run).
void ConnectSpaceHooks(space::SAState& state, CockpitManager** manager);

// --- Camera and view modes -------------------------------------------------------

void SetCockpitViewConnectMode(CockpitManager& manager, Cockpit& cockpit, int32_t mode);
void LockCockpitView(Cockpit& cockpit, int32_t flag);
// The cockpit's mount point on its own ship in the world; zero without one.
foundation::Vector3 GetCockpitViewPos(const CockpitManager& manager, const Cockpit& cockpit);
// The own ship's cockpit instance of the cockpit's number; null when the
// number is not one of the ship type's cockpits.
b3d::B3DInst* CockpitInstance(const CockpitManager& manager, const Cockpit& cockpit);
// The cockpit's own frame in the world: its instance's rotation with its
// parent's, or the own ship's rotation without a cockpit instance. The view
// angles turn the view from it, not it.
foundation::Matrix3 CockpitRotation(const CockpitManager& manager, const Cockpit& cockpit);
void UpdateCockpitCamera(CockpitManager& manager, Cockpit& cockpit);

// --- Per-frame update ------------------------------------------------------------------

int32_t LerpClamped(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x);
void UpdateCockpits(CockpitManager& manager);
void UpdateCockpit(CockpitManager& manager, Cockpit& cockpit);

// The player's ship controls are in ship_controls.h.

// --- Natives ---------------------------------------------------------------------------------

inline constexpr int kINSEngineRow = 10;
inline constexpr int kINSNativeCount = 80;
inline constexpr int kCrossHairCount = 12;
// INS_CockpitDisplayText, the one native whose caller waits.
inline constexpr int32_t kINSDisplayTextNative = 20;
extern const std::array<const char*, kINSNativeCount> kINSNames;
const char* const* INS_GetNameList();
// The first body of crosshair row `index`; 0 outside 0..11.
int32_t CrossHairBody(int32_t index);
// Runs native `index`; without a manager every native answers its unknown
// value. Always returns 1.
// `task` is the calling task's id, the cookie a text on the ticker
// releases it with.
int INS_Dispatch(CockpitManager* manager, int index, shell::NativeCall& call, int32_t task = 0);
// The same, telling in `served` whether a case of the dispatcher's own took
// the row: false for the default path, and for a cockpit row whose cockpit
// is not found (the record of bound rows the binding test reads).
int INS_DispatchRow(CockpitManager* manager, int index, shell::NativeCall& call, int32_t task,
                    bool* served);
// Stores the integer as the manager's answer and marks it ready.
void INS_OnIntResult(CockpitManager& manager, script::ScriptHeap& heap, int32_t cookie,
                     int32_t value);

// --- Saved-game chunk -------------------------------------------------------------------
//
//   "INS " | 40 | cockpits | alert | pending alert | time warp |
//   unit display | active cockpit | HUD font | radar | HUD flags |
//   crosshair | per cockpit in table order:
//     "ICOC" | 1192 | the cockpit block (298 words) |
//     per cockpit-body entry: 1 and {shown, instance, body, word}, or 0 |
//     16 light ids | "/ICO"
//   | "/INS"                                  (32-bit big-endian words)
//
// Records are named by id: scenes and 3D objects as the 3D chunk stored
// them, space objects as the space chunks did; both are read before this
// one. Every 3D object a cockpit takes back gets the claimed mark.

inline constexpr int32_t kInsHeaderBytes = 40;
inline constexpr int32_t kCockpitBlockBytes = 1192;
// Smallest stored cockpit record: tags, length, block and light ids.
inline constexpr size_t kMinCockpitRecordBytes = 4 + 4 + kCockpitBlockBytes + 4 * kCockpitLights + 4;

// Writes the chunk; 1.
int INS_SaveChunk(CockpitManager& manager, foundation::ByteWriter& out);
// Reads the chunk into a new manager (made for the load, so its table is
// empty): 1 when it was read whole through "/INS". 0, with the reader
// failed, at the first wrong tag or length, bad count, cockpit id 0 or
// used twice, or a stored scene, camera or light id that names no such
// record (a cockpit without them could not be drawn); the cockpit being
// read is freed (the 3D records it named stay in the 3D engine's tables
// until its reset) and the cockpits read before it stay in the table. The
// HUD font slot is the stored one where that slot holds a font in this
// process; otherwise (empty, or not one of the ten) the manager keeps the
// one it opened.
int INS_LoadChunk(CockpitManager& manager, foundation::ByteReader& in);

// For the reader: a cockpit as constructed, without its HUD slots'
// instances, scene, camera or lights and in no table; null without
// memory. The second frees such a cockpit's own memory only.
Cockpit* NewUnlistedCockpit(CockpitManager& manager);
void FreeUnlistedCockpit(Cockpit* cockpit);

}  // namespace cockpit
