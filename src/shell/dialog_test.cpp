/*
 * Drives the dialog model through its public calls, with no view. Some dialogs record what reaches
 * the procedure in an event list, others let it close them with the pressed button's id, and the
 * tests compare that with the controls' state and the focus. The text helpers are checked first,
 * on byte strings.
 */
#include "shell/dialog.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Utf8ToAnsi, KeepsValidTextAndStarsTheRest) {
  struct Case {
    std::string in, out;
  };
  // A rejected byte costs one star and the next is judged afresh, so the last three cases give a
  // star per byte: the lead byte fails on the decoded value (0x2F, 0xD800, 0x110000) and the bytes
  // after it have no lead. The literal after \xFF is split because \xFFb would read the b as
  // another hex digit.
  for (const Case& c : std::vector<Case>{{"plain", "plain"},
                                         {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                                         {"\xE2\x82\xAC", "\xE2\x82\xAC"},
                                         {"a\xFF" "b", "a*b"},
                                         {"\xC3", "*"},
                                         {"\xC0\xAF", "**"},          // overlong
                                         {"\xED\xA0\x80", "***"},     // surrogate
                                         {"\xF4\x90\x80\x80", "****"}}) {
    EXPECT_EQ(Utf8ToAnsi(c.in), c.out) << c.in;
  }
}

TEST(CutUtf8, NeverSplitsACharacter) {
  // Byte 3 lies inside the two-byte character, so the cut falls back to 2; a limit of 4 equals the
  // size and returns the text whole.
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(CutUtf8("abc", 0), "");
}

TEST(DialogActions, ReachTheProcedureOnlyForUsableControls) {
  Dialog d;
  std::vector<std::pair<DialogEventKind, int32_t>> events;
  d.proc = [&](Dialog&, const DialogEvent& e) { events.emplace_back(e.kind, e.id); };
  d.add(1, ControlKind::Button);
  d.add(2, ControlKind::Button).enabled = false;
  d.add(3, ControlKind::Radio).checked = true;
  d.add(4, ControlKind::Radio);
  // This reference is used up before the next add, which may move the controls.
  DialogControl& list = d.add(5, ControlKind::Combo);
  list.items = {"a", "b"};
  DialogControl& bar = d.add(6, ControlKind::Trackbar);
  bar.rangeMin = 5;
  bar.rangeMax = 50;

  EXPECT_TRUE(ClickControl(d, 1));
  EXPECT_FALSE(ClickControl(d, 2)) << "disabled";
  EXPECT_FALSE(ClickControl(d, 99)) << "unknown id";
  EXPECT_TRUE(ClickControl(d, 4));
  EXPECT_FALSE(d.at(3).checked) << "one radio at a time";
  EXPECT_FALSE(SelectItem(d, 5, 2)) << "past the end";
  EXPECT_TRUE(SelectItem(d, 5, 1));
  EXPECT_TRUE(SelectItem(d, 5, 1)) << "no change, no event";
  // Clamped to 50, which is a change from position 0 and so gives the one Scrolled event.
  EXPECT_TRUE(MoveTrackbar(d, 6, 1000));
  EXPECT_EQ(d.at(6).position, 50);
  EXPECT_FALSE(TypeText(d, 1, "x")) << "not an edit";
  d.close(3);
  EXPECT_FALSE(ClickControl(d, 1)) << "closed";
  // Compared once at the end: the refused actions and the repeated selection show by their
  // absence.
  EXPECT_EQ(events, (std::vector<std::pair<DialogEventKind, int32_t>>{
                        {DialogEventKind::Command, 1},
                        {DialogEventKind::Command, 4},
                        {DialogEventKind::SelectionChanged, 5},
                        {DialogEventKind::Scrolled, 6}}));
}

// A dialog of every kind of control: the keyboard's walk through it.
TEST(DialogKeys, WorkTheDialogAsADialogBoxDoes) {
  Dialog d;
  std::vector<std::pair<DialogEventKind, int32_t>> events;
  d.proc = [&](Dialog& dlg, const DialogEvent& e) {
    events.emplace_back(e.kind, e.id);
    // Only the two buttons close the dialog, so ticking box 20 leaves it open for the later steps.
    if (e.kind == DialogEventKind::Command && (e.id == 1 || e.id == 2)) dlg.close(e.id);
  };
  d.add(10, ControlKind::Static);
  d.add(20, ControlKind::CheckBox);
  d.add(30, ControlKind::Button).enabled = false;
  d.add(40, ControlKind::Edit);
  d.add(50, ControlKind::Picture);
  d.add(60, ControlKind::List).items = {"a", "b", "c"};
  DialogControl& bar = d.add(70, ControlKind::Trackbar);
  bar.rangeMin = 5;
  bar.rangeMax = 50;
  // Starts at the minimum; Right, Left and Down take it to 6, 5 and 6, a change and an event each
  // time.
  bar.position = 5;
  d.add(80, ControlKind::Button);
  d.add(2, ControlKind::Button);
  // The default button is last in the layout, so the first Tab has to wrap round, past the static
  // at the front, to 20.
  d.add(1, ControlKind::Button);
  InitDialog(d);
  EXPECT_EQ(d.focus, 1) << "the default button has the focus at first";

  using Event = std::pair<DialogEventKind, int32_t>;
  const Event init{DialogEventKind::Init, 0};
  struct Step {
    DialogKey key;
    bool used;
    int32_t focus;  // afterwards
    std::vector<Event> events;  // what the procedure heard, since Init
  };
  const std::vector<Step> steps = {
      {DialogKey::Tab, true, 20, {}},  // wraps round; statics and pictures take no focus
      {DialogKey::Space, true, 20, {{DialogEventKind::Command, 20}}},
      {DialogKey::Tab, true, 40, {}},  // past the disabled button
      {DialogKey::Space, false, 40, {}},  // an edit takes Space as text
      {DialogKey::Down, false, 40, {}},
      {DialogKey::Tab, true, 60, {}},
      {DialogKey::Down, true, 60, {{DialogEventKind::SelectionChanged, 60}}},  // the first entry
      {DialogKey::Right, true, 60, {{DialogEventKind::SelectionChanged, 60}}},
      {DialogKey::Up, true, 60, {{DialogEventKind::SelectionChanged, 60}}},
      {DialogKey::Up, true, 60, {}},  // stays on the first
      {DialogKey::Tab, true, 70, {}},
      {DialogKey::Right, true, 70, {{DialogEventKind::Scrolled, 70}}},
      {DialogKey::Left, true, 70, {{DialogEventKind::Scrolled, 70}}},
      {DialogKey::Down, true, 70, {{DialogEventKind::Scrolled, 70}}},
      {DialogKey::Space, false, 70, {}},
      {DialogKey::BackTab, true, 60, {}},
      {DialogKey::Enter, true, 60, {{DialogEventKind::Command, 1}}},  // the default button
  };
  std::vector<Event> heard = {init};
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(PressKey(d, s.key), s.used);
    EXPECT_EQ(d.focus, s.focus);
    // The whole history is compared after every key, so an event too many fails at the step that
    // caused it, just as a missing one does.
    heard.insert(heard.end(), s.events.begin(), s.events.end());
    EXPECT_EQ(events, heard);
  }
  EXPECT_TRUE(d.at(20).checked);
  // From no selection, Down picks 0, Right 1, Up 0, and the second Up stays there.
  EXPECT_EQ(d.at(60).selection, 0);
  EXPECT_EQ(d.at(70).position, 6);
  EXPECT_EQ(d.result, 1);
  EXPECT_FALSE(PressKey(d, DialogKey::Tab)) << "a closed dialog takes no keys";
}

TEST(DialogKeys, EnterPressesAFocusedButtonAndEscapeTheCancelButton) {
  struct Case {
    int32_t focus;
    DialogKey key;
    int32_t result;
  };
  for (const Case& c : std::vector<Case>{{20, DialogKey::Enter, 11},  // the dialog's own default
                                         {30, DialogKey::Enter, 30},  // a focused push button
                                         {30, DialogKey::Space, 30},
                                         {20, DialogKey::Escape, 12},
                                         {30, DialogKey::Escape, 12}}) {
    Dialog d;
    d.defaultButton = 11;
    d.cancelButton = 12;
    d.proc = [](Dialog& dlg, const DialogEvent& e) {
      // A press that landed on the check box instead would leave the result at 0 and fail the
      // case.
      if (e.kind == DialogEventKind::Command && e.id != 20) dlg.close(e.id);
    };
    d.add(20, ControlKind::CheckBox);
    d.add(30, ControlKind::Button);
    d.add(11, ControlKind::Button);
    d.add(12, ControlKind::Button);
    ASSERT_TRUE(SetFocus(d, c.focus));
    EXPECT_TRUE(PressKey(d, c.key));
    EXPECT_EQ(d.result, c.result) << "focus " << c.focus << ", key " << int(c.key);
  }
}

TEST(DialogKeys, FocusGoesOnlyWhereTheKeyboardCanWork) {
  Dialog d;
  d.add(1, ControlKind::Button).enabled = false;  // the default, disabled
  d.add(5, ControlKind::Static);
  d.add(6, ControlKind::Radio);
  d.add(7, ControlKind::Group);
  InitDialog(d);
  EXPECT_EQ(d.focus, 6) << "without a usable default, the first control that takes it";
  EXPECT_FALSE(SetFocus(d, 5));
  EXPECT_FALSE(SetFocus(d, 1));
  EXPECT_FALSE(SetFocus(d, 99));
  // The walk starts after control 6 and tries 7, 1 and 5 before coming back to 6, which still
  // counts as a used key.
  EXPECT_TRUE(PressKey(d, DialogKey::Tab));
  EXPECT_EQ(d.focus, 6) << "the only one";
  EXPECT_FALSE(PressKey(d, DialogKey::Enter)) << "a disabled default is not pressed";
  EXPECT_FALSE(PressKey(d, DialogKey::Escape)) << "no cancel button";

  Dialog empty;
  InitDialog(empty);
  // With no controls the search ends at once and gives 0, so both keys below report unused.
  EXPECT_EQ(empty.focus, 0);
  EXPECT_FALSE(PressKey(empty, DialogKey::Tab));
  EXPECT_FALSE(PressKey(empty, DialogKey::BackTab));
}

}  // namespace
}  // namespace shell
