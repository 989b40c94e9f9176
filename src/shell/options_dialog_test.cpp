/*
 * Runs the launcher's graphics, controller, controls and sound dialogs on scripted input and
 * checks what they leave in the configuration and the device record. A dialog test first prepares
 * stored values and fake services, then queues a handler for the dialog's resource on `script`,
 * and only then calls the Show function, during which the handler runs. Expectations inside a
 * handler see the controls; those after the call see the stored result.
 */
#include "shell/options_dialog.h"

#include <gtest/gtest.h>

#include "shell/launcher_test_support.h"

namespace shell {
namespace {

// Format 23 is the one 16-bit case; any other number, including the default 22, yields 32 bits and
// the X8R8G8B8 name.
DisplayModeInfo Mode(int32_t w, int32_t h, uint32_t format = 22) {
  return DisplayModeInfo{w, h, format, format == 23 ? 16 : 32, format == 23 ? "R5G6B5" : "X8R8G8B8"};
}

class OptionsTest : public ::testing::Test, protected LauncherFixture {
 protected:
  void TearDown() override {
    EXPECT_TRUE(script.problems().empty()) << ::testing::PrintToString(script.problems());
  }
  // An adapter's first list is what the dialog offers in window mode, its second what it offers
  // full screen: a windowed dialog starts at 800 x 600, a full-screen one at 1024 x 768. The
  // second adapter has neither, for the empty-list case.
  std::vector<DisplayAdapterInfo> adapters = {
      {"Fake adapter", {Mode(800, 600), Mode(640, 480)}, {Mode(1024, 768), Mode(1280, 1024, 23)}},
      {"Second adapter", {}, {}},
  };
  void useAdapters() {
    state.services.adapters = [this] { return adapters; };
  }
};

TEST_F(OptionsTest, GraphicsListsModesAndStoresTheChoice) {
  useAdapters();
  config.videoFlags &= ~foundation::kVideoWindowed;
  config.videoD3DFlags = kD3DAntialias | kD3DShadows;
  device.adapterName = "Fake adapter";
  device.adapterOrdinal = 0;
  config.videoWidth = 1280;
  config.videoHeight = 1024;
  device.videoMode = 23;
  script.then(kGraphicsDialog, [](Dialog& d) {
    EXPECT_EQ(d.at(kGfxModeList).items,
              (std::vector<std::string>{"1024 x 768 x 32 [X8R8G8B8]", "1280 x 1024 x 16 [R5G6B5]"}));
    EXPECT_EQ(d.at(kGfxModeList).selection, 1) << "the stored size and format";
    EXPECT_TRUE(d.at(kGfxAntialias).checked);
    EXPECT_TRUE(d.at(kGfxShadows).checked);
    EXPECT_FALSE(d.at(kGfxBumpmapping).checked);
    SelectItem(d, kGfxModeList, 0);
    ClickControl(d, kGfxBumpmapping);
    ClickControl(d, kGfxOk);
  });
  EXPECT_EQ(ShowGraphicsDialog(state), 1);
  EXPECT_EQ(config.videoWidth, 1024);
  EXPECT_EQ(config.videoHeight, 768);
  EXPECT_EQ(config.depth, 32);
  EXPECT_EQ(device.videoMode, 22u);
  EXPECT_EQ(config.videoD3DFlags, kD3DAntialias | kD3DShadows | kD3DBumpmapping);
  EXPECT_EQ(device.adapterName, "Fake adapter");
}

// Switching to window mode unchecks and disables the antialias box, so OK stores the word without
// that bit. It also swaps the mode list, and the new first row, 800 x 600, becomes the stored size
// though no row was picked.
TEST_F(OptionsTest, WindowModeDropsAntialiasAndTakesTheWindowList) {
  useAdapters();
  config.videoFlags &= ~foundation::kVideoWindowed;
  config.videoD3DFlags = kD3DAntialias;
  script.then(kGraphicsDialog, [](Dialog& d) {
    ClickControl(d, kGfxWindow);
    EXPECT_FALSE(d.at(kGfxAntialias).checked);
    EXPECT_FALSE(d.at(kGfxAntialias).enabled);
    EXPECT_FALSE(d.at(kGfxFullscreen).checked);
    EXPECT_EQ(d.at(kGfxModeList).items.front(), "800 x 600 x 32 [X8R8G8B8]");
    ClickControl(d, kGfxOk);
  });
  ShowGraphicsDialog(state);
  EXPECT_NE(config.videoFlags & foundation::kVideoWindowed, 0u);
  EXPECT_EQ(config.videoWidth, 800);
  EXPECT_EQ(config.videoD3DFlags & kD3DAntialias, 0u);

  script.then(kGraphicsDialog, [](Dialog& d) {
    ClickControl(d, kGfxFullscreen);
    EXPECT_TRUE(d.at(kGfxAntialias).enabled);
    ClickControl(d, kGfxCancel);
  });
  EXPECT_EQ(ShowGraphicsDialog(state), 0);
  EXPECT_NE(config.videoFlags & foundation::kVideoWindowed, 0u) << "Cancel keeps everything";
}

// With the selection at -1 OK has no row to take a size from, so 1600 x 1200 stays, while the
// adapter name still follows the choice.
TEST_F(OptionsTest, AnEmptyModeListKeepsTheStoredMode) {
  useAdapters();
  config.videoWidth = 1600;
  config.videoHeight = 1200;
  config.depth = 32;
  device.videoMode = 22;
  script.then(kGraphicsDialog, [](Dialog& d) {
    SelectItem(d, kGfxAdapterList, 1);  // no modes at all
    EXPECT_TRUE(d.at(kGfxModeList).items.empty());
    EXPECT_EQ(d.at(kGfxModeList).selection, -1);
    ClickControl(d, kGfxOk);
  });
  ShowGraphicsDialog(state);
  EXPECT_EQ(config.videoWidth, 1600);
  EXPECT_EQ(config.videoHeight, 1200);
  EXPECT_EQ(device.adapterName, "Second adapter");

  state.services.adapters = nullptr;  // the display lists nothing
  script.clicks(kGraphicsDialog, {kGfxOk});
  EXPECT_EQ(ShowGraphicsDialog(state), 1);
  EXPECT_EQ(config.videoWidth, 1600);
}

// Reset writes to the configuration at once rather than on OK: the width goes from 640 to 1024
// although the dialog is then cancelled.
TEST_F(OptionsTest, ResetTakesTheVideoDefaults) {
  useAdapters();
  config.videoWidth = 640;
  script.then(kGraphicsDialog, [](Dialog& d) {
    ClickControl(d, kGfxReset);
    EXPECT_EQ(*d.at(kGfxModeList).selectedItem(), "1024 x 768 x 32 [X8R8G8B8]");
    ClickControl(d, kGfxCancel);
  });
  ShowGraphicsDialog(state);
  EXPECT_EQ(config.videoWidth, 1024);
}

// The stored GUID matches neither listed device, so the dialog opens on the defaults: a dead zone
// of 20 in place of the stored 40. The gain of 3 likewise ends as 2.
TEST_F(OptionsTest, NewJoystickGetsTheDefaults) {
  const foundation::Guid stick{1, 2, 3};
  state.services.joysticks = [&] {
    return std::optional<std::vector<JoystickInfo>>({{"Pad", {9}}, {"Stick", stick}});
  };
  texts[{kControllerPage, 10001}] = "Medium";
  config.inputFlags = 0x20 | 0x40;
  device.forceFeedbackGain = 3;
  device.joystickDeadzone = 40;
  device.joystickSensitivity = 80;
  script.then(kControllerDialog, [](Dialog& d) {
    EXPECT_EQ(d.at(kCtlJoystickList).selection, 0) << "an unknown GUID: the first one";
    EXPECT_EQ(*d.at(kCtlForceFeedback).selectedItem(), "Medium");
    EXPECT_EQ(d.at(kCtlDeadZone).position, 20);
    EXPECT_EQ(d.at(kCtlDeadZoneValue).text, "20%");
    EXPECT_EQ(d.at(kCtlSensitivity).rangeMin, 5);
    EXPECT_TRUE(d.at(kCtlUseThrottle).checked);
    EXPECT_FALSE(d.at(kCtlJoySwapRudder).checked);
    EXPECT_TRUE(d.at(kCtlMouseSwapRudder).checked) << "mouse boxes follow the flags";
    // The slider stops at 50, so 99 lands there. Moving it off 20 also gives the next step
    // something to undo: selecting row 1 puts the defaults back, and so 20, not 50, is stored.
    MoveTrackbar(d, kCtlDeadZone, 99);
    EXPECT_EQ(d.at(kCtlDeadZoneValue).text, "50%");
    SelectItem(d, kCtlJoystickList, 1);
    ClickControl(d, kIdOk);
  });
  EXPECT_EQ(ShowControllerDialog(state), 1);
  EXPECT_EQ(device.joystickGuid, stick);
  EXPECT_EQ(device.forceFeedbackGain, 2);
  EXPECT_EQ(device.joystickDeadzone, 20) << "choosing a joystick reapplies the defaults";
  EXPECT_EQ(config.inputFlags, 0x20000000u | 0x10000000u | 0x40000000u);
}

// A stored GUID found in the list selects its row and keeps the player's own values, so OK writes
// the dead zone and both flag bits back unchanged.
TEST_F(OptionsTest, KnownJoystickShowsTheStoredSettings) {
  const foundation::Guid stick{4};
  state.services.joysticks = [&] {
    return std::optional<std::vector<JoystickInfo>>({{"Pad", {9}}, {"Stick", stick}});
  };
  device.joystickGuid = stick;
  device.joystickDeadzone = 35;
  device.joystickSensitivity = 60;
  config.inputFlags = 0x80 | 0x800000;
  script.then(kControllerDialog, [](Dialog& d) {
    EXPECT_EQ(d.at(kCtlJoystickList).selection, 1);
    EXPECT_EQ(d.at(kCtlSensitivity).rangeMin, 10);
    EXPECT_EQ(d.at(kCtlSensitivityValue).text, "60%");
    EXPECT_TRUE(d.at(kCtlJoyInvertTilt).checked);
    EXPECT_FALSE(d.at(kCtlUseThrottle).checked);
    ClickControl(d, kIdOk);
  });
  ShowControllerDialog(state);
  EXPECT_EQ(device.joystickDeadzone, 35);
  EXPECT_EQ(config.inputFlags, 0x80u | 0x800000u);
}

// With no joystick to choose, OK keeps the stored GUID and dead zone instead of taking values from
// the disabled controls. The flag boxes still count and reproduce the same word.
TEST_F(OptionsTest, WithoutAnInputSystemTheStoredSettingsSurviveOk) {
  device.joystickGuid = foundation::Guid{5};
  device.joystickDeadzone = 30;
  config.inputFlags = foundation::kDefaultInputFlags;
  script.then(kControllerDialog, [](Dialog& d) {
    EXPECT_FALSE(d.at(kCtlJoystickList).enabled);
    EXPECT_FALSE(d.at(kCtlForceFeedback).enabled);
    EXPECT_TRUE(d.at(kCtlUseThrottle).enabled) << "the boxes still work";
    ClickControl(d, kIdOk);
  });
  ShowControllerDialog(state);
  EXPECT_EQ(config.inputFlags, foundation::kDefaultInputFlags);
  EXPECT_EQ(device.joystickDeadzone, 30);
  EXPECT_EQ(device.joystickGuid, (foundation::Guid{5}));
}

TEST_F(OptionsTest, BindingNamesTakeTheFirstListedBit) {
  texts[{kKeyNamesPage, 10302}] = "Right";
  texts[{kKeyNamesPage, 10201}] = "Space";
  texts[{kKeyNamesPage, 10110}] = "Button 10";
  struct Case {
    uint32_t word;
    int source;
    const char* name;
  };
  // Source 0 reads the mouse bits, 1 the keyboard, 2 the joystick. The joystick bits start at bit
  // 5, so 0x4000, bit 14, is the tenth button and takes text 10110. A word with no bit of the
  // source gives a single space; a bit without a text gives the not-found marker.
  for (const Case& c : {Case{0x2 | 0x10, 0, "Right"}, Case{0x8000 | 0x10000, 1, "Space"},
                        Case{0x4000, 2, "Button 10"}, Case{0x8000, 0, " "},
                        Case{0x1, 0, "=TextIDNotFound="}}) {
    EXPECT_EQ(BindingName(state, c.word, c.source), c.name) << std::hex << c.word;
  }
}

// Capturing 0x1 for row 3 replaces its mouse bit 0x2 and leaves keyboard 0x8000 and joystick 0x40.
// The same bit is taken from the other words among the first 16: word 0 goes from 0x21 to 0x20,
// word 15 from 0x1 to 0.
TEST_F(OptionsTest, CaptureReplacesOnlyTheRowsBitOfThatSource) {
  config.inputKeymapping = {};
  config.inputKeymapping[3] = 0x2 | 0x8000 | 0x40;  // mouse, keyboard, joystick
  config.inputKeymapping[0] = 0x1 | 0x20;
  config.inputKeymapping[15] = 0x1;
  config.inputKeymapping[20] = 0x1;  // beyond the 16 words a capture clears
  const uint32_t row5 = config.inputKeymapping[5] = 0x4;
  script.then(kControlsDialog, [](Dialog& d) {
    ClickControl(d, kBindingTable[3].button);
    ClickControl(d, kControlsOk);
  });
  // The capture dialog opens from the button click above, while the controls dialog is still
  // running, so its handler must be queued before ShowControlsDialog is called.
  script.then(kKeyCaptureDialog, [](Dialog& d) {
    OfferCaptureBits(d, 0x10000);  // Enter: outside the capture mask
    EXPECT_FALSE(d.closed);
    OfferCaptureBits(d, 0x1);
  });
  EXPECT_EQ(ShowControlsDialog(state), 1);
  EXPECT_EQ(config.inputKeymapping[3], 0x1u | 0x8000u | 0x40u);
  EXPECT_EQ(config.inputKeymapping[0], 0x20u) << "the bit left every other word";
  EXPECT_EQ(config.inputKeymapping[15], 0u);
  EXPECT_EQ(config.inputKeymapping[20], 0x1u);
  EXPECT_EQ(config.inputKeymapping[5], row5);
  EXPECT_EQ(state.pendingRebuild, kRebuildInput);
}

// A capture is written as soon as it is made. Cancelling the outer dialog therefore does not take
// it back, and the input rebuild is requested even though the result is 0.
TEST_F(OptionsTest, CancelledCaptureAndCancelledDialogKeepEarlierCaptures) {
  config.inputKeymapping = {};
  config.inputKeymapping[1] = 0x8000;
  script.then(kControlsDialog, [](Dialog& d) {
    ClickControl(d, kBindingTable[0].button);
    ClickControl(d, kBindingTable[1].button);
    ClickControl(d, kControlsCancel);
  });
  script.then(kKeyCaptureDialog, [](Dialog& d) { OfferCaptureBits(d, 0x20000); });
  script.clicks(kKeyCaptureDialog, {kIdCancel});  // Escape
  EXPECT_EQ(ShowControlsDialog(state), 0);
  EXPECT_EQ(config.inputKeymapping[0], 0x20000u) << "captures stay after Cancel";
  EXPECT_EQ(config.inputKeymapping[1], 0x8000u) << "the cancelled capture changed nothing";
  EXPECT_EQ(state.pendingRebuild, kRebuildInput);

  state.services.beginCapture = [] { return false; };  // no input device
  script.then(kControlsDialog, [](Dialog& d) {
    ClickControl(d, kBindingTable[1].button);
    ClickControl(d, kControlsOk);
  });
  ShowControlsDialog(state);
  EXPECT_EQ(config.inputKeymapping[1], 0x8000u);
}

TEST(StoreCapturedBinding, GroupsBySource) {
  struct Case {
    uint32_t before, bits, after;
  };
  // The groups are mouse 0x1f, joystick 0x7fe0 and keyboard 0x3fff8000; storing a bit clears its
  // own group and keeps the other two. The last case offers 0x10000, which lies in the keyboard
  // range but is refused, so the word does not change.
  for (const Case& c : {Case{0x1f | 0x20 | 0x8000, 0x8, 0x8 | 0x20 | 0x8000},
                        Case{0x1 | 0x7fe0 | 0x8000, 0x4000, 0x1 | 0x4000 | 0x8000},
                        Case{0x1 | 0x20 | 0x3fff8000, 0x200000, 0x1 | 0x20 | 0x200000},
                        Case{0x1, 0x10000, 0x1}}) {
    foundation::GeneralConfig config;
    config.inputKeymapping[2] = c.before;
    StoreCapturedBinding(config, 2, c.bits);
    EXPECT_EQ(config.inputKeymapping[2], c.after) << std::hex << c.bits;
  }
}

TEST_F(OptionsTest, SoundDialogStoresTheWaveFormat) {
  state.services.soundDevices = [] {
    return std::optional<std::vector<SoundDeviceInfo>>({{"Default", std::nullopt}});
  };
  config.audioFlags = 0x2 | 0x80;
  script.then(kSoundDialog, [](Dialog& d) {
    EXPECT_TRUE(d.at(kSndCdMusic).enabled);
    SelectItem(d, kSndWaveFormat, 2);
    ClickControl(d, kSndMusic);
    EXPECT_FALSE(d.at(kSndCdMusic).enabled);
    TypeText(d, kSndCount3D, "12");
    ClickControl(d, kSndOk);
  });
  EXPECT_EQ(ShowSoundDialog(state), 0) << "OK closes with 0";
  EXPECT_EQ(device.waveFormat.samplesPerSec, 22050u);
  // Two channels of 8 bits take 2 bytes per sample frame, so 22050 frames a second need 44100
  // bytes.
  EXPECT_EQ(device.waveFormat.avgBytesPerSec, 2u * 8 / 8 * 22050);
  EXPECT_EQ(config.audioFlags, 0u) << "music off drops CD and MIDI too";
  EXPECT_EQ(config.audioNum3DSounds, 12);

  std::vector<std::string> warnings;
  state.services.warningBox = [&](const std::string&, const std::string& t) { warnings.push_back(t); };
  // This optional holds no list at all. No handler is queued: the call warns once and answers 1,
  // the same as Cancel.
  state.services.soundDevices = [] { return std::optional<std::vector<SoundDeviceInfo>>(); };
  EXPECT_EQ(ShowSoundDialog(state), 1);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(OptionsTest, EnterIsOkAndEscapeIsCancelInEachDialog) {
  useAdapters();
  state.services.soundDevices = [] {
    return std::optional<std::vector<SoundDeviceInfo>>({{"Default", std::nullopt}});
  };
  struct Case {
    int32_t resource;
    int32_t (*show)(LauncherState&);
    DialogKey key;
    int32_t result;
  };
  for (const Case& c : std::vector<Case>{{kGraphicsDialog, ShowGraphicsDialog, DialogKey::Enter, 1},
                                         {kGraphicsDialog, ShowGraphicsDialog, DialogKey::Escape, 0},
                                         {kControllerDialog, ShowControllerDialog, DialogKey::Enter, 1},
                                         {kControllerDialog, ShowControllerDialog, DialogKey::Escape, 0},
                                         {kControlsDialog, ShowControlsDialog, DialogKey::Enter, 1},
                                         {kControlsDialog, ShowControlsDialog, DialogKey::Escape, 0},
                                         // OK closes the sound dialog with 0, Cancel with 1.
                                         {kSoundDialog, ShowSoundDialog, DialogKey::Enter, 0},
                                         {kSoundDialog, ShowSoundDialog, DialogKey::Escape, 1}}) {
    // Holding `c` by reference works because the handler runs inside c.show, in the same turn of
    // the loop.
    script.then(c.resource, [&c](Dialog& d) { EXPECT_TRUE(PressKey(d, c.key)); });
    EXPECT_EQ(c.show(state), c.result) << "dialog " << c.resource << ", key " << int(c.key);
  }
}

}  // namespace
}  // namespace shell
