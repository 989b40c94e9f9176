#pragma once
// The setup dialogs' model: a dialog is a record of controls addressed by
// their ids, and a procedure that reacts to what the player does with them.
// Nothing here draws; a view (the ImGui window of shell_launcher_view) or
// a scripted driver (tests) shows the controls and turns the player's
// actions into the calls below, which change the control and then hand the
// matching event to the procedure, as a dialog box does.
//
// A dialog runs modally: its opener builds it, hands it to the modal
// runner and reads the result once the procedure has closed it. Runners
// may nest (a dialog opens another from its procedure).
//
// The keyboard works a dialog as a dialog box does: one control has the
// focus, Tab and Shift+Tab move it through the controls that can take it
// (in layout order, wrapping round), Space presses the focused button or
// box, Enter presses the focused push button or else the default button,
// Escape the cancel button, and the arrows move a focused list or slider.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class ControlKind : uint8_t {
  Static,    // text only
  Button,    // click -> Command
  CheckBox,  // click toggles `checked`, then Command
  Radio,     // click ticks it and unticks the other radios of the dialog, then Command
  Combo,     // drop-down list; choosing -> SelectionChanged
  List,      // plain list box; choosing -> SelectionChanged
  Trackbar,  // slider over rangeMin..rangeMax; moving -> Scrolled
  Edit,      // text field of at most maxLength bytes (0: no limit); no event
  Picture,   // an image the view draws; `image` names it
  Group,     // a frame with a label
};

struct DialogControl {
  int32_t id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;  // label, or an edit's contents
  bool enabled = true;
  bool checked = false;
  // Lists: the entries, one data word each, and the selected index (-1 none).
  std::vector<std::string> items;
  std::vector<int64_t> itemData;
  int32_t selection = -1;
  // Trackbars.
  int32_t rangeMin = 0, rangeMax = 0, pageSize = 1, position = 0;
  // Edits.
  int32_t maxLength = 0;
  // Pictures: what the view shows; the dialog's owner says what it means.
  std::string image;

  // The selected entry's data word; `fallback` without a selection.
  int64_t selectedData(int64_t fallback = 0) const;
  const std::string* selectedItem() const;
};

enum class DialogEventKind : uint8_t {
  Init,              // once, before the runner shows anything
  Command,           // a button, check box or radio was clicked
  SelectionChanged,  // a list's selection changed
  Scrolled,          // a trackbar moved
  Activate,          // the application became active again
};

enum class DialogKey : uint8_t { Enter, Escape, Tab, BackTab, Space, Up, Down, Left, Right };

struct DialogEvent {
  DialogEventKind kind = DialogEventKind::Init;
  int32_t id = 0;  // the control (0 for Init and Activate)
};

struct Dialog;
using DialogProc = std::function<void(Dialog&, const DialogEvent&)>;

struct Dialog {
  int32_t resource = 0;  // the dialog's number (106 launcher, 110 graphics ...)
  int32_t page = 0;      // the text page its labels come from
  std::string title;
  std::vector<DialogControl> controls;  // in layout order
  DialogProc proc;
  bool closed = false;
  int32_t result = 0;
  // The buttons Enter and Escape press (a dialog box's IDOK and IDCANCEL
  // unless the dialog names others), and the control the keyboard works
  // on (0: none yet; InitDialog gives it one).
  int32_t defaultButton = 1;
  int32_t cancelButton = 2;
  int32_t focus = 0;

  DialogControl* find(int32_t id);
  const DialogControl* find(int32_t id) const;
  // The control; a missing id is a programming error in a dialog's own
  // procedure, so this aborts with the dialog and control numbers.
  DialogControl& at(int32_t id);
  const DialogControl& at(int32_t id) const;
  DialogControl& add(int32_t id, ControlKind kind, std::string text = {});
  void close(int32_t value) {
    closed = true;
    result = value;
  }
};

// The player's actions. Each returns false and changes nothing when the
// control is missing, disabled, of another kind, or (lists, trackbars) the
// value is out of range; a closed dialog takes no more actions.
bool ClickControl(Dialog& dialog, int32_t id);  // buttons, check boxes, radios
bool SetChecked(Dialog& dialog, int32_t id, bool checked);  // clicks only when it changes
bool SelectItem(Dialog& dialog, int32_t id, int32_t index);  // -1 clears; event on change
// Moves to `position` clamped into the range.
bool MoveTrackbar(Dialog& dialog, int32_t id, int32_t position);
// Replaces an edit's text, cut to its maximum length at a character start.
bool TypeText(Dialog& dialog, int32_t id, std::string_view text);
// The application became active again (sent to the open dialog).
void ActivateDialog(Dialog& dialog);

// Whether the keyboard can work the control: an enabled button, box,
// radio, list, slider or edit.
bool TakesFocus(const DialogControl& control);
// Gives the focus to a control that takes it; false (focus unchanged)
// otherwise. No event: focus alone changes nothing the procedure sees.
bool SetFocus(Dialog& dialog, int32_t id);
// A key pressed in the dialog; true when the dialog used it. Space and
// the arrows are left alone on an edit, which takes them as text.
bool PressKey(Dialog& dialog, DialogKey key);

// Shows a dialog modally and returns its result once it is closed.
using ModalRunner = std::function<int32_t(Dialog&)>;

// Sends Init to a freshly built dialog, then puts the focus on its
// default button (or, when that cannot take it, the first control that
// can); runners call it first.
void InitDialog(Dialog& dialog);

// UTF-8 text for the dialogs. Our "ANSI code page" is UTF-8, so valid
// text passes unchanged; every byte of an invalid or overlong sequence, a
// surrogate or a code point beyond U+10FFFF becomes "*".
std::string Utf8ToAnsi(std::string_view text);

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

}  // namespace shell
