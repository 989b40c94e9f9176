// The back end's set-up on a recording device: the vertex-processing mode
// each kind of device gets, the light slots, the twelve shaders from their
// files (packed first), the multi-texture probe, the matrices and the
// display's texture formats.

#include "render/render_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "catalog_tool.h"
#include "devices/adapters.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "platform/display_recording.h"
#include "platform/vertex_shader.h"
#include "render/device_backend.h"

namespace render {
namespace {

using namespace platform;

// Read in binary so the line ends reach the assembler unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string SampleShader(const std::string& name) {
  std::ifstream in(std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Make wires a recording device, one adapter, the context and an engine together, and Drop takes
// them apart again, so a single test can run through several devices. Expectations are checked
// against the calls written to recorder_ and the fields that set-up fills in.
class RenderResourcesTest : public testing::Test {
 protected:
  // A device made with `behaviour`, whose hardware reports vertex shader
  // `version` and, while software processing is on, `softwareVersion`.
  void Make(uint32_t behaviour, uint32_t version, uint32_t softwareVersion = 0,
            uint32_t lights = 8) {
    RecordingAdapter a = StandardRecordingAdapter("test adapter", 1024, 768);
    a.caps.vertexShaderVersion = version;
    a.caps.maxActiveLights = lights;
    a.softwareVertexShaderVersion = softwareVersion;
    display_ = new RecordingDisplay({a}, &recorder_);
    PresentParameters p;
    p.backBufferWidth = 64;
    p.backBufferHeight = 32;
    p.backBufferFormat = kFmtX8R8G8B8;
    DisplayDevice* device = nullptr;
    // A failed assertion in this helper leaves only Make; the test that called it carries on.
    ASSERT_EQ(display_->createDevice(0, kDeviceHal, nullptr, behaviour, p, &device), kDisplayOk);
    devices::VideoAdapter adapter;
    adapter.caps = a.caps;
    adapter.behaviourFlags = behaviour;
    // Becomes entry 0, the one adapterIndex selects, provided that video_ was empty before.
    video_.adapters.push_back(adapter);
    render_.device = device;
    render_.adapterIndex = 0;
    render_.opaqueTexture.format = kFmtR5G6B5;
    // Indexes 3 and 6 should turn up as table keys 4 and 7. The two formats differ, so that set-up
    // makes a second record.
    render_.opaqueTexture.desc.candidateIndex = 3;
    render_.alphaTexture.format = kFmtA4R4G4B4;
    render_.alphaTexture.desc.candidateIndex = 6;
    video_.renderDevice = &render_;
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
    engine_.loadedTextures = foundation::HashCreate();
    engine_.backend = &DeviceRenderBackend();
    // Links the engine to this context, which is how B3D_FreeTextureCache comes to clear
    // ctx_.matrices.
    engine_.host.backendState = &ctx_;
    // Forgets the calls made while creating the device, so the counts in a test cover set-up
    // alone.
    recorder_.clear();
  }
  void TearDown() override { Drop(); }
  // Back to nothing made, for the next device.
  void Drop() {
    // Also runs from TearDown after a test that has already dropped its last device; the null
    // checks here and below make that second run harmless.
    if (engine_.loadedTextures != nullptr) {
      // The records are freed while the table, the back end link and the device still exist; the
      // table itself follows.
      b3d::B3D_FreeTextureCache(engine_);
      foundation::HashFree(engine_.loadedTextures);
    }
    // The device goes before the display that created it.
    if (render_.device) render_.device->release();
    if (display_) display_->release();
    // Fresh values empty the adapter list, so the next Make fills entry 0 again. config_ is left
    // as it is, which lets a test set its flags before calling Make.
    engine_ = b3d::B3DEngine{};
    render_ = devices::RenderDevice{};
    video_ = devices::VideoDevice{};
    display_ = nullptr;
    recorder_.clear();
  }
  // The sample's twelve shader files in the scratch folder.
  static void WriteShaders() {
    for (int i = 0; i < kShaderCount; ++i) {
      // LoadVertexShader asks for these paths with a backslash, so the tests also rely on the file
      // functions accepting either separator.
      foundation::ScratchDir::write(std::string("shader/") + ShaderName(i) + ".vsh",
                                    SampleShader(ShaderName(i)));
    }
  }
  // Valid only between Make and Drop, while the adapter list has an entry.
  int32_t Mode() const { return video_.adapters[0].vertexShaderMode; }

  Recorder recorder_;
  RecordingDisplay* display_ = nullptr;
  devices::RenderDevice render_;
  devices::VideoDevice video_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
  b3d::B3DEngine engine_{};
};

TEST_F(RenderResourcesTest, TheModeFollowsTheVertexProcessingAndTheCaps) {
  struct Case {
    uint32_t behaviour, version, softwareVersion;
    int32_t mode;
  };
  // One version just below the limit, one on it and one above; 2.0 has a minor number of 0 and
  // must pass on its major number alone.
  const uint32_t v10 = VertexShaderVersion(1, 0), v11 = VertexShaderVersion(1, 1),
                 v20 = VertexShaderVersion(2, 0);
  // The third column is what the device reports while software processing is on. It decides the
  // two mixed rows with hardware 1.0: software 1.1 gives the software mode, 0 gives none.
  const Case cases[] = {
      {kCreateHardwareVertexProcessing, v10, 0, kShadersNone},
      {kCreateHardwareVertexProcessing, v11, 0, kShadersHardware},
      {kCreateHardwareVertexProcessing, v20, 0, kShadersHardware},
      {kCreateMixedVertexProcessing, v11, 0, kShadersHardware},
      {kCreateMixedVertexProcessing, v10, v11, kShadersSoftware},
      {kCreateMixedVertexProcessing, v10, 0, kShadersNone},
      {kCreateSoftwareVertexProcessing, v11, 0, kShadersSoftware},
      {kCreateSoftwareVertexProcessing, v10, 0, kShadersNone},
      {kCreateSoftwareVertexProcessing, 0, 0, kShadersNone},
  };
  foundation::ScratchDir dir;
  WriteShaders();
  for (const Case& c : cases) {
    Make(c.behaviour, c.version, c.softwareVersion);
    // Names the row in a failure message, since the rows share one test body.
    const std::string what = std::to_string(c.behaviour) + " " + std::to_string(c.version);
    ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1) << what;
    EXPECT_EQ(Mode(), c.mode) << what;
    EXPECT_EQ(render_.shadersAvailable, c.mode != kShadersNone ? 1 : 0) << what;
    // With no usable version the shader loop is not entered, so not a single creation call may
    // appear.
    const int made = recorder_.count("CreateVertexShader(");
    EXPECT_EQ(made, c.mode == kShadersNone ? 0 : kShaderCount) << what;
    if (c.mode == kShadersSoftware) {
      EXPECT_EQ(recorder_.count(", 0x10)"), kShaderCount) << what << ": software usage";
    }
    for (uint32_t handle : render_.shaders) {
      EXPECT_EQ(handle != 0, c.mode != kShadersNone) << what;
    }
    // Both mixed rows without usable hardware shaders qualify, including the one that ends with no
    // shaders, because software processing has to be switched on before the second version can be
    // read.
    if (c.behaviour == kCreateMixedVertexProcessing && c.mode != kShadersHardware) {
      // At least one, not exactly one: in software mode the multi-texture probe switches it on a
      // second time.
      EXPECT_GE(recorder_.count("SetRenderState(153, 1)"), 1) << what;
      EXPECT_EQ(static_cast<RecordingDevice*>(render_.device)->pipeline().renderStates[153], 0u)
          << what << ": software processing off again";
    }
    Drop();
  }
}

TEST_F(RenderResourcesTest, LightSlotsAreTheDevicesAtMostSix) {
  // One count below the limit of six and one above it: 4 stays 4, 16 is cut to 6.
  for (uint32_t lights : {4u, 16u}) {
    Make(kCreateMixedVertexProcessing, VertexShaderVersion(1, 1), 0, lights);
    ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
    EXPECT_EQ(engine_.lightSlotCount, lights == 4 ? 4 : 6);
    // Seven lights, 0 to 6, are switched off once each, however many the device reports.
    for (int i = 0; i <= 6; ++i) {
      EXPECT_EQ(recorder_.count("LightEnable(" + std::to_string(i) + ", 0)"), 1) << i;
    }
    Drop();
  }
}

TEST_F(RenderResourcesTest, MatricesTexturesAndTheProbe) {
  // Left empty on purpose, so that no shader file is found although the mode allows shaders.
  foundation::ScratchDir dir;
  Make(kCreateMixedVertexProcessing, VertexShaderVersion(1, 1));
  ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
  ASSERT_NE(ctx_.matrices.projection, nullptr);
  // A quarter turn on a 4:3 screen: cot(45 degrees) = 1.
  const Matrix& p = *ctx_.matrices.projection;
  EXPECT_FLOAT_EQ(p.m[0][0], 1.0f);
  // No aspect callback is set, so the default 1.0 by 0.75 applies and the vertical scale is 1 /
  // 0.75 = 1.333.
  EXPECT_FLOAT_EQ(p.m[1][1], 1.0f / 0.75f);
  EXPECT_EQ(p.m[2][2], 1.0f);
  EXPECT_EQ(p.m[2][3], 1.0f);
  EXPECT_EQ(p.m[3][2], -5.0000005f);
  EXPECT_EQ(p.m[3][3], 0.0f);
  EXPECT_EQ(ctx_.matrices.view->m[3][2], -7.0f);
  Matrix sent;
  // Reads the matrix back from the device, which shows that it was sent and not merely stored in
  // the context.
  ASSERT_EQ(render_.device->getTransform(kTransformProjection, &sent), kDisplayOk);
  EXPECT_EQ(std::memcmp(&sent, &p, sizeof p), 0);
  // Texture formats: list index + 1 in the table, the pair set.
  EXPECT_EQ(engine_.currentTexture[0], 3);
  EXPECT_EQ(engine_.currentTexture[1], 6);
  // Keys 4 and 7 are the indexes 3 and 6 plus one.
  EXPECT_NE(foundation::HashGet(engine_.loadedTextures, 4), nullptr);
  EXPECT_NE(foundation::HashGet(engine_.loadedTextures, 7), nullptr);
  // Without shader files the handles stay null and nothing else changes.
  EXPECT_EQ(Mode(), kShadersHardware);
  EXPECT_EQ(recorder_.count("CreateVertexShader("), 0);
  // The probe validates on the recording device as on OpenGL.
  EXPECT_EQ(video_.adapters[0].dot3Probe, 4);
  EXPECT_EQ(video_.adapters[0].dot3TextureProbe, 2);
  // The four-stage combination passes, so the two-stage fallback is not asked about; the second
  // call is for the combination with a texture.
  EXPECT_EQ(recorder_.count("ValidateDevice"), 2);
  // Again on the same device (a reset): the old records go first.
  ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
  EXPECT_EQ(engine_.currentTexture[1], 6);
  // Freed through the engine.
  b3d::B3D_FreeTextureCache(engine_);
  EXPECT_EQ(ctx_.matrices.projection, nullptr);
  EXPECT_EQ(ctx_.matrices.objectRotation, nullptr);
  EXPECT_EQ(engine_.currentTexture[0], -1);

  // One texture format for both: the second half is -1.
  render_.alphaTexture = render_.opaqueTexture;
  // The cache and matrices were freed above, so this run also shows that set-up can start again
  // from null pointers.
  ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
  EXPECT_EQ(engine_.currentTexture[1], -1);
}

TEST_F(RenderResourcesTest, TheRefusingDeviceProbesZero) {
  Make(kCreateMixedVertexProcessing, VertexShaderVersion(1, 1));
  // Refuses every validation, which sends the probe through its fallback as well.
  recorder_.refuse["ValidateDevice"] = kErrUnsupportedColorOperation;
  ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
  EXPECT_EQ(video_.adapters[0].dot3Probe, 0);
  EXPECT_EQ(video_.adapters[0].dot3TextureProbe, 0);
  // Four stages, two stages, then the combination with a texture.
  EXPECT_EQ(recorder_.count("ValidateDevice"), 3);
}

TEST_F(RenderResourcesTest, ShaderFilesPackedFirstAndOneBroken) {
  foundation::ScratchDir dir;
  WriteShaders();
  // The packed particle3d differs from its text: a mov more.
  const std::string packedText = SampleShader("particle3d") + "mov oT1, v2\n";
  // Only particle3d gets a packed file. The other shaders have none, so with the flag set they
  // exercise the fall back to the .vsh text.
  const std::vector<uint8_t> packed = q7cat::PackBytes(
      std::span(reinterpret_cast<const uint8_t*>(packedText.data()), packedText.size()));
  // The length is passed explicitly because packed bytes may contain zeros.
  foundation::ScratchDir::write(
      "shader/particle3d.pck",
      std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  // A broken envmap.
  foundation::ScratchDir::write("shader/envmap.vsh", "vs.1.1\nm4x4 oPos, v0, c0\nfoo r0\n");
  config_.runFlags = foundation::kRunPackedResources;
  Make(kCreateMixedVertexProcessing, VertexShaderVersion(1, 1));
  ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
  for (int i = 0; i < kShaderCount; ++i) {
    EXPECT_EQ(render_.shaders[static_cast<size_t>(i)] != 0, i != kShaderEnvmap) << ShaderName(i);
  }
  // The broken envmap fails in the assembler and never reaches the device, hence one creation call
  // fewer.
  EXPECT_EQ(recorder_.count("CreateVertexShader("), kShaderCount - 1);
  auto* device = static_cast<RecordingDevice*>(render_.device);
  const ShaderRecord* particle = device->shaderRecord(render_.shaders[kShaderParticle3d]);
  ASSERT_NE(particle, nullptr);
  // One bit for each texture coordinate output: 0x3 is oT0 and oT1, and the write to oT1 exists
  // only in the packed version.
  EXPECT_EQ(particle->program.texCoordsWritten, 0x3u) << "made from the packed file";
  // Without the flag the text is read.
  config_.runFlags = 0;
  std::vector<uint32_t> tokens;
  ASSERT_TRUE(LoadVertexShader(ctx_, "particle3d", &tokens));
  vs::Program program;
  std::string error;
  ASSERT_TRUE(vs::Validate(tokens, &program, &error)) << error;
  // The plain text writes oT0 alone, so 0x1 proves that the packed file was passed over.
  EXPECT_EQ(program.texCoordsWritten, 0x1u);
  EXPECT_FALSE(LoadVertexShader(ctx_, "nothing", &tokens));
}

TEST_F(RenderResourcesTest, TheLastByteOfAShaderFileIsNotRead) {
  foundation::ScratchDir dir;
  Make(kCreateMixedVertexProcessing, VertexShaderVersion(1, 1));
  std::vector<uint32_t> tokens;
  foundation::ScratchDir::write("shader/a.vsh", "vs.1.1\nmov oPos, v0\n");
  // Here the dropped byte is the final line break, so the instruction stays whole.
  EXPECT_TRUE(LoadVertexShader(ctx_, "a", &tokens));
  // Without a line break the last character goes: "mov oPos, v".
  foundation::ScratchDir::write("shader/b.vsh", "vs.1.1\nmov oPos, v0");
  EXPECT_FALSE(LoadVertexShader(ctx_, "b", &tokens));
  // The vector was filled by the first load, so this also shows that a failed load leaves no old
  // tokens behind.
  EXPECT_TRUE(tokens.empty());
}

TEST(RenderShaders, EveryShaderAssemblesAndRoundTrips) {
  for (int i = 0; i < kShaderCount; ++i) {
    const std::string text = SampleShader(ShaderName(i));
    std::vector<uint32_t> tokens, again;
    std::string errors;
    // Assembles the text at its full length, without the loader and its dropped last byte; neither
    // a device nor a scratch folder is needed.
    ASSERT_TRUE(vs::Assemble(text.data(), text.size(), &tokens, &errors))
        << ShaderName(i) << errors;
    vs::Program program;
    ASSERT_TRUE(vs::Validate(tokens, &program, &errors)) << errors;
    const std::string disassembled = vs::Disassemble(program);
    ASSERT_TRUE(vs::Assemble(disassembled.data(), disassembled.size(), &again, &errors));
    // Turning the tokens into text and back must reproduce them exactly.
    EXPECT_EQ(again, tokens) << ShaderName(i);
    // The declaration gives every register the shader reads.
    std::vector<DeclarationElement> elements;
    uint32_t stride = 0;
    ASSERT_TRUE(ParseDeclaration(ShaderDeclaration(i), &elements, &stride));
    // The stride worked out from the declaration's types checks the hand-written one in the table.
    EXPECT_EQ(stride, ShaderStride(i)) << ShaderName(i);
    uint32_t declared = 0;
    for (const DeclarationElement& e : elements) declared |= 1u << e.reg;
    // Builds on one bit per register: kBump declares 0 to 4, a mask of 0x1F. A shader may leave
    // declared registers unread, but must not read an undeclared one.
    EXPECT_EQ(program.inputsRead & ~declared, 0u) << ShaderName(i);
  }
}

TEST(RenderShaders, TheEffectFlagsChooseTheShader) {
  struct Case {
    uint32_t flags;
    bool directional;
    int shader;
  };
  // The skinned bump rows come with either light kind, which does not affect them. The last row
  // sets only bits that the choice ignores, 0x4, 0x10 and a frame offset of 3 (0x30000), and so
  // expects -1.
  const Case cases[] = {
      {kEffectBump, true, kShaderBumpmap},
      {kEffectBump, false, kShaderBumpmapp},
      {kEffectBumpSpecular, true, kShaderBumpmaps},
      {kEffectBumpSpecular, false, kShaderBumpmapps},
      {kEffectBump | kEffectSkin4, true, kShaderSkin4bm},
      {kEffectBumpSpecular | kEffectSkin4, false, kShaderSkin4bms},
      {kEffectSkin4, true, kShaderSkin4},
      {kEffectSkin8, true, kShaderSkin8},
      {kEffectEnvironment, true, kShaderEnvmap},
      {kEffectCaustic, true, kShaderCaustic},
      {kEffectBumpMain | kEffectKeepMaterial | (3u << kEffectFrameShift), true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShaderForEffect(c.flags, c.directional), c.shader) << c.flags;
  }
}

}  // namespace
}  // namespace render
