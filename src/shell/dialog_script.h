#pragma once
// A modal runner that plays scripted player actions instead of showing
// anything: tests queue, per dialog opening, what the player does; the
// runner checks that the dialogs open in that order and that each script
// leaves its dialog closed. Nested dialogs take the next queued step when
// their opener runs them.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/dialog.h"

namespace shell {

class ScriptedDialogs {
 public:
  using Step = std::function<void(Dialog&)>;

  // The next dialog to open must be `resource`; `step` acts on it.
  ScriptedDialogs& then(int32_t resource, Step step);
  // Shorthand: the next dialog `resource` gets these controls clicked.
  ScriptedDialogs& clicks(int32_t resource, std::vector<int32_t> ids);

  // The runner to put into LauncherServices::runModal; the object must
  // outlive it.
  ModalRunner runner();

  // Every dialog opened, in order.
  const std::vector<int32_t>& opened() const { return opened_; }
  // What went wrong: an unexpected dialog, a dialog left open, a step left
  // over. Empty when the script matched.
  std::vector<std::string> problems() const;

 private:
  int32_t run(Dialog& dialog);

  struct Entry {
    int32_t resource;
    Step step;
  };
  std::deque<Entry> steps_;
  std::vector<int32_t> opened_;
  std::vector<std::string> problems_;
};

}  // namespace shell
