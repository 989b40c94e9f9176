#pragma once
// The input stand-in: keyboard, mouse and joystick devices with
// force-feedback effects, shaped after the calls the input engine makes.
// Result codes, capability bits, data formats, object offsets and effect
// parameters keep their customary numeric values, so that the engine's
// error names and the stored joystick identity mean what they always did.
//
// Two back ends implement it: the SDL2 one (platform/sdl_input.h, its own
// library so that nothing below the shell opens a device) and the scripted
// fake (platform/fake_input.h) the tests drive by hand. Everything runs on
// the main thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Result of every device call: 0 and small positives succeed, values with
// the top bit set fail.
using DiResult = int32_t;
constexpr bool DiSucceeded(DiResult r) { return r >= 0; }
constexpr bool DiFailed(DiResult r) { return r < 0; }

constexpr DiResult DiError(uint32_t code) { return static_cast<DiResult>(code); }

inline constexpr DiResult kDiOk = 0;
inline constexpr DiResult kSFalse = 1;  // also "not attached"
inline constexpr DiResult kDiNotAttached = 1;
inline constexpr DiResult kDiPolledDevice = 2;
inline constexpr DiResult kDiDownloadSkipped = 3;
inline constexpr DiResult kDiEffectRestarted = 4;
inline constexpr DiResult kDiTruncated = 8;
inline constexpr DiResult kDiTruncatedAndRestarted = 0xC;
inline constexpr DiResult kDiErrOldDirectInputVersion = DiError(0x8007047E);
inline constexpr DiResult kDiErrBetaDirectInputVersion = DiError(0x8007047F);
inline constexpr DiResult kDiErrBadDriverVer = DiError(0x80070077);
inline constexpr DiResult kDiErrDeviceNotReg = DiError(0x80040154);
inline constexpr DiResult kDiErrNotFound = DiError(0x80070002);
inline constexpr DiResult kDiErrInvalidParam = DiError(0x80070057);
inline constexpr DiResult kDiErrNoInterface = DiError(0x80004002);
inline constexpr DiResult kDiErrGeneric = DiError(0x80004005);
inline constexpr DiResult kDiErrOutOfMemory = DiError(0x8007000E);
inline constexpr DiResult kDiErrUnsupported = DiError(0x80004001);
inline constexpr DiResult kDiErrNotInitialized = DiError(0x80070015);
inline constexpr DiResult kDiErrAlreadyInitialized = DiError(0x800704DF);
inline constexpr DiResult kDiErrNoAggregation = DiError(0x80040110);
inline constexpr DiResult kEAccessDenied = DiError(0x80070005);
inline constexpr DiResult kDiErrInputLost = DiError(0x8007001E);
inline constexpr DiResult kDiErrAcquired = DiError(0x800700AA);
inline constexpr DiResult kDiErrNotAcquired = DiError(0x8007000C);
inline constexpr DiResult kEPending = DiError(0x8000000A);
inline constexpr DiResult kDiErrDeviceFull = DiError(0x80040201);
inline constexpr DiResult kDiErrMoreData = DiError(0x80040202);
inline constexpr DiResult kDiErrNotDownloaded = DiError(0x80040203);
inline constexpr DiResult kDiErrHasEffects = DiError(0x80040204);
inline constexpr DiResult kDiErrNotExclusiveAcquired = DiError(0x80040205);
inline constexpr DiResult kDiErrIncompleteEffect = DiError(0x80040206);
inline constexpr DiResult kDiErrNotBuffered = DiError(0x80040207);
inline constexpr DiResult kDiErrEffectPlaying = DiError(0x80040208);

// The customary symbol of a result code ("DI_OK", "DIERR_INPUTLOST" ...);
// "Unknown DI Error!" for any code outside the 33 it knows. The text is
// static.
const char* DiErrorName(DiResult code);

// Cooperative levels.
inline constexpr uint32_t kDisclExclusive = 0x1;
inline constexpr uint32_t kDisclNonExclusive = 0x2;
inline constexpr uint32_t kDisclForeground = 0x4;
inline constexpr uint32_t kDisclBackground = 0x8;
inline constexpr uint32_t kDisclNoWinKey = 0x10;

// Capability flags.
inline constexpr uint32_t kDidcAttached = 0x1;
inline constexpr uint32_t kDidcPolledDevice = 0x2;
inline constexpr uint32_t kDidcPolledDataFormat = 0x8;
inline constexpr uint32_t kDidcForceFeedback = 0x100;

// Force-feedback state bits.
inline constexpr uint32_t kDigffsEmpty = 0x1;
inline constexpr uint32_t kDigffsStopped = 0x2;
inline constexpr uint32_t kDigffsPaused = 0x4;
inline constexpr uint32_t kDigffsActuatorsOn = 0x10;
inline constexpr uint32_t kDigffsActuatorsOff = 0x20;
inline constexpr uint32_t kDigffsPowerOn = 0x40;
inline constexpr uint32_t kDigffsPowerOff = 0x80;
inline constexpr uint32_t kDigffsSafetySwitchOn = 0x100;
inline constexpr uint32_t kDigffsSafetySwitchOff = 0x200;
inline constexpr uint32_t kDigffsUserFfSwitchOn = 0x400;
inline constexpr uint32_t kDigffsUserFfSwitchOff = 0x800;

struct DiDeviceCaps {
  uint32_t flags = 0;
  uint32_t axes = 0;
  uint32_t buttons = 0;
  uint32_t povs = 0;
};

// A device identity. For joysticks it is the value kept in the
// "InputJoyGUID" setting, so it must stay the same for the same device
// across runs.
struct DiGuid {
  std::array<uint8_t, 16> bytes{};
  friend bool operator==(const DiGuid&, const DiGuid&) = default;
};

enum class DiDeviceKind : uint8_t { Keyboard, Mouse, Joystick };
enum class DiDataFormat : uint8_t { Keyboard, Mouse, Joystick };

// The mouse format: relative motion since the last read (the wheel in
// units of 120 a notch) and buttons 1..4 (left, right, middle, fourth),
// 0x80 while down.
struct DiMouseState {
  int32_t x = 0, y = 0, z = 0;
  std::array<uint8_t, 4> buttons{};
};

// The keyboard format: one byte per scan code, 0x80 while down.
using DiKeyboardState = std::array<uint8_t, 256>;

// The joystick format. Axes lie in the range their properties set; a POV is
// in hundredths of a degree clockwise from forward, with 0xFFFF in the low
// word when centred; buttons are 0x80 while down.
struct DiJoyState {
  int32_t x = 0, y = 0, z = 0;
  int32_t rx = 0, ry = 0, rz = 0;
  std::array<int32_t, 2> slider{};
  std::array<uint32_t, 4> pov{};
  std::array<uint8_t, 32> buttons{};
};

// Byte offsets of the joystick format's fields: properties and effects name
// the axis they address by them.
inline constexpr uint32_t kDijofsX = 0;
inline constexpr uint32_t kDijofsY = 4;
inline constexpr uint32_t kDijofsZ = 8;
inline constexpr uint32_t kDijofsRx = 12;
inline constexpr uint32_t kDijofsRy = 16;
inline constexpr uint32_t kDijofsRz = 20;
constexpr uint32_t DijofsSlider(uint32_t n) { return 24 + 4 * n; }
constexpr uint32_t DijofsPov(uint32_t n) { return 32 + 4 * n; }
constexpr uint32_t DijofsButton(uint32_t n) { return 48 + n; }
inline constexpr uint32_t kPovCentred = 0xFFFFFFFF;

enum class DiObjectType : uint8_t {
  XAxis,
  YAxis,
  ZAxis,
  RxAxis,
  RyAxis,
  RzAxis,
  Slider,
  Pov,
  Button
};
struct DiObject {
  DiObjectType type;
  uint32_t offset;  // kDijofs* of the field it fills
};

// Properties. `object` is an offset above, or kDiphDevice for the device.
enum class DiProperty : uint8_t {
  BufferSize,  // value a: events kept (0: immediate data only)
  Range,       // a..b, a < b
  DeadZone,    // a in 1/10000 of the half range, 0..10000
  AutoCenter,  // a: 0 off, 1 on
};
inline constexpr uint32_t kDiphDevice = 0xFFFFFFFF;

// Force-feedback effects. Times are in microseconds, levels and gains in
// 1/10000 of full force.
enum class DiEffectType : uint8_t { ConstantForce, Periodic };

inline constexpr uint32_t kDiEffObjectOffsets = 0x2;
inline constexpr uint32_t kDiEffCartesian = 0x10;
inline constexpr uint32_t kDiEffPolar = 0x20;
inline constexpr uint32_t kDiInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kDiebNoTrigger = 0xFFFFFFFF;
inline constexpr uint32_t kDiNominalMax = 10000;

// Which fields a parameter update changes.
inline constexpr uint32_t kDiepDuration = 0x1;
inline constexpr uint32_t kDiepGain = 0x4;
inline constexpr uint32_t kDiepAxes = 0x20;
inline constexpr uint32_t kDiepDirection = 0x40;
inline constexpr uint32_t kDiepEnvelope = 0x80;
inline constexpr uint32_t kDiepTypeSpecificParams = 0x100;
inline constexpr uint32_t kDiepAllParams = 0x3FF;
inline constexpr uint32_t kDiepStart = 0x20000000;

struct DiEnvelope {
  uint32_t attackLevel = 0, attackTime = 0;
  uint32_t fadeLevel = 0, fadeTime = 0;
};

struct DiPeriodic {
  uint32_t magnitude = 0;
  int32_t offset = 0;
  uint32_t phase = 0;   // hundredths of a degree
  uint32_t period = 0;  // microseconds
};

struct DiEffect {
  uint32_t flags = 0;  // kDiEff* coordinate system and addressing
  uint32_t duration = 0;
  uint32_t samplePeriod = 0;
  uint32_t gain = kDiNominalMax;
  uint32_t triggerButton = kDiebNoTrigger;
  uint32_t axisCount = 0;  // 1 or 2
  std::array<uint32_t, 2> axes{};
  std::array<int32_t, 2> direction{};  // cartesian parts, or polar angle then 0
  bool hasEnvelope = false;
  DiEnvelope envelope;
  int32_t constantMagnitude = 0;  // constant force: -10000..10000
  DiPeriodic periodic;            // periodic effects
  uint32_t startDelay = 0;
};

class DiEffectObject {
 public:
  virtual ~DiEffectObject() = default;
  // Changes the fields named by `which` (kDiep*); with kDiepStart the effect
  // also (re)starts with the new values.
  virtual DiResult setParameters(const DiEffect& effect, uint32_t which) = 0;
  // Plays the effect `iterations` times (kDiInfinite: until stopped).
  virtual DiResult start(uint32_t iterations) = 0;
  virtual DiResult stop() = 0;
};

// An opened device. Reads fail with kDiErrNotAcquired until acquire
// succeeds; an exclusive, foreground device delivers nothing while the
// window is inactive.
class DiDevice {
 public:
  virtual ~DiDevice() = default;
  virtual DiResult setDataFormat(DiDataFormat format) = 0;
  // `window` is the back end's window (an SDL_Window* for SDL), or null.
  virtual DiResult setCooperativeLevel(void* window, uint32_t flags) = 0;
  virtual DiResult getCapabilities(DiDeviceCaps& caps) = 0;
  virtual DiResult acquire() = 0;
  virtual DiResult unacquire() = 0;
  virtual DiResult poll() = 0;
  // Each fails with kDiErrInvalidParam on a device of another format.
  virtual DiResult getKeyboardState(DiKeyboardState& keys) = 0;
  virtual DiResult getMouseState(DiMouseState& mouse) = 0;
  virtual DiResult getJoyState(DiJoyState& joy) = 0;
  // Appends every axis, slider, POV and button of a joystick.
  virtual DiResult enumObjects(std::vector<DiObject>& objects) = 0;
  virtual DiResult setProperty(DiProperty property, uint32_t object, int32_t a, int32_t b = 0) = 0;
  // Sets `found` when the device offers an effect of that type.
  virtual DiResult enumEffects(DiEffectType type, bool& found) = 0;
  virtual DiResult createEffect(DiEffectType type, const DiEffect& effect,
                                std::unique_ptr<DiEffectObject>& out) = 0;
  virtual DiResult getForceFeedbackState(uint32_t& state) = 0;
};

// What the keyboard layout the user has chosen puts on a key.
class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The character on the key with scan code `dik` (with Shift when `shift`),
  // 0 when the key gives no character.
  virtual char32_t characterAt(uint8_t dik, bool shift) const = 0;
};

// The input system: creates devices and knows the attached joysticks.
class DiSystem {
 public:
  virtual ~DiSystem() = default;
  // `guid` names the joystick and is ignored for keyboard and mouse.
  virtual DiResult createDevice(DiDeviceKind kind, const DiGuid* guid,
                                std::unique_ptr<DiDevice>& out) = 0;
  // kDiOk when that joystick is attached and ready, kDiNotAttached when not.
  virtual DiResult getDeviceStatus(const DiGuid& guid) = 0;
  // The attached game controllers in the order the system lists them.
  virtual DiResult enumGameControllers(std::vector<DiGuid>& guids) = 0;
  virtual const KeyboardLayout& keyboardLayout() const = 0;
};

// The multimedia joystick interface that stands in when the input system
// cannot be created: positions 0..65535 on each axis, buttons as bits.
struct LegacyJoyPosition {
  uint32_t x = 0, y = 0, z = 0;
  uint32_t buttons = 0;
};
class LegacyJoysticks {
 public:
  virtual ~LegacyJoysticks() = default;
  virtual uint32_t deviceCount() = 0;
  // False when joystick `index` (0 or 1) does not answer.
  virtual bool position(uint32_t index, LegacyJoyPosition& out) = 0;
};

}  // namespace platform
