/*
 * Runs the launcher's settings dialogs and the in-game menu over one shared LauncherState. A Show
 * function describes its controls in a local Dialog, attaches a proc and passes both to
 * RunSetupDialog, whose return value it hands on. On Init the proc names its dialog in
 * state.currentDialog and sets up the controls; where there are settings to edit, it fills them
 * from state.config and state.device, and OK writes them back. Two edits don't wait for OK: the
 * graphics Reset and a captured key binding change the settings at once. The host's optional
 * services supply device lists, message boxes and key capture, and are tested before use.
 */
#include "shell/options_dialog.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>

#include "shell/exit_game.h"

namespace shell {

// A row's position is also its index into config.inputKeymapping: row 0, "Laser / OK", shows and
// edits word 0. Reordering rows would attach stored bindings to other actions. The ids need to be
// unique only within one dialog; 1172 is a button here and the force feedback list in the
// controller dialog.
const std::array<BindingRow, kBindingRows> kBindingTable = {{
    {1114, 1120, 1127, 1128, "Laser / OK"},
    {1115, 1129, 1130, 1131, "Rocket, Hold: launch, Menu back"},
    {1124, 1134, 1135, 1136, "Speed modifier (hold)"},
    {1172, 1173, 1174, 1175, "Strafe drive"},
    {1117, 1132, 1137, 1138, "Target next, Menu page up"},
    {1118, 1166, 1167, 1168, "Target prev, Menu page down"},
    {1122, 1160, 1164, 1165, "Zoom"},
    {1161, 1162, 1163, 1171, "Time warp"},
    {1119, 1139, 1140, 1141, "Change monitor selection"},
    {1126, 1142, 1143, 1144, "Change Viewmode"},
    {1176, 1177, 1178, 1179, "Mainmenu"},
    {1188, 1189, 1190, 1191, "Options menu"},
}};

namespace {

// Changes only the given bit and leaves its neighbours alone: with bit 0x200, word 0x201 becomes
// 0x1 when off and stays 0x201 when on.
void Put(uint32_t& word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

// Pairs one bit of a binding word with the id of its name on kKeyNamesPage.
struct NamedBit {
  uint32_t bit;
  int32_t text;
};
// Table order is display priority, not bit order. For word 0x12 BindingName meets 0x10 before 0x2
// and so shows text 10302.
constexpr NamedBit kMouseNames[] = {
    {0x1, 10301}, {0x10, 10302}, {0x2, 10303}, {0x4, 10304}, {0x8, 10305}};
constexpr NamedBit kKeyNames[] = {{0x8000, 10201},  {0x10000, 10202}, {0x20000, 10203},
                                  {0x40000, 10204}, {0x80000, 10205}, {0x100000, 10206}};
// The three tables cover separate ranges: mouse 0x1 to 0x10, joystick 0x20 to 0x4000, keyboard
// 0x8000 to 0x100000. One word can therefore hold a binding from each source at once.
constexpr NamedBit kJoyNames[] = {{0x20, 10101},  {0x40, 10102},   {0x80, 10103},  {0x100, 10104},
                                  {0x200, 10105}, {0x400, 10106},  {0x800, 10107}, {0x1000, 10108},
                                  {0x2000, 10109}, {0x4000, 10110}};

// The longest result, "-2147483648%", takes 12 characters and the terminator, so 16 bytes are
// enough for any int32_t.
std::string Percent(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", value);
  return text;
}

}  // namespace

std::string ModeText(const DisplayModeInfo& mode) {
  // The format name has no fixed length; snprintf cuts a long one to fit the buffer and still
  // terminates the text.
  char text[96];
  std::snprintf(text, sizeof text, "%d x %d x %d [%s]", mode.width, mode.height, mode.bits,
                mode.formatName.c_str());
  return text;
}

// ------------------------------------------------------------------ graphics

int32_t ShowGraphicsDialog(LauncherState& state) {
  foundation::GeneralConfig& config = *state.config;
  foundation::DeviceSettings& device = *state.device;
  // Read once per call, so a list position stays a valid index into this vector for as long as the
  // dialog runs. Without the service the vector is empty and both combos stay empty.
  const std::vector<DisplayAdapterInfo> adapters =
      state.services.adapters ? state.services.adapters() : std::vector<DisplayAdapterInfo>{};

  Dialog d;
  d.resource = kGraphicsDialog;
  d.page = kGraphicsPage;
  d.defaultButton = kGfxOk;
  d.cancelButton = kGfxCancel;
  d.add(kGfxAdapterLabel, ControlKind::Static);
  d.add(kGfxAdapterList, ControlKind::Combo);
  d.add(kGfxWindow, ControlKind::Radio);
  d.add(kGfxFullscreen, ControlKind::Radio);
  d.add(kGfxModeLabel, ControlKind::Static);
  d.add(kGfxModeList, ControlKind::Combo);
  d.add(kGfxAutoQuality, ControlKind::CheckBox);
  d.add(kGfxAntialias, ControlKind::CheckBox);
  d.add(kGfxBumpmapping, ControlKind::CheckBox);
  d.add(kGfxShadows, ControlKind::CheckBox);
  d.add(kGfxReset, ControlKind::Button);
  d.add(kGfxOk, ControlKind::Button);
  d.add(kGfxCancel, ControlKind::Button);

  // Picks the mode list that belongs to the selected adapter and the Window radio button. Gives
  // nullptr when no adapter is selected. The pointer leads into adapters, so it holds until the
  // function returns.
  auto modesOf = [&](const Dialog& dlg) -> const std::vector<DisplayModeInfo>* {
    const int32_t a = dlg.at(kGfxAdapterList).selection;
    if (a < 0 || static_cast<size_t>(a) >= adapters.size()) return nullptr;
    return dlg.at(kGfxWindow).checked ? &adapters[static_cast<size_t>(a)].windowModes
                                      : &adapters[static_cast<size_t>(a)].fullscreenModes;
  };
  // Rebuilds the mode list for the current adapter and radio state, so both must be set before the
  // call. The item order equals the order in the mode vector, which OK relies on when it uses the
  // selection as an index.
  auto fillModes = [&](Dialog& dlg) {
    DialogControl& list = dlg.at(kGfxModeList);
    list.items.clear();
    list.itemData.clear();
    list.selection = -1;
    const std::vector<DisplayModeInfo>* modes = modesOf(dlg);
    if (modes == nullptr) return;
    for (size_t i = 0; i < modes->size(); ++i) {
      const DisplayModeInfo& m = (*modes)[i];
      list.items.push_back(ModeText(m));
      list.itemData.push_back(static_cast<int64_t>(i));
      // The stored mode matches on width, height and format; the bit depth is not compared. The
      // first match wins, because later ones find the selection already set.
      if (list.selection < 0 && m.width == config.videoWidth && m.height == config.videoHeight &&
          m.format == device.videoMode) {
        list.selection = static_cast<int32_t>(i);
      }
    }
    // When the stored mode is not in this list, for instance after a change of adapter, the first
    // mode is offered. An empty list keeps -1.
    if (list.selection < 0 && !list.items.empty()) list.selection = 0;
  };
  // Rebuilds the adapter list, then the mode list that depends on it. The selection goes back to
  // the stored adapter, so a caller that wants to keep the player's pick has to save it first.
  auto fillAdapters = [&](Dialog& dlg) {
    DialogControl& list = dlg.at(kGfxAdapterList);
    list.items.clear();
    list.itemData.clear();
    list.selection = -1;
    for (size_t i = 0; i < adapters.size(); ++i) {
      list.items.push_back(adapters[i].description);
      list.itemData.push_back(static_cast<int64_t>(i));
      // Both description and ordinal must agree, which tells two identical cards apart and rejects
      // a stored ordinal that now belongs to a different card.
      if (list.selection < 0 && adapters[i].description == device.adapterName &&
          static_cast<int32_t>(i) == device.adapterOrdinal) {
        list.selection = static_cast<int32_t>(i);
      }
    }
    if (list.selection < 0 && !list.items.empty()) list.selection = 0;
    fillModes(dlg);
  };
  // Antialiasing can be chosen only in fullscreen. In window mode the box is cleared as well as
  // disabled, so OK then stores the bit as off. Going back to fullscreen reads the box from config
  // again, not from an earlier unsaved tick.
  auto setAntialias = [&](Dialog& dlg) {
    DialogControl& aa = dlg.at(kGfxAntialias);
    if (dlg.at(kGfxWindow).checked) {
      aa.checked = false;
      aa.enabled = false;
    } else {
      aa.enabled = true;
      aa.checked = (config.videoD3DFlags & kD3DAntialias) != 0;
    }
  };
  // Lets the host select the stored adapter and mode. If it refuses, the default video settings
  // replace the stored ones and it is asked once more; that second answer is not checked. Without
  // the service nothing happens.
  auto choose = [&] {
    if (state.services.selectAdapterAndMode &&
        !state.services.selectAdapterAndMode(config, device)) {
      foundation::SetDefaultVideoSettings(config, device);
      state.services.selectAdapterAndMode(config, device);
    }
  };
  // The radio buttons come first because setAntialias and fillAdapters both read the Window state.
  // With a stale value the mode list would be taken from the wrong set.
  auto setUp = [&](Dialog& dlg) {
    const bool windowed = (config.videoFlags & foundation::kVideoWindowed) != 0;
    dlg.at(kGfxWindow).checked = windowed;
    dlg.at(kGfxFullscreen).checked = !windowed;
    setAntialias(dlg);
    dlg.at(kGfxAutoQuality).checked = (config.videoD3DFlags & kD3DAutoQuality) != 0;
    dlg.at(kGfxBumpmapping).checked = (config.videoD3DFlags & kD3DBumpmapping) != 0;
    dlg.at(kGfxShadows).checked = (config.videoD3DFlags & kD3DShadows) != 0;
    fillAdapters(dlg);
  };

  // The proc and its helpers hold this function's locals by reference, so the Dialog must not be
  // used after the function returns.
  d.proc = [&](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        // Must come before setUp: choose may replace the settings with defaults, and the controls
        // have to show what is then in force.
        choose();
        setUp(dlg);
        LabelDialog(state, dlg,
                    {kGfxAdapterLabel, kGfxModeLabel, kGfxFullscreen, kGfxWindow, kGfxAntialias,
                     kGfxAutoQuality, kGfxBumpmapping, kGfxShadows, kGfxReset, kGfxOk, kGfxCancel});
        return;
      case DialogEventKind::SelectionChanged:
        // Only a new adapter affects another control. A new mode needs no action here, since OK
        // reads the selection.
        if (e.id == kGfxAdapterList) fillModes(dlg);
        return;
      case DialogEventKind::Command:
        switch (e.id) {
          case kGfxWindow:
          case kGfxFullscreen: {
            // Both lists again; the adapter the player picked stays picked.
            const int32_t adapter = dlg.at(kGfxAdapterList).selection;
            // This puts the selection back on the stored adapter and fills the modes for that one.
            // The saved pick is then restored, and the modes are filled a second time to match it.
            fillAdapters(dlg);
            if (adapter >= 0) {
              dlg.at(kGfxAdapterList).selection = adapter;
              fillModes(dlg);
            }
            setAntialias(dlg);
            return;
          }
          case kGfxReset:
            // The defaults go straight into config and device, because choose and setUp take their
            // values from there.
            foundation::SetDefaultVideoSettings(config, device);
            choose();
            setUp(dlg);
            return;
          case kGfxOk: {
            const DialogControl& adapterList = dlg.at(kGfxAdapterList);
            // The list position serves as the ordinal, and name and ordinal are stored together
            // because fillAdapters later requires both to match.
            if (adapterList.selection >= 0) {
              device.adapterOrdinal = adapterList.selection;
              device.adapterName = adapters[static_cast<size_t>(adapterList.selection)].description;
            }
            Put(config.videoFlags, foundation::kVideoWindowed, dlg.at(kGfxWindow).checked);
            // An empty mode list keeps the stored mode.
            const std::vector<DisplayModeInfo>* modes = modesOf(dlg);
            const int32_t m = dlg.at(kGfxModeList).selection;
            if (modes != nullptr && m >= 0 && static_cast<size_t>(m) < modes->size()) {
              const DisplayModeInfo& mode = (*modes)[static_cast<size_t>(m)];
              // Size, depth and format are taken from one entry, so the stored values always
              // describe a mode from the list. The int16_t fields hold up to 32767.
              config.videoWidth = static_cast<int16_t>(mode.width);
              config.videoHeight = static_cast<int16_t>(mode.height);
              config.depth = static_cast<int16_t>(mode.bits);
              device.videoMode = mode.format;
            }
            Put(config.videoD3DFlags, kD3DAutoQuality, dlg.at(kGfxAutoQuality).checked);
            Put(config.videoD3DFlags, kD3DAntialias, dlg.at(kGfxAntialias).checked);
            Put(config.videoD3DFlags, kD3DBumpmapping, dlg.at(kGfxBumpmapping).checked);
            Put(config.videoD3DFlags, kD3DShadows, dlg.at(kGfxShadows).checked);
            dlg.close(1);
            return;
          }
          case kGfxCancel:
            dlg.close(0);
            return;
          default:
            return;
        }
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// ---------------------------------------------------------------- controller

int32_t ShowControllerDialog(LauncherState& state) {
  foundation::GeneralConfig& config = *state.config;
  foundation::DeviceSettings& device = *state.device;
  // Two different cases: no value means there is no input system to ask, while an empty vector
  // means it was asked and found no joystick. Init and OK treat them differently.
  std::optional<std::vector<JoystickInfo>> joysticks;
  if (state.services.joysticks) joysticks = state.services.joysticks();

  // Ties a check box to its bit in config.inputFlags. The same tables build the boxes, load them
  // and store them, so a new switch needs just a table entry and its label in the LabelDialog
  // call.
  struct FlagBox {
    int32_t id;
    uint32_t flag;
  };
  // In the order the dialog shows them, which the keyboard follows.
  static constexpr FlagBox kJoystickBoxes[] = {
      {kCtlUseThrottle, 0x20000000}, {kCtlUseRudder, 0x40000000}, {kCtlUsePov, 0x10000000},
      {kCtlJoySwapRudder, 0x20},     {kCtlJoyInvertTilt, 0x80},   {kCtlInvertRudder, 0x400000}};
  static constexpr FlagBox kMouseBoxes[] = {{kCtlMouseSwapRudder, 0x40},
                                            {kCtlMouseInvertTilt, 0x800000}};

  Dialog d;
  d.resource = kControllerDialog;
  d.page = kControllerPage;
  d.add(1223, ControlKind::Group);
  d.add(kCtlJoystickList, ControlKind::Combo);
  d.add(1225, ControlKind::Static);
  d.add(kCtlForceFeedback, ControlKind::Combo);
  d.add(1226, ControlKind::Static);
  d.add(kCtlDeadZone, ControlKind::Trackbar);
  d.add(kCtlDeadZoneValue, ControlKind::Static);
  d.add(1239, ControlKind::Static);
  d.add(kCtlSensitivity, ControlKind::Trackbar);
  d.add(kCtlSensitivityValue, ControlKind::Static);
  for (const FlagBox& b : kJoystickBoxes) d.add(b.id, ControlKind::CheckBox);
  d.add(1224, ControlKind::Group);
  for (const FlagBox& b : kMouseBoxes) d.add(b.id, ControlKind::CheckBox);
  d.add(kCtlButtonAssignments, ControlKind::Button);
  d.add(kIdOk, ControlKind::Button);
  d.add(kIdCancel, ControlKind::Button);

  // Sets up a trackbar together with its percent label, so the two agree before the first Scrolled
  // event. An out-of-range value is clamped: with the range 5 to 50 a stored 60 shows as 50, and
  // OK then stores 50.
  auto slider = [](Dialog& dlg, int32_t id, int32_t label, int32_t lo, int32_t hi, int32_t value) {
    DialogControl& s = dlg.at(id);
    s.rangeMin = lo;
    s.rangeMax = hi;
    s.pageSize = 5;
    s.position = std::clamp(value, lo, hi);
    dlg.at(label).text = Percent(s.position);
  };
  // Searches the item data for the gain, so the list must be filled first. An unknown gain leaves
  // nothing selected.
  auto selectGain = [](Dialog& dlg, int32_t gain) {
    DialogControl& ff = dlg.at(kCtlForceFeedback);
    ff.selection = -1;
    for (size_t i = 0; i < ff.itemData.size(); ++i) {
      if (ff.itemData[i] == gain) ff.selection = static_cast<int32_t>(i);
    }
  };
  // Starting values for a joystick that has no stored settings. It only changes the controls;
  // config and device keep their values until OK. The mouse boxes are cleared too.
  auto joystickDefaults = [&](Dialog& dlg) {
    selectGain(dlg, 2);
    slider(dlg, kCtlDeadZone, kCtlDeadZoneValue, 5, 50, 20);
    slider(dlg, kCtlSensitivity, kCtlSensitivityValue, 5, 100, 20);
    for (const FlagBox& b : kJoystickBoxes) {
      dlg.at(b.id).checked =
          b.id == kCtlUseThrottle || b.id == kCtlUsePov || b.id == kCtlUseRudder;
    }
    for (const FlagBox& b : kMouseBoxes) dlg.at(b.id).checked = false;
  };

  d.proc = [&](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init: {
        state.currentDialog = dlg.resource;
        // Tells whether the stored settings belong to the joystick shown. If not, the joystick
        // controls start from the defaults.
        bool known = false;
        DialogControl& list = dlg.at(kCtlJoystickList);
        if (!joysticks) {
          dlg.at(kCtlJoystickList).enabled = false;
          dlg.at(kCtlForceFeedback).enabled = false;
          // Without an input system the stored settings still show, so that
          // OK keeps rather than clears them.
          known = true;
        } else {
          for (size_t i = 0; i < joysticks->size(); ++i) {
            list.items.push_back((*joysticks)[i].name);
            list.itemData.push_back(static_cast<int64_t>(i));
          }
          // Preselects the first joystick, so that one is offered even when the stored GUID
          // matches none of them.
          if (!list.items.empty()) list.selection = 0;
          for (size_t i = 0; i < joysticks->size(); ++i) {
            if (device.joystickGuid && *device.joystickGuid == (*joysticks)[i].guid) {
              list.selection = static_cast<int32_t>(i);
              known = true;
              break;
            }
          }
        }
        DialogControl& ff = dlg.at(kCtlForceFeedback);
        // The three entries take texts 10000 to 10002 and carry the gains 1 to 3. Zero is never an
        // entry, which lets OK use it to mean that nothing is selected.
        for (int32_t i = 0; i < 3; ++i) {
          ff.items.push_back(DialogText(state, dlg.page, 10000 + i));
          ff.itemData.push_back(i + 1);
        }
        if (known) {
          selectGain(dlg, device.forceFeedbackGain);
          slider(dlg, kCtlDeadZone, kCtlDeadZoneValue, 5, 50, device.joystickDeadzone);
          slider(dlg, kCtlSensitivity, kCtlSensitivityValue, 10, 100, device.joystickSensitivity);
          for (const FlagBox& b : kJoystickBoxes) {
            dlg.at(b.id).checked = (config.inputFlags & b.flag) != 0;
          }
        } else {
          joystickDefaults(dlg);
        }
        // Runs after joystickDefaults may have cleared these boxes: the mouse switches don't
        // depend on the joystick, so on opening they always show the stored flags.
        for (const FlagBox& b : kMouseBoxes) {
          dlg.at(b.id).checked = (config.inputFlags & b.flag) != 0;
        }
        LabelDialog(
            state, dlg,
            {1223, 1225, 1226, 1239, kCtlUseThrottle, kCtlUseRudder, kCtlUsePov, kCtlJoySwapRudder,
             kCtlJoyInvertTilt, kCtlInvertRudder, 1224, kCtlMouseSwapRudder, kCtlMouseInvertTilt,
             kCtlButtonAssignments, kIdOk, kIdCancel});
        return;
      }
      case DialogEventKind::SelectionChanged:
        // The stored settings are not looked up again, so picking another joystick and then
        // returning to the first also ends with the defaults.
        if (e.id == kCtlJoystickList) joystickDefaults(dlg);
        return;
      case DialogEventKind::Scrolled:
        if (e.id == kCtlDeadZone) dlg.at(kCtlDeadZoneValue).text = Percent(dlg.at(e.id).position);
        if (e.id == kCtlSensitivity) {
          dlg.at(kCtlSensitivityValue).text = Percent(dlg.at(e.id).position);
        }
        return;
      case DialogEventKind::Command:
        switch (e.id) {
          case kCtlButtonAssignments:
            ShowControlsDialog(state);
            // ShowControlsDialog put its own resource here on Init, so this dialog has to name
            // itself again.
            state.currentDialog = dlg.resource;
            return;
          case kIdOk: {
            // Without an input system the list was never filled, and the stored GUID is left as it
            // is. With one, having no joystick selected clears it.
            if (joysticks) {
              const int64_t j = dlg.at(kCtlJoystickList).selectedData(-1);
              if (j >= 0) {
                device.joystickGuid = (*joysticks)[static_cast<size_t>(j)].guid;
              } else {
                device.joystickGuid.reset();
              }
            }
            const int64_t gain = dlg.at(kCtlForceFeedback).selectedData(0);
            // A zero means no gain was selected, and the stored one stays.
            if (gain != 0) device.forceFeedbackGain = static_cast<int32_t>(gain);
            device.joystickDeadzone = dlg.at(kCtlDeadZone).position;
            device.joystickSensitivity = dlg.at(kCtlSensitivity).position;
            // Bits of inputFlags outside the two tables pass through unchanged.
            for (const FlagBox& b : kJoystickBoxes) Put(config.inputFlags, b.flag, dlg.at(b.id).checked);
            for (const FlagBox& b : kMouseBoxes) Put(config.inputFlags, b.flag, dlg.at(b.id).checked);
            dlg.close(1);
            return;
          }
          case kIdCancel:
            dlg.close(0);
            return;
          default:
            return;
        }
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// ------------------------------------------------------------------ controls

std::string BindingName(const LauncherState& state, uint32_t word, int source) {
  const NamedBit* begin = nullptr;
  const NamedBit* end = nullptr;
  // Any source other than 0 or 1 is read as joystick.
  switch (source) {
    case 0:
      begin = std::begin(kMouseNames);
      end = std::end(kMouseNames);
      break;
    case 1:
      begin = std::begin(kKeyNames);
      end = std::end(kKeyNames);
      break;
    default:
      begin = std::begin(kJoyNames);
      end = std::end(kJoyNames);
      break;
  }
  // Bits from other sources are not in the chosen table and are skipped, so the whole word can be
  // passed in unmasked.
  for (const NamedBit* n = begin; n != end; ++n) {
    if (word & n->bit) return DialogText(state, kKeyNamesPage, n->text);
  }
  return " ";
}

void StoreCapturedBinding(foundation::GeneralConfig& config, int row, uint32_t bits) {
  // Masking comes before the empty test, so a capture made up only of bits outside the mask
  // changes nothing, not even the other rows.
  bits &= kCaptureMask;
  if (bits == 0 || row < 0 || row >= kBindingRows) return;
  // Takes the captured bits away from every action first, so an input ends up bound to one row
  // only. This reaches past the 12 visible rows to all 16 words.
  for (int i = 0; i < kCapturedBindingWords; ++i) config.inputKeymapping[static_cast<size_t>(i)] &= ~bits;
  uint32_t group = 0;
  // The highest captured bit decides which source is replaced: below 0x20 mouse, below 0x8000
  // joystick, otherwise keyboard.
  if (bits < 0x20) {
    group = 0x1f;
  } else if (bits < 0x8000) {
    group = 0x7fe0;
  } else {
    group = 0x3fff8000;
  }
  uint32_t& word = config.inputKeymapping[static_cast<size_t>(row)];
  // Clears the row's old binding from that source and keeps the others. With word 0x8021 and
  // captured bit 0x40 the group is 0x7fe0: 0x8021 drops to 0x8001 and becomes 0x8041.
  word = (word & ~group) | bits;
}

// The closed test keeps the first capture: later polls can't replace the result. The mask keeps
// the value positive as an int32_t and nonzero, so it can't be confused with the 0 of a cancel.
void OfferCaptureBits(Dialog& capture, uint32_t bits) {
  if (!capture.closed && (bits & kCaptureMask) != 0) capture.close(static_cast<int32_t>(bits & kCaptureMask));
}

namespace {

// Rewrites the three source texts of every row from the binding words; the row index picks both
// the table entry and the word.
void RefreshBindings(const LauncherState& state, Dialog& controls) {
  for (int r = 0; r < kBindingRows; ++r) {
    const BindingRow& row = kBindingTable[static_cast<size_t>(r)];
    const uint32_t word = state.config->inputKeymapping[static_cast<size_t>(r)];
    controls.at(row.mouse).text = BindingName(state, word, 0);
    controls.at(row.keyboard).text = BindingName(state, word, 1);
    controls.at(row.joystick).text = BindingName(state, word, 2);
  }
}

}  // namespace

void CaptureBinding(LauncherState& state, Dialog& controls, int row) {
  // Checked before beginCapture, so no return lies between a successful begin and its endCapture.
  if (row < 0 || row >= kBindingRows) return;
  // A host that refuses to start the capture ends the attempt here, with bindings and texts
  // unchanged. A missing service does not stop it.
  if (state.services.beginCapture && !state.services.beginCapture()) return;
  Dialog capture;
  capture.resource = kKeyCaptureDialog;
  capture.page = kKeyNamesPage;
  capture.title = DialogText(state, kKeyNamesPage, kKeyCaptureDialog);
  capture.add(1, ControlKind::Static, "Press the key or button you want to associate!");
  // Cancelling (Escape, closing the box) ends the capture with nothing.
  capture.add(kIdCancel, ControlKind::Button, "Cancel");
  capture.proc = [](Dialog& dlg, const DialogEvent& e) {
    if (e.kind == DialogEventKind::Command && e.id == kIdCancel) dlg.close(0);
  };
  // Without a view to run the box the result is 0, the same as a cancel.
  const int32_t bits = state.services.runModal ? state.services.runModal(capture) : 0;
  // Runs after a cancel as well, so a capture that was begun is always ended.
  if (state.services.endCapture) state.services.endCapture();
  state.currentDialog = controls.resource;
  if (bits > 0) StoreCapturedBinding(*state.config, row, static_cast<uint32_t>(bits));
  // Every row is refreshed, not just this one, because storing may have taken the same input away
  // from another row.
  RefreshBindings(state, controls);
}

int32_t ShowControlsDialog(LauncherState& state) {
  Dialog d;
  d.resource = kControlsDialog;
  d.page = kControlsPage;
  d.defaultButton = kControlsOk;
  d.cancelButton = kControlsCancel;
  d.add(1228, ControlKind::Static);
  d.add(1231, ControlKind::Static);
  d.add(1230, ControlKind::Static);
  d.add(1229, ControlKind::Static);
  for (const BindingRow& row : kBindingTable) {
    d.add(row.button, ControlKind::Button, row.label);
    d.add(row.mouse, ControlKind::Static);
    d.add(row.keyboard, ControlKind::Static);
    d.add(row.joystick, ControlKind::Static);
  }
  d.add(kControlsOk, ControlKind::Button);
  d.add(kControlsCancel, ControlKind::Button);
  // Captures only state, by reference; everything else it needs comes from kBindingTable or the
  // dialog passed in.
  d.proc = [&state](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        RefreshBindings(state, dlg);
        for (const BindingRow& row : kBindingTable) {
          dlg.at(row.button).text = DialogText(state, dlg.page, row.button);
        }
        LabelDialog(state, dlg, {kControlsOk, kControlsCancel, 1228, 1231, 1230, 1229});
        return;
      case DialogEventKind::Command:
        if (e.id == kControlsOk || e.id == kControlsCancel) {
          // CaptureBinding has already written its changes to config by the time either button is
          // pressed, so both request the input rebuild. They differ only in the result.
          state.pendingRebuild = kRebuildInput;
          dlg.close(e.id == kControlsOk ? 1 : 0);
          return;
        }
        // Button ids are unique in the table, so at most one row starts a capture. Other ids match
        // nothing and are ignored.
        for (int r = 0; r < kBindingRows; ++r) {
          if (kBindingTable[static_cast<size_t>(r)].button == e.id) CaptureBinding(state, dlg, r);
        }
        return;
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// --------------------------------------------------------------------- sound

namespace {

// One selectable sample format. The align field is the size of a sample frame in bytes, channels *
// bits / 8: stereo 16 bit gives 2 * 16 / 8 = 4.
struct WaveChoice {
  const char* name;
  uint32_t rate;
  uint16_t channels, bits, align;
};
constexpr WaveChoice kWaveChoices[] = {{"44kHz, stereo 16bit", 44100, 2, 16, 4},
                                       {"22kHz, stereo 16bit", 22050, 2, 16, 4},
                                       {"22kHz, stereo 8bit", 22050, 2, 8, 2},
                                       {"22kHz, mono 8bit", 22050, 1, 8, 1}};
// Values start at 1, which leaves 0 free to mean that nothing is selected when OK reads the list.
struct SpeakerChoice {
  const char* name;
  uint32_t value;
};
constexpr SpeakerChoice kSpeakerChoices[] = {{"My speakers are headphones.", 1},
                                             {"My speakers are monaural.", 2},
                                             {"My speakers are quadraphonic.", 3},
                                             {"My speakers are stereo.", 4},
                                             {"My speakers are surround sound.", 5}};

}  // namespace

int32_t ShowSoundDialog(LauncherState& state) {
  foundation::GeneralConfig& config = *state.config;
  foundation::DeviceSettings& device = *state.device;
  std::optional<std::vector<SoundDeviceInfo>> devices;
  if (state.services.soundDevices) devices = state.services.soundDevices();
  // No value means the sound system could not be asked, and the player is told, on stderr if there
  // is no message box. An empty list returns quietly below. From there on at least one device
  // exists.
  if (!devices) {
    const std::string caption = DialogText(state, kDeviceMessagesPage, 581);
    const std::string text = DialogText(state, kDeviceMessagesPage, 580);
    if (state.services.warningBox) {
      state.services.warningBox(caption, text);
    } else {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    return 1;
  }
  if (devices->empty()) return 1;

  Dialog d;
  d.resource = kSoundDialog;
  d.page = 0;
  d.defaultButton = kSndOk;
  d.cancelButton = kSndCancel;
  d.title = "Sound";
  d.add(kSndDeviceList, ControlKind::Combo);
  d.add(kSndWaveFormat, ControlKind::Combo);
  d.add(kSndSpeakers, ControlKind::Combo);
  d.add(kSnd3DSounds, ControlKind::CheckBox, "3D Soundeffects");
  d.add(kSndCount3D, ControlKind::Edit).maxLength = 10;
  d.add(kSndMusic, ControlKind::CheckBox, "Music");
  d.add(kSndCdMusic, ControlKind::Radio, "CD Music");
  d.add(kSndMidiMusic, ControlKind::Radio, "Midi Music");
  d.add(kSndOk, ControlKind::Button, "OK");
  d.add(kSndCancel, ControlKind::Button, "Cancel");
  // Disables the two music sources while Music is off but leaves their ticks alone, so they are
  // back as they were when Music is switched on again.
  auto musicChoice = [](Dialog& dlg) {
    const bool on = dlg.at(kSndMusic).checked;
    dlg.at(kSndCdMusic).enabled = on;
    dlg.at(kSndMidiMusic).enabled = on;
  };
  d.proc = [&](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init: {
        state.currentDialog = dlg.resource;
        DialogControl& list = dlg.at(kSndDeviceList);
        for (size_t i = 0; i < devices->size(); ++i) {
          list.items.push_back((*devices)[i].name);
          list.itemData.push_back(static_cast<int64_t>(i));
          if (list.selection < 0 && (*devices)[i].guid == device.environmentalAudioGuid) {
            list.selection = static_cast<int32_t>(i);
          }
        }
        // The device list is not empty here, so entry 0 exists when the stored GUID matches no
        // device.
        if (list.selection < 0) list.selection = 0;
        DialogControl& wave = dlg.at(kSndWaveFormat);
        for (size_t i = 0; i < std::size(kWaveChoices); ++i) {
          const WaveChoice& w = kWaveChoices[i];
          wave.items.push_back(w.name);
          wave.itemData.push_back(static_cast<int64_t>(i));
          // Rate, channels and bits identify a choice; the other stored format fields follow from
          // these and are not compared.
          if (wave.selection < 0 && w.rate == device.waveFormat.samplesPerSec &&
              w.channels == device.waveFormat.channels &&
              w.bits == device.waveFormat.bitsPerSample) {
            wave.selection = static_cast<int32_t>(i);
          }
        }
        DialogControl& speakers = dlg.at(kSndSpeakers);
        for (size_t i = 0; i < std::size(kSpeakerChoices); ++i) {
          speakers.items.push_back(kSpeakerChoices[i].name);
          speakers.itemData.push_back(kSpeakerChoices[i].value);
          if (kSpeakerChoices[i].value == device.speakerConfig) {
            speakers.selection = static_cast<int32_t>(i);
          }
        }
        dlg.at(kSndCount3D).text = std::to_string(config.audioNum3DSounds);
        dlg.at(kSndMidiMusic).checked = (config.audioFlags & 0x40) != 0;
        dlg.at(kSndCdMusic).checked = (config.audioFlags & 0x80) != 0;
        dlg.at(kSnd3DSounds).checked = (config.audioFlags & 0x100) != 0;
        dlg.at(kSndMusic).checked = (config.audioFlags & 0x2) != 0;
        // Needs the Music box already set, since the two radio buttons are enabled from its state.
        musicChoice(dlg);
        return;
      }
      case DialogEventKind::Command:
        if (e.id == kSndMusic) {
          musicChoice(dlg);
        } else if (e.id == kSndOk) {
          const int64_t dev = dlg.at(kSndDeviceList).selectedData(0);
          device.environmentalAudioGuid = (*devices)[static_cast<size_t>(dev)].guid;
          const int64_t w = dlg.at(kSndWaveFormat).selectedData(-1);
          // When no format is selected, the whole block is skipped and the stored format stays
          // complete instead of being partly overwritten.
          if (w >= 0) {
            const WaveChoice& c = kWaveChoices[static_cast<size_t>(w)];
            device.waveFormat.formatTag = 1;
            device.waveFormat.channels = c.channels;
            device.waveFormat.samplesPerSec = c.rate;
            device.waveFormat.bitsPerSample = c.bits;
            device.waveFormat.blockAlign = c.align;
            // Evaluated from left to right: 2 * 16 / 8 * 44100 = 176400 for the first choice,
            // which equals blockAlign times the rate.
            device.waveFormat.avgBytesPerSec = c.channels * c.bits / 8u * c.rate;
          }
          const int64_t s = dlg.at(kSndSpeakers).selectedData(0);
          if (s != 0) device.speakerConfig = static_cast<uint32_t>(s);
          // Text that doesn't start with a number, including an empty field, is stored as 0.
          config.audioNum3DSounds = std::atoi(dlg.at(kSndCount3D).text.c_str());
          uint32_t& flags = config.audioFlags;
          // Clears exactly the four bits set below, 0x100 + 0x80 + 0x40 + 0x2 = 0x1c2, and keeps
          // the rest. With Music off, the CD and Midi bits therefore stay cleared whatever their
          // buttons show.
          flags &= ~0x1c2u;
          if (dlg.at(kSnd3DSounds).checked) flags |= 0x100;
          if (dlg.at(kSndMusic).checked) {
            flags |= 0x2;
            if (dlg.at(kSndCdMusic).checked) flags |= 0x80;
            if (dlg.at(kSndMidiMusic).checked) flags |= 0x40;
          }
          // The results are the reverse of the graphics, controller and controls dialogs, which
          // close with 1 on OK.
          dlg.close(0);
        } else if (e.id == kSndCancel) {
          dlg.close(1);
        }
        return;
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

// ------------------------------------------------------------- in-game menu

int32_t ShowInGameMenu(LauncherState& state) {
  Dialog d;
  d.resource = kInGameMenuDialog;
  d.title = "Menu";
  for (int32_t id = 1190; id <= 1199; ++id) d.add(id, ControlKind::Button);
  d.proc = [&state](Dialog& dlg, const DialogEvent& e) {
    switch (e.kind) {
      case DialogEventKind::Init:
        state.currentDialog = dlg.resource;
        // A missing service counts as no ship, so 1197 and 1198 are enabled only when the host
        // confirms that one exists.
        if (!(state.services.playerShipExists && state.services.playerShipExists())) {
          dlg.at(1198).enabled = false;
          dlg.at(1197).enabled = false;
        }
        return;
      case DialogEventKind::Command:
        switch (e.id) {
          case 1190:
            if (ShowControllerDialog(state) != 0) dlg.close(1);
            return;
          case 1191:
            if (ShowControlsDialog(state) != 0) dlg.close(1);
            return;
          case 1192:
            if (ShowLogoDialog(state) != 0) dlg.close(1);
            return;
          case 1194:
            if (ShowGraphicsDialog(state) == 0) dlg.close(1);
            return;
          case 1199:
            ShowCaptureFolderDialog(state);
            return;
          case 1195: {
            std::optional<std::string> caption, text;
            if (state.services.text) {
              caption = state.services.text(0, 591);
              text = state.services.text(0, 590);
            }
            // Without a way to ask, the answer counts as no and the menu stays open. A caption or
            // text that can't be found is passed as an empty string.
            if (state.services.askYesNo &&
                state.services.askYesNo(caption.value_or(""), text.value_or(""))) {
              // The flag is set and the menu closed before ExitGame is called, so both are already
              // in place when the exit begins.
              state.mainWindowActive = true;
              dlg.close(1);
              ExitGame(kExitReady);
            }
            return;
          }
          case 1196:
            // The only button here that closes the menu with 0; the other closing paths use 1.
            dlg.close(0);
            return;
          case 1197:
            // The run is stopped before the menu closes. Without the service the button does no
            // more than 1198 and just closes the menu.
            if (state.services.stopRun) state.services.stopRun();
            dlg.close(1);
            return;
          case 1198:
            dlg.close(1);
            return;
          default:
            return;
        }
      default:
        return;
    }
  };
  return RunSetupDialog(state, d);
}

}  // namespace shell
