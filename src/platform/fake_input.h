#pragma once
// The scripted input system the tests drive: a keyboard, a mouse and any
// number of joysticks whose state, capabilities and failures the test
// sets, and which record what the engine asked of them (properties,
// acquisition, effects and their parameters). Devices handed out stay
// backed by the scripts below, which outlive them, so a test can look at a
// device the engine has already released.

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

#include "platform/input_device.h"
#include "platform/input_mapping.h"

namespace platform {

enum class FakeOp : uint8_t {
  Create,
  SetDataFormat,
  SetCooperativeLevel,
  GetCapabilities,
  Acquire,
  Unacquire,
  Poll,
  GetState,
  EnumObjects,
  SetProperty,
  EnumEffects,
  CreateEffect,
  SetEffectParameters,
  StartEffect,
  GetForceFeedbackState,
  Count
};

struct FakePropertyCall {
  DiProperty property;
  uint32_t object;
  int32_t a, b;
};

struct FakeEffectRecord {
  DiEffectType type;
  DiEffect effect;  // as created, then as setParameters changed it
  uint32_t lastWhich = 0;
  int setCount = 0;
  int startCount = 0;
  uint32_t lastIterations = 0;
  bool released = false;
};

struct FakeDeviceScript {
  // Set by the test.
  DiDeviceCaps caps;
  std::vector<DiObject> objects;
  DiKeyboardState keys{};
  DiMouseState mouse;  // x, y, z: motion handed to the next read, then zeroed
  // Joystick: raw positions -32768..32767 by field (offset / 4: x, y, z,
  // rx, ry, rz, slider 0, slider 1), scaled by the range and dead zone the
  // engine set; POVs and buttons as the format reports them.
  std::array<int32_t, 8> rawAxes{};
  std::array<uint32_t, 4> pov{kPovCentred, kPovCentred, kPovCentred, kPovCentred};
  std::array<uint8_t, 32> buttons{};
  bool hasConstantForce = false;
  bool hasPeriodic = false;
  uint32_t ffState = kDigffsActuatorsOn | kDigffsPowerOn;
  // The next calls of an operation fail with these results, in order.
  std::array<std::deque<DiResult>, static_cast<size_t>(FakeOp::Count)> failures;
  void failNext(FakeOp op, DiResult result, int times = 1);

  // Recorded.
  bool open = false;
  int createCount = 0;
  int releaseCount = 0;
  bool acquired = false;
  int acquireCount = 0;
  int pollCount = 0;
  DiDataFormat format = DiDataFormat::Keyboard;
  bool formatSet = false;
  uint32_t cooperativeFlags = 0;
  void* window = nullptr;
  std::vector<FakePropertyCall> properties;
  std::array<DiAxisRange, 8> ranges{};
  int32_t autoCenter = 1;
  std::deque<FakeEffectRecord> effects;  // every effect ever created

  // The result the next call of `op` gives: a scripted failure or kDiOk.
  DiResult next(FakeOp op);
  // The effects not yet released.
  std::vector<FakeEffectRecord*> liveEffects();
};

class FakeKeyboardLayout : public KeyboardLayout {
 public:
  // characters[dik][shift]; 0 for keys without a character.
  std::array<std::array<char32_t, 2>, 256> characters{};
  char32_t characterAt(uint8_t dik, bool shift) const override {
    return characters[dik][shift ? 1 : 0];
  }
};

class FakeDiSystem : public DiSystem {
 public:
  struct Joystick {
    DiGuid guid;
    bool attached = true;
    FakeDeviceScript script;
  };

  FakeDeviceScript keyboard;
  FakeDeviceScript mouse;
  std::deque<Joystick> joysticks;  // in the order the system lists them
  FakeKeyboardLayout layout;
  std::deque<DiResult> enumFailures;

  // A joystick with x and y axes, `buttons` buttons and GUID bytes all
  // `id`; more objects and capabilities are the test's to add.
  Joystick& addJoystick(uint8_t id, uint32_t buttons = 4);
  Joystick* findJoystick(const DiGuid& guid);

  DiResult createDevice(DiDeviceKind kind, const DiGuid* guid,
                        std::unique_ptr<DiDevice>& out) override;
  DiResult getDeviceStatus(const DiGuid& guid) override;
  DiResult enumGameControllers(std::vector<DiGuid>& guids) override;
  const KeyboardLayout& keyboardLayout() const override { return layout; }
};

}  // namespace platform
