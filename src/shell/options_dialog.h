#pragma once
// The option dialogs the launcher opens: graphics (adapter, mode and
// quality switches), controller (joystick and mouse settings), controls
// (key bindings with key capture), and the sound dialog and in-game menu,
// which nothing opens. Same conventions as shell/launcher.h.

#include <array>
#include <cstdint>
#include <string>

#include "shell/dialog.h"
#include "shell/launcher.h"

namespace shell {

// Graphics dialog controls.
inline constexpr int32_t kGfxAdapterList = 1005;
inline constexpr int32_t kGfxModeList = 1003;
inline constexpr int32_t kGfxAutoQuality = 1068;
inline constexpr int32_t kGfxWindow = 1095;
inline constexpr int32_t kGfxFullscreen = 1096;
inline constexpr int32_t kGfxReset = 1101;
inline constexpr int32_t kGfxOk = 1102;
inline constexpr int32_t kGfxCancel = 1103;
inline constexpr int32_t kGfxAdapterLabel = 1219;
inline constexpr int32_t kGfxModeLabel = 1220;
inline constexpr int32_t kGfxAntialias = 1222;
inline constexpr int32_t kGfxBumpmapping = 1237;
inline constexpr int32_t kGfxShadows = 1238;

// Direct3D flag bits the graphics dialog edits.
inline constexpr uint32_t kD3DAntialias = 0x1;
inline constexpr uint32_t kD3DShadows = 0x200;
inline constexpr uint32_t kD3DBumpmapping = 0x20000;
inline constexpr uint32_t kD3DAutoQuality = 0x800000;

// Controller dialog controls.
inline constexpr int32_t kCtlJoystickList = 1076;
inline constexpr int32_t kCtlForceFeedback = 1172;
inline constexpr int32_t kCtlDeadZone = 1173;
inline constexpr int32_t kCtlDeadZoneValue = 1174;
inline constexpr int32_t kCtlSensitivity = 1198;
inline constexpr int32_t kCtlSensitivityValue = 1240;
inline constexpr int32_t kCtlButtonAssignments = 1233;
inline constexpr int32_t kCtlJoySwapRudder = 1184;
inline constexpr int32_t kCtlUseThrottle = 1185;
inline constexpr int32_t kCtlUseRudder = 1186;
inline constexpr int32_t kCtlMouseSwapRudder = 1187;
inline constexpr int32_t kCtlUsePov = 1188;
inline constexpr int32_t kCtlMouseInvertTilt = 1189;
inline constexpr int32_t kCtlJoyInvertTilt = 1190;
inline constexpr int32_t kCtlInvertRudder = 1191;

// Controls dialog.
inline constexpr int32_t kControlsOk = 1169;
inline constexpr int32_t kControlsCancel = 1170;
inline constexpr int kBindingRows = 12;
inline constexpr int kCapturedBindingWords = 16;
inline constexpr uint32_t kCaptureMask = 0x3effff;

struct BindingRow {
  int32_t button, mouse, keyboard, joystick;
  const char* label;  // the resource label, used when the page lacks the text
};
extern const std::array<BindingRow, kBindingRows> kBindingTable;

// Sound dialog controls.
inline constexpr int32_t kSndDeviceList = 1006;
inline constexpr int32_t kSndWaveFormat = 1012;
inline constexpr int32_t kSndSpeakers = 1009;
inline constexpr int32_t kSnd3DSounds = 1073;
inline constexpr int32_t kSndCount3D = 1112;
inline constexpr int32_t kSndMusic = 1077;
inline constexpr int32_t kSndCdMusic = 1033;
inline constexpr int32_t kSndMidiMusic = 1034;
inline constexpr int32_t kSndOk = 1104;
inline constexpr int32_t kSndCancel = 1105;

// One mode as the graphics dialog lists it: "%d x %d x %d [%s]".
std::string ModeText(const DisplayModeInfo& mode);

// The name of a binding word's source (0 mouse, 1 keyboard, 2 joystick):
// the text of the first listed bit that is set, " " when none is.
std::string BindingName(const LauncherState& state, uint32_t word, int source);

// Stores captured bits `bits` (masked with kCaptureMask; nothing when none
// remain) into binding word `row`: the bits leave all 16 captured words,
// then replace the row's bits of the same source.
void StoreCapturedBinding(foundation::GeneralConfig& config, int row, uint32_t bits);

// The key-capture dialog ends with the captured bits as its result, or 0
// when the player cancelled. A view calls this with each poll's binding
// bits; it closes the dialog once any of kCaptureMask is among them.
void OfferCaptureBits(Dialog& capture, uint32_t bits);

int32_t ShowGraphicsDialog(LauncherState& state);
int32_t ShowControllerDialog(LauncherState& state);
int32_t ShowControlsDialog(LauncherState& state);
// Runs the key capture for one row of the controls dialog and refreshes it.
void CaptureBinding(LauncherState& state, Dialog& controls, int row);
// Opened by nothing in the game; 0 after OK, 1 after Cancel or when there
// is nothing to choose.
int32_t ShowSoundDialog(LauncherState& state);
int32_t ShowInGameMenu(LauncherState& state);

}  // namespace shell
