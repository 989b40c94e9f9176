/*
 * Keeps the state of a 3D device and checks calls before anything is drawn. States, transforms,
 * lights, textures, buffers and vertex shaders are stored here, and the draw calls gather them
 * into a DrawBatch for renderBatch. A call typically passes through gate, which logs it and asks
 * refusal(), then validates its arguments and only then changes state, so a call refused by those
 * checks leaves the device state alone. Buffers live in buffers_ and move to a ring of released
 * records when their last reference goes; stream_ and indices_ are plain pointers to them.
 */
#include "platform/device_3d.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string MatrixText(const Matrix& m) {
  std::string s = "[";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) s += FormatLine(r + c == 0 ? "%g" : " %g", m.m[r][c]);
  }
  return s + "]";
}

std::string ColourText(const ColourValue& c) { return FormatLine("(%g %g %g %g)", c.r, c.g, c.b, c.a); }

bool StateIndexFits(uint32_t stage, uint32_t type) {
  return stage < kStageStateStages && type < tss::kCount;
}

bool ColourOpSupported(uint32_t op) {
  switch (op) {
    case kTopDisable:
    case kTopSelectArg1:
    case kTopSelectArg2:
    case kTopModulate:
    case kTopModulate2x:
    case kTopAdd:
    case kTopDotProduct3:
      return true;
    default:
      return false;
  }
}

// The whole value is compared, so an argument with higher modifier bits set falls outside the
// range and is refused.
bool ArgSupported(uint32_t arg) { return arg <= kTaTFactor; }

// Joins an interface to the BufferRecord that holds the bytes and the reference count, so vertex
// and index buffers share one implementation. After the last release the record stays in the
// device's ring for a while; during that time addRef and release return 0, and lock, unlock and
// getDesc return kErrInvalidCall.
template <class Interface, class Desc>
class BufferObject final : public Interface, public BufferRecord {
 public:
  uint32_t addRef() override { return released ? 0 : ++refs_; }
  uint32_t release() override { return drop(); }
  DisplayResult lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override {
    return lockBytes(offset, size, data, flags);
  }
  DisplayResult unlock() override { return unlockBytes(); }
  DisplayResult getDesc(Desc* desc) override {
    if (released) return kErrInvalidCall;
    desc->length = length;
    desc->usage = usage;
    desc->pool = pool;
    if constexpr (std::is_same_v<Desc, VertexBufferDesc>) {
      desc->fvf = format;
    } else {
      desc->format = format;
    }
    return kDisplayOk;
  }
  void attach(Device3D* owner) { owner_ = owner; }
};

using VertexBufferObject = BufferObject<DisplayVertexBuffer, VertexBufferDesc>;
using IndexBufferObject = BufferObject<DisplayIndexBuffer, IndexBufferDesc>;

}  // namespace

// Formats into a fixed buffer, so one call yields at most 511 characters and longer text is cut.
// setLight and setMaterial join several pieces, and the limit applies to the separate pieces.
std::string FormatLine(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Copies the bits instead of converting the number: 1.0f gives 0x3F800000. The fog end render
// state is stored this way.
uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Uses row-vector order: a is applied first, then b, which is why processVertices multiplies
// world, view and projection from left to right.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

// Walks the FVF bits in the fixed order position, normal, diffuse, specular, texture sets and
// gives a part that is present the next free offset. A pre-transformed position with diffuse and
// one texture set puts diffuse at 16 and the texture set at 20, for a size of 28. On false the
// offsets haven't been worked out, so the layout must not be used.
bool DescribeFvf(uint32_t fvf, VertexLayout* layout) {
  *layout = VertexLayout{};
  layout->fvf = fvf;
  constexpr uint32_t kKnown = fvf::kXyz | fvf::kXyzRhw | fvf::kNormal | fvf::kDiffuse |
                              fvf::kSpecular | (0xFu << fvf::kTexCountShift);
  const uint32_t position = fvf & (fvf::kXyz | fvf::kXyzRhw);
  const uint32_t sets = (fvf >> fvf::kTexCountShift) & 0xF;
  // Exactly one position kind must be set; neither or both fails. Unknown bits are refused because
  // the offsets below take no account of them.
  if ((fvf & ~kKnown) != 0 || (position != fvf::kXyz && position != fvf::kXyzRhw) || sets > 2) {
    return false;
  }
  // A pre-transformed vertex has no normal to light.
  if (position == fvf::kXyzRhw && (fvf & fvf::kNormal) != 0) return false;
  uint32_t at = 0;
  layout->position = 0;
  layout->pretransformed = position == fvf::kXyzRhw;
  at += layout->pretransformed ? 16 : 12;
  if (fvf & fvf::kNormal) {
    layout->normal = static_cast<int32_t>(at);
    at += 12;
  }
  if (fvf & fvf::kDiffuse) {
    layout->diffuse = static_cast<int32_t>(at);
    at += 4;
  }
  if (fvf & fvf::kSpecular) {
    layout->specular = static_cast<int32_t>(at);
    at += 4;
  }
  layout->texSets = sets;
  for (uint32_t i = 0; i < sets; ++i) {
    layout->tex[i] = static_cast<int32_t>(at);
    at += 8;
  }
  layout->size = at;
  return true;
}

// Also gives the index count for indexed draws. Zero means no primitives or an unknown type, and
// the draw calls reject it; testing the count first keeps an empty strip from yielding 1 or 2. The
// 64-bit result keeps 3 * n from wrapping. A strip of 4 triangles needs 6 vertices.
uint64_t VerticesOf(uint32_t type, uint32_t count) {
  if (count == 0) return 0;
  const uint64_t n = count;
  switch (type) {
    case kPointList: return n;
    case kLineList: return 2 * n;
    case kLineStrip: return n + 1;
    case kTriangleList: return 3 * n;
    case kTriangleStrip:
    case kTriangleFan: return n + 2;
    default: return 0;
  }
}

void DefaultPipelineState(PipelineState& s, bool depthBuffer, bool softwareProcessing) {
  std::fill(std::begin(s.renderStates), std::end(s.renderStates), 0u);
  std::memset(s.shaderConstants, 0, sizeof s.shaderConstants);
  uint32_t* r = s.renderStates;
  r[rs::kZEnable] = depthBuffer ? 1 : 0;
  r[rs::kFillMode] = kFillSolid;
  r[rs::kShadeMode] = kShadeGouraud;
  r[rs::kZWriteEnable] = 1;
  r[rs::kSrcBlend] = blend::kOne;
  r[rs::kDestBlend] = blend::kZero;
  r[rs::kCullMode] = kCullCcw;
  r[rs::kZFunc] = kCmpLessEqual;
  r[rs::kAlphaFunc] = kCmpAlways;
  r[rs::kFogEnd] = FloatBits(1.0f);
  r[rs::kStencilFail] = r[rs::kStencilZFail] = r[rs::kStencilPass] = kStencilKeep;
  r[rs::kStencilFunc] = kCmpAlways;
  r[rs::kStencilMask] = r[rs::kStencilWriteMask] = 0xFFFFFFFF;
  r[rs::kTextureFactor] = 0xFFFFFFFF;
  r[rs::kLighting] = 1;
  r[rs::kColorVertex] = 1;
  r[rs::kDiffuseMaterialSource] = kSourceColor1;
  r[rs::kSpecularMaterialSource] = kSourceColor2;
  r[rs::kAmbientMaterialSource] = kSourceMaterial;
  r[rs::kSoftwareVertexProcessing] = softwareProcessing ? 1 : 0;
  r[rs::kMultisampleAntialias] = 1;
  r[rs::kBlendOp] = kBlendOpAdd;
  for (uint32_t stage = 0; stage < kStageStateStages; ++stage) {
    uint32_t* t = s.stageStates[stage];
    std::fill(t, t + tss::kCount, 0u);
    // Only stage 0 starts active: it modulates colour and takes alpha from its first argument.
    // With these defaults validateDevice stops at stage 1.
    t[tss::kColorOp] = stage == 0 ? kTopModulate : kTopDisable;
    t[tss::kColorArg1] = kTaTexture;
    t[tss::kColorArg2] = kTaCurrent;
    t[tss::kAlphaOp] = stage == 0 ? kTopSelectArg1 : kTopDisable;
    t[tss::kAlphaArg1] = kTaTexture;
    t[tss::kAlphaArg2] = kTaCurrent;
    t[tss::kTexCoordIndex] = stage;
    t[tss::kMagFilter] = kFilterPoint;
    t[tss::kMinFilter] = kFilterPoint;
    t[tss::kMipFilter] = kFilterNone;
  }
  s.world = s.view = s.projection = Matrix{};
  s.material = Material{};
  for (uint32_t i = 0; i < kMaxLights; ++i) {
    // An enabled light that was never set is the original device's
    // default: white, shining along +z.
    s.lights[i] = Light{};
    s.lights[i].diffuse = {1, 1, 1, 0};
    s.lights[i].direction = {0, 0, 1};
    s.lightEnabled[i] = false;
  }
}

// --- Buffers -----------------------------------------------------------------

DisplayResult BufferRecord::lockBytes(uint32_t offset, uint32_t size, uint8_t** data,
                                      uint32_t flags) {
  if (data == nullptr) return kErrInvalidCall;
  *data = nullptr;
  if (owner_ != nullptr && owner_->logging()) {
    owner_->logLine(FormatLine("Lock(%s %u, %u, %u, 0x%X)", isIndex ? "ib" : "vb", serial, offset,
                           size, flags));
  }
  if (released || locked) return kErrInvalidCall;
  if (lost) return kErrDeviceLost;
  if (owner_ != nullptr) {
    const DisplayResult refused = owner_->refusal("Lock");
    if (refused != kDisplayOk) return refused;
  }
  // Size 0 means from offset to the end: with length 100, offset 40 locks 60 bytes, while offset
  // 100 or more leaves 0 and is refused on the next line.
  if (size == 0) size = offset <= length ? length - offset : 0;
  // The sum is taken in 64 bits; in 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10
  // and pass.
  if (uint64_t{offset} + size > length || size == 0) return kErrInvalidCall;
  locked = true;
  lockOffset = offset;
  lockSize = size;
  *data = bytes.data() + offset;
  return kDisplayOk;
}

DisplayResult BufferRecord::unlockBytes() {
  if (owner_ != nullptr && owner_->logging()) {
    owner_->logLine(FormatLine("Unlock(%s %u)", isIndex ? "ib" : "vb", serial));
  }
  if (released || !locked) return kErrInvalidCall;
  locked = false;
  // Goes up on a successful unlock whether or not bytes were written.
  ++revision;
  return kDisplayOk;
}

// Returns the references left. At zero bufferGone takes over and moves this record into the ring;
// the count is held in a local, so no member is read after that call.
uint32_t BufferRecord::drop() {
  if (released) return 0;
  const uint32_t left = --refs_;
  if (left == 0) owner_->bufferGone(this);
  return left;
}

// Runs when a buffer's last reference is dropped. The record is marked released and its bytes are
// freed, and both bindings are cleared because stream_ and indices_ hold no reference of their
// own.
void Device3D::bufferGone(BufferRecord* buffer) {
  if (logging()) logLine(FormatLine("Release(%s %u)", buffer->isIndex ? "ib" : "vb", buffer->serial));
  dropDeviceCopy(*buffer);
  buffer->released = true;
  buffer->locked = false;
  buffer->bytes.clear();
  buffer->bytes.shrink_to_fit();
  if (stream_ == buffer) stream_ = nullptr;
  if (indices_ == buffer) indices_ = nullptr;
  // Out of the held list (the last one takes its place) into the ring of
  // released records, which frees the oldest when full. The caller runs
  // inside `buffer`, which the ring keeps for now.
  const size_t slot = buffer->slot;
  if (slot >= buffers_.size() || buffers_[slot].get() != buffer) return;
  // Taken out before the slot is overwritten: assigning over it directly would destroy the buffer
  // whose release is still running. With buffers A, B and C, releasing A moves C to slot 0 and
  // changes its slot from 2 to 0.
  std::unique_ptr<BufferRecord> record = std::move(buffers_[slot]);
  if (slot + 1 != buffers_.size()) {
    buffers_[slot] = std::move(buffers_.back());
    buffers_[slot]->slot = slot;
  }
  buffers_.pop_back();
  if (released_.size() < kReleasedBufferRecords) {
    released_.push_back(std::move(record));
  } else {
    released_[releasedNext_] = std::move(record);
    releasedNext_ = (releasedNext_ + 1) % kReleasedBufferRecords;
  }
}

Device3D::~Device3D() { releaseAll3D(); }

// Gives back the texture references held by the stages and destroys the buffer records, live and
// released. The slots and lists end empty, so the destructor can run it again after an earlier
// call. A buffer pointer kept elsewhere dangles afterwards.
void Device3D::releaseAll3D() {
  for (DisplayTexture*& t : state_.textures) {
    if (t != nullptr) t->release();
    t = nullptr;
  }
  // Buffers still held by their makers outlive no use of the device; the
  // records go with it.
  stream_ = indices_ = nullptr;
  buffers_.clear();
  released_.clear();
  releasedNext_ = 0;
}

void Device3D::init3D(uint32_t targetWidth, uint32_t targetHeight, bool depthBuffer,
                      bool softwareProcessing) {
  // Both flags are stored before the reset because resetState3D reads them; later resets reuse the
  // same choices.
  depthBuffer_ = depthBuffer;
  softwareProcessing_ = softwareProcessing;
  resetState3D(targetWidth, targetHeight);
}

void Device3D::resetState3D(uint32_t targetWidth, uint32_t targetHeight) {
  for (DisplayTexture*& t : state_.textures) {
    if (t != nullptr) t->release();
  }
  DefaultPipelineState(state_, depthBuffer_, softwareProcessing_);
  stream_ = indices_ = nullptr;
  streamStride_ = baseVertex_ = 0;
  // Zero is neither a created shader's handle nor a complete FVF code, so draws return
  // kErrInvalidCall until setVertexShader succeeds.
  shader_ = 0;
  clip_ = ClipStatus{};
  targetWidth_ = targetWidth;
  targetHeight_ = targetHeight;
  viewport_ = Viewport{0, 0, targetWidth, targetHeight, 0, 1};
  viewportChanged();
}

// Marks the device lost and empties the live default-pool buffers, while buffers in other pools
// keep their bytes. The records stay listed, so their holders can still release them; locking one
// gives kErrDeviceLost. Clearing the locked flag means an unlock after the loss is refused.
void Device3D::loseDefaultPool() {
  lost_ = true;
  for (auto& b : buffers_) {
    if (!b->released && b->pool == kPoolDefault && !b->lost) {
      dropDeviceCopy(*b);
      b->lost = true;
      b->locked = false;
      b->bytes.clear();
    }
  }
}

// Lost buffers count too, until their holders release them.
bool Device3D::holdsDefaultPool() const {
  return std::any_of(buffers_.begin(), buffers_.end(), [](const auto& b) {
    return !b->released && b->pool == kPoolDefault;
  });
}

// Logs before asking refusal, so a refused call still appears in the log. Callers with arguments
// to print build the text only when logging() is true, which spares the formatting otherwise. A
// result other than kDisplayOk must be returned at once, before any state changes.
DisplayResult Device3D::gate(const char* call, const std::string& line) {
  if (logging()) logLine(line);
  return refusal(call);
}

// --- State -------------------------------------------------------------------

DisplayResult Device3D::setViewport(const Viewport& v) {
  if (const DisplayResult r = gate("SetViewport", logging() ? FormatLine("SetViewport(%u, %u, %u, %u, %g, %g)", v.x, v.y, v.width, v.height, v.minZ, v.maxZ) : std::string());
      r != kDisplayOk) {
    return r;
  }
  // Inside the target, with a depth range inside 0..1 (NaN fails too).
  if (v.width == 0 || v.height == 0 || uint64_t{v.x} + v.width > targetWidth_ ||
      uint64_t{v.y} + v.height > targetHeight_ || !(v.minZ >= 0 && v.minZ <= 1) ||
      !(v.maxZ >= 0 && v.maxZ <= 1)) {
    // In a 640-wide target, x 1 with width 640 ends at 641 and is refused. No order between minZ
    // and maxZ is required.
    return kErrInvalidCall;
  }
  viewport_ = v;
  viewportChanged();
  return kDisplayOk;
}

DisplayResult Device3D::getViewport(Viewport* v) {
  *v = viewport_;
  return kDisplayOk;
}

DisplayResult Device3D::setRenderState(uint32_t state, uint32_t value) {
  if (const DisplayResult r =
          gate("SetRenderState", logging() ? FormatLine("SetRenderState(%u, %u)", state, value) : "");
      r != kDisplayOk) {
    return r;
  }
  if (state >= rs::kCount) return kErrInvalidCall;
  state_.renderStates[state] = value;
  return kDisplayOk;
}

DisplayResult Device3D::setTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  if (const DisplayResult r = gate("SetTextureStageState",
                                   logging() ? FormatLine("SetTextureStageState(%u, %u, %u)", stage,
                                                      type, value)
                                             : "");
      r != kDisplayOk) {
    return r;
  }
  if (!StateIndexFits(stage, type)) return kErrInvalidCall;
  state_.stageStates[stage][type] = value;
  return kDisplayOk;
}

DisplayResult Device3D::setTransform(uint32_t kind, const Matrix& matrix) {
  if (const DisplayResult r = gate("SetTransform", logging() ? FormatLine("SetTransform(%u, ", kind) +
                                                                   MatrixText(matrix) + ")"
                                                             : "");
      r != kDisplayOk) {
    return r;
  }
  switch (kind) {
    case kTransformWorld: state_.world = matrix; return kDisplayOk;
    case kTransformView: state_.view = matrix; return kDisplayOk;
    case kTransformProjection: state_.projection = matrix; return kDisplayOk;
    default: return kErrInvalidCall;
  }
}

DisplayResult Device3D::getTransform(uint32_t kind, Matrix* matrix) {
  if (const DisplayResult r = gate("GetTransform", logging() ? FormatLine("GetTransform(%u)", kind) : "");
      r != kDisplayOk) {
    return r;
  }
  if (matrix == nullptr) return kErrInvalidCall;
  switch (kind) {
    case kTransformWorld: *matrix = state_.world; return kDisplayOk;
    case kTransformView: *matrix = state_.view; return kDisplayOk;
    case kTransformProjection: *matrix = state_.projection; return kDisplayOk;
    default: return kErrInvalidCall;
  }
}

DisplayResult Device3D::setMaterial(const Material& m) {
  if (const DisplayResult r =
          gate("SetMaterial", logging() ? "SetMaterial(d " + ColourText(m.diffuse) + " a " +
                                              ColourText(m.ambient) + " s " +
                                              ColourText(m.specular) + " e " +
                                              ColourText(m.emissive) + FormatLine(" p %g)", m.power)
                                        : "");
      r != kDisplayOk) {
    return r;
  }
  state_.material = m;
  return kDisplayOk;
}

DisplayResult Device3D::setLight(uint32_t index, const Light& l) {
  if (const DisplayResult r = gate(
          "SetLight",
          logging() ? FormatLine("SetLight(%u, type %u, d ", index, l.type) + ColourText(l.diffuse) +
                          " s " + ColourText(l.specular) + " a " + ColourText(l.ambient) +
                          FormatLine(" pos (%g %g %g) dir (%g %g %g) range %g falloff %g att %g %g %g "
                                 "theta %g phi %g)",
                                 l.position.x, l.position.y, l.position.z, l.direction.x,
                                 l.direction.y, l.direction.z, l.range, l.falloff, l.attenuation0,
                                 l.attenuation1, l.attenuation2, l.theta, l.phi)
                    : "");
      r != kDisplayOk) {
    return r;
  }
  if (index >= kMaxLights || l.type < kLightPoint || l.type > kLightDirectional) {
    return kErrInvalidCall;
  }
  // The original device refuses a positional light without a usable range.
  if (l.type != kLightDirectional && !(l.range >= 0)) return kErrInvalidCall;
  // A positional light with range 0 gets this far, while a negative or NaN range was refused.
  // Storing a light doesn't switch it on; lightEnable does that.
  state_.lights[index] = l;
  return kDisplayOk;
}

DisplayResult Device3D::lightEnable(uint32_t index, bool enable) {
  if (const DisplayResult r =
          gate("LightEnable", logging() ? FormatLine("LightEnable(%u, %d)", index, enable ? 1 : 0) : "");
      r != kDisplayOk) {
    return r;
  }
  if (index >= kMaxLights) return kErrInvalidCall;
  // A light may be enabled before setLight is called for it; it then has the defaults from
  // DefaultPipelineState.
  state_.lightEnabled[index] = enable;
  return kDisplayOk;
}

DisplayResult Device3D::setTexture(uint32_t stage, DisplayTexture* texture) {
  if (const DisplayResult r = gate("SetTexture", logging() ? FormatLine("SetTexture(%u, %s)", stage,
                                                                    texture ? "texture" : "null")
                                                           : "");
      r != kDisplayOk) {
    return r;
  }
  if (stage >= kMaxTextureStages) return kErrInvalidCall;
  // The new reference is taken before the old one goes: if the same texture is set again and the
  // stage held its last reference, releasing first would destroy it.
  if (texture != nullptr) texture->addRef();
  if (state_.textures[stage] != nullptr) state_.textures[stage]->release();
  state_.textures[stage] = texture;
  return kDisplayOk;
}

DisplayResult Device3D::validateDevice(uint32_t* passes) {
  if (const DisplayResult r = gate("ValidateDevice", "ValidateDevice"); r != kDisplayOk) return r;
  if (passes == nullptr) return kErrInvalidCall;
  *passes = 0;
  if (lost_) return kErrDeviceLost;
  // Stages are checked in order up to the first whose colour operation is kTopDisable, so settings
  // in later stages aren't examined. Colour comes before alpha, and the first unsupported item
  // decides the error.
  for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
    const uint32_t* t = state_.stageStates[stage];
    if (!ColourOpSupported(t[tss::kColorOp])) return kErrUnsupportedColorOperation;
    if (t[tss::kColorOp] == kTopDisable) break;
    if (!ArgSupported(t[tss::kColorArg1]) || !ArgSupported(t[tss::kColorArg2])) {
      return kErrUnsupportedColorArg;
    }
    if (!ColourOpSupported(t[tss::kAlphaOp])) return kErrUnsupportedAlphaOperation;
    if (!ArgSupported(t[tss::kAlphaArg1]) || !ArgSupported(t[tss::kAlphaArg2])) {
      return kErrUnsupportedAlphaArg;
    }
  }
  *passes = 1;
  return kDisplayOk;
}

// --- Buffers and bindings ----------------------------------------------------

template <class Interface, class Desc>
DisplayResult Device3D::makeBuffer(bool isIndex, uint32_t length, uint32_t usage, uint32_t format,
                                   uint32_t pool, Interface** out) {
  using Object = BufferObject<Interface, Desc>;
  constexpr uint32_t kUsages = kUsageWriteOnly | kUsageSoftwareProcessing | kUsageDynamic;
  // 64 MB is far beyond any buffer the back end makes.
  if (length == 0 || length > (64u << 20) || (usage & ~kUsages) != 0 ||
      (pool != kPoolDefault && pool != kPoolManaged && pool != kPoolSystemMem) ||
      ((usage & kUsageDynamic) != 0 && pool == kPoolManaged)) {
    return kErrInvalidCall;
  }
  if (lost_ && pool == kPoolDefault) return kErrDeviceLost;
  auto object = std::make_unique<Object>();
  object->attach(this);
  // A serial is used up only after the checks, so the number the create calls put in their log
  // line is right when a buffer is made and comes up again when creation fails.
  object->serial = nextSerial_++;
  object->isIndex = isIndex;
  object->length = length;
  object->usage = usage;
  object->pool = pool;
  object->format = format;
  object->bytes.assign(length, 0);
  *out = object.get();
  // The slot must equal the index that push_back is about to fill, since bufferGone finds the
  // record by it. The vector holds pointers, so the object's address, already given to the caller,
  // doesn't change when the vector grows.
  object->slot = buffers_.size();
  buffers_.push_back(std::move(object));
  return kDisplayOk;
}

DisplayResult Device3D::createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf,
                                           uint32_t pool, DisplayVertexBuffer** buffer) {
  if (buffer == nullptr) return kErrInvalidCall;
  *buffer = nullptr;
  if (const DisplayResult r =
          gate("CreateVertexBuffer",
               logging() ? FormatLine("CreateVertexBuffer(%u, 0x%X, 0x%X, %u) -> vb %u", length, usage,
                                  fvf, pool, nextSerial_)
                         : "");
      r != kDisplayOk) {
    return r;
  }
  return makeBuffer<DisplayVertexBuffer, VertexBufferDesc>(false, length, usage, fvf, pool, buffer);
}

DisplayResult Device3D::createIndexBuffer(uint32_t length, uint32_t usage, DisplayFormat format,
                                          uint32_t pool, DisplayIndexBuffer** buffer) {
  if (buffer == nullptr) return kErrInvalidCall;
  *buffer = nullptr;
  if (const DisplayResult r =
          gate("CreateIndexBuffer",
               logging() ? FormatLine("CreateIndexBuffer(%u, 0x%X, %u, %u) -> ib %u", length, usage,
                                  format, pool, nextSerial_)
                         : "");
      r != kDisplayOk) {
    return r;
  }
  if (format != kFmtIndex16 && format != kFmtIndex32) return kErrInvalidCall;
  return makeBuffer<DisplayIndexBuffer, IndexBufferDesc>(true, length, usage, format, pool,
                                                         buffer);
}

DisplayResult Device3D::setStreamSource(uint32_t stream, DisplayVertexBuffer* buffer,
                                        uint32_t stride) {
  // The cast isn't checked at run time, so the argument must be a buffer made by this class; the
  // owner_ test below then rejects one from another Device3D.
  BufferRecord* record = buffer ? static_cast<VertexBufferObject*>(buffer) : nullptr;
  if (const DisplayResult r = gate("SetStreamSource",
                                   logging() ? FormatLine(record ? "SetStreamSource(%u, vb %u, %u)"
                                                             : "SetStreamSource(%u, null, %u)",
                                                      stream, record ? record->serial : stride,
                                                      stride)
                                             : "");
      r != kDisplayOk) {
    return r;
  }
  if (stream != 0 || (record != nullptr && (record->owner_ != this || record->released)) ||
      stride > 256) {
    return kErrInvalidCall;
  }
  // The binding takes no reference; bufferGone clears it when the buffer goes. The stride is
  // compared with the vertex layout in checkStream at draw time, so shader and stream may be set
  // in either order.
  stream_ = record;
  streamStride_ = record ? stride : 0;
  return kDisplayOk;
}

DisplayResult Device3D::setIndices(DisplayIndexBuffer* buffer, uint32_t baseVertex) {
  BufferRecord* record = buffer ? static_cast<IndexBufferObject*>(buffer) : nullptr;
  if (const DisplayResult r = gate("SetIndices", logging() ? FormatLine(record ? "SetIndices(ib %u, %u)"
                                                                           : "SetIndices(null, %u)",
                                                                    record ? record->serial
                                                                           : baseVertex,
                                                                    baseVertex)
                                                           : "");
      r != kDisplayOk) {
    return r;
  }
  if (record != nullptr && (record->owner_ != this || record->released)) return kErrInvalidCall;
  indices_ = record;
  baseVertex_ = baseVertex;
  return kDisplayOk;
}

DisplayResult Device3D::setVertexShader(uint32_t handle) {
  if (const DisplayResult r =
          gate("SetVertexShader", logging() ? FormatLine("SetVertexShader(0x%X)", handle) : "");
      r != kDisplayOk) {
    return r;
  }
  // Bit 0 tells the two kinds of handle apart: odd values name a created shader, even ones are FVF
  // codes. The layout serves only to test the code and is worked out again at draw time.
  VertexLayout layout;
  if ((handle & 1) != 0 ? shaderRecord(handle) == nullptr : !DescribeFvf(handle, &layout)) {
    return kErrInvalidCall;
  }
  shader_ = handle;
  return kDisplayOk;
}

// Reverses the numbering of createVertexShader: index 2 becomes handle 5, and 5 >> 1 gives 2
// again.
const ShaderRecord* Device3D::shaderRecord(uint32_t handle) const {
  if ((handle & 1) == 0) return nullptr;
  const uint32_t index = handle >> 1;
  return index < shaders_.size() ? shaders_[index].get() : nullptr;
}

// Reads a declaration for stream 0 into register, type and offset entries. Word order sets the
// offsets: 0x40020000 puts 12 bytes for register 0 at offset 0, then 0x40040005 puts 4 bytes for
// register 5 at offset 12, for a stride of 16. The elements may be partly filled when it returns
// false, and a declaration without elements fails.
bool ParseDeclaration(std::span<const uint32_t> words, std::vector<DeclarationElement>* elements,
                      uint32_t* stride) {
  static constexpr uint32_t kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8};
  elements->clear();
  *stride = 0;
  if (words.empty() || words[0] != decl::kStream0) return false;
  uint32_t seen = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const uint32_t w = words[i];
    if (w == decl::kEnd) return !elements->empty();
    const uint32_t type = (w >> 16) & 0xFFF, reg = w & 0xFFFF;
    // The top four bits must be 4. The type bound guards the kSizes lookup, and the seen mask
    // refuses a register declared twice.
    if ((w & 0xF0000000u) != 0x40000000u || type > decl::kShort4 ||
        reg >= vs::kInputRegisters || (seen & (1u << reg)) != 0) {
      return false;
    }
    seen |= 1u << reg;
    elements->push_back({reg, type, *stride});
    *stride += kSizes[type];
  }
  return false;  // no end word
}

DisplayResult Device3D::createVertexShader(std::span<const uint32_t> declaration,
                                           std::span<const uint32_t> function, uint32_t* handle,
                                           uint32_t usage) {
  if (const DisplayResult r = gate("CreateVertexShader",
                                   logging() ? FormatLine("CreateVertexShader(%zu, %zu, 0x%X)",
                                                          declaration.size(), function.size(), usage)
                                             : "");
      r != kDisplayOk) {
    return r;
  }
  if (handle == nullptr || (usage & ~kUsageSoftwareProcessing) != 0) return kErrInvalidCall;
  *handle = 0;
  auto record = std::make_unique<ShaderRecord>();
  if (!ParseDeclaration(declaration, &record->elements, &record->stride)) return kErrInvalidCall;
  // The tokens end at their end word; anything after it in the span is
  // not theirs.
  size_t length = 0;
  std::string error;
  while (length < function.size() && function[length] != vs::kEndToken) ++length;
  // The scan stops on the end token, so length + 1 words include it; reaching the end of the span
  // means there was none.
  if (length == function.size() || !vs::Validate(function.first(length + 1), &record->program, &error)) {
    return kErrInvalidCall;
  }
  uint32_t declared = 0;
  for (const DeclarationElement& e : record->elements) declared |= 1u << e.reg;
  // An input the program reads must be declared. Registers 0 and 5 give the mask 0x21; a program
  // that also reads register 3 leaves bit 0x8 and is refused.
  if ((record->program.inputsRead & ~declared) != 0) return kErrInvalidCall;
  record->usage = usage;
  record->source.assign(declaration.begin(), declaration.end());
  record->source.insert(record->source.end(), function.begin(), function.begin() + length + 1);
  // Equal source words with the same usage return the earlier handle, so creating a shader again
  // doesn't add a record.
  for (const std::unique_ptr<ShaderRecord>& made : shaders_) {
    if (made->usage == usage && made->source == record->source) {
      *handle = made->handle;
      return kDisplayOk;
    }
  }
  record->handle = static_cast<uint32_t>(shaders_.size()) << 1 | 1;
  *handle = record->handle;
  shaders_.push_back(std::move(record));
  return kDisplayOk;
}

DisplayResult Device3D::setVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) {
  if (const DisplayResult r =
          gate("SetVertexShaderConstant",
               logging() ? FormatLine("SetVertexShaderConstant(%u, %u)", reg, count) : "");
      r != kDisplayOk) {
    return r;
  }
  // Comparing count with the registers left avoids a sum: reg 2 plus count 0xFFFFFFFF would wrap
  // to 1 and pass. A count of 0 is accepted and copies nothing.
  if (data == nullptr || reg >= kShaderConstants || count > kShaderConstants - reg) {
    return kErrInvalidCall;
  }
  std::memcpy(state_.shaderConstants[reg], data, size_t{count} * 16);
  return kDisplayOk;
}

// Fills the layout for the current shader. An FVF code fixes the vertex size exactly. With a
// created shader the size is the larger of the two strides, so the equality test in checkStream
// accepts a wider vertex and refuses a narrower one: a 16-byte declaration takes stride 24, but
// stride 12 gives size 16 and fails.
bool Device3D::describeVertex(DrawBatch& batch, uint32_t stride) const {
  if ((shader_ & 1) == 0) return DescribeFvf(shader_, &batch.layout);
  const ShaderRecord* shader = shaderRecord(shader_);
  if (shader == nullptr) return false;
  // A vertex may carry more than the declaration reads.
  batch.layout = VertexLayout{};
  batch.layout.fvf = shader_;
  batch.layout.size = stride >= shader->stride ? stride : shader->stride;
  batch.shader = shader;
  return true;
}

// --- Draws -------------------------------------------------------------------

DisplayResult Device3D::checkStream(DrawBatch& batch, uint64_t vertices) {
  if (stream_ == nullptr || stream_->released || stream_->locked) return kErrInvalidCall;
  if (stream_->lost) return kErrDeviceLost;
  if (streamStride_ != batch.layout.size) return kErrInvalidCall;
  // The argument is the end of the range, start included, not a count. The division drops a
  // partial last vertex: 100 bytes at stride 28 hold 3.
  if (vertices > stream_->length / streamStride_) return kErrInvalidCall;
  batch.stream = stream_;
  batch.stride = streamStride_;
  return kDisplayOk;
}

DisplayResult Device3D::drawPrimitive(uint32_t type, uint32_t startVertex,
                                      uint32_t primitiveCount) {
  if (const DisplayResult r = gate("DrawPrimitive", logging() ? FormatLine("DrawPrimitive(%u, %u, %u)",
                                                                       type, startVertex,
                                                                       primitiveCount)
                                                              : "");
      r != kDisplayOk) {
    return r;
  }
  if (lost_) return kErrDeviceLost;
  DrawBatch batch;
  const uint64_t vertices = VerticesOf(type, primitiveCount);
  // The limit of 0xFFFFF primitives means at most 3 * 1048575 = 3145725 vertices, so the narrowing
  // to 32 bits below loses nothing. describeVertex must come before checkStream, which reads
  // batch.layout.size.
  if (!inScene_ || vertices == 0 || primitiveCount > 0xFFFFF ||
      !describeVertex(batch, streamStride_)) {
    return kErrInvalidCall;
  }
  if (const DisplayResult r = checkStream(batch, uint64_t{startVertex} + vertices);
      r != kDisplayOk) {
    return r;
  }
  batch.type = type;
  batch.primitiveCount = primitiveCount;
  batch.vertexCount = static_cast<uint32_t>(vertices);
  batch.firstVertex = startVertex;
  return renderBatch(batch);
}

DisplayResult Device3D::drawIndexedPrimitive(uint32_t type, uint32_t minIndex,
                                             uint32_t vertexCount, uint32_t startIndex,
                                             uint32_t primitiveCount) {
  if (const DisplayResult r =
          gate("DrawIndexedPrimitive",
               logging() ? FormatLine("DrawIndexedPrimitive(%u, %u, %u, %u, %u)", type, minIndex,
                                  vertexCount, startIndex, primitiveCount)
                         : "");
      r != kDisplayOk) {
    return r;
  }
  if (lost_) return kErrDeviceLost;
  DrawBatch batch;
  const uint64_t indexCount = VerticesOf(type, primitiveCount);
  if (!inScene_ || indexCount == 0 || primitiveCount > 0xFFFFF || vertexCount == 0 ||
      !describeVertex(batch, streamStride_)) {
    return kErrInvalidCall;
  }
  if (indices_ == nullptr || indices_->released || indices_->locked) return kErrInvalidCall;
  if (indices_->lost) return kErrDeviceLost;
  const uint32_t indexBytes = indices_->format == kFmtIndex32 ? 4 : 2;
  if ((uint64_t{startIndex} + indexCount) * indexBytes > indices_->length) return kErrInvalidCall;
  // The range the caller names must lie in the stream, and every index in
  // the range.
  const uint64_t rangeEnd = uint64_t{baseVertex_} + minIndex + vertexCount;
  if (const DisplayResult r = checkStream(batch, rangeEnd); r != kDisplayOk) return r;
  const uint8_t* at = indices_->bytes.data() + uint64_t{startIndex} * indexBytes;
  for (uint64_t i = 0; i < indexCount; ++i, at += indexBytes) {
    // Built byte by byte, low byte first, so neither the buffer's alignment nor the machine's byte
    // order matters.
    uint32_t index = at[0] | uint32_t{at[1]} << 8;
    if (indexBytes == 4) index |= uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
    if (index < minIndex || uint64_t{index} >= uint64_t{minIndex} + vertexCount) {
      return kErrInvalidCall;
    }
  }
  batch.type = type;
  batch.primitiveCount = primitiveCount;
  // For an indexed batch this is the number of indices; vertexRange holds the caller's vertex
  // count.
  batch.vertexCount = static_cast<uint32_t>(indexCount);
  batch.indices = indices_;
  batch.firstIndex = startIndex;
  batch.baseVertex = baseVertex_;
  batch.minIndex = minIndex;
  batch.vertexRange = vertexCount;
  return renderBatch(batch);
}

DisplayResult Device3D::drawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* data,
                                        uint32_t stride) {
  if (const DisplayResult r =
          gate("DrawPrimitiveUP",
               logging() ? FormatLine("DrawPrimitiveUP(%u, %u, %u)", type, primitiveCount, stride) : "");
      r != kDisplayOk) {
    return r;
  }
  if (lost_) return kErrDeviceLost;
  DrawBatch batch;
  const uint64_t vertices = VerticesOf(type, primitiveCount);
  if (!inScene_ || data == nullptr || vertices == 0 || primitiveCount > 0xFFFFF ||
      !describeVertex(batch, stride) || stride != batch.layout.size) {
    return kErrInvalidCall;
  }
  batch.type = type;
  batch.primitiveCount = primitiveCount;
  batch.vertexCount = static_cast<uint32_t>(vertices);
  // The batch points straight at the caller's memory, which isn't copied here, so vertices *
  // stride bytes must stay readable while the batch is rendered.
  batch.userVertices = static_cast<const uint8_t*>(data);
  batch.stride = stride;
  // Stream 0 is unbound by a draw from user memory.
  stream_ = nullptr;
  // The unbinding comes after the checks, so a refused call leaves the stream bound, but before
  // renderBatch, so it holds even if rendering fails.
  streamStride_ = 0;
  return renderBatch(batch);
}

// Transforms positions from the bound stream on the CPU into a pre-transformed destination buffer.
// The source vertices must follow the FVF code in shader_ and not be transformed already. Only
// position and diffuse are written; other parts of a destination vertex keep their bytes. The clip
// flags of the run go to clip_, which getClipStatus returns.
DisplayResult Device3D::processVertices(uint32_t sourceStart, uint32_t destIndex,
                                        uint32_t vertexCount, DisplayVertexBuffer* dest,
                                        uint32_t flags) {
  BufferRecord* out = dest ? static_cast<VertexBufferObject*>(dest) : nullptr;
  if (const DisplayResult r =
          gate("ProcessVertices",
               logging() ? FormatLine("ProcessVertices(%u, %u, %u, vb %u, 0x%X)", sourceStart,
                                  destIndex, vertexCount, out ? out->serial : 0, flags)
                         : "");
      r != kDisplayOk) {
    return r;
  }
  if (lost_) return kErrDeviceLost;
  DrawBatch batch;
  VertexLayout destLayout;
  if (out == nullptr || out->owner_ != this || out->released || out->locked || vertexCount == 0 ||
      !DescribeFvf(shader_, &batch.layout) || batch.layout.pretransformed ||
      !DescribeFvf(out->format, &destLayout) || !destLayout.pretransformed) {
    return kErrInvalidCall;
  }
  if (out->lost) return kErrDeviceLost;
  if (const DisplayResult r = checkStream(batch, uint64_t{sourceStart} + vertexCount);
      r != kDisplayOk) {
    return r;
  }
  if ((uint64_t{destIndex} + vertexCount) * destLayout.size > out->length) return kErrInvalidCall;
  const Matrix all = Multiply(Multiply(state_.world, state_.view), state_.projection);
  const Viewport& v = viewport_;
  // The union starts empty and the intersection full, since one gathers bits with OR and the other
  // with AND. At the end, a nonzero intersection means that all the vertices lie outside the same
  // plane.
  ClipStatus clip{0, 0xFFFFFFFF};
  for (uint32_t i = 0; i < vertexCount; ++i) {
    float p[3];
    std::memcpy(p, stream_->bytes.data() + uint64_t{sourceStart + i} * streamStride_, 12);
    float c[4];
    for (int k = 0; k < 4; ++k) {
      // The point is a row vector with w = 1, so row 3 of the matrix is added as it stands.
      c[k] = p[0] * all.m[0][k] + p[1] * all.m[1][k] + p[2] * all.m[2][k] + all.m[3][k];
    }
    uint32_t flagsOut = 0;
    if (c[0] < -c[3]) flagsOut |= kClipLeft;
    if (c[0] > c[3]) flagsOut |= kClipRight;
    if (c[1] > c[3]) flagsOut |= kClipTop;
    if (c[1] < -c[3]) flagsOut |= kClipBottom;
    // Depth runs from 0 to w, unlike x and y, which run from -w to w.
    if (c[2] < 0) flagsOut |= kClipFront;
    if (c[2] > c[3]) flagsOut |= kClipBack;
    clip.clipUnion |= flagsOut;
    clip.clipIntersection &= flagsOut;
    // A w of 0 yields rhw 0 instead of a division by zero, which puts the vertex at the middle of
    // the viewport.
    const float rhw = c[3] != 0 ? 1.0f / c[3] : 0.0f;
    // Maps clip space to pixels with y turned over: in a 640 by 480 viewport at the origin, x/w =
    // y/w = 0 gives (320, 240), and y/w = 1 gives row 0.
    const float screen[4] = {
        static_cast<float>(v.x) + (1.0f + c[0] * rhw) * static_cast<float>(v.width) * 0.5f,
        static_cast<float>(v.y) + (1.0f - c[1] * rhw) * static_cast<float>(v.height) * 0.5f,
        v.minZ + c[2] * rhw * (v.maxZ - v.minZ), rhw};
    uint8_t* to = out->bytes.data() + uint64_t{destIndex + i} * destLayout.size;
    std::memcpy(to, screen, 16);
    if (destLayout.diffuse >= 0) {
      uint32_t colour = 0xFFFFFFFF;
      if (batch.layout.diffuse >= 0) {
        std::memcpy(&colour,
                    stream_->bytes.data() + uint64_t{sourceStart + i} * streamStride_ +
                        batch.layout.diffuse,
                    4);
      }
      std::memcpy(to + destLayout.diffuse, &colour, 4);
    }
  }
  // The bytes changed without a lock, so the revision is raised here as unlockBytes would do.
  // clip_ is replaced only when the whole run succeeds.
  ++out->revision;
  clip_ = clip;
  return kDisplayOk;
}

DisplayResult Device3D::getClipStatus(ClipStatus* status) {
  if (const DisplayResult r = gate("GetClipStatus", "GetClipStatus"); r != kDisplayOk) return r;
  if (status == nullptr) return kErrInvalidCall;
  *status = clip_;
  return kDisplayOk;
}

}  // namespace platform
