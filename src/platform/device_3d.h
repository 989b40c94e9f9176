#pragma once
// What both display back ends share of the 3D device: the fixed-pipeline
// state with the original device's defaults, vertex and index buffers in
// memory, and the checks every call makes before anything is drawn. A
// back end derives from Device3D, draws the batches it is handed
// (renderBatch) and may log each call (logging/logLine) or refuse chosen
// calls (refusal).
//
// Buffers: the device keeps a record of every buffer it holds. A buffer
// whose last reference goes frees its bytes at once; its record stays a
// while, marked released, so that a lock, a bind or a draw that still
// names it fails instead of reading freed memory: the records of the last
// kReleasedBufferRecords buffers released are kept, older ones freed, so
// that a device making and releasing buffers every frame does not grow. On device loss every default-pool buffer is lost (its
// bytes are gone); a reset is refused while such a buffer is held, as the
// original device refuses it, and resets every state to its default.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/display_device.h"
#include "platform/vertex_shader.h"

namespace platform {

// Where the parts of a flexible-format vertex lie (byte offsets, -1 when
// absent).
struct VertexLayout {
  uint32_t fvf = 0;
  uint32_t size = 0;
  bool pretransformed = false;  // XYZRHW
  int32_t position = -1, normal = -1, diffuse = -1, specular = -1;
  uint32_t texSets = 0;
  int32_t tex[2] = {-1, -1};
};
// False for a format the device does not draw: it needs XYZ or XYZRHW and
// takes NORMAL, DIFFUSE, SPECULAR and up to two 2-D coordinate sets.
bool DescribeFvf(uint32_t fvf, VertexLayout* layout);

// Vertices a draw of `count` primitives of `type` reads; 0 for an unknown
// type or no primitives.
uint64_t VerticesOf(uint32_t type, uint32_t count);

class Device3D;

// The device's record of one buffer.
class BufferRecord {
 public:
  virtual ~BufferRecord() = default;
  uint32_t serial = 0;  // names the buffer in log lines
  bool isIndex = false;
  uint32_t length = 0, usage = 0, pool = 0, format = 0;  // format: fvf or index format
  std::vector<uint8_t> bytes;
  bool locked = false, released = false, lost = false;
  uint32_t lockOffset = 0, lockSize = 0;
  // Bumped by every unlock; a back end compares it with its own copy.
  uint32_t revision = 0;
  uint32_t deviceName = 0;  // the back end's object for it (a GL buffer)
  uint32_t deviceRevision = 0;  // the revision that object holds
  size_t slot = 0;              // its place in the device's list while held

 protected:
  friend class Device3D;
  DisplayResult lockBytes(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags);
  DisplayResult unlockBytes();
  uint32_t drop();
  Device3D* owner_ = nullptr;
  uint32_t refs_ = 1;
};

// The fixed-pipeline state a draw sees.
struct PipelineState {
  uint32_t renderStates[rs::kCount];
  uint32_t stageStates[kStageStateStages][tss::kCount];
  Matrix world, view, projection;
  Material material;
  Light lights[kMaxLights];
  bool lightEnabled[kMaxLights] = {};
  DisplayTexture* textures[kMaxTextureStages] = {};
  float shaderConstants[kShaderConstants][4] = {};
};

// One register of a vertex-shader declaration: where it lies in the vertex.
struct DeclarationElement {
  uint32_t reg = 0, type = 0, offset = 0;
};

// A vertex shader the device made.
struct ShaderRecord {
  uint32_t handle = 0;  // odd
  vs::Program program;
  std::vector<DeclarationElement> elements;
  uint32_t stride = 0;  // bytes of one vertex
  uint32_t usage = 0;
  // What it was made from, so that making the same shader again (every
  // display reset does) gives back this record instead of a new one.
  std::vector<uint32_t> source;
};

// Reads a declaration: stream 0, then registers below 16, each once, of a
// known type, then the end word, all within the span. False for anything
// else.
bool ParseDeclaration(std::span<const uint32_t> declaration,
                      std::vector<DeclarationElement>* elements, uint32_t* stride);

// One checked draw.
struct DrawBatch {
  uint32_t type = 0;
  uint32_t primitiveCount = 0;
  uint32_t vertexCount = 0;  // vertices (or indices) the primitives read
  VertexLayout layout;
  uint32_t stride = 0;
  // Either user memory (UP draws) or the stream buffer from firstVertex.
  const uint8_t* userVertices = nullptr;
  BufferRecord* stream = nullptr;
  uint32_t firstVertex = 0;
  // The vertex shader that draws it; null for the fixed pipeline (then
  // `layout` describes the vertex).
  const ShaderRecord* shader = nullptr;
  // Indexed draws.
  BufferRecord* indices = nullptr;
  uint32_t firstIndex = 0;
  uint32_t baseVertex = 0;
  uint32_t minIndex = 0, vertexRange = 0;
};

class Device3D : public DisplayDevice {
  friend class BufferRecord;

 public:
  ~Device3D() override;

  DisplayResult setViewport(const Viewport& viewport) override;
  DisplayResult getViewport(Viewport* viewport) override;

  DisplayResult setRenderState(uint32_t state, uint32_t value) override;
  DisplayResult setTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
  DisplayResult setTransform(uint32_t kind, const Matrix& matrix) override;
  DisplayResult getTransform(uint32_t kind, Matrix* matrix) override;
  DisplayResult setMaterial(const Material& material) override;
  DisplayResult setLight(uint32_t index, const Light& light) override;
  DisplayResult lightEnable(uint32_t index, bool enable) override;
  DisplayResult setTexture(uint32_t stage, DisplayTexture* texture) override;
  DisplayResult validateDevice(uint32_t* passes) override;
  DisplayResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                   DisplayVertexBuffer** buffer) override;
  DisplayResult createIndexBuffer(uint32_t length, uint32_t usage, DisplayFormat format,
                                  uint32_t pool, DisplayIndexBuffer** buffer) override;
  DisplayResult setStreamSource(uint32_t stream, DisplayVertexBuffer* buffer,
                                uint32_t stride) override;
  DisplayResult setIndices(DisplayIndexBuffer* buffer, uint32_t baseVertex) override;
  DisplayResult setVertexShader(uint32_t handle) override;
  DisplayResult createVertexShader(std::span<const uint32_t> declaration,
                                   std::span<const uint32_t> function, uint32_t* handle,
                                   uint32_t usage) override;
  DisplayResult setVertexShaderConstant(uint32_t reg, const void* data, uint32_t count) override;
  DisplayResult drawPrimitive(uint32_t type, uint32_t startVertex,
                              uint32_t primitiveCount) override;
  DisplayResult drawIndexedPrimitive(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                     uint32_t startIndex, uint32_t primitiveCount) override;
  DisplayResult drawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* data,
                                uint32_t stride) override;
  DisplayResult processVertices(uint32_t sourceStart, uint32_t destIndex, uint32_t vertexCount,
                                DisplayVertexBuffer* dest, uint32_t flags) override;
  DisplayResult getClipStatus(ClipStatus* status) override;

  const PipelineState& pipeline() const { return state_; }
  // The shader a handle names; null for none.
  const ShaderRecord* shaderRecord(uint32_t handle) const;
  // Buffer records the device holds, the released ones it still keeps
  // included.
  size_t bufferRecordCount() const { return buffers_.size() + released_.size(); }
  static constexpr size_t kReleasedBufferRecords = 64;

  // Called by a buffer losing its last reference.
  void bufferGone(BufferRecord* buffer);

 protected:
  // `target` is the render target's size, for viewport checks.
  void init3D(uint32_t targetWidth, uint32_t targetHeight, bool depthBuffer,
              bool softwareProcessing);
  // Gives back the bound textures and forgets every buffer; for a back end
  // whose context goes before the base's destructor runs.
  void releaseAll3D();
  // Back to the defaults after a reset: states, transforms, lights,
  // bindings and the whole-target viewport.
  void resetState3D(uint32_t targetWidth, uint32_t targetHeight);
  // Device loss: every default-pool buffer loses its bytes; calls that
  // need the device fail with kErrDeviceLost until endLoss().
  void loseDefaultPool();
  void endLoss() { lost_ = false; }
  bool lost() const { return lost_; }
  // True while a default-pool buffer still has references: reset refuses.
  bool holdsDefaultPool() const;
  bool inScene() const { return inScene_; }
  void setInScene(bool in) { inScene_ = in; }
  const Viewport& viewport() const { return viewport_; }
  uint32_t targetWidth() const { return targetWidth_; }
  uint32_t targetHeight() const { return targetHeight_; }

  // Draws a checked batch.
  virtual DisplayResult renderBatch(const DrawBatch& batch) = 0;
  // A buffer's bytes went (released or lost): free the back end's copy.
  virtual void dropDeviceCopy(BufferRecord&) {}
  // Applies a viewport the checks accepted.
  virtual void viewportChanged() {}
  // Logging, for the recording device.
  virtual bool logging() const { return false; }
  virtual void logLine(const std::string&) {}
  // kDisplayOk, or the error a refusing device gives for the named call.
  virtual DisplayResult refusal(const char*) { return kDisplayOk; }

 private:
  DisplayResult gate(const char* call, const std::string& line);
  DisplayResult checkStream(DrawBatch& batch, uint64_t vertices);
  // The current vertex format or shader into the batch; false when the
  // current handle draws nothing.
  bool describeVertex(DrawBatch& batch, uint32_t stride) const;
  template <class Interface, class Desc>
  DisplayResult makeBuffer(bool isIndex, uint32_t length, uint32_t usage, uint32_t format,
                           uint32_t pool, Interface** out);

  PipelineState state_;
  BufferRecord* stream_ = nullptr;
  uint32_t streamStride_ = 0;
  BufferRecord* indices_ = nullptr;
  uint32_t baseVertex_ = 0;
  uint32_t shader_ = 0;
  Viewport viewport_;
  ClipStatus clip_;
  std::vector<std::unique_ptr<BufferRecord>> buffers_;  // held ones, by their `slot`
  // Released ones, oldest first from releasedNext_ on (a ring).
  std::vector<std::unique_ptr<BufferRecord>> released_;
  size_t releasedNext_ = 0;
  std::vector<std::unique_ptr<ShaderRecord>> shaders_;
  uint32_t nextSerial_ = 1;
  uint32_t targetWidth_ = 0, targetHeight_ = 0;
  bool depthBuffer_ = false, softwareProcessing_ = false;
  bool lost_ = false;
  bool inScene_ = false;
};

// The fixed pipeline's defaults.
void DefaultPipelineState(PipelineState& state, bool depthBuffer, bool softwareProcessing);

// Float render states (fog start and end) travel as their bits.
uint32_t FloatBits(float value);
float BitsFloat(uint32_t bits);

// printf into a string, for log lines (cut at 511 bytes).
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Row-vector product a x b.
Matrix Multiply(const Matrix& a, const Matrix& b);

}  // namespace platform
