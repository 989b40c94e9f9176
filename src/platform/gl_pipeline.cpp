/*
 * Draws batches of a fixed-function style pipeline, with optional vertex shaders, through OpenGL
 * programs generated from source on demand. A draw finds or builds the program for its state key,
 * sends changed uniforms and constants, applies render states and textures, points the attributes
 * at the vertices and issues the call. Values last sent are remembered on the CPU, so calls that
 * would change nothing can be skipped; code elsewhere that alters the shadowed GL state has to be
 * followed by forgetState(). Creation, drawing and destruction need the GL context current.
 */
#include "platform/gl_pipeline.h"

// Has to come before SDL_opengl.h: the function table takes each pointer type with
// decltype(&::name), which needs the prototypes declared. The prototypes are not called here;
// calls go through the loaded pointers.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fixed_pipeline_glsl.h"
#include "platform/gl_function_table.h"

namespace platform {
namespace {

// A name added here becomes both a member of Gl3dFunctions and a required entry point: if the
// driver lacks it, load() gives false and Create() gives null.
#define Q7_GL3D_FUNCTIONS(X)                                                                     \
  X(glGetError) X(glEnable) X(glDisable) X(glViewport) X(glScissor) X(glDepthRange)              \
  X(glDepthFunc) X(glDepthMask) X(glStencilFunc) X(glStencilOp) X(glStencilMask) X(glBlendFunc)  \
  X(glBlendEquation) X(glCullFace) X(glFrontFace) X(glPolygonMode) X(glProvokingVertex)          \
  X(glColorMask) X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv)         \
  X(glGetShaderInfoLog) X(glDeleteShader) X(glCreateProgram) X(glAttachShader) X(glLinkProgram)  \
  X(glGetProgramiv) X(glGetProgramInfoLog) X(glDeleteProgram) X(glUseProgram)                    \
  X(glGetUniformBlockIndex) X(glUniformBlockBinding) X(glGetUniformLocation) X(glUniform1i)      \
  X(glBindAttribLocation) X(glGenBuffers) X(glDeleteBuffers) X(glBindBuffer) X(glBufferData)     \
  X(glBindBufferBase) X(glGenVertexArrays) X(glBindVertexArray)                                  \
  X(glDeleteVertexArrays) X(glVertexAttribPointer) X(glEnableVertexAttribArray)                  \
  X(glDisableVertexAttribArray) X(glDrawArrays) X(glDrawElementsBaseVertex) X(glActiveTexture)   \
  X(glBindTexture) X(glGenSamplers) X(glDeleteSamplers) X(glBindSampler) X(glSamplerParameteri)  \
  X(glBindFramebuffer) X(glBindBufferRange) X(glMapBufferRange) X(glUnmapBuffer)                 \
  X(glBufferSubData) X(glGetIntegerv) X(glUniformMatrix4fv) X(glUniform4fv) X(glUniform1f)

Q7_GL_FUNCTION_TABLE(Gl3dFunctions, Q7_GL3D_FUNCTIONS)

GLenum Compare(uint32_t f) {
  switch (f) {
    case kCmpNever: return GL_NEVER;
    case kCmpLess: return GL_LESS;
    case kCmpEqual: return GL_EQUAL;
    case kCmpLessEqual: return GL_LEQUAL;
    case kCmpGreater: return GL_GREATER;
    case kCmpNotEqual: return GL_NOTEQUAL;
    case kCmpGreaterEqual: return GL_GEQUAL;
    // Any value not listed above compares as always, so an unknown state value lets pixels through
    // instead of raising a GL error.
    default: return GL_ALWAYS;
  }
}

GLenum BlendFactor(uint32_t b) {
  switch (b) {
    case blend::kZero: return GL_ZERO;
    case blend::kSrcColor: return GL_SRC_COLOR;
    case blend::kInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case blend::kSrcAlpha: return GL_SRC_ALPHA;
    case blend::kInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case blend::kDestAlpha: return GL_DST_ALPHA;
    case blend::kInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case blend::kDestColor: return GL_DST_COLOR;
    case blend::kInvDestColor: return GL_ONE_MINUS_DST_COLOR;
    case blend::kSrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    // Unlisted factors become one, which leaves that side of the blend unscaled.
    default: return GL_ONE;
  }
}

GLenum BlendEquation(uint32_t op) {
  switch (op) {
    case kBlendOpSubtract: return GL_FUNC_SUBTRACT;
    case kBlendOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case kBlendOpMin: return GL_MIN;
    case kBlendOpMax: return GL_MAX;
    // Unlisted operations add, which is also OpenGL's initial blend equation.
    default: return GL_FUNC_ADD;
  }
}

GLenum StencilOp(uint32_t op) {
  switch (op) {
    case kStencilZero: return GL_ZERO;
    case kStencilReplace: return GL_REPLACE;
    // OpenGL's plain GL_INCR and GL_DECR clamp at the ends of the stencil range, so they serve the
    // saturating operations; the wrapping ones need the _WRAP names below.
    case kStencilIncrSat: return GL_INCR;
    case kStencilDecrSat: return GL_DECR;
    case kStencilInvert: return GL_INVERT;
    case kStencilIncr: return GL_INCR_WRAP;
    case kStencilDecr: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

// The result goes straight to the draw call, and the vertex count is passed on unchanged, so
// batch.vertexCount counts vertices or indices, not primitives.
GLenum Mode(uint32_t type) {
  switch (type) {
    case kPointList: return GL_POINTS;
    case kLineList: return GL_LINES;
    case kLineStrip: return GL_LINE_STRIP;
    case kTriangleStrip: return GL_TRIANGLE_STRIP;
    case kTriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// The OpenGL state the pipeline last set; a field at its "unknown" value
// is set at the next draw.
struct GlShadow {
  // Zero is a legal argument of glUseProgram, meaning no program, so the unknown value is ~0u
  // instead.
  GLuint program = ~0u;
  GLint viewport[4] = {-1, -1, -1, -1};
  GLint scissor[4] = {-1, -1, -1, -1};
  float depthRange[2] = {-1, -1};
  // The int flags have three states: -1 unknown, 0 off, 1 on. The unknown value equals neither
  // bool, so the first comparison after a reset leads to a GL call.
  int depthTest = -1, depthMask = -1;
  GLenum depthFunc = 0;
  int stencilTest = -1;
  GLenum stencilFunc = 0;
  GLint stencilRef = -1;
  GLuint stencilMask = 0, stencilWriteMask = 0;
  GLenum stencilOps[3] = {};
  // A stencil mask may hold any 32-bit value, which leaves none to stand for unknown; this flag
  // does that for the function, reference and both masks together.
  bool stencilMasksKnown = false;
  int blend = -1;
  GLenum blendSrc = 0, blendDst = 0, blendEq = 0;
  int cull = -1;
  GLenum cullFace = 0;
  GLenum polygonMode = 0;
};

// A linked program, with where it reads the plain uniforms (-1: it does
// not) and their values as last set in it: plain uniforms belong to each
// program.
struct GlProgram {
  // Zero marks a program that failed to build. The entry stays in the map so that the same key is
  // not compiled again at each draw.
  GLuint name = 0;
  GLint worldView = -1, worldViewProjection = -1, normalMatrix = -1;
  GLint textureFactor = -1, fogColour = -1, alphaReference = -1;
  // Meaningful only once `known` is true; until then setDrawUniforms() sends each uniform the
  // program has, whatever is stored here.
  FixedPipelineDrawUniforms set{};
  bool known = false;
};

// A buffer written front to back, one upload after the other, that draws
// read at the offset of their upload. An upload never touches bytes a draw
// still in the renderer's queue may read, so the driver need not finish
// those draws first; only when the end is reached does the buffer get new
// storage (the queued draws keep the old) and writing start again at the
// front. Renewing the storage at every upload instead has the driver make
// a storage per draw, and a driver given new bytes of the same size may
// also wait for the draws that read the old.
class StreamRing {
 public:
  // `alignment` must not be zero, as append() divides by it. The function table is kept by
  // reference and has to outlive the ring.
  StreamRing(const Gl3dFunctions& gl, GLenum target, size_t capacity, size_t alignment)
      : gl_(gl), target_(target), capacity_(capacity), alignment_(alignment) {
    gl_.glGenBuffers(1, &name_);
    gl_.glBindBuffer(target_, name_);
    gl_.glBufferData(target_, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
  }
  ~StreamRing() { gl_.glDeleteBuffers(1, &name_); }
  StreamRing(const StreamRing&) = delete;
  StreamRing& operator=(const StreamRing&) = delete;

  GLuint name() const { return name_; }

  // Writes `bytes` after the last upload and gives their offset, with the
  // buffer bound to the ring's target. What was written before may be gone
  // (new storage): a binding of an earlier offset is made again.
  size_t append(const void* data, size_t bytes) {
    // Rounds the first free byte up to the alignment. With head_ at 300 and an alignment of 256:
    // (300 + 255) / 256 * 256 = 512, so the upload starts at 512 and bytes 300 to 511 stay unused.
    size_t at = (head_ + alignment_ - 1) / alignment_ * alignment_;
    gl_.glBindBuffer(target_, name_);
    // With 1048576 bytes of storage, an upload of 600 bytes at 1048320 would end at 1048920, so it
    // goes to the front of new storage. An upload larger than the whole buffer first doubles the
    // capacity until it fits.
    const bool wraps = at + bytes > capacity_;
    if (wraps) {
      while (capacity_ < bytes) capacity_ *= 2;
      // Giving the same name new storage detaches the old one, which the driver keeps until the
      // queued draws have read it. Without this, writing at the front again would overwrite data
      // those draws still need.
      gl_.glBufferData(target_, static_cast<GLsizeiptr>(capacity_), nullptr, GL_STREAM_DRAW);
      at = 0;
    }
    // The unsynchronised flag makes the driver skip waiting for the GPU. That holds only because
    // the range is new to this storage; writing anywhere before head_ this way could corrupt a
    // queued draw.
    void* to = gl_.glMapBufferRange(target_, static_cast<GLintptr>(at),
                                    static_cast<GLsizeiptr>(bytes),
                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT |
                                        GL_MAP_INVALIDATE_RANGE_BIT);
    if (to != nullptr) {
      std::memcpy(to, data, bytes);
      gl_.glUnmapBuffer(target_);
    } else {
      // Mapping can fail and give null; the plain copy puts the same bytes at the same offset, so
      // callers need not know which way was taken.
      gl_.glBufferSubData(target_, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(bytes), data);
    }
    head_ = at + bytes;
    return at;
  }

 private:
  // A reference, not a copy: it points at the gl_ member of the owning pipeline, which is declared
  // before the rings and so outlives them.
  const Gl3dFunctions& gl_;
  GLenum target_;
  GLuint name_ = 0;
  size_t capacity_;
  size_t alignment_;
  // The first byte after the last upload, not yet aligned; append() aligns it when the next upload
  // comes.
  size_t head_ = 0;
};

// Keeps its attribute and index-buffer bindings in one vertex array object of its own. What it
// remembers about GL falls into three groups: context state in shadow_, plain uniforms in each
// GlProgram, and vertex pointers in the bound* members.
class GlPipelineImpl final : public GlPipeline {
 public:
  explicit GlPipelineImpl(const Gl3dFunctions& gl) : gl_(gl) {
    gl_.glGenVertexArrays(1, &vao_);
    gl_.glBindVertexArray(vao_);
    // 256 stands in if the query writes nothing. The lower bound of 16 below also keeps a zero
    // from reaching the division in StreamRing::append().
    GLint alignment = 256;
    gl_.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    const size_t blocks = static_cast<size_t>(std::max<GLint>(alignment, 16));
    // Passes the member gl_ and not the parameter: the rings keep a reference, and the table in
    // Create() is gone once that function returns.
    uniforms_ = std::make_unique<StreamRing>(gl_, GL_UNIFORM_BUFFER, kUniformRingBytes, blocks);
    constants_ = std::make_unique<StreamRing>(gl_, GL_UNIFORM_BUFFER, kUniformRingBytes, blocks);
    userVertices_ = std::make_unique<StreamRing>(gl_, GL_ARRAY_BUFFER, kVertexRingBytes, 16);
    gl_.glGenSamplers(kMaxTextureStages, samplers_);
    for (GLuint s : samplers_) {
      gl_.glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_REPEAT);
      gl_.glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    // Flat-shaded values come from the first vertex of a primitive; OpenGL's own default is the
    // last.
    gl_.glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl_.glFrontFace(GL_CCW);
  }

  ~GlPipelineImpl() override {
    // Failed entries hold the name 0, which glDeleteProgram ignores.
    for (auto& [key, program] : programs_) gl_.glDeleteProgram(program.name);
    gl_.glDeleteSamplers(kMaxTextureStages, samplers_);
    uniforms_.reset();
    constants_.reset();
    userVertices_.reset();
    gl_.glDeleteVertexArrays(1, &vao_);
  }

  size_t programCount() const override { return programs_.size(); }

  // Makes the next draw set the shadowed states, the vertex pointers of a stream and the sampler
  // filters anew. The plain uniforms are not forgotten, since they live in the program objects and
  // survive a change of program.
  void forgetState() override {
    shadow_ = GlShadow{};
    boundArrays_ = ~0u;
    samplerFilters_[0] = samplerFilters_[1] = samplerFilters_[2] = samplerFilters_[3] = ~0u;
  }

  void dropBuffer(BufferRecord& b) override {
    if (b.deviceName != 0) {
      GLuint name = b.deviceName;
      gl_.glDeleteBuffers(1, &name);
      // With the name back at zero, a later sendBuffer() makes a new buffer and uploads the
      // contents again.
      b.deviceName = 0;
      // GL may hand out a deleted name again. If the name stayed here, a new buffer that got it
      // would look already bound, and its attribute pointers would not be set.
      if (boundArrays_ == name) boundArrays_ = ~0u;
    }
  }

  // The order matters: the program must be in use before its plain uniforms are set, and the
  // vertex array bound before pointers or an index buffer, because both are recorded in it.
  // `textureName` turns a texture into its GL name.
  DisplayResult draw(const DrawBatch& batch, const PipelineState& state, const Viewport& vp,
                     uint32_t targetWidth, uint32_t targetHeight, GLuint framebuffer,
                     bool hasStencil, uint32_t (*textureName)(DisplayTexture*)) override {
    // Relies on the primitive types being numbered so that the triangle kinds start at
    // kTriangleList and the point and line kinds lie below it.
    const bool triangles = batch.type >= kTriangleList;
    const ProgramKey key = batch.shader != nullptr
                               ? MakeShaderProgramKey(state, batch.shader->handle)
                               : MakeProgramKey(state, batch.layout, triangles);
    GlProgram* program = programFor(key, batch.shader);
    // Returns before the framebuffer or any render state is touched. The failed build stays
    // cached, so later draws with this key end here too.
    if (program == nullptr) return kErrInvalidCall;
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl_.glBindVertexArray(vao_);
    // When programFor() has just linked a program, link() left it in use and recorded it in
    // shadow_, so this test finds nothing to do.
    if (shadow_.program != program->name) {
      gl_.glUseProgram(program->name);
      shadow_.program = program->name;
    }
    FixedPipelineUniforms uniforms;
    FixedPipelineDrawUniforms drawUniforms;
    FillUniforms(state, vp, targetWidth, targetHeight, &uniforms, &drawUniforms);
    setDrawUniforms(*program, drawUniforms);
    // The block is shared by the programs through one binding point, so a change of program alone
    // does not need a new upload; only different bytes do.
    if (!uniformsKnown_ || std::memcmp(&uniforms, &lastUniforms_, sizeof uniforms) != 0) {
      const size_t at = uniforms_->append(&uniforms, sizeof uniforms);
      // append() may have moved to new storage or to another offset, so the range is bound again
      // after each upload. The ring's alignment satisfies GL's rule for this offset.
      gl_.glBindBufferRange(GL_UNIFORM_BUFFER, kFixedBinding, uniforms_->name(),
                            static_cast<GLintptr>(at), sizeof uniforms);
      lastUniforms_ = uniforms;
      uniformsKnown_ = true;
    }
    // Constants are compared and uploaded only for batches with a shader. Changes made between
    // fixed-function draws wait here until the next shader draw compares them.
    if (batch.shader != nullptr &&
        (!constantsKnown_ ||
         std::memcmp(state.shaderConstants, lastConstants_, sizeof lastConstants_) != 0)) {
      const size_t at = constants_->append(state.shaderConstants, sizeof lastConstants_);
      gl_.glBindBufferRange(GL_UNIFORM_BUFFER, kConstantsBinding, constants_->name(),
                            static_cast<GLintptr>(at), sizeof lastConstants_);
      std::memcpy(lastConstants_, state.shaderConstants, sizeof lastConstants_);
      constantsKnown_ = true;
    }
    applyStates(state, vp, targetWidth, targetHeight, batch.layout.pretransformed, hasStencil);
    bindTextures(state, textureName);

    // Vertices.
    uintptr_t base = 0;
    if (batch.userVertices != nullptr) {
      const size_t at = userVertices_->append(
          batch.userVertices, static_cast<size_t>(batch.vertexCount) * batch.stride);
      // The pointers now lead into the ring, so the next draw from a stream has to set its own
      // again, even if it uses the same stream as before.
      boundArrays_ = ~0u;
      setPointers(batch, at);
    } else {
      // Called for each draw from a stream, even when the pointers stay, because it also uploads
      // changed contents. New contents under the same buffer name do not invalidate pointers
      // already set.
      const GLuint name = sendBuffer(*batch.stream, GL_ARRAY_BUFFER);
      if (boundArrays_ != name || boundFvf_ != batch.layout.fvf || boundStride_ != batch.stride) {
        setPointers(batch, base);
        boundArrays_ = name;
        boundFvf_ = batch.layout.fvf;
        boundStride_ = batch.stride;
      }
    }
    const GLenum mode = Mode(batch.type);
    if (batch.indices != nullptr) {
      // The index buffer binding belongs to the vertex array object, which draw() has bound above;
      // glDrawElementsBaseVertex reads its indices from there.
      sendBuffer(*batch.indices, GL_ELEMENT_ARRAY_BUFFER);
      const bool wide = batch.indices->format == kFmtIndex32;
      // The index argument is a byte offset: firstIndex 6 becomes 12 with 16-bit indices and 24
      // with 32-bit ones. baseVertex is added to each index after it is read, so it does not widen
      // the index type.
      gl_.glDrawElementsBaseVertex(
          mode, static_cast<GLsizei>(batch.vertexCount),
          wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
          reinterpret_cast<const void*>(uintptr_t{batch.firstIndex} * (wide ? 4 : 2)),
          static_cast<GLint>(batch.baseVertex));
    } else {
      // User vertices start at 0 because their ring offset is already in the attribute pointers; a
      // stream starts at firstVertex, counted in vertices.
      gl_.glDrawArrays(mode, batch.userVertices ? 0 : static_cast<GLint>(batch.firstVertex),
                       static_cast<GLsizei>(batch.vertexCount));
    }
    // Reads one error flag, which may come from any GL call since the flags were last cleared,
    // state changes and uploads included.
    return gl_.glGetError() == GL_NO_ERROR ? kDisplayOk : kErrInvalidCall;
  }

 private:
  // Gives 0 on failure, after printing the log and the source to stderr. On success the caller
  // owns the shader and deletes it.
  GLuint compile(GLenum kind, const std::string& source) {
    GLuint shader = gl_.glCreateShader(kind);
    const char* text = source.c_str();
    gl_.glShaderSource(shader, 1, &text, nullptr);
    gl_.glCompileShader(shader);
    GLint ok = 0;
    gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      gl_.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      std::fprintf(stderr, "q7: fixed-pipeline shader does not compile: %s\n%s\n", log,
                   source.c_str());
      gl_.glDeleteShader(shader);
      return 0;
    }
    return shader;
  }

  // Null when the program does not build.
  GlProgram* programFor(const ProgramKey& key, const ShaderRecord* shader) {
    // Consecutive draws often share their state, so the last key is checked before hashing. The
    // null test comes first because lastKey_ holds nothing useful until a program has been found.
    if (lastProgram_ != nullptr && key == lastKey_) return lastProgram_;
    auto it = programs_.find(key);
    if (it == programs_.end()) {
      GlProgram made;
      made.name = link(shader != nullptr ? GenerateShaderProgram(key, shader->program)
                                         : GenerateProgram(key));
      if (made.name != 0) {
        made.worldView = gl_.glGetUniformLocation(made.name, "worldView");
        made.worldViewProjection = gl_.glGetUniformLocation(made.name, "worldViewProjection");
        made.normalMatrix = gl_.glGetUniformLocation(made.name, "normalMatrix");
        made.textureFactor = gl_.glGetUniformLocation(made.name, "textureFactor");
        made.fogColour = gl_.glGetUniformLocation(made.name, "fogColour");
        made.alphaReference = gl_.glGetUniformLocation(made.name, "alphaReference");
      }
      // Stored even when the link failed, with the name 0, so that a broken key costs one build
      // and one message. Pointers to map values survive rehashing, which lets lastProgram_ keep
      // one.
      it = programs_.emplace(key, made).first;
    }
    if (it->second.name == 0) return nullptr;
    lastKey_ = key;
    lastProgram_ = &it->second;
    return lastProgram_;
  }

  // The plain uniforms of the program in use that differ from what it
  // holds.
  void setDrawUniforms(GlProgram& p, const FixedPipelineDrawUniforms& d) {
    // Compares bytes, not numbers: 0.0 and -0.0 count as different, which costs at most a needless
    // call, while a repeated NaN counts as unchanged. The glUniform calls write to the program in
    // use, so `p` has to be that one.
    auto changed = [&p](const auto& now, const auto& was) {
      return !p.known || std::memcmp(&now, &was, sizeof now) != 0;
    };
    auto matrix = [&](GLint at, const float (&now)[16], const float (&was)[16]) {
      if (at >= 0 && changed(now, was)) gl_.glUniformMatrix4fv(at, 1, GL_FALSE, now);
    };
    auto vector = [&](GLint at, const float (&now)[4], const float (&was)[4]) {
      if (at >= 0 && changed(now, was)) gl_.glUniform4fv(at, 1, now);
    };
    matrix(p.worldView, d.worldView, p.set.worldView);
    matrix(p.worldViewProjection, d.worldViewProjection, p.set.worldViewProjection);
    matrix(p.normalMatrix, d.normalMatrix, p.set.normalMatrix);
    vector(p.textureFactor, d.textureFactor, p.set.textureFactor);
    vector(p.fogColour, d.fogColour, p.set.fogColour);
    if (p.alphaReference >= 0 && changed(d.alphaReference, p.set.alphaReference))
      gl_.glUniform1f(p.alphaReference, d.alphaReference);
    // Also stores values whose uniform this program lacks; their location stays -1, so they are
    // never sent.
    p.set = d;
    p.known = true;
  }

  // Compiles each stage before checking the results, so one attempt reports the errors of all of
  // them. Gives the linked program, left in use, or 0.
  GLuint link(const ProgramSources& sources) {
    const GLuint vs = compile(GL_VERTEX_SHADER, sources.vertex);
    const GLuint gs = sources.geometry.empty() ? 0 : compile(GL_GEOMETRY_SHADER, sources.geometry);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, sources.fragment);
    GLuint program = 0;
    // A geometry stage is optional: empty source is fine, but source that fails to compile stops
    // the link.
    if (vs && fs && (sources.geometry.empty() || gs)) {
      program = gl_.glCreateProgram();
      gl_.glAttachShader(program, vs);
      if (gs) gl_.glAttachShader(program, gs);
      gl_.glAttachShader(program, fs);
      gl_.glLinkProgram(program);
      GLint ok = 0;
      gl_.glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
        char log[2048] = {};
        gl_.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "q7: fixed-pipeline program does not link: %s\n", log);
        gl_.glDeleteProgram(program);
        program = 0;
      }
    }
    // Deleting an attached shader only marks it; GL frees it together with the program. After a
    // failure the shaders are freed at once.
    if (vs) gl_.glDeleteShader(vs);
    if (gs) gl_.glDeleteShader(gs);
    if (fs) gl_.glDeleteShader(fs);
    if (program == 0) return 0;
    const std::pair<const char*, GLuint> blocks[] = {{"FixedPipeline", kFixedBinding},
                                                      {"VertexShaderConstants", kConstantsBinding}};
    for (const auto& [name, binding] : blocks) {
      const GLuint block = gl_.glGetUniformBlockIndex(program, name);
      // A program has the block only if its source uses it, and GL gives GL_INVALID_INDEX
      // otherwise. The block's binding point is kept in the program, so it is set once, here.
      if (block != GL_INVALID_INDEX) gl_.glUniformBlockBinding(program, block, binding);
    }
    // glUniform1i acts on the program in use, so the sampler assignments below need this. Sampler
    // textureN then reads unit N, the unit bindTextures() fills for stage N.
    gl_.glUseProgram(program);
    for (uint32_t s = 0; s < kMaxTextureStages; ++s) {
      const std::string name = "texture" + std::to_string(s);
      const GLint at = gl_.glGetUniformLocation(program, name.c_str());
      if (at >= 0) gl_.glUniform1i(at, static_cast<GLint>(s));
    }
    // The shadow must follow the glUseProgram above, or the next draw with the earlier program
    // would skip its own call and run with this one.
    shadow_.program = program;
    return program;
  }

  // The buffer on the GPU, sent again when its bytes changed since.
  GLuint sendBuffer(BufferRecord& b, GLenum target) {
    if (b.deviceName == 0) {
      GLuint name = 0;
      gl_.glGenBuffers(1, &name);
      b.deviceName = name;
      // Differs from the current revision on purpose, so the comparison below sends the contents
      // of a new buffer.
      b.deviceRevision = b.revision - 1;
    }
    // Binds even when nothing is uploaded: setPointers() and the indexed draw rely on the buffer
    // being bound on return.
    gl_.glBindBuffer(target, b.deviceName);
    if (b.deviceRevision != b.revision) {
      gl_.glBufferData(target, static_cast<GLsizeiptr>(b.bytes.size()), b.bytes.data(),
                       (b.usage & kUsageDynamic) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
      b.deviceRevision = b.revision;
    }
    return b.deviceName;
  }

  // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at that moment, so the
  // vertices' buffer must be bound before this runs. `base` is where the first vertex starts in
  // it.
  void setPointers(const DrawBatch& batch, uintptr_t base) {
    const uint32_t stride = batch.stride;
    uint32_t wanted = 0;
    auto attrib = [&](GLuint at, int32_t offset, GLint size, GLenum type, bool normalised) {
      // A negative offset means the layout lacks this component; its bit stays out of `wanted`,
      // and the attribute is switched off below if an earlier draw had it on.
      if (offset < 0) return;
      gl_.glEnableVertexAttribArray(at);
      wanted |= 1u << at;
      // The pointer argument is a byte offset into the bound buffer: vertices uploaded at 4096
      // with a normal at offset 12 give 4108.
      gl_.glVertexAttribPointer(at, size, type, normalised ? GL_TRUE : GL_FALSE,
                                static_cast<GLsizei>(stride),
                                reinterpret_cast<const void*>(base + static_cast<uintptr_t>(offset)));
    };
    if (batch.shader != nullptr) {
      // Input register n is attribute n. Colour words are B, G, R, A bytes
      // read as 0..1; short integers are read as they are.
      for (const DeclarationElement& e : batch.shader->elements) {
        const auto offset = static_cast<int32_t>(e.offset);
        switch (e.type) {
          case decl::kColour: attrib(e.reg, offset, GL_BGRA, GL_UNSIGNED_BYTE, true); break;
          case decl::kUByte4: attrib(e.reg, offset, 4, GL_UNSIGNED_BYTE, false); break;
          case decl::kShort2: attrib(e.reg, offset, 2, GL_SHORT, false); break;
          case decl::kShort4: attrib(e.reg, offset, 4, GL_SHORT, false); break;
          // The remaining types are floats, numbered one below their component count: type 2 reads
          // three floats.
          default: attrib(e.reg, offset, static_cast<GLint>(e.type + 1), GL_FLOAT, false); break;
        }
      }
    } else {
      const VertexLayout& l = batch.layout;
      // Pre-transformed positions carry a fourth component; the others have three, and GL fills in
      // w as 1.
      attrib(kAttribPosition, l.position, l.pretransformed ? 4 : 3, GL_FLOAT, false);
      attrib(kAttribNormal, l.normal, 3, GL_FLOAT, false);
      // Colour words are B, G, R, A bytes in memory.
      attrib(kAttribDiffuse, l.diffuse, GL_BGRA, GL_UNSIGNED_BYTE, true);
      attrib(kAttribSpecular, l.specular, GL_BGRA, GL_UNSIGNED_BYTE, true);
      attrib(kAttribTex0, l.tex[0], 2, GL_FLOAT, false);
      attrib(kAttribTex1, l.tex[1], 2, GL_FLOAT, false);
    }
    for (GLuint at = 0; at < vs::kInputRegisters; ++at) {
      // Turns off what the last layout used and this one does not. With 10111 enabled and 00101
      // wanted, 10010 remains, so attributes 1 and 4 go off. Left on, they would go on reading
      // through old pointers.
      if ((enabledAttribs_ & ~wanted) & (1u << at)) gl_.glDisableVertexAttribArray(at);
    }
    enabledAttribs_ = wanted;
  }

  // `known` must be the shadow field of this same capability, as it is both compared and updated
  // here.
  void enable(GLenum cap, int& known, bool on) {
    if (known == static_cast<int>(on)) return;
    on ? gl_.glEnable(cap) : gl_.glDisable(cap);
    known = on;
  }

  void applyStates(const PipelineState& s, const Viewport& vp, uint32_t targetWidth,
                   uint32_t targetHeight, bool pretransformed, bool hasStencil) {
    const uint32_t* r = s.renderStates;
    // Pre-transformed vertices are in pixels of the whole target; the
    // viewport still limits what they touch.
    GLint view[4] = {static_cast<GLint>(vp.x), static_cast<GLint>(vp.y),
                     static_cast<GLint>(vp.width), static_cast<GLint>(vp.height)};
    float range[2] = {vp.minZ, vp.maxZ};
    if (pretransformed) {
      view[0] = view[1] = 0;
      view[2] = static_cast<GLint>(targetWidth);
      view[3] = static_cast<GLint>(targetHeight);
      range[0] = 0;
      range[1] = 1;
    }
    if (std::memcmp(view, shadow_.viewport, sizeof view) != 0) {
      gl_.glViewport(view[0], view[1], view[2], view[3]);
      std::memcpy(shadow_.viewport, view, sizeof view);
    }
    // The scissor takes the caller's rectangle even when the viewport was widened to the whole
    // target above, and this is what confines pre-transformed vertices.
    const GLint scissor[4] = {static_cast<GLint>(vp.x), static_cast<GLint>(vp.y),
                              static_cast<GLint>(vp.width), static_cast<GLint>(vp.height)};
    if (std::memcmp(scissor, shadow_.scissor, sizeof scissor) != 0) {
      // The scissor test is enabled only together with a new rectangle. After forgetState() the
      // shadow holds -1s, so the next draw switches it on again.
      gl_.glEnable(GL_SCISSOR_TEST);
      gl_.glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
      std::memcpy(shadow_.scissor, scissor, sizeof scissor);
    }
    if (range[0] != shadow_.depthRange[0] || range[1] != shadow_.depthRange[1]) {
      gl_.glDepthRange(range[0], range[1]);
      shadow_.depthRange[0] = range[0];
      shadow_.depthRange[1] = range[1];
    }
    // Depth: a w-buffer has no OpenGL counterpart and is a z-buffer here.
    enable(GL_DEPTH_TEST, shadow_.depthTest, r[rs::kZEnable] != 0);
    const int mask = r[rs::kZWriteEnable] != 0;
    if (shadow_.depthMask != mask) {
      gl_.glDepthMask(mask ? GL_TRUE : GL_FALSE);
      shadow_.depthMask = mask;
    }
    const GLenum depthFunc = Compare(r[rs::kZFunc]);
    if (shadow_.depthFunc != depthFunc) {
      gl_.glDepthFunc(depthFunc);
      shadow_.depthFunc = depthFunc;
    }
    // A target without a stencil buffer has the test off whatever the render state says. The
    // function, masks and operations then stay as they were in both GL and shadow_, so the two
    // still agree.
    enable(GL_STENCIL_TEST, shadow_.stencilTest, hasStencil && r[rs::kStencilEnable] != 0);
    if (hasStencil && r[rs::kStencilEnable] != 0) {
      const GLenum func = Compare(r[rs::kStencilFunc]);
      const GLint ref = static_cast<GLint>(r[rs::kStencilRef] & 0xFF);
      const GLuint readMask = r[rs::kStencilMask], writeMask = r[rs::kStencilWriteMask];
      if (!shadow_.stencilMasksKnown || func != shadow_.stencilFunc ||
          ref != shadow_.stencilRef || readMask != shadow_.stencilMask ||
          writeMask != shadow_.stencilWriteMask) {
        gl_.glStencilFunc(func, ref, readMask);
        gl_.glStencilMask(writeMask);
        shadow_.stencilFunc = func;
        shadow_.stencilRef = ref;
        shadow_.stencilMask = readMask;
        shadow_.stencilWriteMask = writeMask;
        shadow_.stencilMasksKnown = true;
      }
      // The order is that of glStencilOp: stencil test failed, depth test failed, both passed.
      const GLenum ops[3] = {StencilOp(r[rs::kStencilFail]), StencilOp(r[rs::kStencilZFail]),
                             StencilOp(r[rs::kStencilPass])};
      if (std::memcmp(ops, shadow_.stencilOps, sizeof ops) != 0) {
        gl_.glStencilOp(ops[0], ops[1], ops[2]);
        std::memcpy(shadow_.stencilOps, ops, sizeof ops);
      }
    }
    enable(GL_BLEND, shadow_.blend, r[rs::kAlphaBlendEnable] != 0);
    // Factors and equation have no effect while blending is off, so their changes wait until a
    // draw turns it on.
    if (r[rs::kAlphaBlendEnable] != 0) {
      const GLenum src = BlendFactor(r[rs::kSrcBlend]), dst = BlendFactor(r[rs::kDestBlend]);
      if (src != shadow_.blendSrc || dst != shadow_.blendDst) {
        gl_.glBlendFunc(src, dst);
        shadow_.blendSrc = src;
        shadow_.blendDst = dst;
      }
      const GLenum eq = BlendEquation(r[rs::kBlendOp]);
      if (eq != shadow_.blendEq) {
        gl_.glBlendEquation(eq);
        shadow_.blendEq = eq;
      }
    }
    // Screen y runs down in the framebuffer as on the original device, so
    // its clockwise triangles are OpenGL's counter-clockwise ones.
    const uint32_t cull = r[rs::kCullMode];
    enable(GL_CULL_FACE, shadow_.cull, cull == kCullCw || cull == kCullCcw);
    if (cull == kCullCw || cull == kCullCcw) {
      // With counter-clockwise as the front face, a device-clockwise triangle is a front face
      // here, so culling those means GL_FRONT. Any other cull mode turns culling off above and
      // leaves the face alone.
      const GLenum face = cull == kCullCw ? GL_FRONT : GL_BACK;
      if (face != shadow_.cullFace) {
        gl_.glCullFace(face);
        shadow_.cullFace = face;
      }
    }
    const uint32_t fill = r[rs::kFillMode];
    const GLenum polygon = fill == kFillPoint ? GL_POINT : fill == kFillWireframe ? GL_LINE : GL_FILL;
    if (polygon != shadow_.polygonMode) {
      gl_.glPolygonMode(GL_FRONT_AND_BACK, polygon);
      shadow_.polygonMode = polygon;
    }
  }

  void bindTextures(const PipelineState& s, uint32_t (*textureName)(DisplayTexture*)) {
    for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage) {
      DisplayTexture* t = s.textures[stage];
      // An empty stage keeps whatever its unit had bound; nothing is unbound here.
      if (t == nullptr) continue;
      gl_.glActiveTexture(GL_TEXTURE0 + stage);
      // The callback runs after the stage's unit has been made active, so a texture it might bind
      // itself lands on this unit and is then replaced by the right one.
      gl_.glBindTexture(GL_TEXTURE_2D, textureName(t));
      const uint32_t* st = s.stageStates[stage];
      // Packs the three filters into one word for a single comparison: mag 2, min 2, mip 1 gives
      // 0x010202. The top byte stays zero, so no real setting equals the unknown value ~0u.
      const uint32_t filters = (st[tss::kMagFilter] & 0xFF) | (st[tss::kMinFilter] & 0xFF) << 8 |
                               (st[tss::kMipFilter] & 0xFF) << 16;
      if (samplerFilters_[stage] != filters) {
        const bool magLinear = st[tss::kMagFilter] == kFilterLinear;
        const bool minLinear = st[tss::kMinFilter] == kFilterLinear;
        // OpenGL has one minification setting for both the filter within a level and the choice of
        // level. Linear min with point mip becomes GL_LINEAR_MIPMAP_NEAREST; without a mip filter
        // only the base level is read.
        GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
        if (st[tss::kMipFilter] == kFilterPoint) {
          min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        } else if (st[tss::kMipFilter] == kFilterLinear) {
          min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        }
        gl_.glSamplerParameteri(samplers_[stage], GL_TEXTURE_MAG_FILTER,
                                magLinear ? GL_LINEAR : GL_NEAREST);
        gl_.glSamplerParameteri(samplers_[stage], GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
        samplerFilters_[stage] = filters;
      }
      // A bound sampler object overrides the filter and wrap settings stored in the texture, so
      // one texture can be filtered differently in two stages.
      gl_.glBindSampler(stage, samplers_[stage]);
    }
    // Leaves unit 0 active, so that later texture calls outside this loop do not change another
    // stage's binding.
    gl_.glActiveTexture(GL_TEXTURE0);
  }

  // Declared before the rings, so it is destroyed after them; they hold references to it.
  Gl3dFunctions gl_;
  // Uploads of a few hundred bytes to a few kilobytes each: a ring takes
  // hundreds of them before its storage is renewed.
  static constexpr size_t kUniformRingBytes = size_t{1} << 20;
  static constexpr size_t kVertexRingBytes = size_t{1} << 20;
  static constexpr GLuint kFixedBinding = 0, kConstantsBinding = 1;
  GLuint vao_ = 0;
  std::unique_ptr<StreamRing> uniforms_, constants_, userVertices_;
  uint32_t enabledAttribs_ = 0;
  float lastConstants_[kShaderConstants][4] = {};
  bool constantsKnown_ = false;
  GLuint samplers_[kMaxTextureStages] = {};
  uint32_t samplerFilters_[kMaxTextureStages] = {~0u, ~0u, ~0u, ~0u};
  std::unordered_map<ProgramKey, GlProgram, ProgramKeyHash> programs_;
  ProgramKey lastKey_;
  GlProgram* lastProgram_ = nullptr;  // of lastKey_; nodes of programs_ stay put
  FixedPipelineUniforms lastUniforms_;
  bool uniformsKnown_ = false;
  GlShadow shadow_;
  // The stream buffer the attribute pointers lead into, or ~0u when they must be set again: at the
  // start, after user vertices, after forgetState(), or once that buffer is dropped.
  GLuint boundArrays_ = ~0u;
  uint32_t boundFvf_ = 0, boundStride_ = 0;
};

}  // namespace

// Needs a current GL context, since the entry points are fetched from it. Gives null when one is
// missing; otherwise the pipeline keeps its own copy of the table.
std::unique_ptr<GlPipeline> GlPipeline::Create() {
  Gl3dFunctions gl;
  if (!gl.load()) return nullptr;
  return std::make_unique<GlPipelineImpl>(gl);
}

}  // namespace platform
