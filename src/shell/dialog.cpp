/*
 * Applies the player's actions to a dialog's control records and reports them to the dialog's
 * procedure. ClickControl, SelectItem and MoveTrackbar find the control through Usable, change it,
 * and call Send last, so the procedure sees the new state and may close the dialog or add
 * controls. PressKey itself changes only the focus and maps the other keys onto those functions.
 * The focus is kept as an id and looked up again when a key comes in.
 */
#include "shell/dialog.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace shell {

int64_t DialogControl::selectedData(int64_t fallback) const {
  // The bound is the data list, not `items`: with three entries but two data words, selection 2
  // gives the fallback.
  if (selection < 0 || static_cast<size_t>(selection) >= itemData.size()) return fallback;
  return itemData[static_cast<size_t>(selection)];
}

const std::string* DialogControl::selectedItem() const {
  if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return nullptr;
  return &items[static_cast<size_t>(selection)];
}

DialogControl* Dialog::find(int32_t id) {
  for (DialogControl& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const DialogControl* Dialog::find(int32_t id) const {
  return const_cast<Dialog*>(this)->find(id);
}

DialogControl& Dialog::at(int32_t id) {
  DialogControl* c = find(id);
  if (c == nullptr) {
    std::fprintf(stderr, "dialog %d has no control %d\n", resource, id);
    std::abort();
  }
  return *c;
}

const DialogControl& Dialog::at(int32_t id) const { return const_cast<Dialog*>(this)->at(id); }

DialogControl& Dialog::add(int32_t id, ControlKind kind, std::string text) {
  // Growing the vector may move the controls, so a reference from an earlier add, at or find must
  // not be used after this.
  DialogControl& c = controls.emplace_back();
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

namespace {

DialogControl* Usable(Dialog& dialog, int32_t id) {
  if (dialog.closed) return nullptr;
  DialogControl* c = dialog.find(id);
  return c != nullptr && c->enabled ? c : nullptr;
}

void Send(Dialog& dialog, DialogEventKind kind, int32_t id) {
  if (dialog.proc) dialog.proc(dialog, DialogEvent{kind, id});
}

}  // namespace

bool ClickControl(Dialog& dialog, int32_t id) {
  DialogControl* c = Usable(dialog, id);
  if (c == nullptr) return false;
  switch (c->kind) {
    case ControlKind::Button:
      break;
    case ControlKind::CheckBox:
      c->checked = !c->checked;
      break;
    case ControlKind::Radio:
      // Unticks across the whole dialog, the clicked control and disabled radios included, so the
      // tick has to come after the loop.
      for (DialogControl& other : dialog.controls) {
        if (other.kind == ControlKind::Radio) other.checked = false;
      }
      c->checked = true;
      break;
    default:
      return false;
  }
  Send(dialog, DialogEventKind::Command, id);
  return true;
}

bool SetChecked(Dialog& dialog, int32_t id, bool checked) {
  DialogControl* c = Usable(dialog, id);
  if (c == nullptr || (c->kind != ControlKind::CheckBox && c->kind != ControlKind::Radio)) {
    return false;
  }
  if (c->checked == checked) return true;
  if (c->kind == ControlKind::Radio && !checked) return false;  // tick another one instead
  return ClickControl(dialog, id);
}

bool SelectItem(Dialog& dialog, int32_t id, int32_t index) {
  DialogControl* c = Usable(dialog, id);
  if (c == nullptr || (c->kind != ControlKind::Combo && c->kind != ControlKind::List)) {
    return false;
  }
  if (index < -1 || index >= static_cast<int32_t>(c->items.size())) return false;
  if (c->selection == index) return true;
  c->selection = index;
  Send(dialog, DialogEventKind::SelectionChanged, id);
  return true;
}

bool MoveTrackbar(Dialog& dialog, int32_t id, int32_t position) {
  DialogControl* c = Usable(dialog, id);
  if (c == nullptr || c->kind != ControlKind::Trackbar) return false;
  // std::clamp needs a lower bound not above the upper one, so a range of 10..0 holds the slider
  // at 10. Clamping before the comparison means a push past the end makes no event.
  position = std::clamp(position, c->rangeMin, std::max(c->rangeMin, c->rangeMax));
  if (c->position == position) return true;
  c->position = position;
  Send(dialog, DialogEventKind::Scrolled, id);
  return true;
}

bool TypeText(Dialog& dialog, int32_t id, std::string_view text) {
  DialogControl* c = Usable(dialog, id);
  if (c == nullptr || c->kind != ControlKind::Edit) return false;
  if (c->maxLength > 0) text = CutUtf8(text, static_cast<size_t>(c->maxLength));
  c->text.assign(text);
  return true;
}

void ActivateDialog(Dialog& dialog) {
  if (!dialog.closed) Send(dialog, DialogEventKind::Activate, 0);
}

bool TakesFocus(const DialogControl& control) {
  if (!control.enabled) return false;
  switch (control.kind) {
    case ControlKind::Button:
    case ControlKind::CheckBox:
    case ControlKind::Radio:
    case ControlKind::Combo:
    case ControlKind::List:
    case ControlKind::Trackbar:
    case ControlKind::Edit:
      return true;
    default:
      return false;
  }
}

bool SetFocus(Dialog& dialog, int32_t id) {
  if (dialog.closed) return false;
  const DialogControl* c = dialog.find(id);
  if (c == nullptr || !TakesFocus(*c)) return false;
  dialog.focus = id;
  return true;
}

namespace {

// The first control that takes the focus going `step` (+1 or -1) from the
// control at `from` (-1 or the count: from the edge), wrapping round; 0
// when none does.
int32_t FocusFrom(const Dialog& dialog, std::ptrdiff_t from, std::ptrdiff_t step) {
  const auto count = static_cast<std::ptrdiff_t>(dialog.controls.size());
  // Going up to `count` tries the starting control last, so a lone focusable control finds itself;
  // without controls the loop is skipped and nothing is divided by zero.
  for (std::ptrdiff_t k = 1; k <= count; ++k) {
    // The remainder of a negative number is negative in C++, hence the added count: with 3
    // controls, going back from 0, -1 % 3 is -1 and becomes 2.
    const std::ptrdiff_t i = ((from + step * k) % count + count) % count;
    if (TakesFocus(dialog.controls[static_cast<size_t>(i)]))
      return dialog.controls[static_cast<size_t>(i)].id;
  }
  return 0;
}

std::ptrdiff_t IndexOf(const Dialog& dialog, const DialogControl* c) {
  return c == nullptr ? -1 : c - dialog.controls.data();
}

// Up and Left go back, Down and Right on, one entry or one step of a
// slider; a list without a selection starts at its first entry.
bool StepControl(Dialog& dialog, DialogControl& c, int32_t delta) {
  switch (c.kind) {
    case ControlKind::Combo:
    case ControlKind::List: {
      if (c.items.empty()) return false;
      const int32_t last = static_cast<int32_t>(c.items.size()) - 1;
      // At either end the clamp returns the current index, and SelectItem then reports true
      // without an event, so the key still counts as used.
      const int32_t index = c.selection < 0 ? 0 : std::clamp(c.selection + delta, 0, last);
      return SelectItem(dialog, c.id, index);
    }
    case ControlKind::Trackbar:
      return MoveTrackbar(dialog, c.id, c.position + delta);
    default:
      return false;
  }
}

}  // namespace

bool PressKey(Dialog& dialog, DialogKey key) {
  if (dialog.closed) return false;
  DialogControl* focused = dialog.find(dialog.focus);
  // The procedure may have disabled or removed the control since it got the focus. Tab still
  // starts from a disabled one's place in the layout.
  const bool usable = focused != nullptr && TakesFocus(*focused);
  switch (key) {
    case DialogKey::Tab:
    case DialogKey::BackTab: {
      const std::ptrdiff_t step = key == DialogKey::Tab ? 1 : -1;
      std::ptrdiff_t from = IndexOf(dialog, focused);
      // Without a focused control the walk starts just outside the list: with 4 controls, Tab
      // tries 0 first and Shift+Tab 3.
      if (from < 0) from = step > 0 ? -1 : static_cast<std::ptrdiff_t>(dialog.controls.size());
      const int32_t next = FocusFrom(dialog, from, step);
      if (next == 0) return false;
      dialog.focus = next;
      return true;
    }
    case DialogKey::Enter:
      // A focused push button stands in for the default one.
      if (usable && focused->kind == ControlKind::Button) return ClickControl(dialog, dialog.focus);
      return ClickControl(dialog, dialog.defaultButton);
    case DialogKey::Escape:
      return ClickControl(dialog, dialog.cancelButton);
    case DialogKey::Space:
      if (!usable ||
          (focused->kind != ControlKind::Button && focused->kind != ControlKind::CheckBox &&
           focused->kind != ControlKind::Radio)) {
        return false;
      }
      return ClickControl(dialog, dialog.focus);
    case DialogKey::Up:
    case DialogKey::Left:
      return usable && StepControl(dialog, *focused, -1);
    case DialogKey::Down:
    case DialogKey::Right:
      return usable && StepControl(dialog, *focused, 1);
  }
  return false;
}

void InitDialog(Dialog& dialog) {
  // Init goes first so that the procedure can fill in or disable controls before the focus is
  // chosen. A focus it sets itself is replaced below; if it closes the dialog, the focus stays as
  // it was.
  Send(dialog, DialogEventKind::Init, 0);
  if (dialog.closed || SetFocus(dialog, dialog.defaultButton)) return;
  dialog.focus = FocusFrom(dialog, -1, 1);
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte cut off. While it is a continuation byte the cut lies inside a
  // character and moves back: "ab\xC3\xA9" cut at 3 meets A9, then C3, and keeps "ab".
  size_t end = maxBytes;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this many bytes; a lower value is an overlong form. C0 AF
    // decodes to 0x2F, below 0x80, and fails.
    uint32_t min = 0;
    if (b < 0x80) {
      length = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      cp = b & 0x07;
      min = 0x10000;
    }
    // Length 0 means a stray continuation byte or a byte from F8 up. The size test keeps the loop
    // below from reading past the end.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const uint8_t t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.push_back('*');
      // Only one byte is passed over, so decoding starts afresh at the next: C3 followed by "b"
      // gives "*b", not "*".
      ++i;
    }
  }
  return out;
}

}  // namespace shell
