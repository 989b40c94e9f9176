/*
 * Checks the chooser on a scratch folder, first through the entry listing alone and then through
 * built dialogs driven by selections, clicks and typed names. The dialog steps build on each
 * other, since each acts on the folder the one before left open, and the chosen path is read once
 * the dialog has closed.
 */
#include "shell/file_chooser.h"

#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"

namespace shell {
namespace {

TEST(FileChooser, ListsFoldersThenMatchingFiles) {
  foundation::ScratchDir dir;
  dir.write("pics/b.PNG", "");
  dir.write("pics/a.jpg", "");
  dir.write("pics/c.txt", "");
  dir.write("pics/.hidden.png", "");
  dir.write("pics/sub/x.png", "");
  // c.txt matches neither pattern, .hidden.png matches but is hidden, and sub/x.png stays out
  // because the listing does not descend.
  EXPECT_EQ(ChooserEntries("pics", "*.png;*.jpg", false),
            (std::vector<std::string>{"sub/", "a.jpg", "b.PNG"}));
  // b.PNG would match here, yet foldersOnly drops it.
  EXPECT_EQ(ChooserEntries("pics", "*.png", true), std::vector<std::string>{"sub/"});
  EXPECT_TRUE(ChooserEntries("missing", "", false).empty());
}

TEST(FileChooser, WalksIntoFoldersAndReturnsAnExistingFile) {
  foundation::ScratchDir dir;
  dir.write("pics/sub/me.png", "");
  std::optional<std::string> chosen;
  Dialog d = BuildFileChooser({false, false, "Load picture", "Images", "*.png", ""}, chosen);
  InitDialog(d);
  ASSERT_EQ(d.at(kChooserEntries).items, std::vector<std::string>{"pics/"});
  SelectItem(d, kChooserEntries, 0);
  ClickControl(d, 1);  // a folder name: OK walks into it
  SelectItem(d, kChooserEntries, 0);
  ClickControl(d, kChooserOpen);
  EXPECT_EQ(d.at(kChooserEntries).items, std::vector<std::string>{"me.png"});
  TypeText(d, kChooserName, "absent.png");
  ClickControl(d, 1);
  EXPECT_FALSE(d.closed) << "an open dialog wants a file that exists";
  SelectItem(d, kChooserEntries, 0);
  ClickControl(d, 1);
  ASSERT_TRUE(d.closed);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (dir.path() / "pics/sub/me.png").string());

  std::optional<std::string> folder;
  Dialog f = BuildFileChooser({false, true, "Folder", "", "", "pics"}, folder);
  InitDialog(f);
  // Up leaves pics for the scratch folder, so the typed name is joined to that one.
  ClickControl(f, kChooserUp);
  TypeText(f, kChooserName, "new shots");
  ClickControl(f, 1);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (dir.path() / "new shots").string()) << "a folder may be one to create";
}

}  // namespace
}  // namespace shell
