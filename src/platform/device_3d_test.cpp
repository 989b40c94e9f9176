// The 3D calls on the recording device: what each logs, what the checks
// refuse, device loss and reset, and the CPU vertex processing.

#include "platform/device_3d.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/display_recording.h"
#include "platform/vertex_shader.h"

namespace platform {
namespace {

// Runs the shared 3D checks through a recording device, which turns calls into text lines that the
// tests compare. The fixture makes a display and a 64 x 32 device with a depth buffer for each
// test, then clears the recorder so that the set-up leaves no lines behind. The helpers hand out
// filled, unlocked buffers whose one reference belongs to the test. Most tests first bring the
// device to a state that draws, then change one thing at a time, so a refusal has a single cause.
// Teardown gives back the device before the display that made it.
class Device3DTest : public testing::Test {
 protected:
  void SetUp() override {
    // The display keeps writing to recorder_ through this pointer. The recorder is a fixture
    // member, so it is still alive when TearDown releases the display.
    display_ = new RecordingDisplay({StandardRecordingAdapter("adapter", 1024, 768)}, &recorder_);
    PresentParameters p;
    // ProcessVerticesGivesTheClipStatus depends on this size: its centre vertex has to land at 32,
    // 16.
    p.backBufferWidth = 64;
    p.backBufferHeight = 32;
    p.backBufferFormat = kFmtX8R8G8B8;
    // The depth buffer decides the default of kZEnable, which two tests expect to be 1.
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = kFmtD24S8;
    DisplayDevice* d = nullptr;
    // If creation fails, the assertion leaves device_ null, and that is why TearDown tests it.
    ASSERT_EQ(display_->createDevice(0, kDeviceHal, nullptr, 0x80, p, &d), kDisplayOk);
    device_ = static_cast<RecordingDevice*>(d);
    recorder_.clear();
  }
  void TearDown() override {
    if (device_) device_->release();
    display_->release();
  }

  // A managed (or default-pool) buffer of `count` XYZ vertices at x = i.
  DisplayVertexBuffer* Positions(uint32_t count, uint32_t pool = kPoolManaged) {
    DisplayVertexBuffer* vb = nullptr;
    EXPECT_EQ(device_->createVertexBuffer(count * 12, kUsageWriteOnly, fvf::kXyz, pool, &vb),
              kDisplayOk);
    uint8_t* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer, so the loop may write count * 12 bytes.
    EXPECT_EQ(vb->lock(0, 0, &data, 0), kDisplayOk);
    for (uint32_t i = 0; i < count; ++i) {
      const float p[3] = {static_cast<float>(i), 0, 0.5f};
      std::memcpy(data + i * 12, p, 12);
    }
    vb->unlock();
    return vb;
  }
  // Makes a managed buffer of 16-bit indices, two bytes each, so six values take 12 bytes. The
  // caller owns the one reference.
  DisplayIndexBuffer* Indices(std::vector<uint16_t> values) {
    DisplayIndexBuffer* ib = nullptr;
    EXPECT_EQ(device_->createIndexBuffer(static_cast<uint32_t>(values.size() * 2), kUsageWriteOnly,
                                         kFmtIndex16, kPoolManaged, &ib),
              kDisplayOk);
    uint8_t* data = nullptr;
    EXPECT_EQ(ib->lock(0, 0, &data, 0), kDisplayOk);
    std::memcpy(data, values.data(), values.size() * 2);
    ib->unlock();
    return ib;
  }

  Recorder recorder_;
  RecordingDisplay* display_ = nullptr;
  RecordingDevice* device_ = nullptr;
};

TEST_F(Device3DTest, EveryCallIsLoggedWithItsArguments) {
  DisplayVertexBuffer* vb = nullptr;
  DisplayIndexBuffer* ib = nullptr;
  Matrix m;
  // Shows up as the thirteenth number of the SetTransform line, because the matrix is logged row
  // by row. The GetTransform case later writes over m, so it has to come after.
  m.m[3][0] = 5;
  Material material;
  material.diffuse = {1, 0.5f, 0.25f, 1};
  material.power = 8;
  Light light;
  light.type = kLightSpot;
  light.range = 100;
  ClipStatus clip;
  uint32_t passes = 0;
  float user[3 * 3] = {};
  struct Case {
    std::function<DisplayResult()> call;
    std::string line;
  };
  // The order matters: the cases run on one device and build on each other. The lambdas capture by
  // reference, so vb and ib are read when a case runs, after the create cases have filled them.
  // The 120 bytes at stride 40 hold three vertices, exactly what DrawPrimitive(4, 0, 1) reads.
  const std::vector<Case> cases = {
      {[&] { return device_->setRenderState(rs::kZEnable, 2); }, "SetRenderState(7, 2)"},
      {[&] { return device_->setTextureStageState(3, tss::kColorOp, kTopDotProduct3); },
       "SetTextureStageState(3, 1, 24)"},
      {[&] { return device_->setTransform(kTransformWorld, m); },
       "SetTransform(256, [1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1])"},
      {[&] { return device_->getTransform(kTransformView, &m); }, "GetTransform(2)"},
      {[&] { return device_->setMaterial(material); },
       "SetMaterial(d (1 0.5 0.25 1) a (0 0 0 0) s (0 0 0 0) e (0 0 0 0) p 8)"},
      {[&] { return device_->setLight(6, light); },
       "SetLight(6, type 2, d (0 0 0 0) s (0 0 0 0) a (0 0 0 0) pos (0 0 0) dir (0 0 0) range 100 "
       "falloff 0 att 0 0 0 theta 0 phi 0)"},
      {[&] { return device_->lightEnable(6, true); }, "LightEnable(6, 1)"},
      {[&] { return device_->setTexture(2, nullptr); }, "SetTexture(2, null)"},
      {[&] { return device_->validateDevice(&passes); }, "ValidateDevice"},
      {[&] { return device_->createVertexBuffer(120, 0x208, 0x212, kPoolDefault, &vb); },
       "CreateVertexBuffer(120, 0x208, 0x212, 0) -> vb 1"},
      {[&] { return device_->createIndexBuffer(60, 0x8, kFmtIndex16, kPoolManaged, &ib); },
       "CreateIndexBuffer(60, 0x8, 101, 1) -> ib 2"},
      {[&] { return device_->setStreamSource(0, vb, 40); }, "SetStreamSource(0, vb 1, 40)"},
      {[&] { return device_->setIndices(ib, 4); }, "SetIndices(ib 2, 4)"},
      {[&] { return device_->setVertexShader(0x212); }, "SetVertexShader(0x212)"},
      {[&] {
         uint8_t* data;
         // The size is logged as passed: the line shows 0, not the 80 bytes left after offset 40.
         return vb->lock(40, 0, &data, kLockDiscard);
       },
       "Lock(vb 1, 40, 0, 0x2000)"},
      {[&] { return vb->unlock(); }, "Unlock(vb 1)"},
      {[&] { return device_->beginScene(); }, "BeginScene"},
      {[&] { return device_->drawPrimitive(kTriangleList, 0, 1); }, "DrawPrimitive(4, 0, 1)"},
      {[&] { return device_->setVertexShader(fvf::kXyz); }, "SetVertexShader(0x2)"},
      {[&] { return device_->drawPrimitiveUP(kTriangleStrip, 1, user, 12); },
       "DrawPrimitiveUP(5, 1, 12)"},
      {[&] { return device_->getClipStatus(&clip); }, "GetClipStatus"},
      {[&] { return device_->setViewport({1, 2, 3, 4, 0, 1}); }, "SetViewport(1, 2, 3, 4, 0, 1)"},
  };
  for (const Case& c : cases) {
    // Emptied before each case so that front() is the line of this call and not of an earlier one.
    recorder_.clear();
    EXPECT_EQ(c.call(), kDisplayOk) << c.line;
    // Has to stop the test, since front() on an empty list is undefined.
    ASSERT_FALSE(recorder_.calls.empty()) << c.line;
    EXPECT_EQ(recorder_.calls.front(), c.line);
  }
  recorder_.clear();
  ib->release();
  vb->release();
  // Both kinds of buffer take serials from one sequence, hence ib 2 and vb 1. Both are still bound
  // here, and dropping them logs nothing beyond the two releases.
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"Release(ib 2)", "Release(vb 1)"}));
}

TEST_F(Device3DTest, FailingCallsKeepTheStateAndReadNothingOutside) {
  DisplayVertexBuffer* vb = Positions(8);
  DisplayIndexBuffer* ib = Indices({0, 1, 2, 5, 6, 7});
  ASSERT_EQ(device_->setVertexShader(fvf::kXyz), kDisplayOk);
  ASSERT_EQ(device_->setStreamSource(0, vb, 12), kDisplayOk);
  ASSERT_EQ(device_->setIndices(ib, 0), kDisplayOk);
  ASSERT_EQ(device_->beginScene(), kDisplayOk);
  // This draw succeeds first, which shows that the bindings are good and that each refusal below
  // comes from what its case changes.
  EXPECT_EQ(device_->drawIndexedPrimitive(kTriangleList, 0, 8, 0, 2), kDisplayOk);
  // A non-null start value, so that the check after the loop can tell a pointer that was cleared
  // from one that was not touched.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  struct Case {
    const char* what;
    std::function<DisplayResult()> call;
  };
  // The limits follow from 8 vertices of 12 bytes and 6 indices. A named range of 6 excludes
  // indices 6 and 7; starting at index 3, two triangles need 9 indices; base vertex 1 turns index
  // 7 into vertex 8, one past the last; vertices 6 to 8 also run over; and a lock of 8 bytes at 90
  // ends at 98 of 96.
  const std::vector<Case> cases = {
      {"indices beyond the named range", [&] { return device_->drawIndexedPrimitive(kTriangleList, 0, 6, 0, 2); }},
      {"indices beyond the index buffer", [&] { return device_->drawIndexedPrimitive(kTriangleList, 0, 8, 3, 2); }},
      {"a base vertex past the stream", [&] {
         device_->setIndices(ib, 1);
         const DisplayResult r = device_->drawIndexedPrimitive(kTriangleList, 0, 8, 0, 2);
         // Puts the base vertex back, or the cases after this one would fail for the wrong reason.
         device_->setIndices(ib, 0);
         return r;
       }},
      {"vertices beyond the stream", [&] { return device_->drawPrimitive(kTriangleList, 6, 1); }},
      {"no primitives", [&] { return device_->drawPrimitive(kTriangleList, 0, 0); }},
      {"an unknown primitive", [&] { return device_->drawPrimitive(9, 0, 1); }},
      {"a stride that does not fit the format", [&] {
         // Binding this stride is not what gets refused; the draw is, because an XYZ vertex is 12
         // bytes. The right stride is bound again afterwards.
         device_->setStreamSource(0, vb, 16);
         const DisplayResult r = device_->drawPrimitive(kTriangleList, 0, 1);
         device_->setStreamSource(0, vb, 12);
         return r;
       }},
      {"a user stride that does not fit", [&] {
         // Holds 36 bytes, while three vertices at stride 16 would take 48, so the refusal has to
         // come before the memory is read.
         float v[9] = {};
         return device_->drawPrimitiveUP(kTriangleList, 1, v, 16);
       }},
      {"an unknown vertex format", [&] { return device_->setVertexShader(0x1000); }},
      {"a shader handle nothing made", [&] { return device_->setVertexShader(0x212 | 1); }},
      {"a lock past the end", [&] { return vb->lock(90, 8, &data, 0); }},
      {"a render state beyond the table", [&] { return device_->setRenderState(200, 1); }},
      {"a stage beyond the table", [&] { return device_->setTextureStageState(5, 1, 1); }},
      {"a light beyond the eight", [&] { return device_->lightEnable(8, true); }},
      {"a texture stage beyond the four", [&] { return device_->setTexture(4, nullptr); }},
      {"an unknown transform", [&] { Matrix m; return device_->setTransform(17, m); }},
      {"a second stream", [&] { return device_->setStreamSource(1, vb, 12); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), kErrInvalidCall) << c.what;
  }
  EXPECT_EQ(data, nullptr) << "a refused lock hands out nothing";

  // A locked stream cannot be drawn; a second lock is refused.
  ASSERT_EQ(vb->lock(0, 12, &data, 0), kDisplayOk);
  EXPECT_EQ(vb->lock(0, 12, &data, 0), kErrInvalidCall);
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kErrInvalidCall);
  vb->unlock();
  // Nothing was bound again after the refused calls, so this draw works only if they left the
  // format, stream and stride alone.
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kDisplayOk) << "the state stayed";

  // A released buffer: its record stays with the device, so every use of
  // it fails instead of reading freed memory.
  ib->release();
  vb->release();
  // Using the pointer after its last release is valid only because the record is among the last
  // kReleasedBufferRecords released.
  EXPECT_EQ(vb->lock(0, 0, &data, 0), kErrInvalidCall);
  EXPECT_EQ(vb->unlock(), kErrInvalidCall);
  // A count of 0 means that a released buffer cannot be brought back by taking a new reference.
  EXPECT_EQ(vb->addRef(), 0u);
  EXPECT_EQ(device_->setStreamSource(0, vb, 12), kErrInvalidCall);
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kErrInvalidCall) << "unbound by the release";
  EXPECT_EQ(device_->drawIndexedPrimitive(kTriangleList, 0, 8, 0, 2), kErrInvalidCall);
  device_->endScene();
  // The format is still XYZ and the stride fits, so only the missing scene is wrong. The address
  // passed is that of a single pointer, far short of the 36 bytes a triangle needs, so the call
  // must fail before reading it.
  EXPECT_EQ(device_->drawPrimitiveUP(kTriangleList, 1, &data, 12), kErrInvalidCall)
      << "outside a scene";
}

// A device that makes and releases buffers every frame keeps the records
// of the last released ones only, and those still refuse every use.
TEST_F(Device3DTest, ReleasedBufferRecordsDoNotPileUp) {
  DisplayVertexBuffer* held = Positions(3, kPoolManaged);
  DisplayVertexBuffer* last = nullptr;
  for (int i = 0; i < 1000; ++i) {
    // Alternates the pools so that released buffers of both kinds go through the same bounded
    // list.
    last = Positions(3, i % 2 == 0 ? kPoolManaged : kPoolDefault);
    last->release();
  }
  // One held record plus the 64 kept released ones, although 1000 buffers came and went.
  EXPECT_EQ(device_->bufferRecordCount(), 1 + Device3D::kReleasedBufferRecords);
  uint8_t* data = nullptr;
  EXPECT_EQ(last->lock(0, 0, &data, 0), kErrInvalidCall) << "the newest released one is kept";
  EXPECT_EQ(held->lock(0, 0, &data, 0), kDisplayOk) << "the held one is untouched";
  held->unlock();
  held->release();
  // The held buffer joins the released ones and pushes out the oldest, so the total falls from 65
  // to 64.
  EXPECT_EQ(device_->bufferRecordCount(), Device3D::kReleasedBufferRecords);
}

TEST_F(Device3DTest, DeviceLossAndReset) {
  DisplayVertexBuffer* lostBuffer = Positions(3, kPoolDefault);
  DisplayVertexBuffer* kept = Positions(3, kPoolManaged);
  // Differs from the default kCullCcw, so the check after the reset can see that the state was put
  // back.
  device_->setRenderState(rs::kCullMode, kCullNone);
  device_->setStreamSource(0, kept, 12);
  device_->setVertexShader(fvf::kXyz);
  device_->beginScene();
  device_->loseDevice();
  uint8_t* data = nullptr;
  // The error is the loss and not kErrInvalidCall, which is what a released buffer gives.
  EXPECT_EQ(lostBuffer->lock(0, 0, &data, 0), kErrDeviceLost);
  EXPECT_EQ(kept->lock(0, 0, &data, 0), kDisplayOk) << "a managed buffer keeps its bytes";
  kept->unlock();
  // The bound stream is managed and still has its bytes; the draw fails because the device itself
  // is lost.
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kErrDeviceLost);
  DisplayVertexBuffer* more = nullptr;
  EXPECT_EQ(device_->createVertexBuffer(12, 0, fvf::kXyz, kPoolDefault, &more), kErrDeviceLost);
  EXPECT_EQ(more, nullptr);
  uint32_t passes = 0;
  EXPECT_EQ(device_->validateDevice(&passes), kErrDeviceLost);

  device_->allowReset();
  PresentParameters p = device_->presentParameters();
  // By now the reset is permitted, and the different error code shows that the held buffer is what
  // blocks it.
  EXPECT_EQ(device_->reset(p), kErrInvalidCall) << "a default-pool buffer is still held";
  // A lost buffer still counts as held until its reference is given back, even though its bytes
  // are gone.
  lostBuffer->release();
  ASSERT_EQ(device_->reset(p), kDisplayOk);
  EXPECT_EQ(device_->pipeline().renderStates[rs::kCullMode], kCullCcw) << "states back to defaults";
  EXPECT_EQ(device_->pipeline().renderStates[rs::kZEnable], 1u);
  device_->beginScene();
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kErrInvalidCall) << "the stream was unbound";
  device_->setVertexShader(fvf::kXyz);
  device_->setStreamSource(0, kept, 12);
  // Binding is enough: the managed buffer was not filled again after the loss and the reset.
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kDisplayOk);
  kept->release();
}

TEST_F(Device3DTest, ProcessVerticesGivesTheClipStatus) {
  DisplayVertexBuffer* source = nullptr;
  DisplayVertexBuffer* dest = nullptr;
  ASSERT_EQ(device_->createVertexBuffer(9 * 12, 0, fvf::kXyz, kPoolManaged, &source), kDisplayOk);
  // 20 bytes a vertex: 16 for the transformed position and 4 for the colour.
  ASSERT_EQ(device_->createVertexBuffer(9 * 20, 0, fvf::kXyzRhw | fvf::kDiffuse, kPoolManaged, &dest), kDisplayOk);
  // Writes the eight corners of a cube with half-edge r around (cx, 0, 0.5), then its centre as
  // the ninth vertex, processes them and returns the clip status. The test sets no transforms, so
  // the positions act as clip coordinates: x and y from -1 to 1, z from 0 to 1.
  auto box = [&](float cx, float r) {
    uint8_t* data = nullptr;
    source->lock(0, 0, &data, kLockDiscard);
    const float s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (int i = 0; i < 9; ++i) {
      const float p[3] = {i < 8 ? cx + r * s[i][0] : cx, i < 8 ? r * s[i][1] : 0,
                          0.5f + (i < 8 ? r * s[i][2] : 0)};
      std::memcpy(data + i * 12, p, 12);
    }
    source->unlock();
    device_->setStreamSource(0, source, 12);
    device_->setVertexShader(fvf::kXyz);
    EXPECT_EQ(device_->processVertices(0, 0, 9, dest, 0), kDisplayOk);
    ClipStatus clip;
    device_->getClipStatus(&clip);
    return clip;
  };
  // Corners at x and y of -0.25 and 0.25 and z of 0.25 and 0.75 are inside every plane.
  ClipStatus inside = box(0, 0.25f);
  EXPECT_EQ(inside.clipUnion, 0u);
  EXPECT_EQ(inside.clipIntersection, 0u);
  // x runs from 9.75 to 10.25, so each vertex carries the right flag. The status covers the last
  // call alone: gathered over both calls, the inside box would have cleared this intersection.
  ClipStatus far = box(10, 0.25f);
  EXPECT_EQ(far.clipIntersection, kClipRight) << "every corner beyond the right plane";
  // x and y reach 1.5 either way and z runs from -1 to 2, so each plane cuts off some corner. The
  // centre is inside, which leaves no flag common to the whole set.
  ClipStatus straddling = box(0, 1.5f);
  EXPECT_EQ(straddling.clipUnion,
            kClipLeft | kClipRight | kClipTop | kClipBottom | kClipFront | kClipBack);
  EXPECT_EQ(straddling.clipIntersection, 0u);
  // The processed centre lands in the middle of the 64 x 32 viewport.
  uint8_t* out = nullptr;
  // Vertex 8 is the centre of the last box, at byte 160 of the destination.
  ASSERT_EQ(dest->lock(8 * 20, 20, &out, 0), kDisplayOk);
  float centre[4];
  std::memcpy(centre, out, 16);
  dest->unlock();
  EXPECT_FLOAT_EQ(centre[0], 32);
  EXPECT_FLOAT_EQ(centre[1], 16);
  EXPECT_FLOAT_EQ(centre[2], 0.5f);
  // Nine vertices written from index 1 would need ten places, and the destination has nine.
  EXPECT_EQ(device_->processVertices(0, 1, 9, dest, 0), kErrInvalidCall) << "past the destination";
  source->release();
  dest->release();
}

TEST_F(Device3DTest, TheRefusingDeviceFailsChosenCalls) {
  // Refusals are keyed by the call's name as it stands in the log.
  recorder_.refuse["ValidateDevice"] = kErrNotAvailable;
  recorder_.refuse["CreateVertexBuffer"] = kErrOutOfVideoMemory;
  uint32_t passes = 7;
  EXPECT_EQ(device_->validateDevice(&passes), kErrNotAvailable);
  // A non-null start value, to show that a refused creation clears the caller's pointer.
  DisplayVertexBuffer* vb = reinterpret_cast<DisplayVertexBuffer*>(1);
  EXPECT_EQ(device_->createVertexBuffer(12, 0, fvf::kXyz, kPoolManaged, &vb), kErrOutOfVideoMemory);
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(recorder_.count("ValidateDevice"), 1) << "refused calls are logged too";
  // The refusal comes before a record is made, so nothing is left for the device to keep.
  EXPECT_EQ(device_->bufferRecordCount(), 0u);
  EXPECT_EQ(device_->setRenderState(rs::kLighting, 0), kDisplayOk) << "other calls go through";
}

TEST_F(Device3DTest, DefaultsAndTextureReferences) {
  const PipelineState& s = device_->pipeline();
  EXPECT_EQ(s.renderStates[rs::kZEnable], 1u) << "a depth buffer was asked for";
  EXPECT_EQ(s.renderStates[rs::kLighting], 1u);
  EXPECT_EQ(s.renderStates[rs::kCullMode], kCullCcw);
  // Render states are integers, so a float state is compared by its bits, not by its value.
  EXPECT_EQ(s.renderStates[rs::kFogEnd], FloatBits(1.0f));
  EXPECT_EQ(s.stageStates[0][tss::kColorOp], kTopModulate);
  // Only stage 0 starts with a colour operation; a disabled stage 1 ends the chain.
  EXPECT_EQ(s.stageStates[1][tss::kColorOp], kTopDisable);
  EXPECT_EQ(s.stageStates[3][tss::kTexCoordIndex], 3u);
  DisplayTexture* t = nullptr;
  ASSERT_EQ(device_->createTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  device_->setTexture(0, t);
  recorder_.clear();
  // The test's own reference is gone after this line. t stays usable for the moment only through
  // the binding.
  EXPECT_EQ(t->release(), 1u) << "the device holds the bound texture";
  // Unbinding drops the last reference. Two references were given back since the recorder was
  // cleared, yet just one release line is expected.
  device_->setTexture(0, nullptr);
  EXPECT_EQ(recorder_.count("Release(texture)"), 1);
}

TEST_F(Device3DTest, VertexShadersAreCheckedBeforeTheyAreMade) {
  // Reads v0 and v2, so a declaration that fits it must name both registers.
  const std::string text = "vs.1.1\nm4x4 oPos, v0, c0\nmov oD0, v2\n";
  std::vector<uint32_t> tokens;
  std::string errors;
  ASSERT_TRUE(vs::Assemble(text.data(), text.size(), &tokens, &errors)) << errors;
  const uint32_t v0 = decl::Register(0, decl::kFloat3), v2 = decl::Register(2, decl::kColour);
  struct Case {
    std::vector<uint32_t> declaration;
    const char* why;
  };
  // Each entry is the sound declaration of v0 and v2 with one thing wrong, so each rule of the
  // declaration check is tried by itself.
  const Case refused[] = {
      {{v0, v2, decl::kEnd}, "no stream word"},
      {{decl::kStream0 + 1, v0, v2, decl::kEnd}, "stream 1"},
      {{decl::kStream0, v0, decl::Register(2, 8), decl::kEnd}, "unknown type"},
      {{decl::kStream0, v0, v2, decl::Register(16, 0), decl::kEnd}, "register 16"},
      {{decl::kStream0, v0, v2, decl::Register(0, 0), decl::kEnd}, "register declared twice"},
      {{decl::kStream0, v0, v2}, "no end word in the span"},
      {{decl::kStream0, v0, decl::kEnd}, "v2 read but not declared"},
      {{decl::kStream0, v0, 0x10000000, v2, decl::kEnd}, "an unknown word"},
  };
  for (const Case& c : refused) {
    // A value that is not zero, so that the check below proves the refused call cleared it.
    uint32_t handle = 77;
    EXPECT_EQ(device_->createVertexShader(c.declaration, tokens, &handle, 0), kErrInvalidCall)
        << c.why;
    EXPECT_EQ(handle, 0u) << c.why;
  }
  // Also declares v1, which the shader does not read; that is allowed. It still takes room: 12 +
  // 12 + 4 bytes make a 28-byte vertex.
  const uint32_t declaration[] = {decl::kStream0, v0, decl::Register(1, decl::kFloat3), v2,
                                  decl::kEnd};
  uint32_t handle = 0;
  std::vector<uint32_t> broken = tokens;
  // Replaces the destination of the first instruction. Version 1.1 has the temporaries r0 to r11,
  // so r12 is one too far.
  broken[2] = 0x800F000C;  // r12
  EXPECT_EQ(device_->createVertexShader(declaration, broken, &handle, 0), kErrInvalidCall);
  EXPECT_EQ(device_->createVertexShader(declaration, std::span(tokens).first(tokens.size() - 1),
                                        &handle, 0),
            kErrInvalidCall)
      << "tokens without their end word";
  // Declaration and tokens are both good here; the usage flag alone is refused.
  EXPECT_EQ(device_->createVertexShader(declaration, tokens, &handle, kUsageWriteOnly),
            kErrInvalidCall);
  // Words after the end word are not read.
  std::vector<uint32_t> padded = tokens;
  padded.push_back(0xDEADBEEF);
  recorder_.clear();
  ASSERT_EQ(device_->createVertexShader(declaration, padded, &handle, kUsageSoftwareProcessing),
            kDisplayOk);
  // The counts are the sizes of the spans: 5 declaration words, and 10 for the 9 assembled tokens
  // plus the extra word, which is logged although it is not read.
  EXPECT_EQ(recorder_.calls.front(), "CreateVertexShader(5, 10, 0x10)");
  // Shader handles are odd, which keeps them apart from vertex format codes in the shared
  // setVertexShader argument.
  EXPECT_EQ(handle & 1, 1u);
  EXPECT_EQ(device_->setVertexShader(handle + 2), kErrInvalidCall) << "a handle not made";
  ASSERT_EQ(device_->setVertexShader(handle), kDisplayOk);
  // Each display reset makes its shaders again: the device keeps one record.
  uint32_t again = 0, otherUsage = 0;
  // Passes the tokens without the extra word and still gets the same handle, so what follows the
  // end word is no part of a shader's identity.
  ASSERT_EQ(device_->createVertexShader(declaration, tokens, &again, kUsageSoftwareProcessing),
            kDisplayOk);
  EXPECT_EQ(again, handle);
  // The usage does belong to the identity: the same code with another usage gets its own record.
  ASSERT_EQ(device_->createVertexShader(declaration, tokens, &otherUsage, 0), kDisplayOk);
  EXPECT_NE(otherUsage, handle);

  const float four[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  EXPECT_EQ(device_->setVertexShaderConstant(kShaderConstants - 1, four, 1), kDisplayOk);
  // The first register is in range, but the second would lie one past the table, so the whole call
  // is refused.
  EXPECT_EQ(device_->setVertexShaderConstant(kShaderConstants - 1, four, 2), kErrInvalidCall);
  // The start register is checked even when the count is zero.
  EXPECT_EQ(device_->setVertexShaderConstant(kShaderConstants, four, 0), kErrInvalidCall);
  EXPECT_EQ(device_->pipeline().shaderConstants[kShaderConstants - 1][3], 4.0f);

  // The declaration's 28 bytes or more a vertex.
  DisplayVertexBuffer* vb = nullptr;
  ASSERT_EQ(device_->createVertexBuffer(32 * 3, kUsageWriteOnly, 0, kPoolManaged, &vb),
            kDisplayOk);
  ASSERT_EQ(device_->beginScene(), kDisplayOk);
  // Three vertices at stride 24 would fit the 96 bytes; the draw fails because 24 is less than the
  // declared 28.
  ASSERT_EQ(device_->setStreamSource(0, vb, 24), kDisplayOk);
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kErrInvalidCall);
  // A stride above 28 is accepted for a shader, unlike the fixed format, where the stride of 16
  // for a 12-byte vertex was refused.
  ASSERT_EQ(device_->setStreamSource(0, vb, 32), kDisplayOk);
  EXPECT_EQ(device_->drawPrimitive(kTriangleList, 0, 1), kDisplayOk);
  EXPECT_EQ(device_->processVertices(0, 0, 3, vb, 0), kErrInvalidCall)
      << "positions are processed only for vertex formats";
  EXPECT_EQ(device_->endScene(), kDisplayOk);
  vb->release();
}

}  // namespace
}  // namespace platform
