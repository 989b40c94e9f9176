#include "shell/dialog.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Utf8ToAnsi, KeepsValidTextAndStarsTheRest) {
  struct Case {
    std::string in, out;
  };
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
  EXPECT_TRUE(MoveTrackbar(d, 6, 1000));
  EXPECT_EQ(d.at(6).position, 50);
  EXPECT_FALSE(TypeText(d, 1, "x")) << "not an edit";
  d.close(3);
  EXPECT_FALSE(ClickControl(d, 1)) << "closed";
  EXPECT_EQ(events, (std::vector<std::pair<DialogEventKind, int32_t>>{
                        {DialogEventKind::Command, 1},
                        {DialogEventKind::Command, 4},
                        {DialogEventKind::SelectionChanged, 5},
                        {DialogEventKind::Scrolled, 6}}));
}

}  // namespace
}  // namespace shell
