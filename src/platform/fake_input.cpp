/*
 * An input system made of plain data, which a test fills in and inspects. FakeDiSystem picks the
 * script for the wanted device, and the FakeDevice it returns keeps its state in that script, so
 * the record outlasts the device. Most calls first take a result from the script's queue for that
 * operation, and a queued failure ends the call early. State can be read only after a data format
 * has been set and the device acquired, in that order.
 */
#include "platform/fake_input.h"

namespace platform {
namespace {

// A handle on one record in the script's effect list. It holds an index, and releasing the effect
// only marks its record, so indices stay right while effects come and go. The script must outlive
// it, because the destructor writes there.
class FakeEffect : public DiEffectObject {
 public:
  FakeEffect(FakeDeviceScript& script, size_t index) : script_(script), index_(index) {}
  ~FakeEffect() override { record().released = true; }

  // Copies only the groups of fields named in `which`; the others keep their earlier values, so
  // the record shows the effect as the sum of its updates.
  DiResult setParameters(const DiEffect& effect, uint32_t which) override {
    const DiResult r = script_.next(FakeOp::SetEffectParameters);
    if (DiFailed(r)) return r;
    FakeEffectRecord& rec = record();
    if (which & kDiepDirection) {
      // The coordinate system belongs to the direction, so both are replaced together. The old
      // system bit is cleared first: a polar effect updated as Cartesian ends up with only the
      // Cartesian bit, and its other flags survive.
      rec.effect.flags = (rec.effect.flags & ~(kDiEffCartesian | kDiEffPolar)) |
                         (effect.flags & (kDiEffCartesian | kDiEffPolar));
      rec.effect.direction = effect.direction;
    }
    if (which & kDiepTypeSpecificParams) {
      rec.effect.constantMagnitude = effect.constantMagnitude;
      rec.effect.periodic = effect.periodic;
    }
    if (which & kDiepDuration) rec.effect.duration = effect.duration;
    if (which & kDiepGain) rec.effect.gain = effect.gain;
    if (which & kDiepEnvelope) {
      rec.effect.hasEnvelope = effect.hasEnvelope;
      rec.effect.envelope = effect.envelope;
    }
    rec.lastWhich = which;
    ++rec.setCount;
    // An update can start the effect too. It counts as a start of one iteration, but does not use
    // up a failure queued for StartEffect.
    if (which & kDiepStart) {
      ++rec.startCount;
      rec.lastIterations = 1;
    }
    return kDiOk;
  }

  DiResult start(uint32_t iterations) override {
    const DiResult r = script_.next(FakeOp::StartEffect);
    if (DiFailed(r)) return r;
    ++record().startCount;
    record().lastIterations = iterations;
    return kDiOk;
  }

  // Leaves no trace in the record and cannot be made to fail.
  DiResult stop() override { return kDiOk; }

 private:
  FakeEffectRecord& record() { return script_.effects[index_]; }

  FakeDeviceScript& script_;
  size_t index_;
};

// A thin layer over the script, which it holds by reference and which must outlive it. What the
// device changes is visible to the test at once, and what the test changes is seen by the next
// call.
class FakeDevice : public DiDevice {
 public:
  explicit FakeDevice(FakeDeviceScript& script) : script_(script) {
    script_.open = true;
    ++script_.createCount;
    script_.acquired = false;
  }
  ~FakeDevice() override {
    script_.open = false;
    script_.acquired = false;
    ++script_.releaseCount;
  }

  DiResult setDataFormat(DiDataFormat format) override {
    const DiResult r = script_.next(FakeOp::SetDataFormat);
    if (DiFailed(r)) return r;
    // The format is fixed while the device is acquired. The queue was consulted first, so a queued
    // failure is spent even when this check would have refused the call.
    if (script_.acquired) return kDiErrAcquired;
    script_.format = format;
    script_.formatSet = true;
    return kDiOk;
  }
  DiResult setCooperativeLevel(void* window, uint32_t flags) override {
    const DiResult r = script_.next(FakeOp::SetCooperativeLevel);
    if (DiFailed(r)) return r;
    script_.window = window;
    script_.cooperativeFlags = flags;
    return kDiOk;
  }
  DiResult getCapabilities(DiDeviceCaps& caps) override {
    const DiResult r = script_.next(FakeOp::GetCapabilities);
    if (DiFailed(r)) return r;
    caps = script_.caps;
    return kDiOk;
  }
  DiResult acquire() override {
    const DiResult r = script_.next(FakeOp::Acquire);
    if (DiFailed(r)) return r;
    // Acquiring needs a data format. Once past this check a repeated acquire is counted too,
    // though it answers kSFalse.
    if (!script_.formatSet) return kDiErrInvalidParam;
    ++script_.acquireCount;
    if (script_.acquired) return kSFalse;
    script_.acquired = true;
    return kDiOk;
  }
  DiResult unacquire() override {
    const DiResult r = script_.next(FakeOp::Unacquire);
    if (DiFailed(r)) return r;
    const bool was = script_.acquired;
    script_.acquired = false;
    // The device ends up unacquired either way; the result tells whether it was acquired before.
    return was ? kDiOk : kDiNotAttached;
  }
  DiResult poll() override {
    const DiResult r = script_.next(FakeOp::Poll);
    // Counted before the failure check, so failed polls are included.
    ++script_.pollCount;
    if (DiFailed(r)) return r;
    if (!script_.acquired) return kDiErrNotAcquired;
    return (script_.caps.flags & kDidcPolledDataFormat) ? kDiOk : kDiNotAttached;
  }
  DiResult getKeyboardState(DiKeyboardState& keys) override {
    const DiResult r = readCheck(DiDataFormat::Keyboard);
    if (DiFailed(r)) return r;
    keys = script_.keys;
    return kDiOk;
  }
  DiResult getMouseState(DiMouseState& mouse) override {
    const DiResult r = readCheck(DiDataFormat::Mouse);
    if (DiFailed(r)) return r;
    mouse = script_.mouse;
    // Movement is relative, so reading uses it up: an x of 5 is reported once and then reads 0
    // until the test sets it again. The other mouse fields stay.
    script_.mouse.x = script_.mouse.y = script_.mouse.z = 0;
    return kDiOk;
  }
  DiResult getJoyState(DiJoyState& joy) override {
    const DiResult r = readCheck(DiDataFormat::Joystick);
    if (DiFailed(r)) return r;
    // This order must match the indices of rawAxes and ranges, which setProperty() derives from
    // the object's offset.
    int32_t* fields[8] = {&joy.x,  &joy.y,  &joy.z,         &joy.rx,
                          &joy.ry, &joy.rz, &joy.slider[0], &joy.slider[1]};
    for (size_t i = 0; i < 8; ++i) *fields[i] = DiScaleAxis(script_.rawAxes[i], script_.ranges[i]);
    joy.pov = script_.pov;
    joy.buttons = script_.buttons;
    return kDiOk;
  }
  DiResult enumObjects(std::vector<DiObject>& objects) override {
    const DiResult r = script_.next(FakeOp::EnumObjects);
    if (DiFailed(r)) return r;
    // Appends, so whatever the caller's list already holds is kept.
    objects.insert(objects.end(), script_.objects.begin(), script_.objects.end());
    return kDiOk;
  }
  DiResult setProperty(DiProperty property, uint32_t object, int32_t a, int32_t b) override {
    const DiResult r = script_.next(FakeOp::SetProperty);
    if (DiFailed(r)) return r;
    if (script_.acquired && property != DiProperty::AutoCenter) return kDiErrAcquired;
    // Recorded before the values are checked, so a range or dead zone refused below still appears
    // in the list.
    script_.properties.push_back({property, object, a, b});
    // Objects are named by byte offset and an axis takes four bytes, so offset 8 is field 2. An
    // offset that is not a multiple of 4, lies at or past the first POV, or means the whole device
    // is not an axis, and `field` is not used for it.
    const size_t field = object / 4;
    const bool axis = object != kDiphDevice && object < DijofsPov(0) && object % 4 == 0;
    switch (property) {
      case DiProperty::BufferSize:
        break;
      case DiProperty::Range:
        // The minimum must be below the maximum; equal ends are refused and the old range stays.
        if (!axis || a >= b) return kDiErrInvalidParam;
        script_.ranges[field].min = a;
        script_.ranges[field].max = b;
        break;
      case DiProperty::DeadZone:
        // Both ends, 0 and 10000, are allowed.
        if (!axis || a < 0 || a > 10000) return kDiErrInvalidParam;
        script_.ranges[field].deadZone = a;
        break;
      case DiProperty::AutoCenter:
        if (script_.acquired) return kDiErrAcquired;
        script_.autoCenter = a;
        break;
    }
    return kDiOk;
  }
  DiResult enumEffects(DiEffectType type, bool& found) override {
    const DiResult r = script_.next(FakeOp::EnumEffects);
    if (DiFailed(r)) return r;
    // Anything other than constant force is treated as periodic. An effect the device lacks is not
    // an error here: the call succeeds with `found` false.
    found = type == DiEffectType::ConstantForce ? script_.hasConstantForce : script_.hasPeriodic;
    return kDiOk;
  }
  DiResult createEffect(DiEffectType type, const DiEffect& effect,
                        std::unique_ptr<DiEffectObject>& out) override {
    const DiResult r = script_.next(FakeOp::CreateEffect);
    if (DiFailed(r)) return r;
    const bool offered =
        type == DiEffectType::ConstantForce ? script_.hasConstantForce : script_.hasPeriodic;
    if (!offered) return kDiErrUnsupported;
    // The record goes in first, so the new effect's index is the last one. On the failures above,
    // `out` is left untouched.
    script_.effects.push_back({type, effect});
    out = std::make_unique<FakeEffect>(script_, script_.effects.size() - 1);
    return kDiOk;
  }
  DiResult getForceFeedbackState(uint32_t& state) override {
    const DiResult r = script_.next(FakeOp::GetForceFeedbackState);
    if (DiFailed(r)) return r;
    // Unlike enumerating or creating effects, this needs the device to be acquired.
    if (!script_.acquired) return kDiErrNotExclusiveAcquired;
    state = script_.ffState;
    return kDiOk;
  }

 private:
  // Shared by the three state reads, which therefore draw on one GetState queue. The format is
  // checked before acquisition: a keyboard read on an unacquired mouse-format device reports the
  // wrong format, not the missing acquisition.
  DiResult readCheck(DiDataFormat wanted) {
    const DiResult r = script_.next(FakeOp::GetState);
    if (DiFailed(r)) return r;
    if (!script_.formatSet || script_.format != wanted) return kDiErrInvalidParam;
    if (!script_.acquired) return kDiErrNotAcquired;
    return kDiOk;
  }

  FakeDeviceScript& script_;
};

}  // namespace

// Results queue up per operation in call order. Two of A followed by one of B make the next three
// calls return A, A, B, after which the operation works again. A count of zero or less adds
// nothing.
void FakeDeviceScript::failNext(FakeOp op, DiResult result, int times) {
  for (int i = 0; i < times; ++i) failures[static_cast<size_t>(op)].push_back(result);
}

// Each call uses up one queued result; an empty queue means success.
DiResult FakeDeviceScript::next(FakeOp op) {
  auto& queue = failures[static_cast<size_t>(op)];
  if (queue.empty()) return kDiOk;
  const DiResult r = queue.front();
  queue.pop_front();
  return r;
}

// The pointers lead to the script's own records, not to copies.
std::vector<FakeEffectRecord*> FakeDeviceScript::liveEffects() {
  std::vector<FakeEffectRecord*> live;
  for (FakeEffectRecord& e : effects) {
    if (!e.released) live.push_back(&e);
  }
  return live;
}

FakeDiSystem::Joystick& FakeDiSystem::addJoystick(uint8_t id, uint32_t buttons) {
  Joystick& j = joysticks.emplace_back();
  // Every byte of the GUID is the id, so ids must differ: findJoystick() returns the first match.
  j.guid.bytes.fill(id);
  j.script.caps.flags = kDidcAttached;
  j.script.caps.axes = 2;
  j.script.caps.buttons = buttons;
  j.script.objects = {{DiObjectType::XAxis, kDijofsX}, {DiObjectType::YAxis, kDijofsY}};
  // The capabilities report the full button count, but at most 32 get an object. With 40 buttons
  // the list holds 34 entries: two axes and 32 buttons.
  for (uint32_t b = 0; b < buttons && b < 32; ++b)
    j.script.objects.push_back({DiObjectType::Button, DijofsButton(b)});
  return j;
}

FakeDiSystem::Joystick* FakeDiSystem::findJoystick(const DiGuid& guid) {
  for (Joystick& j : joysticks) {
    if (j.guid == guid) return &j;
  }
  return nullptr;
}

// The GUID matters only for joysticks; keyboard and mouse each have a single script.
DiResult FakeDiSystem::createDevice(DiDeviceKind kind, const DiGuid* guid,
                                    std::unique_ptr<DiDevice>& out) {
  FakeDeviceScript* script = nullptr;
  switch (kind) {
    case DiDeviceKind::Keyboard:
      script = &keyboard;
      break;
    case DiDeviceKind::Mouse:
      script = &mouse;
      break;
    case DiDeviceKind::Joystick: {
      Joystick* j = guid ? findJoystick(*guid) : nullptr;
      // A missing GUID, an unknown one and an unplugged joystick all end here, before the queue is
      // read, so a queued Create failure waits for the next attempt.
      if (!j || !j->attached) return kDiErrDeviceNotReg;
      script = &j->script;
      break;
    }
  }
  const DiResult r = script->next(FakeOp::Create);
  if (DiFailed(r)) return r;
  // A reopened device starts without acquisition, format or axis ranges, so the caller must set
  // them up again. Counters, recorded properties, effects and remaining failures carry over.
  script->acquired = false;
  script->formatSet = false;
  script->ranges = {};
  out = std::make_unique<FakeDevice>(*script);
  return kDiOk;
}

DiResult FakeDiSystem::getDeviceStatus(const DiGuid& guid) {
  const Joystick* j = findJoystick(guid);
  // Unknown and unplugged joysticks get the same answer.
  return j && j->attached ? kDiOk : kDiNotAttached;
}

DiResult FakeDiSystem::enumGameControllers(std::vector<DiGuid>& guids) {
  // Any queued result ends the call with no GUIDs added, whatever its value. Otherwise attached
  // joysticks are appended to the caller's list.
  if (!enumFailures.empty()) {
    const DiResult r = enumFailures.front();
    enumFailures.pop_front();
    return r;
  }
  for (const Joystick& j : joysticks) {
    if (j.attached) guids.push_back(j.guid);
  }
  return kDiOk;
}

}  // namespace platform
