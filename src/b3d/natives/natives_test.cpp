/*
 * Checks that the script natives answer with the right values, leave the engine in the right state
 * and notify owners as they should. Some tests take the whole way a script takes: Run turns steps
 * into assembler text, installs the image and reads the results from the notices the calls send.
 * Others build a NativeCall by hand and hand it to the dispatcher by row number, which lets them
 * pass rows outside the list and look at array results. Steps of one Run share the engine of the
 * test, so a step sees what the earlier ones changed and their order is part of the expectation.
 */
#include "b3d/natives/natives.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"
#include "foundation/scratch_dir.h"
#include "q7asm/assembler.h"
#include "q7body.h"
#include "q7rec.h"
#include "script/array.h"
#include "script/call.h"
#include "script/image.h"
#include "script/task.h"
#include "shell/native_test_support.h"

namespace b3d {
namespace {

// The list as scripts name the natives, index by index.
constexpr const char* kExpectedNames =
    "B3D_InstAlloc B3D_LightAlloc B3D_InstFree B3D_InstSetBody B3D_LightFree B3D_CameraAlloc "
    "B3D_CameraFree B3D_SceneAlloc B3D_SceneClear B3D_SceneFree B3D_SceneEnable "
    "B3D_SceneDisable B3D_InstAddToScene B3D_InstDeleteFromScene B3D_LightAddToScene "
    "B3D_LightDeleteFromScene B3D_CameraAddToScene B3D_CameraDeleteFromScene B3D_InstAddToInst "
    "B3D_SetEngineFlags B3D_ClearEngineFlags B3D_GetEngineFlags B3D_InstSetPos B3D_InstSetRot "
    "B3D_InstCopyRot B3D_LightSetColor B3D_LightSetRange B3D_LightSetParameters "
    "B3D_LightSetAttenuation B3D_SceneGetCamera B3D_InstSetSize B3D_InstSetScale "
    "B3D_InstSetOverrideEffect B3D_InstSetOverrideEffectPar B3D_InstSetAlphaOverride "
    "B3D_InstSetInvis B3D_InstSetSizeUsed B3D_InstGetFlags B3D_InstGetFlags2 B3D_InstSetFlags "
    "B3D_InstSetFlags2 B3D_InstFindByBodyID B3D_InstFind B3D_SceneSetViewPort "
    "B3D_SceneSetFlags B3D_SceneGetFlags B3D_FreeAllBodies B3D_CameraSetViewPort "
    "B3D_CameraGetFlags B3D_CameraSetFlags B3D_CameraSetPri B3D_CameraSetFocus "
    "B3D_CameraGetFocus B3D_CameraSetBackgroundColor B3D_CameraSetAspectRatio "
    "B3D_CameraSetAspect B3D_CameraSetFog B3D_CameraSetCausticAnim B3D_SceneSetSystemScale "
    "B3D_InstSetName B3D_InstMakeRapidBox B3D_InstGetSize B3D_InstGetTotalSize B3D_InstGetBody "
    "B3D_InstGetPos B3D_FindBody B3D_MemStatistics B3D_InitRecording B3D_ExitRecording "
    "B3D_InitReplay B3D_ExitReplay B3D_SetFlags B3D_GetFlags B3D_TexRectFill B3D_TexTextBlock "
    "B3D_TexNearestPen B3D_TexTextWidth B3D_TexTextBlockHeight B3D_TexSetTextBGColor "
    "B3D_TexGetTextArray B3D_TexGetWidth B3D_TexGetHeight B3D_SceneSetName B3D_TexLine "
    "B3D_TexBltBlock B3D_TexBltBlockMask B3D_OpenFont B3D_DisableAllObjects3D "
    "B3D_EnableAllObjects3D B3D_ScreenGetAspectX B3D_ScreenGetAspectY B3D_ScreenGetBorderX "
    "B3D_ScreenGetBorderY B3D_SetFadeValue B3D_TexCircle B3D_TexCircleFill B3D_SetShadowAlpha "
    "B3D_InstGetChildren J3D_GetNumPaths J3D_GetPathBody J3D_GetPathSerial J3D_GetPathFather "
    "J3D_GetPathFlags J3D_GetPathName J3D_JobStart J3D_JobStartS J3D_JobStop "
    "J3D_JobGetRemainingTime J3D_PathFind J3D_LoadCut J3D_FreeCut J3D_SetCutPos J3D_TakeAlloc "
    "J3D_TakeStart J3D_TakeStop J3D_TakeFree";

// A native is bound by its position in the list, so a name inserted or moved shifts the rows after
// it. The tests below that pass bare row numbers, such as 2, 64 or 97, rest on this order too.
TEST(B3DNames, TheListIndexByIndex) {
  std::istringstream words(kExpectedNames);
  std::vector<std::string> expected;
  for (std::string w; words >> w;) expected.push_back(w);
  // Stops the test on a count mismatch, because the loop below indexes the expected names up to
  // kB3DNativeCount.
  ASSERT_EQ(expected.size(), size_t{kB3DNativeCount});
  for (int i = 0; i < kB3DNativeCount; ++i) {
    EXPECT_EQ(expected[static_cast<size_t>(i)], B3D_GetNameList()[i]) << "index " << i;
  }
}

using Arg = std::variant<int32_t, const char*>;

// One native call in a script: the native with its arguments.
struct Step {
  // Pasted into the assembler text as it stands, so a misspelt name shows up as a failed assembly
  // and not as a wrong result.
  const char* native;
  // In the order a script author writes them, first argument first; Run turns them round for the
  // stack.
  std::vector<Arg> args;
};

// Adds to the engine fixture a way to call natives from real script code, and a way to register
// bodies through the binary loader.
class NativesTest : public B3DFixture {
 protected:
  // Runs each step as a script function of its own (row 3 calls it) and
  // gives back what each returned.
  std::vector<int32_t> Run(const std::vector<Step>& steps) {
    // The text opens with a bare end, so the image has a main part that does nothing; the
    // functions F0, F1 and so on follow it and are called by name.
    std::ostringstream src;
    src << "    end\n";
    for (size_t i = 0; i < steps.size(); ++i) {
      src << ".func F" << i << "\n    room 4\n";
      const auto& args = steps[i].args;
      // Arguments are pushed last to first and their count after them. The step B3D_InstFind {s,
      // A} becomes pushi A, pushi s, pushi 2, native B3D_InstFind, ret.
      for (auto a = args.rbegin(); a != args.rend(); ++a) {
        if (const auto* n = std::get_if<int32_t>(&*a)) {
          src << "    pushi " << *n << "\n";
        } else {
          // The text goes between the quotes without escaping, so a step's text must not hold a
          // quote itself.
          src << "    pushds \"" << std::get<const char*>(*a) << "\"\n";
        }
      }
      // Nothing stands between the native and ret, so what the native leaves as its result is what
      // the function returns.
      src << "    pushi " << args.size() << "\n    native " << steps[i].native << "\n    ret\n";
    }
    q7asm::AsmOutput out = q7asm::Assemble(src.str());
    // EXPECT with a return of its own, since the ASSERT macros cannot be used in a function that
    // returns a value. The empty result then fails the callers' comparisons.
    EXPECT_TRUE(out.ok) << out.error;
    if (!out.ok) return {};
    script::ImageResult parsed = script::ParseScriptImage(out.image);
    EXPECT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
    if (parsed.status != script::ImageStatus::kOk) return {};
    EXPECT_EQ(script::InstallScriptImage(vm_, std::move(parsed.image), "natives"), 1);
    std::vector<int32_t> results;
    for (size_t i = 0; i < steps.size(); ++i) {
      // Cleared before each call, so that the count below speaks of this step alone and not of
      // notices left by the setup or by an earlier step.
      Notices().clear();
      const std::string name = "F" + std::to_string(i);
      // The integer result comes back as a notice to kOwnerRow; the 1000 + i goes along as the
      // number of the call.
      script::CallScriptFunction(vm_, kOwnerRow, 0, 1000 + static_cast<int32_t>(i), name.c_str(),
                                 script::kResultInt, {});
      // Exactly one notice is taken as the answer. None means the task is still waiting inside the
      // native. Two or more, as when a step also frees an owned object, would read as kWaiting as
      // well, so such cases are tested through the dispatcher directly.
      results.push_back(Notices().size() == 1 ? Notices()[0].code : kWaiting);
    }
    return results;
  }
  // Stands in a result list for a step that gave no single answer; it must differ from every value
  // a test expects.
  static constexpr int32_t kWaiting = -777777;

  // Goes through the written byte form of the body, as loaded data does. A failed ASSERT in here
  // leaves this helper only; the calling test runs on and fails at its own checks.
  void Register(int32_t id, const q7body::Body& b) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(b);
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
};

// One long run over shared objects, covering natives that answer at once. The answers are compared
// first, then the state the steps left behind, so a check at the end speaks of the last step that
// touched the field.
TEST_F(NativesTest, InlineNativesThroughScripts) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* a = B3D_InstAlloc(*engine_);
  B3DInst* b = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DInst* sibling = B3D_InstAlloc(*engine_);
  B3DInst* light = B3D_LightAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DCamera* second = B3D_CameraAlloc(*engine_);
  B3DCamera* freedAsInst = B3D_CameraAlloc(*engine_);
  B3DCamera* freedAsLight = B3D_CameraAlloc(*engine_);
  // The order of adding is the order B3D_InstFind walks: a, then b, then the light. Child and
  // sibling hang under a and must not turn up in that walk.
  B3D_InstAddToScene(*engine_, a, scene);
  B3D_InstAddToScene(*engine_, b, scene);
  B3D_InstAddToInst(*engine_, child, a);
  B3D_InstAddToInst(*engine_, sibling, a);
  B3D_InstAddToScene(*engine_, light, scene);
  // Cameras have a list of their own, in which second follows camera. That is why B3D_InstFind
  // from K gives second, and why it gives 0 from second once freedAsInst, the last one, has been
  // freed.
  B3D_CameraAddToScene(*engine_, scene, camera);
  B3D_CameraAddToScene(*engine_, scene, second);
  B3D_CameraAddToScene(*engine_, scene, freedAsInst);
  // Two meshes make 0 and 1 the sizes instance a can use, so B3D_InstSetSizeUsed has a valid 1 to
  // accept and has 2 and -1 to refuse.
  q7body::Body twoMeshes = q7body::Cube();
  twoMeshes.meshes.push_back(q7body::Cube().meshes[0]);
  Register(40, twoMeshes);
  a->bodyId = 40;
  const int32_t s = scene->id, A = a->id, B = b->id, L = light->id, K = camera->id;
  // The ids are copied out now because these two cameras are freed by the steps, after which their
  // pointers may no longer be read.
  const int32_t freedK = freedAsInst->id, freedL = freedAsLight->id;

  struct Case {
    Step step;
    int32_t expected;
  };
  // The order matters. The flag word runs 0x18000, 0x8000, 0x7, 0xF and, with 0xB cleared, 0x4.
  // The search from the second camera must come after the two frees, and the name "beacon" must be
  // set before the attempt to set 7.
  const Case cases[] = {
      // Bit 15 of the engine flags makes the low half negative; clearing
      // nothing gives the whole word.
      {{"B3D_SetEngineFlags", {0x18000}}, -32768},
      {{"B3D_ClearEngineFlags", {0}}, 0x18000},
      {{"B3D_ClearEngineFlags", {0x10000}}, 0x8000},
      // The whole word is replaced, the recording and replay bits too
      // (with no recording or replay to run, they run nothing).
      {{"B3D_SetFlags", {0x7}}, 0x7},
      {{"B3D_SetEngineFlags", {0x8}}, 0xF},
      {{"B3D_GetFlags", {}}, 0xF},
      {{"B3D_ClearEngineFlags", {0xB}}, 0x4},
      // Walking the scene's top-level objects; from any other object, the
      // one after it in its own list.
      {{"B3D_InstFind", {s}}, A},
      {{"B3D_InstFind", {s, A}}, B},
      {{"B3D_InstFind", {s, B}}, L},
      {{"B3D_InstFind", {s, L}}, 0},
      {{"B3D_InstFind", {s, 0}}, A},
      {{"B3D_InstFind", {s, 999}}, 0},
      {{"B3D_InstFind", {s, child->id}}, sibling->id},
      {{"B3D_InstFind", {s, sibling->id}}, 0},
      {{"B3D_InstFind", {s, K}}, second->id},
      {{"B3D_InstFind", {999, A}}, 0},
      {{"B3D_SceneGetCamera", {s}}, K},
      {{"B3D_LightSetColor", {L, 300, 0, 0}}, 0},
      {{"B3D_InstSetSizeUsed", {A, 2}}, 0},
      {{"B3D_InstSetSizeUsed", {A, -1}}, 0},
      {{"B3D_InstSetSizeUsed", {A, 1}}, 1},
      {{"B3D_InstSetFlags", {A, 0xFFFF}}, 0},
      {{"B3D_InstSetFlags", {K, 0}}, 0},
      {{"B3D_InstGetFlags", {K}}, static_cast<int32_t>(kInstCamera)},
      // The second word is replaced whole: no kind bits of the first word
      // are kept or refused there, and the group-member mark (0x4) goes.
      {{"B3D_InstSetFlags2", {B, 0x1005}}, 0},
      {{"B3D_InstGetFlags2", {B}}, 0x1005},
      {{"B3D_InstSetFlags2", {B, 0}}, 0},
      {{"B3D_InstGetFlags2", {B}}, 0},
      {{"B3D_InstSetAlphaOverride", {A, 77}}, 77},
      {{"B3D_InstGetBody", {A}}, 40},
      {{"B3D_InstGetBody", {B}}, -1},
      {{"B3D_InstGetBody", {12345}}, 0},
      // Either free native frees a camera too; a missing argument is 0.
      {{"B3D_InstFree", {freedK}}, 0},
      {{"B3D_LightFree", {freedL}}, 0},
      {{"B3D_InstFind", {s, second->id}}, 0},
      {{"B3D_InstSetPos", {B, 5}}, 0},
      {{"B3D_CameraSetFog", {K, 1, 0x12, 0x34, 0x56, 100, 200}}, 0},
      {{"B3D_CameraSetFocus", {K, 0x3000}}, 0},
      {{"B3D_CameraGetFocus", {K}}, 0x3000},
      {{"B3D_CameraSetFocus", {A, 0x2000}}, 0},
      {{"B3D_CameraGetFocus", {A}}, 0},
      {{"B3D_InstSetName", {B, "beacon"}}, 0},
      {{"B3D_InstSetName", {B, 7}}, 0},
      {{"B3D_MemStatistics", {6}}, 0},
      {{"J3D_JobStart", {A, 1, 40}}, 0},
      {{"J3D_LoadCut", {1}}, 0},
      {{"B3D_ExitRecording", {}}, 0},
      {{"B3D_InitReplay", {"missing", 0, 0, 0x10000, 0, 0x10000}}, 0},
  };
  std::vector<Step> steps;
  for (const Case& c : cases) steps.push_back(c.step);
  const std::vector<int32_t> results = Run(steps);
  // Run gives back an empty list when the script could not be built; stopping here gives one clear
  // failure in place of none of the cases being compared.
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].expected) << "step " << i << ": " << cases[i].step.native;
  }
  // The 0x4 left by the last flag step. The later B3D_ExitRecording and the B3D_InitReplay of a
  // missing file must not have touched the word.
  EXPECT_EQ(engine_->flags, 0x4u);
  // A red of 300 is stored as 1: it is neither clamped to 255 nor cut to its low byte, 44. The 255
  // in LightColoursAndParameters is stored unchanged.
  EXPECT_EQ(light->lightColour[0], 1);
  EXPECT_EQ(light->lightColour[1], 0);
  EXPECT_EQ(a->lod, 1);
  EXPECT_NE(a->flags & kInstFixedLod, 0u);
  // The script asked for 0xFFFF on a. Camera K was given 0 in the same way and still read back as
  // kInstCamera.
  EXPECT_EQ(a->flags & (kInstCamera | kInstLight | kInstDeviceData), 0u)
      << "the record's kind and device data stay the engine's";
  // Bit 0x2 is part of the 0xFFFF asked for, so the write is filtered bit by bit and not refused
  // as a whole.
  EXPECT_EQ(a->flags & 0x2, 0x2u);
  EXPECT_EQ(B3D_FindObject(*engine_, K), camera) << "the camera lives on";
  EXPECT_EQ(B3D_FindObject(*engine_, freedK), nullptr) << "B3D_InstFree freed the camera";
  EXPECT_EQ(B3D_FindObject(*engine_, freedL), nullptr) << "B3D_LightFree freed the camera";
  EXPECT_EQ(camera->cameraFlags & 0x10000, 0x10000u);
  // The three colour arguments 0x12, 0x34 and 0x56 are packed into one number, the first in the
  // highest byte.
  EXPECT_EQ(camera->fogColour, 0x123456);
  // The step gave x alone; y was missing and so was set to 0.
  EXPECT_EQ(b->position.x, 5);
  EXPECT_EQ(b->position.y, 0);
  EXPECT_STREQ(b->name, "beacon") << "a number is no text";
}

// A script replaces the scene flag word but for the two bits that follow
// the engine's device data: enabled (0x1) and has a particle batch (0x2).
TEST_F(NativesTest, SceneSetFlagsKeepsTheDeviceDataBits) {
  B3DScene* off = B3D_SceneAlloc(*engine_);
  B3DScene* on = B3D_SceneAlloc(*engine_);
  // Enabling sets bit 0x1, so the two scenes enter the steps with different values in the bits a
  // script cannot change.
  B3D_SceneEnable(*engine_, on);
  const int32_t OFF = off->id, ON = on->id;
  const std::vector<int32_t> results = Run({
      {"B3D_SceneSetFlags", {OFF, -1}},
      {"B3D_SceneGetFlags", {OFF}},
      {"B3D_SceneSetFlags", {ON, 0}},
      {"B3D_SceneGetFlags", {ON}},
      {"B3D_SceneSetFlags", {ON, 0x106}},
      {"B3D_SceneGetFlags", {ON}},
  });
  // Asking for -1 on the disabled scene sets all but the low two bits, which is -4. Asking for 0
  // on the enabled one leaves 0x1. Asking for 0x106 there drops the 0x2, keeps the 0x104 and adds
  // the standing 0x1, giving 0x105.
  EXPECT_EQ(results, (std::vector<int32_t>{0, -4, 0, 0x1, 0, 0x105}));
  B3D_SceneFree(*engine_, off);
  B3D_SceneFree(*engine_, on);
}

// Light types are rows of a table in the engine, filled here by hand. Types 7 and 8 are applied to
// the same light in turn, and 1000 comes last, so the values checked have also survived that
// request.
TEST_F(NativesTest, LightColoursAndParameters) {
  B3DInst* light = B3D_LightAlloc(*engine_);
  engine_->lightTypes[7].kind = 2;
  engine_->lightTypes[8].kind = 3;
  engine_->lightTypes[8].values[1] = 3 * 65536;
  const int32_t L = light->id;
  Run({{"B3D_LightSetColor", {L, 255, 255, 255}},
       {"B3D_LightSetParameters", {L, 7}},
       {"B3D_LightSetParameters", {L, 8}},
       {"B3D_LightSetParameters", {L, 1000}}});
  EXPECT_EQ(light->lightColour[0], 255);
  EXPECT_EQ(light->lightColour[2], 255);
  EXPECT_EQ(light->flags & (kInstPointLight | kInstSpotLight | kInstShadows),
            kInstPointLight | kInstSpotLight | kInstShadows);
  // The shadow range comes from values[1] of type 8, carried over as the raw number, 196608.
  EXPECT_EQ(light->shadowRange.raw(), 3 * 65536);
  B3D_InstFree(*engine_, light);
}

// A camera named to either free native goes as any object does: code 2
// to its owner, and its children freed with it (each telling its own
// owner); with its viewport and flare entries. B3D_CameraFree sends code
// 3 and leaves the children alive.
TEST_F(NativesTest, TheFreeNativesFreeACameraWithItsChildren) {
  shell::NativeTestHeap values;
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3D_SceneEnable(*engine_, scene);
  // The object the flare entry is made for. It belongs to no camera, so it outlives all three
  // rounds and is freed at the end.
  B3DInst* lit = B3D_InstAlloc(*engine_);
  struct Case {
    // Rows 2, 4 and 6 are B3D_InstFree, B3D_LightFree and B3D_CameraFree; the index is also used
    // to fetch the name for failure messages.
    int index;
    int32_t code;
    bool childrenLive;
  } const cases[] = {{2, 2, false}, {4, 2, false}, {6, 3, true}};
  for (const Case& c : cases) {
    const char* native = B3D_GetNameList()[c.index];
    B3DCamera* camera = B3D_CameraAlloc(*engine_);
    B3DInst* child = B3D_InstAlloc(*engine_);
    B3DInst* grandchild = B3D_InstAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene, camera);
    B3D_InstAddToInst(*engine_, child, camera);
    B3D_InstAddToInst(*engine_, grandchild, child);
    LensFlare* flare = B3D_AddFlareEntry(*engine_, camera, lit);
    ASSERT_NE(flare, nullptr);
    // Hangs a real object on the flare entry, so the test can tell whether removing the entry
    // frees its elements too.
    flare->elements[0] = B3D_InstAlloc(*engine_);
    // Camera and child get owners with different numbers, so their notices can be told apart. The
    // grandchild gets none and must therefore add no notice when it is freed.
    Own(camera, 10);
    Own(child, 11);
    // Taken before the call, since afterwards the camera, the flare and perhaps the children are
    // gone and can be asked for by id only.
    const int32_t ids[] = {camera->id, child->id, grandchild->id, flare->elements[0]->id};
    // The scene is enabled and holds this one camera. Without a viewport here, the zero expected
    // after the call would prove nothing.
    ASSERT_EQ(Counts().viewports, 1) << native;
    Notices().clear();
    std::vector<script::ScriptValue> args{script::MakeInt(ids[0])};
    shell::NativeCall call(values.heap, 1, args);
    EXPECT_EQ(B3D_Dispatch(*engine_, c.index, call, 9), 1);
    EXPECT_EQ(call.result().asInt(), 0) << native;
    EXPECT_EQ(B3D_FindObject(*engine_, ids[0]), nullptr) << native;
    EXPECT_EQ(B3D_FindObject(*engine_, ids[3]), nullptr) << native << ": the flare's element";
    EXPECT_EQ(Counts().viewports, 0) << native;
    EXPECT_TRUE(scene->cameras.empty()) << native;
    // The comparison covers order as well: the camera's owner hears first, then the child's.
    std::vector<Notice> heard{{kOwnerRow, 10, c.code}};
    if (!c.childrenLive) heard.push_back({kOwnerRow, 11, 2});
    EXPECT_EQ(Notices(), heard) << native;
    EXPECT_EQ(B3D_FindObject(*engine_, ids[1]) != nullptr, c.childrenLive) << native;
    EXPECT_EQ(B3D_FindObject(*engine_, ids[2]) != nullptr, c.childrenLive) << native;
    if (c.childrenLive) {
      // A surviving child must not point at the freed camera. Freeing it here takes the grandchild
      // along, which the memory check at the end needs.
      EXPECT_EQ(child->parent, nullptr) << native;
      B3D_InstFree(*engine_, child);
    }
  }
  B3D_InstFree(*engine_, lit);
  B3D_SceneFree(*engine_, scene);
  // Compares with the amount the fixture noted, so an object leaked in any of the three rounds
  // shows up here.
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_) << "nothing of the cameras is left";
}

// The recording and replay bits are the scripts' as much as the rest of
// the word: a recording lives in its record, so a script that clears its
// bit pauses it and can still end it whole, and bits set without a record
// run nothing and only keep new starts off until they are cleared. The
// two recording natives answer 0 whatever they did; the flags tell.
TEST_F(NativesTest, ScriptsMayChangeTheRecordingBitsWithoutBreakingARecording) {
  // The recording is named without a path and read back as paused.rec, so the directory is held
  // until the last check of the test.
  foundation::ScratchDir dir;
  const std::vector<int32_t> results = Run({
      {"B3D_InitRecording", {"paused"}},
      {"B3D_GetFlags", {}},
      {"B3D_ClearEngineFlags", {1}},
      {"B3D_InitRecording", {"other"}},
      {"B3D_SetFlags", {3}},
      {"B3D_InitReplay", {"paused", 0, 0, 0x10000, 0, 0x10000}},
      {"B3D_SetFlags", {0}},
      {"B3D_ExitRecording", {}},
      {"B3D_GetFlags", {}},
      {"B3D_SetEngineFlags", {3}},
      {"B3D_InitRecording", {"other"}},
      {"B3D_ExitRecording", {}},
      {"B3D_ExitReplay", {}},
      {"B3D_SetFlags", {0x20}},
      {"B3D_InitRecording", {"other"}},
      {"B3D_GetFlags", {}},
      {"B3D_ExitRecording", {}},
      {"B3D_GetFlags", {}},
  });
  // The first start sets bit 0x1. The start of "other" and the replay are then tried while the
  // paused record still exists, and "other" again while the word is 3 with no record; all answer 0
  // as well. With the word at 0x20 neither bit is in the way, so "other" starts and gives 0x21,
  // and ending it takes away 0x1 alone.
  EXPECT_EQ(results, (std::vector<int32_t>{0, 1, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0x20, 0, 0x21,
                                           0, 0x20}));
  EXPECT_EQ(engine_->recording, nullptr);
  // The paused recording was ended whole: its stream closes with "REND".
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(q7rec::ReadGzip("paused.rec", bytes));
  std::string text;
  ASSERT_TRUE(q7rec::Dump(bytes, text)) << text;
  EXPECT_NE(text.find("REND"), std::string::npos) << text;
}

// A cut engine of one cut (3) with paths for bodies 40 and 41; the job of
// body 41 ends as it starts.
struct FakeCuts {
  // Gives -1 for an unknown cut, which the job start on cut 4 must turn into the answer 0.
  static int32_t Count(B3DEngine&, int32_t cut, bool) { return cut == 3 ? 2 : -1; }
  // Accepts any index without a check: index 2 would give serial 102. The 0 expected for
  // J3D_GetPathSerial {3, 2} thus shows that the native compares the index with the count first.
  static bool Path(B3DEngine&, int32_t, int32_t index, CutPathInfo* out) {
    out->body = 40 + index;
    out->serial = 100 + index;
    out->name = index == 0 ? "hull" : nullptr;
    return true;
  }
  // Receives the index of the path and not the body or serial the script named, so the native has
  // to do the search before it calls this.
  static int32_t Start(B3DEngine&, B3DInst&, int32_t, int32_t path) {
    return path == 1 ? kJobEndedAtOnce : kJobRunningNow;
  }
};

TEST_F(NativesTest, JobStartAnswersZeroElevenOrWaits) {
  // Callbacks not assigned below stay null, so the steps must keep to natives that need just these
  // three.
  CutWorkers workers{};
  workers.pathCount = FakeCuts::Count;
  workers.path = FakeCuts::Path;
  workers.jobStart = FakeCuts::Start;
  engine_->cutWorkers = &workers;
  B3DInst* a = B3D_InstAlloc(*engine_);
  const int32_t A = a->id;
  const std::vector<int32_t> results = Run({
      {"J3D_JobStart", {A, 3, 99}},
      {"J3D_JobStart", {A, 3, 41}},
      {"J3D_JobStartS", {A, 3, 100}},
      {"J3D_JobStart", {A, 4, 40}},
      {"J3D_GetNumPaths", {3}},
      {"J3D_GetPathSerial", {3, 1}},
      {"J3D_GetPathSerial", {3, 2}},
      {"J3D_PathFind", {3, 41}},
  });
  // Body 99 has no path: 0. Body 41 is path 1, which ends at once: kJobStoppedCode. Serial 100 is
  // path 0, which runs on, so the task waits. Of the lookups, cut 3 has 2 paths, path 1 has serial
  // 101, and body 41 is found at index 1.
  EXPECT_EQ(results, (std::vector<int32_t>{0, kJobStoppedCode, kWaiting, 0, 2, 101, 0, 1}));
  EXPECT_EQ(a->ownerEngine, script::kScriptEngineIndex)
      << "the script machine hears the job's end and wakes the waiting task";
  EXPECT_NE(a->job.flags & kJobOwnerNotices, 0u);
  // The fake job never ends by itself, so the mark is taken off by hand before the instance is
  // freed.
  a->job.flags &= ~kJobOwnerNotices;
  B3D_InstFree(*engine_, a);
  // The table is a local of this test; the engine must not keep a pointer to it when the test
  // returns.
  engine_->cutWorkers = nullptr;
}

// Every row of the name list has a case of the dispatcher's own: the text
// leaves none of the 116 to the default path. Each row is run once without
// arguments on a fresh engine (ids 0 name nothing); rows outside the list
// take the default path and answer 0.
TEST_F(NativesTest, EveryBindingNamesOneRow) {
  shell::NativeTestHeap values;
  std::vector<std::string> unbound;
  for (int index = 0; index < kB3DNativeCount; ++index) {
    std::vector<script::ScriptValue> none;
    shell::NativeCall call(values.heap, 1, none);
    // Starts as false, so a row counts as bound only when the dispatcher itself says so. Unbound
    // names are gathered and compared once, which shows all of them in one failure.
    bool served = false;
    EXPECT_EQ(B3D_DispatchRow(*engine_, index, call, 9, &served), 1);
    if (!served) unbound.emplace_back(B3D_GetNameList()[index]);
  }
  EXPECT_EQ(unbound, std::vector<std::string>{});
  for (int index : {-1, kB3DNativeCount, 100000}) {
    std::vector<script::ScriptValue> none;
    shell::NativeCall call(values.heap, 1, none);
    // Starts as true here, the opposite of the loop above, so the dispatcher has to write false
    // for the check to pass.
    bool served = true;
    EXPECT_EQ(B3D_DispatchRow(*engine_, index, call, 9, &served), 1);
    EXPECT_FALSE(served) << index;
    EXPECT_EQ(call.result().type, script::VARTYPE_INTEGER) << index;
    EXPECT_EQ(call.result().asInt(), 0) << index;
  }
}

TEST_F(NativesTest, ArraysAndIndicesBeyondTheList) {
  shell::NativeTestHeap values;
  B3DInst* a = B3D_InstAlloc(*engine_);
  B3DInst* c1 = B3D_InstAlloc(*engine_);
  B3DInst* c2 = B3D_InstAlloc(*engine_);
  B3D_InstAddToInst(*engine_, c1, a);
  B3D_InstAddToInst(*engine_, c2, a);
  a->position = {1, -2, 3};
  // Runs one row with the given arguments. The check is called while the NativeCall and its
  // arguments are still alive, since the result is read out of the call.
  auto call = [&](int index, std::vector<script::ScriptValue> args, auto&& check) {
    shell::NativeCall c(values.heap, 1, args);
    EXPECT_EQ(B3D_Dispatch(*engine_, index, c, 9), 1);
    check(c);
  };
  // Gives an empty list for a result that is no array, so a native that wrongly answers a number
  // fails the comparison instead of being read as an array.
  auto ints = [&](shell::NativeCall& c) {
    std::vector<int32_t> out;
    const script::ScriptValue& v = c.result();
    if (v.type != script::VARTYPE_ARRAY) return out;
    for (int32_t i = 0; i < script::ArraySize(values.heap, &v); ++i)
      out.push_back(script::GetValueInt(script::GetArrayElement(values.heap, &v, i)));
    return out;
  };
  // Row 97 is B3D_InstGetChildren: the ids come in the order the children were added.
  call(97, {script::MakeInt(a->id)},
       [&](shell::NativeCall& c) { EXPECT_EQ(ints(c), (std::vector<int32_t>{c1->id, c2->id})); });
  // An instance without children answers an integer and not an empty array, so a script has to
  // look at the type before it reads elements.
  call(97, {script::MakeInt(c1->id)}, [&](shell::NativeCall& c) {
    EXPECT_EQ(c.result().type, script::VARTYPE_INTEGER);
  });
  // Row 64 is B3D_InstGetPos, giving x, y and z in that order with the sign kept.
  call(64, {script::MakeInt(a->id)},
       [&](shell::NativeCall& c) { EXPECT_EQ(ints(c), (std::vector<int32_t>{1, -2, 3})); });
  // 116 is the first index past the list. The instance id passed along is a valid one, so the 0
  // comes from the index and not from the argument.
  for (int index : {116, 511, -1}) {
    call(index, {script::MakeInt(a->id)}, [&](shell::NativeCall& c) {
      EXPECT_EQ(c.result().type, script::VARTYPE_INTEGER);
      EXPECT_EQ(script::GetValueInt(&c.result()), 0);
    });
  }
  B3D_InstFree(*engine_, a);
}

}  // namespace
}  // namespace b3d
